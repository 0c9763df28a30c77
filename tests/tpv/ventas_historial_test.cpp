/*
 * Checks the sales history and the list of shift closings: date ranges, paging, stored daily
 * totals, and reprinting. Most tests make real charges through ventas::cobrar, move them to a
 * chosen date with plain SQL, and then compare what the listing functions return with literal
 * values or with a fresh count. Expected ids rely on each test starting from a new database, where
 * the first charge and the first shift get id 1. A shift is opened before the first charge in each
 * test that charges.
 */
#include "ventas_fixture.h"

using namespace tpv;
using tpv::pruebas::ConVentas;
using J = nlohmann::ordered_json;

namespace {

class Historial : public ConVentas {
protected:
    // A charge of one beer, dated by hand.
    static std::int64_t cobro_el(const QString& creado) {
        // The beer costs 1.50 and 2 is handed over in cash; the charge records 1.50, so each call
        // adds 1.50 to the amounts expected below.
        const J r = ventas::cobrar(ticket({{"CANA", 1}}), QStringLiteral("2"), QString(), std::nullopt, false, false);
        // Rewriting the date also exercises the stored daily totals, which have to move the charge
        // from the clock's day to the new one.
        db::ejecutar("UPDATE tpv_cobro SET creado = ? WHERE idfactura = ?",
                     {creado, r["idfactura"].get<std::int64_t>()});
        return (*db::uno("SELECT id FROM tpv_cobro WHERE idfactura = ?", {r["idfactura"].get<std::int64_t>()}))[0]
            .entero();
    }
    // Keeps the order of the list, so comparing its result checks the sorting as well as the
    // contents.
    static std::vector<std::int64_t> ids(const J& lista) {
        std::vector<std::int64_t> r;
        for (const J& e : lista) r.push_back(e["id"].get<std::int64_t>());
        return r;
    }
};

TEST_F(Historial, FiltroDeFechasLigaLosLimitesConDosDigitos) {
    struct Caso {
        ventas::Columna columna;
        std::optional<QString> desde, hasta;
        QString condicion;
        std::vector<QString> parametros;
    };
    // Both ends are inclusive: the first day starts at 00:00:00 and the last ends at 23:59:59.
    // Dates are compared as text, so 2025-3-1 has to become 2025-03-01; unpadded, it would sort
    // after 2025-03-31. An empty string and nullopt both mean no limit on that side. DiaCobro
    // holds bare days, so its limits carry no time.
    const std::vector<Caso> casos = {
        {ventas::Columna::Cobro,
         "2025-03-01",
         "2025-03-31",
         " AND c.creado >= ? AND c.creado <= ?",
         {"2025-03-01 00:00:00", "2025-03-31 23:59:59"}},
        {ventas::Columna::Cobro, "2025-3-1", std::nullopt, " AND c.creado >= ?", {"2025-03-01 00:00:00"}},
        {ventas::Columna::Cierre, QString(), "2024-2-29", " AND cierre <= ?", {"2024-02-29 23:59:59"}},
        {ventas::Columna::Cierre, std::nullopt, std::nullopt, "", {}},
        {ventas::Columna::DiaCobro, "2025-3-1", "2025-03-31", " AND dia >= ? AND dia <= ?", {"2025-03-01", "2025-03-31"}},
    };
    for (const Caso& c : casos) {
        const ventas::Filtro f = ventas::_filtro(c.columna, c.desde, c.hasta);
        EXPECT_EQ(f.condicion, c.condicion);
        std::vector<QString> parametros;
        for (const db::Valor& v : f.parametros) parametros.push_back(v.texto());
        EXPECT_EQ(parametros, c.parametros);
    }
    // Only one or two plain digits for month and day are accepted, and the day must exist. The
    // list covers 30 February, month 13, another field order, trailing blanks, a short year, a
    // three-digit month, full-width digits and extra text after a good date.
    for (const QString& mala :
         {QStringLiteral("2025-02-30"), QStringLiteral("01/03/2025"), QStringLiteral("2025-13-01"),
          QStringLiteral("2025-03-01 "), QStringLiteral("2025-03-01\n"), QStringLiteral("25-03-01"),
          QStringLiteral("2025-003-01"), QStringLiteral("０２０２５-03-01"), QStringLiteral("2025-03-01' OR 1=1 --")}) {
        EXPECT_EQ(pruebas::frase_de([&] { ventas::_filtro(ventas::Columna::Cobro, mala, std::nullopt); }),
                  QStringLiteral("Fecha no válida"))
            << mala.toStdString();
        // The same text is tried as the end date, since each limit has to be checked by itself.
        EXPECT_EQ(pruebas::frase_de([&] { ventas::_filtro(ventas::Columna::Cobro, std::nullopt, mala); }),
                  QStringLiteral("Fecha no válida"))
            << mala.toStdString();
    }
}

TEST_F(Historial, VentasEntreFechas) {
    abrir_caja();
    // This charge and the one of 1 April fall one second outside March on either side, while the
    // first and last days of the month must be included.
    const std::int64_t antes = cobro_el("2025-02-28 23:59:59");
    const std::int64_t primero = cobro_el("2025-03-01 09:30:00");
    const std::int64_t medio = cobro_el("2025-03-15 12:00:00");
    const std::int64_t ultimo = cobro_el("2025-03-31 23:59:59");
    const std::int64_t despues = cobro_el("2025-04-01 00:00:00");

    const J marzo = ventas::ventas(QStringLiteral("2025-03-01"), QStringLiteral("2025-03-31"));
    // Newest first, which is why the oldest March charge is at index 2 further down.
    EXPECT_EQ(ids(marzo["ventas"]), (std::vector<std::int64_t>{ultimo, medio, primero}));
    EXPECT_EQ(marzo["total"], 3);
    // Three beers at 1.50.
    EXPECT_EQ(marzo["importe"], 4.5);
    // One-digit month and day find the same charges.
    EXPECT_EQ(ventas::ventas(QStringLiteral("2025-3-1"), QStringLiteral("2025-3-31")), marzo);

    // It was the second charge made, after the February one, hence invoice 2. Its date and time
    // are the two parts of the rewritten creado, with the seconds dropped.
    const J e = marzo["ventas"][2];
    EXPECT_EQ(e, J::parse(QStringLiteral(R"({"id": %1, "idfactura": 2, "codigo": "F2025S2", "hora": "09:30",
                                             "fecha": "2025-03-01", "total": 1.5, "efectivo": 1.5, "tarjeta": 0.0,
                                             "rectifica": null})")
                              .arg(primero)
                              .toStdString()));

    EXPECT_EQ(ids(ventas::ventas(QStringLiteral("2025-03-15"), QStringLiteral("2025-03-15"))["ventas"]),
              (std::vector<std::int64_t>{medio}));
    // One limit is nullopt and the other an empty string; both leave the range open, so all five
    // charges come back, 7.50 in all.
    const J todo = ventas::ventas(std::nullopt, QString());
    EXPECT_EQ(ids(todo["ventas"]), (std::vector<std::int64_t>{despues, ultimo, medio, primero, antes}));
    EXPECT_EQ(todo["importe"], 7.5);
    // A range that ends before it starts is not an error: it gives an empty list and zero totals.
    const J al_reves = ventas::ventas(QStringLiteral("2025-03-31"), QStringLiteral("2025-03-01"));
    EXPECT_EQ(al_reves["ventas"], J::array());
    EXPECT_EQ(al_reves["total"], 0);
    EXPECT_EQ(al_reves["importe"], 0.0);
    EXPECT_EQ(pruebas::frase_de([] { ventas::ventas(QStringLiteral("2025-02-30"), std::nullopt); }),
              QStringLiteral("Fecha no válida"));
}

TEST_F(Historial, LaSenalPorBizumQuedaFueraDelImporte) {
    abrir_caja();
    // The deposit is inserted as already paid, and the new row's id is what ties the account to
    // the appointment.
    const std::int64_t cita = db::ejecutar(
        "INSERT INTO tpv_cita (inicio, duracion, nombre_cliente, senal, pago_estado) "
        "VALUES ('2025-03-01 10:00', 30, 'Eva', 5, 'pagado')");
    const std::int64_t id = ventas::abrir_cuenta(cita);
    ventas::anadir_linea(id, "CORTE", 1, std::nullopt);  // 12.10: 5 by deposit, 3 cash, 4.10 card
    ventas::cobrar(id, QStringLiteral("3"), QStringLiteral("4,10"), std::nullopt, false, false);
    const J r = ventas::ventas(std::nullopt, std::nullopt);
    ASSERT_EQ(r["ventas"].size(), 1u);
    EXPECT_EQ(r["ventas"][0]["total"], 12.1);
    EXPECT_EQ(r["ventas"][0]["efectivo"], 3.0);
    EXPECT_EQ(r["ventas"][0]["tarjeta"], 4.1);
    // The sale keeps its full total of 12.10, but the amount of the range counts only cash and
    // card: 3 + 4.10 = 7.10.
    EXPECT_EQ(r["importe"], 7.1);
}

TEST_F(Historial, PaginasDeComoMucho500) {
    abrir_caja();
    // The SQL below copies the charge with id 1, so this must be the first one in the database.
    // With 520 copies of 1.00 there are 521 charges worth 1.50 + 520 = 521.50.
    cobro_el("2025-03-01 10:00:00");
    // Plenty of rows at once, all on the same invoice.
    db::ejecutar(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520) "
        "INSERT INTO tpv_cobro (idcuenta, idcaja, idfactura, efectivo) "
        "SELECT idcuenta, idcaja, idfactura, 1 FROM n, tpv_cobro WHERE tpv_cobro.id = 1");
    struct Caso {
        long long offset, limit;
        std::size_t filas;
        std::int64_t primera;
    };
    // The limit is held between 1 and 500 and a negative offset counts as 0. Ids run from 521
    // down, so skipping 10 starts at 511, and skipping 515 leaves the last six, starting at 6.
    for (const Caso& c : {Caso{0, 0, 1, 521}, Caso{0, -5, 1, 521}, Caso{0, 1000, 500, 521}, Caso{-10, 3, 3, 521},
                          Caso{10, 50, 50, 511}, Caso{515, 50, 6, 6}}) {
        const J r = ventas::ventas(std::nullopt, std::nullopt, c.offset, c.limit);
        EXPECT_EQ(r["ventas"].size(), c.filas) << c.offset << "/" << c.limit;
        EXPECT_EQ(r["ventas"][0]["id"], c.primera) << c.offset << "/" << c.limit;
        // Count and amount describe the whole range, whatever page was asked for.
        EXPECT_EQ(r["total"], 521);
        EXPECT_EQ(r["importe"], 521.5);
    }
}

// The count and amount of a range come from the daily totals the database keeps; they
// stay equal to a recount of the charges through sales, refunds and changed rows.
TEST_F(Historial, LosTotalesGuardadosIgualanUnRecuentoCompleto) {
    // The stored totals are compared after each kind of change, and at the end ventas::ventas is
    // compared with a direct count for several ranges.
    abrir_caja();
    const std::int64_t febrero = cobro_el("2025-02-28 23:59:59");
    cobro_el("2025-03-01 00:00:00");
    const std::int64_t marzo = cobro_el("2025-03-01 09:30:00");
    // Two menus at 3.50 and a coffee at 1.20 make 8.20, paid as 3 in cash and 5.20 by card, so
    // both columns have to enter the day's amount.
    const J tarjeta =
        ventas::cobrar(ticket({{"MENU", 2}, {"CAFE", 1}}), QStringLiteral("3"), QStringLiteral("5.2"), std::nullopt,
                       false, false);  // today, mixed payment
    const std::int64_t hoy = (*db::uno("SELECT id FROM tpv_cobro WHERE idfactura = ?",
                                       {tarjeta["idfactura"].get<std::int64_t>()}))[0]
                                 .entero();
    {
        // A failure inside totales_al_dia is reported at the fixture's own line; the trace says
        // which stage it belongs to, and the braces end it there.
        SCOPED_TRACE("charges");
        totales_al_dia();
    }
    // A refund of one line, then of the rest: negative rows on today's date.
    const J lineas = ventas::lineas_venta(hoy);
    ventas::rectificar(hoy, ventas::Seleccion{{lineas[0]["idlinea"].get<std::int64_t>(), 1}}, QStringLiteral("Uno"),
                       admin());
    // With no selection the refund takes what the previous one left on the sale.
    ventas::rectificar(hoy, std::nullopt, QString(), admin());
    ventas::rectificar(marzo, std::nullopt, QString(), admin());
    {
        SCOPED_TRACE("refunds");
        totales_al_dia();
    }
    // Rows changed or removed by hand (a repair of the data) move the totals with them.
    db::ejecutar("UPDATE tpv_cobro SET creado = '2025-03-02 08:00:00', tarjeta = 0.35 WHERE id = ?", {febrero});
    // The update above took the only charge of 28 February to 2 March, leaving its old day with
    // none. This one changes an amount but not the date, so the day's count must stay the same.
    db::ejecutar("UPDATE tpv_cobro SET efectivo = efectivo + 0.1 WHERE id = ?", {marzo});
    // Removing the mixed payment must take one charge and its 8.20 out of the stored day.
    db::ejecutar("DELETE FROM tpv_cobro WHERE id = ?", {hoy});
    {
        SCOPED_TRACE("changed rows");
        totales_al_dia();
    }

    struct Caso {
        std::optional<QString> desde, hasta;
        QString condicion;
        std::vector<db::Valor> parametros;
    };
    const QString dia = util::hoy_texto();
    // Each case gives plain dates for ventas::ventas and, written out by hand, the condition that
    // selects the same charges, so the check does not depend on _filtro. The last range is
    // reversed and selects nothing.
    for (const Caso& c : {
             Caso{std::nullopt, std::nullopt, "", {}},
             Caso{"2025-03-01", "2025-03-01", " AND creado >= ? AND creado <= ?", {"2025-03-01 00:00:00", "2025-03-01 23:59:59"}},
             Caso{"2025-3-2", std::nullopt, " AND creado >= ?", {"2025-03-02 00:00:00"}},
             Caso{std::nullopt, "2025-03-01", " AND creado <= ?", {"2025-03-01 23:59:59"}},
             Caso{dia, dia, " AND creado >= ? AND creado <= ?", {dia + " 00:00:00", dia + " 23:59:59"}},
             Caso{"2025-03-02", "2025-03-01", " AND creado >= ? AND creado <= ?", {"2025-03-02 00:00:00", "2025-03-01 23:59:59"}},
         }) {
        // WHERE 1 = 1 lets each condition begin with AND, or be empty. COALESCE is needed for the
        // reversed range, where SUM over no rows is NULL.
        const db::Fila recuento = *db::uno(
            "SELECT COUNT(*), COALESCE(SUM(efectivo + tarjeta), 0) FROM tpv_cobro WHERE 1 = 1" + c.condicion,
            c.parametros);
        const J r = ventas::ventas(c.desde, c.hasta);
        EXPECT_EQ(r["total"], recuento[0].entero()) << c.condicion.toStdString();
        // The recount is rounded to cents because the comparison is exact.
        EXPECT_EQ(r["importe"], util::redondear(recuento[1].real(), 2)) << c.condicion.toStdString();
    }
}

// A database from before the daily totals gets them from its charges when it is brought
// up to date, charges written meanwhile by an older program included.
TEST_F(Historial, UnaBaseAntiguaRellenaSusTotalesPorDia) {
    abrir_caja();
    cobro_el("2025-02-28 12:00:00");
    cobro_el("2025-03-01 09:30:00");
    // Without the triggers and the table, the charge made just after this leaves no trace in any
    // daily total.
    db::ejecutar_script(db::con(),
                        "DROP TRIGGER t_cobro_dia_alta; DROP TRIGGER t_cobro_dia_baja; DROP TRIGGER t_cobro_dia_cambio; "
                        "DROP TABLE tpv_cobro_dia");
    cobro_el("2025-03-01 10:00:00");
    // The stored schema mark has to differ from the program's own, so that opening the database
    // again brings it up to date.
    db::ajustar(QStringLiteral("huella_esquema"), "de otra versión");
    db::abrir((*db::uno("PRAGMA database_list"))[2].texto());
    totales_al_dia();
    // One charge from before the table was dropped and one from after it; the one of February
    // stays outside the range.
    EXPECT_EQ(ventas::ventas(QStringLiteral("2025-03-01"), QStringLiteral("2025-03-01"))["total"], 2);
    cobro_el("2025-03-01 11:00:00");  // kept from now on
    totales_al_dia();
}

// "Cargar más" asks for the charges older than the last row shown, within the range.
TEST_F(Historial, PaginaSiguientePorDebajoDeUnCobro) {
    abrir_caja();
    std::vector<std::int64_t> id;
    for (const char* creado : {"2025-02-28 10:00:00", "2025-03-01 10:00:00", "2025-03-01 11:00:00",
                               "2025-03-01 12:00:00", "2025-03-02 10:00:00"})
        id.push_back(cobro_el(QString::fromUtf8(creado)));
    // The given id is itself excluded: below the fourth charge come the third and the second, and
    // the limit of 2 stops there.
    EXPECT_EQ(ids(ventas::ventas_antes(std::nullopt, std::nullopt, id[3], 2)), (std::vector<std::int64_t>{id[2], id[1]}));
    // The date range still applies: the charge of 28 February is older than the given one but is
    // not returned.
    EXPECT_EQ(ids(ventas::ventas_antes(QStringLiteral("2025-03-01"), QStringLiteral("2025-03-01"), id[4], 50)),
              (std::vector<std::int64_t>{id[3], id[2], id[1]}));
    EXPECT_EQ(ids(ventas::ventas_antes(std::nullopt, std::nullopt, id[0], 50)), std::vector<std::int64_t>{});
    // Both ways of paging must build the same row, or the rows added to a list would differ from
    // those already in it.
    EXPECT_EQ(ventas::ventas_antes(std::nullopt, std::nullopt, id[4], 1)[0],
              ventas::ventas(std::nullopt, std::nullopt, 1, 1)["ventas"][0]);
    EXPECT_EQ(pruebas::frase_de([] { ventas::ventas_antes(QStringLiteral("2025-02-30"), std::nullopt, 9); }),
              QStringLiteral("Fecha no válida"));
}

TEST_F(Historial, CierresConSusResumenesYNombres) {
    // Closings are listed by the time they were closed, so the clock is moved before each one to
    // put them on different days.
    pruebas::fijar_hora(QStringLiteral("2025-03-01 22:00:00"));
    abrir_caja(QStringLiteral("10"));
    cobro_el("2025-03-01 10:00:00");
    // The shift opens with 10 and takes 1.50 in cash, so 11.50 is expected; 11 counted gives the
    // difference of -0.50 checked below.
    const J z1 = ventas::cerrar_caja(QStringLiteral("11"), empleado());
    pruebas::fijar_hora(QStringLiteral("2025-03-02 22:00:00"));
    // With no row in usuarios to take a name from, the listing falls back to the nick, pepe, and
    // not to the name the operator carries.
    ventas::abrir_caja(QString(), negocio::Operador{"pepe", "Pepe", true, false, {}});  // not among the users
    ventas::cerrar_caja(QString(), admin());
    abrir_caja();  // still open: never listed

    const J todos = ventas::cierres(std::nullopt, std::nullopt);
    ASSERT_EQ(todos.size(), 2u);
    EXPECT_EQ(todos[0]["abierto_por"], "pepe");
    EXPECT_EQ(todos[0]["cerrado_por"], "Ana");
    EXPECT_EQ(todos[1]["abierto_por"], "Ana");
    EXPECT_EQ(todos[1]["cerrado_por"], "Luis");
    // A listed closing must equal the summary returned when the shift was closed, with its id and
    // the two display names set.
    J esperado = z1;
    esperado["id"] = 1;
    esperado["abierto_por"] = "Ana";
    esperado["cerrado_por"] = "Luis";
    EXPECT_EQ(todos[1], esperado);
    EXPECT_EQ(todos[1]["descuadre"], -0.5);

    // Only the second shift was closed on 2 March; the same day is given once with one digit and
    // once with two.
    EXPECT_EQ(ventas::cierres(QStringLiteral("2025-3-2"), QStringLiteral("2025-03-02")).size(), 1u);
    EXPECT_EQ(ventas::cierres(QStringLiteral("2025-03-03"), std::nullopt), J::array());
}

TEST_F(Historial, ReimprimirEImprimirCierres) {
    pruebas::fijar_hora(QStringLiteral("2025-03-01 22:00:00"));
    abrir_caja();
    ventas::cerrar_caja(QStringLiteral("100"), admin());
    const std::int64_t abierta = abrir_caja();
    // Counted before the refused calls, to show that they leave neither a print job nor a note
    // behind.
    const long long colas = filas("tpv_impresion"), notas = filas("tpv_registro");

    // A shift that is still open is refused with the same phrase as an id that does not exist.
    for (const std::int64_t id : {abierta, std::int64_t{99}})
        EXPECT_EQ(pruebas::frase_de([&] { ventas::reimprimir_cierre(id); }), QStringLiteral("Ese cierre no existe"));
    EXPECT_EQ(pruebas::frase_de([] { ventas::imprimir_cierres(QStringLiteral("2025-03-02"), std::nullopt); }),
              QStringLiteral("No hay cierres en esas fechas"));
    EXPECT_EQ(filas("tpv_impresion"), colas);
    EXPECT_EQ(filas("tpv_registro"), notas);

    // The shift closed at the start of the test is the first in the database, hence id 1.
    ventas::reimprimir_cierre(1);
    const db::Fila r = *db::uno("SELECT * FROM tpv_registro ORDER BY id DESC");
    EXPECT_EQ(r["accion"].texto(), QStringLiteral("reimprimir-cierre"));
    EXPECT_EQ(r["detalle"].texto(), QStringLiteral("Cierre nº 1"));
    // A reprint is noted without amount or user: reimprimir_cierre receives only the id.
    EXPECT_TRUE(r["importe"].nulo());
    EXPECT_TRUE(r["nick"].nulo());
    EXPECT_TRUE(
        J::parse((*db::uno("SELECT documento FROM tpv_impresion ORDER BY id DESC"))[0].texto().toStdString())["cajon"]
            .get<bool>());
    ventas::imprimir_cierres(std::nullopt, std::nullopt);
    // One job from the reprint and one from the list. The notes grow by one only, because printing
    // the list writes none.
    EXPECT_EQ(filas("tpv_impresion"), colas + 2);
    EXPECT_EQ(filas("tpv_registro"), notas + 1);

    // One-digit month and day print the same range as their two-digit form.
    ventas::imprimir_cierres(QStringLiteral("2025-3-1"), QStringLiteral("2025-3-1"));
    // The highest id is the job just queued; its heading shows the dates day first and padded to
    // two digits.
    const J listado =
        J::parse((*db::uno("SELECT documento FROM tpv_impresion ORDER BY id DESC"))[0].texto().toStdString());
    EXPECT_NE(listado.dump().find("Del 01-03-2025 al 01-03-2025"), std::string::npos) << listado.dump();
}

}  // namespace
