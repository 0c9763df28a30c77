// Charging on the sale screen: the whole ticket, or units picked freely or person by person.
#include "tpv/ui/venta.h"
#include "venta_json.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ventas.h"

namespace tpv::ui {

using namespace venta;

// Keeps the state of a partial charge. `parcial` maps line ids to picked units and holds a value
// only during a pick; `persona` is 0 for free picking, or the number of the person whose share is
// being picked. After each payment tras_cobro_parcial either starts the next person's empty pick
// or ends the mode.
void VentaVista::empezar_parcial() {
    parcial.emplace();
    persona = 0;
    pintar();
}

void VentaVista::dividir() {
    parcial.emplace();
    persona = 1;
    linea_sel.reset();
    pintar();
}

void VentaVista::todo_lo_que_queda() {
    parcial.emplace();
    for (const auto& l : (*cuenta)["lineas"]) (*parcial)[json::entero(l, "id")] = json::real(l, "cantidad");
    pintar();
}

void VentaVista::parcial_menos() {
    const util::Json* sel = _sel();
    if (sel && parcial) {
        const auto it = parcial->find(json::entero(*sel, "id"));
        if (it != parcial->end() && it->second > 0) it->second = std::max(0.0, it->second - 1.0);
    }
    pintar();
}

void VentaVista::cancelar_parcial() {
    parcial.reset();
    persona = 0;
    pintar();
}

void VentaVista::tras_cobro_parcial() {
    const util::Json c = ventas::cuenta(*idcuenta);
    const bool abierta = json::si(c, "abierta");
    // With persona at 2 and lines left, the next pick starts empty as person 3; a free pick (0)
    // falls through and leaves the mode.
    if (persona != 0 && abierta && !c["lineas"].empty()) {
        ++persona;
        parcial.emplace();
        linea_sel.reset();
        pintar();
        return;
    }
    parcial.reset();
    persona = 0;
    if (!abierta && negocio::es_hosteleria()) {
        app->ir(QStringLiteral("sala"));
        return;
    }
    mostrar({.nuevo = !abierta});
}

void VentaVista::ver_cobrados() { app->ir(QStringLiteral("ventas")); }

}  // namespace tpv::ui
