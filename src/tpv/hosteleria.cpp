// Table states, the room overview and the loader of single lines.
#include "tpv/hosteleria.h"

#include "tpv/ventas.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tpv::hosteleria {

// The operations that call this do so before opening their transaction, so a shop of another type
// is refused before a ticket is read or changed.
void _exigir() {
    if (!negocio::es_hosteleria()) throw TpvError(QStringLiteral("Operación exclusiva de Bar/Restaurante"));
}

namespace {

// Whole seconds from a local "%Y-%m-%d %H:%M:%S" time to now, never below 0.
std::int64_t segundos_desde(const QString& creado) {
    const auto t = util::leer_fecha_hora(creado);
    if (!t) throw std::runtime_error("Hora de apertura no válida: " + creado.toStdString());
    // The stored text carries no zone and is read as local time. The division drops the fraction,
    // so 59,999 ms give 59 s, and an opening time ahead of the clock gives 0.
    const QDateTime local(t->date(), t->time(), Qt::LocalTime);
    return std::max<std::int64_t>(0, local.msecsTo(util::ahora()) / 1000);
}

}  // namespace

Estado _estado(std::optional<std::int64_t> idcuenta) {
    // An id with no row ends up as a free table, like none and 0. The query does not look at
    // abierta or apartada: picking the right ticket is up to the caller, as sala does.
    const auto c = idcuenta && *idcuenta != 0
                       ? db::uno(QStringLiteral("SELECT * FROM tpv_cuenta WHERE id = ?"), {*idcuenta})
                       : std::nullopt;
    if (!c) return {QStringLiteral("Libre"), 0.0, std::nullopt, std::nullopt, std::nullopt};
    const db::Filas lineas = ventas::_lineas(*idcuenta);
    Estado e;
    // The empty case has to come first: any_of is false on no lines, so an empty ticket would
    // otherwise show as waiting for payment. One unserved line is enough for "Pendiente de
    // servir", sent or not: with two of three lines served the table still waits.
    if (lineas.empty())
        e.estado = QStringLiteral("Abierta sin consumiciones");
    else if (std::any_of(lineas.begin(), lineas.end(), [](const db::Fila& l) { return l["servida"].texto().isEmpty(); }))
        e.estado = QStringLiteral("Pendiente de servir");
    else
        e.estado = QStringLiteral("Pendiente de cobro");
    e.total = ventas::_total_lineas(lineas);
    e.comensales = (*c)["comensales"].entero_o_nulo();
    e.segundos = segundos_desde((*c)["creado"].texto());
    const QString responsable = (*c)["responsable"].texto();
    if (!responsable.isEmpty()) e.responsable = negocio::nombre_de(responsable);
    return e;
}

std::vector<ZonaSala> sala() {
    // The ticket on each table; the first one found wins when two point to one table.
    std::map<std::int64_t, std::int64_t> ocupadas;
    for (const db::Fila& f : db::todos(QStringLiteral("SELECT id, idmesa FROM tpv_cuenta WHERE abierta = 1 "
                                                      "AND apartada = 0 AND idmesa IS NOT NULL")))
        ocupadas.emplace(f["idmesa"].entero(), f["id"].entero());
    std::vector<ZonaSala> r;
    for (const negocio::Zona& z : negocio::zonas()) {
        ZonaSala zona{z.id, z.nombre, z.orden, {}};
        for (const negocio::Mesa& m : z.mesas) {
            const auto it = ocupadas.find(m.id);
            const auto idcuenta = it == ocupadas.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
            // The braces fill the two bases in declaration order, Mesa and then Estado, and last
            // the ticket id; changing the bases of MesaSala changes this line too.
            zona.mesas.push_back(MesaSala{m, _estado(idcuenta), idcuenta});
        }
        r.push_back(std::move(zona));
    }
    return r;
}

std::pair<db::Fila, db::Fila> _linea_de_cuenta(std::int64_t idlinea) {
    const auto l = db::uno(QStringLiteral("SELECT * FROM tpv_cuenta_linea WHERE id = ?"), {idlinea});
    if (!l) throw TpvError(QStringLiteral("Selecciona una línea pendiente de esta cuenta"));
    db::Fila c = ventas::_cuenta_abierta((*l)["idcuenta"].entero());
    // Parked tickets need this check of their own, because sala leaves them off the tables and
    // their lines must not be changed from there.
    if (c["apartada"].entero() != 0) throw TpvError(QStringLiteral("La cuenta no está abierta"));
    return {*l, std::move(c)};
}

}  // namespace tpv::hosteleria
