/*
 * Refunds charged sales through ventas::rectificar and checks what is left in the tables: the
 * rectifying invoice, its charge row, the stock, the till's summary, the print queue and the log.
 * The usual path is to open a ticket, charge it, pass the id of its tpv_cobro row to rectificar
 * and use the returned code to find the rows written. A refund needs an open till and an
 * administrator, so the fixture opens the till before each test. The VeriFactu hook outlives the
 * call that sets it, so it is put back after each test.
 */
#include "ventas_fixture.h"

#include "tpv/verifactu.h"

using namespace tpv;
using tpv::pruebas::ConVentas;
using J = nlohmann::ordered_json;

namespace {

// The helpers keep nothing between calls. What links them is the database: a sale is known by its
// charge id and a refund by the code that rectificar returned.
class Rectificar : public ConVentas {
protected:
    void SetUp() override {
        ConVentas::SetUp();
        // Without an open till rectificar refuses with "Abre la caja para poder devolver el
        // dinero", before it looks for the sale.
        abrir_caja();
    }
    void TearDown() override {
        // An empty function puts the usual registration back. It goes before the base teardown so
        // that a hook set by one test cannot reach the next one.
        ventas::_fijar_registro({});
        ConVentas::TearDown();
    }
    // Sells the ticket and gives back the id of its charge row.
    static std::int64_t vender(std::int64_t idcuenta, const QString& efectivo, const QString& tarjeta) {
        // The amounts are text as typed at the till, with a decimal comma when needed ("19,10");
        // an empty string means nothing was paid that way.
        const J r = ventas::cobrar(idcuenta, efectivo, tarjeta, std::nullopt, false, false);
        // cobrar returns the invoice's id, but rectificar and lineas_venta take the charge's, so
        // it is looked up here. The row is dereferenced unchecked: a refused charge has already
        // thrown on the line above.
        return (*db::uno("SELECT id FROM tpv_cobro WHERE idfactura = ?", {r["idfactura"].get<std::int64_t>()}))[0]
            .entero();
    }
    // Five services of 10.00: any number of them refunds a round amount.
    static std::int64_t cinco_de_diez(std::optional<std::int64_t> idcita = std::nullopt) {
        const std::int64_t id = ventas::abrir_cuenta(idcita);
        // The price is given here, so the total is 5 x 10.00 = 50.00 whatever the catalogue says.
        ventas::anadir_linea(id, "CORTE", 5, std::nullopt, 10.00);
        return id;
    }
    static std::int64_t primera_linea(std::int64_t idcobro) {
        // Takes index 0 unchecked, so the sale needs at least one line.
        return ventas::lineas_venta(idcobro)[0]["idlinea"].get<std::int64_t>();
    }
    static db::Fila devolucion(const J& r) {
        // The result of rectificar carries just the code and the total, so the charge row is
        // reached through the invoice that has that code.
        return *db::uno("SELECT c.* FROM tpv_cobro c JOIN facturas f USING (idfactura) WHERE f.codigo = ?",
                        {QString::fromStdString(r["codigo"].get<std::string>())});
    }
    static negocio::Op jefa() { return admin(); }
};

// Each early call breaks several rules at once, and the sentence that comes back shows which one
// is checked first: the administrator, then the open till, then whether the sale exists.
TEST_F(Rectificar, OrdenDeLasNegativas) {
    const std::int64_t venta = vender(ticket({{"CANA", 1}}), QStringLiteral("5"), QString());
    // Closes the till straight in the table, so that no Z closing is run or logged.
    db::ejecutar("UPDATE tpv_caja SET cierre = '2025-03-01 10:00:00'");
    // An empty operator is refused just like a known employee, even though the sale 999 does not
    // exist and the till is closed.
    for (const negocio::Op& op : {negocio::Op{}, negocio::Op(empleado())})
        EXPECT_EQ(pruebas::frase_de([&] { ventas::rectificar(999, std::nullopt, QString(), op); }),
                  QStringLiteral("Solo el administrador puede hacer esto"));
    EXPECT_EQ(pruebas::frase_de([&] { ventas::rectificar(999, std::nullopt, QString(), jefa()); }),
              QStringLiteral("Abre la caja para poder devolver el dinero"));
    abrir_caja();
    EXPECT_EQ(pruebas::frase_de([&] { ventas::rectificar(999, std::nullopt, QString(), jefa()); }),
              QStringLiteral("Esa venta no existe"));

    // With no selection, everything left on the ticket is refunded; the calls below then meet a
    // sale with nothing remaining.
    const J r = ventas::rectificar(venta, std::nullopt, QString(), jefa());
    const std::int64_t cobro_r = devolucion(r)["id"].entero();
    EXPECT_EQ(pruebas::frase_de([&] { ventas::rectificar(cobro_r, std::nullopt, QString(), jefa()); }),
              QStringLiteral("No se puede rectificar una factura rectificativa"));
    EXPECT_EQ(pruebas::frase_de([&] { ventas::rectificar(venta, std::nullopt, QString(), jefa()); }),
              QStringLiteral("Este ticket ya está rectificado entero"));
    // An empty selection gets the same answer as none at all.
    EXPECT_EQ(pruebas::frase_de([&] { ventas::rectificar(venta, ventas::Seleccion{}, QString(), jefa()); }),
              QStringLiteral("Este ticket ya está rectificado entero"));
    // Once lines are named, the refusal is about the line and not about the whole ticket, even
    // though this ticket is already fully refunded.
    const std::int64_t linea = primera_linea(venta);
    EXPECT_EQ(pruebas::frase_de([&] {
                  ventas::rectificar(venta, ventas::Seleccion{{999, 1}}, QString(), jefa());
              }),
              QStringLiteral("Esa línea no es de este ticket"));
    EXPECT_EQ(pruebas::frase_de([&] {
                  // One unit was sold and one refunded, so 0 are left and even 0.5 is too much.
                  ventas::rectificar(venta, ventas::Seleccion{{linea, 0.5}}, QString(), jefa());
              }),
              QStringLiteral("No puedes rectificar más cantidad de la vendida (o ya rectificada)"));

    // The refund's own lines: negative, nothing left to refund.
    const J lineas_r = ventas::lineas_venta(cobro_r);
    // The refund's line holds -1 and reports -1 remaining, while the line sold goes from 1 to 0.
    EXPECT_EQ(lineas_r[0]["cantidad"], -1.0);
    EXPECT_EQ(lineas_r[0]["restante"], -1.0);
    EXPECT_EQ(ventas::lineas_venta(venta)[0]["restante"], 0.0);
    EXPECT_EQ(pruebas::frase_de([] { ventas::lineas_venta(999); }), QStringLiteral("Esa venta no existe"));
}

// A refund goes back to the card until the card's share is used up, and the rest is paid in cash.
// With 30 by card and 20 in cash, refunding 10 gives card 10; refunding 40 more gives card 20, all
// that was left of the 30, and cash 20.
TEST_F(Rectificar, LaTarjetaSeDevuelvePrimero) {
    struct Paso {
        double unidades;
        double total, tarjeta, efectivo;
    };
    struct Caso {
        const char* nombre;
        QString efectivo, tarjeta;
        // A deposit already paid on the appointment. It counts towards the 50, so 15 + 35 covers
        // the ticket with no cash, and it comes back as cash.
        std::optional<double> senal;
        // Successive refunds of the same sale. The units of each case add up to the five sold, so
        // every case ends with the ticket fully refunded.
        std::vector<Paso> pasos;
    };
    const std::vector<Caso> casos = {
        {"30 tarjeta + 20 efectivo", "20", "30", std::nullopt, {{1, -10, -10, 0}, {4, -40, -20, -20}}},
        {"15 Bizum + 35 tarjeta", "", "35", 15.0, {{5, -50, -35, -15}}},
        {"todo en efectivo", "50", "", std::nullopt, {{2, -20, 0, -20}, {3, -30, 0, -30}}},
        {"todo con tarjeta", "", "50", std::nullopt, {{5, -50, -50, 0}}},
    };
    for (const Caso& c : casos) {
        std::optional<std::int64_t> idcita;
        if (c.senal)
            idcita = db::ejecutar(
                "INSERT INTO tpv_cita (inicio, duracion, nombre_cliente, senal, pago_estado) "
                "VALUES ('2025-03-01 10:00', 30, 'Eva', ?, 'pagado')",
                {*c.senal});
        const std::int64_t venta = vender(cinco_de_diez(idcita), c.efectivo, c.tarjeta);
        // The steps refund this one line, so each depends on what the earlier ones took from it
        // and from the card.
        const std::int64_t linea = primera_linea(venta);
        for (const Paso& p : c.pasos) {
            const J r = ventas::rectificar(venta, ventas::Seleccion{{linea, p.unidades}}, QString(), jefa());
            EXPECT_EQ(r["total"], p.total) << c.nombre;
            const db::Fila d = devolucion(r);
            EXPECT_EQ(d["tarjeta"].real(), p.tarjeta) << c.nombre;
            EXPECT_EQ(d["efectivo"].real(), p.efectivo) << c.nombre;
            // The customer hands over nothing in a refund, and no part is booked as Bizum, not
            // even for the sale whose deposit was paid that way.
            EXPECT_EQ(d["entregado"].real(), 0.0) << c.nombre;
            EXPECT_EQ(d["bizum"].real(), 0.0) << c.nombre;
        }
    }
}

TEST_F(Rectificar, FacturaRectificativaCompleta) {
    // Six earlier sales take S1 to S6, so the sale under test is F2025S7 while its refund is
    // F2025R1: the two series count separately.
    for (int i = 0; i < 6; ++i) vender(ticket({{"CAFE", 1}}), QStringLiteral("2"), QString());
    const std::int64_t id = ventas::abrir_cuenta();
    // The "3" given with this line is the codagente expected later on the rectifying invoice.
    ventas::anadir_linea(id, "MENU", 2, QStringLiteral("3"));
    ventas::anadir_linea(id, "CORTE", 1, std::nullopt);
    const std::int64_t venta = vender(id, QString(), QStringLiteral("19,10"));
    // Read before the refund, to show at the end that the sale's own charge row has not changed.
    const auto [cobro, factura] = ventas::_cobro_y_factura(venta);
    EXPECT_EQ(factura["codigo"].texto(), QStringLiteral("F2025S7"));

    // Once charged, the ticket reads as closed and empty; what was paid is left in "cobrado".
    const J cobrada = ventas::cuenta(id);
    EXPECT_EQ(cobrada["abierta"], false);
    EXPECT_EQ(cobrada["lineas"], J::array());
    EXPECT_EQ(cobrada["total"], 0.0);
    EXPECT_EQ(cobrada["cobrado"], 19.1);

    // The spaces around the reason are trimmed before it is stored, logged and printed.
    const J r = ventas::rectificar(venta, std::nullopt, QStringLiteral("  Cliente devuelve  "), jefa());
    EXPECT_EQ(ventas::cuenta(id)["cobrado"], 0.0);  // the refund is booked on the same ticket
    // The whole object is compared, so a further member in the result would fail here.
    EXPECT_EQ(r, J::parse(R"({"codigo": "F2025R1", "total": -19.1})"));
    const db::Fila f = *db::uno("SELECT * FROM facturas WHERE codigo = 'F2025R1'");
    EXPECT_EQ(f["idfacturarect"].entero(), factura["idfactura"].entero());
    EXPECT_EQ(f["codigorect"].texto(), QStringLiteral("F2025S7"));
    EXPECT_EQ(f["codagente"].texto(), QStringLiteral("3"));
    EXPECT_EQ(f["codpago"].texto(), QStringLiteral("TARJETA"));
    EXPECT_EQ(f["nick"].texto(), QStringLiteral("ana"));
    EXPECT_EQ(f["observaciones"].texto(), QStringLiteral("Cliente devuelve"));
    // Net and tax are both negative and add up to the total: -16.36 - 2.74 = -19.10.
    EXPECT_EQ(f["neto"].real(), -16.36);
    EXPECT_EQ(f["totaliva"].real(), -2.74);
    const db::Filas originales = facturas::lineas(factura["idfactura"].entero());
    const db::Filas ls = facturas::lineas(f["idfactura"].entero());
    ASSERT_EQ(ls.size(), 2u);
    // The refund keeps the order of the original lines, so they are compared by position. Only the
    // quantity changes sign: the unit price stays positive, and negating both would turn the
    // refund into a second sale.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(ls[i]["idlinearect"].entero(), originales[i]["idlinea"].entero());
        EXPECT_EQ(ls[i]["cantidad"].real(), -originales[i]["cantidad"].real());
        EXPECT_EQ(ls[i]["pvpunitario"].real(), originales[i]["pvpunitario"].real());
        EXPECT_EQ(ls[i]["codimpuesto"].texto(), originales[i]["codimpuesto"].texto());
    }
    const db::Fila d = devolucion(r);
    EXPECT_EQ(d["idcuenta"].entero(), id);
    EXPECT_EQ(d["tarjeta"].real(), -19.1);

    const db::Fila nota = *db::uno("SELECT * FROM tpv_registro WHERE accion = 'rectificar'");
    EXPECT_EQ(nota["detalle"].texto(), QStringLiteral("F2025R1 rectifica F2025S7 · Cliente devuelve"));
    EXPECT_EQ(nota["importe"].real(), -19.1);
    // The newest job in the print queue is the refund's. This one goes entirely to the card, and
    // its document does not ask for the cash drawer.
    const J doc = J::parse((*db::uno("SELECT documento FROM tpv_impresion ORDER BY id DESC"))[0].texto().toStdString());
    EXPECT_FALSE(doc["cajon"].get<bool>());
    const J datos = ventas::_datos_venta(f["idfactura"].entero(), 0, 0);
    EXPECT_EQ(datos["rectifica"], "F2025S7");
    EXPECT_EQ(datos["motivo"], "Cliente devuelve");

    // The sale itself is left as it was; the list shows the refund as one more charge.
    EXPECT_EQ(ventas::_cobro_y_factura(venta).first.valores(), cobro.valores());
    // The list starts with the newest charge, so the refund is at index 0.
    const J lista = ventas::ventas(std::nullopt, std::nullopt);
    EXPECT_EQ(lista["ventas"][0]["rectifica"], "F2025S7");
    EXPECT_EQ(lista["ventas"][0]["total"], -19.1);
}

// A missing reason and one of blanks are both stored as an empty text, and one of 250 characters
// is cut to 200.
TEST_F(Rectificar, MotivoVacioOLargo) {
    struct Caso {
        std::optional<QString> motivo;
        QString guardado;
    };
    for (const Caso& c :
         {Caso{std::nullopt, ""}, Caso{QStringLiteral("   "), ""}, Caso{QString(250, u'm'), QString(200, u'm')}}) {
        const std::int64_t venta = vender(ticket({{"CANA", 1}}), QStringLiteral("2"), QString());
        const J r = ventas::rectificar(venta, std::nullopt, c.motivo, jefa());
        const QString codigo = QString::fromStdString(r["codigo"].get<std::string>());
        // The sale's code is read on each pass because the invoices of earlier passes remain and
        // the numbers go on.
        const QString vendida = ventas::_cobro_y_factura(venta).second["codigo"].texto();
        EXPECT_EQ((*db::uno("SELECT observaciones FROM facturas WHERE codigo = ?", {codigo}))[0].texto(), c.guardado);
        const QString detalle = (*db::uno("SELECT detalle FROM tpv_registro ORDER BY id DESC"))[0].texto();
        // The separator goes in only when there is a reason, so the log entry never ends in a
        // loose " · ".
        EXPECT_EQ(detalle, codigo + " rectifica " + vendida + (c.guardado.isEmpty() ? "" : " · " + c.guardado));
    }
}

TEST_F(Rectificar, UnidadesQueQuedanPorDevolver) {
    const std::int64_t venta = vender(ticket({{"CANA", 3}, {"CAFE", 2}}), QStringLiteral("10"), QString());
    const J antes = ventas::lineas_venta(venta);
    // The ids are taken from the answer itself, so this checks everything except them: names,
    // quantities, what remains and prices.
    EXPECT_EQ(antes, J::parse(QStringLiteral(R"([
        {"idlinea": %1, "descripcion": "Caña", "cantidad": 3.0, "restante": 3.0, "pvp": 1.5},
        {"idlinea": %2, "descripcion": "Café", "cantidad": 2.0, "restante": 2.0, "pvp": 1.2}])")
                                  .arg(antes[0]["idlinea"].get<std::int64_t>())
                                  .arg(antes[1]["idlinea"].get<std::int64_t>())
                                  .toStdString()));
    const std::int64_t cana = antes[0]["idlinea"].get<std::int64_t>();

    // One of three is refunded and 2 remain. Asking next for 2.0002 exceeds that by 0.0002, more
    // than the tolerance of 0.0001.
    ventas::rectificar(venta, ventas::Seleccion{{cana, 1}}, QString(), jefa());
    EXPECT_EQ(ventas::lineas_venta(venta)[0]["restante"], 2.0);
    EXPECT_EQ(pruebas::frase_de([&] {
                  ventas::rectificar(venta, ventas::Seleccion{{cana, 2.0002}}, QString(), jefa());
              }),
              QStringLiteral("No puedes rectificar más cantidad de la vendida (o ya rectificada)"));
    // The sale and the first refund; the refused one has added no invoice.
    EXPECT_EQ(filas("facturas"), 2);

    // The rest at once: exactly what remains of each line.
    const J r = ventas::rectificar(venta, std::nullopt, QString(), jefa());
    const db::Filas ls = facturas::lineas((*db::uno("SELECT idfactura FROM facturas WHERE codigo = ?",
                                                    {QString::fromStdString(r["codigo"].get<std::string>())}))[0]
                                              .entero());
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0]["cantidad"].real(), -2.0);
    EXPECT_EQ(ls[1]["cantidad"].real(), -2.0);
    EXPECT_EQ(ventas::lineas_venta(venta)[1]["restante"], 0.0);

    // Within a ten-thousandth of what is left is accepted.
    const std::int64_t otra = vender(ticket({{"CAFE", 2}}), QStringLiteral("5"), QString());
    // Here the excess is 0.00005, inside the tolerance, so what remains may end slightly below
    // zero but not under -0.0001.
    EXPECT_NO_THROW(ventas::rectificar(otra, ventas::Seleccion{{primera_linea(otra), 2.00005}}, QString(), jefa()));
    const double queda = ventas::lineas_venta(otra)[0]["restante"].get<double>();
    EXPECT_LE(queda, 0.0);
    EXPECT_GE(queda, -0.0001);
}

// The sale takes 2 + 3 = 5 of the 10 CANA and the refund brings back all five. CAFE has a stock
// figure but no control, so neither the sale nor the refund moves it from 7.
TEST_F(Rectificar, SeDevuelveElStock) {
    db::ejecutar("UPDATE productos SET controlstock = 1, stock = 10 WHERE referencia = 'CANA'");
    db::ejecutar("UPDATE productos SET stock = 7 WHERE referencia = 'CAFE'");  // not under stock control
    const std::int64_t id = ventas::abrir_cuenta();
    ventas::anadir_linea(id, "CANA", 2, std::nullopt);
    ventas::anadir_linea(id, "CANA", 3, std::nullopt, std::nullopt, false);
    ventas::anadir_linea(id, "CAFE", 1, std::nullopt);
    const std::int64_t venta = vender(id, QStringLiteral("20"), QString());
    EXPECT_EQ(contar("SELECT stock FROM productos WHERE referencia = 'CANA'"), 5);
    ventas::rectificar(venta, std::nullopt, QString(), jefa());
    EXPECT_EQ(contar("SELECT stock FROM productos WHERE referencia = 'CANA'"), 10);
    EXPECT_EQ(contar("SELECT stock FROM productos WHERE referencia = 'CAFE'"), 7);
}

// A refund counts in the shift that pays it out, not in the one that sold, so the summary of a
// closed till must read the same before and after.
TEST_F(Rectificar, DevolucionEnUnTurnoPosterior) {
    const std::int64_t venta = vender(cinco_de_diez(), QStringLiteral("20"), QStringLiteral("30"));
    // Taken while the first till is still open, because caja_abierta will give the second one
    // later.
    const db::Fila turno1 = *ventas::caja_abierta();
    ventas::cerrar_caja(QStringLiteral("120"), admin());
    const J antes = ventas::resumen_caja(*db::uno("SELECT * FROM tpv_caja WHERE id = ?", {turno1["id"]}));

    abrir_caja(QStringLiteral("100"));
    ventas::rectificar(venta, std::nullopt, QString(), jefa());
    EXPECT_EQ(ventas::resumen_caja(*db::uno("SELECT * FROM tpv_caja WHERE id = ?", {turno1["id"]})), antes);
    const J despues = ventas::resumen_caja(*ventas::caja_abierta());
    EXPECT_EQ(despues["ventas"], 1);
    EXPECT_EQ(despues["tarjeta"], -30.0);
    EXPECT_EQ(despues["efectivo"], -20.0);
    // 100 at opening less the 20 returned in cash; the 30 returned to the card do not pass through
    // the drawer.
    EXPECT_EQ(despues["esperado"], 80.0);
}

TEST_F(Rectificar, FalloDeVerifactuLoDeshaceTodo) {
    db::ejecutar("UPDATE productos SET controlstock = 1, stock = 10 WHERE referencia = 'CANA'");
    const std::int64_t venta = vender(ticket({{"CANA", 2}}), QStringLiteral("5"), QString());
    db::ajustar(QStringLiteral("vf_activo"), true);
    // Set after the sale, so the failure hits the refund alone.
    ventas::_fijar_registro(
        [](std::int64_t) { throw verifactu::ErrorVerifactu("no se encuentra la factura rectificada"); });
    const long long facturas_antes = filas("facturas"), cobros = filas("tpv_cobro"), colas = filas("tpv_impresion"),
                    notas = filas("tpv_registro");
    // The refund wraps the error in the sentence used for charges, ending in "No se ha cobrado."
    EXPECT_EQ(pruebas::frase_de([&] { ventas::rectificar(venta, std::nullopt, QStringLiteral("x"), jefa()); }),
              QStringLiteral("VeriFactu: no se encuentra la factura rectificada. No se ha cobrado."));
    EXPECT_EQ(filas("facturas"), facturas_antes);
    EXPECT_EQ(filas("tpv_cobro"), cobros);
    EXPECT_EQ(filas("tpv_impresion"), colas);
    EXPECT_EQ(filas("tpv_registro"), notas);
    // Still 10 - 2 = 8: the units that the refund would have returned are not left in stock.
    EXPECT_EQ(contar("SELECT stock FROM productos WHERE referencia = 'CANA'"), 8);
    ventas::_fijar_registro([](std::int64_t) {});
    // The refund now goes through as R1, so the failed attempt did not use up a number.
    EXPECT_EQ(ventas::rectificar(venta, std::nullopt, QString(), jefa())["codigo"], "F2025R1");
}

}  // namespace
