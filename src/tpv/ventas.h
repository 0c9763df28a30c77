#pragma once
// Sales: cash-register shifts, open tickets and their lines, charges into
// simplified invoices, refunds with rectifying invoices, X and Z reports,
// history lists and every printable document of a sale, queued for printing.

#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ticket.h"
#include "tpv/util.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tpv::ventas {

using negocio::Op;
using Json = util::Json;

// Half a cent: the tolerance of every comparison between money amounts.
inline constexpr double TOL = 0.005;
// How far a charged or refunded quantity may pass what is there, and what is left of a line that counts as nothing.
inline constexpr double TOLERANCIA_CANTIDAD = 0.0001;

// Line id → quantity, in the caller's order.
using Seleccion = std::vector<std::pair<std::int64_t, double>>;
// A line named twice keeps its first place and its last quantity; then only the entries above 0 stay.
Seleccion _positivas(const Seleccion& seleccion);
// The row among `filas` whose id column holds `id`; none when absent.
const db::Fila* _fila_con_id(const db::Filas& filas, const char* columna, std::int64_t id);
// Adds units to a product's entry of a stock map, kept in order of first appearance.
void _acumular(std::vector<std::pair<QString, double>>& stock, const QString& referencia, double unidades);

// --- frame ------------------------------------------------------------------------

QString _ahora();
// Queues a print document for the print thread; returns the queue row id.
std::int64_t encolar(const QString& destino, const ticket::Documento& doc);
// "cobro_imprimir" or "cobro_cajon"; true while never stored.
bool opcion_cobro(const QString& clave);
// Remembers whether the last charge printed its ticket, for the next one. Called once a charge is
// made, which a failure to store it must not undo: such a failure is only logged.
void recordar_ticket(bool con_ticket) noexcept;
// Every line of a ticket, ascending id; empty for a ticket that does not exist.
db::Filas _lineas(std::int64_t idcuenta);
// The user name stored for an operator; none without one.
std::optional<QString> _usuario(const Op& op);

// --- tickets -------------------------------------------------------------------------

// The ticket row; refuses a missing or closed one.
db::Fila _cuenta_abierta(std::int64_t idcuenta);
// The ticket to work on: a new one, or the table's open one.
std::int64_t abrir_cuenta(std::optional<std::int64_t> idcita = std::nullopt,
                          std::optional<std::int64_t> idmesa = std::nullopt, const Op& op = std::nullopt);
// "Mesa " + the table's name; none when there is no such table.
std::optional<QString> nombre_mesa(std::optional<std::int64_t> idmesa);
QString nombre_cuenta(std::int64_t idcuenta, std::optional<std::int64_t> idmesa);
QString nombre_cuenta(const db::Fila& c);  // a row with `id` and `idmesa`
// The sum of the ticket's line amounts, each to the cent (facturas::importe_linea).
double total_cuenta(std::int64_t idcuenta);
// The same total over lines already read.
double _total_lineas(const db::Filas& lineas);
// The amount of `parte` of the `resto` units still left of a line at the unit price `pvp`, of whose
// amount `queda` is still left: what stays after it, at that price and never more than was left, is
// taken off what was left, and a part that leaves nothing takes it all. So the parts of a line, charged
// or refunded, add up to the line, none is on the other side of zero and none takes more than is left.
double _importe_parte(double queda, double pvp, double resto, double parte);
// What charging those units of the ticket would ask: the split-charge amount on the screen.
double total_seleccion(std::int64_t idcuenta, const Seleccion& seleccion);
// The Bizum deposit of the ticket's appointment not yet counted by a charge.
double senal_pagada(std::int64_t idcuenta);
// The ticket with its lines, total and what was booked on it, for the sale screen.
Json cuenta(std::int64_t idcuenta);
std::vector<std::int64_t> cuentas_abiertas_vacias();
// "Barra" or "Mostrador".
QString _sin_mesa();

// --- ticket lines ---------------------------------------------------------------------------

std::int64_t anadir_linea(std::int64_t idcuenta, const QString& referencia, double cant,
                          const std::optional<QString>& codagente, std::optional<double> pvp = std::nullopt,
                          bool juntar = true);
void cambiar_cantidad(std::int64_t idlinea, double cant, const Op& op = std::nullopt);
void cambiar_precio(std::int64_t idlinea, const util::Entrada& pvp, const Op& op);
void cambiar_nombre(std::int64_t idlinea, const std::optional<QString>& nombre, const Op& op = std::nullopt);
void quitar_linea(std::int64_t idlinea, const Op& op = std::nullopt);
db::Fila _linea(std::int64_t idlinea);
// Already gone out in a kitchen or bar order.
bool _enviada(const db::Fila& l);
// Refuses, before anything is written, a change that takes the ticket's total past util::MAX_IMPORTE:
// line `idlinea` (none: a line joining the ticket) at `cantidad` × `pvp`.
void _total_admitido(std::int64_t idcuenta, std::optional<std::int64_t> idlinea, double cantidad, double pvp);

// --- cash-register shifts --------------------------------------------------------------------

std::optional<db::Fila> caja_abierta();
std::int64_t abrir_caja(const util::Entrada& inicial, const negocio::Operador& op);
// Takings by payment method, expected cash and, with a counted amount, the discrepancy.
Json resumen_caja(const db::Fila& caja, std::optional<double> contado = std::nullopt);
// The counted cash a Z closing offers for an `esperado` amount: never a figure the closing would
// refuse, so a drawer left below zero by a cash refund offers 0 and one past util::MAX_IMPORTE the
// bound itself; the discrepancy then shows the difference.
double contado_propuesto(double esperado);

// --- charging -------------------------------------------------------------------------------

// The open till, once the business data and the clock let a charge go on (`confirmada`: the
// date the cashier confirmed, see facturas::momento_de_emision).
db::Fila _comprobar_cobro(std::optional<QDate> confirmada = std::nullopt);
// One charge inside the caller's transaction; returns the new invoice row.
db::Fila _cobro(std::int64_t idcuenta, double efectivo, double tarjeta, const std::optional<Seleccion>& seleccion,
                const db::Fila& caja, bool imprimir, bool cajon, const std::optional<QString>& nick,
                std::optional<QDate> confirmada = std::nullopt);
// The charge row of an invoice, at the invoice's own instant, so the lists and the daily totals
// put it on the invoice's day.
void _anotar_cobro(const db::Fila& factura, const db::Valor& idcuenta, const db::Valor& idcaja, double efectivo,
                   double entregado, double tarjeta, double bizum);
// Writes the VeriFactu record of a new invoice when VeriFactu is on; any failure refuses the charge.
void _registrar_verifactu(std::int64_t idfactura);
// Replaces the record step (tests inject failures); an empty function restores verifactu::al_emitir.
void _fijar_registro(std::function<void(std::int64_t)> registro);

// Charges one ticket, whole or the selected units; {codigo, idfactura, total, cambio}.
// `fecha_confirmada`: the date of facturas::fecha_a_confirmar the cashier said yes to.
Json cobrar(std::int64_t idcuenta, const util::Entrada& efectivo, const util::Entrada& tarjeta,
            const std::optional<Seleccion>& seleccion = std::nullopt, std::optional<bool> imprimir = std::nullopt,
            std::optional<bool> cajon = std::nullopt, const Op& op = std::nullopt,
            std::optional<QDate> fecha_confirmada = std::nullopt);
// Charges several whole tickets in one payment, all or nothing; {codigos, total, cambio}.
Json cobrar_varias(const std::vector<std::int64_t>& ids, const util::Entrada& efectivo, const util::Entrada& tarjeta,
                   std::optional<bool> imprimir = std::nullopt, std::optional<bool> cajon = std::nullopt,
                   const Op& op = std::nullopt, std::optional<QDate> fecha_confirmada = std::nullopt);

// --- figures shown before a charge ---------------------------------------------------------

// Several whole tickets, summed as cobrar_varias sums them.
double total_cuentas(const std::vector<std::int64_t>& ids);
// What the payment dialog asks for: the Bizum deposit a charge of `total` takes (none when
// several tickets are charged together) and what is left to pay.
struct APagar {
    double bizum = 0.0;
    double importe = 0.0;
};
APagar a_pagar(double total, double senal, bool varias);
// Typed cash and card against what is due: whether they cover it (half a cent short does), and
// the change, or what is missing when they do not.
struct Vuelta {
    bool llega = false;
    double importe = 0.0;
};
Vuelta vuelta(double debido, double efectivo, double tarjeta);

// --- receipts ------------------------------------------------------------------------------

// The sale data record that the receipt is laid out from.
Json _datos_venta(std::int64_t idfactura, double entregado, double tarjeta, bool copia = false, double bizum = 0.0);
ticket::Documento ticket_venta(std::int64_t idfactura, double entregado, double tarjeta, bool copia = false,
                               double bizum = 0.0);
double _bizum_de(std::int64_t idfactura);
ticket::Documento doc_ticket(std::int64_t idfactura, bool copia = false);
void imprimir_ticket(std::int64_t idfactura);
void reimprimir(std::int64_t idcobro, const Op& op = std::nullopt);
// The charge row and its invoice.
std::pair<db::Fila, db::Fila> _cobro_y_factura(std::int64_t idcobro);

// --- reports and closing -------------------------------------------------------------------

Json informe_x();
// The X report as shown on screen, with the audit entry of its viewing.
Json consultar_cierre_x(const Op& op);
void imprimir_cierre_x(const Op& op);
Json cerrar_caja(const util::Entrada& contado, const negocio::Operador& op);

// --- open and parked tickets -----------------------------------------------------------------

Json cuentas_abiertas();
Json cuentas_apartadas();
void apartar(std::int64_t idcuenta, const std::optional<QString>& nota);
void recuperar(std::int64_t idcuenta, std::optional<std::int64_t> idmesa = std::nullopt);
void anular_cuenta(std::int64_t idcuenta, const Op& op = std::nullopt);
// Queues the bill of a ticket before it is charged.
void imprimir_cuenta(std::int64_t idcuenta);

// --- history ---------------------------------------------------------------------------------

// The columns a date range may filter on: the times of charges and closings, and the
// day of the charges' kept daily totals (bounds as bare days, without a time).
enum class Columna { Cobro, Cierre, DiaCobro };
struct Filtro {
    QString condicion;  // " AND col >= ?" / " AND col <= ?" clauses
    std::vector<db::Valor> parametros;
};
// Dates "yyyy-MM-dd" (one or two digits for month and day); "Fecha no válida" otherwise.
Filtro _filtro(Columna columna, const std::optional<QString>& desde, const std::optional<QString>& hasta);
// A page of the charges between two dates, newest first, with the count and cash plus card
// amount of the whole range (read from the daily totals, never from the charges).
Json ventas(const std::optional<QString>& desde, const std::optional<QString>& hasta, long long offset = 0,
            long long limit = 50);
// The next page below charge `idcobro` (older ones only): what "Cargar más" appends, costing
// the same however many rows are already shown.
Json ventas_antes(const std::optional<QString>& desde, const std::optional<QString>& hasta, std::int64_t idcobro,
                  long long limit = 50);
Json cierres(const std::optional<QString>& desde, const std::optional<QString>& hasta);
void reimprimir_cierre(std::int64_t idcaja, const Op& op = std::nullopt);
void imprimir_cierres(const std::optional<QString>& desde, const std::optional<QString>& hasta);

// --- refunds ----------------------------------------------------------------------------------

// What earlier refunds took of a sale line: its units, and the money, as the positive amount given back.
struct Rectificado {
    double unidades = 0.0;
    double importe = 0.0;
};
// Rectified line id → what was rectified of it, in order of first appearance.
std::vector<std::pair<std::int64_t, Rectificado>> _rectificado(std::int64_t idfactura);
Json lineas_venta(std::int64_t idcobro);
// What refunding those units of the sale gives back (a negative amount), as `rectificar` books it.
double total_rectificacion(std::int64_t idcobro, const Seleccion& seleccion);
// Refunds a sale whole (no selection) or by units; {codigo, total}.
Json rectificar(std::int64_t idcobro, const std::optional<Seleccion>& seleccion, const std::optional<QString>& motivo,
                const Op& op, std::optional<QDate> fecha_confirmada = std::nullopt);

}  // namespace tpv::ventas
