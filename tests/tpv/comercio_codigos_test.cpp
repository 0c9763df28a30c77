#include "base.h"

#include "tpv/comercio.h"

#include <stdexcept>
#include <string>
#include <vector>

using namespace tpv;
using tpv::pruebas::ConBaseDeDatos;
using tpv::pruebas::frase_de;

static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

const QString LECHE_EAN = QStringLiteral("8412345000010");
const QString PESO_1234 = QStringLiteral("2100123012343");    // 1.234 kg of scale code 00123
const QString PRECIO_300 = QStringLiteral("2100123003006");   // 3.00 € of scale code 00123
const QString VALOR_CERO = QStringLiteral("2100123000005");

// One call of the sales service as escanear made it.
struct Llamada {
    std::int64_t idcuenta;
    QString referencia;
    double cant;
    std::optional<QString> codagente;
    std::optional<double> pvp;
    bool juntar;
};

class Codigos : public ConBaseDeDatos {
protected:
    void SetUp() override {
        ConBaseDeDatos::SetUp();
        db::ejecutar("INSERT INTO impuestos VALUES ('IVA4', 'IVA 4%', 4.0)");
        leche = negocio::crear_producto("Leche entera 1 L", std::nullopt, "IVA4", 0.95);
        comercio::guardar_codigo(leche, LECHE_EAN);
        manzanas = negocio::crear_producto("Manzanas", std::nullopt, "IVA4", 2.49);
        comercio::guardar_peso(manzanas, true, "00123");
        comercio::fijar_anadir_linea([this](std::int64_t idcuenta, const QString& referencia, double cant,
                                            const std::optional<QString>& codagente, std::optional<double> pvp,
                                            bool juntar) -> std::int64_t {
            llamadas.push_back({idcuenta, referencia, cant, codagente, pvp, juntar});
            return 100 + static_cast<std::int64_t>(llamadas.size());
        });
    }
    void TearDown() override {
        comercio::fijar_anadir_linea({});
        ConBaseDeDatos::TearDown();
    }
    QString codbarras(const QString& ref) {
        return db::uno("SELECT codbarras FROM productos WHERE referencia = ?", {ref})->operator[](0).texto();
    }

    QString leche, manzanas;
    std::vector<Llamada> llamadas;
};

TEST_F(Codigos, GuardarCodigoNormaliza) {
    comercio::guardar_codigo(manzanas, " abc-12 ");
    EXPECT_EQ(codbarras(manzanas).toStdString(), "ABC-12");
    comercio::guardar_codigo(manzanas, "");
    EXPECT_TRUE(db::uno("SELECT codbarras FROM productos WHERE referencia = ?", {manzanas})->operator[](0).nulo());
    // Digit runs of other lengths carry no check digit.
    for (const char* sin_control : {"12345678901", "12345678901234", "12345"}) {
        comercio::guardar_codigo(manzanas, sin_control);
        EXPECT_EQ(codbarras(manzanas).toStdString(), sin_control);
    }
    comercio::guardar_codigo(leche, LECHE_EAN);  // its own barcode again
}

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
    const QString cifras = "El código de balanza son 5 cifras (el que tiene el artículo en la balanza)";
    for (const QString& malo : {QStringLiteral("0123"), QStringLiteral("001234"), QStringLiteral("0012a"),
                                QString::fromUtf8("٠٠١٢٣")})
        EXPECT_EQ(frase_de([&] { comercio::guardar_peso(leche, true, malo); }), cifras) << malo.toStdString();
    EXPECT_EQ(frase_de([&] { comercio::guardar_peso(leche, true, " 00123 "); }),
              "Ese código de balanza ya lo tiene otro artículo");
    auto leer = [&] { return *db::uno("SELECT peso, codbalanza FROM productos WHERE referencia = ?", {leche}); };
    EXPECT_EQ(leer()["peso"].entero(), 0);
    EXPECT_TRUE(leer()["codbalanza"].nulo());

    comercio::guardar_peso(leche, false, " 00124 ");
    EXPECT_EQ(leer()["codbalanza"].texto().toStdString(), "00124");
    comercio::guardar_peso(leche, true, "");
    EXPECT_EQ(leer()["peso"].entero(), 1);
    EXPECT_TRUE(leer()["codbalanza"].nulo());
    comercio::guardar_peso(manzanas, true, "00123");  // its own code again
}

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
    negocio::cambiar_precio(manzanas, 25.0);
    EXPECT_FALSE(comercio::buscar_codigo(medio_gramo));
    negocio::cambiar_precio(manzanas, 0.0);
    EXPECT_FALSE(comercio::buscar_codigo(PRECIO_300));
    db::ejecutar("UPDATE productos SET pvp = 1e308 WHERE referencia = ?", {manzanas});
    EXPECT_FALSE(comercio::buscar_codigo(PRECIO_300));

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

    db::ajustar("balanza_prefijo", "");
    EXPECT_EQ(comercio::buscar_codigo(propio)->referencia, leche);
    EXPECT_FALSE(comercio::buscar_codigo(PESO_1234));

    db::ajustar("balanza_prefijo", 21);  // a number counts as its digits
    EXPECT_EQ(comercio::buscar_codigo(PESO_1234)->referencia, manzanas);
    db::ajustar("balanza_prefijo", "3");
    EXPECT_FALSE(comercio::buscar_codigo(PESO_1234));
}

TEST_F(Codigos, CodigoDeBarras) {
    comercio::guardar_codigo(leche, "ABC-1");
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
    db::ejecutar("UPDATE productos SET controlstock = 1, stock = 0.5");
    const auto etiqueta = comercio::escanear(7, PESO_1234, QStringLiteral("2"));
    EXPECT_FALSE(etiqueta.pesar);
    EXPECT_EQ(etiqueta.idlinea, 101);
    EXPECT_EQ(etiqueta.aviso.value_or("-").toStdString(), "Ojo: de «Manzanas» solo quedan 0,5");

    const auto barras = comercio::escanear(7, LECHE_EAN);
    EXPECT_EQ(barras.idlinea, 102);
    EXPECT_EQ(barras.aviso.value_or("-").toStdString(), "Ojo: de «Leche entera 1 L» solo quedan 0,5");
    db::ejecutar("UPDATE productos SET stock = 1");
    EXPECT_FALSE(comercio::escanear(7, LECHE_EAN).aviso);  // one unit read, one left

    ASSERT_EQ(llamadas.size(), 3u);
    EXPECT_EQ(llamadas[0].idcuenta, 7);
    EXPECT_EQ(llamadas[0].referencia, manzanas);
    EXPECT_DOUBLE_EQ(llamadas[0].cant, 1.234);
    EXPECT_EQ(llamadas[0].codagente, QStringLiteral("2"));
    EXPECT_FALSE(llamadas[0].pvp);
    EXPECT_FALSE(llamadas[0].juntar);  // every label gets a line of its own
    EXPECT_EQ(llamadas[1].referencia, leche);
    EXPECT_DOUBLE_EQ(llamadas[1].cant, 1.0);
    EXPECT_FALSE(llamadas[1].codagente);
    EXPECT_TRUE(llamadas[1].juntar);

    db::ajustar("balanza_formato", "precio");
    comercio::escanear(7, PRECIO_300);
    EXPECT_EQ(llamadas.back().pvp, 2.4896);
    EXPECT_FALSE(llamadas.back().juntar);
}

TEST_F(Codigos, EscanearProductoAPesar) {
    comercio::guardar_codigo(manzanas, "MZ-1");
    const auto r = comercio::escanear(7, "mz-1");
    EXPECT_EQ(r.pesar, manzanas);
    EXPECT_FALSE(r.idlinea);
    EXPECT_TRUE(llamadas.empty());
}

TEST_F(Codigos, EscanearNoEncontrado) {
    EXPECT_EQ(frase_de([] { comercio::escanear(7, VALOR_CERO); }), "Código no encontrado: 2100123000005");
    EXPECT_EQ(frase_de([] { comercio::escanear(7, " abc "); }), "Código no encontrado: abc");
    EXPECT_EQ(frase_de([] { comercio::escanear(7, QString(40, u'x')); }), QStringLiteral("Código no encontrado: ") + QString(30, u'x'));
    EXPECT_TRUE(llamadas.empty());
}

TEST_F(Codigos, EscanearPasaLosRechazosDeLaVenta) {
    comercio::fijar_anadir_linea([](std::int64_t, const QString&, double, const std::optional<QString>&,
                                    std::optional<double>, bool) -> std::int64_t {
        throw TpvError(QStringLiteral("La cuenta ya está cobrada"));
    });
    EXPECT_EQ(frase_de([] { comercio::escanear(7, LECHE_EAN); }), "La cuenta ya está cobrada");

    comercio::fijar_anadir_linea({});
    try {
        comercio::escanear(7, LECHE_EAN);
        ADD_FAILURE();
    } catch (const TpvError&) {
        ADD_FAILURE() << "not a user error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Venta no disponible");
    }
}

}  // namespace
