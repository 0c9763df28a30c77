#pragma once
// Shared helpers: the user-facing error, Spanish number text, check digits, tax IDs,
// rounding, code-point text handling, JSON truthiness and local time.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace tpv {

// The one error whose sentence is shown to the person at the till word for word.
class TpvError : public std::runtime_error {
public:
    explicit TpvError(const QString& frase) : std::runtime_error(frase.toStdString()) {}
    explicit TpvError(const std::string& frase) : std::runtime_error(frase) {}
    explicit TpvError(const char* frase) : std::runtime_error(frase) {}
    QString texto() const;
};

namespace util {

using Json = nlohmann::ordered_json;

// A typed value: absent, a number or a text, as screens and services hand them in.
using Entrada = std::variant<std::monostate, double, QString>;

// --- numbers ---------------------------------------------------------------
// The most decimals a double can carry; more are refused.
inline constexpr int MAX_DECIMALES = 1074;
// Nearest decimal with n places to the exact double, exact halves to even;
// std::invalid_argument when n is outside 0..MAX_DECIMALES.
double redondear(double x, int decimales);

// What a person types as a number, in every field: trimmed; with a comma, dots are thousands
// separators and the comma the decimal mark; then sign, digits, one point, an optional exponent.
// No underscores, no inf or nan, nothing negative.
// Typed amount: 2 decimals, empty text is 0.0; "Importe no válido" otherwise.
double importe(const Entrada& v);
struct Limite;
// The same, refused past its bound.
double importe(const Entrada& v, const Limite& limite);
// Typed quantity: 3 decimals; "Cantidad no válida" otherwise (empty fails too).
double cantidad(const Entrada& v);
// Typed stock level or minimum: 3 decimals (weighed goods), empty text is 0.0; "Importe no válido".
double cantidad_stock(const Entrada& v);
// Common reading of the typed numbers: non-negative finite, unrounded.
double _numero(const Entrada& v, const QString& error);

// --- bounds of amounts -----------------------------------------------------------
// A till, not a bank: every amount taken in stays within these bounds, so each total the
// program computes lies far below 2^53 cents and stays exact to the cent.
inline constexpr double MAX_CANTIDAD = 9999;      // units on one line
inline constexpr double MAX_PESO = 999.999;       // kilograms on one line
inline constexpr double MAX_PRECIO = 99999;       // unit price with VAT, per kilogram when weighed
inline constexpr double MAX_IMPORTE = 999999.99;  // a ticket or charge total, cash or card handed over, cash in the drawer
inline constexpr double MAX_STOCK = 999999;       // stock level and minimum of a product

// One bound and how its refusal names it: "<que> no puede pasar de <maximo><unidad>".
struct Limite {
    const char* que;  // UTF-8
    double maximo;
    int decimales;     // of the bound as written
    const char* unidad;
};
inline constexpr Limite LIMITE_CANTIDAD{"La cantidad", MAX_CANTIDAD, 0, ""};
inline constexpr Limite LIMITE_PESO{"El peso", MAX_PESO, 3, " kg"};
inline constexpr Limite LIMITE_PRECIO{"El precio", MAX_PRECIO, 2, " €"};
inline constexpr Limite LIMITE_TOTAL{"El total", MAX_IMPORTE, 2, " €"};
inline constexpr Limite LIMITE_EFECTIVO{"El efectivo entregado", MAX_IMPORTE, 2, " €"};
inline constexpr Limite LIMITE_TARJETA{"El pago con tarjeta", MAX_IMPORTE, 2, " €"};
inline constexpr Limite LIMITE_FONDO{"El fondo inicial", MAX_IMPORTE, 2, " €"};
inline constexpr Limite LIMITE_CONTADO{"El efectivo contado", MAX_IMPORTE, 2, " €"};
inline constexpr Limite LIMITE_STOCK{"El stock", MAX_STOCK, 0, ""};
inline constexpr Limite LIMITE_STOCK_MINIMO{"El stock mínimo", MAX_STOCK, 0, ""};

// The refusal of a value past its bound (or no number at all); none when it is within.
std::optional<QString> fuera_de_limite(double valor, const Limite& limite);
// Throws that refusal as TpvError.
void comprobar_limite(double valor, const Limite& limite);

QString num_es(double x, int decimales = 2);
QString eur(double x);
QString cant_es(double x);
// A text read with the plain float grammar; TpvError "Cantidad no válida" when it is no number.
QString cant_es(const QString& x);

// Float text grammar of stored values (sign, digits, one point, exponent, single underscores
// between digits, inf/infinity/nan); nullopt when the text does not follow it.
std::optional<double> leer_real(const QString& texto);
// Strict integer: optional sign, ASCII digits, blanks around allowed.
std::optional<long long> leer_entero(const QString& texto);
// A typed or stored whole number: a number cut toward zero, a text as leer_entero reads it;
// none when absent, when the text holds no whole number, or the number is not finite or too big.
std::optional<long long> entero(const Entrada& v);

// Shortest text that reads back as the same double, as Python writes it: "1.5", "2.0",
// "100000.0", "0.0001"; exponent form below 1e-4 and from 1e16 on ("1e-05", "1e+16").
std::string repr(double x);

// FNV-1a over `bytes`, going on from `h`: a fingerprint to notice a change, not a secure hash.
constexpr std::uint64_t FNV_INICIO = 14695981039346656037ull;
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t h = FNV_INICIO);

// Sum with Neumaier compensation.
class SumaCompensada {
public:
    void sumar(double x);
    double valor() const { return suma_ + compensacion_; }
private:
    double suma_ = 0.0;
    double compensacion_ = 0.0;
};

// --- barcodes --------------------------------------------------------------
// Appends the GS1 check digit; throws std::invalid_argument on a non-digit.
QString con_digito(const QString& sin);
bool ean_valido(const QString& codigo);

// --- Spanish tax IDs --------------------------------------------------------
// A valid tax ID, for hints and messages.
inline constexpr const char* NIF_EJEMPLO = "B12345674";
// A typed tax ID as stored: full Unicode upper case ("ß" gives "SS"), then only A-Z and 0-9.
QString limpiar_nif(const QString& nif);
// Why a cleaned tax ID is refused, as a Spanish sentence; nullopt when it is a NIF (8 digits and
// a letter; K, L or M, 7 digits and a letter), a NIE (X, Y or Z, 7 digits and a letter) or a CIF
// (an entity letter, 7 digits and a control digit or letter) whose control character matches.
std::optional<QString> error_nif(const QString& nif);
bool nif_valido(const QString& nif);

// --- text ------------------------------------------------------------------
// UTF-8 bytes to text, keeping a leading U+FEFF (QString::fromUtf8 drops it as a byte order mark).
QString de_utf8(std::string_view bytes);
// Code points to text, keeping a leading U+FEFF as well.
QString de_puntos(std::u32string_view puntos);
// Unicode White_Space plus U+001C..U+001F.
bool es_blanco(char32_t c);
QString recortar(const QString& s);
qsizetype longitud(const QString& s);           // in code points
QString cortar(const QString& s, qsizetype n);  // first n code points
// A control character (U+0000..U+001F, U+007F..U+009F), an unpaired surrogate or U+FFFE/U+FFFF:
// what neither a fiscal record nor a printer can carry.
bool tiene_control(const QString& s);
bool es_digito_ascii(QChar c);
bool solo_digitos_ascii(const QString& s);      // non-empty and ASCII digits only
// What of a text is safe in a file name or a nick on any system: the ASCII letters and digits of
// its compatibility decomposition ("É" gives "E"), case kept; each run of other ASCII characters
// as one "-", none at either end; anything else left out. May be empty.
QString nombre_seguro(const QString& s);

// --- JSON ------------------------------------------------------------------
// null, false, 0, 0.0, "", [] and {} are false; everything else is true.
bool verdadero(const Json& v);
// ", " and ": " separators, key order kept, non-ASCII written as itself.
std::string a_json(const Json& v);
// A JSON string as `a_json` writes it, appended to `out`; nlohmann's type_error when not UTF-8.
void escribir_cadena_json(const std::string& s, std::string& out);

// --- time ------------------------------------------------------------------
// The local clock; tests replace it to pin the time.
QDateTime ahora();
void fijar_reloj(std::function<QDateTime()> reloj);  // empty function restores the system clock
QString texto_hora(const QDateTime& t);   // "%Y-%m-%d %H:%M:%S"
QString texto_fecha(const QDateTime& t);  // "%Y-%m-%d"
// ISO 8601 to the second with t's own UTC offset: "2026-10-25T02:50:00+02:00", never "Z".
QString texto_con_huso(const QDateTime& t);
QString ahora_texto();                    // texto_hora(ahora())
// "yyyy-M-d" with one or two digits for month and day; invalid when it is no calendar date.
QDate leer_fecha(const QString& texto);
// Wall-clock time "yyyy-M-d H:m:s": date as leer_fecha, one or more blanks, then one or two
// digits for hour, minute and second; the seconds may be left out when `segundos_opcionales`.
// None when it is no real date and time. The result is naive (held as UTC), so adding minutes
// never meets a change of clock.
std::optional<QDateTime> leer_fecha_hora(const QString& texto, bool segundos_opcionales = false);
QString hoy_texto();                      // texto_fecha(ahora())

}  // namespace util
}  // namespace tpv
