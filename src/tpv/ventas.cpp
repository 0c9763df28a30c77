// Frame of the sales module and the tickets themselves.
#include "tpv/ventas.h"

#include "tpv/facturas.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tpv::ventas {

// --- frame ------------------------------------------------------------------------

QString _ahora() { return util::ahora_texto(); }

// The document goes into the row as the text registro_texto makes of it, so what is printed is
// fixed at the moment of queuing.
std::int64_t encolar(const QString& destino, const ticket::Documento& doc) {
    return db::ejecutar(QStringLiteral("INSERT INTO tpv_impresion (destino, documento) VALUES (?, ?)"),
                        {destino, ticket::registro_texto(doc)});
}

bool opcion_cobro(const QString& clave) { return db::leer(db::clave::si_no(clave)); }

// The catch has to stay: under noexcept, an exception leaving this function would end the program.
void recordar_ticket(bool con_ticket) noexcept {
    try {
        db::guardar(db::clave::cobro_imprimir, con_ticket);
    } catch (const std::exception& e) {
        qWarning("cobro_imprimir no guardado: %s", e.what());
    }
}

db::Filas _lineas(std::int64_t idcuenta) {
    return db::todos(QStringLiteral("SELECT * FROM tpv_cuenta_linea WHERE idcuenta = ? ORDER BY id"), {idcuenta});
}

// An operator with an empty user name counts as no operator, so callers never store an empty name.
std::optional<QString> _usuario(const Op& op) {
    if (!op || op->usuario.isEmpty()) return std::nullopt;
    return op->usuario;
}

// --- tickets -------------------------------------------------------------------------

db::Fila _cuenta_abierta(std::int64_t idcuenta) {
    const auto c = db::uno(QStringLiteral("SELECT * FROM tpv_cuenta WHERE id = ?"), {idcuenta});
    // Must come before the next test, which dereferences the row.
    if (!c) throw TpvError(QStringLiteral("Esa cuenta no existe"));
    if ((*c)["abierta"].entero() == 0) throw TpvError(QStringLiteral("La cuenta ya está cobrada"));
    return *c;
}

std::int64_t abrir_cuenta(std::optional<std::int64_t> idcita, std::optional<std::int64_t> idmesa, const Op& op) {
    // Table 0 means no table, as in nombre_mesa. This branch opens a new ticket on every call and
    // is the only one that stores idcita.
    if (!idmesa || *idmesa == 0)
        return db::ejecutar(QStringLiteral("INSERT INTO tpv_cuenta (idcita, responsable) VALUES (?, ?)"),
                            {idcita, _usuario(op)});
    // Looking for the table's ticket and inserting one share a transaction, so nothing can come
    // between finding none and opening it.
    return db::tx([&]() -> std::int64_t {
        if (!db::uno(QStringLiteral("SELECT 1 FROM tpv_mesa WHERE id = ?"), {*idmesa}))
            throw TpvError(QStringLiteral("Esa mesa no existe"));
        // Parked tickets are passed over, so a table whose only open ticket is parked gets a new
        // one. Should several qualify, the oldest id wins.
        const auto abierta = db::uno(QStringLiteral("SELECT id FROM tpv_cuenta WHERE idmesa = ? AND abierta = 1 "
                                                    "AND apartada = 0 ORDER BY id LIMIT 1"),
                                     {*idmesa});
        if (abierta) return (*abierta)[0].entero();
        return db::ejecutar(QStringLiteral("INSERT INTO tpv_cuenta (idmesa, responsable) VALUES (?, ?)"),
                            {*idmesa, _usuario(op)});
    });
}

std::optional<QString> nombre_mesa(std::optional<std::int64_t> idmesa) {
    const auto m = db::uno(QStringLiteral("SELECT nombre FROM tpv_mesa WHERE id = ?"), {idmesa.value_or(0)});
    if (!m) return std::nullopt;
    return QStringLiteral("Mesa ") + (*m)[0].texto();
}

// Falls back to the numbered name both without a table and when the table's row no longer exists.
QString nombre_cuenta(std::int64_t idcuenta, std::optional<std::int64_t> idmesa) {
    if (const auto mesa = nombre_mesa(idmesa)) return *mesa;
    return (negocio::es_hosteleria() ? QStringLiteral("Barra #") : QStringLiteral("Ticket #")) +
           QString::number(idcuenta);
}

QString nombre_cuenta(const db::Fila& c) { return nombre_cuenta(c["id"].entero(), c["idmesa"].entero_o_nulo()); }

double total_cuenta(std::int64_t idcuenta) { return _total_lineas(_lineas(idcuenta)); }

// Each line is rounded before the sum, so the total matches the line amounts that cuenta shows.
double _total_lineas(const db::Filas& lineas) {
    std::vector<double> importes;
    importes.reserve(lineas.size());
    for (const db::Fila& l : lineas) importes.push_back(facturas::importe_linea(l["cantidad"].real(), l["pvp"].real()));
    return facturas::suma_importes(importes);
}

// One unit at 1.00 taken as 0.3333, 0.3333 and 0.3334: the first part leaves 0.6667, worth 0.67,
// and costs 0.33; the second leaves 0.3334, worth 0.33, and costs 0.34; the last takes the
// remaining 0.33. Pricing each part by itself would add up to 0.99. The caller must pass on the
// reduced `queda` and `resto` each time.
double _importe_parte(double queda, double pvp, double resto, double parte) {
    // Rounded as the quantity left is stored, so the next part starts from the same figure.
    const double despues = util::redondear(resto - parte, 4);
    // The last part takes whatever cents remain, which is where earlier roundings even out. A
    // `parte` larger than `resto` ends here too.
    if (despues <= TOLERANCIA_CANTIDAD) return queda;
    // On the line's side of zero (a line forced below zero stays below), never past what was left.
    const double sigue =
        std::clamp(facturas::importe_linea(despues, pvp), std::min(0.0, queda), std::max(0.0, queda));
    // The min and max above keep the clamp's bounds in order for either sign: with -2.00 left they
    // are -2.00 and 0.00, so the part also falls between those two.
    return util::redondear(queda - sigue, 2);
}

double senal_pagada(std::int64_t idcuenta) {
    const auto cita = db::uno(QStringLiteral("SELECT t.senal, t.pago_estado FROM tpv_cuenta c "
                                             "JOIN tpv_cita t ON t.id = c.idcita WHERE c.id = ?"),
                              {idcuenta});
    // A ticket without an appointment finds no row in the join and has no deposit; a NULL payment
    // state counts as unpaid.
    if (!cita || (*cita)["pago_estado"].texto_o_nulo() != QStringLiteral("pagado")) return 0.0;
    // An aggregate without GROUP BY returns one row even when nothing matches, so the result can
    // be dereferenced; COALESCE turns the NULL sum into 0.
    const double usado =
        (*db::uno(QStringLiteral("SELECT COALESCE(SUM(bizum), 0) FROM tpv_cobro WHERE idcuenta = ?"), {idcuenta}))[0]
            .real();
    // A deposit of 20.00 with 15.00 already booked as Bizum leaves 5.00; booking more than the
    // deposit gives 0, not a negative amount.
    return std::max(0.0, util::redondear((*cita)["senal"].real() - usado, 2));
}

namespace {
// Everything booked on a ticket: charges, and refunds with their negative amounts.
double cobrado(std::int64_t idcuenta) {
    // Adding doubles can leave a binary residue, such as 0.30000000000000004 for 0.1 + 0.2, which
    // the rounding below removes.
    const double suma = (*db::uno(QStringLiteral("SELECT COALESCE(SUM(efectivo + tarjeta + bizum), 0) "
                                                 "FROM tpv_cobro WHERE idcuenta = ?"),
                                  {idcuenta}))[0]
                            .real();
    return util::redondear(suma, 2);
}

// A NULL column becomes "", so the note keys of cuenta hold text in every case.
Json texto_o_vacio(const db::Valor& v) { return v.texto_o_nulo().value_or(QString()).toStdString(); }
}  // namespace

// Accepts closed and parked tickets too, unlike _cuenta_abierta.
Json cuenta(std::int64_t idcuenta) {
    const auto c = db::uno(QStringLiteral("SELECT * FROM tpv_cuenta WHERE id = ?"), {idcuenta});
    if (!c) throw TpvError(QStringLiteral("Esa cuenta no existe"));
    const db::Fila& f = *c;
    // Read once and used for both the listed lines and the total, so the two describe the same
    // state of the ticket.
    const db::Filas filas = _lineas(idcuenta);
    Json lineas = Json::array();
    for (const db::Fila& l : filas) {
        Json linea = l.json();
        linea["importe"] = facturas::importe_linea(l["cantidad"].real(), l["pvp"].real());
        lineas.push_back(std::move(linea));
    }
    Json r = Json::object();
    r["id"] = f["id"].entero();
    r["abierta"] = f["abierta"].entero() != 0;
    r["apartada"] = f["apartada"].entero() != 0;
    r["nota"] = texto_o_vacio(f["nota"]);
    r["idcita"] = f["idcita"].json();
    r["idmesa"] = f["idmesa"].json();
    r["nombre"] = nombre_cuenta(f).toStdString();
    r["lineas"] = std::move(lineas);
    r["total"] = _total_lineas(filas);
    r["cobrado"] = cobrado(idcuenta);
    r["senal_pagada"] = senal_pagada(idcuenta);
    r["responsable"] = f["responsable"].json();
    r["comensales"] = f["comensales"].json();
    r["nota_cocina"] = texto_o_vacio(f["nota_cocina"]);
    return r;
}

// Empty tickets tied to an appointment or a table are left out, as are parked ones; only loose
// tickets without a single line are returned, oldest id first.
std::vector<std::int64_t> cuentas_abiertas_vacias() {
    std::vector<std::int64_t> ids;
    for (const db::Fila& f : db::todos(QStringLiteral(
             "SELECT c.id FROM tpv_cuenta c WHERE c.abierta = 1 AND c.apartada = 0 AND c.idcita IS NULL "
             "AND c.idmesa IS NULL AND NOT EXISTS (SELECT 1 FROM tpv_cuenta_linea l WHERE l.idcuenta = c.id) "
             "ORDER BY c.id")))
        ids.push_back(f[0].entero());
    return ids;
}

QString _sin_mesa() { return negocio::es_hosteleria() ? QStringLiteral("Barra") : QStringLiteral("Mostrador"); }

}  // namespace tpv::ventas
