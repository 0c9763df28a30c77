// Refunds: a rectifying invoice against a sale, money back by card first and then in cash.
#include "tpv/ventas.h"

#include "tpv/comercio.h"
#include "tpv/facturas.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tpv::ventas {

namespace {

// Longest reason kept, in characters; it goes into the invoice's remarks and the log.
constexpr qsizetype MAX_MOTIVO = 200;

using Rectificados = std::vector<std::pair<std::int64_t, Rectificado>>;

// A line with no earlier refund yields a default Rectificado, which callers subtract as nothing
// refunded.
Rectificado de_la_linea(const Rectificados& rectificado, const db::Fila& linea) {
    for (const auto& [id, r] : rectificado)
        if (id == linea["idlinea"].entero()) return r;
    return {};
}

// Units of the sale line still open to refund: 3 sold and 1 refunded leave 2. Rounding to 4
// decimals removes the floating-point residue that fractional weights would leave.
double restante(const db::Fila& linea, const Rectificados& rectificado) {
    return util::redondear(linea["cantidad"].real() - de_la_linea(rectificado, linea).unidades, 4);
}

// The VAT-inclusive unit price the line was sold at: a catalogue, forced or scale label price has at
// most 4 decimals, which its 5-decimal net price gives back exactly once rounded to 4.
double precio_de(const db::Fila& l) {
    // For example, 1.25 at 10 % is kept as a net 1.13636; 1.13636 × 110 / 100 = 1.249996, which
    // rounds to 1.25.
    return util::redondear(l["pvpunitario"].real() * (100 + l["iva"].real()) / 100, 4);
}

// What refunding `unidades` of a sale line gives back, as a negative amount: a part of what earlier
// refunds left of the line's amount, so refunds in parts add up to what the line was charged.
double importe_devuelto(const db::Fila& l, const Rectificados& rectificado, double unidades) {
    // A line charged 10.00 with 3.33 already refunded has 6.67 left to give back, whatever units ×
    // price would say.
    const double queda = util::redondear(facturas::importe(l) - de_la_linea(rectificado, l).importe, 2);
    // Subtracting from 0.0 instead of negating keeps a zero amount from becoming -0.0.
    return 0.0 - _importe_parte(queda, precio_de(l), restante(l, rectificado), unidades);
}

}  // namespace

// Adds up, per sale line, what the invoices rectifying `idfactura` have given back. It is read
// from the stored refund lines each time, so there is no separate counter to keep in step.
std::vector<std::pair<std::int64_t, Rectificado>> _rectificado(std::int64_t idfactura) {
    Rectificados r;
    for (const db::Fila& l : db::todos(QStringLiteral("SELECT l.idlinearect, l.cantidad, l.importe, l.pvptotal, l.iva "
                                                      "FROM lineas_factura l "
                                                      "JOIN facturas f ON f.idfactura = l.idfactura "
                                                      "WHERE f.idfacturarect = ? AND l.idlinearect IS NOT NULL "
                                                      "ORDER BY l.idlinea"),
                                       {idfactura})) {
        const std::int64_t id = l["idlinearect"].entero();
        auto it = std::find_if(r.begin(), r.end(), [&](const auto& p) { return p.first == id; });
        if (it == r.end()) {
            r.emplace_back(id, Rectificado{});
            it = std::prev(r.end());
        }
        // Refund lines are stored with negative quantities and amounts, so subtracting makes the
        // totals positive: a line of -1 unit and -1.25 adds 1 unit and 1.25.
        it->second.unidades -= l["cantidad"].real();
        it->second.importe -= facturas::importe(l);
    }
    return r;
}

// `restante` is what the screen may still offer for refund. The price is cut to 2 decimals for
// display only; the refund itself works from the 4-decimal price.
Json lineas_venta(std::int64_t idcobro) {
    const auto [cobro, factura] = _cobro_y_factura(idcobro);
    const auto rectificado = _rectificado(factura["idfactura"].entero());
    Json lista = Json::array();
    for (const db::Fila& l : facturas::lineas(factura["idfactura"].entero())) {
        Json e = Json::object();
        e["idlinea"] = l["idlinea"].entero();
        e["descripcion"] = l["descripcion"].texto().toStdString();
        e["cantidad"] = l["cantidad"].real();
        e["restante"] = restante(l, rectificado);
        e["pvp"] = util::redondear(precio_de(l), 2);
        lista.push_back(std::move(e));
    }
    return lista;
}

// Preview of the refund total, negative like the invoice's. It is more lenient than rectificar:
// ids that are not on the sale are skipped, and units above what is left are lowered to it, so 5
// asked with 2 left counts 2. Nothing is written.
double total_rectificacion(std::int64_t idcobro, const Seleccion& seleccion) {
    const std::int64_t idventa = _cobro_y_factura(idcobro).second["idfactura"].entero();
    const auto rectificado = _rectificado(idventa);
    const db::Filas lineas = facturas::lineas(idventa);
    std::vector<double> importes;
    for (const auto& [id, unidades] : _positivas(seleccion))
        if (const db::Fila* l = _fila_con_id(lineas, "idlinea", id))
            importes.push_back(importe_devuelto(*l, rectificado, std::min(unidades, restante(*l, rectificado))));
    return facturas::suma_importes(importes);
}

// Everything from the drawer check to the log entry runs in one transaction, so stock, invoice,
// charge, record and queued ticket belong together. The checks come first and throw before the
// first write.
Json rectificar(std::int64_t idcobro, const std::optional<Seleccion>& seleccion, const std::optional<QString>& motivo,
                const Op& op, std::optional<QDate> fecha_confirmada) {
    if (!negocio::es_admin(op)) throw TpvError(QStringLiteral("Solo el administrador puede hacer esto"));
    return db::tx([&] {
        // The money goes against the shift open now, which need not be the one that made the sale.
        const auto caja = caja_abierta();
        if (!caja) throw TpvError(QStringLiteral("Abre la caja para poder devolver el dinero"));
        facturas::momento_de_emision(fecha_confirmada);  // a clock set back is refused before anything is written
        const auto [cobro, venta] = _cobro_y_factura(idcobro);
        // A refund cannot itself be refunded, which lets _rectificado look just one level down
        // from the sale.
        if (!venta["idfacturarect"].nulo())
            throw TpvError(QStringLiteral("No se puede rectificar una factura rectificativa"));
        const std::int64_t idventa = venta["idfactura"].entero();
        const auto rectificado = _rectificado(idventa);
        const db::Filas lineas = facturas::lineas(idventa);
        auto buscar = [&](std::int64_t id) { return _fila_con_id(lineas, "idlinea", id); };

        Seleccion todo;
        // No selection means whatever is left of each line, not the quantities sold, so it also
        // works after a partial refund.
        if (!seleccion)
            for (const db::Fila& l : lineas) todo.emplace_back(l["idlinea"].entero(), restante(l, rectificado));
        const Seleccion elegidas = _positivas(seleccion ? *seleccion : todo);
        if (elegidas.empty()) throw TpvError(QStringLiteral("Este ticket ya está rectificado entero"));
        // The whole selection is validated before any stock or invoice is touched. Asking for too
        // much is an error here, not lowered as in the preview; the tolerance only absorbs
        // rounding in fractional quantities.
        for (const auto& [id, unidades] : elegidas) {
            const db::Fila* l = buscar(id);
            if (!l) throw TpvError(QStringLiteral("Esa línea no es de este ticket"));
            if (unidades > restante(*l, rectificado) + TOLERANCIA_CANTIDAD)
                throw TpvError(QStringLiteral("No puedes rectificar más cantidad de la vendida (o ya rectificada)"));
        }

        std::vector<facturas::Linea> lineas_r;
        comercio::Cantidades stock;
        for (const auto& [id, unidades] : elegidas) {
            const db::Fila& l = *buscar(id);
            // Units go in negative with the sale's own net price and VAT rate, so later catalogue
            // changes do not alter the refund. The sale line's id travels along to link the two,
            // and the amount is passed ready-made so that refunds in parts add up to the charge.
            lineas_r.push_back({l["referencia"].texto_o_nulo(), l["descripcion"].texto(), -unidades,
                                l["pvpunitario"].real(), l["codimpuesto"].texto_o_nulo(), l["iva"].real(), id,
                                importe_devuelto(l, rectificado, unidades)});
            // Lines without a reference name no product, so there is no stock to give back for
            // them.
            if (!l["referencia"].texto().isEmpty()) _acumular(stock, l["referencia"].texto(), unidades);
        }
        const QString razon = util::cortar(util::recortar(motivo.value_or(QString())), MAX_MOTIVO);
        comercio::devolver(stock);

        facturas::Opciones opciones;
        opciones.codagente = venta["codagente"].texto_o_nulo();
        opciones.codpago = venta["codpago"].texto();
        opciones.nick = _usuario(op);
        opciones.idfacturarect = idventa;
        opciones.codigorect = venta["codigo"].texto();
        opciones.observaciones = razon;
        opciones.fecha_confirmada = fecha_confirmada;
        const std::int64_t idr = facturas::crear(facturas::SERIE_RECTIFICATIVA, lineas_r, opciones);
        // The total is read back from the stored invoice, so the charge below matches the invoice
        // rather than a separate sum.
        const db::Fila rectificativa = *facturas::factura(idr);
        const double total = rectificativa["total"].real();

        // Back to the card first, up to what earlier refunds have left of the sale's card amount.
        const double devuelto_tj =
            -(*db::uno(QStringLiteral("SELECT COALESCE(SUM(c.tarjeta), 0) FROM tpv_cobro c JOIN facturas x "
                                      "USING (idfactura) WHERE x.idfacturarect = ? AND x.idfactura != ?"),
                       {idventa, idr}))[0]
                 .real();
        // Refund charges hold negative card amounts, so the negated sum is positive: 20.00 paid by
        // card with 5.00 already returned leaves 15.00. It is floored at zero.
        const double disponible = std::max(0.0, util::redondear(cobro["tarjeta"].real() - devuelto_tj, 2));
        // Both figures are negative or zero, so the larger one is the smaller refund. With a total
        // of -30.00 and 20.00 available, max(-30, -20) puts -20.00 on the card and leaves -10.00
        // for cash.
        const double tarjeta = std::max(total, -disponible);
        const double efectivo = util::redondear(total - tarjeta, 2);
        _anotar_cobro(rectificativa, cobro["idcuenta"], (*caja)["id"], efectivo, 0, tarjeta, 0);

        _registrar_verifactu(idr);
        encolar(QStringLiteral("ticket"), ticket_venta(idr, 0, 0));
        const QString codigo = rectificativa["codigo"].texto();
        negocio::anotar(QStringLiteral("rectificar"),
                        codigo + QStringLiteral(" rectifica ") + venta["codigo"].texto() +
                            (razon.isEmpty() ? QString() : QStringLiteral(" · ") + razon),
                        total, op);
        Json r = Json::object();
        r["codigo"] = codigo.toStdString();
        r["total"] = total;
        return r;
    });
}

}  // namespace tpv::ventas
