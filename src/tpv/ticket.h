#pragma once
// Print documents: receipts, pre-bills, orders, X and Z reports and listings,
// built once and laid out for any paper width.

#include "tpv/db.h"
#include "tpv/util.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tpv::ticket {

// A print document. It is kept as plain values while it is built, laid out and encoded;
// the print queue stores it as JSON (`registro_texto`) and reads it back (`de_registro`).
enum class Tipo { texto, cols, sep, qr };
enum class Alineacion { left, center, right };

// One line element: a paragraph of text, two columns, a separator or a QR code.
struct Elemento {
    Tipo t = Tipo::texto;
    QString v;    // the text, the left column or the QR data
    QString der;  // the right column
    Alineacion align = Alineacion::left;
    bool bold = false;
    int size = 1;  // 1 normal, 2 double width and height
    bool operator==(const Elemento&) const = default;
};

struct Documento {
    std::vector<Elemento> lineas;
    bool cortar = false;
    bool cajon = false;
    std::optional<QString> impresora = std::nullopt;  // the test page only
    bool operator==(const Documento&) const = default;
};

// The stored record: fields in the builders' order ("lineas", "cortar", "cajon"; the test
// page "impresora" first), texts as texts, "bold" of two columns only when set.
// `registro_texto` is its text as `util::a_json` writes it, which the print queue stores.
std::string registro_texto(const Documento& doc);
util::Json a_registro(const Documento& doc);
// A stored record read back with the readers' defaults (unknown kinds are text, a text
// value that is no text prints its text form); std::invalid_argument when malformed.
Documento de_registro(const util::Json& registro);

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
// The sums of a list of closing records, as the listing prints them: {ventas, efectivo, tarjeta,
// total, descuadre}, in list order; a missing discrepancy counts nothing.
util::Json totales_cierres(const util::Json& cierres);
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

// One printed line in the pieces the layout finds it in: `izq`, `espacios` spaces and `der`
// (views valid only during the call), or the QR code of `qr`.
struct PiezasLinea {
    QStringView izq;
    qsizetype espacios = 0;
    QStringView der;
    bool bold = false;
    int size = 1;
    const QString* qr = nullptr;
};
using Maquetador = std::function<void(const PiezasLinea&)>;

// Columns for a paper width in mm: 32 at exactly 58, 48 otherwise.
int columnas(int ancho_mm);
// The printed lines of `doc` at `cols` columns, handed to `salida` in order without joining
// their texts (the printer encoder writes the pieces straight to bytes).
void maquetar(const Documento& doc, int cols, const Maquetador& salida);
// The printed lines of `doc` at `cols` columns.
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
inline constexpr const char* PIE_DEFECTO = db::clave::pie.defecto;

// The design settings that are set, as a configuration record (may be empty).
util::Json _cfg_db();
// Stores a design record from the settings screen in one transaction: "cabecera" and "pie" as
// texts, the option keys as true or false. Any other key or type is refused, nothing written.
void guardar_diseno(const util::Json& cfg);
// Truth of an option in `cfg`, its default when missing; an unknown key throws std::invalid_argument.
bool _opcion(const util::Json& cfg, const char* clave);
// Non-empty trimmed lines of a multi-line setting text (null gives none).
QStringList _parrafo(const util::Json& s);

// --- elements and small texts shared by the builders ------------------------
Elemento _texto(QString v, Alineacion align = Alineacion::left, bool bold = false, int size = 1);
Elemento _cols(QString izq, QString der, bool bold = false);
Elemento SEP();
Elemento _codigo_qr(QString datos);
// VAT rate as a label: 21 → "21", 5.5 → "5.5"; numeric text accepted.
QString _iva_txt(const util::Json& iva);
// The label and the rate it reads as (six significant digits).
struct TipoIva {
    QString texto;
    double valor;
};
TipoIva _tipo_iva(const util::Json& iva);
// Now as "%d-%m-%Y %H:%M".
QString _ahora();
// "%Y-%m-%d..." → "%d-%m-%Y"; empty or missing gives "".
QString _fecha_es(const std::optional<QString>& ymd);

// --- reading records, shared by the module's files -----------------------------
// Failures throw std::invalid_argument with a Spanish sentence.
QString _cadena(const util::Json& v);     // a JSON text as QString
QString _texto_de(const util::Json& v);   // text form of any value (texts as they are)
// A field of a record (null when missing or no record): keys compared by length first,
// as a receipt looks up a dozen of them.
const util::Json* _buscar(const util::Json& registro, std::string_view clave);
const util::Json& _campo(const util::Json& registro, const char* clave);  // required field
QString _texto_campo(const util::Json& v, const char* que);              // must be a text
double _numero(const util::Json& v, const char* que, bool admite_texto = false);
// An optional field: missing, null, false, zero and "" count as absent (null).
const util::Json* presente(const util::Json& registro, const char* clave);
[[noreturn]] void _error(const QString& frase);

}  // namespace tpv::ticket
