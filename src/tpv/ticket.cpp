#include "tpv/ticket.h"

#include <nlohmann/json.hpp>

namespace tpv::ticket {

namespace {
Documento documento(bool cortar, bool cajon) {
    Documento d = Documento::object();
    d["lineas"] = Documento::array();
    d["cortar"] = cortar;
    d["cajon"] = cajon;
    return d;
}
double numero(const util::Json& d, const char* clave) {
    const auto it = d.find(clave);
    return it != d.end() && it->is_number() ? it->get<double>() : 0.0;
}
}  // namespace

Documento venta_datos(const util::Json& d, const util::Json*) {
    const double efectivo =
        util::redondear(numero(d, "total") - numero(d, "tarjeta") - numero(d, "bizum"), 2);
    const bool copia = d.contains("copia") && util::verdadero(d["copia"]);
    return documento(true, !copia && efectivo > 0);
}

Documento precuenta(const QString&, const QString&, const util::Json&, double) { return documento(true, false); }
Documento cierre(const util::Json&) { return documento(true, true); }
Documento cierre_x(const util::Json&) { return documento(true, false); }
Documento listado_cierres(const util::Json&, const std::optional<QString>&, const std::optional<QString>&) {
    return documento(true, false);
}

}  // namespace tpv::ticket
