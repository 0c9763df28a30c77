// Employees and professionals.

#include "tpv/base.h"
#include "tpv/negocio.h"

#include <gtest/gtest.h>

namespace tpv::pruebas {
namespace {


class NegocioPersonal : public ConBaseDeDatos {
protected:
    // An employee without a PIN hash, to keep scrypt out of tests that do not sign in.
    void empleado(const QString& nick, const QString& nombre, const std::optional<QString>& codagente) {
        // The professional goes in first, so the code carried by the user row already has its
        // agentes row. Without a code no agentes row is made at all.
        if (codagente) db::ejecutar("INSERT INTO agentes (codagente, nombre) VALUES (?, ?)", {*codagente, nombre});
        db::ejecutar("INSERT INTO usuarios (nick, nombre, codagente) VALUES (?, ?, ?)", {nick, nombre, codagente});
    }
    // A table name cannot be a bound parameter, so it is pasted into the SQL: pass fixed names.
    // COUNT(*) yields one row even for an empty table, so the result can be dereferenced
    // unchecked.
    static long long cuenta(const char* tabla) {
        return db::uno(QString("SELECT COUNT(*) FROM %1").arg(tabla))->operator[](0).entero();
    }
};

// The slug is lower-case ASCII, with each run of other characters turned into one hyphen and at
// most 30 characters. A name with nothing usable gives "x", so a nick built from it is never just
// the prefix.
TEST(NegocioSlug, Casos) {
    const std::pair<QString, QString> casos[] = {
        {"José Pérez", "jose-perez"},
        {"Ñandú  &  Cía.", "nandu-cia"},
        {"ﬁ Ｊｏｓé", "fi-jose"},  // compatibility forms decompose to ASCII
        {"¡¿!?", "x"},
        {"日本", "x"},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "abcdefghijklmnopqrstuvwxyzabcd"},
        {"abcdefghijklmnopqrstuvwxyzabc defg", "abcdefghijklmnopqrstuvwxyzabc-"},  // cut after the trim
        {"-Ana-", "ana"},
    };
    for (const auto& [nombre, slug] : casos) EXPECT_EQ(negocio::_slug(nombre), slug) << nombre.toStdString();
}

// A deactivated employee keeps the usuarios row, so its nick stays taken and the next José Pérez
// gets "-2". Names are trimmed before the slug is made, so the padded one counts as a third
// namesake and gets "-3".
TEST_F(NegocioPersonal, NicksNumeradosAunqueElPrimeroEsteDeBaja) {
    EXPECT_EQ(negocio::crear_empleado("José Pérez", "1234"), "emp-jose-perez");
    negocio::baja_empleado("emp-jose-perez");
    EXPECT_EQ(negocio::crear_empleado("José Pérez", "1234"), "emp-jose-perez-2");
    EXPECT_EQ(negocio::crear_empleado("  José Pérez ", "1234"), "emp-jose-perez-3");
    EXPECT_EQ(negocio::crear_empleado("★", "1234"), "emp-x");
}

TEST_F(NegocioPersonal, EmpleadoNuevoConSuProfesional) {
    // The typed name decodes once to "Tom &amp; Jerry", and the slug comes from that decoded text:
    // its "amp" survives in the nick, where a second decoding would have given "emp-tom-jerry".
    const QString nick = negocio::crear_empleado("  Tom &amp;amp; Jerry ", "٠١٢٣٤");
    EXPECT_EQ(nick, "emp-tom-amp-jerry");
    const auto lista = negocio::empleados();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0].usuario, nick);
    EXPECT_EQ(lista[0].nombre, "Tom &amp; Jerry");  // decoded once
    EXPECT_EQ(lista[0].codagente, "1");
    EXPECT_FALSE(lista[0].encargado);
    const auto profesionales = negocio::agentes();
    ASSERT_EQ(profesionales.size(), 1u);
    EXPECT_EQ(profesionales[0].codagente, "1");
    EXPECT_EQ(profesionales[0].nombre, "Tom &amp; Jerry");  // the same name, not decoded twice
    const auto fila = db::uno("SELECT * FROM usuarios");
    // The length is counted in characters: the five Arabic-Indic digits take ten bytes in UTF-8
    // but are stored as 5.
    EXPECT_EQ((*fila)["pin_largo"].entero(), 5);
    EXPECT_EQ((*fila)["activo"].entero(), 1);
    EXPECT_EQ((*fila)["admin"].entero(), 0);
    EXPECT_EQ(negocio::identificar(nick, "٠١٢٣٤").codagente, "1");
}

// Some inputs are wrong in two ways, which fixes the order of the checks. A blank name with PIN
// "12" complains about the name, and cambiar_pin("admin", "123") complains about the PIN although
// the table has no users.
TEST_F(NegocioPersonal, RechazosSinEscribirNada) {
    EXPECT_EQ(frase_de([] { negocio::crear_empleado("   ", "12"); }), "Indica el nombre del empleado");
    EXPECT_EQ(frase_de([] { negocio::crear_empleado("Ana", "12a4"); }), "El PIN debe tener de 4 a 6 números");
    EXPECT_EQ(frase_de([] { negocio::crear_agente(" &#9; "); }), "Indica el nombre");
    EXPECT_EQ(frase_de([] { negocio::cambiar_pin("admin", "123"); }), "El PIN debe tener de 4 a 6 números");
    EXPECT_EQ(frase_de([] { negocio::cambiar_pin("nadie", "1234"); }), "Ese usuario no existe");
    EXPECT_EQ(cuenta("usuarios"), 0);
    EXPECT_EQ(cuenta("agentes"), 0);
}

TEST_F(NegocioPersonal, CambiarPinValeParaCualquierUsuario) {
    // The row is an owner, and inactive: neither stops a PIN change, unlike encargado() and
    // baja_empleado(), which refuse an admin row.
    db::ejecutar("INSERT INTO usuarios (nick, nombre, admin, activo) VALUES ('admin', 'Dueña', 1, 0)");
    negocio::cambiar_pin("admin", "987654");
    const auto fila = db::uno("SELECT pin_hash, pin_largo FROM usuarios");
    EXPECT_TRUE(negocio::_pin_correcto((*fila)["pin_hash"].texto(), "987654"));
    EXPECT_EQ((*fila)["pin_largo"].entero(), 6);
}

TEST_F(NegocioPersonal, EncargadoSoloParaEmpleados) {
    db::ejecutar("INSERT INTO usuarios (nick, nombre, admin) VALUES ('admin', 'Dueña', 1)");
    empleado("emp-eva", "Eva", std::nullopt);
    for (const char* nick : {"admin", "nadie"}) {
        EXPECT_EQ(frase_de([&] { negocio::encargado(nick, true); }), "Ese empleado no existe");
        EXPECT_EQ(frase_de([&] { negocio::baja_empleado(nick); }), "Ese empleado no existe");
    }
    // An untouched owner row adds up to 0 + 1 = 1. A promotion that slipped through would make it
    // 2, a deactivation 0.
    EXPECT_EQ(db::uno("SELECT encargado + activo FROM usuarios WHERE nick = 'admin'")->operator[](0).entero(), 1);
    negocio::encargado("emp-eva", true);
    EXPECT_TRUE(negocio::empleados().at(0).encargado);
    negocio::baja_empleado("emp-eva");  // without a professional: only deactivated
    negocio::encargado("emp-eva", false);  // still allowed once deactivated
    EXPECT_EQ(db::uno("SELECT encargado, activo FROM usuarios WHERE nick = 'emp-eva'")->json().dump(),
              R"({"encargado":0,"activo":0})");
    EXPECT_TRUE(negocio::empleados().empty());
}

TEST_F(NegocioPersonal, EncargadoYBajaQuedanAnotadosConQuienLosHace) {
    empleado("emp-leo", "Leo", "1");
    const negocio::Operador ana{QStringLiteral("admin"), QStringLiteral("Ana"), true, true, {}};
    negocio::encargado("emp-leo", true, ana);
    negocio::encargado("emp-leo", false, ana);
    negocio::baja_empleado("emp-leo", ana);
    // A refusal writes no entry.
    EXPECT_EQ(frase_de([&] { negocio::baja_empleado("nadie", ana); }), "Ese empleado no existe");
    EXPECT_EQ(frase_de([&] { negocio::encargado("nadie", true, ana); }), "Ese empleado no existe");

    const db::Filas r = negocio::registro(std::nullopt, std::nullopt);
    ASSERT_EQ(r.size(), 3u);
    // Expected newest first, the reverse of the calls above. The detail names the employee
    // affected, while nick and nombre in the row are those of the operator who acted.
    const std::pair<const char*, const char*> esperadas[] = {
        {"baja-empleado", "Leo"}, {"encargado", "Leo deja de ser encargado"}, {"encargado", "Leo pasa a encargado"}};
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i]["accion"].texto(), esperadas[i].first);
        EXPECT_EQ(r[i]["detalle"].texto(), esperadas[i].second);
        EXPECT_EQ(r[i]["nick"].texto(), "admin");
        EXPECT_EQ(r[i]["nombre"].texto(), "Ana");
    }
    // The leave and its entry are one: a leave that fails on the way leaves no entry and no change.
    empleado("emp-eva", "Eva", "2");
    // The trigger makes the agentes half of the leave fail. The deactivation in usuarios and the
    // log entry must then be rolled back with it: the log stays at 3 rows and activo at 1.
    db::ejecutar("CREATE TRIGGER sin_bajas BEFORE UPDATE OF baja ON agentes BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_THROW(negocio::baja_empleado("emp-eva", ana), std::exception);
    EXPECT_EQ(negocio::registro(std::nullopt, std::nullopt).size(), 3u);
    EXPECT_EQ(db::uno("SELECT activo FROM usuarios WHERE nick = 'emp-eva'")->operator[](0).entero(), 1);
}

TEST_F(NegocioPersonal, BajaRetiraAlProfesionalConservandoSuNombre) {
    fijar_hora("2025-03-01 10:00:00");
    empleado("emp-leo", "Leo", "1");
    negocio::baja_empleado("emp-leo");
    // Leaving dates the professional's row instead of deleting it. The row drops out of agentes(),
    // yet nombre_agente() still finds the name, which past records that hold the code can go on
    // showing.
    EXPECT_EQ(db::uno("SELECT baja FROM agentes")->operator[](0).texto(), "2025-03-01");
    EXPECT_TRUE(negocio::agentes().empty());
    EXPECT_TRUE(negocio::usuarios_tpv().empty());
    EXPECT_EQ(negocio::nombre_agente(QString("1")), "Leo");
    EXPECT_EQ(negocio::nombre_agente(std::nullopt), "");
    EXPECT_EQ(negocio::nombre_agente(QString("9")), "");
    fijar_hora("2025-03-05 10:00:00");
    // A repeated leave is not refused: it overwrites the earlier date, so 2025-03-01 becomes
    // 2025-03-05.
    negocio::baja_agente("1");
    negocio::baja_agente("9");  // no such professional: nothing happens
    EXPECT_EQ(db::uno("SELECT baja FROM agentes")->operator[](0).texto(), "2025-03-05");
}

TEST_F(NegocioPersonal, CodigosYOrdenDeProfesionales) {
    db::ejecutar("INSERT INTO agentes (codagente, nombre) VALUES ('1', 'ana'), ('3', 'Zoe')");
    // With 1 and 3 taken the new code is 4: the gap at 2 is not filled.
    EXPECT_EQ(negocio::crear_agente(" Álex "), "4");
    QStringList nombres;
    for (const auto& a : negocio::agentes()) nombres << a.nombre;
    // By bytes, "Z" (0x5A) comes before "a" (0x61), and "Á" starts with 0xC3 in UTF-8, after every
    // ASCII letter. Sorting by locale would give another order.
    EXPECT_EQ(nombres, (QStringList{"Zoe", "ana", "Álex"}));  // the database's byte order
}

}  // namespace
}  // namespace tpv::pruebas
