/*
 * Checks the path of a scanned code, from what may be stored on a product to the line it adds to
 * an open account. guardar_codigo() and guardar_peso() store the barcode and the scale code,
 * buscar_codigo() turns a reading into a product with quantity and perhaps price, and escanear()
 * puts that result on the account. Two settings, the label prefix and whether labels carry weight
 * or price, decide how a 13-digit reading is taken, so several tests change them between readings
 * of the same code.
 */
#include "base.h"

#include "tpv/comercio.h"
#include "tpv/ventas.h"

#include <stdexcept>
#include <string>
#include <vector>

using namespace tpv;
using tpv::pruebas::ConBaseDeDatos;
using tpv::pruebas::frase_de;
using tpv::pruebas::todos_los_ajustes;

namespace {

const QString LECHE_EAN = QStringLiteral("8412345000010");
// A label splits into 21, five digits of scale code, five of value and a check digit: 21 00123
// 01234 3. The last digit has to fit the other twelve, so changing a value here means working it
// out again.
const QString PESO_1234 = QStringLiteral("2100123012343");    // 1.234 kg of scale code 00123
const QString PRECIO_300 = QStringLiteral("2100123003006");   // 3.00 € of scale code 00123
const QString VALOR_CERO = QStringLiteral("2100123000005");

// Starts with two products and an open account: milk, found by its EAN-13, and apples, sold by
// weight under scale code 00123. Agent '2' is there for the scans that name a seller.
class Codigos : public ConBaseDeDatos {
protected:
    void SetUp() override {
        ConBaseDeDatos::SetUp();
        // The tax has to exist before the products that refer to it.
        db::ejecutar("INSERT INTO impuestos VALUES ('IVA4', 'IVA 4%', 4.0)");
        leche = negocio::crear_producto("Leche entera 1 L", std::nullopt, "IVA4", 0.95);
        comercio::guardar_codigo(leche, LECHE_EAN);
        manzanas = negocio::crear_producto("Manzanas", std::nullopt, "IVA4", 2.49);
        comercio::guardar_peso(manzanas, true, "00123");
        db::ejecutar("INSERT INTO agentes (codagente, nombre) VALUES ('2', 'Ana')");
        cuenta = ventas::abrir_cuenta();
    }
    db::Filas lineas() { return db::todos("SELECT * FROM tpv_cuenta_linea WHERE idcuenta = ? ORDER BY id", {cuenta}); }
    QString codbarras(const QString& ref) {
        return db::uno("SELECT codbarras FROM productos WHERE referencia = ?", {ref})->operator[](0).texto();
    }

    QString leche, manzanas;
    std::int64_t cuenta = 0;
};

// Spaces around a code are cut and letters are raised to capitals before it is stored. An empty
// code clears the barcode to NULL.
TEST_F(Codigos, GuardarCodigoNormaliza) {
    comercio::guardar_codigo(manzanas, " abc-12 ");
    EXPECT_EQ(codbarras(manzanas).toStdString(), "ABC-12");
    comercio::guardar_codigo(manzanas, "");
    EXPECT_TRUE(db::uno("SELECT codbarras FROM productos WHERE referencia = ?", {manzanas})->operator[](0).nulo());
    // Digit runs of other lengths carry no check digit.
    for (const char* sin_control : {"12345678901", "12345678901234", "12345"}) {
        // Runs of 11, 14 and 5 digits are stored as typed, whereas the refusals in the next test
        // show that runs of 8, 12 and 13 must end in a right check digit.
        comercio::guardar_codigo(manzanas, sin_control);
        EXPECT_EQ(codbarras(manzanas).toStdString(), sin_control);
    }
    comercio::guardar_codigo(leche, LECHE_EAN);  // its own barcode again
}

// Two characters are too few and 31 too many, and both get the sentence about allowed characters.
// For the check digit, 12345678 would have to end in 0 and 123456789013 in 2.
TEST_F(Codigos, GuardarCodigoRechaza) {
    const QString caracteres = "El código de barras solo puede tener letras, números y guiones";
    const std::vector<std::pair<QString, QString>> casos = {
        {"AB", caracteres},
        {QString(31, u'A'), caracteres},
        {"AB C", caracteres},
        {QString::fromUtf8("ÁBC"), caracteres},
        {"AB.C", caracteres},
        {"8412345000011", "El código 8412345000011 no es válido: revisa el último dígito (control)"},
        {"12345678", "El código 12345678 no es válido: revisa el último dígito (control)"},
        {"123456789013", "El código 123456789013 no es válido: revisa el último dígito (control)"},
        {LECHE_EAN, "El código 8412345000010 ya es de «Leche entera 1 L»"},
    };
    // Apples start with a valid code so that a refusal which cleared or replaced it would show.
    comercio::guardar_codigo(manzanas, "VIEJO");
    for (const auto& [codigo, frase] : casos) {
        EXPECT_EQ(frase_de([&] { comercio::guardar_codigo(manzanas, codigo); }), frase) << codigo.toStdString();
        EXPECT_EQ(codbarras(manzanas).toStdString(), "VIEJO");
    }
    negocio::borrar_producto(leche);  // withdrawn products keep their barcode to themselves
    EXPECT_EQ(frase_de([&] { comercio::guardar_codigo(manzanas, LECHE_EAN); }),
              "El código 8412345000010 ya es de «Leche entera 1 L»");
}

TEST_F(Codigos, GuardarPeso) {
    // Five digits means five ASCII digits: the last value tried has five Arabic-Indic ones and is
    // refused too.
    const QString cifras = "El código de balanza son 5 cifras (el que tiene el artículo en la balanza)";
    for (const QString& malo : {QStringLiteral("0123"), QStringLiteral("001234"), QStringLiteral("0012a"),
                                QString::fromUtf8("٠٠١٢٣")})
        EXPECT_EQ(frase_de([&] { comercio::guardar_peso(leche, true, malo); }), cifras) << malo.toStdString();
    EXPECT_EQ(frase_de([&] { comercio::guardar_peso(leche, true, " 00123 "); }),
              "Ese código de balanza ya lo tiene otro artículo");
    // Reads the row afresh at each call. The refused saves above asked for sale by weight, yet the
    // flag must still be 0: flag and code are stored together or not at all.
    auto leer = [&] { return *db::uno("SELECT peso, codbalanza FROM productos WHERE referencia = ?", {leche}); };
    EXPECT_EQ(leer()["peso"].entero(), 0);
    EXPECT_TRUE(leer()["codbalanza"].nulo());

    // The scale code is kept even when sale by weight is off, and an empty one clears it to NULL.
    comercio::guardar_peso(leche, false, " 00124 ");
    EXPECT_EQ(leer()["codbalanza"].texto().toStdString(), "00124");
    comercio::guardar_peso(leche, true, "");
    EXPECT_EQ(leer()["peso"].entero(), 1);
    EXPECT_TRUE(leer()["codbalanza"].nulo());
    comercio::guardar_peso(manzanas, true, "00123");  // its own code again
}

// The value 01234 is read as grams, giving 1.234 kg. No price comes with it, and nothing is left
// to weigh.
TEST_F(Codigos, EtiquetaDePeso) {
    const auto a = comercio::buscar_codigo(PESO_1234);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->referencia, manzanas);
    EXPECT_DOUBLE_EQ(a->cantidad, 1.234);
    EXPECT_FALSE(a->pvp);
    EXPECT_FALSE(a->pesar);
    EXPECT_TRUE(a->etiqueta);
}

TEST_F(Codigos, EtiquetaDePrecio) {
    db::ajustar("balanza_formato", "precio");
    const auto a = comercio::buscar_codigo(PRECIO_300);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->referencia, manzanas);
    EXPECT_DOUBLE_EQ(a->cantidad, 1.205);
    ASSERT_TRUE(a->pvp);
    EXPECT_DOUBLE_EQ(*a->pvp, 2.4896);
    EXPECT_TRUE(a->etiqueta);
}

TEST_F(Codigos, EtiquetasQueNoLlevanANada) {
    const QString sin_articulo = util::con_digito("210099901234");
    const QString medio_gramo = util::con_digito("210012300001");  // 0.01 € at 25 €/kg: 0 kg
    EXPECT_FALSE(comercio::buscar_codigo(VALOR_CERO));
    EXPECT_FALSE(comercio::buscar_codigo("2100123012344"));  // check digit changed
    EXPECT_FALSE(comercio::buscar_codigo(sin_articulo));

    db::ajustar("balanza_formato", "precio");
    EXPECT_FALSE(comercio::buscar_codigo(VALOR_CERO));
    // At 25 €/kg, 0.01 € is 0.0004 kg, which rounds to 0.000, and a quantity of zero finds
    // nothing. The prices that follow test the other ends: 0 cannot be divided by, and 1e308 makes
    // the quantity vanish.
    negocio::cambiar_precio(manzanas, 25.0);
    EXPECT_FALSE(comercio::buscar_codigo(medio_gramo));
    negocio::cambiar_precio(manzanas, 0.0);
    EXPECT_FALSE(comercio::buscar_codigo(PRECIO_300));
    db::ejecutar("UPDATE productos SET pvp = 1e308 WHERE referencia = ?", {manzanas});
    EXPECT_FALSE(comercio::buscar_codigo(PRECIO_300));

    // The price and the weight format are put back so that the withdrawal is the one reason left
    // for finding nothing.
    negocio::cambiar_precio(manzanas, 2.49);
    negocio::borrar_producto(manzanas);
    db::ajustar("balanza_formato", "peso");
    EXPECT_FALSE(comercio::buscar_codigo(PESO_1234));
}

TEST_F(Codigos, Prefijo) {
    // A product's own EAN-13 that begins like a label is read as a label only.
    const QString propio = util::con_digito("200000000001");
    comercio::guardar_codigo(leche, propio);
    EXPECT_FALSE(comercio::buscar_codigo(propio));

    // An empty prefix turns label reading off: the milk's own code is found again, and the weight
    // label is looked up as an ordinary barcode that no product has.
    db::ajustar("balanza_prefijo", "");
    EXPECT_EQ(comercio::buscar_codigo(propio)->referencia, leche);
    EXPECT_FALSE(comercio::buscar_codigo(PESO_1234));

    db::ajustar("balanza_prefijo", 21);  // a number counts as its digits
    EXPECT_EQ(comercio::buscar_codigo(PESO_1234)->referencia, manzanas);
    db::ajustar("balanza_prefijo", "3");
    EXPECT_FALSE(comercio::buscar_codigo(PESO_1234));
}

TEST_F(Codigos, GuardarBalanza) {
    // This first save leaves both settings stored with known values, which the trigger below,
    // acting on updates, and the comparison with "antes" rely on.
    comercio::guardar_balanza(" 21 ", "precio");
    EXPECT_EQ(db::ajuste("balanza_prefijo"), util::Json("21"));
    EXPECT_EQ(db::ajuste("balanza_formato"), util::Json("precio"));
    EXPECT_EQ(comercio::buscar_codigo(PRECIO_300)->cantidad, 1.205);

    struct Caso {
        const char* prefijo;
        const char* formato;
        const char* frase;  // none: the store itself refuses the second write
    };
    const char* prefijo_malo = "El prefijo de las etiquetas de balanza son 1 o 2 cifras (normalmente 2)";
    // Settings are stored as JSON, hence the quotes inside the value. The trigger refuses the
    // format "peso" but lets the prefix through, so the case "3", "peso" fails half-way and shows
    // that the prefix is rolled back with it.
    db::ejecutar("CREATE TRIGGER sin_formato BEFORE UPDATE ON ajustes WHEN NEW.clave = 'balanza_formato' "
                 "AND NEW.valor = '\"peso\"' BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
    const Caso casos[] = {
        {"", "peso", prefijo_malo},       {"123", "peso", prefijo_malo}, {"2a", "peso", prefijo_malo},
        {"٢", "peso", prefijo_malo},      {"3", "kilos", "Las etiquetas de balanza llevan el peso o el importe"},
        {"3", "", "Las etiquetas de balanza llevan el peso o el importe"},
        {"3", "peso", nullptr},
    };
    const QString antes = todos_los_ajustes();
    for (const Caso& c : casos) {
        const auto guardar = [&] { comercio::guardar_balanza(QString::fromUtf8(c.prefijo), QString::fromUtf8(c.formato)); };
        if (c.frase) {
            EXPECT_EQ(frase_de(guardar), QString::fromUtf8(c.frase)) << c.prefijo << " " << c.formato;
        } else {
            EXPECT_ANY_THROW(guardar());
        }
        EXPECT_EQ(todos_los_ajustes(), antes) << c.prefijo << " " << c.formato;
    }
}

TEST_F(Codigos, CodigoDeBarras) {
    comercio::guardar_codigo(leche, "ABC-1");
    // The reading is cleaned as a stored code is, and the trailing control character, a group
    // separator, is dropped as well.
    const auto a = comercio::buscar_codigo(" abc-1\x1d");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->referencia, leche);
    EXPECT_DOUBLE_EQ(a->cantidad, 1.0);
    EXPECT_FALSE(a->pesar);
    EXPECT_FALSE(a->etiqueta);

    comercio::guardar_codigo(manzanas, "MZ-1");
    EXPECT_TRUE(comercio::buscar_codigo("MZ-1")->pesar);  // sold by weight: weigh it first

    negocio::borrar_producto(leche);
    EXPECT_FALSE(comercio::buscar_codigo("ABC-1"));
}

TEST_F(Codigos, EscanearAnade) {
    // Both products get stock control and the same low level, so the 1.234 kg on the label and the
    // single unit of milk each exceed 0.5 and bring a warning.
    db::ejecutar("UPDATE productos SET controlstock = 1, stock = 0.5");
    const auto etiqueta = comercio::escanear(cuenta, PESO_1234, QStringLiteral("2"));
    EXPECT_FALSE(etiqueta.pesar);
    EXPECT_EQ(etiqueta.aviso.value_or("-").toStdString(), "Ojo: de «Manzanas» solo quedan 0,5");

    const auto barras = comercio::escanear(cuenta, LECHE_EAN);
    EXPECT_EQ(barras.aviso.value_or("-").toStdString(), "Ojo: de «Leche entera 1 L» solo quedan 0,5");
    db::ejecutar("UPDATE productos SET stock = 1");
    const auto otra = comercio::escanear(cuenta, LECHE_EAN);
    EXPECT_FALSE(otra.aviso);                    // one unit read, one left
    EXPECT_EQ(otra.idlinea, barras.idlinea);     // a barcode joins its line
    comercio::escanear(cuenta, PESO_1234, QStringLiteral("2"));  // every label gets a line of its own

    // Lines come in order of creation: the first label, the milk with its two readings added up,
    // and the second label.
    const auto l = lineas();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0]["id"].entero(), etiqueta.idlinea);
    EXPECT_EQ(l[0]["referencia"].texto(), manzanas);
    EXPECT_DOUBLE_EQ(l[0]["cantidad"].real(), 1.234);
    EXPECT_EQ(l[0]["codagente"].texto(), "2");
    EXPECT_DOUBLE_EQ(l[0]["pvp"].real(), 2.49);
    EXPECT_EQ(l[1]["referencia"].texto(), leche);
    EXPECT_DOUBLE_EQ(l[1]["cantidad"].real(), 2.0);
    EXPECT_TRUE(l[1]["codagente"].nulo());
    EXPECT_EQ(l[2]["referencia"].texto(), manzanas);

    db::ajustar("balanza_formato", "precio");
    const auto precio = comercio::escanear(cuenta, PRECIO_300);
    // With price labels the line takes the price worked out from the label, 2.4896, and not the
    // product's 2.49 as the weight labels did.
    const auto ultima = lineas().back();
    EXPECT_EQ(ultima["id"].entero(), precio.idlinea);
    EXPECT_DOUBLE_EQ(ultima["cantidad"].real(), 1.205);
    EXPECT_DOUBLE_EQ(ultima["pvp"].real(), 2.4896);
}

// Without a weight no line can be added, so the caller gets the product to weigh and no line id.
TEST_F(Codigos, EscanearProductoAPesar) {
    comercio::guardar_codigo(manzanas, "MZ-1");
    const auto r = comercio::escanear(cuenta, "mz-1");
    EXPECT_EQ(r.pesar, manzanas);
    EXPECT_FALSE(r.idlinea);
    EXPECT_TRUE(lineas().empty());
}

TEST_F(Codigos, EscanearNoEncontrado) {
    EXPECT_EQ(frase_de([&] { comercio::escanear(cuenta, VALOR_CERO); }), "Código no encontrado: 2100123000005");
    EXPECT_EQ(frase_de([&] { comercio::escanear(cuenta, " abc "); }), "Código no encontrado: abc");
    // The code is repeated in the message trimmed, in the case it was read, and cut at 30
    // characters.
    EXPECT_EQ(frase_de([&] { comercio::escanear(cuenta, QString(40, u'x')); }),
              QStringLiteral("Código no encontrado: ") + QString(30, u'x'));
    EXPECT_TRUE(lineas().empty());
}

// An unknown or already charged account is refused with its own sentence even though the barcode
// is a good one.
TEST_F(Codigos, EscanearPasaLosRechazosDeLaVenta) {
    EXPECT_EQ(frase_de([] { comercio::escanear(9999, LECHE_EAN); }), "Esa cuenta no existe");
    db::ejecutar("UPDATE tpv_cuenta SET abierta = 0 WHERE id = ?", {cuenta});
    EXPECT_EQ(frase_de([&] { comercio::escanear(cuenta, LECHE_EAN); }), "La cuenta ya está cobrada");
    EXPECT_TRUE(lineas().empty());
}

}  // namespace
