// The product editor's save: every field together, or none of them.
#include "base.h"

#include "tpv/comercio.h"

#include <functional>

using namespace tpv;
using tpv::pruebas::frase_de;

namespace {

// "ref" is the product being edited. "otro" exists to own the barcode ABC-999, so that a save can
// collide with it.
class Ficha : public pruebas::ConBaseDeDatos {
protected:
    void SetUp() override {
        ConBaseDeDatos::SetUp();
        db::ejecutar("INSERT INTO impuestos VALUES ('IVA10', 'IVA 10%', 10.0), ('IVA21', 'IVA 21%', 21.0)");
        ref = negocio::crear_producto("Queso", std::nullopt, "IVA10", 4.0);
        otro = negocio::crear_producto("Pan", std::nullopt, "IVA10", 1.0);
        comercio::guardar_codigo(otro, "ABC-999");
    }
    // A form that is valid as a whole and differs from what SetUp stored in the fields the tests
    // compare, so a value written by mistake shows. Price and minimum are text, as typed.
    static comercio::FichaProducto ficha() {
        return {.descripcion = "Queso curado",
                .codfamilia = std::nullopt,
                .codimpuesto = "IVA21",
                .pvp = QStringLiteral("12,5"),
                .tienda = comercio::FichaProducto::Tienda{.codbarras = "abc-123",
                                                          .peso = true,
                                                          .codbalanza = "01234",
                                                          .control = true,
                                                          .minimo = "2,5",
                                                          .sin_stock = true}};
    }
    db::Fila fila() const { return comercio::_producto(ref); }
    QString ref, otro;
};

// Typed text is converted on the way in: "12,5" is stored as 12.5, "abc-123" as "ABC-123" and
// "2,5" as 2.5.
TEST_F(Ficha, GuardaCadaCampo) {
    comercio::guardar_producto(ref, ficha());
    const db::Fila p = fila();
    EXPECT_EQ(p["descripcion"].texto(), "Queso curado");
    EXPECT_EQ(p["codimpuesto"].texto(), "IVA21");
    EXPECT_EQ(p["pvp"].real(), 12.5);
    EXPECT_EQ(p["codbarras"].texto(), "ABC-123");
    EXPECT_EQ(p["codbalanza"].texto(), "01234");
    EXPECT_EQ(p["peso"].entero(), 1);
    EXPECT_EQ(p["controlstock"].entero(), 1);
    EXPECT_EQ(p["stockmin"].real(), 2.5);
    EXPECT_EQ(p["ventasinstock"].entero(), 1);
}

TEST_F(Ficha, UnCampoRechazadoNoDejaNadaDelGuardado) {
    // "estropear" spoils one field of an otherwise valid form. An empty "frase" means that any
    // sentence will do, as long as there is one.
    struct Caso {
        const char* que;
        std::function<void(comercio::FichaProducto&)> estropear;
        QString frase;
    };
    const Caso casos[] = {
        {"nombre vacío", [](auto& f) { f.descripcion = "  "; }, ""},
        {"precio que no es un importe", [](auto& f) { f.pvp = QStringLiteral("doce"); }, "Importe no válido"},
        {"código de otro", [](auto& f) { f.tienda->codbarras = "ABC-999"; }, ""},
        {"mínimo que no es un número", [](auto& f) { f.tienda->minimo = "mucho"; }, "Importe no válido"},
    };
    for (const Caso& c : casos) {
        // Each case starts from a fresh form, so the spoilt field is the one reason for the
        // refusal.
        comercio::FichaProducto f = ficha();
        c.estropear(f);
        const QString frase = frase_de([&] { comercio::guardar_producto(ref, f); });
        EXPECT_FALSE(frase.isEmpty()) << c.que;
        if (!c.frase.isEmpty()) EXPECT_EQ(frase, c.frase) << c.que;
        // The row is read again after the refusal. Name, tax and stock control are checked in
        // cases where their new values were valid, since those must not be stored either.
        const db::Fila p = fila();
        EXPECT_EQ(p["descripcion"].texto(), "Queso") << c.que;
        EXPECT_EQ(p["pvp"].real(), 4.0) << c.que;
        EXPECT_EQ(p["codimpuesto"].texto(), "IVA10") << c.que;
        EXPECT_TRUE(p["codbarras"].texto().isEmpty()) << c.que;
        EXPECT_EQ(p["controlstock"].entero(), 0) << c.que;
    }
}

}  // namespace
