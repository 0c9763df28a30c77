// Charging a ticket into a simplified invoice, and the receipts of charges.
#include "tpv/ventas.h"

#include "tpv/comercio.h"
#include "tpv/facturas.h"
#include "tpv/fallos.h"
#include "tpv/verifactu.h"

#include <nlohmann/json.hpp>

#include <QDate>
#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace tpv::ventas {

namespace {

// The function object is created on first use and deliberately not deleted, so it has no
// destructor to run at program exit. It starts empty, which tests as false, and the returned
// reference lets _fijar_registro replace it.
std::function<void(std::int64_t)>& registro_sustituto() {
    static auto* r = new std::function<void(std::int64_t)>();
    return *r;
}

// The pointer refers into lineas and holds only while that container is alive and unchanged; an
// unknown id gives nullptr.
const db::Fila* buscar_linea(const db::Filas& lineas, std::int64_t id) { return _fila_con_id(lineas, "id", id); }

// The selection as the charge walks it; no selection is every line in full.
Seleccion cantidades_a_cobrar(const db::Filas& lineas, const std::optional<Seleccion>& seleccion) {
    // No selection and an empty selection differ: the first takes the whole ticket, the second
    // gives an empty result that _cobro refuses. Whole lines do not pass through _positivas, so
    // their stored quantities are taken as they are, whatever their sign.
    if (seleccion) return _positivas(*seleccion);
    Seleccion cantidades;
    for (const db::Fila& l : lineas) cantidades.emplace_back(l["id"].entero(), l["cantidad"].real());
    return cantidades;
}

// The amount of `cantidad` units charged from a ticket line: the line's amount less what stays on it.
double importe_cobrado(const db::Fila& l, double cantidad) {
    // Subtracting what stays keeps the parts equal to the whole. For 1.3 units at 2.99 the line is
    // 3.89; charging 0.65 leaves 1.94 and charges 1.95. Rounding both halves on their own would
    // give 1.94 twice, a cent short.
    const double en_linea = l["cantidad"].real(), pvp = l["pvp"].real();
    return _importe_parte(facturas::importe_linea(en_linea, pvp), pvp, en_linea, cantidad);
}

// Money goes back only through a rectifying invoice.
const QString TOTAL_NEGATIVO =
    QStringLiteral("No se puede cobrar un total negativo: para devolver dinero, rectifica la venta desde Ventas");

}  // namespace

Seleccion _positivas(const Seleccion& seleccion) {
    // A line named again is taken at its last quantity, at the place it was first named;
    // only then are the lines left at 0 or less (or at no number at all) dropped.
    Seleccion unicas;
    for (const auto& [id, cantidad] : seleccion) {
        // The id is captured with an initialiser because C++17 does not allow a lambda to capture
        // a structured binding directly.
        const auto it = std::find_if(unicas.begin(), unicas.end(), [&id = id](const auto& c) { return c.first == id; });
        if (it != unicas.end())
            it->second = cantidad;
        else
            unicas.emplace_back(id, cantidad);
    }
    Seleccion r;
    for (const auto& entrada : unicas)
        if (entrada.second > 0) r.push_back(entrada);
    return r;
}

// Linear search returning the first match, or nullptr. The result points into filas, so the caller
// must keep that container alive.
const db::Fila* _fila_con_id(const db::Filas& filas, const char* columna, std::int64_t id) {
    for (const db::Fila& f : filas)
        if (f[columna].entero() == id) return &f;
    return nullptr;
}

// Two ticket lines of the same product, with 2 and 3 units, become one entry of 5. Entries keep
// the order in which the products first appeared.
void _acumular(std::vector<std::pair<QString, double>>& stock, const QString& referencia, double unidades) {
    const auto it = std::find_if(stock.begin(), stock.end(), [&](const auto& s) { return s.first == referencia; });
    if (it != stock.end())
        it->second += unidades;
    else
        stock.emplace_back(referencia, unidades);
}

// Shared entry check of cobrar and cobrar_varias, run inside their transaction. The shift row it
// returns is handed to _cobro, so each charge is booked to the shift that was checked.
db::Fila _comprobar_cobro(std::optional<QDate> confirmada) {
    const auto caja = caja_abierta();
    if (!caja) throw TpvError(QStringLiteral("Abre la caja antes de cobrar"));
    if (!negocio::datos_negocio_completos())
        throw TpvError(
            QStringLiteral("Completa los datos de tu negocio (NIF y dirección) antes de cobrar: salen en el ticket"));
    facturas::momento_de_emision(confirmada);  // a clock set back is refused before anything is written
    return *caja;
}

// Previews what a selection would cost, with the same per-line arithmetic as _cobro but more
// leniently: ids not on the ticket are skipped and a quantity is capped at what the line holds.
// Asking for 5 of a line with 2 gives the price of 2, where _cobro would throw.
double total_seleccion(std::int64_t idcuenta, const Seleccion& seleccion) {
    const db::Filas lineas = _lineas(idcuenta);
    std::vector<double> importes;
    for (const auto& [id, cantidad] : _positivas(seleccion))
        if (const db::Fila* l = buscar_linea(lineas, id))
            importes.push_back(importe_cobrado(*l, std::min(cantidad, (*l)["cantidad"].real())));
    return facturas::suma_importes(importes);
}

// Replaces the registration step used by _registrar_verifactu. Passing an empty function brings
// back verifactu::al_emitir.
void _fijar_registro(std::function<void(std::int64_t)> registro) { registro_sustituto() = std::move(registro); }

// Must run inside the caller's transaction: failures leave as a TpvError saying that nothing was
// charged, which holds only if the exception also abandons the writes made so far. When VeriFactu
// is inactive it returns before looking at the substitute.
void _registrar_verifactu(std::int64_t idfactura) {
    if (!verifactu::activo()) return;
    auto rechazo = [](const QString& texto) {
        return TpvError(QStringLiteral("VeriFactu: ") + texto + QStringLiteral(". No se ha cobrado."));
    };
    try {
        if (const auto& sustituto = registro_sustituto())
            sustituto(idfactura);
        else
            verifactu::al_emitir(idfactura);
    } catch (const std::exception& e) {
        // Converts any standard exception into the error type used for messages to the cashier,
        // keeping its text.
        throw rechazo(fallos::frase(e));
    } catch (...) {
        throw rechazo(QStringLiteral("fallo desconocido"));
    }
}

// Charges all or part of one ticket. It expects an open transaction and the shift row from
// _comprobar_cobro. After the checks it takes stock, creates the invoice, books the payment, trims
// the ticket, registers the invoice and finally queues the printing. A late failure, such as a
// refused registration, relies on the caller's transaction to undo the earlier steps.
db::Fila _cobro(std::int64_t idcuenta, double efectivo, double tarjeta, const std::optional<Seleccion>& seleccion,
                const db::Fila& caja, bool imprimir, bool cajon, const std::optional<QString>& nick,
                std::optional<QDate> confirmada) {
    // Checks first: nothing is written until the payment is known to be good.
    const db::Fila cuenta = _cuenta_abierta(idcuenta);
    const db::Filas lineas = _lineas(idcuenta);
    if (lineas.empty()) throw TpvError(QStringLiteral("La cuenta está vacía"));
    const Seleccion cantidades = cantidades_a_cobrar(lineas, seleccion);
    if (cantidades.empty()) throw TpvError(QStringLiteral("Elige qué quieres cobrar"));
    // Each line's part to the cent and their sum: the total the cashier was shown is exactly what is due.
    std::vector<double> importes;
    // Each id occurs once here, whether it comes from _positivas or from the ticket's own lines.
    // That is what makes the quantity check sound: the same line split over two entries could pass
    // twice and be overcharged.
    for (const auto& [id, cantidad] : cantidades) {
        const db::Fila* l = buscar_linea(lineas, id);
        if (!l) throw TpvError(QStringLiteral("Esa línea no es de esta cuenta"));
        if (cantidad > (*l)["cantidad"].real() + TOLERANCIA_CANTIDAD)
            throw TpvError(QStringLiteral("No puedes cobrar más cantidad de la que hay en la cuenta"));
        importes.push_back(importe_cobrado(*l, cantidad));
    }
    const double total = facturas::suma_importes(importes);
    if (total < 0) throw TpvError(TOTAL_NEGATIVO);
    util::comprobar_limite(total, util::LIMITE_TOTAL);
    // A deposit already paid counts first, capped at what is due: a deposit of 20 on a charge of
    // 15 contributes 15.
    double bizum = std::min(senal_pagada(idcuenta), total);
    // The card may cover just what the deposit leaves: with 50 due and 20 of deposit, up to 30.
    // Cash has no such ceiling because the excess is returned as change. TOL absorbs small
    // differences in both checks.
    if (tarjeta > total - bizum + TOL) throw TpvError(QStringLiteral("El pago con tarjeta no puede superar el total"));
    if (efectivo + tarjeta + bizum < total - TOL) throw TpvError(QStringLiteral("Importe insuficiente"));

    std::vector<facturas::Linea> lineas_factura;
    comercio::Cantidades stock;
    std::optional<QString> codagente;
    // Second pass, once the payment is accepted. The loop above has already proved that each id
    // exists, so the lookup can be dereferenced, and importes shares the index of cantidades.
    for (std::size_t i = 0; i < cantidades.size(); ++i) {
        const auto& [id, cantidad] = cantidades[i];
        const db::Fila& l = *buscar_linea(lineas, id);
        const QString referencia = l["referencia"].texto();
        // Price and description come from the ticket line, but the tax rate and code come from the
        // product as it is now, so a product that no longer exists stops the charge.
        const auto p = negocio::producto(referencia);
        if (!p) throw std::runtime_error("El producto " + referencia.toStdString() + " ya no existe");
        const double iva = (*p)["iva"].real();
        // The amount worked out above travels with the line beside the unit price, so the invoice
        // need not derive it again from a converted price and drift by a cent.
        lineas_factura.push_back({referencia, l["descripcion"].texto(), cantidad,
                                  facturas::pvp_unitario(l["pvp"].real(), iva), (*p)["codimpuesto"].texto(), iva,
                                  std::nullopt, importes[i]});
        // Products with controlstock at 0 are invoiced but take no part in the stock movement.
        if ((*p)["controlstock"].entero() != 0) _acumular(stock, referencia, cantidad);
        // An invoice carries one agent, the first non-empty one in the order of the charged lines.
        if (!codagente && !l["codagente"].texto().isEmpty()) codagente = l["codagente"].texto();
    }
    comercio::vender(stock);

    facturas::Opciones opciones;
    opciones.codagente = codagente;
    opciones.nick = nick;
    // Any cash makes it CONT, even when a card pays part. Without cash it is TARJETA, also when
    // the deposit covers everything.
    opciones.codpago = efectivo <= 0 ? QStringLiteral("TARJETA") : QStringLiteral("CONT");
    opciones.fecha_confirmada = confirmada;
    const std::int64_t idfactura = facturas::crear(facturas::SERIE_SIMPLIFICADA, lineas_factura, opciones);
    const db::Fila factura = *facturas::factura(idfactura);

    // The invoice's total is the sum of the same line amounts; the payment is booked against it.
    const double T = factura["total"].real();
    if (T < 0) throw TpvError(TOTAL_NEGATIVO);
    bizum = std::min(bizum, T);
    // The payment is split again so that its three parts add up to T. With T 50, deposit 20, card
    // 10 and cash 25, resto is 30, the card books 10 and cash books 20; the other 5 are change.
    const double resto = util::redondear(T - bizum, 2);
    // Without cash the card takes the whole remainder, so an amount accepted within TOL does not
    // leave a stray cent booked as cash.
    const double tarjeta_cobrada = efectivo <= 0 ? resto : std::min(tarjeta, resto);
    const double efectivo_cobrado = std::max(0.0, util::redondear(T - tarjeta_cobrada - bizum, 2));
    // Both cash figures are stored: the part kept by the till and the sum handed over, which the
    // receipt needs.
    _anotar_cobro(factura, idcuenta, caja["id"], efectivo_cobrado, efectivo, tarjeta_cobrada, bizum);

    std::size_t acabadas = 0;
    for (const auto& [id, cantidad] : cantidades) {
        // Charging 0.5 of 1.25 leaves 0.75 on the line. Rounding to 4 decimals and the tolerance
        // stop a floating-point residue from keeping a finished line on the ticket.
        const double queda = util::redondear((*buscar_linea(lineas, id))["cantidad"].real() - cantidad, 4);
        if (queda <= TOLERANCIA_CANTIDAD) {
            db::ejecutar(QStringLiteral("DELETE FROM tpv_cuenta_linea WHERE id = ?"), {id});
            ++acabadas;
        } else {
            db::ejecutar(QStringLiteral("UPDATE tpv_cuenta_linea SET cantidad = ? WHERE id = ?"), {queda, id});
        }
    }
    // Compares with all the ticket's lines, not just the selected ones: finishing one line of
    // three leaves the ticket open.
    const bool queda_algo = acabadas < lineas.size();
    // After several partial charges the ticket holds the latest invoice; the earlier ones are
    // still reachable through their tpv_cobro rows.
    db::ejecutar(QStringLiteral("UPDATE tpv_cuenta SET idcaja = ?, idfactura = ?, abierta = ? WHERE id = ?"),
                 {caja["id"], idfactura, queda_algo ? 1 : 0, idcuenta});
    // The linked appointment is marked done once nothing is left to pay, not at a partial charge.
    if (!queda_algo && !cuenta["idcita"].nulo())
        db::ejecutar(QStringLiteral("UPDATE tpv_cita SET estado = 'hecha' WHERE id = ?"), {cuenta["idcita"]});

    // Registered after the writes and before the printing, so a refusal throws before any receipt
    // or drawer opening is queued.
    _registrar_verifactu(idfactura);

    if (imprimir) {
        ticket::Documento doc = ticket_venta(idfactura, efectivo, tarjeta_cobrada, false, bizum);
        doc.cajon = cajon;
        encolar(QStringLiteral("ticket"), doc);
    } else if (cajon) {
        // The drawer alone: no lines, no cut.
        encolar(QStringLiteral("ticket"), ticket::Documento{{}, false, true});
    }
    return factura;
}

// creado is copied from the invoice's own date and time instead of reading the clock again, so
// both records carry the same moment. For 25 due and 30 handed over in cash, efectivo is 25 and
// entregado 30; resumen_caja adds up the former.
void _anotar_cobro(const db::Fila& factura, const db::Valor& idcuenta, const db::Valor& idcaja, double efectivo,
                   double entregado, double tarjeta, double bizum) {
    db::ejecutar(QStringLiteral("INSERT INTO tpv_cobro (idcuenta, idcaja, idfactura, efectivo, entregado, tarjeta, "
                                "bizum, creado) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                 {idcuenta, idcaja, factura["idfactura"], efectivo, entregado, tarjeta, bizum,
                  factura["fecha"].texto() + u' ' + factura["hora"].texto()});
}

namespace {
// An explicit choice wins, including an explicit false; the stored option applies just when the
// caller left it open.
bool opcion(std::optional<bool> elegida, const char* clave) {
    return elegida ? *elegida : opcion_cobro(QString::fromUtf8(clave));
}
}  // namespace

// Charges one ticket, in full or by selection. Both amounts are converted before the transaction,
// so bad input is dealt with before the database is involved.
Json cobrar(std::int64_t idcuenta, const util::Entrada& efectivo, const util::Entrada& tarjeta,
            const std::optional<Seleccion>& seleccion, std::optional<bool> imprimir, std::optional<bool> cajon,
            const Op& op, std::optional<QDate> fecha_confirmada) {
    const double ef = util::importe(efectivo, util::LIMITE_EFECTIVO);
    const double tj = util::importe(tarjeta, util::LIMITE_TARJETA);
    // The answer is read inside the transaction: once committed, the charge is made
    // whatever happens to the database afterwards.
    return db::tx([&] {
        const db::Fila caja = _comprobar_cobro(fecha_confirmada);
        const db::Fila factura = _cobro(idcuenta, ef, tj, seleccion, caja, opcion(imprimir, "cobro_imprimir"),
                                        opcion(cajon, "cobro_cajon"), _usuario(op), fecha_confirmada);
        const std::int64_t idfactura = factura["idfactura"].entero();
        const double total = factura["total"].real();
        Json r = Json::object();
        r["codigo"] = factura["codigo"].texto().toStdString();
        r["idfactura"] = idfactura;
        r["total"] = total;
        // The deposit booked by _cobro counts as money received: cash 50 plus deposit 20 against a
        // total of 62.50 gives 7.50 change.
        r["cambio"] = util::redondear(ef + tj + _bizum_de(idfactura) - total, 2);
        return r;
    });
}

// Charges several whole tickets with one payment, giving each its own invoice. One transaction
// spans them all, so a failure in a later ticket also concerns those already charged in the loop.
Json cobrar_varias(const std::vector<std::int64_t>& ids, const util::Entrada& efectivo, const util::Entrada& tarjeta,
                   std::optional<bool> imprimir, std::optional<bool> cajon, const Op& op,
                   std::optional<QDate> fecha_confirmada) {
    const double ef = util::importe(efectivo, util::LIMITE_EFECTIVO);
    const double tj = util::importe(tarjeta, util::LIMITE_TARJETA);
    const bool con_ticket = opcion(imprimir, "cobro_imprimir");
    const bool con_cajon = opcion(cajon, "cobro_cajon");
    std::vector<std::int64_t> cuentas;
    // A repeated id is dropped and the first position kept; otherwise its total would be counted
    // twice. The order matters because the card is spread in this order.
    for (const std::int64_t id : ids)
        if (std::find(cuentas.begin(), cuentas.end(), id) == cuentas.end()) cuentas.push_back(id);
    if (cuentas.empty()) throw TpvError(QStringLiteral("No hay cuentas que cobrar"));

    return db::tx([&] {
        const db::Fila caja = _comprobar_cobro(fecha_confirmada);
        std::vector<double> totales;
        util::SumaCompensada suma;
        for (const std::int64_t id : cuentas) {
            totales.push_back(total_cuenta(id));
            if (totales.back() < 0) throw TpvError(TOTAL_NEGATIVO);
            suma.sumar(totales.back());
        }
        const double total = util::redondear(suma.valor(), 2);
        util::comprobar_limite(total, util::LIMITE_TOTAL);
        if (tj > total + TOL) throw TpvError(QStringLiteral("El pago con tarjeta no puede superar el total"));
        if (ef + tj < total - TOL) throw TpvError(QStringLiteral("Importe insuficiente"));

        // The card fills the first tickets in order; any cash over goes to the last, where the change is.
        double resto_tj = tj, resto_ef = ef;
        db::Filas facturas_creadas;
        for (std::size_t i = 0; i < cuentas.size(); ++i) {
            const bool ultima = i + 1 == cuentas.size();
            const double t = totales[i];
            const double tarjeta_cuenta = util::redondear(std::min(t, resto_tj), 2);
            // The last ticket takes all the cash that remains, not just its own total, so the
            // excess shows up as change on its receipt.
            const double efectivo_cuenta = ultima ? resto_ef : util::redondear(t - tarjeta_cuenta, 2);
            resto_tj -= tarjeta_cuenta;
            resto_ef -= efectivo_cuenta;
            // No selection is passed, so each ticket is charged whole, matching the totals above.
            // Receipts follow the setting for each ticket, but the drawer is requested with the
            // last one alone.
            facturas_creadas.push_back(_cobro(cuentas[i], efectivo_cuenta, tarjeta_cuenta, std::nullopt, caja,
                                              con_ticket, ultima && con_cajon, _usuario(op), fecha_confirmada));
        }

        Json codigos = Json::array();
        util::SumaCompensada cobrado;
        double bizum = 0.0;
        for (const db::Fila& f : facturas_creadas) {
            codigos.push_back(f["codigo"].texto().toStdString());
            cobrado.sumar(f["total"].real());
            // Deposits are read back from the booked charges, since the split above works with
            // cash and card alone.
            bizum += _bizum_de(f["idfactura"].entero());
        }
        Json r = Json::object();
        r["codigos"] = std::move(codigos);
        r["total"] = cobrado.valor();
        r["cambio"] = util::redondear(ef + tj + bizum - cobrado.valor(), 2);
        return r;
    });
}

// --- receipts ------------------------------------------------------------------------------

Json _datos_venta(std::int64_t idfactura, double entregado, double tarjeta, bool copia, double bizum) {
    const auto factura = facturas::factura(idfactura);
    if (!factura) throw TpvError(QStringLiteral("Esa venta no existe"));
    const db::Fila& f = *factura;
    const db::Fila empresa = negocio::datos_negocio();
    QStringList direccion;
    // Empty address fields are skipped so that joining with spaces leaves no gaps.
    for (const char* campo : {"direccion", "codpostal", "ciudad"})
        if (!empresa[campo].texto().isEmpty()) direccion << empresa[campo].texto();

    // Only the weighed products of this invoice: quantities in kg print with 3 decimals.
    std::vector<QString> pesados;
    for (const db::Fila& p : db::todos(QStringLiteral("SELECT referencia FROM productos WHERE peso = 1 AND referencia IN "
                                                      "(SELECT referencia FROM lineas_factura WHERE idfactura = ?)"),
                                       {idfactura}))
        pesados.push_back(p[0].texto());
    Json lineas = Json::array();
    for (const db::Fila& l : facturas::lineas(idfactura)) {
        const double neto = l["pvptotal"].real();
        const double iva = l["iva"].real();
        const double importe = facturas::importe(l);
        // A line without a referencia belongs to no product and so is not treated as weighed.
        const bool pesado = !l["referencia"].nulo() &&
                            std::find(pesados.begin(), pesados.end(), l["referencia"].texto()) != pesados.end();
        // These entries are positional, without keys, so their order is part of the data format.
        lineas.push_back(Json::array({l["cantidad"].real(), l["descripcion"].texto().toStdString(),
                                      importe, iva, neto, pesado}));
    }

    Json mesa = nullptr;
    // The place is looked up just for hospitality businesses, from the invoice's first charge. If
    // no ticket row can be joined to it, mesa stays null.
    const auto cuenta = negocio::es_hosteleria()
                            ? db::uno(QStringLiteral("SELECT t.idmesa, t.origen FROM tpv_cobro c "
                                                     "JOIN tpv_cuenta t ON t.id = c.idcuenta WHERE c.idfactura = ? "
                                                     "ORDER BY c.id LIMIT 1"),
                                      {idfactura})
                            : std::nullopt;
    if (cuenta) {
        // Falls back step by step: the table's name, then the origen that apartar saved when it
        // freed the table, then "Barra".
        QString sitio = nombre_mesa((*cuenta)["idmesa"].entero_o_nulo()).value_or(QString());
        if (sitio.isEmpty()) sitio = (*cuenta)["origen"].texto();
        if (sitio.isEmpty()) sitio = QStringLiteral("Barra");
        mesa = sitio.toStdString();
    }

    const QDate dia = QDate::fromString(f["fecha"].texto(), QStringLiteral("yyyy-MM-dd"));
    const QString camarero = negocio::nombre_agente(f["codagente"].texto_o_nulo());
    const auto qr = verifactu::url_qr(idfactura);

    Json d = Json::object();
    d["empresa"] = empresa["nombre"].texto().toStdString();
    d["nif"] = empresa["cifnif"].texto().toStdString();
    d["telefono"] = empresa["telefono"].texto().toStdString();
    d["direccion"] = direccion.join(u' ').toStdString();
    d["codigo"] = f["codigo"].texto().toStdString();
    // The C locale keeps the digits and format independent of the machine's regional settings.
    d["fecha"] = (QLocale::c().toString(dia, QStringLiteral("dd-MM-yyyy")) + u' ' + f["hora"].texto()).toStdString();
    d["rectifica"] = f["codigorect"].json();
    d["motivo"] = f["observaciones"].texto().toStdString();
    d["lineas"] = std::move(lineas);
    d["total"] = f["total"].real();
    d["entregado"] = entregado;
    d["tarjeta"] = tarjeta;
    d["copia"] = copia;
    d["camarero"] = camarero.isEmpty() ? Json(nullptr) : Json(camarero.toStdString());
    d["qr"] = qr ? Json(qr->toStdString()) : Json(nullptr);
    d["bizum"] = bizum;
    d["mesa"] = std::move(mesa);
    return d;
}

ticket::Documento ticket_venta(std::int64_t idfactura, double entregado, double tarjeta, bool copia, double bizum) {
    return ticket::venta_datos(_datos_venta(idfactura, entregado, tarjeta, copia, bizum));
}

// The sum over no rows is NULL, which COALESCE makes 0, so an invoice without charges also gives a
// valid single row.
double _bizum_de(std::int64_t idfactura) {
    return (*db::uno(QStringLiteral("SELECT COALESCE(SUM(bizum), 0) FROM tpv_cobro WHERE idfactura = ?"),
                     {idfactura}))[0]
        .real();
}

// Rebuilds the receipt from the stored payment of the invoice's first charge, so the cash handed
// over appears as it was at the time.
ticket::Documento doc_ticket(std::int64_t idfactura, bool copia) {
    const auto c =
        db::uno(QStringLiteral("SELECT * FROM tpv_cobro WHERE idfactura = ? ORDER BY id LIMIT 1"), {idfactura});
    if (!c) throw TpvError(QStringLiteral("Esa venta no existe"));
    return ticket_venta(idfactura, (*c)["entregado"].real(), (*c)["tarjeta"].real(), copia, (*c)["bizum"].real());
}

void imprimir_ticket(std::int64_t idfactura) {
    // Printed after the charge: the drawer was dealt with then.
    ticket::Documento doc = doc_ticket(idfactura);
    doc.cajon = false;
    encolar(QStringLiteral("ticket"), doc);
}

// Looks the charge up first, so an unknown id throws before anything is queued. The print is
// flagged as a copy and logged without an amount, since no money moves.
void reimprimir(std::int64_t idcobro, const Op& op) {
    const auto [cobro, factura] = _cobro_y_factura(idcobro);
    encolar(QStringLiteral("ticket"), ticket_venta(factura["idfactura"].entero(), cobro["entregado"].real(),
                                                   cobro["tarjeta"].real(), true, cobro["bizum"].real()));
    negocio::anotar(QStringLiteral("reimprimir"),
                    QStringLiteral("Copia del ticket del cobro nº ") + QString::number(idcobro), std::nullopt, op);
}

std::pair<db::Fila, db::Fila> _cobro_y_factura(std::int64_t idcobro) {
    const auto cobro = db::uno(QStringLiteral("SELECT * FROM tpv_cobro WHERE id = ?"), {idcobro});
    // The invoice is looked up only if the charge was found, as dereferencing an empty optional
    // would be undefined behaviour. Either one missing gives the same error.
    const auto factura = cobro ? facturas::factura((*cobro)["idfactura"].entero()) : std::nullopt;
    if (!cobro || !factura) throw TpvError(QStringLiteral("Esa venta no existe"));
    return {*cobro, *factura};
}

}  // namespace tpv::ventas
