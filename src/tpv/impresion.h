#pragma once
// Print queue: the background thread "impresion" that drains tpv_impresion.

#include "tpv/evento.h"

#include <QString>

#include <memory>

namespace tpv::impresion {

// Prints the pending documents of the queue on the calling thread; true when
// a queued document is still failing (the thread then waits longer).
bool imprimir_pendientes();

// The computer's default printer; empty when there is none.
QString predeterminada();
// The printer chosen for "ticket", "cocina" or "barra"; empty means the computer's default.
QString impresora_de(const QString& destino);
// Paper width to lay documents out for: the width forced for the printer, else 80.
int ancho_de(const QString& nombre);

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
