// Cash-register shifts: opening, the summary, the X report and the Z closing.
#include "tpv/ventas.h"

#include "tpv/facturas.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tpv::ventas {

// A shift counts as open while its cierre is NULL. The highest id wins if several rows qualify,
// and callers test the optional for the case of no open shift.
std::optional<db::Fila> caja_abierta() {
    return db::uno(QStringLiteral("SELECT * FROM tpv_caja WHERE cierre IS NULL ORDER BY id DESC LIMIT 1"));
}

// The amount is converted before the transaction starts. The check for an open shift, the insert
// and the log entry then share one transaction, so the check and the row it protects belong
// together.
std::int64_t abrir_caja(const util::Entrada& inicial, const negocio::Operador& op) {
    const double fondo = util::importe(inicial, util::LIMITE_FONDO);
    return db::tx([&]() -> std::int64_t {
        if (caja_abierta()) throw TpvError(QStringLiteral("Ya hay una caja abierta"));
        // Never before the last opening, closing or invoice, as invoices are.
        const QDateTime apertura = facturas::momento_de_caja(QStringLiteral("abrir la caja"));
        const std::int64_t id = db::ejecutar(QStringLiteral("INSERT INTO tpv_caja (apertura, inicial, nick) VALUES (?, ?, ?)"),
                                             {util::texto_hora(apertura.toLocalTime()), fondo, op.usuario});
        negocio::anotar(QStringLiteral("abrir-caja"), QStringLiteral("Fondo inicial"), fondo, op);
        return id;
    });
}

// Serves both an open shift and a closed one. Without contado, the counted amount and the
// difference come out as null. With inicial 100, cash 250.50, card 80 and bizum 10, total is
// 340.50 and esperado 350.50; a count of 348 gives a descuadre of -2.50.
Json resumen_caja(const db::Fila& caja, std::optional<double> contado) {
    // An aggregate without GROUP BY yields one row even when the shift has no charges, so the
    // dereference holds; COALESCE turns the NULL sums of that case into 0. The columns are read by
    // position below.
    const db::Fila s =
        *db::uno(QStringLiteral("SELECT COUNT(*), COALESCE(SUM(efectivo), 0), COALESCE(SUM(tarjeta), 0), "
                                "COALESCE(SUM(bizum), 0) FROM tpv_cobro WHERE idcaja = ?"),
                 {caja["id"]});
    const double efectivo = s[1].real(), tarjeta = s[2].real(), bizum = s[3].real();
    const double inicial = caja["inicial"].real();
    // Card and bizum stay out of this sum because they put no cash in the drawer.
    const double esperado = util::redondear(inicial + efectivo, 2);
    const QString cierre = caja["cierre"].texto();
    Json r = Json::object();
    r["apertura"] = caja["apertura"].json();
    // A shift still open has no cierre, so the current time stands in for it in the summary; the
    // table is not touched.
    r["cierre"] = (cierre.isEmpty() ? _ahora() : cierre).toStdString();
    r["ventas"] = s[0].entero();
    r["efectivo"] = util::redondear(efectivo, 2);
    r["tarjeta"] = util::redondear(tarjeta, 2);
    r["bizum"] = util::redondear(bizum, 2);
    r["total"] = util::redondear(efectivo + tarjeta + bizum, 2);
    r["inicial"] = inicial;
    r["esperado"] = esperado;
    r["contado"] = contado ? Json(*contado) : Json(nullptr);
    // Negative means that less cash was counted than expected, positive that there was more.
    r["descuadre"] = contado ? Json(util::redondear(*contado - esperado, 2)) : Json(nullptr);
    return r;
}

// Keeps the proposed count between 0 and MAX_IMPORTE: an expected -12.30 is proposed as 0.
double contado_propuesto(double esperado) { return std::clamp(esperado, 0.0, util::MAX_IMPORTE); }

// Combines three sources: VAT by rate from the invoices charged in this shift, the tickets still
// to be paid, and resumen_caja without a count. Throws when no shift is open.
Json informe_x() {
    const auto caja = caja_abierta();
    if (!caja) throw TpvError(QStringLiteral("No hay ninguna caja abierta"));

    struct Grupo {
        double iva, base, cuota;
    };
    // Bases and quotas pile up here unrounded and are rounded once per rate when the JSON is
    // built, so this code adds no rounding step for each invoice.
    std::vector<Grupo> grupos;
    for (const db::Fila& c :
         db::todos(QStringLiteral("SELECT idfactura FROM tpv_cobro WHERE idcaja = ?"), {(*caja)["id"]})) {
        for (const facturas::GrupoIva& g : facturas::subtotales(facturas::lineas(c[0].entero()))) {
            // Rates match by exact equality: 10 and 10.5 end up in separate groups.
            auto it = std::find_if(grupos.begin(), grupos.end(), [&](const Grupo& x) { return x.iva == g.iva; });
            if (it == grupos.end()) {
                grupos.push_back({g.iva, 0.0, 0.0});
                // push_back may reallocate the vector and invalidate the old iterator, so it is
                // taken again from the end.
                it = std::prev(grupos.end());
            }
            it->base += g.neto;
            it->cuota += g.cuota;
        }
    }
    std::sort(grupos.begin(), grupos.end(), [](const Grupo& a, const Grupo& b) { return a.iva < b.iva; });
    Json iva = Json::array();
    for (const Grupo& g : grupos) {
        Json e = Json::object();
        e["iva"] = g.iva;
        e["base"] = util::redondear(g.base, 2);
        e["cuota"] = util::redondear(g.cuota, 2);
        iva.push_back(std::move(e));
    }

    Json abiertas = Json::array();
    util::SumaCompensada pendiente;
    // Parked tickets are left out here because they are added separately below; including them
    // would count them twice in pendiente.
    for (const db::Fila& c :
         db::todos(QStringLiteral("SELECT * FROM tpv_cuenta WHERE abierta = 1 AND apartada = 0 ORDER BY id"))) {
        const double total = total_cuenta(c["id"].entero());
        // Empty tickets and those whose lines cancel out are not listed. A negative total is not
        // zero, so it stays in the list and in the sum.
        if (total == 0) continue;
        Json e = Json::object();
        e["id"] = c["id"].entero();
        e["total"] = total;
        e["nombre"] = nombre_cuenta(c).toStdString();
        abiertas.push_back(std::move(e));
        pendiente.sumar(total);
    }

    const Json apartadas = cuentas_apartadas();
    util::SumaCompensada suma_apartadas;
    for (const Json& a : apartadas) suma_apartadas.sumar(a["total"].get<double>());
    const double total_apartadas = util::redondear(suma_apartadas.valor(), 2);

    // The summary supplies the base object and the report's own keys are added to it. With 45.20
    // on open tickets and 30.00 parked, aplazados.total is 30.00 and pendiente is 75.20.
    Json x = resumen_caja(*caja);
    x["iva"] = std::move(iva);
    x["abiertas"] = std::move(abiertas);
    x["aplazados"] = Json::object({{"tickets", apartadas.size()}, {"total", total_apartadas}});
    x["pendiente"] = util::redondear(pendiente.valor() + total_apartadas, 2);
    x["hora"] = _ahora().toStdString();
    return x;
}

Json consultar_cierre_x(const Op& op) {
    Json x = informe_x();
    negocio::anotar(QStringLiteral("cierre-x"), QStringLiteral("Consulta el cierre X"), x["total"].get<double>(), op);
    return x;
}

// The same report as consultar_cierre_x, queued for printing as well. The shift stays open and may
// be reported again.
void imprimir_cierre_x(const Op& op) {
    const Json x = informe_x();
    encolar(QStringLiteral("ticket"), ticket::cierre_x(x));
    negocio::anotar(QStringLiteral("cierre-x"), QStringLiteral("Imprime el cierre X"), x["total"].get<double>(), op);
}

// Closes the shift in one transaction: clears empty tickets, refuses if others remain, stamps the
// row, then summarises, prints and logs it. The order matters, since the summary needs the stamped
// row and the refusal must come before the stamp.
Json cerrar_caja(const util::Entrada& contado, const negocio::Operador& op) {
    const double efectivo = util::importe(contado, util::LIMITE_CONTADO);
    return db::tx([&] {
        const auto caja = caja_abierta();
        if (!caja) throw TpvError(QStringLiteral("No hay ninguna caja abierta"));

        // Tickets opened and left empty go; emptied ones that were partly charged are closed.
        for (const db::Fila& c : db::todos(QStringLiteral(
                 "SELECT c.id, EXISTS (SELECT 1 FROM tpv_cuenta_linea l WHERE l.idcuenta = c.id) AS con_lineas, "
                 "EXISTS (SELECT 1 FROM tpv_cobro b WHERE b.idcuenta = c.id) AS con_cobros "
                 "FROM tpv_cuenta c WHERE c.abierta = 1 AND c.apartada = 0"))) {
            // Tickets with lines are left alone for the check after this loop, which refuses the
            // closing because of them.
            if (c["con_lineas"].entero()) continue;
            // A ticket with charges is kept as a closed row because tpv_cobro rows still refer to
            // its id.
            if (c["con_cobros"].entero())
                db::ejecutar(QStringLiteral("UPDATE tpv_cuenta SET abierta = 0 WHERE id = ?"), {c["id"]});
            else
                db::ejecutar(QStringLiteral("DELETE FROM tpv_cuenta WHERE id = ?"), {c["id"]});
        }
        // Parked tickets do not block the closing; they stay open and can be charged in a later
        // shift.
        if (db::uno(QStringLiteral("SELECT 1 FROM tpv_cuenta WHERE abierta = 1 AND apartada = 0 LIMIT 1")))
            throw TpvError(
                QStringLiteral("Hay cuentas abiertas: cóbralas, aplázalas para otro día o anúlalas antes de cerrar"));

        const QDateTime cierre = facturas::momento_de_caja(QStringLiteral("cerrar la caja"));
        db::ejecutar(
            QStringLiteral("UPDATE tpv_caja SET cierre = ?, efectivo_contado = ?, cerrado_por = ? WHERE id = ?"),
            {util::texto_hora(cierre.toLocalTime()), efectivo, op.usuario, (*caja)["id"]});
        // The row in caja was read before the UPDATE and still has a NULL cierre. Reading it again
        // makes the summary show the stored closing time instead of the current one.
        const db::Fila cerrada = *db::uno(QStringLiteral("SELECT * FROM tpv_caja WHERE id = ?"), {(*caja)["id"]});
        const Json r = resumen_caja(cerrada, efectivo);
        encolar(QStringLiteral("ticket"), ticket::cierre(r));
        negocio::anotar(QStringLiteral("cierre-z"),
                        QString::number(r["ventas"].get<long long>()) + QStringLiteral(" tickets · contado ") +
                            util::num_es(efectivo) + QStringLiteral(" € · descuadre ") +
                            util::num_es(r["descuadre"].get<double>()) + QStringLiteral(" €"),
                        r["total"].get<double>(), op);
        return r;
    });
}

}  // namespace tpv::ventas
