#include "tpv/db.h"
#include "tpv/impresion.h"

#include <nlohmann/json.hpp>

namespace tpv::impresion {

QString predeterminada() {
    // The system printer list arrives with the printing backends; until then there is none.
    return {};
}

QString impresora_de(const QString& destino) {
    const db::Json v = db::ajuste(QStringLiteral("impresora_") + destino, "");
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

int ancho_de(const QString& nombre) {
    const db::Json anchos = db::ajuste(QStringLiteral("anchos"), db::Json::object());
    if (!anchos.is_object()) return 80;
    const auto it = anchos.find(nombre.toStdString());
    return it != anchos.end() && it->is_number_integer() && it->get<int>() != 0 ? it->get<int>() : 80;
}

}  // namespace tpv::impresion
