#pragma once
// Print documents: receipts, pre-bills, orders, X and Z reports and listings,
// built once and laid out for any paper width.

#include "tpv/util.h"

#include <QString>

#include <optional>

namespace tpv::ticket {

// {"lineas": [...], "cortar": bool, "cajon": bool} and optionally "impresora".
using Documento = util::Json;

// Receipt of a sale or a rectifying invoice from the sale data record `d`;
// without `cfg` the stored ticket design settings apply.
Documento venta_datos(const util::Json& d, const util::Json* cfg = nullptr);
// Pre-bill; `filas` is a list of [quantity, description, amount].
Documento precuenta(const QString& nombre, const QString& empresa, const util::Json& filas, double total);
// Z closing from a shift summary record.
Documento cierre(const util::Json& r);
// X report from its record.
Documento cierre_x(const util::Json& x);
// Listing of closings between two optional dates.
Documento listado_cierres(const util::Json& cierres, const std::optional<QString>& desde,
                          const std::optional<QString>& hasta);

}  // namespace tpv::ticket
