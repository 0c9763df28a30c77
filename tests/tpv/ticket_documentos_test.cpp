// Receipts, pre-bills, orders, closing reports, the closings listing and the test page.
#include "tpv/ticket.h"

#include "tpv/base.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <functional>
#include <ostream>

namespace tpv::ticket {
// GoogleTest finds PrintTo through the argument's namespace, so it has to live beside
// LineaImpresa. A failed row comparison then shows the text, weight and size instead of raw bytes.
static void PrintTo(const LineaImpresa& l, std::ostream* os) {
    *os << "{\"" << l.t.toStdString() << "\", " << (l.bold ? "bold" : "normal") << ", size " << l.size << "}";
}
}  // namespace tpv::ticket

using namespace tpv;
using namespace tpv::ticket;
using util::Json;

namespace {

// One readable line per element: "---" a separator, "L | R" two columns, "QR url",
// and a text with its style in braces when it is not plain ("Mi negocio {center,B,2}").
QStringList resumen(const Documento& doc) {
    QStringList r;
    for (const Elemento& e : doc.lineas) {
        switch (e.t) {
        case Tipo::sep: r << "---"; break;
        case Tipo::qr: r << "QR " + e.v; break;
        case Tipo::cols: r << e.v + " | " + e.der + (e.bold ? " {B}" : ""); break;
        case Tipo::texto: {
            // Left alignment, normal weight and size 1 add nothing, so a plain text stays bare.
            // The order is fixed as alignment, B, size, and expected strings must follow it:
            // {center,B,2}.
            QStringList estilo;
            if (e.align == Alineacion::center) estilo << "center";
            if (e.align == Alineacion::right) estilo << "right";
            if (e.bold) estilo << "B";
            if (e.size != 1) estilo << QString::number(e.size);
            r << e.v + (estilo.isEmpty() ? QString() : " {" + estilo.join(u',') + "}");
        }
        }
    }
    return r;
}

// Keeps just the text of the laid-out rows, for checks on wrapping, cutting and padding where
// weight and size don't matter.
QStringList impreso(const Documento& doc, int cols) {
    QStringList r;
    for (const LineaImpresa& l : texto_plano(doc, cols)) r << l.t;
    return r;
}

// The rows after the bold TOTAL up to the next separator.
QStringList pagos(const Documento& doc) {
    // In the sample sale the bold TOTAL is row 11, so the walk takes rows 12 and 13 (Entregado,
    // Cambio) and stops at the separator in row 14. It relies on a separator following the
    // payments.
    const QStringList todo = resumen(doc);
    QStringList r;
    for (qsizetype i = todo.indexOf(QRegularExpression("^TOTAL \\|.*\\{B\\}$")) + 1; todo.at(i) != "---"; ++i)
        r << todo.at(i);
    return r;
}

// An empty design leaves each option at its default. Passing it also keeps venta_datos from using
// the stored design, so the tests that do so need no database.
const Json SIN_DISENO = Json::object();

// The settings screen's sample sale of 2026 with the default design.
Json venta() {
    // Each line holds quantity, description, amount with VAT, VAT rate and base without VAT: 22.0
    // at 21% has the base 22 / 1.21 = 18.18. The amount is for the whole line, not per unit.
    return Json::parse(R"({
        "empresa": "Mi negocio", "codigo": "F2026S42", "fecha": "05-03-2026 10:20:00",
        "lineas": [[1, "Corte y peinado", 22.0, 21, 18.181818181818183],
                   [1, "Champú", 12.0, 21, 9.917355371900827]],
        "total": 34.0, "entregado": 40.0, "tarjeta": 0.0, "camarero": "Lucía"})");
}

// Works on its own copy, so the caller's record stays as it was. Top-level keys are replaced
// whole: a change to "lineas" swaps the entire list, and a null is stored as null, not taken as a
// removal.
Json con(Json d, const Json& cambios) {
    for (const auto& [k, v] : cambios.items()) d[k] = v;
    return d;
}

// Fixes the clock for the documents that print the current time. Receipts and closing reports take
// their dates from their data, so their tests do without it.
class TicketDocumentos : public ::testing::Test {
protected:
    void SetUp() override { pruebas::fijar_hora("2026-03-05 10:20:00"); }
    void TearDown() override { util::fijar_reloj({}); }
};

// --- sale receipt --------------------------------------------------------------

TEST(TicketVenta, EjemploCompleto) {
    // The bases add up unrounded: 18.1818 + 9.9174 = 28.0992, printed 28,10, and the tax is what
    // remains, 34 - 28.0992 = 5.90. The change is 40 - 34 = 6.
    const Documento doc = venta_datos(venta(), &SIN_DISENO);
    EXPECT_EQ(resumen(doc), QStringList({
        "Mi negocio {center,B,2}", "---", "Factura simplificada F2026S42", "05-03-2026 10:20:00",
        "Le atendió: Lucía", "---", "1 x Corte y peinado | 22,00", "1 x Champú | 12,00", "---",
        "Base IVA 21% | 28,10", "Cuota IVA 21% | 5,90", "TOTAL | 34,00 {B}", "Entregado | 40,00",
        "Cambio | 6,00", "---", "Gracias por su visita {center}",
    }));
    // Compared as text, so key order, spacing and unescaped characters are part of the
    // expectation. The cut and drawer flags come after the lines, and the drawer opens because
    // cash was paid.
    const std::string json = registro_texto(doc);
    EXPECT_TRUE(json.starts_with(
        R"({"lineas": [{"t": "texto", "v": "Mi negocio", "align": "center", "bold": true, "size": 2}, {"t": "sep"}, )"))
        << json;
    EXPECT_TRUE(json.ends_with(R"({"t": "sep"}, {"t": "texto", "v": "Gracias por su visita", "align": "center", )"
                               R"("bold": false, "size": 1}], "cortar": true, "cajon": true})"))
        << json;
}

TEST(TicketVenta, EjemploImpresoA32Y48Columnas) {
    // Size 2 halves the columns: at 32 there are 16 for the 10 letters of the name, which gives 3
    // blanks on the left. The 21 characters of the footer leave 11, and half of that rounds down
    // to 5. Rows carry no trailing blanks.
    const Documento doc = venta_datos(venta(), &SIN_DISENO);
    const std::vector<LineaImpresa> a32 = {
        {"   Mi negocio", true, 2},
        {"--------------------------------", false, 1},
        {"Factura simplificada F2026S42", false, 1},
        {"05-03-2026 10:20:00", false, 1},
        {"Le atendió: Lucía", false, 1},
        {"--------------------------------", false, 1},
        {"1 x Corte y peinado        22,00", false, 1},
        {"1 x Champú                 12,00", false, 1},
        {"--------------------------------", false, 1},
        {"Base IVA 21%               28,10", false, 1},
        {"Cuota IVA 21%               5,90", false, 1},
        {"TOTAL                      34,00", true, 1},
        {"Entregado                  40,00", false, 1},
        {"Cambio                      6,00", false, 1},
        {"--------------------------------", false, 1},
        {"     Gracias por su visita", false, 1},
    };
    // At 48 columns the double-size name has 24 to be centred in, hence 7 blanks; the footer gets
    // 13. Two-column rows stretch so that the amount ends at the right edge.
    const std::vector<LineaImpresa> a48 = {
        {"       Mi negocio", true, 2},
        {"------------------------------------------------", false, 1},
        {"Factura simplificada F2026S42", false, 1},
        {"05-03-2026 10:20:00", false, 1},
        {"Le atendió: Lucía", false, 1},
        {"------------------------------------------------", false, 1},
        {"1 x Corte y peinado                        22,00", false, 1},
        {"1 x Champú                                 12,00", false, 1},
        {"------------------------------------------------", false, 1},
        {"Base IVA 21%                               28,10", false, 1},
        {"Cuota IVA 21%                               5,90", false, 1},
        {"TOTAL                                      34,00", true, 1},
        {"Entregado                                  40,00", false, 1},
        {"Cambio                                      6,00", false, 1},
        {"------------------------------------------------", false, 1},
        {"             Gracias por su visita", false, 1},
    };
    EXPECT_EQ(texto_plano(doc, 32), a32);
    EXPECT_EQ(texto_plano(doc, 48), a48);
}

TEST(TicketVenta, FormasDePago) {
    // cambios is laid over venta(), so a case lists just what differs and keeps, for example, the
    // 40 handed over unless it says otherwise. filas are the rows after TOTAL, and cajon tells
    // whether the drawer opens.
    struct Caso {
        const char* nombre;
        const char* cambios;
        QStringList filas;
        bool cajon;
    };
    // Card and Bizum come off the total first and the rest is due in cash: 30 - 20 = 10, so 20
    // handed over gives 10 back; 34 - 5 = 29, so 30 gives 1. In floating point 0.3 - 0.1 - 0.2 is
    // not quite zero, yet it must count as nothing due: no cash rows, drawer shut. Too little cash
    // shows as negative change. A copy repeats the cash rows without opening the drawer, and a
    // refund has no payment rows at all.
    const Caso casos[] = {
        {"solo tarjeta", R"({"tarjeta": 34.0, "entregado": 0})", {"Tarjeta | 34,00"}, false},
        {"mixto", R"({"total": 30, "tarjeta": 20, "entregado": 20})",
         {"Tarjeta | 20,00", "Entregado | 20,00", "Cambio | 10,00"}, true},
        {"señal por Bizum", R"({"bizum": 5, "entregado": 30})",
         {"Pagado por Bizum | 5,00", "Entregado | 30,00", "Cambio | 1,00"}, true},
        {"Bizum como texto", R"({"bizum": "5.0", "entregado": 30})",
         {"Pagado por Bizum | 5,00", "Entregado | 30,00", "Cambio | 1,00"}, true},
        {"cambio cero", R"({"entregado": 34})", {"Entregado | 34,00", "Cambio | 0,00"}, true},
        {"restos de la resta", R"({"total": 0.3, "tarjeta": 0.1, "bizum": 0.2})",
         {"Pagado por Bizum | 0,20", "Tarjeta | 0,10"}, false},
        {"entregado de menos", R"({"entregado": 30})", {"Entregado | 30,00", "Cambio | -4,00"}, true},
        {"copia en efectivo", R"({"copia": true})", {"Entregado | 40,00", "Cambio | 6,00"}, false},
        {"devolución", R"({"total": -34.0, "tarjeta": 0, "entregado": 0, "rectifica": "F2026S41"})", {}, false},
    };
    for (const Caso& c : casos) {
        const Documento doc = venta_datos(con(venta(), Json::parse(c.cambios)), &SIN_DISENO);
        EXPECT_EQ(pagos(doc), c.filas) << c.nombre;
        EXPECT_EQ(doc.cajon, c.cajon) << c.nombre;
        EXPECT_EQ(doc.cortar, true) << c.nombre;
    }
}

TEST(TicketVenta, CopiaYRectificativa) {
    // The copy mark goes between the separator under the business name and the invoice code, so it
    // is seen before any figure.
    const QStringList copia = resumen(venta_datos(con(venta(), {{"copia", true}}), &SIN_DISENO));
    EXPECT_EQ(copia.mid(1, 3), QStringList({"---", "COPIA {center,B,2}", "Factura simplificada F2026S42"}));

    // Only the total turns negative here; the sample's lines stay positive. The -34,00 expected
    // below shows that TOTAL is printed from the record, not added up from the lines.
    const Json devolucion = con(venta(), Json::parse(R"({"total": -34.0, "tarjeta": 0, "entregado": 0,
        "rectifica": "F2026S41", "motivo": "Devolución del cliente", "codigo": "R2026S3"})"));
    const QStringList r = resumen(venta_datos(devolucion, &SIN_DISENO));
    EXPECT_EQ(r.mid(2, 4), QStringList({"Factura rectificativa R2026S3 {B}", "Rectifica a: F2026S41",
                                        "Motivo: Devolución del cliente", "05-03-2026 10:20:00"}));
    // With no payment rows, TOTAL is third from the end, before the separator and the footer.
    EXPECT_EQ(r.at(r.size() - 3), "TOTAL | -34,00 {B}");

    // A reason without a rectified code is not printed.
    const QStringList sin = resumen(venta_datos(con(venta(), {{"motivo", "nada"}}), &SIN_DISENO));
    EXPECT_FALSE(sin.join('\n').contains("Motivo"));
}

TEST(TicketVenta, CodigoQrYCabeceraAntesDelNegocio) {
    // Header and footer are split at line breaks into one centred row each, and the blank line in
    // the middle of the footer yields no row.
    const Json cfg = {{"cabecera", "Bienvenidos\nHorario 9-14"}, {"pie", "Vuelva pronto\n\n¡Gracias!"}};
    const QStringList r = resumen(venta_datos(con(venta(), {{"qr", "https://aeat/qr?x=1"}}), &cfg));
    // The tax QR with its two captions opens the receipt, ahead of even the shop's own header.
    EXPECT_EQ(r.mid(0, 6), QStringList({"QR tributario: {center}", "QR https://aeat/qr?x=1", "VERI*FACTU {center,B}",
                                        "Bienvenidos {center}", "Horario 9-14 {center}", "Mi negocio {center,B,2}"}));
    EXPECT_EQ(r.mid(r.size() - 2), QStringList({"Vuelva pronto {center}", "¡Gracias! {center}"}));
}

TEST(TicketVenta, DatosDelNegocioSegunOpciones) {
    const Json datos = con(venta(), Json::parse(R"({"nif": "B12345674", "direccion": "Calle Mayor 3 46001 Valencia",
        "telefono": "960000000", "mesa": "Mesa 4"})"));
    struct Caso {
        Json cfg;
        QStringList cabeza;  // from the business name to the first separator
        QStringList mesa_y_camarero;
    };
    // In a design passed by the caller, false, null, 0 and "" all switch an option off; only a
    // missing key takes the default. The name is never dropped here: its option just changes the
    // size.
    const Caso casos[] = {
        {Json::object(),
         {"Mi negocio {center,B,2}", "NIF: B12345674 {center}", "Calle Mayor 3 46001 Valencia {center}",
          "Tel. 960000000 {center}"},
         {"Mesa 4", "Le atendió: Lucía"}},
        {{{"ticket_nif", false}, {"ticket_telefono", nullptr}, {"ticket_nombre_grande", false}},
         {"Mi negocio {center,B}", "Calle Mayor 3 46001 Valencia {center}"},
         {"Mesa 4", "Le atendió: Lucía"}},
        {{{"ticket_direccion", 0}, {"ticket_mesa", ""}, {"ticket_camarero", false}},
         {"Mi negocio {center,B,2}", "NIF: B12345674 {center}", "Tel. 960000000 {center}"},
         {}},
    };
    for (const Caso& c : casos) {
        const QStringList r = resumen(venta_datos(datos, &c.cfg));
        EXPECT_EQ(r.mid(0, r.indexOf("---")), c.cabeza) << c.cfg.dump();
        // Table and waiter sit between the date and the next separator. With the date at row f and
        // the separator at row s, that is s - f - 1 rows, none when both are off.
        const qsizetype fecha = r.indexOf("05-03-2026 10:20:00");
        EXPECT_EQ(r.mid(fecha + 1, r.indexOf("---", fecha) - fecha - 1), c.mesa_y_camarero) << c.cfg.dump();
    }
    // Empty or zero business data prints no line even with the option on.
    const QStringList vacios =
        resumen(venta_datos(con(venta(), {{"nif", ""}, {"telefono", 0}, {"direccion", nullptr}}), &SIN_DISENO));
    EXPECT_EQ(vacios.mid(0, 2), QStringList({"Mi negocio {center,B,2}", "---"}));
}

TEST(TicketVenta, LineasYGruposDeIva) {
    // A true sixth value marks a sale by weight: 1.25 prints as "1,250 kg", while without it the
    // same quantity prints as "1,25". Further values are ignored. The rate may be text or a
    // number, and "10" with 10, or 21.0 with 21, must fall into one group.
    const Json d = con(venta(), Json::parse(R"({"lineas": [
        [1.25, "Jamón", 30.0, "10", 27.27, true],
        [1.25, "Queso", 12.5, 21.0, 10.33],
        [2, "Pan", 2.2, 10, 2.0, false, "ignorado"],
        [0.5, "Caña", 1.0, 21, 0.83],
        [1, "Libro", 10.55, 5.5, 10.0]], "total": 56.25, "entregado": 60})"));
    const QStringList r = resumen(venta_datos(d, &SIN_DISENO));
    // The first separator after the waiter's row opens the list of lines, so the 13 rows checked
    // run from the first line to TOTAL.
    const qsizetype inicio = r.indexOf("---", r.indexOf("Le atendió: Lucía")) + 1;
    // For 10% the bases are 27.27 + 2.00 = 29.27 and the tax is 32.20 - 29.27 = 2.93; for 21%,
    // 10.33 + 0.83 = 11.16 and 13.50 - 11.16 = 2.34. The groups are not in numeric order: 5.5
    // comes after 21.
    EXPECT_EQ(r.mid(inicio, 13), QStringList({
        "1,250 kg x Jamón | 30,00", "1,25 x Queso | 12,50", "2 x Pan | 2,20", "0,5 x Caña | 1,00",
        "1 x Libro | 10,55", "---",
        "Base IVA 10% | 29,27", "Cuota IVA 10% | 2,93",
        "Base IVA 21% | 11,16", "Cuota IVA 21% | 2,34",
        "Base IVA 5.5% | 10,00", "Cuota IVA 5.5% | 0,55",
        "TOTAL | 56,25 {B}",
    }));
}

TEST(TicketVenta, SinDesgloseYSinLineas) {
    // Switching the breakdown off puts one right-aligned notice in its place, so the customer
    // still reads that VAT is included.
    const Json cfg = {{"ticket_iva", false}};
    const QStringList r = resumen(venta_datos(venta(), &cfg));
    EXPECT_EQ(r.mid(r.indexOf("1 x Champú | 12,00") + 1, 3), QStringList({"---", "IVA incluido {right}", "TOTAL | 34,00 {B}"}));

    // With no lines there are no VAT groups either, and the two separators end up together. The
    // total of the record is still printed.
    const QStringList vacia = resumen(venta_datos(con(venta(), {{"lineas", Json::array()}}), &SIN_DISENO));
    EXPECT_EQ(vacia.mid(vacia.indexOf("Le atendió: Lucía") + 1, 3), QStringList({"---", "---", "TOTAL | 34,00 {B}"}));
}

TEST(TicketVenta, DatosQueNoSirven) {
    // Each entry spoils one field of a good sale, and building the receipt must throw instead of
    // printing something doubtful. Amounts given as text are refused, although a VAT rate or a
    // Bizum amount may be numeric text. The missing entregado matters because the sample is paid
    // in cash. A numeric motivo needs rectifica set as well, since the reason is printed only with
    // it.
    const std::pair<const char*, std::function<void(Json&)>> casos[] = {
        {"sin empresa", [](Json& d) { d.erase("empresa"); }},
        {"sin código", [](Json& d) { d.erase("codigo"); }},
        {"sin fecha", [](Json& d) { d.erase("fecha"); }},
        {"sin líneas", [](Json& d) { d.erase("lineas"); }},
        {"sin total", [](Json& d) { d.erase("total"); }},
        {"sin tarjeta", [](Json& d) { d.erase("tarjeta"); }},
        {"sin entregado con efectivo", [](Json& d) { d.erase("entregado"); }},
        {"código numérico", [](Json& d) { d["codigo"] = 42; }},
        {"nif numérico", [](Json& d) { d["nif"] = 12345678; }},
        {"teléfono numérico", [](Json& d) { d["telefono"] = 960000000; }},
        {"camarero numérico", [](Json& d) { d["camarero"] = 7; }},
        {"rectifica numérico", [](Json& d) { d["rectifica"] = 41; }},
        {"motivo numérico", [](Json& d) { d["rectifica"] = "F1"; d["motivo"] = 3; }},
        {"línea corta", [](Json& d) { d["lineas"][0].erase(4); }},
        {"tipo no numérico", [](Json& d) { d["lineas"][0][3] = "general"; }},
        {"base en texto", [](Json& d) { d["lineas"][0][4] = "18.18"; }},
        {"importe en texto", [](Json& d) { d["lineas"][0][2] = "22"; }},
        {"total en texto", [](Json& d) { d["total"] = "34"; }},
        {"tarjeta en texto", [](Json& d) { d["tarjeta"] = "0"; }},
        {"entregado en texto", [](Json& d) { d["entregado"] = "40"; }},
        {"bizum que no es un número", [](Json& d) { d["bizum"] = "cinco"; }},
        {"líneas que no son una lista", [](Json& d) { d["lineas"] = "nada"; }},
    };
    for (const auto& [nombre, estropear] : casos) {
        // A fresh sale for each case, so that one spoiled field can't hide the effect of the next.
        Json d = venta();
        estropear(d);
        EXPECT_ANY_THROW(venta_datos(d, &SIN_DISENO)) << nombre;
    }
    // A date that is not text is printed in its text form, not refused.
    EXPECT_EQ(resumen(venta_datos(con(venta(), {{"fecha", 20260305}}), &SIN_DISENO)).at(3), "20260305");
}

// Needs a database because venta_datos without a design record reads the stored settings.
class TicketVentaDiseno : public pruebas::ConBaseDeDatos {};

TEST_F(TicketVentaDiseno, SinRegistroLeeElDisenoGuardado) {
    // With nothing stored, both ways must give the same receipt, so the defaults have to agree.
    EXPECT_EQ(resumen(venta_datos(venta())), resumen(venta_datos(venta(), &SIN_DISENO)));

    // Storing null brings an option back to its default, so the waiter is still printed; in a
    // design passed by the caller null means off. An empty footer is a real value: no text follows
    // the last separator.
    db::ajustar("cabecera", "Peluquería Ana");
    db::ajustar("pie", "");
    db::ajustar("ticket_iva", false);
    db::ajustar("ticket_camarero", nullptr);
    const QStringList guardado = resumen(venta_datos(venta()));
    EXPECT_EQ(guardado.first(), "Peluquería Ana {center}");
    EXPECT_EQ(guardado.last(), "---");
    EXPECT_TRUE(guardado.contains("IVA incluido {right}"));
    EXPECT_TRUE(guardado.contains("Le atendió: Lucía"));

    // A caller's record replaces the stored design entirely.
    EXPECT_EQ(resumen(venta_datos(venta(), &SIN_DISENO)).last(), "Gracias por su visita {center}");
    db::ajustar("pie", nullptr);
    EXPECT_EQ(resumen(venta_datos(venta())).last(), "Gracias por su visita {center}");
}

// --- pre-bill and orders ---------------------------------------------------------

TEST_F(TicketDocumentos, Precuenta) {
    // Rows hold quantity, name and amount. 4.999 rounds to 5,00, and -0.001 must print 0,00
    // without a minus sign. A whole quantity such as 2.0 loses its decimals. The total is the one
    // passed in: the rows add up to about 16.50, yet 5,50 is printed.
    const Json filas = Json::parse(R"([[2, "Caña", 3.0], [1, "Tostada", 2.5], [0.5, "Vino", 4.999],
                                       [2.0, "Invitación", -0.001], [1.25, "Queso", 6]])");
    const Documento doc = precuenta("Mesa 4", "Bar Manolo", filas, 5.5);
    EXPECT_EQ(resumen(doc), QStringList({
        "Bar Manolo {center,B,2}", "CUENTA {center,B}", "Mesa 4 {center}", "05-03-2026 10:20 {center}", "---",
        "2 x Caña | 3,00", "1 x Tostada | 2,50", "0,5 x Vino | 5,00", "2 x Invitación | 0,00", "1,25 x Queso | 6,00",
        "---", "TOTAL | 5,50 {B}", "---", "No válido como factura {center}",
    }));
    EXPECT_EQ(doc.cortar, true);
    EXPECT_EQ(doc.cajon, false);

    // An account without rows still prints its frame, with two separators together and a zero
    // total.
    EXPECT_EQ(resumen(precuenta("Ticket #3", "Bar", Json::array(), 0)).mid(4),
              QStringList({"---", "---", "TOTAL | 0,00 {B}", "---", "No válido como factura {center}"}));

    // A long description is cut, never wrapped: the amount stays whole on its line.
    const Documento largo = precuenta("M", "B", Json::parse(R"([[1, "Bocadillo de calamares con alioli casero", 7.5]])"), 7.5);
    // The 26 characters kept of the description, two blanks and the 4 of "7,50" fill the 32
    // columns.
    EXPECT_EQ(impreso(largo, 32).at(5), "1 x Bocadillo de calamares  7,50");

    // A row needs exactly three values, with quantity and amount as real numbers; text such as "2"
    // is refused.
    for (const char* mala : {R"([[1, "x"]])", R"([[1, "x", 2, 3]])", R"([["uno", "x", 2]])", R"([[1, "x", "2"]])"})
        EXPECT_ANY_THROW(precuenta("M", "B", Json::parse(mala), 1)) << mala;
}

TEST_F(TicketDocumentos, Comanda) {
    // An order carries the time without the date, no prices and no closing separator. The note
    // goes ahead of the items, in bold but at normal size, while the items are double size.
    const Documento doc = comanda("barra", "Mesa 4", Json::parse(R"([[2, "Caña"], [0.5, "Tortilla · sin cebolla"]])"),
                                  "Sin prisa");
    EXPECT_EQ(resumen(doc), QStringList({"BARRA {center,B,2}", "Mesa 4 {center,B,2}", "10:20 {center}", "---",
                                         "NOTA PEDIDO: Sin prisa {B}", "2 x Caña {B,2}",
                                         "0,5 x Tortilla · sin cebolla {B,2}"}));
    EXPECT_EQ(doc.cortar, true);
    EXPECT_EQ(doc.cajon, false);
    // No printer is chosen in the document itself; the optional stays unset, unlike on the test
    // page.
    EXPECT_FALSE(doc.impresora);

    EXPECT_EQ(resumen(comanda("cocina", "Barra #7", Json::array())),
              QStringList({"COCINA {center,B,2}", "Barra #7 {center,B,2}", "10:20 {center}", "---"}));
    // Upper case has to reach beyond ASCII: ñ becomes Ñ.
    EXPECT_EQ(resumen(comanda("año", "x", Json::array())).first(), "AÑO {center,B,2}");

    // A note of spaces is printed and its trailing spaces dropped by the layout.
    const Documento espacios = comanda("cocina", "M", Json::array(), "   ");
    // Five blanks: one after the colon, the three of the note and one that resumen puts before the
    // style.
    EXPECT_EQ(resumen(espacios).at(4), "NOTA PEDIDO:     {B}");
    EXPECT_EQ(impreso(espacios, 32).at(4), "NOTA PEDIDO:");

    // Large rows wrap at half the width and go on to further lines.
    const Documento largo = comanda("cocina", "Traslado Mesa 1 → Mesa 2",
                                    Json::parse(R"([[1, "Entrecot a la pimienta verde"]])"));
    // At double size 32 columns hold 16 characters: "Traslado Mesa 1" takes 15, so the rest moves
    // down and is centred again, 8 characters after 4 blanks. "1 x Entrecot a" takes 14, and " la"
    // would make 17. Items continue at the left edge, without indent.
    EXPECT_EQ(impreso(largo, 32), QStringList({"     COCINA", "Traslado Mesa 1", "    → Mesa 2", QString(13, u' ') + "10:20",
                                               QString(32, u'-'), "1 x Entrecot a", "la pimienta", "verde"}));
    // Now 24 characters fit, exactly the length of the title, which stays on one row. This also
    // pins the arrow as one column wide.
    EXPECT_EQ(impreso(largo, 48), QStringList({"         COCINA", "Traslado Mesa 1 → Mesa 2", QString(21, u' ') + "10:20",
                                               QString(48, u'-'), "1 x Entrecot a la", "pimienta verde"}));

    // Here a row is exactly a quantity and a name; an amount, valid in a pre-bill, is refused, and
    // so is a null quantity.
    for (const char* mala : {R"([[1]])", R"([[1, "x", 2]])", R"([[null, "x"]])"})
        EXPECT_ANY_THROW(comanda("cocina", "M", Json::parse(mala))) << mala;
}

// --- closing reports -------------------------------------------------------------

Json resumen_caja() {
    // The figures agree with each other: 250.5 + 80 = 330.5 in sales, 100 + 250.5 = 350.5 expected
    // in cash, and 345.5 - 350.5 = -5 of difference. Tests that change one field break this on
    // purpose, to see which values are recomputed.
    return Json::parse(R"({"apertura": "2025-03-01 09:15:02", "cierre": "2025-03-01 21:40:11", "ventas": 42,
        "efectivo": 250.5, "tarjeta": 80.0, "bizum": 0.0, "total": 330.5, "inicial": 100.0,
        "esperado": 350.5, "contado": 345.5, "descuadre": -5.0})");
}

TEST(TicketCierre, CierreZ) {
    // The closing prints its times as they are stored and opens the drawer. A Bizum of zero gives
    // no row.
    const Documento doc = cierre(resumen_caja());
    EXPECT_EQ(resumen(doc), QStringList({
        "CIERRE DE CAJA {center,B,2}", "Apertura: 2025-03-01 09:15:02", "Cierre: 2025-03-01 21:40:11", "---",
        "Ventas | 42", "Efectivo | 250,50", "Tarjeta | 80,00", "TOTAL | 330,50 {B}", "---",
        "Fondo inicial | 100,00", "Efectivo esperado | 350,50", "Efectivo contado | 345,50", "Descuadre | -5,00",
    }));
    EXPECT_EQ(doc.cortar, true);
    EXPECT_EQ(doc.cajon, true);

    Json r = resumen_caja();
    // A missing bizum reads like zero, whereas a null or text one is refused further down. When it
    // is set to 15 its row appears but TOTAL stays at 330,50: the report prints the stored total.
    r.erase("bizum");
    EXPECT_EQ(resumen(cierre(r)).at(7), "TOTAL | 330,50 {B}");
    r["bizum"] = 15;
    EXPECT_EQ(resumen(cierre(r)).mid(6, 3), QStringList({"Tarjeta | 80,00", "Bizum (reservas) | 15,00", "TOTAL | 330,50 {B}"}));

    // No count known: both rows read 0,00; a stored difference is never recomputed.
    r = con(resumen_caja(), {{"contado", nullptr}, {"descuadre", nullptr}});
    EXPECT_EQ(resumen(cierre(r)).mid(11), QStringList({"Efectivo contado | 0,00", "Descuadre | 0,00"}));
    // Count minus expected would give -5, but the stored 7.25 is what must appear.
    r = con(resumen_caja(), {{"descuadre", 7.25}});
    EXPECT_EQ(resumen(cierre(r)).last(), "Descuadre | 7,25");
    r = con(resumen_caja(), {{"descuadre", 0}});
    EXPECT_EQ(resumen(cierre(r)).last(), "Descuadre | 0,00");

    for (const char* malo : {R"({"apertura": 5})", R"({"efectivo": "250"})", R"({"bizum": "5"})", R"({"bizum": null})"})
        EXPECT_ANY_THROW(cierre(con(resumen_caja(), Json::parse(malo)))) << malo;
    r = resumen_caja();
    // A null count is accepted, but the key itself has to be there.
    r.erase("contado");
    EXPECT_ANY_THROW(cierre(r));
}

Json informe_x() {
    // An open shift has neither count nor difference, hence the nulls. Sales are 120 + 60.5 + 10 =
    // 190.5, cash is 100 + 120 = 220, and what is pending is 12.5 + 8 + 42.5 = 63.
    return Json::parse(R"({"apertura": "2025-03-01 09:15:02", "cierre": "2025-03-01 12:00:00", "ventas": 12,
        "efectivo": 120.0, "tarjeta": 60.5, "bizum": 10, "total": 190.5, "inicial": 100, "esperado": 220.0,
        "contado": null, "descuadre": null, "hora": "2025-03-01 12:00:00",
        "iva": [{"iva": 10.0, "base": 50.0, "cuota": 5.0}, {"iva": 21, "base": 112.81, "cuota": 23.69}],
        "abiertas": [{"id": 3, "total": 12.5, "nombre": "Mesa 1"},
                     {"id": 5, "total": 8.0, "nombre": "Mesa de la terraza junto a la fuente"}],
        "aplazados": {"tickets": 3, "total": 42.5}, "pendiente": 63.0})");
}

TEST(TicketCierre, CierreX) {
    // Unlike on a receipt, VAT rates are printed with two decimals. The cash row is the expected
    // amount, and the difference row of a final closing is left out.
    const Documento doc = cierre_x(informe_x());
    EXPECT_EQ(resumen(doc), QStringList({
        "CIERRE X {center,B,2}", "Informe · no cierra la caja {center,B}", "Apertura: 2025-03-01 09:15:02",
        "Hora: 2025-03-01 12:00:00", "---", "Tickets | 12", "Efectivo | 120,00", "Tarjeta | 60,50",
        "Bizum (reservas) | 10,00", "FACTURADO | 190,50 {B}", "---",
        "Base IVA 10,00% | 50,00", "Cuota IVA 10,00% | 5,00", "Base IVA 21,00% | 112,81", "Cuota IVA 21,00% | 23,69",
        "---", "Fondo inicial | 100,00", "Efectivo en caja | 220,00 {B}", "---", "Pendiente de cobrar {B}",
        "Mesa 1 | 12,50", "Mesa de la terraza junto a la fuente | 8,00", "Aplazados (3) | 42,50",
        "TOTAL PENDIENTE | 63,00 {B}",
    }));
    // An informative report leaves the drawer shut, unlike the final closing.
    EXPECT_EQ(doc.cajon, false);
    // A long account name is cut so that its amount stays whole.
    EXPECT_EQ(impreso(doc, 32).at(21), "Mesa de la terraza junto a  8,00");

    // Zero Bizum and zero deferred tickets lose their rows, so FACTURADO moves up from row 9 to
    // row 8. The separators around the empty VAT block remain, and the pending total prints even
    // at zero.
    const Json vacio = con(informe_x(), Json::parse(R"({"bizum": 0, "iva": [], "abiertas": [],
        "aplazados": {"tickets": 0, "total": 0}, "pendiente": 0})"));
    EXPECT_EQ(resumen(cierre_x(vacio)).mid(8), QStringList({
        "FACTURADO | 190,50 {B}", "---", "---", "Fondo inicial | 100,00", "Efectivo en caja | 220,00 {B}", "---",
        "Pendiente de cobrar {B}", "TOTAL PENDIENTE | 0,00 {B}",
    }));

    // An X report can't do without its time, and an empty aplazados lacks the count and total it
    // has to print. Rates and amounts as text are refused too.
    for (const char* malo : {R"({"hora": null})", R"({"iva": [{"iva": "21", "base": 1, "cuota": 1}]})",
                             R"({"aplazados": {}})", R"({"abiertas": [{"nombre": "M", "total": "1"}]})"})
        EXPECT_ANY_THROW(cierre_x(con(informe_x(), Json::parse(malo)))) << malo;
}

// --- closings listing and test page ------------------------------------------------

Json cierre_listado(const char* hora, const char* quien, int ventas, double efectivo, double tarjeta, double total,
                    const Json& descuadre) {
    // Starts from the sample closing and replaces the values a test of the listing cares about.
    // The opening float, the expected cash and the count keep the sample's values and don't match
    // the new ones. The difference is Json so that it can be null.
    Json c = resumen_caja();
    c["id"] = 1;
    c["abierto_por"] = "Ana";
    c["cerrado_por"] = quien;
    c["cierre"] = hora;
    c["ventas"] = ventas;
    c["efectivo"] = efectivo;
    c["tarjeta"] = tarjeta;
    c["total"] = total;
    c["descuadre"] = descuadre;
    return c;
}

TEST_F(TicketDocumentos, ListadoDeCierres) {
    // An empty name leaves just the date and time in the heading. A null difference loses its row
    // and adds nothing: -2.3 + 1.2 = -1.1. The totals of the second closing, 50 + 20 against 75,
    // show that each total is read from its record; the sum is 1010.5 + 75 + 30 = 1115.5.
    const Json cierres = Json::array({
        cierre_listado("2025-03-31 22:05:09", "Marta", 48, 612.4, 388.1, 1010.5, -2.3),
        cierre_listado("2025-03-30 21:00:00", "", 10, 50.0, 20.0, 75.0, nullptr),
        cierre_listado("2025-03-29 20:30:00", "Luis", 5, 30.0, 0.0, 30.0, 1.2),
    });
    const Documento doc = listado_cierres(cierres, QStringLiteral("2025-03-01"), QStringLiteral("2025-03-31"));
    EXPECT_EQ(resumen(doc), QStringList({
        "LISTADO DE CIERRES {center,B,2}", "Del 01-03-2025 al 31-03-2025 {center}", "Impreso: 05-03-2026 10:20 {center}",
        "---",
        "31-03-2025 22:05 · Marta {B}", "Ventas 48 · Efectivo | 612,40", "Tarjeta | 388,10", "Total | 1.010,50",
        "Descuadre | -2,30", "---",
        "30-03-2025 21:00 {B}", "Ventas 10 · Efectivo | 50,00", "Tarjeta | 20,00", "Total | 75,00", "---",
        "29-03-2025 20:30 · Luis {B}", "Ventas 5 · Efectivo | 30,00", "Tarjeta | 0,00", "Total | 30,00",
        "Descuadre | 1,20", "---",
        "TOTAL 3 CIERRES {B}", "Ventas | 63", "Efectivo | 692,40", "Tarjeta | 408,10", "TOTAL | 1.115,50 {B}",
        "Descuadres | -1,10",
    }));
    EXPECT_EQ(doc.cortar, true);
    EXPECT_EQ(doc.cajon, false);

    // The period is the second row, under the title, and needs no closings to be printed.
    const auto rango = [](std::optional<QString> desde, std::optional<QString> hasta) {
        return resumen(listado_cierres(Json::array(), desde, hasta)).at(1);
    };
    EXPECT_EQ(rango("2025-03-01", std::nullopt), "Del 01-03-2025 al {center}");
    // The dates as the closings filter accepts them, one digit for month and day.
    EXPECT_EQ(rango("2025-3-1", "2025-3-31"), "Del 01-03-2025 al 31-03-2025 {center}");
    // An empty text means no limit, like an absent one, so its side stays blank and two spaces
    // remain after "Del". A time behind the date is dropped.
    EXPECT_EQ(rango(QString(), "2025-03-31 23:59:59"), "Del  al 31-03-2025 {center}");
    EXPECT_EQ(rango(std::nullopt, std::nullopt), "Todo el histórico {center}");
    EXPECT_EQ(rango(QString(), QString()), "Todo el histórico {center}");

    // Without closings the listing goes from its heading straight to the totals, all zero.
    EXPECT_EQ(resumen(listado_cierres(Json::array(), std::nullopt, std::nullopt)).mid(4),
              QStringList({"TOTAL 0 CIERRES {B}", "Ventas | 0", "Efectivo | 0,00", "Tarjeta | 0,00", "TOTAL | 0,00 {B}",
                           "Descuadres | 0,00"}));

    EXPECT_ANY_THROW(listado_cierres(Json::array(), QStringLiteral("2025-13-01"), std::nullopt));
    // A closing time must be a valid "yyyy-mm-dd hh:mm:ss". A bare date, a T between the parts,
    // the day first or the hour 25 throws, because the heading is rebuilt from it.
    for (const char* hora : {"2025-03-31", "2025-03-31T22:05:09", "31-03-2025 22:05:09", "2025-03-31 25:00:00"})
        EXPECT_ANY_THROW(listado_cierres(Json::array({cierre_listado(hora, "", 1, 1, 1, 1, 0)}), std::nullopt,
                                         std::nullopt)) << hora;
    Json sin_descuadre = cierre_listado("2025-03-31 22:05:09", "", 1, 1, 1, 1, 0);
    // null says that no difference is known, which is allowed; a record without the key is
    // refused.
    sin_descuadre.erase("descuadre");
    EXPECT_ANY_THROW(listado_cierres(Json::array({sin_descuadre}), std::nullopt, std::nullopt));
}

TEST_F(TicketDocumentos, PaginaDePrueba) {
    const Documento doc = prueba(QString(), 58);
    // The optional must hold an empty name: one left unset, as in an order, would not compare
    // equal.
    EXPECT_EQ(doc.impresora, QString());
    EXPECT_EQ(doc.cortar, true);
    EXPECT_EQ(doc.cajon, false);
    // The title has 19 characters and 16 fit at double size, so it breaks into two rows, each
    // centred. The printer row fills the 32 columns exactly; a longer text there would wrap and
    // shift the rows below.
    const std::vector<LineaImpresa> a32 = {
        {"   PRUEBA DE", true, 2},
        {"   IMPRESIÓN", true, 2},
        {"Impresora predeterminada · 58 mm", false, 1},
        {"        05-03-2026 10:20", false, 1},
        {QString(32, u'-'), false, 1},
        {"Año, señal, café, € y ¿qué tal?", false, 1},
        {"Izquierda                Derecha", false, 1},
        {QString(32, u'-'), false, 1},
        {" Si lees esto bien, está lista.", false, 1},
    };
    EXPECT_EQ(texto_plano(doc, 32), a32);

    // With 24 double-size characters the title fits on one row, after 2 blanks. The two-column row
    // proves the width: 9 + 32 + 7 = 48.
    EXPECT_EQ(impreso(prueba(QString(), 80), 48), QStringList({
        "  PRUEBA DE IMPRESIÓN", "        Impresora predeterminada · 80 mm", "                05-03-2026 10:20",
        QString(48, u'-'), "Año, señal, café, € y ¿qué tal?", "Izquierda" + QString(32, u' ') + "Derecha",
        QString(48, u'-'), "         Si lees esto bien, está lista.",
    }));

    // A printer's name both addresses the document and replaces the default wording on the page.
    const Documento caja = prueba("Caja", 80);
    EXPECT_EQ(caja.impresora, "Caja");
    EXPECT_EQ(resumen(caja).at(1), "Caja · 80 mm {center}");
}

}  // namespace
