// Money figures the screens show before a charge, worked out as the charge works them out, so
// that what the cashier reads is what is charged.

#include "tpv/ventas.h"

#include <algorithm>

namespace tpv::ventas {

double total_cuentas(const std::vector<std::int64_t>& ids) {
    util::SumaCompensada suma;
    for (const std::int64_t id : ids) suma.sumar(total_cuenta(id));
    return util::redondear(suma.valor(), 2);
}

APagar a_pagar(double total, double senal, bool varias) {
    const double bizum = varias ? 0.0 : std::min(senal, total);
    return {bizum, util::redondear(total - bizum, 2)};
}

Vuelta vuelta(double debido, double efectivo, double tarjeta) {
    const double d = efectivo + tarjeta - debido;
    return d >= -TOL ? Vuelta{true, d} : Vuelta{false, -d};
}

}  // namespace tpv::ventas
