// Document elements, the ticket design settings and the plain-text layout.
#include "tpv/ticket.h"

#include "tpv/db.h"

#include <nlohmann/json.hpp>

#include <QDate>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tpv::ticket {

using util::Json;

// --- values read from documents and records --------------------------------

QString _cadena(const Json& v) { return util::de_utf8(v.get_ref<const std::string&>()); }

// Integers go through dump, which keeps every digit where a conversion to double could round large
// ones. null becomes an empty text; lists and objects become their JSON text.
QString _texto_de(const Json& v) {
    switch (v.type()) {
    case Json::value_t::string: return _cadena(v);
    case Json::value_t::null: return QString();
    case Json::value_t::boolean: return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_float: return QString::fromStdString(util::repr(v.get<double>()));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return util::de_utf8(v.dump());
    default: return util::de_utf8(util::a_json(v));
    }
}

// Being noreturn lets _numero end on this call, and lets _campo go on to use its pointer after the
// check.
[[noreturn]] void _error(const QString& frase) { throw std::invalid_argument(frase.toStdString()); }

// Returns nullptr both for a missing key and for a value that is not an object. The pointer leads
// into registro, so it is valid only while that stays alive and unchanged.
const Json* _buscar(const Json& registro, std::string_view clave) {
    if (!registro.is_object()) return nullptr;
    for (const auto& [nombre, valor] : registro.get_ref<const Json::object_t&>())
        if (nombre == clave) return &valor;
    return nullptr;
}

// A key whose value is null counts as present; just its absence is an error.
const Json& _campo(const Json& registro, const char* clave) {
    const Json* v = _buscar(registro, clave);
    if (!v) _error(QStringLiteral("Falta el campo «%1»").arg(QString::fromUtf8(clave)));
    return *v;
}

QString _texto_campo(const Json& v, const char* que) {
    if (!v.is_string()) _error(QStringLiteral("«%1» no es un texto").arg(QString::fromUtf8(que)));
    return _cadena(v);
}

// With admite_texto, a text such as "21" is read as a number after trimming. Booleans are refused,
// since JSON does not class them as numbers.
double _numero(const Json& v, const char* que, bool admite_texto) {
    if (v.is_number()) return v.get<double>();
    if (admite_texto && v.is_string()) {
        if (const auto x = util::leer_real(util::recortar(_cadena(v)))) return *x;
    }
    _error(QStringLiteral("«%1» no es un número").arg(QString::fromUtf8(que)));
}

// Treats a missing key and a value that util::verdadero rejects alike, so an optional flag such as
// "bold" needs one test.
const Json* presente(const Json& registro, const char* clave) {
    const Json* v = _buscar(registro, clave);
    return v && util::verdadero(*v) ? v : nullptr;
}

// --- elements ----------------------------------------------------------------

Elemento _texto(QString v, Alineacion align, bool bold, int size) {
    return {Tipo::texto, std::move(v), QString(), align, bold, size};
}

Elemento _cols(QString izq, QString der, bool bold) {
    return {Tipo::cols, std::move(izq), std::move(der), Alineacion::left, bold, 1};
}

Elemento SEP() {
    Elemento e;
    e.t = Tipo::sep;
    return e;
}

Elemento _codigo_qr(QString datos) {
    Elemento e;
    e.t = Tipo::qr;
    e.v = std::move(datos);
    return e;
}

// --- stored form ---------------------------------------------------------------

namespace {

// leer_elemento recognises these same words, so both have to change together.
const char* nombre_alineacion(Alineacion a) {
    switch (a) {
    case Alineacion::center: return "center";
    case Alineacion::right: return "right";
    default: return "left";
    }
}

void escribir_texto(const QString& texto, std::string& out) { util::escribir_cadena_json(texto.toStdString(), out); }

// Written straight to text: a charge stores its receipt, and building a JSON tree first cost
// more than laying the receipt out.
void escribir_elemento(const Elemento& e, std::string& out) {
    switch (e.t) {
    // Returns at once because this text is already complete; the other cases leave the object open
    // for the brace added at the end.
    case Tipo::sep: out += R"({"t": "sep"})"; return;
    case Tipo::qr:
        out += R"({"t": "qr", "v": )";
        escribir_texto(e.v, out);
        break;
    case Tipo::cols:
        out += R"({"t": "cols", "v": [)";
        escribir_texto(e.v, out);
        out += ", ";
        escribir_texto(e.der, out);
        out += ']';
        // Written just when true; leer_elemento takes a missing "bold" as false.
        if (e.bold) out += R"(, "bold": true)";
        break;
    case Tipo::texto:
        out += R"({"t": "texto", "v": )";
        escribir_texto(e.v, out);
        out += R"(, "align": ")";
        out += nombre_alineacion(e.align);
        // Both texts begin with the quote that closes the value of "align".
        out += e.bold ? R"(", "bold": true, "size": )" : R"(", "bold": false, "size": )";
        out += std::to_string(e.size);
        break;
    }
    out += '}';
}

// Rebuilds one line from its stored form. A "t" that is not a text, or a type not known here,
// falls through to the plain text case, so such a line still needs a "v".
Elemento leer_elemento(const Json& e) {
    if (!e.is_object()) _error(QStringLiteral("Cada línea del documento debe ser un registro"));
    const Json& t = _campo(e, "t");
    const std::string tipo = t.is_string() ? t.get<std::string>() : std::string();
    if (tipo == "sep") return SEP();
    if (tipo == "cols") {
        const Json& v = _campo(e, "v");
        // Both columns must be texts already, unlike a plain line, where _texto_de turns a number
        // or null into text.
        if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string())
            _error(QStringLiteral("Una línea de dos columnas necesita exactamente dos textos"));
        return _cols(_cadena(v[0]), _cadena(v[1]), presente(e, "bold") != nullptr);
    }
    if (tipo == "qr") {
        const Json& v = _campo(e, "v");
        if (!v.is_string()) _error(QStringLiteral("Los datos de un código QR deben ser un texto"));
        return _codigo_qr(_cadena(v));
    }
    int size = 1;
    if (const auto it = e.find("size"); it != e.end()) {
        if (!it->is_number()) _error(QStringLiteral("El tamaño de un texto debe ser un número"));
        // Just two sizes exist: 1.9 reads as 1, and 3 reads as 2.
        size = it->get<double>() >= 2 ? 2 : 1;
    }
    Alineacion align = Alineacion::left;
    if (const auto it = e.find("align"); it != e.end() && it->is_string()) {
        const std::string& a = it->get_ref<const std::string&>();
        // An unknown word means left, the same as a missing "align".
        align = a == "center" ? Alineacion::center : a == "right" ? Alineacion::right : Alineacion::left;
    }
    return _texto(_texto_de(_campo(e, "v")), align, presente(e, "bold") != nullptr, size);
}

}  // namespace

std::string registro_texto(const Documento& doc) {
    std::string out;
    // A rough guess of 64 characters per line to save reallocations; longer lines still fit
    // because the text grows.
    out.reserve(64 + 64 * doc.lineas.size());
    auto lineas = [&] {
        out += R"("lineas": [)";
        for (std::size_t i = 0; i < doc.lineas.size(); ++i) {
            if (i) out += ", ";
            escribir_elemento(doc.lineas[i], out);
        }
        out += ']';
    };
    auto cortar_y_cajon = [&] {
        out += doc.cortar ? R"("cortar": true, )" : R"("cortar": false, )";
        out += doc.cajon ? R"("cajon": true)" : R"("cajon": false)";
    };
    out += '{';
    // The key order depends on the printer: with one, "lineas" comes last; without one, it comes
    // first. An empty document without printer that is cut gives {"lineas": [], "cortar": true,
    // "cajon": false}.
    if (doc.impresora) {
        out += R"("impresora": )";
        escribir_texto(*doc.impresora, out);
        out += ", ";
        cortar_y_cajon();
        out += ", ";
        lineas();
    } else {
        lineas();
        out += ", ";
        cortar_y_cajon();
    }
    out += '}';
    return out;
}

// Parses the stored text instead of building its own tree, so the two forms cannot drift apart.
Json a_registro(const Documento& doc) { return Json::parse(registro_texto(doc)); }

// The reverse of registro_texto. "lineas" is required; missing "cortar" or "cajon" read as false,
// and an "impresora" that is not a text leaves the printer unset.
Documento de_registro(const Json& registro) {
    const Json& elementos = _campo(registro, "lineas");
    if (!elementos.is_array()) _error(QStringLiteral("«lineas» debe ser una lista"));
    Documento doc;
    doc.lineas.reserve(elementos.size());
    for (const Json& e : elementos) doc.lineas.push_back(leer_elemento(e));
    doc.cortar = presente(registro, "cortar") != nullptr;
    doc.cajon = presente(registro, "cajon") != nullptr;
    // find is fine here because _campo has already refused a value that is not an object.
    if (const auto it = registro.find("impresora"); it != registro.end() && it->is_string())
        doc.impresora = _cadena(*it);
    return doc;
}

// Returns the rate as text and as number, and the two agree: when the text is rounded, the number
// is read back from it.
TipoIva _tipo_iva(const Json& iva) {
    const double x = _numero(iva, "iva", true);
    // Whole rates, the usual ones, are their digits; the rest six significant digits.
    if (!std::signbit(x) && x < 1e6 && x == std::trunc(x)) {
        char buf[8];
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int>(x));
        return {QString::fromLatin1(buf, r.ptr - buf), x};
    }
    char buf[64];
    // 5.2 gives "5.2", while 10.1234567 gives "10.1235".
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    double valor = x;
    // Reads the rounded digits back, so 10.1234567 continues as 10.1235, matching its text.
    std::from_chars(buf, r.ptr, valor);
    return {QString::fromLatin1(buf, r.ptr - buf), valor};
}

QString _iva_txt(const Json& iva) { return _tipo_iva(iva).texto; }

// The C locale keeps the format independent of the machine's language settings.
QString _ahora() { return QLocale::c().toString(util::ahora(), QStringLiteral("dd-MM-yyyy HH:mm")); }

// Takes a date in year-month-day order, with or without a time after it: "2025-03-01 12:30:00" is
// cut to its first ten characters and gives "01-03-2025". No date gives an empty text; an invalid
// one throws.
QString _fecha_es(const std::optional<QString>& ymd) {
    if (!ymd || ymd->isEmpty()) return QString();
    // Month and day may have one digit, as the closings filter accepts them ("2025-3-1").
    const QString inicio = util::cortar(*ymd, 10);
    const QDate fecha = util::leer_fecha(inicio);
    if (!fecha.isValid()) _error(QStringLiteral("Fecha no válida: %1").arg(inicio));
    return QLocale::c().toString(fecha, QStringLiteral("dd-MM-yyyy"));
}

// --- design settings ---------------------------------------------------------

Json _cfg_db() {
    // One reading for every design setting: a receipt is laid out with each charge.
    static const std::vector<QString> claves = [] {
        std::vector<QString> c;
        for (const Opcion& o : OPCIONES) c.push_back(QString::fromUtf8(o.clave));
        c.push_back(QStringLiteral("cabecera"));
        c.push_back(QStringLiteral("pie"));
        return c;
    }();
    Json cfg = Json::object();
    for (auto& [clave, valor] : db::ajustes(claves))
        if (!valor.is_null()) cfg[clave.toStdString()] = std::move(valor);
    return cfg;
}

// Checks the whole design before the first write, so one bad entry leaves the settings untouched.
void guardar_diseno(const Json& cfg) {
    if (!cfg.is_object()) _error(QStringLiteral("Diseño de ticket no válido"));
    for (const auto& elemento : cfg.items()) {
        const std::string& clave = elemento.key();
        const Json& valor = elemento.value();
        const bool texto = clave == "cabecera" || clave == "pie";
        const bool opcion = std::any_of(OPCIONES.begin(), OPCIONES.end(), [&](const Opcion& o) { return clave == o.clave; });
        // The header and footer must be texts and the options booleans; a known key with a value
        // of the other kind gets the same error as an unknown key.
        if (!(texto && valor.is_string()) && !(opcion && valor.is_boolean()))
            _error(QStringLiteral("Opción de ticket desconocida: %1").arg(QString::fromStdString(clave)));
    }
    // One transaction, so a failure halfway does not leave a mixture of old and new settings.
    db::tx([&] {
        for (const auto& [clave, valor] : cfg.items()) db::ajustar(QString::fromStdString(clave), valor);
    });
}

bool _opcion(const Json& cfg, const char* clave) {
    const auto o = std::find_if(OPCIONES.begin(), OPCIONES.end(),
                                [clave](const Opcion& x) { return std::strcmp(x.clave, clave) == 0; });
    // Asking for a key outside OPCIONES is an error even if cfg contains it, because there would
    // be no default for it.
    if (o == OPCIONES.end()) _error(QStringLiteral("Opción de ticket desconocida: %1").arg(QString::fromUtf8(clave)));
    const Json* v = _buscar(cfg, clave);
    return v ? util::verdadero(*v) : o->defecto;
}

// "  a \n\n b" gives two lines, "a" and "b": each piece is trimmed and blank ones are dropped.
// null gives no lines.
QStringList _parrafo(const Json& s) {
    if (s.is_null()) return {};
    QStringList lineas;
    for (const QString& trozo : _texto_campo(s, "párrafo").split(u'\n')) {
        const QString linea = util::recortar(trozo);
        if (!linea.isEmpty()) lineas.append(linea);
    }
    return lineas;
}

// --- layout ------------------------------------------------------------------

namespace {

// Code points, so that widths count what the printer prints.
using Texto32 = std::u32string;

// Code points of a text that is already one wrapped line of at most `ancho`: single spaces
// between words and no other blank, no lone surrogate; -1 when it needs the full wrap.
int puntos_si_cabe(const QString& texto, int ancho) {
    const qsizetype n = texto.size();
    // A text with more units than ancho may still fit, since a surrogate pair is two units but one
    // code point; the slower pass below settles that.
    if (n > 0 && n <= ancho) {
        // Printable ASCII with single inner spaces, most receipt texts: one pass without
        // early exits, which the compiler vectorises.
        const char16_t* s = QStringView(texto).utf16();
        unsigned mal = s[0] == u' ' || s[n - 1] == u' ';
        // The subtraction wraps in 16 bits, so one comparison tests both ends: a space gives 0 and
        // "~" gives 0x5E, which pass; 0x7F gives 0x5F and 0x1F wraps to 0xFFFF, which do not.
        for (qsizetype i = 0; i < n; ++i) mal |= static_cast<char16_t>(s[i] - 0x20) >= 0x5F;
        for (qsizetype i = 1; i < n; ++i) mal |= (s[i] == u' ') & (s[i - 1] == u' ');
        // In ASCII one unit is one code point, so n is the answer. A nonzero mal does not mean
        // rejection: accented text, for one, goes on to the general pass.
        if (mal == 0) return static_cast<int>(n);
    }
    int puntos = 0;
    // Starts as true so that a leading space is refused like a double one.
    bool tras_espacio = true;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = texto[i].unicode();
        if (c == u' ') {
            if (tras_espacio) return -1;
            tras_espacio = true;
        } else if (QChar::isSurrogate(c)) {
            if (!QChar::isHighSurrogate(c) || i + 1 == n || !QChar::isLowSurrogate(texto[i + 1].unicode())) return -1;
            // Skips the second half, so the pair counts as one code point.
            ++i;
            tras_espacio = false;
        } else {
            // The range test spares the call for visible ASCII. Tabs, line breaks and other blanks
            // need the full wrap, which turns them into word breaks.
            if ((c < 0x21 || c > 0x7E) && util::es_blanco(c)) return -1;
            tras_espacio = false;
        }
        if (++puntos > ancho) return -1;
    }
    // A trailing space also needs the wrap. An empty text returns 0, which counts as fitting.
    return n > 0 && tras_espacio ? -1 : puntos;
}

// `izq`, `espacios` spaces and `der` as one new text, allocated once.
QString unir(QStringView izq, qsizetype espacios, QStringView der) {
    // The text starts uninitialised; the two copies and the fill below write exactly its full
    // length.
    QString t(izq.size() + espacios + der.size(), Qt::Uninitialized);
    QChar* p = std::copy(izq.begin(), izq.end(), t.data());
    p = std::fill_n(p, espacios, QChar(u' '));
    std::copy(der.begin(), der.end(), p);
    return t;
}

// Keeps the right column whole and shortens the left one. With 32 columns, "12,50" on the right
// leaves 26 for the left; "Café" takes 4, so 23 spaces go between and 4 + 23 + 5 = 32.
void pieza_cols(const Elemento& e, int cols, const Maquetador& salida) {
    const qsizetype largo_der = util::longitud(e.der);
    // Leaves one column free as a gap. If the right text fills the line or exceeds it, the left
    // still keeps one character, so the line then runs past cols.
    const qsizetype cabe = std::max<qsizetype>(1, cols - largo_der - 1);
    // size() counts units, which are never fewer than the code points, so a text within the limit
    // by units needs no cutting.
    const QString izq = e.v.size() <= cabe ? e.v : util::cortar(e.v, cabe);
    const qsizetype hueco = std::max<qsizetype>(0, cols - util::longitud(izq) - largo_der);
    salida({izq, hueco, e.der, e.bold, 1, nullptr});
}

void pieza_sep(int cols, const Maquetador& salida) {
    // Paper widths share one text of dashes.
    static const QString guiones(256, u'-');
    const qsizetype n = std::max(0, cols);
    // Up to 256 columns, the line is a view of the shared text and nothing is allocated.
    if (n <= guiones.size()) {
        salida({QStringView(guiones).first(n), 0, {}, false, 1, nullptr});
    } else {
        const QString largo(n, u'-');
        salida({largo, 0, {}, false, 1, nullptr});
    }
}

void pieza_texto(QStringView trozo, int puntos, const Elemento& e, int ancho, const Maquetador& salida) {
    // Pieces never start or end with a blank; an empty one stays empty whatever its alignment.
    const int hueco = ancho - puntos;
    // With 48 columns and 5 characters the gap is 43: centred text gets 21 spaces before it, and
    // the odd one stays on the right. Spaces after the text are not added.
    const int margen = trozo.isEmpty()                      ? 0
                       : e.align == Alineacion::center ? hueco / 2
                       : e.align == Alineacion::right  ? hueco
                                                       : 0;
    // The text travels as the right piece with the margin as its spaces, so a receiver joins it in
    // the same way as a two-column line.
    salida({{}, std::max(0, margen), trozo, e.bold, e.size >= 2 ? 2 : 1, nullptr});
}

void piezas_texto(const Elemento& e, int cols, const Maquetador& salida) {
    // Double-size characters take two columns each, so 48 columns hold 24. The minimum of 1 is
    // needed because _partir refuses less.
    const int ancho = std::max(1, e.size >= 2 ? cols / 2 : cols);
    // Most texts fit and skip the wrap with its list; an empty text comes through here too and
    // prints as one empty line.
    if (const int puntos = puntos_si_cabe(e.v, ancho); puntos >= 0) {
        pieza_texto(e.v, puntos, e, ancho, salida);
        return;
    }
    for (const QString& trozo : _partir(e.v, ancho))
        pieza_texto(trozo, static_cast<int>(util::longitud(trozo)), e, ancho, salida);
}

}  // namespace

// Any width other than 58 mm is laid out with 48 columns.
int columnas(int ancho_mm) { return ancho_mm == 58 ? 32 : 48; }

// Splits the document into printed lines and hands each one to salida in order; one long text may
// cause several calls. The pieces are views into the document or into locals of the helpers, so a
// receiver that keeps them must copy them during the call. A non-null last field marks a QR code
// and points at its data.
void maquetar(const Documento& doc, int cols, const Maquetador& salida) {
    for (const Elemento& e : doc.lineas) {
        switch (e.t) {
        case Tipo::sep: pieza_sep(cols, salida); break;
        case Tipo::cols: pieza_cols(e, cols, salida); break;
        case Tipo::qr: salida({{}, 0, {}, false, 1, &e.v}); break;
        case Tipo::texto: piezas_texto(e, cols, salida); break;
        }
    }
}

std::vector<LineaImpresa> texto_plano(const Documento& doc, int cols) {
    std::vector<LineaImpresa> salida;
    // A minimum, since wrapped texts add further lines.
    salida.reserve(doc.lineas.size());
    maquetar(doc, cols, [&](const PiezasLinea& l) {
        if (l.qr) {
            // "[QR]" centred stands for the code.
            const int hueco = std::max(0, cols - 4);
            // When the gap is odd, the extra space goes on the left, the reverse of centred text:
            // 33 columns leave 29, split into 15 and 14.
            const int derecha = hueco / 2;
            QString t = QString(hueco - derecha, u' ') + QStringLiteral("[QR]") + QString(derecha, u' ');
            salida.push_back({std::move(t), false, 1, *l.qr});
        } else {
            // unir makes the copy that is needed, because the views in l end with this call.
            salida.push_back({unir(l.izq, l.espacios, l.der), l.bold, l.size, std::nullopt});
        }
    });
    return salida;
}

// Wraps at blanks and cuts only words longer than a line. Runs of blanks and line breaks become
// single spaces. The result has at least one line.
QStringList _partir(const QString& texto, int ancho) {
    if (ancho < 1) _error(QStringLiteral("Ancho de línea no válido"));
    if (puntos_si_cabe(texto, ancho) >= 0) return {texto};
    const std::size_t n = static_cast<std::size_t>(ancho);

    std::vector<Texto32> palabras;
    Texto32 palabra;
    for (const char32_t c : texto.toStdU32String()) {
        if (!util::es_blanco(c)) {
            palabra += c;
        } else if (!palabra.empty()) {
            palabras.push_back(std::move(palabra));
            // A moved-from string has no guaranteed content, so it is cleared before the next
            // word.
            palabra.clear();
        }
    }
    if (!palabra.empty()) palabras.push_back(std::move(palabra));
    // A text made of blanks alone still yields one empty line.
    if (palabras.empty()) palabras.emplace_back();

    QStringList lineas;
    Texto32 actual;
    for (Texto32& p : palabras) {
        // Cuts an overlong word into full lines, after closing the line in progress. With width 4,
        // "ab cdefghijk" gives "ab", "cdef", "ghij" and "k". A word of exactly n characters is not
        // cut, so p keeps at least one character.
        while (p.size() > n) {
            if (!actual.empty()) {
                lineas.append(util::de_puntos(actual));
                actual.clear();
            }
            lineas.append(util::de_puntos(p.substr(0, n)));
            p.erase(0, n);
        }
        Texto32 candidata = actual.empty() ? p : actual + U' ' + p;
        // p alone fits by now, so an overflow means that actual holds something; no empty line is
        // added here.
        if (candidata.size() > n) {
            lineas.append(util::de_puntos(actual));
            actual = std::move(p);
        } else {
            actual = std::move(candidata);
        }
    }
    // The loop leaves its last line unwritten in actual, and this adds it.
    lineas.append(util::de_puntos(actual));
    return lineas;
}

}  // namespace tpv::ticket
