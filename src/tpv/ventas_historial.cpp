// History: charges between dates, closed shifts, and their printouts.
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QDate>
#include <QLocale>

#include <algorithm>

namespace tpv::ventas {

namespace {

constexpr long long MAX_PAGINA = 500;

QString nombre_columna(Columna columna) {
    switch (columna) {
        case Columna::Cobro:
            return QStringLiteral("c.creado");
        case Columna::Cierre:
            return QStringLiteral("cierre");
        case Columna::DiaCobro:
            return QStringLiteral("dia");
    }
    return {};
}

QDate leer_fecha(const QString& texto) {
    const QDate d = util::leer_fecha(texto);
    if (!d.isValid()) throw TpvError(QStringLiteral("Fecha no válida"));
    return d;
}

// A date bound in its two-digit form "yyyy-MM-dd": stored times compare with it as text.
// None for a missing or empty bound.
std::optional<QString> dia(const std::optional<QString>& fecha) {
    if (!fecha || fecha->isEmpty()) return std::nullopt;
    return QLocale::c().toString(leer_fecha(*fecha), QStringLiteral("yyyy-MM-dd"));
}

}  // namespace

Filtro _filtro(Columna columna, const std::optional<QString>& desde, const std::optional<QString>& hasta) {
    Filtro f;
    auto limite = [&](const std::optional<QString>& fecha, const char* comparacion, const char* hora) {
        const auto d = dia(fecha);
        if (!d) return;
        f.condicion += QStringLiteral(" AND ") + nombre_columna(columna) + u' ' + QLatin1String(comparacion) +
                       QStringLiteral(" ?");
        f.parametros.emplace_back(columna == Columna::DiaCobro ? *d : *d + u' ' + QLatin1String(hora));
    };
    limite(desde, ">=", "00:00:00");
    limite(hasta, "<=", "23:59:59");
    return f;
}

namespace {

// Up to a page of charges matching `f` and `mas` (a further condition on `c` with its
// parameters), newest first, skipping `inicio` of them.
Json pagina(const Filtro& f, const QString& mas, std::vector<db::Valor> parametros, long long limit,
            long long inicio) {
    const long long tamano = std::max(1LL, std::min(MAX_PAGINA, limit));
    parametros.insert(parametros.begin(), f.parametros.begin(), f.parametros.end());
    parametros.emplace_back(tamano);
    parametros.emplace_back(std::max(0LL, inicio));
    const db::Filas filas =
        db::todos(QStringLiteral("SELECT c.*, f.codigo, f.total AS total_factura, f.codigorect FROM tpv_cobro c "
                                 "JOIN facturas f ON f.idfactura = c.idfactura WHERE 1 = 1") +
                      f.condicion + mas + QStringLiteral(" ORDER BY c.id DESC LIMIT ? OFFSET ?"),
                  parametros);
    Json lista = Json::array();
    for (const db::Fila& c : filas) {
        const QString creado = c["creado"].texto();
        Json e = Json::object();
        e["id"] = c["id"].entero();
        e["idfactura"] = c["idfactura"].entero();
        e["codigo"] = c["codigo"].texto().toStdString();
        e["hora"] = creado.mid(11, 5).toStdString();
        e["fecha"] = creado.left(10).toStdString();
        e["total"] = c["total_factura"].real();
        e["efectivo"] = c["efectivo"].real();
        e["tarjeta"] = c["tarjeta"].real();
        e["rectifica"] = c["codigorect"].json();
        lista.push_back(std::move(e));
    }
    return lista;
}

}  // namespace

Json ventas(const std::optional<QString>& desde, const std::optional<QString>& hasta, long long offset,
            long long limit) {
    Json lista = pagina(_filtro(Columna::Cobro, desde, hasta), QString(), {}, limit, offset);
    // Whole days on both sides, so the days' totals add up to the range's.
    const Filtro dias = _filtro(Columna::DiaCobro, desde, hasta);
    const db::Fila suma = *db::uno(
        QStringLiteral("SELECT COALESCE(SUM(cobros), 0), COALESCE(SUM(importe), 0) FROM tpv_cobro_dia WHERE 1 = 1") +
            dias.condicion,
        dias.parametros);
    Json r = Json::object();
    r["ventas"] = std::move(lista);
    r["total"] = suma[0].entero();
    r["importe"] = util::redondear(suma[1].real(), 2);
    return r;
}

Json ventas_antes(const std::optional<QString>& desde, const std::optional<QString>& hasta, std::int64_t idcobro,
                  long long limit) {
    const Filtro f = _filtro(Columna::Cobro, desde, hasta);
    // A range closed on both sides is walked through the time index, whatever the ids below
    // it ("+" keeps the id out of the index choice); otherwise the ids are walked down from
    // the one given.
    const bool cerrado = f.parametros.size() == 2;
    return pagina(f, cerrado ? QStringLiteral(" AND +c.id < ?") : QStringLiteral(" AND c.id < ?"), {idcobro}, limit,
                  0);
}

namespace {
Json resumen_cerrada(const db::Fila& caja) { return resumen_caja(caja, caja["efectivo_contado"].real_o_nulo()); }
}  // namespace

Json cierres(const std::optional<QString>& desde, const std::optional<QString>& hasta) {
    const Filtro f = _filtro(Columna::Cierre, desde, hasta);
    Json lista = Json::array();
    for (const db::Fila& caja : db::todos(QStringLiteral("SELECT * FROM tpv_caja WHERE cierre IS NOT NULL") +
                                              f.condicion + QStringLiteral(" ORDER BY id DESC"),
                                          f.parametros)) {
        Json r = resumen_cerrada(caja);
        r["id"] = caja["id"].entero();
        r["abierto_por"] = negocio::nombre_de(caja["nick"].texto_o_nulo()).toStdString();
        r["cerrado_por"] = negocio::nombre_de(caja["cerrado_por"].texto_o_nulo()).toStdString();
        lista.push_back(std::move(r));
    }
    return lista;
}

void reimprimir_cierre(std::int64_t idcaja, const Op& op) {
    const auto caja = db::uno(QStringLiteral("SELECT * FROM tpv_caja WHERE id = ? AND cierre IS NOT NULL"), {idcaja});
    if (!caja) throw TpvError(QStringLiteral("Ese cierre no existe"));
    encolar(QStringLiteral("ticket"), ticket::cierre(resumen_cerrada(*caja)));
    negocio::anotar(QStringLiteral("reimprimir-cierre"), QStringLiteral("Cierre nº ") + QString::number(idcaja),
                    std::nullopt, op);
}

void imprimir_cierres(const std::optional<QString>& desde, const std::optional<QString>& hasta) {
    const Json lista = cierres(desde, hasta);
    if (lista.empty()) throw TpvError(QStringLiteral("No hay cierres en esas fechas"));
    // The heading shows the range as filtered, in the two-digit form the printout reads.
    encolar(QStringLiteral("ticket"), ticket::listado_cierres(lista, dia(desde), dia(hasta)));
}

}  // namespace tpv::ventas
