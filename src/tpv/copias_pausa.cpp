// The pause that keeps the background threads (print queue, VeriFactu sender) out of a restore.
#include "tpv/copias.h"

#include <condition_variable>
#include <mutex>

namespace tpv::copias {

namespace {

struct Compuerta {
    std::mutex m;
    std::condition_variable cambio;
    int pausas = 0;
    int pases = 0;
    int esperando = 0;  // passes and pauses held at the gate now
};

// Never freed: background threads may still pass while the process exits.
Compuerta& compuerta() {
    static Compuerta* c = new Compuerta;
    return *c;
}

}  // namespace

Pase::Pase() {
    Compuerta& c = compuerta();
    std::unique_lock l(c.m);
    ++c.esperando;
    c.cambio.wait(l, [&] { return c.pausas == 0; });
    --c.esperando;
    ++c.pases;
}

Pase::~Pase() {
    Compuerta& c = compuerta();
    std::lock_guard l(c.m);
    --c.pases;
    c.cambio.notify_all();
}

Pausa::Pausa(std::chrono::milliseconds espera) {
    Compuerta& c = compuerta();
    std::unique_lock l(c.m);
    ++c.pausas;  // from here on no new pass starts
    ++c.esperando;
    const bool parados = c.cambio.wait_for(l, espera, [&] { return c.pases == 0; });
    --c.esperando;
    if (!parados) {
        --c.pausas;
        c.cambio.notify_all();
        throw TpvError(QStringLiteral("No se puede restaurar ahora: la impresión o el envío a VeriFactu siguen "
                                      "trabajando. Inténtalo de nuevo en unos segundos"));
    }
}

Pausa::~Pausa() {
    Compuerta& c = compuerta();
    std::lock_guard l(c.m);
    --c.pausas;
    c.cambio.notify_all();
}

int _esperando_compuerta() {
    Compuerta& c = compuerta();
    std::lock_guard l(c.m);
    return c.esperando;
}

}  // namespace tpv::copias
