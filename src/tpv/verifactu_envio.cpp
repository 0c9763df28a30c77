// The background sender "verifactu".
#include "tpv/verifactu.h"

#include "tpv/db.h"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <thread>

namespace tpv::verifactu {

void enviar_pendientes() {
    // The sender to the tax agency fills this pass in.
}

namespace {
void anotar_error_interno(const std::string& texto) {
    try {
        db::Json estado = db::ajuste(QStringLiteral("vf_envio"), db::Json::object());
        if (!estado.is_object()) estado = db::Json::object();
        estado["ultimo_error"] = "Error interno: " + texto;
        db::ajustar(QStringLiteral("vf_envio"), estado);
    } catch (...) {
    }
}
}  // namespace

EnvioVerifactu::EnvioVerifactu(int cada) : estado_(std::make_shared<Estado>()) { estado_->cada = cada; }

void EnvioVerifactu::start() {
    if (iniciado_) return;
    iniciado_ = true;
    std::thread([e = estado_] {
        pthread_setname_np(pthread_self(), "verifactu");
        auto espera = std::chrono::milliseconds(5000);
        while (!e->parar.wait(espera)) {
            try {
                enviar_pendientes();
            } catch (const std::exception& ex) {
                anotar_error_interno(ex.what());
            } catch (...) {
                anotar_error_interno("fallo desconocido");
            }
            espera = std::chrono::milliseconds(1000LL * e->cada);
        }
    }).detach();
}

}  // namespace tpv::verifactu
