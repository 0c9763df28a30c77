// Document builders: receipt, pre-bill, order, Z and X reports, closings listing, test page.
// A receipt is built with every charge: concatenations allocate once.
#define QT_USE_QSTRINGBUILDER
#include "tpv/ticket.h"

#include "tpv/facturas.h"

#include <nlohmann/json.hpp>

#include <QDate>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <utility>
#include <vector>

namespace tpv::ticket {

using util::Json;

namespace {

// Turns sale, order and closing records into printable documents: a builder appends text, column,
// separator and QR elements in the order they will appear on paper, then passes the list here with
// the cut and cash drawer flags. Values are read through small helpers that check the type and
// format the number, so a missing required field or a wrong type throws and no half-built document
// comes out. Amounts such as totals and expected cash are mostly taken from the records as given;
// VAT groups, cash and change on receipts and the sums of the closings listing are worked out
// here. Paper width plays no part in what is built. The builders share no changing state, but a
// receipt built without a configuration reads the stored settings.
Documento documento(std::vector<Elemento> lineas, bool cortar, bool cajon) {
    return {std::move(lineas), cortar, cajon};
}

// `que` is the field name handed to `_numero` for its error; it does not affect the printed text.
QString importe(const Json& v, const char* que) { return util::num_es(_numero(v, que)); }

// The key serves both for the lookup and as the name in the error, so a failure points at the
// field of the record.
QString importe_campo(const Json& registro, const char* clave) { return importe(_campo(registro, clave), clave); }

// A quantity without superfluous decimals; numeric text is read as a number.
QString cantidad(const Json& v) {
    // Text takes the text overload of `cant_es`, because `_numero` is called below without leave
    // to accept text.
    if (v.is_string()) return util::cant_es(_cadena(v));
    return util::cant_es(_numero(v, "cantidad"));
}

// A count, written as its digits.
QString cuenta(const Json& v, const char* que) {
    // A boolean or a numeric text is refused here, unlike in `cantidad`. The value then keeps its
    // own text form, so 12 prints as "12" and not as an amount with decimals.
    if (!v.is_number()) _error(QStringLiteral("«%1» no es un número").arg(QString::fromUtf8(que)));
    return _texto_de(v);
}

// Must run before a row is indexed: the builders read f[0], f[1] and f[2] with no check of their
// own. The length has to match exactly, so an extra value is refused as well.
void comprobar_fila(const Json& f, std::size_t valores) {
    if (!f.is_array() || f.size() != valores)
        _error(QStringLiteral("Cada fila debe tener %1 valores").arg(valores));
}

// Returns the same reference it was given, so the loops run over the caller's record without
// copying it; that record must outlive the result.
const Json& lista(const Json& v, const char* que) {
    if (!v.is_array()) _error(QStringLiteral("«%1» debe ser una lista").arg(QString::fromUtf8(que)));
    return v;
}

// Bizum row of the closing reports: only when the record has an amount above zero.
void bizum_cierre(const Json& r, std::vector<Elemento>& lineas) {
    // A record without the key is accepted and adds no row, unlike the cash and card fields, which
    // go through `_campo`.
    const auto it = r.find("bizum");
    if (it == r.end()) return;
    const double bizum = _numero(*it, "bizum");
    if (bizum > 0) lineas.push_back(_cols(QStringLiteral("Bizum (reservas)"), util::num_es(bizum)));
}

// Running totals of the closings listing: whole while every value is whole.
void acumular(Json& suma, const Json& v, const char* que) {
    // Null adds nothing, which lets a closing without a counted discrepancy stay in the list.
    if (v.is_null()) return;
    if (!v.is_number()) _error(QStringLiteral("«%1» no es un número").arg(QString::fromUtf8(que)));
    // The type of `suma` carries the state: 12 + 9 stays the integer 21, but one decimal value
    // turns the sum into a double, and it remains one for the rest of the list. A sum started at
    // 0.0 is a double from the outset.
    if (suma.is_number_integer() && v.is_number_integer())
        suma = suma.get<long long>() + v.get<long long>();
    else
        suma = suma.get<double>() + v.get<double>();
}

}  // namespace

// The order of the blocks is the order on paper: QR, header, business data, invoice identity,
// lines, VAT, total, payment, footer. `d` supplies the facts and `cfg` decides which optional rows
// appear; an optional row needs both its value in `d` and its option switched on.
Documento venta_datos(const Json& d, const Json* cfg_dado) {
    Json guardado;
    // `guardado` exists to keep the loaded settings alive while `cfg` refers to them. The settings
    // are read just when the caller passes none, and a configuration passed in is used without a
    // copy.
    const Json& cfg = cfg_dado ? *cfg_dado : (guardado = _cfg_db());
    std::vector<Elemento> lineas;
    lineas.reserve(32);

    // `presente` treats null and "" like a missing key, so a sale with an empty QR text prints
    // neither the code nor its two captions.
    if (const Json* qr = presente(d, "qr")) {
        lineas.push_back(_texto(QStringLiteral("QR tributario:"), Alineacion::center));
        lineas.push_back(_codigo_qr(_texto_campo(*qr, "qr")));
        lineas.push_back(_texto(QStringLiteral("VERI*FACTU"), Alineacion::center, true));
    }
    if (const Json* cabecera = _buscar(cfg, "cabecera"))
        for (const QString& l : _parrafo(*cabecera)) lineas.push_back(_texto(l, Alineacion::center));

    // The business name has no option to hide it; the setting changes its size alone, double when
    // on and normal when off.
    lineas.push_back(_texto(_texto_de(_campo(d, "empresa")), Alineacion::center, true, _opcion(cfg, "ticket_nombre_grande") ? 2 : 1));
    if (const Json* nif = presente(d, "nif"); nif && _opcion(cfg, "ticket_nif"))
        lineas.push_back(_texto(QStringLiteral("NIF: ") + _texto_campo(*nif, "nif"), Alineacion::center));
    if (const Json* direccion = presente(d, "direccion"); direccion && _opcion(cfg, "ticket_direccion"))
        lineas.push_back(_texto(_texto_de(*direccion), Alineacion::center));
    if (const Json* telefono = presente(d, "telefono"); telefono && _opcion(cfg, "ticket_telefono"))
        lineas.push_back(_texto(QStringLiteral("Tel. ") + _texto_campo(*telefono, "telefono"), Alineacion::center));
    lineas.push_back(SEP());

    // Any value that counts as present marks a copy. Besides the heading, it keeps the drawer flag
    // off at the end.
    const bool copia = presente(d, "copia") != nullptr;
    if (copia) lineas.push_back(_texto(QStringLiteral("COPIA"), Alineacion::center, true, 2));
    const QString codigo = _texto_campo(_campo(d, "codigo"), "codigo");
    // The reference to the corrected invoice is what selects the rectifying heading. A reason is
    // looked at in this branch alone, so "motivo" in an ordinary sale has no effect.
    if (const Json* rectifica = presente(d, "rectifica")) {
        lineas.push_back(_texto(QStringLiteral("Factura rectificativa ") + codigo, Alineacion::left, true));
        lineas.push_back(_texto(QStringLiteral("Rectifica a: ") + _texto_campo(*rectifica, "rectifica")));
        if (const Json* motivo = presente(d, "motivo"))
            lineas.push_back(_texto(QStringLiteral("Motivo: ") + _texto_campo(*motivo, "motivo")));
    } else {
        lineas.push_back(_texto(QStringLiteral("Factura simplificada ") + codigo));
    }
    lineas.push_back(_texto(_texto_de(_campo(d, "fecha"))));
    if (const Json* mesa = presente(d, "mesa"); mesa && _opcion(cfg, "ticket_mesa"))
        lineas.push_back(_texto(_texto_de(*mesa)));
    if (const Json* camarero = presente(d, "camarero"); camarero && _opcion(cfg, "ticket_camarero"))
        lineas.push_back(_texto(QStringLiteral("Le atendió: ") + _texto_campo(*camarero, "camarero")));
    lineas.push_back(SEP());

    // VAT groups by rate text, in order of first appearance, from the lines' amounts as the invoice makes them.
    struct Grupo {
        // The text is the key for matching groups, while the numeric value feeds the VAT
        // calculation.
        TipoIva tipo;
        std::vector<double> importes;
    };
    // A vector searched in sequence keeps the order of first appearance, which a sorted map would
    // lose; a receipt has few rates.
    std::vector<Grupo> grupos;
    for (const Json& l : lista(_campo(d, "lineas"), "lineas")) {
        // Positions used: 0 quantity, 1 description, 2 amount with VAT, 3 rate, 4 base and an
        // optional 5 for goods sold by weight. The length check must come before the indexing
        // below.
        if (!l.is_array() || l.size() < 5) _error(QStringLiteral("Cada línea de venta necesita al menos cinco valores"));
        // The size test comes first because lines of five values are valid and have no position 5;
        // they count as sold by unit.
        const bool al_peso = l.size() > 5 && util::verdadero(l[5]);
        // Weighed goods print three decimals and the unit, so 0.35 reads "0,350 kg x ...". Other
        // quantities go through `cantidad`, which drops superfluous decimals and also takes text.
        const QString cant = al_peso ? util::num_es(_numero(l[0], "cantidad"), 3) + QStringLiteral(" kg") : cantidad(l[0]);
        lineas.push_back(_cols(cant + QStringLiteral(" x ") + _texto_de(l[1]), importe(l[2], "importe")));
        TipoIva tipo = _tipo_iva(l[3]);
        _numero(l[4], "base");  // still a number, though the groups come from the amounts
        const double con_iva = _numero(l[2], "importe");
        // Comparing the label and not the raw value puts a rate stored as the number 21 and one
        // stored as the text "21" in the same group.
        auto g = std::find_if(grupos.begin(), grupos.end(), [&](const Grupo& x) { return x.tipo.texto == tipo.texto; });
        // The amounts are kept separately and not added up here, because `facturas::suma_importes`
        // does the sum and the receipt has to follow the invoice's own arithmetic. `tipo` is moved
        // from, so it must not be used after this point.
        if (g == grupos.end())
            grupos.push_back({std::move(tipo), {con_iva}});
        else
            g->importes.push_back(con_iva);
    }
    lineas.push_back(SEP());

    // With the breakdown off, the groups go unused, but the checks made while collecting them
    // still apply.
    if (_opcion(cfg, "ticket_iva")) {
        for (const auto& [tipo, importes] : grupos) {
            // Net and VAT are split once for the group's summed amount, not line by line, so
            // rounding of separate lines does not pile up in the two printed rows.
            const facturas::GrupoIva g = facturas::grupo_iva(tipo.valor, facturas::suma_importes(importes));
            lineas.push_back(_cols(QStringLiteral("Base IVA ") + tipo.texto + u'%', util::num_es(g.neto)));
            lineas.push_back(_cols(QStringLiteral("Cuota IVA ") + tipo.texto + u'%', util::num_es(g.cuota)));
        }
    } else {
        lineas.push_back(_texto(QStringLiteral("IVA incluido"), Alineacion::right));
    }
    // The total comes from the record and is not recomputed from the lines.
    const double total = _numero(_campo(d, "total"), "total");
    lineas.push_back(_cols(QStringLiteral("TOTAL"), util::num_es(total), true));

    // The card amount is required even when it is zero, while Bizum may be missing and may also
    // arrive as numeric text. What neither of them covers is taken to be cash.
    const double tarjeta = _numero(_campo(d, "tarjeta"), "tarjeta");
    const Json* con_bizum = presente(d, "bizum");
    const double bizum = con_bizum ? _numero(*con_bizum, "bizum", true) : 0.0;
    // Rounded so that a residue such as 0.3 - 0.1 - 0.2 counts as no cash at all.
    const double efectivo = util::redondear(total - tarjeta - bizum, 2);
    if (bizum > 0) lineas.push_back(_cols(QStringLiteral("Pagado por Bizum"), util::num_es(bizum)));
    if (tarjeta > 0) lineas.push_back(_cols(QStringLiteral("Tarjeta"), util::num_es(tarjeta)));
    // With a total of 30, 10 by card and 5 by Bizum, cash is 15; if 20 was handed over, the change
    // is 20 - 15 = 5. When the cash part is zero or less, both rows are left out and "entregado"
    // is not read, so the record may omit it.
    if (efectivo > 0) {
        const double entregado = _numero(_campo(d, "entregado"), "entregado");
        lineas.push_back(_cols(QStringLiteral("Entregado"), util::num_es(entregado)));
        lineas.push_back(_cols(QStringLiteral("Cambio"), util::num_es(entregado - efectivo)));
    }
    lineas.push_back(SEP());

    // Split once, on the first receipt, and reused afterwards, since the default text is a
    // constant.
    static const QStringList pie_defecto = _parrafo(Json(PIE_DEFECTO));
    // A missing key and an empty text differ: without "pie" the default footer prints, while a
    // stored empty text gives no lines and so no footer.
    const Json* pie = _buscar(cfg, "pie");
    for (const QString& l : pie ? _parrafo(*pie) : pie_defecto) lineas.push_back(_texto(l, Alineacion::center));

    // The drawer opens for a first print that took some cash; a copy, or a sale paid in full by
    // card or Bizum, leaves it shut.
    return documento(std::move(lineas), true, !copia && efectivo > 0);
}

// `total` is printed as the caller gives it and is not checked against the rows. The ticket design
// settings are not consulted, so the business name prints large whatever they say.
Documento precuenta(const QString& nombre, const QString& empresa, const Json& filas, double total) {
    std::vector<Elemento> lineas;
    lineas.push_back(_texto(empresa, Alineacion::center, true, 2));
    lineas.push_back(_texto(QStringLiteral("CUENTA"), Alineacion::center, true));
    lineas.push_back(_texto(nombre, Alineacion::center));
    lineas.push_back(_texto(_ahora(), Alineacion::center));
    lineas.push_back(SEP());
    for (const Json& f : lista(filas, "filas")) {
        comprobar_fila(f, 3);
        lineas.push_back(_cols(cantidad(f[0]) + QStringLiteral(" x ") + _texto_de(f[1]), importe(f[2], "importe")));
    }
    lineas.push_back(SEP());
    lineas.push_back(_cols(QStringLiteral("TOTAL"), util::num_es(total), true));
    lineas.push_back(SEP());
    lineas.push_back(_texto(QStringLiteral("No válido como factura"), Alineacion::center));
    // Cuts the paper but leaves the drawer shut, as no payment is recorded by a pre-bill.
    return documento(std::move(lineas), true, false);
}

// Carries no prices: rows hold just a quantity and a description, printed bold and double size.
// The heading shows the time without the date.
Documento comanda(const QString& destino, const QString& mesa, const Json& filas, const QString& nota) {
    std::vector<Elemento> lineas;
    lineas.push_back(_texto(destino.toUpper(), Alineacion::center, true, 2));
    lineas.push_back(_texto(mesa, Alineacion::center, true, 2));
    lineas.push_back(_texto(QLocale::c().toString(util::ahora(), QStringLiteral("HH:mm")), Alineacion::center));
    lineas.push_back(SEP());
    // The note goes above the rows so that it is read before the dishes; an empty one takes no
    // line.
    if (!nota.isEmpty()) lineas.push_back(_texto(QStringLiteral("NOTA PEDIDO: ") + nota, Alineacion::left, true));
    for (const Json& f : lista(filas, "lineas")) {
        comprobar_fila(f, 2);
        lineas.push_back(_texto(cantidad(f[0]) + QStringLiteral(" x ") + _texto_de(f[1]), Alineacion::left, true, 2));
    }
    return documento(std::move(lineas), true, false);
}

// The figures are printed as the record gives them; expected cash and discrepancy are not
// recalculated here. Every field except "bizum" must exist.
Documento cierre(const Json& r) {
    std::vector<Elemento> lineas;
    lineas.push_back(_texto(QStringLiteral("CIERRE DE CAJA"), Alineacion::center, true, 2));
    lineas.push_back(_texto(QStringLiteral("Apertura: ") + _texto_campo(_campo(r, "apertura"), "apertura")));
    lineas.push_back(_texto(QStringLiteral("Cierre: ") + _texto_campo(_campo(r, "cierre"), "cierre")));
    lineas.push_back(SEP());
    lineas.push_back(_cols(QStringLiteral("Ventas"), cuenta(_campo(r, "ventas"), "ventas")));
    lineas.push_back(_cols(QStringLiteral("Efectivo"), importe_campo(r, "efectivo")));
    lineas.push_back(_cols(QStringLiteral("Tarjeta"), importe_campo(r, "tarjeta")));
    // Placed between card and total so that the payment methods stand together above their sum.
    bizum_cierre(r, lineas);
    lineas.push_back(_cols(QStringLiteral("TOTAL"), importe_campo(r, "total"), true));
    lineas.push_back(SEP());
    lineas.push_back(_cols(QStringLiteral("Fondo inicial"), importe_campo(r, "inicial")));
    lineas.push_back(_cols(QStringLiteral("Efectivo esperado"), importe_campo(r, "esperado")));
    // No count known: both rows read 0,00.
    const Json& contado = _campo(r, "contado");
    // The key has to exist even when its value is null: `_campo` throws for a missing field, and
    // null is the way to say that no count was made.
    const Json& descuadre = _campo(r, "descuadre");
    lineas.push_back(_cols(QStringLiteral("Efectivo contado"), importe(contado.is_null() ? Json(0) : contado, "contado")));
    lineas.push_back(_cols(QStringLiteral("Descuadre"), importe(descuadre.is_null() ? Json(0) : descuadre, "descuadre")));
    // The last flag opens the drawer, which the X report and the listing leave shut.
    return documento(std::move(lineas), true, true);
}

// Follows the same pattern as `cierre` but describes a shift still open: it shows the current hour
// field in place of a closing time, adds VAT and unpaid accounts, and has no counted cash or
// discrepancy.
Documento cierre_x(const Json& x) {
    std::vector<Elemento> lineas;
    lineas.push_back(_texto(QStringLiteral("CIERRE X"), Alineacion::center, true, 2));
    lineas.push_back(_texto(QStringLiteral("Informe · no cierra la caja"), Alineacion::center, true));
    lineas.push_back(_texto(QStringLiteral("Apertura: ") + _texto_campo(_campo(x, "apertura"), "apertura")));
    lineas.push_back(_texto(QStringLiteral("Hora: ") + _texto_campo(_campo(x, "hora"), "hora")));
    lineas.push_back(SEP());
    lineas.push_back(_cols(QStringLiteral("Tickets"), cuenta(_campo(x, "ventas"), "ventas")));
    lineas.push_back(_cols(QStringLiteral("Efectivo"), importe_campo(x, "efectivo")));
    lineas.push_back(_cols(QStringLiteral("Tarjeta"), importe_campo(x, "tarjeta")));
    bizum_cierre(x, lineas);
    lineas.push_back(_cols(QStringLiteral("FACTURADO"), importe_campo(x, "total"), true));
    lineas.push_back(SEP());
    for (const Json& g : lista(_campo(x, "iva"), "iva")) {
        // The rate is formatted like an amount, so 21 prints as "21,00%", where a receipt label
        // would read "21%".
        const QString tasa = importe_campo(g, "iva") + u'%';
        lineas.push_back(_cols(QStringLiteral("Base IVA ") + tasa, importe_campo(g, "base")));
        lineas.push_back(_cols(QStringLiteral("Cuota IVA ") + tasa, importe_campo(g, "cuota")));
    }
    lineas.push_back(SEP());
    lineas.push_back(_cols(QStringLiteral("Fondo inicial"), importe_campo(x, "inicial")));
    lineas.push_back(_cols(QStringLiteral("Efectivo en caja"), importe_campo(x, "esperado"), true));
    lineas.push_back(SEP());
    lineas.push_back(_texto(QStringLiteral("Pendiente de cobrar"), Alineacion::left, true));
    // An empty list is valid and prints no rows, but a missing "abiertas" throws.
    for (const Json& a : lista(_campo(x, "abiertas"), "abiertas"))
        lineas.push_back(_cols(_texto_de(_campo(a, "nombre")), importe_campo(a, "total")));
    // The nested record and its ticket count are required even when nothing is deferred; its total
    // is read just when the count is not zero.
    const Json& aplazados = _campo(x, "aplazados");
    const Json& tickets = _campo(aplazados, "tickets");
    if (_numero(tickets, "tickets") != 0)
        lineas.push_back(_cols(QStringLiteral("Aplazados (") + cuenta(tickets, "tickets") + u')',
                               importe_campo(aplazados, "total")));
    // Taken from the record, not added up from the open accounts and deferred tickets printed
    // above it.
    lineas.push_back(_cols(QStringLiteral("TOTAL PENDIENTE"), importe_campo(x, "pendiente"), true));
    return documento(std::move(lineas), true, false);
}

Json totales_cierres(const Json& cierres) {
    // The starting types matter to `acumular`: sales begin at the integer 0 so that the count can
    // stay whole, and the amounts begin at 0.0 so that they are doubles even for an empty list.
    Json ventas = 0, efectivo = 0.0, tarjeta = 0.0, total = 0.0, descuadre = 0.0;
    for (const Json& c : lista(cierres, "cierres")) {
        acumular(ventas, _campo(c, "ventas"), "ventas");
        acumular(efectivo, _campo(c, "efectivo"), "efectivo");
        acumular(tarjeta, _campo(c, "tarjeta"), "tarjeta");
        acumular(total, _campo(c, "total"), "total");
        acumular(descuadre, _campo(c, "descuadre"), "descuadre");
    }
    // A braced list of pairs that start with a text becomes a JSON object here, not an array of
    // arrays.
    return {{"ventas", ventas}, {"efectivo", efectivo}, {"tarjeta", tarjeta}, {"total", total}, {"descuadre", descuadre}};
}

// The dates are for the heading alone: nothing is filtered by them, so `cierres` must already hold
// the wanted range. An empty list still gives a valid document, with "TOTAL 0 CIERRES" and zero
// sums.
Documento listado_cierres(const Json& cierres, const std::optional<QString>& desde,
                          const std::optional<QString>& hasta) {
    // An empty text counts as no date, the same as a missing optional.
    const bool con_desde = desde && !desde->isEmpty();
    const bool con_hasta = hasta && !hasta->isEmpty();
    const QString rango =
        con_desde || con_hasta
            ? util::recortar(QStringLiteral("Del ") + _fecha_es(desde) + QStringLiteral(" al ") + _fecha_es(hasta))
            : QStringLiteral("Todo el histórico");

    std::vector<Elemento> lineas;
    lineas.push_back(_texto(QStringLiteral("LISTADO DE CIERRES"), Alineacion::center, true, 2));
    lineas.push_back(_texto(rango, Alineacion::center));
    lineas.push_back(_texto(QStringLiteral("Impreso: ") + _ahora(), Alineacion::center));
    lineas.push_back(SEP());

    const Json& lista_cierres = lista(cierres, "cierres");
    for (const Json& c : lista_cierres) {
        // The text must be "yyyy-MM-dd HH:mm:ss", 19 characters with the space at index 10.
        // Cutting it before that check does no harm, because `left` and `mid` give short or empty
        // texts when it is too short and the parse then yields an invalid value.
        const QString hora = _texto_campo(_campo(c, "cierre"), "cierre");
        const QDate dia = QDate::fromString(hora.left(10), QStringLiteral("yyyy-MM-dd"));
        const QTime momento = QTime::fromString(hora.mid(11), QStringLiteral("HH:mm:ss"));
        // The length test has to stay first: it stops the evaluation before `hora[10]` is read in
        // a shorter text. The separator needs its own test because neither piece parsed above
        // includes it.
        if (hora.size() != 19 || hora[10] != u' ' || !dia.isValid() || !momento.isValid())
            _error(QStringLiteral("Hora de cierre no válida: %1").arg(hora));
        // Seconds are dropped, so 13:05:59 prints as 13:05.
        QString cabeza = QLocale::c().toString(dia, QStringLiteral("dd-MM-yyyy")) + u' ' +
                         QLocale::c().toString(momento, QStringLiteral("HH:mm"));
        if (const auto quien = c.find("cerrado_por"); quien != c.end() && util::verdadero(*quien))
            cabeza += QStringLiteral(" · ") + _texto_de(*quien);
        lineas.push_back(_texto(cabeza, Alineacion::left, true));

        const Json& v = _campo(c, "ventas");
        // The count and the cash label share the left column to save a line: "Ventas 12 ·
        // Efectivo", with the cash amount on the right.
        lineas.push_back(_cols(QStringLiteral("Ventas ") + cuenta(v, "ventas") + QStringLiteral(" · Efectivo"),
                               importe_campo(c, "efectivo")));
        lineas.push_back(_cols(QStringLiteral("Tarjeta"), importe_campo(c, "tarjeta")));
        lineas.push_back(_cols(QStringLiteral("Total"), importe_campo(c, "total")));
        const Json& d = _campo(c, "descuadre");
        // Without a known discrepancy the row is omitted, whereas `cierre` prints zero. The sum
        // below skips it too.
        if (!d.is_null()) lineas.push_back(_cols(QStringLiteral("Descuadre"), importe(d, "descuadre")));
        lineas.push_back(SEP());
    }

    // Runs through the list a second time, after the loop has printed the closings, so the same
    // function can supply these sums outside the listing.
    const Json sumas = totales_cierres(lista_cierres);
    lineas.push_back(_texto(QStringLiteral("TOTAL %1 CIERRES").arg(lista_cierres.size()), Alineacion::left, true));
    // The sales sum is a count, so it keeps its own text form; passing it through `importe` would
    // add decimals.
    lineas.push_back(_cols(QStringLiteral("Ventas"), _texto_de(sumas["ventas"])));
    lineas.push_back(_cols(QStringLiteral("Efectivo"), importe(sumas["efectivo"], "efectivo")));
    lineas.push_back(_cols(QStringLiteral("Tarjeta"), importe(sumas["tarjeta"], "tarjeta")));
    lineas.push_back(_cols(QStringLiteral("TOTAL"), importe(sumas["total"], "total"), true));
    lineas.push_back(_cols(QStringLiteral("Descuadres"), importe(sumas["descuadre"], "descuadre")));
    return documento(std::move(lineas), true, false);
}

// Covers the things a printer can get wrong: double size, centring, accented letters and the euro
// sign, and two-column alignment. `ancho` is just printed as text; the actual width is applied at
// layout.
Documento prueba(const QString& impresora, int ancho) {
    const QString nombre = impresora.isEmpty() ? QStringLiteral("Impresora predeterminada") : impresora;
    std::vector<Elemento> lineas;
    lineas.push_back(_texto(QStringLiteral("PRUEBA DE IMPRESIÓN"), Alineacion::center, true, 2));
    lineas.push_back(_texto(nombre + QStringLiteral(" · %1 mm").arg(ancho), Alineacion::center));
    lineas.push_back(_texto(_ahora(), Alineacion::center));
    lineas.push_back(SEP());
    lineas.push_back(_texto(QStringLiteral("Año, señal, café, € y ¿qué tal?")));
    lineas.push_back(_cols(QStringLiteral("Izquierda"), QStringLiteral("Derecha")));
    lineas.push_back(SEP());
    lineas.push_back(_texto(QStringLiteral("Si lees esto bien, está lista."), Alineacion::center));

    Documento d = documento(std::move(lineas), true, false);
    // Keeps the name as given, even when empty, and not the label shown on the page, so an empty
    // name still means the default printer. No other builder here sets this field.
    d.impresora = impresora;
    return d;
}

}  // namespace tpv::ticket
