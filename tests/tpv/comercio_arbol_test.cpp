/*
 * Checks how the category tree is read and rearranged, with rows in a database. Categories are
 * created first, then lista() flattens arbol() into "name level" strings, so one comparison covers
 * order, depth and which categories appear. descendientes() and mover_familia() work on the same
 * rows, and a move changes what both readers return.
 */
#include "base.h"

#include "tpv/comercio.h"

#include <string>
#include <vector>

using namespace tpv;
using tpv::pruebas::ConBaseDeDatos;
using tpv::pruebas::frase_de;

namespace {

// "nombre nivel" of every entry, in tree order.
std::vector<std::string> lista() {
    std::vector<std::string> r;
    for (const auto& e : comercio::arbol())
        r.push_back(e.familia["descripcion"].texto().toStdString() + " " + std::to_string(e.nivel));
    return r;
}

// The members hold category codes and stay empty until a test calls tienda().
class Arbol : public ConBaseDeDatos {
protected:
    // The shop's example categories.
    void tienda() {
        // A mother has to be created before her children, because they are given the code returned
        // for her.
        alimentacion = negocio::crear_familia(QString::fromUtf8("Alimentación"));
        lacteos = negocio::crear_familia(QString::fromUtf8("Lácteos"), "ticket", alimentacion);
        yogures = negocio::crear_familia("Yogures", "ticket", lacteos);
        frutas = negocio::crear_familia("Frutas", "ticket", alimentacion);
        drogueria = negocio::crear_familia(QString::fromUtf8("Droguería"));
    }
    QString alimentacion, lacteos, yogures, frutas, drogueria;
};

TEST_F(Arbol, Vacio) {
    EXPECT_TRUE(comercio::arbol().empty());
    EXPECT_TRUE(comercio::descendientes("TPV1").empty());
}

// Siblings come by name, not by creation: Frutas precedes Lácteos, which was created first.
// descendientes() leaves out the category asked for, and an unknown code gives an empty set
// instead of an error.
TEST_F(Arbol, CadaCategoriaAntesDeSuSubarbol) {
    tienda();
    EXPECT_EQ(lista(), (std::vector<std::string>{"Alimentación 0", "Frutas 1", "Lácteos 1", "Yogures 2", "Droguería 0"}));
    EXPECT_EQ(comercio::descendientes(alimentacion), (std::set<QString>{lacteos, yogures, frutas}));
    EXPECT_TRUE(comercio::descendientes(yogures).empty());
    EXPECT_TRUE(comercio::descendientes("TPV99").empty());
}

TEST_F(Arbol, MadreDesconocidaCuentaComoPrimerNivel) {
    negocio::crear_familia("bebidas");
    negocio::crear_familia(QString::fromUtf8("Ñoquis"));
    // With foreign keys on, the mother 'NADA' would be refused. The order expected below goes by
    // code point, so capitals come before "bebidas" and Ñ after the plain letters.
    db::ejecutar("PRAGMA foreign_keys = OFF");
    db::ejecutar("INSERT INTO familias (codfamilia, descripcion, madre) VALUES ('H1', 'Zumos', 'NADA'), "
                 "('H2', 'Huevos', '')");
    db::ejecutar("PRAGMA foreign_keys = ON");
    EXPECT_EQ(lista(), (std::vector<std::string>{"Huevos 0", "Zumos 0", "bebidas 0", "Ñoquis 0"}));
}

// N0 to N51 are nested in one another. arbol() stops after level 50 and so drops N51, while
// descendientes() of the first code, TPV1, returns the 51 below it.
TEST_F(Arbol, CadenaMasHondaQueElLimite) {
    std::optional<QString> madre;
    for (int i = 0; i < 52; ++i) madre = negocio::crear_familia(QStringLiteral("N%1").arg(i), "ticket", madre);
    const auto entradas = comercio::arbol();
    ASSERT_EQ(entradas.size(), 51u);
    for (int i = 0; i <= 50; ++i) {
        EXPECT_EQ(entradas[i].nivel, i);
        EXPECT_EQ(entradas[i].familia["descripcion"].texto(), QStringLiteral("N%1").arg(i));
    }
    EXPECT_EQ(comercio::descendientes("TPV1").size(), 51u);  // no depth limit there
}

// A and B are each other's mother, so neither is reached from the first level. Going down from A
// leads back to A through B, which is why A is among its own descendants.
TEST_F(Arbol, CicloNoApareceYDescendientesTermina) {
    negocio::crear_familia("Suelta");
    const QString a = negocio::crear_familia("A");
    const QString b = negocio::crear_familia("B", "ticket", a);
    db::ejecutar("UPDATE familias SET madre = ? WHERE codfamilia = ?", {b, a});
    EXPECT_EQ(lista(), (std::vector<std::string>{"Suelta 0"}));
    EXPECT_EQ(comercio::descendientes(a), (std::set<QString>{a, b}));
}

TEST_F(Arbol, MoverNuncaDentroDeSiMisma) {
    tienda();
    const QString ciclo = "Una categoría no puede ir dentro de sí misma ni de una de sus subcategorías";
    EXPECT_EQ(frase_de([&] { comercio::mover_familia(alimentacion, alimentacion); }), ciclo);
    EXPECT_EQ(frase_de([&] { comercio::mover_familia(alimentacion, yogures); }), ciclo);
    EXPECT_EQ(frase_de([&] { comercio::mover_familia(alimentacion, QStringLiteral("TPV99")); }),
              "La categoría madre no existe");
    EXPECT_EQ(lista(), (std::vector<std::string>{"Alimentación 0", "Frutas 1", "Lácteos 1", "Yogures 2", "Droguería 0"}));

    // No mother and a null string both mean the first level, stored as NULL.
    for (const std::optional<QString>& arriba : {std::optional<QString>(), std::optional<QString>(QString())}) {
        comercio::mover_familia(alimentacion, arriba);
        EXPECT_TRUE(db::uno("SELECT madre FROM familias WHERE codfamilia = ?", {alimentacion})->operator[](0).nulo());
    }
    comercio::mover_familia("TPV99", std::nullopt);  // no such category: nothing happens
}

TEST_F(Arbol, MoverLlevaElSubarbol) {
    tienda();
    comercio::mover_familia(yogures, drogueria);
    EXPECT_EQ(lista(), (std::vector<std::string>{"Alimentación 0", "Frutas 1", "Lácteos 1", "Droguería 0", "Yogures 1"}));
    EXPECT_TRUE(comercio::descendientes(lacteos).empty());

    // Lácteos goes under Frutas and then Frutas under Droguería, so Lácteos ends at level 2 by
    // following its mother.
    comercio::mover_familia(lacteos, frutas);
    comercio::mover_familia(frutas, drogueria);
    EXPECT_EQ(lista(), (std::vector<std::string>{"Alimentación 0", "Droguería 0", "Frutas 1", "Lácteos 2", "Yogures 1"}));
}

}  // namespace
