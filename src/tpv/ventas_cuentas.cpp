// Open and parked tickets: the lists, parking, taking back, cancelling and the bill.
#include "tpv/ventas.h"

#include "tpv/facturas.h"

#include <nlohmann/json.hpp>

#include <QStringList>

namespace tpv::ventas {

namespace {

// Lengths are compared through util::longitud, and the final "…" counts towards the two summary
// limits.
constexpr qsizetype MAX_RESUMEN_ABIERTA = 80;
constexpr qsizetype MAX_RESUMEN_APARTADA = 120;
constexpr qsizetype MAX_NOTA = 100;

// Joined with ", " and, when too long, cut one short with "…" in the last place.
QString resumir(const QStringList& partes, qsizetype maximo) {
    // With a limit of 80, a text of 80 passes untouched; one of 81 is cut to 79 and the ellipsis
    // makes it 80 again.
    const QString texto = partes.join(QStringLiteral(", "));
    if (util::longitud(texto) <= maximo) return texto;
    return util::cortar(texto, maximo - 1) + QStringLiteral("…");
}

std::string texto(const QString& s) { return s.toStdString(); }

}  // namespace

// Lists open tickets that are neither parked nor on a table. Those without lines are skipped, so a
// ticket just opened does not appear until something is added.
Json cuentas_abiertas() {
    Json items = Json::array();
    for (const db::Fila& c : db::todos(QStringLiteral(
             "SELECT id FROM tpv_cuenta WHERE abierta = 1 AND apartada = 0 AND idmesa IS NULL ORDER BY id"))) {
        const std::int64_t id = c[0].entero();
        const db::Filas lineas = _lineas(id);
        if (lineas.empty()) continue;
        std::optional<QString> codagente;
        QStringList nombres;
        for (const db::Fila& l : lineas) {
            // The first line with an agent decides, the same rule _cobro uses for the invoice.
            if (!codagente && !l["codagente"].texto().isEmpty()) codagente = l["codagente"].texto();
            nombres << l["descripcion"].texto();
        }
        Json e = Json::object();
        e["id"] = id;
        e["total"] = _total_lineas(lineas);
        e["resumen"] = texto(resumir(nombres, MAX_RESUMEN_ABIERTA));
        e["profesional"] = texto(negocio::nombre_agente(codagente));
        items.push_back(std::move(e));
    }
    return items;
}

// Lists parked tickets with what is still due and what was already paid. informe_x adds up the
// totals, so total must stay a number for each item.
Json cuentas_apartadas() {
    Json items = Json::array();
    for (const db::Fila& c :
         db::todos(QStringLiteral("SELECT * FROM tpv_cuenta WHERE abierta = 1 AND apartada = 1 ORDER BY id"))) {
        const std::int64_t id = c["id"].entero();
        // Counts cash and card from earlier partial charges. Bizum is left out of this sum; the
        // deposit is reported on its own in senal.
        const double pagado = (*db::uno(
            QStringLiteral("SELECT COALESCE(SUM(efectivo + tarjeta), 0) FROM tpv_cobro WHERE idcuenta = ?"), {id}))[0]
                                  .real();
        const db::Filas lineas = _lineas(id);
        QStringList partes;
        for (const db::Fila& l : lineas)
            partes << util::cant_es(l["cantidad"].real()) + u' ' + l["descripcion"].texto();
        const QString origen = c["origen"].texto();
        Json e = Json::object();
        e["id"] = id;
        e["nota"] = texto(c["nota"].texto());
        // Sixteen characters is the length of "yyyy-MM-dd HH:mm", which drops the seconds from
        // such a text.
        e["creado"] = texto(util::cortar(c["creado"].texto(), 16));
        e["origen"] = texto(origen.isEmpty() ? _sin_mesa() : origen);
        e["resumen"] = texto(resumir(partes, MAX_RESUMEN_APARTADA));
        // Partial charges have already removed or reduced their lines, so this is what remains and
        // cobrado must not be subtracted from it.
        e["total"] = _total_lineas(lineas);
        e["cobrado"] = util::redondear(pagado, 2);
        e["senal"] = senal_pagada(id);
        items.push_back(std::move(e));
    }
    return items;
}

// Parks a ticket under a name. The note is trimmed before it is cut, so leading blanks do not use
// up its length, and a note of blanks alone is refused before the transaction.
void apartar(std::int64_t idcuenta, const std::optional<QString>& nota) {
    const QString nombre = util::cortar(util::recortar(nota.value_or(QString())), MAX_NOTA);
    if (nombre.isEmpty())
        throw TpvError(QStringLiteral("Indica un nombre para reconocer la cuenta aplazada (p. ej. el del cliente)"));
    db::tx([&] {
        const db::Fila c = _cuenta_abierta(idcuenta);
        if (_lineas(idcuenta).empty()) throw TpvError(QStringLiteral("La cuenta está vacía: no hay nada que aplazar"));
        // The table's name has to be read before the UPDATE clears idmesa; afterwards origen is
        // the ticket's remaining record of where it came from.
        const QString origen = nombre_mesa(c["idmesa"].entero_o_nulo()).value_or(_sin_mesa());
        db::ejecutar(QStringLiteral("UPDATE tpv_cuenta SET apartada = 1, nota = ?, origen = ?, idmesa = NULL "
                                    "WHERE id = ?"),
                     {nombre, origen, idcuenta});
    });
}

// Brings a parked ticket back, to a table if one is given. A missing idmesa and 0 both mean no
// table.
void recuperar(std::int64_t idcuenta, std::optional<std::int64_t> idmesa) {
    db::tx([&] {
        const db::Fila c = _cuenta_abierta(idcuenta);
        if (c["apartada"].entero() == 0) throw TpvError(QStringLiteral("Esa cuenta no está aplazada"));
        const bool con_mesa = idmesa && *idmesa != 0;
        if (con_mesa) {
            if (!db::uno(QStringLiteral("SELECT 1 FROM tpv_mesa WHERE id = ?"), {*idmesa}))
                throw TpvError(QStringLiteral("Esa mesa no existe"));
            // Keeps to one active ticket per table. Parked ones do not count, as apartar has
            // released their table.
            if (db::uno(QStringLiteral("SELECT 1 FROM tpv_cuenta WHERE idmesa = ? AND abierta = 1 AND apartada = 0"),
                        {*idmesa}))
                throw TpvError(QStringLiteral("Esa mesa está ocupada: elige otra o cobra la cuenta desde Aplazados"));
        }
        // nota and origen are left as they were; apartar overwrites them if the ticket is parked
        // again.
        db::ejecutar(QStringLiteral("UPDATE tpv_cuenta SET apartada = 0, idmesa = ? WHERE id = ?"),
                     {con_mesa ? db::Valor(*idmesa) : db::Valor(), idcuenta});
    });
}

void anular_cuenta(std::int64_t idcuenta, const Op& op) {
    db::tx([&] {
        // The view is taken before the DELETE because the log entry needs the name, lines and
        // total that go with the ticket.
        const Json vista = cuenta(idcuenta);
        _cuenta_abierta(idcuenta);
        // Deleting a partly charged ticket would leave its tpv_cobro rows pointing at nothing, so
        // it is refused.
        if (db::uno(QStringLiteral("SELECT 1 FROM tpv_cobro WHERE idcuenta = ? LIMIT 1"), {idcuenta}))
            throw TpvError(QStringLiteral(
                "La cuenta ya tiene cobros parciales: cobra el resto o rectifica esos tickets desde Ventas"));
        db::ejecutar(QStringLiteral("DELETE FROM tpv_cuenta WHERE id = ?"), {idcuenta});
        // Leaves just the lambda: the empty ticket is still deleted, but no log entry is written.
        if (vista["lineas"].empty()) return;
        QStringList partes;
        for (const Json& l : vista["lineas"])
            partes << util::cant_es(l["cantidad"].get<double>()) + QStringLiteral(" x ") +
                          util::de_utf8(l["descripcion"].get_ref<const std::string&>());
        negocio::anotar(QStringLiteral("anular-cuenta"),
                        util::de_utf8(vista["nombre"].get_ref<const std::string&>()) + QStringLiteral(": ") +
                            partes.join(QStringLiteral(", ")),
                        vista["total"].get<double>(), op);
    });
}

// Queues the bill before payment: no invoice is created and the ticket stays as it is, so it can
// be printed again after changes.
void imprimir_cuenta(std::int64_t idcuenta) {
    const db::Fila c = _cuenta_abierta(idcuenta);
    const db::Filas lineas = _lineas(idcuenta);
    if (lineas.empty()) throw TpvError(QStringLiteral("La cuenta está vacía"));
    // A parked ticket has lost its table, so its note identifies it on paper.
    const QString nombre = c["apartada"].entero() ? QStringLiteral("Aplazada: ") + c["nota"].texto() : nombre_cuenta(c);
    Json filas = Json::array();
    for (const db::Fila& l : lineas) {
        const double cantidad = l["cantidad"].real();
        filas.push_back(Json::array(
            {cantidad, texto(l["descripcion"].texto()), facturas::importe_linea(cantidad, l["pvp"].real())}));
    }
    encolar(QStringLiteral("ticket"),
            ticket::precuenta(nombre, negocio::datos_negocio()["nombre"].texto(), filas, _total_lineas(lineas)));
}

}  // namespace tpv::ventas
