// Document elements, their stored form, the ticket design settings and the plain-text layout.
#include "tpv/ticket.h"

#include "tpv/base.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>

namespace tpv::ticket {
// GoogleTest finds this printer through argument-dependent lookup, so it has to sit in the
// namespace of LineaImpresa. With it a failed layout comparison shows the text, weight and size of
// each line instead of raw bytes.
static void PrintTo(const LineaImpresa& l, std::ostream* os) {
    *os << "{\"" << l.t.toStdString() << "\", " << (l.bold ? "bold" : "normal") << ", size " << l.size;
    // The url is optional and is printed only when set, so a line with no url and one with an
    // empty url look different in a failure.
    if (l.url) *os << ", url " << l.url->toStdString();
    *os << "}";
}
}  // namespace tpv::ticket

using namespace tpv;
using namespace tpv::ticket;
using util::Json;

namespace {

// A run of n blanks. The layout tables state their padding as a number through it, so a margin can
// be checked by arithmetic.
QString espacios(int n) { return QString(n, u' '); }

// A stored document holding `elementos`, read back as the print queue reads it.
Json con(std::initializer_list<Json> elementos) {
    Json d = Json::object();
    // Set to an array before the loop so that con({}) still holds an empty list; otherwise the key
    // would stay null.
    d["lineas"] = Json::array();
    for (const Json& e : elementos) d["lineas"].push_back(e);
    return d;
}

// Wraps one stored element in a document, because de_registro reads whole documents, and takes the
// only element back out; at(0) throws if none was read.
Elemento leido(const Json& elemento) { return de_registro(con({elemento})).lineas.at(0); }

// The reverse of leido: stores a one-element document and returns the JSON text of that element.
// Comparing text rather than JSON values makes the order of the fields part of the check.
std::string guardado(const Elemento& e) { return util::a_json(a_registro(Documento{{e}}).at("lineas").at(0)); }

constexpr auto centro = Alineacion::center;
constexpr auto derecha = Alineacion::right;
constexpr auto izquierda = Alineacion::left;

// --- elements and their stored form ---------------------------------------------

TEST(TicketElementos, TextoYColumnasSeGuardanConSusCamposEnOrden) {
    // A text writes all its fields, defaults included.
    EXPECT_EQ(guardado(_texto("Hola")), R"({"t": "texto", "v": "Hola", "align": "left", "bold": false, "size": 1})");
    EXPECT_EQ(guardado(_texto("COPIA", centro, true, 2)),
              R"({"t": "texto", "v": "COPIA", "align": "center", "bold": true, "size": 2})");
    EXPECT_EQ(guardado(_texto("Total", derecha)),
              R"({"t": "texto", "v": "Total", "align": "right", "bold": false, "size": 1})");
    // Columns write "bold" only when it is true, so the plain form has just "t" and "v".
    EXPECT_EQ(guardado(_cols("Izquierda", "Derecha")), R"({"t": "cols", "v": ["Izquierda", "Derecha"]})");
    EXPECT_EQ(guardado(_cols("Izquierda", "Derecha", true)),
              R"({"t": "cols", "v": ["Izquierda", "Derecha"], "bold": true})");
    EXPECT_EQ(guardado(SEP()), R"({"t": "sep"})");
    EXPECT_EQ(guardado(_codigo_qr("https://x")), R"({"t": "qr", "v": "https://x"})");
    // Both flags are written even when false, while a printer that is not set leaves no
    // "impresora" key.
    EXPECT_EQ(registro_texto(Documento{{}, false, true}), R"({"lineas": [], "cortar": false, "cajon": true})");
}

TEST(TicketElementos, LoGuardadoSeLeeIgual) {
    // Pins the clock that _ahora reads, so that documents built here do not depend on when the
    // test runs. The clock is shared state: the fixed time is cleared again before the test ends.
    pruebas::fijar_hora("2026-03-05 10:20:00");
    // Sale data chosen to strain the round trip: quotes, accents, an ampersand in the address, and
    // 3.0 / 1.10 = 2.7272727272727275, which comes back equal only if its digits are kept.
    const Json venta = Json::parse(R"({"empresa": "Bar «Ñ»", "codigo": "F1", "fecha": "05-03-2026 10:20:00",
        "lineas": [[2, "Caña", 3.0, 10, 2.7272727272727275]], "total": 3.0, "entregado": 5.0, "tarjeta": 0.0,
        "qr": "https://x?a=1&b=2", "copia": true})");
    const Json cfg = Json::object({{"cabecera", "Línea 1\nLínea 2"}});
    for (const Documento& doc : {venta_datos(venta, &cfg), prueba("Caja", 58), precuenta("Mesa 1", "Bar", Json::array(), 0)}) {
        // The stored text is the one util::a_json writes for the same record.
        const std::string texto = registro_texto(doc);
        EXPECT_EQ(util::a_json(Json::parse(texto)), texto);
        EXPECT_EQ(de_registro(Json::parse(texto)), doc) << texto;
    }
    util::fijar_reloj({});
}

// The first case falls back three times: type 7 becomes text, the unknown "centrado" becomes left,
// and "no" counts as bold because it is a non-empty string. Size 3 becomes 2 and 1.5 becomes 1. A
// null value prints as empty text, and fields a kind does not use, such as size on columns or bold
// on a QR, are dropped.
TEST(TicketElementos, LecturaConLosValoresPorDefecto) {
    // Unknown kinds are text; a value that is no text prints its text form; sizes from 2 up are large.
    const std::pair<Json, Elemento> casos[] = {
        {Json::object({{"t", 7}, {"v", "x"}, {"align", "centrado"}, {"bold", "no"}}), _texto("x", izquierda, true)},
        {Json::object({{"t", "texto"}, {"v", 12}}), _texto("12")},
        {Json::object({{"t", "texto"}, {"v", 21.5}, {"size", 3}}), _texto("21.5", izquierda, false, 2)},
        {Json::object({{"t", "texto"}, {"v", nullptr}, {"size", 1.5}}), _texto("")},
        {Json::object({{"t", "cols"}, {"v", {"A", "B"}}, {"size", 2}, {"bold", 0}}), _cols("A", "B")},
        {Json::object({{"t", "qr"}, {"v", "d"}, {"bold", true}}), _codigo_qr("d")},
    };
    for (const auto& [registro, elemento] : casos) EXPECT_EQ(leido(registro), elemento) << registro.dump();

    // A record with only "lineas" is valid: missing flags read as false and the printer stays
    // unset.
    const Documento sin_marcas = de_registro(con({}));
    EXPECT_FALSE(sin_marcas.cortar || sin_marcas.cajon || sin_marcas.impresora);
    // The flags are read by truthiness, not as strict booleans, so 1 and a non-empty string both
    // switch them on.
    const Documento marcado = de_registro(Json::object({{"lineas", Json::array()}, {"cortar", 1}, {"cajon", "sí"}, {"impresora", "Caja"}}));
    EXPECT_TRUE(marcado.cortar && marcado.cajon);
    EXPECT_EQ(marcado.impresora, "Caja");
}

TEST(TicketElementos, PaginaDePruebaGuardaLosCaracteresSinEscapar) {
    pruebas::fijar_hora("2026-03-05 10:20:00");
    const std::string json = registro_texto(prueba("Caja", 80));
    util::fijar_reloj({});
    // rfind with position 0 can match only at the very start, so this is a "begins with" test. The
    // printer and the flags come before the lines.
    EXPECT_EQ(json.rfind(R"({"impresora": "Caja", "cortar": true, "cajon": false, "lineas": [)", 0), 0u) << json;
    EXPECT_NE(json.find("\"Año, señal, café, € y ¿qué tal?\""), std::string::npos) << json;
    EXPECT_EQ(json.find("\\u"), std::string::npos) << json;
}

TEST(TicketElementos, TipoDeIva) {
    // The rate a label reads as is the one its quota is worked out with.
    const std::tuple<Json, const char*, double> casos[] = {
        {21, "21", 21}, {21.0, "21", 21}, {10.0, "10", 10}, {5.5, "5.5", 5.5}, {0, "0", 0}, {-0.0, "-0", 0},
        {"10", "10", 10}, {" 4.0 ", "4", 4}, {0.00001, "1e-05", 1e-5}, {999999.0, "999999", 999999},
        {1000000.0, "1e+06", 1e6}, {123456.7, "123457", 123457}, {10.1234567, "10.1235", 10.1235},
    };
    // The label keeps six significant digits and the value is what that label reads as: 10.1234567
    // gives "10.1235" and then 10.1235, not the original number. Numeric strings are accepted with
    // blanks around them, so " 4.0 " gives "4".
    for (const auto& [iva, texto, valor] : casos) {
        EXPECT_EQ(_iva_txt(iva), QString::fromUtf8(texto)) << iva.dump();
        EXPECT_EQ(_tipo_iva(iva).valor, valor) << iva.dump();
    }
    // A boolean is refused rather than taken as 1 or 0, and so are null and empty text.
    for (const Json& malo : {Json("abc"), Json(nullptr), Json(true), Json("")})
        EXPECT_THROW(_iva_txt(malo), std::invalid_argument) << malo.dump();
}

TEST(TicketElementos, FechasYHora) {
    EXPECT_EQ(_fecha_es(QStringLiteral("2026-03-05")), "05-03-2026");
    // Any time after the date is dropped, and an empty or absent date gives empty text instead of
    // an error.
    EXPECT_EQ(_fecha_es(QStringLiteral("2026-03-05 10:20:00")), "05-03-2026");
    EXPECT_EQ(_fecha_es(QString()), "");
    EXPECT_EQ(_fecha_es(std::nullopt), "");
    // One-digit month and day, as the closings filter takes them.
    EXPECT_EQ(_fecha_es(QStringLiteral("2026-3-5")), "05-03-2026");
    EXPECT_EQ(_fecha_es(QStringLiteral("2026-12-31")), "31-12-2026");
    // In order: no month 13, no date at all, no 30 February, trailing text, a two-digit year,
    // slashes as separators, and a three-digit month.
    for (const char* mala : {"2026-13-05", "ayer", "2026-02-30", "2026-3-5x", "26-03-05", "2026/03/05", "2026-003-5"})
        EXPECT_THROW(_fecha_es(QString::fromUtf8(mala)), std::invalid_argument) << mala;

    pruebas::fijar_hora("2026-03-03 09:05:59");
    // Seconds are cut off, not rounded: 09:05:59 prints as 09:05.
    EXPECT_EQ(_ahora(), "03-03-2026 09:05");
    util::fijar_reloj({});
}

// --- design settings -------------------------------------------------------------

class TicketDiseno : public pruebas::ConBaseDeDatos {};

// Nothing stored gives an empty object, not null, and an option missing from it counts as on.
TEST_F(TicketDiseno, SinAjustesElRegistroEstaVacio) {
    EXPECT_EQ(_cfg_db(), Json::object());
    for (const Opcion& o : OPCIONES) EXPECT_TRUE(_opcion(Json::object(), o.clave)) << o.clave;
}

// A setting stored as null is left out, while false and "" are kept, and values keep their types.
// The keys come out in a fixed order, not the order in which they were stored.
TEST_F(TicketDiseno, LeeLosAjustesGuardadosTalCual) {
    db::ajustar("pie", "");
    db::ajustar("cabecera", nullptr);
    db::ajustar("ticket_iva", false);
    db::ajustar("ticket_mesa", "no");
    db::ajustar("ticket_nif", true);
    EXPECT_EQ(util::a_json(_cfg_db()), R"({"ticket_nif": true, "ticket_mesa": "no", "ticket_iva": false, "pie": ""})");
}

TEST_F(TicketDiseno, ElDisenoSeGuardaEnteroONada) {
    // Valid settings are stored first, so the refused records below have known values to leave
    // untouched.
    guardar_diseno(Json{{"cabecera", "Abierto\ntodos los días"}, {"pie", ""}, {"ticket_iva", false}, {"ticket_nif", true}});
    EXPECT_EQ(util::a_json(_cfg_db()),
              R"({"ticket_nif": true, "ticket_iva": false, "cabecera": "Abierto\ntodos los días", "pie": ""})");
    // One bad key or value, wherever it stands, and nothing of the record is stored.
    for (const Json& malo : {Json{{"pie", "Otro"}, {"ticket_tamano", true}}, Json{{"pie", "Otro"}, {"ticket_iva", "no"}},
                             Json{{"cabecera", 5}}, Json::array({"pie"})}) {
        EXPECT_THROW(guardar_diseno(malo), std::invalid_argument) << malo.dump();
        // In the first two records "pie" is valid and stands before the bad entry. It still reads
        // "" afterwards, so the whole record must be checked before anything is written.
        EXPECT_EQ(db::ajuste("pie"), "") << malo.dump();
        EXPECT_EQ(db::ajuste("ticket_iva"), false) << malo.dump();
    }
}

// Strings count by being non-empty, not by meaning, so "false" and "no" are on; an array holding a
// single 0 is on too, while the empty one is off. A null value is off, unlike a missing key, which
// is on.
TEST(TicketOpciones, VerdadDeCadaValor) {
    const std::pair<Json, bool> casos[] = {
        {true, true},  {false, false}, {nullptr, false}, {0, false},    {0.0, false},       {"", false},
        {"false", true}, {"no", true}, {1, true},        {Json::array(), false}, {Json::array({0}), true},
    };
    for (const auto& [valor, esperado] : casos)
        EXPECT_EQ(_opcion(Json::object({{"ticket_nif", valor}}), "ticket_nif"), esperado) << valor.dump();
    EXPECT_TRUE(_opcion(Json::object({{"ticket_iva", false}}), "ticket_nif"));
    // A text setting is not an on/off option, so asking for it as one throws even though the key
    // is present.
    EXPECT_THROW(_opcion(Json::object({{"cabecera", "x"}}), "cabecera"), std::invalid_argument);
}

// Splits at line ends, trims each line and drops the blank ones. Blanks inside a line stay as
// typed, unlike in _partir, which joins words with single spaces. Null gives no lines, but a
// number throws.
TEST(TicketOpciones, Parrafo) {
    EXPECT_EQ(_parrafo(Json("  Peluquería Ana  \r\n\r\n  Calle Mayor 3 \r\n")),
              QStringList({"Peluquería Ana", "Calle Mayor 3"}));
    EXPECT_EQ(_parrafo(Json("Dos  espacios\tdentro")), QStringList({"Dos  espacios\tdentro"}));
    EXPECT_TRUE(_parrafo(Json(" \n\t\n  ")).isEmpty());
    EXPECT_TRUE(_parrafo(Json("")).isEmpty());
    EXPECT_TRUE(_parrafo(Json(nullptr)).isEmpty());
    EXPECT_THROW(_parrafo(Json(5)), std::invalid_argument);
}

// --- word wrap -------------------------------------------------------------------

TEST(TicketPartir, Casos) {
    // Longer than the 16 columns it is tested with, so this word has to be broken.
    const QString largo26 = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    struct Caso {
        QString texto;
        // Characters that fit on one line, counted as code points and not as QString units.
        int ancho;
        QStringList lineas;
    };
    // Words are added while they fit: at 48 the first line ends in "y" because 24 + 11 + 11 + 2 is
    // exactly 48. A word wider than the line starts on a new one and is cut at the width: after
    // "abc" come 16 letters, then the other 10 with " xyz", 14 in all. Blank text gives one empty
    // line, not none.
    const Caso casos[] = {
        {"", 32, {""}},
        {" \t\n ", 32, {""}},
        {"a\nb\tc  d", 32, {"a b c d"}},
        {"   sangría inicial", 32, {"sangría inicial"}},
        {"Ticket de prueba: ancho, caracteres especiales y corte.", 32,
         {"Ticket de prueba: ancho,", "caracteres especiales y corte."}},
        {"Ticket de prueba: ancho, caracteres especiales y corte.", 48,
         {"Ticket de prueba: ancho, caracteres especiales y", "corte."}},
        {QString(36, u'x'), 16, {QString(16, u'x'), QString(16, u'x'), QString(4, u'x')}},
        {QString(32, u'x'), 16, {QString(16, u'x'), QString(16, u'x')}},
        {"abc " + largo26 + " xyz", 16, {"abc", largo26.left(16), largo26.mid(16) + " xyz"}},
        // Scanners send U+001C..U+001F as separators: they split words.
        {QStringLiteral("uno\u001Cdos\u001Ftres"), 32, {"uno dos tres"}},
        // No-break space, em space and ideographic space are blanks too.
        {QStringLiteral("a\u00A0b\u2003c\u3000d"), 32, {"a b c d"}},
        // A zero-width space is not a blank: the word stays whole.
        {QStringLiteral("uno\u200Bdos"), 32, {QStringLiteral("uno\u200Bdos")}},
        // Nor is U+FEFF, which must not be mistaken for a byte order mark at the start of a line.
        {QStringLiteral("\uFEFFhola \uFEFFmundo"), 6, {QStringLiteral("\uFEFFhola"), QStringLiteral("\uFEFFmundo")}},
        // Widths are code points: accents, the euro sign and emoji count one each.
        {QStringLiteral("ñññññ €€€€€ 😀😀😀😀😀"), 11, {QStringLiteral("ñññññ €€€€€"), QStringLiteral("😀😀😀😀😀")}},
        {QStringLiteral("😀😀😀😀😀"), 2, {QStringLiteral("😀😀"), QStringLiteral("😀😀"), QStringLiteral("😀")}},
        // A text that already is one line comes back whole: exactly full, or a space too many at either end.
        {QStringLiteral("ñññ 😀😀"), 6, {QStringLiteral("ñññ 😀😀")}},
        {"abc ", 3, {"abc"}},
        {" abc", 3, {"abc"}},
        {"ab  c", 32, {"ab c"}},
        // A lone surrogate is no character: it prints as the replacement character.
        {QString(QChar(0xD800)) + "x", 32, {QStringLiteral("\uFFFDx")}},
    };
    for (const Caso& c : casos) EXPECT_EQ(_partir(c.texto, c.ancho), c.lineas) << c.texto.toStdString();
    // No character fits in zero columns, so the width is refused instead of wrapped.
    EXPECT_THROW(_partir("x", 0), std::invalid_argument);
}

// --- layout ----------------------------------------------------------------------

struct CasoLinea {
    Elemento elemento;
    // Columns at normal size; text of size 2 has half as many.
    int cols;
    std::vector<LineaImpresa> lineas;
};

TEST(TicketTextoPlano, UnElementoPorCaso) {
    // At 38 characters it fits beside "123,45" in 48 columns but not in 32.
    const QString izq38 = QString(38, u'L');
    // Centred text rounds its left margin down, (32 - 5) / 2 = 13 for "COPIA", and gets no
    // trailing blanks; at size 2 the width is 16, so "CUENTA" gets 5. Columns fill the width and
    // cut the left side, keeping one blank: 32 - 6 - 1 = 25. The right side is never cut: 40
    // characters still leave one on the left, and the line runs over to 41. The QR mark rounds the
    // other way, with 15 blanks before it and 14 after in 33 columns.
    const CasoLinea casos[] = {
        {SEP(), 32, {{QString(32, u'-'), false, 1}}},
        {SEP(), 48, {{QString(48, u'-'), false, 1}}},
        {_texto("COPIA", centro, true), 32, {{espacios(13) + "COPIA", true, 1}}},
        {_texto("COPIA", centro, true), 48, {{espacios(21) + "COPIA", true, 1}}},
        {_texto("CUENTA", centro, false, 2), 32, {{espacios(5) + "CUENTA", false, 2}}},
        {_texto("CUENTA", centro, false, 2), 48, {{espacios(9) + "CUENTA", false, 2}}},
        {_texto("TOTAL", derecha, false, 2), 32, {{espacios(11) + "TOTAL", false, 2}}},
        {_texto("TOTAL", derecha, false, 2), 48, {{espacios(19) + "TOTAL", false, 2}}},
        {_texto("Si lees esto bien, está lista.", centro), 32, {{" Si lees esto bien, está lista.", false, 1}}},
        {_texto("Si lees esto bien, está lista.", centro, false, 2), 32,
         {{"  Si lees esto", false, 2}, {"   bien, está", false, 2}, {"     lista.", false, 2}}},
        {_texto("Si lees esto bien, está lista.", centro, false, 2), 48,
         {{"Si lees esto bien, está", false, 2}, {espacios(9) + "lista.", false, 2}}},
        {leido(Json::object({{"t", "texto"}, {"v", "Hola"}, {"align", "centrado"}})), 32, {{"Hola", false, 1}}},
        {_texto("", centro), 32, {{"", false, 1}}},
        {_texto(" \t ", derecha), 32, {{"", false, 1}}},
        {_texto(QString(36, u'x'), izquierda, false, 2), 32,
         {{QString(16, u'x'), false, 2}, {QString(16, u'x'), false, 2}, {QString(4, u'x'), false, 2}}},
        {_texto("Grande", derecha, true, 3), 32, {{espacios(10) + "Grande", true, 2}}},
        {leido(Json::object({{"t", "texto"}, {"v", 21.5}})), 32, {{"21.5", false, 1}}},
        {leido(Json::object({{"t", "texto"}, {"v", "Sin más campos"}})), 32, {{"Sin más campos", false, 1}}},
        {leido(Json::object({{"t", "titulo"}, {"v", "Otro tipo"}, {"align", "right"}, {"bold", true}})), 32,
         {{espacios(23) + "Otro tipo", true, 1}}},
        {leido(Json::object({{"t", 7}, {"v", "Tipo numérico"}})), 32, {{"Tipo numérico", false, 1}}},
        {_cols("Izquierda", "Derecha"), 32, {{"Izquierda" + espacios(16) + "Derecha", false, 1}}},
        {_cols("Izquierda", "Derecha", true), 48, {{"Izquierda" + espacios(32) + "Derecha", true, 1}}},
        {_cols(izq38, "123,45"), 32, {{izq38.left(25) + " 123,45", false, 1}}},
        {_cols(izq38, "123,45"), 48, {{izq38 + espacios(4) + "123,45", false, 1}}},
        {_cols("Propina", ""), 32, {{"Propina" + espacios(25), false, 1}}},
        {_cols("Izquierda", QString(31, u'd')), 32, {{"I" + QString(31, u'd'), false, 1}}},
        {_cols("Izquierda", QString(40, u'd')), 32, {{"I" + QString(40, u'd'), false, 1}}},
        {_cols("Total", "1.234,50 €"), 32, {{"Total" + espacios(17) + "1.234,50 €", false, 1}}},
        {_cols("  sin\trecortar ", "x "), 32, {{"  sin\trecortar " + espacios(15) + "x ", false, 1}}},
        {leido(Json::object({{"t", "cols"}, {"v", {"A", "B"}}, {"size", 2}})), 32, {{"A" + espacios(30) + "B", false, 1}}},
        {leido(Json::object({{"t", "qr"}, {"v", "https://x"}})), 32, {{espacios(14) + "[QR]" + espacios(14), false, 1, "https://x"}}},
        {leido(Json::object({{"t", "qr"}, {"v", "https://x"}})), 48, {{espacios(22) + "[QR]" + espacios(22), false, 1, "https://x"}}},
        {leido(Json::object({{"t", "qr"}, {"v", "d"}})), 33, {{espacios(15) + "[QR]" + espacios(14), false, 1, "d"}}},
    };
    // Each element is laid out alone in its own document, and the message adds its stored form and
    // the width, since the table rows have no names.
    for (const CasoLinea& c : casos)
        EXPECT_EQ(texto_plano(Documento{{c.elemento}}, c.cols), c.lineas) << guardado(c.elemento) << " a " << c.cols;
}

TEST(TicketTextoPlano, DocumentoVacioYColumnasPorAncho) {
    EXPECT_TRUE(texto_plano(Documento{}, 32).empty());
    EXPECT_EQ(columnas(58), 32);
    // Only 58 selects 32 columns; any other width tried, even 0 or the nearby 57, falls back to
    // 48.
    for (int ancho : {80, 76, 0, 57}) EXPECT_EQ(columnas(ancho), 48) << ancho;
}

TEST(TicketTextoPlano, DocumentosMalFormadosFallan) {
    // Defaults cover odd values, not missing structure. A document needs "lineas", and an element
    // must be an object with "t" and "v". A QR takes only text, columns take exactly two texts,
    // and a size that is present must be a number, so null and "2" fail.
    const Json malos[] = {
        Json::object({{"cortar", true}}),
        con({Json::object({{"v", "sin tipo"}})}),
        con({Json::object({{"t", "texto"}})}),
        con({Json::object({{"t", "qr"}})}),
        con({Json::object({{"t", "qr"}, {"v", 5}})}),
        con({Json::object({{"t", "cols"}, {"v", {"solo uno"}}})}),
        con({Json::object({{"t", "cols"}, {"v", {"uno", "dos", "tres"}}})}),
        con({Json::object({{"t", "cols"}, {"v", {"uno", 2}}})}),
        con({Json::object({{"t", "cols"}, {"v", "uno"}})}),
        con({Json::object({{"t", "texto"}, {"v", "x"}, {"size", nullptr}})}),
        con({Json::object({{"t", "texto"}, {"v", "x"}, {"size", "2"}})}),
        con({Json("texto suelto")}),
    };
    // The error comes from de_registro, so a malformed record is stopped on reading, before any
    // layout is attempted.
    for (const Json& doc : malos) EXPECT_THROW(de_registro(doc), std::invalid_argument) << doc.dump();
}

}  // namespace
