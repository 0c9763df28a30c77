#pragma once
// Print documents: receipts, pre-bills, orders, X and Z reports and listings,
// built once and laid out for any paper width.

#include "tpv/util.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace tpv::ticket {

// {"lineas": [...], "cortar": bool, "cajon": bool} and optionally "impresora".
// Elements of "lineas": {"t": "texto"|"cols"|"sep"|"qr", ...}.
using Documento = util::Json;

// --- document builders -----------------------------------------------------
// Receipt of a sale or a rectifying invoice from the sale data record `d`;
// without `cfg` the stored ticket design settings apply.
Documento venta_datos(const util::Json& d, const util::Json* cfg = nullptr);
// Pre-bill; `filas` is a list of [quantity, description, amount].
Documento precuenta(const QString& nombre, const QString& empresa, const util::Json& filas, double total);
// Kitchen or bar order; `lineas` is a list of [quantity, description].
Documento comanda(const QString& destino, const QString& mesa, const util::Json& lineas,
                  const QString& nota = QString());
// Z closing from a shift summary record.
Documento cierre(const util::Json& r);
// X report from its record.
Documento cierre_x(const util::Json& x);
// Listing of closings between two optional dates ("%Y-%m-%d").
Documento listado_cierres(const util::Json& cierres, const std::optional<QString>& desde,
                          const std::optional<QString>& hasta);
// Test page for a printer (empty name: the default printer) of `ancho` mm.
Documento prueba(const QString& impresora, int ancho);

// --- layout ----------------------------------------------------------------
// One line as the printer prints it; `url` marks the QR line ("[QR]" stands in `t`).
struct LineaImpresa {
    QString t;
    bool bold = false;
    int size = 1;  // 1 normal, 2 double width and height
    std::optional<QString> url = std::nullopt;
    bool operator==(const LineaImpresa&) const = default;
};

// Columns for a paper width in mm: 32 at exactly 58, 48 otherwise.
int columnas(int ancho_mm);
// The printed lines of `doc` at `cols` columns; throws std::invalid_argument on a malformed document.
std::vector<LineaImpresa> texto_plano(const Documento& doc, int cols);
// Word wrap at `ancho` code points (>= 1): one or more lines, none longer than `ancho`.
QStringList _partir(const QString& texto, int ancho);

// --- ticket design settings ------------------------------------------------
struct Opcion {
    const char* clave;
    const char* etiqueta;  // UTF-8
    bool defecto;
};
inline constexpr std::array<Opcion, 7> OPCIONES{{
    {"ticket_nif", "NIF del negocio", true},
    {"ticket_direccion", "Dirección", true},
    {"ticket_telefono", "Teléfono", true},
    {"ticket_mesa", "Mesa o barra", true},
    {"ticket_camarero", "Quién atendió", true},
    {"ticket_iva", "Desglose de IVA", true},
    {"ticket_nombre_grande", "Nombre del negocio en grande", true},
}};
inline constexpr char PIE_DEFECTO[] = "Gracias por su visita";

// The design settings that are set, as a configuration record (may be empty).
util::Json _cfg_db();
// Truth of an option in `cfg`, its default when missing; an unknown key throws std::invalid_argument.
bool _opcion(const util::Json& cfg, const char* clave);
// Non-empty trimmed lines of a multi-line setting text (null gives none).
QStringList _parrafo(const util::Json& s);

// --- elements and small texts shared by the builders ------------------------
util::Json _texto(const util::Json& v, const char* align = "left", bool bold = false, int size = 1);
util::Json _texto(const QString& v, const char* align = "left", bool bold = false, int size = 1);
util::Json _texto(const char* v, const char* align = "left", bool bold = false, int size = 1);
util::Json _cols(const QString& izq, const QString& der, bool bold = false);
const util::Json& SEP();
// VAT rate as a label: 21 → "21", 5.5 → "5.5"; numeric text accepted.
QString _iva_txt(const util::Json& iva);
// Now as "%d-%m-%Y %H:%M".
QString _ahora();
// "%Y-%m-%d..." → "%d-%m-%Y"; empty or missing gives "".
QString _fecha_es(const std::optional<QString>& ymd);

// --- reading records, shared by the module's files -----------------------------
// Failures throw std::invalid_argument with a Spanish sentence.
QString _cadena(const util::Json& v);     // a JSON text as QString
QString _texto_de(const util::Json& v);   // text form of any value (texts as they are)
const util::Json& _campo(const util::Json& registro, const char* clave);  // required field
QString _texto_campo(const util::Json& v, const char* que);              // must be a text
double _numero(const util::Json& v, const char* que, bool admite_texto = false);
bool _negrita(const util::Json& elemento);
[[noreturn]] void _error(const QString& frase);

}  // namespace tpv::ticket
