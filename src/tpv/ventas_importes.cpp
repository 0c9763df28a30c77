// Money figures the screens show before a charge, worked out as the charge works them out, so
// that what the cashier reads is what is charged.

#include "tpv/ventas.h"

#include <algorithm>

namespace tpv::ventas {

APagar a_pagar(double total, double senal) {
    const double bizum = std::min(senal, total);
    return {bizum, util::redondear(total - bizum, 2)};
}

APagar a_pagar_cuenta(std::int64_t idcuenta) { return a_pagar(total_cuenta(idcuenta), senal_pagada(idcuenta)); }

APagar a_pagar_cuentas(const std::vector<std::int64_t>& ids) {
    util::SumaCompensada bizum, importe;
    for (const std::int64_t id : ids) {
        const APagar p = a_pagar_cuenta(id);
        bizum.sumar(p.bizum);
        importe.sumar(p.importe);
    }
    return {util::redondear(bizum.valor(), 2), util::redondear(importe.valor(), 2)};
}

Vuelta vuelta(double debido, double efectivo, double tarjeta) {
    // The change comes out of the drawer: card money past what is due is never change.
    if (tarjeta > debido + TOL) return {Vuelta::Estado::TarjetaDeMas, tarjeta - debido};
    const double d = efectivo + tarjeta - debido;
    return d >= -TOL ? Vuelta{Vuelta::Estado::Cambio, d} : Vuelta{Vuelta::Estado::Falta, -d};
}

}  // namespace tpv::ventas
