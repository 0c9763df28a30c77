#include "tpv/impresion.h"

#include <pthread.h>

#include <thread>

namespace tpv::impresion {

bool imprimir_pendientes() {
    // The printing backends fill this pass in; until then the queue just waits.
    return false;
}

Impresor::Impresor() : estado_(std::make_shared<Estado>()) {}

void Impresor::start() {
    if (iniciado_) return;
    iniciado_ = true;
    std::thread([e = estado_] {
        pthread_setname_np(pthread_self(), "impresion");
        auto espera = std::chrono::milliseconds(1000);
        while (!e->parar.is_set()) {
            e->despertar.wait(espera);
            e->despertar.clear();
            try {
                espera = std::chrono::milliseconds(imprimir_pendientes() ? 10000 : 1000);
            } catch (...) {
                espera = std::chrono::milliseconds(10000);
            }
        }
    }).detach();
}

}  // namespace tpv::impresion
