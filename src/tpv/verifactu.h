#pragma once
// VeriFactu invoice records and their background sender "verifactu".

#include "tpv/evento.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tpv::verifactu {

// A failure building a record (bad business data, missing manufacturer data...).
class ErrorVerifactu : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether VeriFactu is switched on (setting vf_activo).
bool activo();
// Writes the chained record of a new invoice inside the caller's transaction.
void al_emitir(std::int64_t idfactura);
// The validation URL for the invoice's QR code; none when it has no record.
std::optional<QString> url_qr(std::int64_t idfactura);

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
