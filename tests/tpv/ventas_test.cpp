/*
 * Checks the sales module by calling its functions against a database and comparing what they
 * return with the rows they leave behind. The tests follow a sale from opening an account, through
 * adding, merging, sending and correcting lines, to the shift that sums up the charges. State
 * lives in the database, so a test often uses direct SQL to put a row into the condition it needs
 * and then goes through the module again. Refusals are compared by their exact Spanish sentence,
 * and several tests also count rows to show that a refused call wrote nothing. The clock comes
 * from the fixture, which makes stored times predictable.
 */
#include "ventas_fixture.h"

using namespace tpv;
using tpv::pruebas::ConVentas;
using J = nlohmann::ordered_json;

namespace {

// Adds shortcuts to the shared fixture for settings, line rows, operators and charges. The helpers
// are static and keep no state of their own, so what they change is in the database.
class Ventas : public ConVentas {
protected:
    static void tipo(const char* t) { db::ajustar(QStringLiteral("tipo"), t); }
    // The result is dereferenced without a check, so the id must belong to a line that still
    // exists. After a removal, look at _lineas instead.
    static db::Fila linea(std::int64_t id) { return *db::uno("SELECT * FROM tpv_cuenta_linea WHERE id = ?", {id}); }
    // Wraps an operator in an optional so that it can share a braced list with an empty
    // negocio::Op, since a range-for over such a list needs one common type.
    static std::optional<negocio::Operador> con(const negocio::Operador& o) { return o; }
    // A charge row booked by hand to a shift, with an empty invoice behind it.
    static void cobro(std::int64_t idcaja, double efectivo, double tarjeta, double bizum,
                      std::optional<std::int64_t> idcuenta = std::nullopt) {
        // Without an account id, a new account is opened before the transaction starts.
        const std::int64_t c = idcuenta ? *idcuenta : ventas::abrir_cuenta();
        db::tx([&] {
            // The charge row needs the invoice id, so the invoice is created first, inside the
            // same transaction as the insert.
            const std::int64_t f = facturas::crear(facturas::SERIE_SIMPLIFICADA, {});
            db::ejecutar(
                "INSERT INTO tpv_cobro (idcuenta, idcaja, idfactura, efectivo, tarjeta, bizum) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                {c, idcaja, f, efectivo, tarjeta, bizum});
        });
    }
};

// --- frame -----------------------------------------------------------------------------

TEST_F(Ventas, EncolarGuardaElDocumentoSinEscaparNadaFueraDeAscii) {
    const ticket::Documento doc{{ticket::_texto(QStringLiteral("Señal 10,00 €"))}, true, false};
    const std::int64_t id = ventas::encolar(QStringLiteral("ticket"), doc);
    const db::Fila f = *db::uno("SELECT * FROM tpv_impresion WHERE id = ?", {id});
    EXPECT_EQ(f["destino"].texto(), QStringLiteral("ticket"));
    // The text is compared whole, so key order and the space after each colon and comma matter. A
    // plain dump() from nlohmann would leave those spaces out and fail here.
    EXPECT_EQ(f["documento"].texto(),
              QStringLiteral(R"({"lineas": [{"t": "texto", "v": "Señal 10,00 €", "align": "left", "bold": false, "size": 1}], )"
                             R"("cortar": true, "cajon": false})"));
    EXPECT_TRUE(f["impreso"].nulo());
    // Reading the stored text back must give an equal document, so writer and reader have to
    // change together.
    EXPECT_EQ(ticket::de_registro(J::parse(f["documento"].texto().toStdString())), doc);
}

// An option that was never stored counts as on, while a stored value follows its truthiness:
// false, 0, an empty string and null turn it off, true and 1 turn it on.
TEST_F(Ventas, OpcionesDeCobro) {
    struct Caso {
        std::optional<J> guardado;
        bool esperado;
    };
    for (const Caso& c : {Caso{std::nullopt, true}, Caso{J(false), false}, Caso{J(0), false}, Caso{J(""), false},
                          Caso{J(nullptr), false}, Caso{J(true), true}, Caso{J(1), true}}) {
        // Clearing the table keeps one case from leaking into the next and makes the case without
        // a value a real absence.
        db::ejecutar("DELETE FROM ajustes");
        if (c.guardado) db::ajustar(QStringLiteral("cobro_cajon"), *c.guardado);
        EXPECT_EQ(ventas::opcion_cobro(QStringLiteral("cobro_cajon")), c.esperado)
            << (c.guardado ? c.guardado->dump() : "nada");
    }
}

TEST_F(Ventas, RecordarTicketGuardaLaEleccionYNuncaLanza) {
    // The order matters: ending on true leaves a stored row holding true, which the refused write
    // below needs.
    for (const bool con_ticket : {false, true}) {
        ventas::recordar_ticket(con_ticket);
        EXPECT_EQ(db::ajuste(QStringLiteral("cobro_imprimir")), J(con_ticket));
        EXPECT_EQ(ventas::opcion_cobro(QStringLiteral("cobro_imprimir")), con_ticket);
    }
    // A store that refuses the write: the choice stays as it was and nothing is thrown.
    db::ejecutar("CREATE TRIGGER sin_ajuste BEFORE UPDATE ON ajustes WHEN NEW.clave = 'cobro_imprimir' "
                 "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END");
    // The trigger fires on updates of an existing row and RAISE(ABORT) makes the statement fail.
    // Asking for false while true is stored lets the next check tell a refused write from a
    // successful one.
    EXPECT_NO_THROW(ventas::recordar_ticket(false));
    EXPECT_EQ(db::ajuste(QStringLiteral("cobro_imprimir")), J(true));
}

TEST_F(Ventas, AhoraSinFraccionesDeSegundo) {
    pruebas::fijar_hora(QStringLiteral("2025-03-02 09:05:03"));
    // The expected text has zero-padded fields and stops at the seconds, the same shape as the
    // times written by hand in the SQL of these tests.
    EXPECT_EQ(ventas::_ahora(), QStringLiteral("2025-03-02 09:05:03"));
}

// --- tickets -----------------------------------------------------------------------------

TEST_F(Ventas, AbrirCuentaDeMesaDevuelveLaAbiertaSinCambiarResponsable) {
    // The arguments are appointment, table and operator, in that order.
    const std::int64_t a = ventas::abrir_cuenta(std::nullopt, 5, admin());
    // A second opening on an occupied table returns the same id, and the employee does not replace
    // the admin, ana, as the person in charge.
    EXPECT_EQ(ventas::abrir_cuenta(std::nullopt, 5, empleado()), a);
    const db::Fila c = ventas::_cuenta_abierta(a);
    EXPECT_EQ(c["idmesa"].entero(), 5);
    EXPECT_EQ(c["responsable"].texto(), QStringLiteral("ana"));

    // Table and appointment: the table wins and the appointment is not stored.
    db::ejecutar("INSERT INTO tpv_cita (id, inicio, duracion, nombre_cliente) VALUES (1, '2025-03-01 10:00', 30, 'X')");
    const std::int64_t b = ventas::abrir_cuenta(1, 3);
    EXPECT_TRUE(ventas::_cuenta_abierta(b)["idcita"].nulo());

    // Table 0 is no table; no operator leaves no one in charge.
    const std::int64_t d = ventas::abrir_cuenta(std::nullopt, 0);
    EXPECT_TRUE(ventas::_cuenta_abierta(d)["idmesa"].nulo());
    EXPECT_TRUE(ventas::_cuenta_abierta(d)["responsable"].nulo());
    EXPECT_EQ(ventas::_cuenta_abierta(ventas::abrir_cuenta(1))["idcita"].entero(), 1);

    // The count is taken just before the refused call, to show that an unknown table leaves no
    // half-made account behind.
    const long long antes = filas("tpv_cuenta");
    EXPECT_EQ(pruebas::frase_de([&] { ventas::abrir_cuenta(std::nullopt, 99, admin()); }),
              QStringLiteral("Esa mesa no existe"));
    EXPECT_EQ(filas("tpv_cuenta"), antes);
}

TEST_F(Ventas, NombresDeCuentaSegunMesaYTipoDeNegocio) {
    const std::int64_t suelta = ventas::abrir_cuenta();
    EXPECT_EQ(ventas::nombre_cuenta(ventas::_cuenta_abierta(ventas::abrir_cuenta(std::nullopt, 3))),
              QStringLiteral("Mesa 3"));
    // Table 7 is shown as T1, so the label cannot be built from the table id.
    EXPECT_EQ(ventas::nombre_cuenta(ventas::_cuenta_abierta(ventas::abrir_cuenta(std::nullopt, 7))),
              QStringLiteral("Mesa T1"));
    // An unknown table and no table both give an empty optional here, whereas opening an account
    // on an unknown table throws.
    EXPECT_FALSE(ventas::nombre_mesa(99));
    EXPECT_FALSE(ventas::nombre_mesa(std::nullopt));
    struct Caso {
        const char* tipo;
        QString nombre, sitio;
    };
    for (const Caso& c : {Caso{"bar", "Barra #", "Barra"}, Caso{"restaurante", "Barra #", "Barra"},
                          Caso{"peluqueria", "Ticket #", "Mostrador"}, Caso{"comercio", "Ticket #", "Mostrador"}}) {
        // The business type changes while the account stays the same, so its name has to be worked
        // out from the current setting and not fixed at opening. With id 4 it would read Barra 4
        // in a bar and Ticket 4 in a shop.
        tipo(c.tipo);
        EXPECT_EQ(ventas::nombre_cuenta(suelta, std::nullopt), c.nombre + QString::number(suelta)) << c.tipo;
        EXPECT_EQ(ventas::_sin_mesa(), c.sitio) << c.tipo;
    }
}

// Lines are rounded to cents one by one and then added. Rounding looks at the real binary value of
// the product, and an exact tie goes to the even cent, so 0.125 gives 0.12 and not 0.13.
TEST_F(Ventas, TotalDeCuentaSumaLasLineasAlCentimo) {
    struct Caso {
        std::vector<std::pair<double, double>> lineas;  // quantity, price
        double total;
    };
    // 1.5 × 1.99 lies just below 2.985; 0.5 × 2.99 just above 1.495; 0.125 is an exact tie.
    // The last three lines are 2.89, 0.885 (just above, so 0.89) and 0.23: 4.01, though they add up to 4.005.
    for (const Caso& c : {Caso{{{1.5, 1.99}}, 2.98}, Caso{{{0.5, 2.99}}, 1.5}, Caso{{{0.125, 1.00}}, 0.12},
                          Caso{{{0.5, 5.78}, {0.5, 1.77}, {0.25, 0.92}}, 4.01}}) {
        const std::int64_t id = ventas::abrir_cuenta();
        // An explicit price and merging turned off keep each pair as its own line, so that it is
        // rounded separately.
        for (const auto& [cantidad, pvp] : c.lineas)
            ventas::anadir_linea(id, QStringLiteral("CANA"), cantidad, std::nullopt, pvp, false);
        // This compares doubles exactly, so the sum must come out as the same double as the
        // literal, with no leftover from adding binary fractions.
        EXPECT_EQ(ventas::total_cuenta(id), c.total) << c.lineas.size() << " líneas";
    }
    EXPECT_EQ(ventas::total_cuenta(ventas::abrir_cuenta()), 0.0);
    // An unknown account totals zero here, while ventas::cuenta throws for the same id.
    EXPECT_EQ(ventas::total_cuenta(999), 0.0);
}

TEST_F(Ventas, RegistroDeCuentaParaLaPantalla) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3, admin());
    ventas::anadir_linea(id, QStringLiteral("CANA"), 2, std::nullopt);
    const J c = ventas::cuenta(id);
    std::vector<std::string> claves;
    // J is an ordered_json, so items() walks the keys in insertion order and the comparison below
    // checks their order as well as their names.
    for (const auto& [k, v] : c.items()) claves.push_back(k);
    EXPECT_EQ(claves, (std::vector<std::string>{"id", "abierta", "apartada", "nota", "idcita", "idmesa", "nombre",
                                                "lineas", "total", "cobrado", "senal_pagada", "responsable",
                                                "comensales", "nota_cocina"}));
    EXPECT_EQ(c["abierta"], true);
    EXPECT_EQ(c["nota"], "");
    EXPECT_EQ(c["nota_cocina"], "");
    EXPECT_EQ(c["nombre"], "Mesa 3");
    EXPECT_EQ(c["lineas"].size(), 1u);
    EXPECT_EQ(c["lineas"][0]["descripcion"], "Caña");
    // Two units at the catalogue price of 1.50 make 3.0.
    EXPECT_EQ(c["total"], 3.0);
    EXPECT_EQ(c["cobrado"], 0.0);
    EXPECT_EQ(c["responsable"], "ana");
    EXPECT_EQ(pruebas::frase_de([&] { ventas::cuenta(999); }), QStringLiteral("Esa cuenta no existe"));
}

TEST_F(Ventas, CuentasVaciasQueSePuedenReutilizar) {
    db::ejecutar("INSERT INTO tpv_cita (id, inicio, duracion, nombre_cliente) VALUES (1, '2025-03-01 10:00', 30, 'X')");
    const std::int64_t a = ventas::abrir_cuenta();
    ventas::abrir_cuenta(std::nullopt, 3);  // on a table
    ventas::abrir_cuenta(1);                // from an appointment
    ticket({{"CANA", 1}});                  // has a line
    const std::int64_t aparcada = ventas::abrir_cuenta();
    db::ejecutar("UPDATE tpv_cuenta SET apartada = 1 WHERE id = ?", {aparcada});
    const std::int64_t b = ventas::abrir_cuenta();
    // Six accounts were opened and two remain, in the order they were opened. A table, an
    // appointment, a line or the set-aside flag is each enough to rule an account out.
    EXPECT_EQ(ventas::cuentas_abiertas_vacias(), (std::vector<std::int64_t>{a, b}));
}

TEST_F(Ventas, CuentaCobradaOInexistente) {
    const std::int64_t id = ticket({{"CANA", 1}});
    db::ejecutar("UPDATE tpv_cuenta SET apartada = 1 WHERE id = ?", {id});
    // Setting an account aside does not close it; clearing abierta below is what makes it count as
    // charged.
    EXPECT_NO_THROW(ventas::_cuenta_abierta(id));
    db::ejecutar("UPDATE tpv_cuenta SET abierta = 0 WHERE id = ?", {id});
    struct Caso {
        std::int64_t id;
        QString error;
    };
    for (const Caso& c : {Caso{id, "La cuenta ya está cobrada"}, Caso{999, "Esa cuenta no existe"}}) {
        EXPECT_EQ(pruebas::frase_de([&] { ventas::anadir_linea(c.id, QStringLiteral("CANA"), 1, std::nullopt); }),
                  c.error);
    }
}

// --- lines -------------------------------------------------------------------------------

TEST_F(Ventas, CuandoSeJuntanLasUnidadesEnUnaLinea) {
    // juntar is what the caller asks for and se_junta is what should happen, since a request to
    // merge can still end in a separate line.
    struct Caso {
        const char* nombre;
        const char* preparar;  // SQL on the existing line ?1
        std::optional<QString> agente;
        double pvp;
        bool juntar;
        bool se_junta;
    };
    // Each case changes one thing against the first. Prices match within a small tolerance: a gap
    // of 0.00004 merges and one of 0.00006 does not. An empty note or agent counts as none. A sent
    // line never takes more units here, even one meant for the ticket.
    const std::vector<Caso> casos = {
        {"igual", "", std::nullopt, 1.50, true, true},
        {"precio casi igual", "", std::nullopt, 1.50004, true, true},
        {"precio distinto", "", std::nullopt, 1.50006, true, false},
        {"enviada", "UPDATE tpv_cuenta_linea SET enviada = 1 WHERE id = ?", std::nullopt, 1.50, true, false},
        {"enviada a ticket", "UPDATE tpv_cuenta_linea SET enviada = 1, destino = 'ticket' WHERE id = ?", std::nullopt,
         1.50, true, false},
        {"nota de cocina", "UPDATE tpv_cuenta_linea SET nota_cocina = 'sin hielo' WHERE id = ?", std::nullopt, 1.50,
         true, false},
        {"nota vacía", "UPDATE tpv_cuenta_linea SET nota_cocina = '' WHERE id = ?", std::nullopt, 1.50, true, true},
        {"servida", "UPDATE tpv_cuenta_linea SET servida = '2025-03-01 10:00:00' WHERE id = ?", std::nullopt, 1.50,
         true, false},
        {"renombrada", "UPDATE tpv_cuenta_linea SET descripcion = 'Caña grande' WHERE id = ?", std::nullopt, 1.50, true,
         false},
        {"otro profesional", "", QStringLiteral("3"), 1.50, true, false},
        {"profesional vacío", "", QStringLiteral(""), 1.50, true, true},
        {"juntar falso", "", std::nullopt, 1.50, false, false},
    };
    for (const Caso& c : casos) {
        const std::int64_t id = ventas::abrir_cuenta();
        const std::int64_t primera = ventas::anadir_linea(id, QStringLiteral("CANA"), 1, std::nullopt);
        // Tests the first character, so an empty string means there is no SQL to run.
        if (*c.preparar) db::ejecutar(QString::fromUtf8(c.preparar), {primera});
        const std::int64_t r = ventas::anadir_linea(id, QStringLiteral("CANA"), 1, c.agente, c.pvp, c.juntar);
        const auto ls = ventas::_lineas(id);
        if (c.se_junta) {
            EXPECT_EQ(r, primera) << c.nombre;
            // ASSERT leaves the test at once on a wrong size, which protects the indexing that
            // follows.
            ASSERT_EQ(ls.size(), 1u) << c.nombre;
            EXPECT_EQ(ls[0]["cantidad"].real(), 2.0) << c.nombre;
            EXPECT_EQ(ls[0]["pvp"].real(), 1.50) << c.nombre;  // the merged line keeps its own price
        } else {
            EXPECT_NE(r, primera) << c.nombre;
            ASSERT_EQ(ls.size(), 2u) << c.nombre;
            // The separate line keeps the price it was given, such as 1.50006, without rounding it
            // to cents.
            EXPECT_EQ(ls[1]["pvp"].real(), c.pvp) << c.nombre;
        }
    }
}

TEST_F(Ventas, LineaNuevaTomaDestinoYNombreDelProducto) {
    producto("LARGO", QString(150, u'á'), 1, "IVA21", "");
    const std::int64_t id = ventas::abrir_cuenta();
    EXPECT_EQ(linea(ventas::anadir_linea(id, "TOST", 1, std::nullopt))["destino"].texto(), QStringLiteral("cocina"));
    EXPECT_EQ(linea(ventas::anadir_linea(id, "CORTE", 1, std::nullopt))["destino"].texto(), QStringLiteral("ticket"));
    const db::Fila l = linea(ventas::anadir_linea(id, "LARGO", 1, QStringLiteral("")));
    EXPECT_EQ(l["destino"].texto(), QStringLiteral("ticket"));
    // The name of 150 letters is cut to 100. The limit counts characters and not UTF-8 bytes, as á
    // takes two bytes.
    EXPECT_EQ(l["descripcion"].texto(), QString(100, u'á'));
    // The agent was passed as an empty string and is stored as NULL, which agrees with the merge
    // rule that treats both as no agent.
    EXPECT_TRUE(l["codagente"].nulo());
    EXPECT_EQ(l["enviada"].entero(), 0);

    for (double mala : {0.0, -1.0}) {
        // The quantity is checked first.
        EXPECT_EQ(pruebas::frase_de([&] { ventas::anadir_linea(999, "CANA", mala, std::nullopt); }),
                  QStringLiteral("Cantidad no válida"));
    }
    EXPECT_EQ(pruebas::frase_de([&] { ventas::anadir_linea(id, "NADA", 1, std::nullopt); }),
              QStringLiteral("Ese producto no existe"));
}

TEST_F(Ventas, SubirUnaLineaEnviadaPoneLasUnidadesAparte) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    // A price of 1.80 instead of the catalogue's 1.50 shows which of the two the extra units take.
    const std::int64_t enviada = ventas::anadir_linea(id, "CANA", 2, std::nullopt, 1.80);
    db::ejecutar("UPDATE tpv_cuenta_linea SET enviada = 1 WHERE id = ?", {enviada});

    // An employee may raise a sent line. It stays at the 2 units already sent, and the difference,
    // 5 - 2 = 3, goes to an unsent line.
    ventas::cambiar_cantidad(enviada, 5, empleado());
    auto ls = ventas::_lineas(id);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0]["cantidad"].real(), 2.0);
    EXPECT_EQ(ls[1]["cantidad"].real(), 3.0);
    EXPECT_EQ(ls[1]["pvp"].real(), 1.50);  // catalogue price, not the sent line's
    EXPECT_EQ(ls[1]["enviada"].entero(), 0);

    // With an unsent matching line of 1 already there, that line takes the extra units.
    ventas::cambiar_cantidad(ls[1]["id"].entero(), 1);
    ventas::cambiar_cantidad(enviada, 5);
    ls = ventas::_lineas(id);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0]["cantidad"].real(), 2.0);
    // The sent line still holds 2, so asking for 5 adds 3 again, this time to the line lowered to
    // 1: 1 + 3 = 4.
    EXPECT_EQ(ls[1]["cantidad"].real(), 4.0);
}

TEST_F(Ventas, LineasEnviadasSoloLasCambiaElAdministrador) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    const std::int64_t l = ventas::anadir_linea(id, "CANA", 5, std::nullopt);
    db::ejecutar("UPDATE tpv_cuenta_linea SET enviada = 1 WHERE id = ?", {l});
    const QString base = QStringLiteral("Esa línea ya se envió a cocina/barra: solo el administrador puede ");
    struct Caso {
        const char* verbo;
        // Taking the operator as a parameter lets the same three actions run with nobody
        // identified and with an employee.
        std::function<void(const negocio::Op&)> hacer;
    };
    const std::vector<Caso> casos = {
        {"bajarla", [&](const negocio::Op& op) { ventas::cambiar_cantidad(l, 3, op); }},
        {"cambiarla", [&](const negocio::Op& op) { ventas::cambiar_nombre(l, QStringLiteral("Doble"), op); }},
        {"quitarla", [&](const negocio::Op& op) { ventas::quitar_linea(l, op); }},
    };
    for (const Caso& c : casos) {
        for (const negocio::Op& op : {negocio::Op{}, con(empleado())}) {
            EXPECT_EQ(pruebas::frase_de([&] { c.hacer(op); }), base + QString::fromUtf8(c.verbo));
        }
    }
    // Six refused attempts have left the quantity as it was.
    EXPECT_EQ(linea(l)["cantidad"].real(), 5.0);

    ventas::cambiar_cantidad(l, 3, admin());
    ventas::cambiar_nombre(l, QStringLiteral("  Caña doble  "), admin());
    EXPECT_EQ(linea(l)["cantidad"].real(), 3.0);
    EXPECT_EQ(linea(l)["descripcion"].texto(), QStringLiteral("Caña doble"));
    // Lowering or renaming a sent line leaves no entry in the log, unlike removing it. The empty
    // log also lets the query below read its single row without a WHERE.
    EXPECT_EQ(filas("tpv_registro"), 0);
    ventas::quitar_linea(l, admin());
    EXPECT_TRUE(ventas::_lineas(id).empty());
    const db::Fila r = *db::uno("SELECT * FROM tpv_registro");
    EXPECT_EQ(r["accion"].texto(), QStringLiteral("quitar-enviada"));
    // The entry uses the line as it stood when removed, with the lowered quantity and the trimmed
    // new name. The amount is 3 × 1.50 = 4.5.
    EXPECT_EQ(r["detalle"].texto(), QStringLiteral("Mesa 3: 3 x Caña doble"));
    EXPECT_EQ(r["importe"].real(), 4.5);
    EXPECT_EQ(r["nick"].texto(), QStringLiteral("ana"));
}

TEST_F(Ventas, LineasSinEnviarLasCambiaCualquiera) {
    const std::int64_t id = ventas::abrir_cuenta();
    const std::int64_t l = ventas::anadir_linea(id, "CANA", 5, std::nullopt);
    // Marked by an order sending but meant for the ticket only: it does not count as sent.
    const std::int64_t t = ventas::anadir_linea(id, "CORTE", 1, std::nullopt);
    db::ejecutar("UPDATE tpv_cuenta_linea SET enviada = 1 WHERE id = ?", {t});
    ventas::cambiar_cantidad(l, 3);
    // 9999 is the highest quantity accepted; the first case below goes one over.
    ventas::cambiar_cantidad(l, 9999);
    ventas::cambiar_nombre(t, QStringLiteral("Corte y peinado"));
    EXPECT_EQ(linea(l)["cantidad"].real(), 9999.0);
    struct Mala {
        double cantidad;
        const char* error;
    };
    for (const Mala& m : {Mala{10000.0, "La cantidad no puede pasar de 9.999"}, Mala{0.0, "Cantidad no válida"},
                          Mala{-2.0, "Cantidad no válida"}}) {
        EXPECT_EQ(pruebas::frase_de([&] { ventas::cambiar_cantidad(l, m.cantidad); }), QString::fromUtf8(m.error));
    }
    // A tab and the control character 0x1C count as blank, so nothing is left after trimming and
    // the name is refused.
    EXPECT_EQ(pruebas::frase_de([&] { ventas::cambiar_nombre(l, QStringLiteral(" \t\x1c")); }),
              QStringLiteral("Escribe el nombre"));
    ventas::quitar_linea(t);
    ventas::quitar_linea(t);  // already gone: nothing to say
    EXPECT_EQ(ventas::_lineas(id).size(), 1u);
    // Removing a line that does not count as sent is not logged, and neither is removing it a
    // second time.
    EXPECT_EQ(filas("tpv_registro"), 0);
    EXPECT_EQ(pruebas::frase_de([&] { ventas::cambiar_cantidad(999, 1); }), QStringLiteral("Esa línea no existe"));
}

TEST_F(Ventas, CambiarPrecioEsDelAdministradorYQuedaAnotado) {
    const std::int64_t id = ventas::abrir_cuenta();
    const std::int64_t l = ventas::anadir_linea(id, "CANA", 1, std::nullopt);
    for (const negocio::Op& op : {negocio::Op{}, con(empleado())}) {
        // The price text is invalid too, so getting this sentence shows that the operator is
        // checked before the amount is read.
        EXPECT_EQ(pruebas::frase_de([&] { ventas::cambiar_precio(l, QStringLiteral("no es un número"), op); }),
                  QStringLiteral("Solo el administrador puede cambiar precios"));
    }
    EXPECT_EQ(linea(l)["pvp"].real(), 1.50);
    EXPECT_EQ(filas("tpv_registro"), 0);

    ventas::cambiar_precio(l, QStringLiteral("2"), admin());
    EXPECT_EQ(linea(l)["pvp"].real(), 2.0);
    const db::Fila r = *db::uno("SELECT * FROM tpv_registro");
    EXPECT_EQ(r["accion"].texto(), QStringLiteral("precio"));
    EXPECT_EQ(r["detalle"].texto(), QStringLiteral("Caña: 1,50 € → 2,00 €"));
    EXPECT_EQ(r["importe"].real(), 2.0);

    // Empty text is taken as a price of zero and not refused. This change is logged as well, which
    // makes the second entry counted at the end.
    ventas::cambiar_precio(l, QString(), admin());
    EXPECT_EQ(linea(l)["pvp"].real(), 0.0);
    struct Caso {
        QString texto, error;
        std::int64_t linea;
    };
    for (const Caso& c : {Caso{"100000", "El precio no puede pasar de 99.999,00 €", l}, Caso{"-1", "Importe no válido", l},
                          Caso{"abc", "Importe no válido", 999}, Caso{"1", "Esa línea no existe", 999}}) {
        EXPECT_EQ(pruebas::frase_de([&] { ventas::cambiar_precio(c.linea, c.texto, admin()); }), c.error);
    }
    EXPECT_EQ(filas("tpv_registro"), 2);
}

// --- shifts ------------------------------------------------------------------------------

TEST_F(Ventas, AbrirCajaLeeElFondoComoSeTeclea) {
    struct Caso {
        util::Entrada texto;
        double fondo;
    };
    // With a comma present, the dot groups thousands, so 1.234,50 is 1234.5; on its own, as in
    // 3.5, it is the decimal point. Empty text and no value both mean a float of zero, and a
    // number is taken as it is.
    for (const Caso& c :
         {Caso{QStringLiteral("12,5"), 12.5}, Caso{QStringLiteral("1.234,50"), 1234.5},
          Caso{QStringLiteral("3.5"), 3.5}, Caso{QString(), 0.0}, Caso{std::monostate{}, 0.0}, Caso{7.0, 7.0}}) {
        // A second shift cannot be opened while one is open, so the previous case's shift has to
        // go first.
        db::ejecutar("DELETE FROM tpv_caja");
        const std::int64_t id = ventas::abrir_caja(c.texto, admin());
        EXPECT_EQ((*db::uno("SELECT inicial FROM tpv_caja WHERE id = ?", {id}))[0].real(), c.fondo);
    }
    // The log is not cleared between cases, so the newest entry, from the 7.0 case, is picked by
    // descending id.
    const db::Fila r = *db::uno("SELECT * FROM tpv_registro ORDER BY id DESC");
    EXPECT_EQ(r["accion"].texto(), QStringLiteral("abrir-caja"));
    EXPECT_EQ(r["detalle"].texto(), QStringLiteral("Fondo inicial"));
    EXPECT_EQ(r["importe"].real(), 7.0);
    EXPECT_EQ(ventas::caja_abierta().value()["nick"].texto(), QStringLiteral("ana"));
}

TEST_F(Ventas, AbrirCajaRechazaImportesMalosYUnaSegundaCaja) {
    EXPECT_FALSE(ventas::caja_abierta());
    // inf is included because many number parsers accept it as a valid value.
    for (const QString& malo : {QStringLiteral("-5"), QStringLiteral("abc"), QStringLiteral("inf")}) {
        EXPECT_EQ(pruebas::frase_de([&] { ventas::abrir_caja(malo, admin()); }), QStringLiteral("Importe no válido"));
    }
    EXPECT_EQ(filas("tpv_caja"), 0);
    EXPECT_EQ(filas("tpv_registro"), 0);

    ventas::abrir_caja(QStringLiteral("50"), admin());
    EXPECT_EQ(pruebas::frase_de([&] { ventas::abrir_caja(QStringLiteral("60"), empleado()); }),
              QStringLiteral("Ya hay una caja abierta"));
    EXPECT_EQ(filas("tpv_caja"), 1);
    // The refused second opening adds neither a shift nor a log entry; one of each remains from
    // the first.
    EXPECT_EQ(filas("tpv_registro"), 1);
}

TEST_F(Ventas, ResumenDeCajaConEsperadoYDescuadre) {
    const std::int64_t id = abrir_caja(QStringLiteral("100"));
    // The same row is passed to every summary below, so the later figures must come from the
    // charge rows and not from this copy.
    const db::Fila caja = *ventas::caja_abierta();
    J r = ventas::resumen_caja(caja);
    EXPECT_EQ(r["ventas"], 0);
    EXPECT_EQ(r["total"], 0.0);
    EXPECT_EQ(r["esperado"], 100.0);
    EXPECT_EQ(r["cierre"], "2025-03-01 10:00:00");  // an open shift reads the clock

    cobro(id, 45.5, 0, 0);
    cobro(id, 0, 30, 20);  // card and deposit leave the expected cash alone
    struct Caso {
        std::optional<double> contado;
        J descuadre;
    };
    // Expected cash is the float plus cash charges, 100 + 45.5 = 145.5, and the difference is
    // counted minus expected: 140 - 145.5 = -5.5. With nothing counted both fields are null, which
    // is not the same as a difference of 0.0.
    for (const Caso& c : {Caso{140.0, J(-5.5)}, Caso{145.5, J(0.0)}, Caso{std::nullopt, J(nullptr)}}) {
        r = ventas::resumen_caja(caja, c.contado);
        EXPECT_EQ(r["esperado"], 145.5);
        EXPECT_EQ(r["descuadre"], c.descuadre);
        EXPECT_EQ(r["contado"], c.contado ? J(*c.contado) : J(nullptr));
    }
    std::vector<std::string> claves;
    for (const auto& [k, v] : r.items()) claves.push_back(k);
    EXPECT_EQ(claves, (std::vector<std::string>{"apertura", "cierre", "ventas", "efectivo", "tarjeta", "bizum", "total",
                                                "inicial", "esperado", "contado", "descuadre"}));
    // r still holds the summary from the last case, the one without a count; the sales figures do
    // not depend on it.
    EXPECT_EQ(r["ventas"], 2);
    EXPECT_EQ(r["efectivo"], 45.5);
    EXPECT_EQ(r["tarjeta"], 30.0);
    EXPECT_EQ(r["bizum"], 20.0);
    // The total covers the three means of payment, 45.5 + 30 + 20, and leaves out the float.
    EXPECT_EQ(r["total"], 95.5);
    EXPECT_EQ(r["inicial"], 100.0);

    cobro(id, -10, 0, 0);  // a cash refund
    r = ventas::resumen_caja(caja);
    // The refund counts as one more sale, while its -10 lowers both expected cash, 145.5 - 10 =
    // 135.5, and the total, 95.5 - 10 = 85.5.
    EXPECT_EQ(r["ventas"], 3);
    EXPECT_EQ(r["esperado"], 135.5);
    EXPECT_EQ(r["total"], 85.5);
}

}  // namespace
