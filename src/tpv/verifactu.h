#pragma once
// VeriFactu invoice records and their background sender "verifactu".

#include "tpv/evento.h"

#include <memory>

namespace tpv::verifactu {

// Sends the pending records on the calling thread.
void enviar_pendientes();

class EnvioVerifactu {
public:
    explicit EnvioVerifactu(int cada = 60);
    void start();  // once
    Evento& parar() { return estado_->parar; }

private:
    struct Estado {
        Evento parar;
        int cada;
    };
    std::shared_ptr<Estado> estado_;
    bool iniciado_ = false;
};

}  // namespace tpv::verifactu
