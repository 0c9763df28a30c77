#pragma once
// Customer invoices: gap-free numbering per series and year, net unit prices,
// the VAT breakdown per rate, and the invoice rows read back.
// Nothing here opens a transaction: callers hold theirs around `crear`.

#include "tpv/db.h"
#include "tpv/negocio.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tpv::facturas {

inline constexpr const char* SERIE_SIMPLIFICADA = "S";   // the invoice of a charge
inline constexpr const char* SERIE_RECTIFICATIVA = "R";  // the invoice of a refund

// One line handed to `crear`; its net amount is computed there.
struct Linea {
    std::optional<QString> referencia;
    QString descripcion;
    double cantidad = 0.0;
    double pvpunitario = 0.0;  // VAT excluded
    std::optional<QString> codimpuesto;
    double iva = 0.0;  // rate in percent
    std::optional<std::int64_t> idlinearect;
    // The amount with VAT, to the cent, as the ticket charged it; without it, the net side's.
    std::optional<double> importe;
};

// The header fields a caller may set; the rest come from the lines and the clock.
struct Opciones {
    std::optional<QString> codagente;
    std::optional<QString> nick;
    QString codpago = QStringLiteral("CONT");
    std::optional<std::int64_t> idfacturarect;
    std::optional<QString> codigorect;
    QString observaciones;
    std::optional<QDate> fecha_confirmada;  // see momento_de_emision
};

// Amount with VAT of one line at its rate, to the cent: the input of the VAT breakdown.
struct Importe {
    double iva = 0.0;
    double importe = 0.0;
};

// One VAT group: base and tax at one rate, both to the cent.
struct GrupoIva {
    double iva = 0.0;
    double neto = 0.0;
    double cuota = 0.0;
};

// Net unit price of a VAT-inclusive price, to 5 decimals.
double pvp_unitario(double pvp_con_iva, double iva);

// --- amounts ----------------------------------------------------------------------------
// A line's amount is rounded to the cent when it is made, as a shelf label or a scale ticket
// shows it; a sale's total is the sum of its lines' amounts, and the invoice is built from that
// total: the base of each rate is taken out of its lines' amounts and the tax is what is left.
// So what the screen asks, the receipt's lines and total, the invoice and its record agree.

// The amount with VAT of `cantidad` units at the VAT-inclusive unit price `pvp`, to the cent.
double importe_linea(double cantidad, double pvp);

// Amounts added to the cent: a sale's total, a group's amount.
double suma_importes(const std::vector<double>& importes);

// A stored invoice line's amount with VAT. Lines written before it was kept get theirs when the
// database is brought up to date (db::preparar), so that their invoice's figures stay its own.
double importe(const db::Fila& linea);
// The same from the line's stored figures: its amount when kept, its net amount and rate.
double importe(std::optional<double> guardado, double pvptotal, double iva);

// The base and tax of an amount with VAT at one rate: the base to the cent, the tax the rest.
GrupoIva grupo_iva(double iva, double importe);

// VAT groups in ascending order of rate, from each rate's summed amount.
std::vector<GrupoIva> subtotales(const std::vector<Importe>& lineas);
// The same over stored invoice lines.
std::vector<GrupoIva> subtotales(const db::Filas& lineas);

// --- the clock against the last invoice -------------------------------------------------
// A computer whose clock went back (a flat board battery, a date typed wrong) must not date an
// invoice before the one issued last: the series would run backwards, or a new year start by accident.
// One set forward is asked about before it dates an invoice, and once it has dated one, an
// administrator who confirms the corrected clock lets the till go on by it.

// Tolerance for a clock nudged back by its time service: the invoice takes the last one's instant.
inline constexpr int SEGUNDOS_DE_AJUSTE = 60;
// A charge or refund dated more than this after the last invoice is confirmed first. A week: a
// shop shut over a long weekend or a bank-holiday bridge is never asked; a clock a month or a
// year ahead (one field typed wrong) always is; a shop back from a week's holiday is asked once.
inline constexpr int DIAS_DE_ADELANTO = 7;

// The instant of an invoice row: `emitida` (with its UTC offset); for rows written without it,
// its local `fecha` and `hora`, the earlier reading when summer time's last hour repeats.
QDateTime instante(const db::Fila& factura);

// The instant a new invoice takes: the clock to the second, or the last invoice's instant (or its
// till's opening or closing, when later) when the clock is at most SEGUNDOS_DE_AJUSTE behind it.
// Further behind: TpvError naming both dates, which says who may confirm a clock that otherwise
// looks right. More
// than DIAS_DE_ADELANTO ahead: TpvError unless `confirmada` is the clock's date, as the cashier saw it.
// Every operation that issues an invoice calls it before it writes anything; `crear` calls it too.
QDateTime momento_de_emision(std::optional<QDate> confirmada = std::nullopt);

// What `momento_de_emision` would refuse with now, for the notices shown before a charge.
struct AvisoReloj {
    QString frase;       // the refusal, word for word
    QString barra;       // the top bar's short notice, which the sentence may name
    bool confirmable{};  // rows dated ahead of a clock that otherwise looks right: an administrator
                         // confirms it by tapping that notice (`pregunta_adelanto`)
};
std::optional<AvisoReloj> aviso_reloj();

// The question to put to the cashier before an invoice dated far after the last one.
struct Pregunta {
    QDate fecha;    // what to pass as `confirmada` after a yes
    QString frase;  // "¿Es correcta la fecha 19/12/2027? La última factura es del 19/12/2026"
};
std::optional<Pregunta> fecha_a_confirmar();

// The instant a till opens or closes at (`accion`: "abrir la caja", "cerrar la caja"): the rule of
// invoices against the last invoice, opening and closing, without the question.
QDateTime momento_de_caja(const QString& accion);

// An administrator's confirmation that the clock is right although invoices (or a till's opening
// or closing) carry a later date: those stay as they are and the floor of every later moment is
// the confirmation's instant. Rows up to `idfactura` and `idcaja` (with `cierre`) were there then.
struct Confirmacion {
    std::int64_t idfactura = 0;
    std::int64_t idcaja = 0;
    QString cierre;  // that till's closing then; empty when it was open
    QDateTime desde;
};
std::optional<Confirmacion> reloj_confirmado();
// The question for an administrator while the clock is refused because rows are dated ahead of it:
// what is dated ahead and how to correct it. None when the clock is not refused, or when it is
// before every invoice and till (then the clock is what is wrong).
std::optional<QString> pregunta_adelanto();
// Records the confirmation and its audit entry; administrators only, and only while refused.
void aceptar_reloj(const negocio::Op& op);

// Creates the invoice and its lines with the next number of its series and year.
std::int64_t crear(const QString& codserie, const std::vector<Linea>& lineas, const Opciones& opciones = {});

std::optional<db::Fila> factura(std::int64_t idfactura);
db::Filas lineas(std::int64_t idfactura);

}  // namespace tpv::facturas
