// Cash-register shifts: opening, the summary, the X report and the Z closing.
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

namespace tpv::ventas {

std::optional<db::Fila> caja_abierta() {
    return db::uno(QStringLiteral("SELECT * FROM tpv_caja WHERE cierre IS NULL ORDER BY id DESC LIMIT 1"));
}

std::int64_t abrir_caja(const util::Entrada& inicial, const negocio::Operador& op) {
    const double fondo = util::importe(inicial);
    return db::tx([&]() -> std::int64_t {
        if (caja_abierta()) throw TpvError(QStringLiteral("Ya hay una caja abierta"));
        const std::int64_t id =
            db::ejecutar(QStringLiteral("INSERT INTO tpv_caja (inicial, nick) VALUES (?, ?)"), {fondo, op.usuario});
        negocio::anotar(QStringLiteral("abrir-caja"), QStringLiteral("Fondo inicial"), fondo, op);
        return id;
    });
}

Json resumen_caja(const db::Fila& caja, std::optional<double> contado) {
    const db::Fila s = *db::uno(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(efectivo), 0), COALESCE(SUM(tarjeta), 0), "
                                               "COALESCE(SUM(bizum), 0) FROM tpv_cobro WHERE idcaja = ?"),
                                {caja["id"]});
    const double efectivo = s[1].real(), tarjeta = s[2].real(), bizum = s[3].real();
    const double inicial = caja["inicial"].real();
    const double esperado = util::redondear(inicial + efectivo, 2);
    const QString cierre = caja["cierre"].texto();
    Json r = Json::object();
    r["apertura"] = caja["apertura"].json();
    r["cierre"] = (cierre.isEmpty() ? _ahora() : cierre).toStdString();
    r["ventas"] = s[0].entero();
    r["efectivo"] = util::redondear(efectivo, 2);
    r["tarjeta"] = util::redondear(tarjeta, 2);
    r["bizum"] = util::redondear(bizum, 2);
    r["total"] = util::redondear(efectivo + tarjeta + bizum, 2);
    r["inicial"] = inicial;
    r["esperado"] = esperado;
    r["contado"] = contado ? Json(*contado) : Json(nullptr);
    r["descuadre"] = contado ? Json(util::redondear(*contado - esperado, 2)) : Json(nullptr);
    return r;
}

}  // namespace tpv::ventas
