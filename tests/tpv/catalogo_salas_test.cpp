/*
 * Checks the zones of a room plan and their tables: creation, listing order, cleaning of names and
 * the refusals on deletion. zonas() returns the zones with their tables nested inside, so one call
 * shows names, positions and parent ids together. Tickets are inserted straight into tpv_cuenta,
 * which gives a table a history without going through a sale. Refusals with a sentence for the
 * user are compared through frase_de, while an unknown zone surfaces as a database error.
 */
#include "base.h"

#include "tpv/negocio.h"

#include <string>
#include <vector>

using namespace tpv;
using tpv::pruebas::ConBaseDeDatos;
using tpv::pruebas::frase_de;

namespace {

// "nombre:orden" of every zone, in listed order.
std::vector<std::string> lista() {
    std::vector<std::string> r;
    for (const auto& z : negocio::zonas()) r.push_back(z.nombre.toStdString() + ":" + std::to_string(z.orden));
    return r;
}

// A closed ticket (false) counts as a registered sale of the table, an open one (true) as a ticket
// still in use.
void cuenta(std::int64_t idmesa, bool abierta) {
    db::ejecutar("INSERT INTO tpv_cuenta (idmesa, abierta) VALUES (?, ?)", {idmesa, abierta});
}

class Salas : public ConBaseDeDatos {};

TEST_F(Salas, ZonasNuevasVanAlFinal) {
    EXPECT_TRUE(negocio::zonas().empty());
    const auto terraza = negocio::crear_zona(" Terraza ");
    negocio::crear_zona(QString::fromUtf8("Salón"));
    EXPECT_EQ(lista(), (std::vector<std::string>{"Terraza:0", "Salón:1"}));
    EXPECT_TRUE(negocio::zonas()[0].mesas.empty());

    const auto t1 = negocio::crear_mesa(terraza, "T1");
    negocio::crear_mesa(terraza, "T2");
    const auto mesas = negocio::zonas()[0].mesas;
    ASSERT_EQ(mesas.size(), 2u);
    EXPECT_EQ(mesas[0].id, t1);
    EXPECT_EQ(mesas[0].idzona, terraza);
    EXPECT_EQ(mesas[1].nombre.toStdString(), "T2");
    // Positions start at 0 within the zone, so the second table gets 1.
    EXPECT_EQ(mesas[1].orden, 1);
}

TEST_F(Salas, TrasBorrarLaPosicionEsElNumeroDeZonas) {
    const auto a = negocio::crear_zona("A");
    const auto b = negocio::crear_zona("B");
    negocio::crear_zona("C");
    // Deleting does not renumber: from A:0, B:1, C:2 only C:2 is left. The next position is the
    // number of zones, 1, so D is listed before the older C.
    negocio::borrar_zona(a);
    negocio::borrar_zona(b);
    negocio::crear_zona("D");
    EXPECT_EQ(lista(), (std::vector<std::string>{"D:1", "C:2"}));
    negocio::crear_zona("E");  // shares position 2 with the older C, which comes first
    EXPECT_EQ(lista(), (std::vector<std::string>{"D:1", "C:2", "E:2"}));
}

TEST_F(Salas, NombresLimpiosYCortados) {
    const auto z = negocio::crear_zona(QString(60, u'z'));
    // Zone names are cut at 50 characters, table names at 20, which here falls just after the "g"
    // of "grande".
    negocio::crear_mesa(z, "Mesa de la ventana grande");
    const auto zona = negocio::zonas()[0];
    EXPECT_EQ(zona.nombre, QString(50, u'z'));
    EXPECT_EQ(zona.mesas[0].nombre.toStdString(), "Mesa de la ventana g");
    EXPECT_EQ(frase_de([] { negocio::crear_zona("   "); }), "Indica el nombre de la zona");
    EXPECT_EQ(frase_de([&] { negocio::crear_mesa(z, "\t "); }), "Indica el nombre de la mesa");
    EXPECT_THROW(negocio::crear_mesa(z + 100, "M1"), db::ErrorBD);
    // The failed calls must leave nothing behind: still one zone with one table.
    EXPECT_EQ(negocio::zonas().size(), 1u);
    EXPECT_EQ(negocio::zonas()[0].mesas.size(), 1u);
}

TEST_F(Salas, ZonaConMesasNoSeBorra) {
    const auto z = negocio::crear_zona("Barra");
    const auto m = negocio::crear_mesa(z, "B1");
    EXPECT_EQ(frase_de([&] { negocio::borrar_zona(z); }), "No se puede borrar: la zona tiene mesas");
    // The same deletion succeeds once the last table is gone.
    negocio::borrar_mesa(m);
    negocio::borrar_zona(z);
    EXPECT_TRUE(negocio::zonas().empty());
    negocio::borrar_zona(99);  // nothing there: no failure
    negocio::borrar_mesa(99);
}

TEST_F(Salas, MesaConCuentasNoSeBorra) {
    const auto z = negocio::crear_zona("Salón");
    const auto cobrada = negocio::crear_mesa(z, "1");
    const auto ambas = negocio::crear_mesa(z, "2");
    cuenta(cobrada, false);
    cuenta(ambas, false);
    cuenta(ambas, true);
    EXPECT_EQ(frase_de([&] { negocio::borrar_mesa(cobrada); }), "No se puede borrar: la mesa tiene ventas registradas");
    // With both kinds of ticket on the table, the open one decides the message.
    EXPECT_EQ(frase_de([&] { negocio::borrar_mesa(ambas); }), "No se puede borrar: la mesa tiene una cuenta abierta");
    EXPECT_EQ(negocio::zonas()[0].mesas.size(), 2u);
}

}  // namespace
