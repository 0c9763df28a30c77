/*
 * Exercises the life of a ticket in the `ventas` module against the test database: opening,
 * listing, parking, taking back, cancelling and printing it, then the X report and the Z closing
 * of the till. Tests build tickets through the `ventas` calls, and use direct SQL for states those
 * calls refuse or to force exact values. They then check the returned JSON, the stored rows, or
 * the message of a refused operation, often along with proof that the refusal left nothing behind.
 * Expected amounts follow from unit prices of 1.5 for CANA, 1.2 for CAFE and 12.1 for CORTE, tax
 * included.
 */
#include "ventas_fixture.h"

using namespace tpv;
using tpv::pruebas::ConVentas;
using J = nlohmann::ordered_json;

namespace {

class Cuentas : public ConVentas {
protected:
    // Dereferences the result without checking, so the id must belong to an existing row; where
    // the ticket may have been deleted, use `existe` instead.
    static db::Fila fila(std::int64_t id) { return *db::uno("SELECT * FROM tpv_cuenta WHERE id = ?", {id}); }
    static bool existe(std::int64_t id) { return db::uno("SELECT 1 FROM tpv_cuenta WHERE id = ?", {id}).has_value(); }
    // A line whose description is made to measure.
    static void linea(std::int64_t id, const QString& descripcion, double cantidad = 1) {
        // The description is overwritten after the insert, so the line is otherwise an ordinary
        // CANA line and only the text length varies.
        const std::int64_t l = ventas::anadir_linea(id, "CANA", cantidad, std::nullopt, std::nullopt, false);
        db::ejecutar("UPDATE tpv_cuenta_linea SET descripcion = ? WHERE id = ?", {descripcion, l});
    }
};

// --- lists -------------------------------------------------------------------------------

TEST_F(Cuentas, CuentasAbiertasSinMesa) {
    abrir_caja();
    // This ticket and the next three must each stay out of the list for a different reason: it has
    // a table, it is empty, it is parked, it is already charged.
    const std::int64_t mesa = ventas::abrir_cuenta(std::nullopt, 3);
    ventas::anadir_linea(mesa, "CANA", 1, std::nullopt);
    ventas::abrir_cuenta();  // empty
    const std::int64_t aparcada = ticket({{"CANA", 1}});
    ventas::apartar(aparcada, QStringLiteral("Juan"));
    ventas::cobrar(ticket({{"CANA", 1}}), QStringLiteral("5"), QString());

    const std::int64_t a = ventas::abrir_cuenta();
    ventas::anadir_linea(a, "CANA", 1, std::nullopt);
    ventas::anadir_linea(a, "CORTE", 1, QStringLiteral("5"));
    ventas::anadir_linea(a, "CAFE", 1, QStringLiteral("3"));
    // A line priced at 0 still makes the ticket count as non-empty: being listed depends on having
    // lines, not on the total.
    const std::int64_t cero = ventas::abrir_cuenta();
    ventas::anadir_linea(cero, "CANA", 1, std::nullopt, 0.0);

    const J items = ventas::cuentas_abiertas();
    ASSERT_EQ(items.size(), 2u);
    // 1.5 + 12.1 + 1.2 = 14.8. `ordered_json` objects compare as sequences, so the order of the
    // keys is checked here as well as their values.
    EXPECT_EQ(items[0], J::parse(QStringLiteral(R"({"id": %1, "total": 14.8, "resumen": "Caña, Corte, Café",
                                                    "profesional": "Marta"})")
                                     .arg(a)
                                     .toStdString()));
    EXPECT_EQ(items[1]["id"], cero);
    EXPECT_EQ(items[1]["total"], 0.0);
    EXPECT_EQ(items[1]["profesional"], "");
}

TEST_F(Cuentas, ResumenesCortadosConPuntosSuspensivos) {
    // Open tickets list bare descriptions cut at 80; parked ones quantities too, cut at 120.
    const QString a78(78, u'ñ');
    struct Caso {
        QString descripcion;
        QString esperado;
    };
    // The first text is 78 + 2 = 80 characters and passes whole. The second is 81, so 79 are kept
    // and the ellipsis takes the 80th place. The filler is not ASCII, so a limit counted in UTF-8
    // bytes would cut far earlier and fail.
    for (const Caso& c : {Caso{a78 + "xx", a78 + "xx"}, Caso{a78 + "xyz", a78 + "x…"}}) {
        // Each case starts with no tickets, so that index 0 of the list can only be the one just
        // made.
        db::ejecutar("DELETE FROM tpv_cuenta");
        linea(ventas::abrir_cuenta(), c.descripcion);
        const QString r = QString::fromStdString(ventas::cuentas_abiertas()[0]["resumen"].get<std::string>());
        EXPECT_EQ(r, c.esperado);
        EXPECT_LE(util::longitud(r), 80);
    }
    const QString b117(117, u'€');
    // The quantity prefix counts towards the limit: "2 " + 117 + 1 is exactly 120 and stays, while
    // one more character leaves 119 plus the ellipsis.
    for (const Caso& c : {Caso{b117 + "x", "2 " + b117 + "x"}, Caso{b117 + "xy", "2 " + b117 + "…"}}) {
        db::ejecutar("DELETE FROM tpv_cuenta");
        const std::int64_t id = ventas::abrir_cuenta();
        linea(id, c.descripcion, 2);
        ventas::apartar(id, QStringLiteral("Ana"));
        const QString r = QString::fromStdString(ventas::cuentas_apartadas()[0]["resumen"].get<std::string>());
        EXPECT_EQ(r, c.esperado);
    }
}

TEST_F(Cuentas, CuentasAparcadas) {
    abrir_caja();
    db::ajustar(QStringLiteral("tipo"), "bar");
    // A paid deposit of 5 on the appointment, which the first charge of the ticket will use up.
    const std::int64_t cita = db::ejecutar(
        "INSERT INTO tpv_cita (inicio, duracion, nombre_cliente, senal, pago_estado) "
        "VALUES ('2025-03-01 10:00', 30, 'Eva', 5, 'pagado')");
    const std::int64_t id = ventas::abrir_cuenta(cita);
    // 10 x 1.5 + 0.5 x 1.2 = 15.6 in all. The partial charge below takes 5 of the 10 units, worth
    // 7.5, which leaves 7.5 + 0.6 = 8.1 to pay.
    const std::int64_t l = ventas::anadir_linea(id, "CANA", 10, std::nullopt);
    ventas::anadir_linea(id, "CAFE", 0.5, std::nullopt);
    // Earlier partial charge: 5 by Bizum deposit, 1 cash, 1.5 card.
    ventas::cobrar(id, QStringLiteral("1"), QStringLiteral("1,5"), ventas::Seleccion{{l, 5}});
    ventas::apartar(id, QStringLiteral("Eva"));
    // Seconds are set to 59 to show that the list cuts the time to the minute instead of rounding
    // it. The null origin makes the list fall back on the name of the place.
    db::ejecutar("UPDATE tpv_cuenta SET creado = '2025-03-01 10:00:59', origen = NULL WHERE id = ?", {id});
    const std::int64_t vacia = ventas::abrir_cuenta();
    // Parked by SQL because `apartar` refuses an empty ticket. Unlike the open list, the parked
    // list does show it, with an empty summary and a total of 0.
    db::ejecutar("UPDATE tpv_cuenta SET apartada = 1 WHERE id = ?", {vacia});

    const J items = ventas::cuentas_apartadas();
    ASSERT_EQ(items.size(), 2u);
    // `cobrado` is 1 + 1.5 = 2.5, without the deposit, and `senal` is 0 because those 5 were
    // already spent on the partial charge.
    EXPECT_EQ(items[0], J::parse(QStringLiteral(R"({"id": %1, "nota": "Eva", "creado": "2025-03-01 10:00",
                                                    "origen": "Barra", "resumen": "5 Caña, 0,5 Café",
                                                    "total": 8.1, "cobrado": 2.5, "senal": 0.0})")
                                     .arg(id)
                                     .toStdString()));
    EXPECT_EQ(items[1]["nota"], "");
    EXPECT_EQ(items[1]["resumen"], "");
    EXPECT_EQ(items[1]["total"], 0.0);
    // The fallback name is worked out when the list is read: changing `tipo` changes the label of
    // a ticket that was already parked.
    db::ajustar(QStringLiteral("tipo"), "comercio");
    EXPECT_EQ(ventas::cuentas_apartadas()[1]["origen"], "Mostrador");
}

// --- parking, taking back, cancelling -----------------------------------------------------------

TEST_F(Cuentas, AparcarDejaLaMesaLibre) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    ventas::anadir_linea(id, "CANA", 1, std::nullopt);
    // The spaces around the name must be gone from the stored note.
    ventas::apartar(id, QStringLiteral("  Juan  "));
    db::Fila c = fila(id);
    EXPECT_EQ(c["apartada"].entero(), 1);
    EXPECT_EQ(c["nota"].texto(), QStringLiteral("Juan"));
    EXPECT_EQ(c["origen"].texto(), QStringLiteral("Mesa 3"));
    EXPECT_TRUE(c["idmesa"].nulo());
    // Opening a table that already has a ticket gives back that same ticket, so a different id
    // proves that parking freed table 3.
    const std::int64_t nueva = ventas::abrir_cuenta(std::nullopt, 3);
    EXPECT_NE(nueva, id);

    // Parked again: new name, and the place name as origin since it has no table any more.
    ventas::apartar(id, QString(150, u'J'));
    c = fila(id);
    EXPECT_EQ(c["nota"].texto(), QString(100, u'J'));
    EXPECT_EQ(c["origen"].texto(), QStringLiteral("Mostrador"));

    // Ticket 999 does not exist, yet the complaint is about the blank name: the name is checked
    // before the ticket is looked up.
    EXPECT_EQ(pruebas::frase_de([&] { ventas::apartar(999, QStringLiteral(" \t")); }),
              QStringLiteral("Indica un nombre para reconocer la cuenta aplazada (p. ej. el del cliente)"));
    EXPECT_EQ(pruebas::frase_de([&] { ventas::apartar(nueva, QStringLiteral("Ana")); }),
              QStringLiteral("La cuenta está vacía: no hay nada que aplazar"));
    EXPECT_EQ(fila(nueva)["apartada"].entero(), 0);
}

TEST_F(Cuentas, RecuperarUnaCuentaAparcada) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    ventas::anadir_linea(id, "CANA", 1, std::nullopt);
    EXPECT_EQ(pruebas::frase_de([&] { ventas::recuperar(id, 5); }), QStringLiteral("Esa cuenta no está aplazada"));
    ventas::apartar(id, QStringLiteral("Juan"));

    // This ticket has no lines, but it is enough to make table 3 count as occupied.
    const std::int64_t ocupa = ventas::abrir_cuenta(std::nullopt, 3);
    EXPECT_EQ(pruebas::frase_de([&] { ventas::recuperar(id, 3); }),
              QStringLiteral("Esa mesa está ocupada: elige otra o cobra la cuenta desde Aplazados"));
    EXPECT_EQ(pruebas::frase_de([&] { ventas::recuperar(id, 99); }), QStringLiteral("Esa mesa no existe"));
    // Neither refusal, for the occupied table or for the unknown one, may have taken the ticket
    // out of the parked state.
    EXPECT_EQ(fila(id)["apartada"].entero(), 1);

    ventas::recuperar(id, 5);
    db::Fila c = fila(id);
    EXPECT_EQ(c["apartada"].entero(), 0);
    EXPECT_EQ(c["idmesa"].entero(), 5);
    // Taking a ticket back keeps its note and its origin: it now sits at table 5 but still says
    // where it was parked from.
    EXPECT_EQ(c["nota"].texto(), QStringLiteral("Juan"));
    EXPECT_EQ(c["origen"].texto(), QStringLiteral("Mesa 3"));
    EXPECT_EQ(ventas::abrir_cuenta(std::nullopt, 5), id);

    ventas::apartar(id, QStringLiteral("Juan"));
    // Table 0 means no table: the ticket becomes an open one with a null `idmesa`.
    ventas::recuperar(id, 0);
    EXPECT_TRUE(fila(id)["idmesa"].nulo());
    EXPECT_EQ(fila(id)["apartada"].entero(), 0);
    ventas::anular_cuenta(ocupa);
}

TEST_F(Cuentas, AnularUnaCuenta) {
    const std::int64_t id = ticket({{"CANA", 2}, {"CAFE", 1}});
    ventas::anular_cuenta(id, negocio::Op(empleado()));
    EXPECT_FALSE(existe(id));
    EXPECT_EQ(filas("tpv_cuenta_linea"), 0);
    // Reads without a filter, so it relies on the cancellation having written the first and only
    // row of the log. The amount is 2 x 1.5 + 1.2 = 4.2.
    const db::Fila r = *db::uno("SELECT * FROM tpv_registro");
    EXPECT_EQ(r["accion"].texto(), QStringLiteral("anular-cuenta"));
    EXPECT_EQ(r["detalle"].texto(), QStringLiteral("Ticket #%1: 2 x Caña, 1 x Café").arg(id));
    EXPECT_EQ(r["importe"].real(), 4.2);
    EXPECT_EQ(r["nick"].texto(), QStringLiteral("luis"));

    const std::int64_t vacia = ventas::abrir_cuenta();
    ventas::anular_cuenta(vacia);
    EXPECT_FALSE(existe(vacia));
    // Still 1: cancelling an empty ticket deletes it without a log entry.
    EXPECT_EQ(filas("tpv_registro"), 1);

    abrir_caja();
    // Charging 1 of the 2 units leaves one line pending. From then on cancelling is refused, first
    // because of the partial charge and, once the rest is paid, with a different message because
    // the ticket is closed.
    const std::int64_t parcial = ticket({{"CANA", 2}});
    ventas::cobrar(parcial, QStringLiteral("5"), QString(),
                   ventas::Seleccion{{ventas::_lineas(parcial)[0]["id"].entero(), 1}});
    EXPECT_EQ(
        pruebas::frase_de([&] { ventas::anular_cuenta(parcial); }),
        QStringLiteral("La cuenta ya tiene cobros parciales: cobra el resto o rectifica esos tickets desde Ventas"));
    EXPECT_EQ(ventas::_lineas(parcial).size(), 1u);
    ventas::cobrar(parcial, QStringLiteral("5"), QString());
    EXPECT_EQ(pruebas::frase_de([&] { ventas::anular_cuenta(parcial); }), QStringLiteral("La cuenta ya está cobrada"));
    EXPECT_EQ(pruebas::frase_de([&] { ventas::anular_cuenta(999); }), QStringLiteral("Esa cuenta no existe"));
}

TEST_F(Cuentas, CuentaPreviaNoFacturaNada) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    ventas::anadir_linea(id, "CAFE", 2, std::nullopt);
    ventas::anadir_linea(id, "TOST", 1, std::nullopt);
    ventas::imprimir_cuenta(id);
    ventas::imprimir_cuenta(id);
    EXPECT_EQ(filas("tpv_impresion"), 2);
    // Row counts cannot be negative, so a sum of 0 means that each of the three tables is empty:
    // no invoice, no number used up, no log entry.
    EXPECT_EQ(filas("facturas") + filas("secuencias") + filas("tpv_registro"), 0);
    EXPECT_EQ(fila(id)["abierta"].entero(), 1);
    const std::int64_t vacia = ventas::abrir_cuenta();
    EXPECT_EQ(pruebas::frase_de([&] { ventas::imprimir_cuenta(vacia); }), QStringLiteral("La cuenta está vacía"));
    // The refused print of the empty ticket must not have queued anything, so the count stays at
    // the two earlier ones.
    EXPECT_EQ(filas("tpv_impresion"), 2);
}

// --- X report and Z closing -----------------------------------------------------------------

TEST_F(Cuentas, InformeXDeLaCajaAbierta) {
    EXPECT_EQ(pruebas::frase_de([] { ventas::informe_x(); }), QStringLiteral("No hay ninguna caja abierta"));
    EXPECT_EQ(pruebas::frase_de([] { ventas::imprimir_cierre_x(std::nullopt); }),
              QStringLiteral("No hay ninguna caja abierta"));
    EXPECT_EQ(pruebas::frase_de([] { ventas::consultar_cierre_x(std::nullopt); }),
              QStringLiteral("No hay ninguna caja abierta"));
    // None of the three refusals may leave a print job or a log entry.
    EXPECT_EQ(filas("tpv_impresion") + filas("tpv_registro"), 0);

    abrir_caja(QStringLiteral("50"));
    J x = ventas::informe_x();
    // With no sales the tax breakdown is an empty array, not null or a missing key.
    EXPECT_EQ(x["iva"], J::array());
    EXPECT_EQ(x["pendiente"], 0.0);

    // 1.04 with 4 % tax gives a base of exactly 1, which adds a third rate to the breakdown.
    producto("PAN", "Pan", 1.04, "IVA4", "");
    // 12.1 + 2 x 1.5 = 15.1 here and 1.5 + 1.04 = 2.54 in the next sale, hence the total of 17.64.
    // The 20 in cash is what was handed over, not what counts as sold.
    ventas::cobrar(ticket({{"CORTE", 1}, {"CANA", 2}}), QStringLiteral("20"), QString());
    ventas::cobrar(ticket({{"CANA", 1}, {"PAN", 1}}), QString(), QStringLiteral("2,54"));
    const std::int64_t mesa = ventas::abrir_cuenta(std::nullopt, 3);
    ventas::anadir_linea(mesa, "CAFE", 1, std::nullopt);
    ventas::abrir_cuenta();  // empty: not listed
    const std::int64_t aparcada = ticket({{"CANA", 2}});
    ventas::apartar(aparcada, QStringLiteral("Juan"));
    // An empty parked ticket, again by SQL. It raises the count of parked tickets to 2 but adds
    // nothing to their total of 3.0.
    db::ejecutar("UPDATE tpv_cuenta SET apartada = 1 WHERE id = ?", {ventas::abrir_cuenta()});

    x = ventas::informe_x();
    // Collects the keys in the order they come out, which `ordered_json` keeps as inserted, so
    // adding, removing or moving a field in the report breaks this check.
    std::vector<std::string> claves;
    for (const auto& [k, v] : x.items()) claves.push_back(k);
    EXPECT_EQ(claves, (std::vector<std::string>{"apertura", "cierre", "ventas", "efectivo", "tarjeta", "bizum", "total",
                                                "inicial", "esperado", "contado", "descuadre", "iva", "abiertas",
                                                "aplazados", "pendiente", "hora"}));
    EXPECT_EQ(x["ventas"], 2);
    EXPECT_EQ(x["total"], 17.64);
    // 10 %: 2.72728 + 1.36364 as two invoices, 2.73 + 1.36; 21 %: 10; 4 %: 1.
    EXPECT_EQ(x["iva"], J::parse(R"([{"iva": 4.0, "base": 1.0, "cuota": 0.04},
                                     {"iva": 10.0, "base": 4.09, "cuota": 0.41},
                                     {"iva": 21.0, "base": 10.0, "cuota": 2.1}])"));
    EXPECT_EQ(x["abiertas"],
              J::parse(QStringLiteral(R"([{"id": %1, "total": 1.2, "nombre": "Mesa 3"}])").arg(mesa).toStdString()));
    EXPECT_EQ(x["aplazados"], J::parse(R"({"tickets": 2, "total": 3.0})"));
    // Table 3 owes 1.2 and the parked tickets 3.0. This money is not part of `total`, which covers
    // charged sales only.
    EXPECT_EQ(x["pendiente"], 4.2);
    EXPECT_EQ(x["hora"], "2025-03-01 10:00:00");

    // The X report can be repeated: each print adds its own job and its own log entry, and the
    // till stays open.
    ventas::imprimir_cierre_x(negocio::Op(empleado()));
    ventas::imprimir_cierre_x(negocio::Op(empleado()));
    EXPECT_EQ(filas("tpv_impresion"), 2 + 2);  // two receipts, two reports
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_registro WHERE accion = 'cierre-x' AND detalle = 'Imprime el cierre X' "
                     "AND importe = 17.64"),
              2);
    // Viewing it on screen is the same report, noted as viewed by whom.
    const J visto = ventas::consultar_cierre_x(negocio::Op(empleado()));
    EXPECT_EQ(visto, x);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_registro WHERE accion = 'cierre-x' AND detalle = 'Consulta el cierre X' "
                     "AND importe = 17.64 AND nick = 'luis'"),
              1);
}

TEST_F(Cuentas, CierreZ) {
    abrir_caja(QStringLiteral("0,5"));
    // Twelve cash sales of 12.50 make 150, which with the opening 0.5 gives the expected 150.5
    // further down.
    for (int i = 0; i < 12; ++i) {
        const std::int64_t id = ventas::abrir_cuenta();
        ventas::anadir_linea(id, "CORTE", 1, std::nullopt, 12.50);
        ventas::cobrar(id, QStringLiteral("12,50"), QString());
    }

    // The empty ticket alone would not stop the closing, which deletes it. The one with a line at
    // table 3 is what causes the refusal.
    const std::int64_t vacia = ventas::abrir_cuenta();
    const std::int64_t con_linea = ventas::abrir_cuenta(std::nullopt, 3);
    ventas::anadir_linea(con_linea, "CANA", 1, std::nullopt);
    const long long registro = filas("tpv_registro");
    EXPECT_EQ(pruebas::frase_de([] { ventas::cerrar_caja(QStringLiteral("150"), admin()); }),
              QStringLiteral("Hay cuentas abiertas: cóbralas, aplázalas para otro día o anúlalas antes de cerrar"));
    EXPECT_TRUE(existe(vacia));  // the tidy-up went back with the refusal
    EXPECT_TRUE(ventas::caja_abierta());
    EXPECT_EQ(filas("tpv_registro"), registro);

    ventas::apartar(con_linea, QStringLiteral("Juan"));  // parked tickets do not stop the closing

    EXPECT_EQ(pruebas::frase_de([] { ventas::cerrar_caja(QStringLiteral("-1"), admin()); }),
              QStringLiteral("Importe no válido"));
    // The clock is moved so that the closing time can be told apart from the opening one.
    pruebas::fijar_hora(QStringLiteral("2025-03-01 22:30:00"));
    const J r = ventas::cerrar_caja(QStringLiteral("150"), negocio::Operador{"luis", "Luis", false, false, {}});
    EXPECT_EQ(r["cierre"], "2025-03-01 22:30:00");
    EXPECT_EQ(r["contado"], 150.0);
    EXPECT_EQ(r["esperado"], 150.5);
    // The difference is counted minus expected, 150 - 150.5, so money missing from the drawer
    // shows as negative.
    EXPECT_EQ(r["descuadre"], -0.5);
    EXPECT_FALSE(existe(vacia));
    // The parked ticket outlives the closing, still open and still parked, so it can be charged on
    // another day.
    EXPECT_EQ(fila(con_linea)["apartada"].entero(), 1);
    EXPECT_EQ(fila(con_linea)["abierta"].entero(), 1);

    const db::Fila caja = *db::uno("SELECT * FROM tpv_caja");
    EXPECT_EQ(caja["cierre"].texto(), QStringLiteral("2025-03-01 22:30:00"));
    EXPECT_EQ(caja["efectivo_contado"].real(), 150.0);
    EXPECT_EQ(caja["cerrado_por"].texto(), QStringLiteral("luis"));
    const db::Fila z = *db::uno("SELECT * FROM tpv_registro WHERE accion = 'cierre-z'");
    EXPECT_EQ(z["detalle"].texto(), QStringLiteral("12 tickets · contado 150,00 € · descuadre -0,50 €"));
    // Descending id picks the newest print job, the one from the closing, since the charges above
    // may have queued their own.
    const J doc = J::parse((*db::uno("SELECT documento FROM tpv_impresion ORDER BY id DESC"))[0].texto().toStdString());
    EXPECT_TRUE(doc["cajon"].get<bool>());

    // Closing leaves no till open, so a second attempt is refused like one made before any
    // opening.
    EXPECT_EQ(pruebas::frase_de([] { ventas::cerrar_caja(QStringLiteral("150"), admin()); }),
              QStringLiteral("No hay ninguna caja abierta"));
}

// Uses plain `TEST` because the function is pure arithmetic and needs no database. The proposal is
// the expected cash held between 0 and `MAX_IMPORTE`: -12.5 becomes 0, and one cent over the
// maximum comes down to it.
TEST(CierreZ, ContadoPropuestoDentroDeLoQueElCierreAdmite) {
    struct Caso {
        double esperado, propuesto;
    };
    for (const Caso& c : {Caso{125.4, 125.4}, Caso{0, 0}, Caso{-12.5, 0}, Caso{util::MAX_IMPORTE, util::MAX_IMPORTE},
                          Caso{util::MAX_IMPORTE + 0.01, util::MAX_IMPORTE}, Caso{1e12, util::MAX_IMPORTE}})
        EXPECT_EQ(ventas::contado_propuesto(c.esperado), c.propuesto) << c.esperado;
}

TEST_F(Cuentas, CierreZSinContadoYConCuentaVaciadaTrasUnCobro) {
    abrir_caja(QStringLiteral("100"));
    const std::int64_t parcial = ticket({{"CANA", 2}});
    ventas::cobrar(parcial, QString(), QStringLiteral("1,5"),
                   ventas::Seleccion{{ventas::_lineas(parcial)[0]["id"].entero(), 1}});
    // Removing the unpaid unit leaves an open ticket with no lines but with a charge, which the
    // closing must not treat like an ordinary empty one.
    ventas::quitar_linea(ventas::_lineas(parcial)[0]["id"].entero());
    // Without a counted amount the closing takes 0. The 1.5 was paid by card and does not enter
    // the expected cash, so the difference is exactly the opening 100.
    const J r = ventas::cerrar_caja(QString(), admin());
    EXPECT_EQ(r["contado"], 0.0);
    EXPECT_EQ(r["descuadre"], -100.0);
    EXPECT_EQ((*db::uno("SELECT detalle FROM tpv_registro WHERE accion = 'cierre-z'"))[0].texto(),
              QStringLiteral("1 tickets · contado 0,00 € · descuadre -100,00 €"));
    EXPECT_EQ(fila(parcial)["abierta"].entero(), 0);  // closed, not deleted: it has a charge
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_cobro WHERE idcuenta = ?", {parcial}), 1);
}

}  // namespace
