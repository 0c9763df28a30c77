// Opening the payment dialog for the whole ticket or the picked units.
#include "tpv/ui/venta.h"
#include "venta_json.h"

#include "tpv/ui/cobro.h"
#include "tpv/ventas.h"

namespace tpv::ui {

using namespace venta;

// Runs the payment dialog modally for the account on screen, either for its whole total or for the
// units picked in `parcial`. Only an accepted dialog that holds a result shows the charged notice
// and moves the screen on.
void VentaVista::cobrar_total() {
    const util::Json& c = *cuenta;
    cobro::DialogoCobro d(app, app->operador, json::real(c, "total"),
                          {.idcuenta = idcuenta, .senal = json::real(c, "senal_pagada")});
    if (d.exec() != QDialog::Accepted || !d.resultado) return;
    cobro::mostrar_cobrado(app, d);
    mostrar({.nuevo = true});
}

void VentaVista::cobrar_parcial() {
    ventas::Seleccion seleccion;
    for (const auto& [id, uds] : *parcial)
        if (uds > 0) seleccion.emplace_back(id, uds);
    cobro::DialogoCobro d(app, app->operador, _total_parcial(),
                          {.idcuenta = idcuenta, .seleccion = seleccion,
                           .senal = json::real(*cuenta, "senal_pagada")});
    if (d.exec() != QDialog::Accepted || !d.resultado) return;
    cobro::mostrar_cobrado(app, d);
    tras_cobro_parcial();
}

}  // namespace tpv::ui
