#pragma once
// Print queue: the background thread "impresion" that drains tpv_impresion.

#include "tpv/evento.h"

#include <memory>

namespace tpv::impresion {

// Prints the pending documents of the queue on the calling thread; true when
// a queued document is still failing (the thread then waits longer).
bool imprimir_pendientes();

class Impresor {
public:
    Impresor();
    void start();  // once
    Evento& parar() { return estado_->parar; }
    Evento& despertar() { return estado_->despertar; }

private:
    struct Estado {
        Evento parar;
        Evento despertar;
    };
    // Shared with the thread, which may outlive this object at exit.
    std::shared_ptr<Estado> estado_;
    bool iniciado_ = false;
};

}  // namespace tpv::impresion
