/*
 * Writes the example data of each business type to a database and compares the stored rows with
 * exact lists. The fixture first loads the taxes; a test may then drop picture files in the assets
 * folder, and only after that runs the example writer inside a transaction, because a picture is
 * linked only if its file is already there. The results are read back with SQL that joins several
 * columns into one string, so a whole row is compared at once.
 */
#include "base.h"

#include "tpv/comercio.h"
#include "tpv/negocio.h"
#include "tpv/ui_rutas.h"

#include <QDir>
#include <QFile>

#include <stdexcept>
#include <string>
#include <vector>

using namespace tpv;
using tpv::pruebas::ConBaseDeDatos;

namespace {

// The result is used without checking that there is a row, so the query must always return one, as
// COUNT(*) does.
long long contar(const char* sql) { return db::uno(QString::fromUtf8(sql))->operator[](0).entero(); }

// One column of every row of a query, as text.
std::vector<std::string> columna(const char* sql) {
    // Only the first column is read. In SQLite joining a NULL with || makes the whole text NULL,
    // which is why the queries wrap optional columns in IFNULL.
    std::vector<std::string> r;
    for (const auto& f : db::todos(QString::fromUtf8(sql))) r.push_back(f[0].texto().toStdString());
    return r;
}

class Ejemplos : public pruebas::ConAssets {
protected:
    void SetUp() override {
        // The base goes first: the inserts below need the database already open.
        ConAssets::SetUp();
        // These tests call _ejemplos directly and skip the installation that would store the
        // taxes, while the example products carry codes such as IVA21.
        for (const auto& i : negocio::IMPUESTOS())
            db::ejecutar("INSERT INTO impuestos VALUES (?, ?, ?)", {i.codimpuesto, i.descripcion, i.iva});
    }
    // Opening for writing is enough to create the file, and it stays empty: what counts is that it
    // exists, not what it holds. A failed assertion leaves this helper but does not stop the
    // calling test.
    void dibujo(const char* clave) {
        QFile f(ruta(QStringLiteral("assets/ejemplos/%1.png").arg(QString::fromUtf8(clave))));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // An exception thrown by _ejemplos passes through the transaction to the caller, as the test
    // of the unknown type needs.
    static void ejemplos(const char* tipo) { db::tx([&] { negocio::_ejemplos(QString::fromUtf8(tipo)); }); }
};

TEST_F(Ejemplos, Peluqueria) {
    ejemplos("peluqueria");
    EXPECT_EQ(columna("SELECT codfamilia || ' ' || descripcion || ' ' || destino FROM familias ORDER BY codfamilia"),
              (std::vector<std::string>{"TPV1 Servicios ticket", "TPV2 Productos ticket"}));
    // References are stored as text, so they are cast to sort as numbers; otherwise 10 would come
    // before 2. Services have a duration and can be booked, while the products for sale show - and
    // 0.
    EXPECT_EQ(columna("SELECT referencia || ' ' || descripcion || ' ' || codfamilia || ' ' || pvp || ' ' || "
                      "IFNULL(duracion, '-') || ' ' || reservable FROM productos ORDER BY CAST(referencia AS INTEGER)"),
              (std::vector<std::string>{"1 Corte TPV1 15.0 30 1", "2 Corte y peinado TPV1 22.0 45 1",
                                        "3 Tinte TPV1 35.0 90 1", "4 Barba TPV1 10.0 15 1",
                                        "5 Champú TPV2 12.0 - 0", "6 Mascarilla TPV2 14.0 - 0"}));
    // Counts the exceptions to the rule, so 0 means that no product has another tax. A NULL tax
    // would not be counted, since NULL <> 'IVA21' is not true in SQL.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM productos WHERE codimpuesto <> 'IVA21'"), 0);
    EXPECT_EQ(columna("SELECT codagente || ' ' || nombre FROM agentes"), (std::vector<std::string>{"1 Profesional 1"}));
    // Counts are never negative, so the sum is 0 only when both tables are empty.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_zona") + contar("SELECT COUNT(*) FROM tpv_mesa"), 0);
}

TEST_F(Ejemplos, Bar) {
    ejemplos("bar");
    EXPECT_EQ(columna("SELECT id || ' ' || nombre || ' ' || orden FROM tpv_zona ORDER BY id"),
              (std::vector<std::string>{"1 Barra 0", "2 Terraza 1"}));
    // Zone, name and order run together: 1B10 is table B1 of zone 1 in position 0, and 2T43 is T4
    // of zone 2 in position 3. Positions start again at 0 in each zone.
    EXPECT_EQ(columna("SELECT idzona || nombre || orden FROM tpv_mesa ORDER BY id"),
              (std::vector<std::string>{"1B10", "1B21", "1B32", "1B43", "1B54", "1B65", "2T10", "2T21", "2T32",
                                        "2T43"}));
    EXPECT_EQ(columna("SELECT codfamilia || ' ' || descripcion || ' ' || destino FROM familias ORDER BY codfamilia"),
              (std::vector<std::string>{"TPV1 Bebidas barra", "TPV2 Tapas cocina"}));
    EXPECT_EQ(columna("SELECT descripcion || ' ' || pvp FROM productos ORDER BY CAST(referencia AS INTEGER)"),
              (std::vector<std::string>{"Caña 2.5", "Copa de vino 3.0", "Refresco 2.8", "Café 1.5", "Agua 1.8",
                                        "Tortilla 3.0", "Patatas bravas 5.0", "Calamares 8.0"}));
    EXPECT_EQ(contar("SELECT COUNT(*) FROM productos WHERE codimpuesto <> 'IVA10' OR duracion IS NOT NULL"), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM agentes"), 0);
}

TEST_F(Ejemplos, Restaurante) {
    ejemplos("restaurante");
    EXPECT_EQ(columna("SELECT nombre FROM tpv_zona ORDER BY orden"), (std::vector<std::string>{"Salón", "Terraza"}));
    // One row per zone with its table names joined: plain numbers in the dining room, a T in front
    // on the terrace.
    EXPECT_EQ(columna("SELECT group_concat(nombre, ',') FROM tpv_mesa GROUP BY idzona ORDER BY idzona"),
              (std::vector<std::string>{"1,2,3,4,5,6,7,8", "T1,T2,T3,T4"}));
    EXPECT_EQ(columna("SELECT codfamilia || ' ' || descripcion || ' ' || destino FROM familias ORDER BY codfamilia"),
              (std::vector<std::string>{"TPV1 Bebidas barra", "TPV2 Entrantes cocina", "TPV3 Principales cocina",
                                        "TPV4 Postres cocina"}));
    EXPECT_EQ(columna("SELECT descripcion || ' ' || codfamilia || ' ' || pvp FROM productos "
                      "ORDER BY CAST(referencia AS INTEGER)"),
              (std::vector<std::string>{"Agua TPV1 1.8", "Refresco TPV1 2.8", "Caña TPV1 2.5", "Copa de vino TPV1 3.0",
                                        "Café TPV1 1.5", "Ensalada mixta TPV2 8.5", "Croquetas TPV2 7.0",
                                        "Entrecot TPV3 18.0", "Pasta TPV3 11.0", "Pescado del día TPV3 16.0",
                                        "Tarta de queso TPV4 5.0", "Flan TPV4 4.0"}));
    EXPECT_EQ(contar("SELECT COUNT(*) FROM agentes"), 0);
    // No picture shipped in this assets folder: none stored.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM productos WHERE imagen IS NOT NULL") +
                  contar("SELECT COUNT(*) FROM familias WHERE imagen IS NOT NULL"),
              0);
}

TEST_F(Ejemplos, Comercio) {
    // Both files have to exist before the examples are written. The first matches a product, the
    // second a category that must stay without a picture.
    dibujo("manzanas");
    dibujo("frutas");  // the shop's categories never get one
    ejemplos("comercio");

    // Name and depth of each category in the order the tree is walked, with 0 for the top level,
    // so the list checks nesting and order together.
    std::vector<std::string> arbol;
    for (const auto& e : comercio::arbol())
        arbol.push_back(e.familia["descripcion"].texto().toStdString() + " " + std::to_string(e.nivel));
    EXPECT_EQ(arbol, (std::vector<std::string>{"Alimentación 0", "Frutas 1", "Lácteos 1", "Yogures 2", "Droguería 0"}));
    // Frutas is listed ahead of its sibling Lácteos in the tree although its code is TPV4, so the
    // tree does not follow the order of the codes.
    EXPECT_EQ(columna("SELECT codfamilia FROM familias WHERE descripcion = 'Frutas'"), (std::vector<std::string>{"TPV4"}));

    // Goods sold by weight have peso 1 and a scale code but no barcode; packaged goods are the
    // other way round. The leading zeros of 00123 show that the scale code is kept as text.
    EXPECT_EQ(columna("SELECT referencia || ' ' || descripcion || ' ' || codfamilia || ' ' || codimpuesto || ' ' || pvp "
                      "|| ' ' || IFNULL(codbarras, '-') || ' ' || IFNULL(codbalanza, '-') || ' ' || peso || ' ' || "
                      "stock || ' ' || stockmin FROM productos ORDER BY CAST(referencia AS INTEGER)"),
              (std::vector<std::string>{
                  "1 Leche entera 1 L TPV2 IVA4 0.95 8412345000010 - 0 48.0 12.0",
                  "2 Yogur natural pack 4 TPV3 IVA10 1.6 8412345000027 - 0 20.0 6.0",
                  "3 Yogur griego pack 4 TPV3 IVA10 2.4 8412345000034 - 0 12.0 4.0",
                  "4 Manzanas TPV4 IVA4 2.49 - 00123 1 25.0 5.0",
                  "5 Plátanos TPV4 IVA4 1.99 - 00124 1 30.0 5.0",
                  "6 Detergente 3 L TPV5 IVA21 6.95 8412345000041 - 0 10.0 3.0",
                  "7 Papel higiénico 12 rollos TPV5 IVA21 4.5 8412345000058 - 0 15.0 5.0",
              }));
    // The check digit has to be right as well. In 8412345000010 the odd places add up to 17 and
    // the even ones to 11, so 17 + 3 * 11 = 50 and the last digit is 0.
    for (const auto& c : columna("SELECT codbarras FROM productos WHERE codbarras IS NOT NULL"))
        EXPECT_TRUE(util::ean_valido(QString::fromStdString(c))) << c;
    EXPECT_EQ(contar("SELECT COUNT(*) FROM productos WHERE controlstock <> 1 OR ventasinstock <> 0"), 0);
    EXPECT_EQ(columna("SELECT referencia || ' ' || imagen FROM productos WHERE imagen IS NOT NULL"),
              (std::vector<std::string>{"4 asset:ejemplos/manzanas.png"}));
    EXPECT_EQ(contar("SELECT COUNT(*) FROM familias WHERE imagen IS NOT NULL"), 0);
    // The opening stock is written straight to the product, with no stock movement to go with it.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_zona") + contar("SELECT COUNT(*) FROM agentes") +
                  contar("SELECT COUNT(*) FROM tpv_movimiento_stock"),
              0);
}

TEST_F(Ejemplos, DibujosQueExisten) {
    // The key is the name in lower case, without accents and with hyphens for spaces, so Caña
    // looks for cana. The third picture belongs to a dish the bar does not have and must not
    // appear anywhere.
    for (const char* clave : {"cana", "bebidas", "pescado-del-dia"}) dibujo(clave);
    ejemplos("bar");
    EXPECT_EQ(columna("SELECT descripcion || ' ' || imagen FROM familias WHERE imagen IS NOT NULL"),
              (std::vector<std::string>{"Bebidas asset:ejemplos/bebidas.png"}));
    EXPECT_EQ(columna("SELECT descripcion || ' ' || imagen FROM productos WHERE imagen IS NOT NULL"),
              (std::vector<std::string>{"Caña asset:ejemplos/cana.png"}));
}

// Every example name finds the picture of its own key when that picture ships; the shop's
// categories never get one.
TEST_F(Ejemplos, CadaNombreConSuDibujo) {
    struct Caso {
        const char* tipo;
        std::vector<const char*> familias, productos;  // keys in creation order; "" for no picture
        std::vector<const char*> dibujos;              // pictures shipped besides those keys
    };
    // The pictures listed apart for the shop are the ones its category names would match, present
    // to prove that they are ignored.
    const Caso casos[] = {
        {"peluqueria",
         {"servicios", "productos"},
         {"corte", "corte-y-peinado", "tinte", "barba", "champu", "mascarilla"},
         {}},
        {"bar",
         {"bebidas", "tapas"},
         {"cana", "copa-de-vino", "refresco", "cafe", "agua", "tortilla", "patatas-bravas", "calamares"},
         {}},
        {"restaurante",
         {"bebidas", "entrantes", "principales", "postres"},
         {"agua", "refresco", "cana", "copa-de-vino", "cafe", "ensalada-mixta", "croquetas", "entrecot", "pasta",
          "pescado-del-dia", "tarta-de-queso", "flan"},
         {}},
        {"comercio",
         {"", "", "", "", ""},
         {"leche-entera-1-l", "yogur-natural-pack-4", "yogur-griego-pack-4", "manzanas", "platanos", "detergente-3-l",
          "papel-higienico-12-rollos"},
         {"alimentacion", "lacteos", "yogures", "frutas", "drogueria"}},
    };
    // Turns keys into the text the queries give back: an empty key becomes -, the same mark IFNULL
    // puts for a missing picture.
    auto referencias = [](const std::vector<const char*>& claves) {
        std::vector<std::string> r;
        for (const char* c : claves) r.push_back(*c ? std::string("asset:ejemplos/") + c + ".png" : "-");
        return r;
    };
    for (const Caso& c : casos) {
        // The taxes go in again because SetUp only filled the first database. The assets folder is
        // not renewed, so pictures of earlier types are still there for the later ones.
        db::abrir(ruta(QStringLiteral("%1.sqlite3").arg(QString::fromUtf8(c.tipo))));  // a new database each
        for (const auto& i : negocio::IMPUESTOS())
            db::ejecutar("INSERT INTO impuestos VALUES (?, ?, ?)", {i.codimpuesto, i.descripcion, i.iva});
        for (const auto* lista : {&c.familias, &c.productos, &c.dibujos})
            for (const char* clave : *lista)
                if (*clave) dibujo(clave);
        ejemplos(c.tipo);
        // Drops the three letters in front and sorts by the number, TPV4 as 4, which gives the
        // creation order the keys are listed in.
        EXPECT_EQ(columna("SELECT IFNULL(imagen, '-') FROM familias ORDER BY CAST(SUBSTR(codfamilia, 4) AS INTEGER)"),
                  referencias(c.familias))
            << c.tipo;
        EXPECT_EQ(columna("SELECT IFNULL(imagen, '-') FROM productos ORDER BY CAST(referencia AS INTEGER)"),
                  referencias(c.productos))
            << c.tipo;
    }
}

// The exception has to come out of the transaction, and the counts then prove that nothing was
// left behind.
TEST_F(Ejemplos, TipoDesconocidoNoEscribeNada) {
    EXPECT_THROW(ejemplos("hotel"), std::out_of_range);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM familias") + contar("SELECT COUNT(*) FROM productos"), 0);
}

}  // namespace
