/*
 * Checks the catalogue of taxes, categories and products against a real database. SetUp stores
 * four taxes, and the tests then create categories and products through negocio and read them
 * back, either with its own queries or with plain SQL where the raw columns matter. Two kinds of
 * failure are told apart: a refusal carries a sentence for the user, read with frase_de, while a
 * broken link between tables surfaces as db::ErrorBD. After a refusal the tests usually read the
 * row or count again, to show that nothing was written.
 */
#include "base.h"

#include "tpv/negocio.h"

#include <string>
#include <vector>

using namespace tpv;
using tpv::pruebas::ConBaseDeDatos;
using tpv::pruebas::frase_de;

namespace {

std::string t(const QString& s) { return s.toStdString(); }

// The query must return a row, since the result is dereferenced unchecked; COUNT(*) gives one even
// for an empty table.
long long contar(const QString& sql) { return db::uno(sql)->operator[](0).entero(); }

// Works for categories and products alike, as both have a descripcion column; the order of the
// rows is kept.
std::vector<std::string> nombres(const db::Filas& filas) {
    std::vector<std::string> r;
    for (const auto& f : filas) r.push_back(t(f["descripcion"].texto()));
    return r;
}

class Catalogo : public ConBaseDeDatos {
protected:
    void SetUp() override {
        // The base SetUp goes first because the insert needs its database. IVA7 is left out, and
        // later tests use it as the unknown tax.
        ConBaseDeDatos::SetUp();
        // Stored out of rate order on purpose.
        db::ejecutar("INSERT INTO impuestos VALUES ('IVA4', 'IVA 4%', 4.0), ('IVA0', 'Exento', 0.0), "
                     "('IVA21', 'IVA 21%', 21.0), ('IVA10', 'IVA 10%', 10.0)");
    }
};

TEST_F(Catalogo, ImpuestosDelMayorAlMenor) {
    std::vector<std::string> codigos;
    for (const auto& f : negocio::impuestos()) codigos.push_back(t(f["codimpuesto"].texto()));
    // The order follows the rate, not the code: sorting the codes as text, downwards, would put
    // IVA4 before IVA21.
    EXPECT_EQ(codigos, (std::vector<std::string>{"IVA21", "IVA10", "IVA4", "IVA0"}));
}

TEST_F(Catalogo, NombresEnOrdenDePuntoDeCodigo) {
    // By code point "Z" (U+005A) comes before "b" (U+0062) and "Ñ" (U+00D1) comes last, so
    // capitals precede small letters and no Spanish collation applies.
    for (const char* n : {"Ñoquis", "bebidas", "Zumos"}) negocio::crear_familia(QString::fromUtf8(n));
    EXPECT_EQ(nombres(negocio::familias()), (std::vector<std::string>{"Zumos", "bebidas", "Ñoquis"}));

    for (const char* n : {"Ñoquis", "bebidas", "Zumos"})
        negocio::crear_producto(QString::fromUtf8(n), std::nullopt, "IVA10", 1.0);
    EXPECT_EQ(nombres(negocio::productos()), (std::vector<std::string>{"Zumos", "bebidas", "Ñoquis"}));
}

TEST_F(Catalogo, CrearFamiliaLimpiaElNombreYCompruebaElDestino) {
    const QString cod = negocio::crear_familia("  Cafés  ");
    const auto f = db::uno("SELECT * FROM familias WHERE codfamilia = ?", {cod});
    EXPECT_EQ(t((*f)["descripcion"].texto()), "Cafés");
    EXPECT_EQ(t((*f)["destino"].texto()), "ticket");
    EXPECT_TRUE((*f)["madre"].nulo());
    EXPECT_TRUE((*f)["imagen"].nulo());

    // Category names are cut at 100 characters without a refusal.
    const QString largo = negocio::crear_familia(QString(150, u'x'));
    EXPECT_EQ(db::uno("SELECT descripcion FROM familias WHERE codfamilia = ?", {largo})->operator[](0).texto(),
              QString(100, u'x'));

    // The destination is case-sensitive: "Cocina" is refused and "cocina" accepted. In the next
    // call both arguments are wrong and the name is reported, so it is checked first.
    EXPECT_EQ(frase_de([] { negocio::crear_familia("Cocina", "Cocina"); }), "Destino no válido");
    EXPECT_EQ(frase_de([] { negocio::crear_familia("   ", "Cocina"); }), "Indica el nombre de la categoría");
    // An empty parent means no parent and is stored as NULL; kept as text it would point to a
    // category that does not exist.
    const QString cocina = negocio::crear_familia("Tapas", "cocina", QString());
    const auto c = db::uno("SELECT destino, madre FROM familias WHERE codfamilia = ?", {cocina});
    EXPECT_EQ(t((*c)["destino"].texto()), "cocina");
    EXPECT_TRUE((*c)["madre"].nulo());
    // Cafés, the long name and Tapas; the two refused calls added no row.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM familias"), 3);
}

TEST_F(Catalogo, MadreInexistenteLaRechazaLaBaseDeDatos) {
    // The parent is not checked with a sentence of its own: the failure comes from the database,
    // and no half-made category stays.
    EXPECT_THROW(negocio::crear_familia("Huérfana", "ticket", QStringLiteral("TPV9")), db::ErrorBD);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM familias"), 0);
}

TEST_F(Catalogo, SiguienteCodigoSaltaLosOcupados) {
    db::ejecutar("INSERT INTO familias (codfamilia, descripcion) VALUES ('TPV1', 'a'), ('TPV2', 'b'), ('TPV4', 'c')");
    // The gap at TPV3 is not filled: the new code comes after TPV4. Products are numbered apart
    // from categories, from 1 and without a prefix.
    EXPECT_EQ(t(negocio::crear_familia("d")), "TPV5");
    EXPECT_EQ(t(negocio::crear_producto("Uno", std::nullopt, "IVA21", 1.0)), "1");
    EXPECT_EQ(t(negocio::crear_producto("Dos", std::nullopt, "IVA21", 1.0)), "2");
}

TEST_F(Catalogo, RenombrarYCambiarDestino) {
    const QString cod = negocio::crear_familia("Bebidas");
    negocio::renombrar_familia(cod, " Bebidas frías ");
    negocio::destino_familia(cod, "barra");
    // The refused calls come after the good ones, so the values read below also show that a
    // refusal leaves the row alone.
    EXPECT_EQ(frase_de([&] { negocio::renombrar_familia(cod, " "); }), "Indica el nombre de la categoría");
    EXPECT_EQ(frase_de([&] { negocio::destino_familia(cod, "Barra"); }), "Destino no válido");
    const auto f = db::uno("SELECT descripcion, destino FROM familias WHERE codfamilia = ?", {cod});
    EXPECT_EQ(t((*f)["descripcion"].texto()), "Bebidas frías");
    EXPECT_EQ(t((*f)["destino"].texto()), "barra");
    // An unknown code changes nothing and reports nothing.
    negocio::renombrar_familia("TPV99", "Otra");
    negocio::destino_familia("TPV99", "cocina");
}

TEST_F(Catalogo, BorrarFamiliaConSubcategoriasLasNombraTodas) {
    const QString bebidas = negocio::crear_familia("Bebidas");
    // Zumos is created before Cafés, yet the message lists Cafés first: the names are sorted, not
    // given in order of creation.
    negocio::crear_familia("Zumos", "ticket", bebidas);
    const QString cafes = negocio::crear_familia("Cafés", "ticket", bebidas);
    negocio::crear_familia("Descafeinados", "ticket", cafes);  // deeper: not listed
    negocio::crear_producto("Agua", bebidas, "IVA10", 1.0);    // subcategories are reported first
    EXPECT_EQ(frase_de([&] { negocio::borrar_familia(bebidas); }),
              "No se puede borrar: tiene estas subcategorías: Cafés, Zumos. Muévelas o bórralas antes.");
    EXPECT_EQ(contar("SELECT COUNT(*) FROM familias"), 4);
}

TEST_F(Catalogo, BorrarFamiliaConArticulos) {
    const QString cod = negocio::crear_familia("Bebidas");
    const QString agua = negocio::crear_producto("Agua", cod, "IVA10", 1.0);
    const QString zumo = negocio::crear_producto("Zumo", cod, "IVA10", 2.0);
    // Zumo is withdrawn but Agua is still on sale, and one product on sale is enough to block the
    // deletion.
    negocio::borrar_producto(zumo);
    EXPECT_EQ(frase_de([&] { negocio::borrar_familia(cod); }),
              "No se puede borrar: la categoría tiene artículos (muévelos o bórralos antes)");

    // Only withdrawn products left: the category goes, they stay without one.
    negocio::borrar_producto(agua);
    negocio::borrar_familia(cod);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM familias"), 0);
    // The link to the category must be cleared in both rows, or they would point to a code that no
    // longer exists.
    for (const QString& ref : {agua, zumo}) {
        const auto p = negocio::producto(ref);
        ASSERT_TRUE(p);
        EXPECT_TRUE((*p)["codfamilia"].nulo());
    }
}

TEST_F(Catalogo, CrearProductoCompruebaEnOrden) {
    // The three checks run in the order name, tax, amount. This call fails all of them and the
    // following ones mend one at a time, so a different order would show a different sentence.
    EXPECT_EQ(frase_de([] { negocio::crear_producto(" ", std::nullopt, "IVA7", "abc"); }),
              "Indica el nombre del producto");
    EXPECT_EQ(frase_de([] { negocio::crear_producto("Agua", std::nullopt, "IVA7", "abc"); }), "Ese impuesto no existe");
    for (const char* precio : {"abc", "-1", "inf"})
        EXPECT_EQ(frase_de([&] { negocio::crear_producto("Agua", std::nullopt, "IVA10", precio); }), "Importe no válido")
            << precio;
    EXPECT_EQ(contar("SELECT COUNT(*) FROM productos"), 0);

    // Spanish notation: the dot groups thousands and the comma marks decimals, so "1.234,5" is
    // 1234.5. The empty category is stored as NULL.
    const QString ref = negocio::crear_producto("  Agua  ", QString(), "IVA10", "1.234,5");
    const auto p = negocio::producto(ref);
    EXPECT_EQ(t((*p)["descripcion"].texto()), "Agua");
    EXPECT_TRUE((*p)["codfamilia"].nulo());
    EXPECT_DOUBLE_EQ((*p)["pvp"].real(), 1234.5);
    // The caller gave only the code IVA10; producto() adds the rate of that tax to the row.
    EXPECT_DOUBLE_EQ((*p)["iva"].real(), 10.0);
    EXPECT_EQ((*p)["sevende"].entero(), 1);
    EXPECT_TRUE((*p)["duracion"].nulo());
    EXPECT_EQ((*p)["reservable"].entero(), 0);
}

TEST_F(Catalogo, ProductoRetiradoSeSigueEncontrandoYCambiandoDePrecio) {
    const QString ref = negocio::crear_producto("Agua", std::nullopt, "IVA10", 1.0);
    // Deleting a product only sets sevende to 0. The row stays, so productos() skips it while
    // producto() still finds it.
    negocio::borrar_producto(ref);
    negocio::borrar_producto(ref);  // twice: no failure
    EXPECT_TRUE(negocio::productos().empty());
    const auto p = negocio::producto(ref);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["sevende"].entero(), 0);

    negocio::cambiar_precio(ref, QStringLiteral("3,10"));
    EXPECT_DOUBLE_EQ((*negocio::producto(ref))["pvp"].real(), 3.1);
    // Zero is a valid price; negative amounts are not.
    negocio::cambiar_precio(ref, 0.0);
    EXPECT_DOUBLE_EQ((*negocio::producto(ref))["pvp"].real(), 0.0);

    // An unknown product is an error here, unlike in editar_producto, which passes over it in
    // silence.
    EXPECT_EQ(frase_de([] { negocio::cambiar_precio("99", 1.0); }), "Ese artículo no existe");
    EXPECT_EQ(frase_de([&] { negocio::cambiar_precio(ref, QStringLiteral("-1")); }), "Importe no válido");
    EXPECT_DOUBLE_EQ((*negocio::producto(ref))["pvp"].real(), 0.0);
}

TEST_F(Catalogo, Duracion) {
    const QString ref = negocio::crear_producto("Corte", std::nullopt, "IVA21", 15.0);
    // Reads the row afresh at each call, so a check never sees values from before the last write.
    auto leer = [&] { return *db::uno("SELECT duracion, reservable FROM productos WHERE referencia = ?", {ref}); };
    // Both limits are allowed: 5 and 480 minutes pass, 4 and 481 do not. Storing a duration also
    // makes the product reservable.
    for (int bien : {5, 480}) {
        negocio::guardar_duracion(ref, bien);
        EXPECT_EQ(leer()["duracion"].entero(), bien);
        EXPECT_EQ(leer()["reservable"].entero(), 1);
    }
    for (int mal : {4, 481, 0}) {
        EXPECT_EQ(frase_de([&] { negocio::guardar_duracion(ref, mal); }), "Duración no válida") << mal;
        // 480 is the last accepted value, so finding it again shows that the refused one was not
        // written.
        EXPECT_EQ(leer()["duracion"].entero(), 480);
    }
    // No value removes the duration and, with it, the reservable mark. Zero is not a way to do
    // this: it is refused above.
    negocio::guardar_duracion(ref, std::nullopt);
    EXPECT_TRUE(leer()["duracion"].nulo());
    EXPECT_EQ(leer()["reservable"].entero(), 0);
}

TEST_F(Catalogo, EditarProducto) {
    const QString cod = negocio::crear_familia("Bebidas");
    const QString ref = negocio::crear_producto("Agua", std::nullopt, "IVA10", 1.5);
    negocio::editar_producto(ref, " Agua mineral ", cod, "IVA21");
    auto p = *negocio::producto(ref);
    EXPECT_EQ(t(p["descripcion"].texto()), "Agua mineral");
    EXPECT_EQ(t(p["codfamilia"].texto()), t(cod));
    EXPECT_EQ(t(p["codimpuesto"].texto()), "IVA21");
    // Editing takes no price, so the old one must survive; cambiar_precio is the call that changes
    // it.
    EXPECT_DOUBLE_EQ(p["pvp"].real(), 1.5);

    EXPECT_EQ(frase_de([&] { negocio::editar_producto(ref, "", cod, "IVA21"); }), "Indica el nombre del producto");
    negocio::editar_producto("99", "Nada", std::nullopt, "IVA21");  // unknown: no failure
    // An unknown tax is reported by the database here, whereas crear_producto checks it first and
    // gives a sentence.
    EXPECT_THROW(negocio::editar_producto(ref, "Otra", std::nullopt, "IVA7"), db::ErrorBD);
    p = *negocio::producto(ref);
    // The failed edit carried a new name and no category as well; none of its fields may have been
    // applied.
    EXPECT_EQ(t(p["descripcion"].texto()), "Agua mineral");
    EXPECT_EQ(t(p["codfamilia"].texto()), t(cod));
    EXPECT_EQ(t(p["codimpuesto"].texto()), "IVA21");
}

}  // namespace
