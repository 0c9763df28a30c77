// Invoices an earlier release wrote, before each line kept its amount with VAT: once the file is
// brought up to date, their refunds, copies and the shift's X give the figures they were issued with.
#include "ventas_fixture.h"

#include "tpv/verifactu.h"

#include <sqlite3.h>

#include <map>

using namespace tpv;
using tpv::pruebas::ConVentas;
using J = nlohmann::ordered_json;

namespace {

// One line as the earlier release sold it: units or kilos at a price with VAT.
struct Vendida {
    // The structure is aggregate-initialised, so the order of its fields is the order of the
    // values in SetUp: description, quantity, price with VAT, rate. A refund's line carries a
    // negative quantity.
    QString descripcion;
    double cantidad;
    double pvp;
    double iva;
};

// An invoice of the earlier release, its figures as that release worked them out.
struct Antigua {
    // idcobro identifies the charge and idfactura the invoice. The ventas functions for refunds
    // take the former, while the facturas functions take the latter.
    std::int64_t idfactura = 0, idcobro = 0;
    double neto = 0, totaliva = 0, total = 0;
    // The sum of these values is the invoice's total, since each already holds a rounded base plus
    // a rounded tax.
    std::map<double, double> por_tipo;  // rate → base plus tax, to the cent
};

// The fixture leaves a closed database file in the earlier layout, and each test decides when
// db::abrir() upgrades it. The quantities make the two ways of rounding disagree. For s14, 2.883 ×
// 0.56731 is 1.6356 net, so the invoice says 1.64 + 0.07 = 1.71, while the line alone with its VAT
// gives 1.70. The upgrade has to settle that cent on a line without touching the invoice.
class FacturasAntiguas : public ConVentas {
protected:
    // The order matters: the column is dropped before any invoice is written, the shift exists
    // before the charges that refer to it, and the file is closed last.
    void SetUp() override {
        ConVentas::SetUp();
        pruebas::fijar_hora(QStringLiteral("2026-03-02 20:00:00"));
        // With this setting on, the refunds made by the tests leave a row in vf_registro, which
        // the full refund test reads back.
        db::ajustar(QStringLiteral("vf_activo"), true);
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "b99999997");
        // The earlier release's file: its lines have no amount, and it knows nothing of this schema.
        db::ejecutar("ALTER TABLE lineas_factura DROP COLUMN importe");
        db::ejecutar("DELETE FROM ajustes WHERE clave = 'huella_esquema'");
        db::ejecutar("INSERT INTO tpv_caja (id, apertura, inicial, nick) VALUES (1, '2026-03-02 09:00:00', 100, 'ana')");

        // The Fresas line is the case where the line has a cent too many: 0.105 × 3.36538 is
        // 0.3534 net, so the invoice adds 0.35 + 0.01 = 0.36, while the line with VAT rounds to
        // 0.37.
        s2 = vendida(2, {{"Camiseta", 6, 3.15, 21}, {"Fresas", 0.105, 3.5, 4}});
        // Three rates, two lines each, and only 21 % disagrees: its lines give 75.00 + 16.29 =
        // 91.29 and the invoice 75.44 + 15.84 = 91.28. The rates at 4 % (53.34) and 10 % (18.53)
        // already match, so their lines must stay as they are. The three add up to 163.15.
        s4 = vendida(4, {{"Champú", 4, 9.95, 4},
                         {"Pan", 0.544, 1.2, 10},
                         {"Tinte", 3, 25.0, 21},
                         {"Queso", 1.361, 9.95, 4},
                         {"Jamón", 2.292, 7.8, 10},
                         {"Aceite", 1.093, 14.9, 21}});
        s9 = vendida(9, {{"Refresco", 5, 3.5, 21}, {"Pipas", 0.341, 2.5, 21}});
        s14 = vendida(14, {{"Manzanas", 2.883, 0.59, 4}});
        s15 = vendida(15, {{"Perejil", 0.372, 0.35, 4}});
        // Gives back two of the six Camiseta units and all the Fresas, so the upgrade also meets
        // negative lines that need a cent moved.
        r1 = rectificativa(1, s2, {{0, 2}, {1, 0.105}});
        // The invoices were inserted with their numbers already written, so the counters are set
        // by hand to the last ones used. Without this, the next refund could take R1 again.
        db::ejecutar("INSERT INTO secuencias VALUES ('S', '2026', 15), ('R', '2026', 1)");
        // Closing here makes the db::abrir() of each test the moment of the upgrade.
        db::cerrar();
    }

    // Writes the invoice as the earlier release did: net unit prices to 5 decimals, each rate's base
    // and tax from its net sum, the total their sum; its charge in cash, in the shift it opened.
    Antigua escribir(const QString& codigo, const std::vector<Vendida>& lineas, std::optional<std::int64_t> rectifica,
                     const std::vector<std::int64_t>& rectificadas) {
        // Kept in step with lineas by position, because the lines can only be inserted once the
        // invoice has an id.
        std::vector<std::pair<double, double>> netos;  // pvpunitario, pvptotal
        std::map<double, double> neto_de;
        for (const Vendida& l : lineas) {
            const double pu = facturas::pvp_unitario(l.pvp, l.iva);
            netos.emplace_back(pu, pu * l.cantidad);
            // The unrounded net amounts are added per rate, and rounding comes later on the sum.
            // That order is what makes an invoice differ by a cent from its lines rounded one by
            // one.
            neto_de[l.iva] += pu * l.cantidad;
        }
        Antigua a;
        util::SumaCompensada neto, cuota;
        // Base and tax are rounded separately for each rate, both from the unrounded net. For s9,
        // 15.1673 gives 15.17 and 3.1851 gives 3.19, so 18.36, although its lines with VAT add up
        // to 17.50 + 0.85 = 18.35.
        for (const auto& [iva, n] : neto_de) {
            neto.sumar(util::redondear(n, 2));
            cuota.sumar(util::redondear(n * iva / 100, 2));
            a.por_tipo[iva] = util::redondear(util::redondear(n, 2) + util::redondear(n * iva / 100, 2), 2);
        }
        a.neto = util::redondear(neto.valor(), 2);
        a.totaliva = util::redondear(cuota.valor(), 2);
        a.total = util::redondear(a.neto + a.totaliva, 2);
        // The series and number are cut out of the code by position: "F2026S15" gives "S" at index
        // 5 and 15 from index 6. This holds only for a four-digit year and a one-letter series.
        // The parameter rectifica is passed twice, for the id and for the subquery that finds the
        // code; for a sale both columns end up null.
        a.idfactura = db::ejecutar(
            "INSERT INTO facturas (codigo, codserie, numero, ejercicio, fecha, hora, emitida, codcliente, nombrecliente, "
            "neto, totaliva, total, idfacturarect, codigorect) VALUES (?, ?, ?, '2026', '2026-03-02', '12:00:00', "
            "'2026-03-02T12:00:00+01:00', '1', 'Contado', ?, ?, ?, ?, "
            "(SELECT codigo FROM facturas WHERE idfactura = ?))",
            {codigo, codigo.mid(5, 1), codigo.mid(6).toInt(), a.neto, a.totaliva, a.total, rectifica, rectifica});
        // The statement names its columns and leaves importe out, so it works both before the
        // upgrade, when the column does not exist, and after it, when the value stays null. In a
        // refund, rectificadas must have one original line id for each line.
        for (std::size_t i = 0; i < lineas.size(); ++i)
            db::ejecutar("INSERT INTO lineas_factura (idfactura, descripcion, cantidad, pvpunitario, pvptotal, iva, "
                         "idlinearect) VALUES (?, ?, ?, ?, ?, ?, ?)",
                         {a.idfactura, lineas[i].descripcion, lineas[i].cantidad, netos[i].first, netos[i].second,
                          lineas[i].iva, rectificadas.empty() ? db::Valor() : db::Valor(rectificadas[i])});
        // A refund joins the account of the sale it corrects, while a sale gets a new account,
        // already closed.
        const std::int64_t cuenta =
            rectifica ? contar("SELECT idcuenta FROM tpv_cobro WHERE idfactura = ?", {*rectifica})
                      : db::ejecutar("INSERT INTO tpv_cuenta (idcaja, abierta, idfactura) VALUES (1, 0, ?)", {a.idfactura});
        // The cash of a refund is its negative total, and nothing is handed over by the customer.
        a.idcobro = db::ejecutar("INSERT INTO tpv_cobro (idcuenta, idcaja, idfactura, efectivo, entregado, creado) "
                                 "VALUES (?, 1, ?, ?, ?, '2026-03-02 12:00:00')",
                                 {cuenta, a.idfactura, a.total, rectifica ? 0.0 : a.total});
        // The tests that loop over antiguas cover the refund r1 as well as the sales.
        antiguas.push_back(a);
        return a;
    }
    Antigua vendida(int numero, const std::vector<Vendida>& lineas) {
        return escribir(QStringLiteral("F2026S%1").arg(numero), lineas, std::nullopt, {});
    }
    // Gives back (line's position, units) of a sale, as the earlier release's refund wrote it.
    Antigua rectificativa(int numero, const Antigua& venta, const std::vector<std::pair<int, double>>& partes) {
        // Ordering by idlinea makes the positions in partes match the order in which the sale's
        // lines were written.
        const db::Filas ls = db::todos("SELECT * FROM lineas_factura WHERE idfactura = ? ORDER BY idlinea", {venta.idfactura});
        std::vector<Vendida> lineas;
        std::vector<std::int64_t> ids;
        for (const auto& [i, unidades] : partes) {
            const db::Fila& l = ls[static_cast<std::size_t>(i)];
            // The price with VAT is not stored, so it is worked back from the net one: 2.60331 at
            // 21 % gives 3.15 again, which escribir turns into the same 2.60331.
            const double pvp = util::redondear(l["pvpunitario"].real() * (100 + l["iva"].real()) / 100, 2);
            lineas.push_back({l["descripcion"].texto(), -unidades, pvp, l["iva"].real()});
            ids.push_back(l["idlinea"].entero());
        }
        return escribir(QStringLiteral("F2026R%1").arg(numero), lineas, venta.idfactura, ids);
    }

    static double importe_de(const db::Fila& l) { return l["importe"].real(); }
    static double suma(const std::vector<double>& v) { return facturas::suma_importes(v); }

    Antigua s2, s4, s9, s14, s15, r1;
    std::vector<Antigua> antiguas;
};

// Checks the upgrade line by line, then by rate, then for the whole invoice. Figures are compared
// exactly, as they are all rounded to cents.
TEST_F(FacturasAntiguas, CadaLineaGanaSuImporteYCuadraConSuFactura) {
    db::abrir();
    for (const Antigua& a : antiguas) {
        // Nothing the earlier release stored changes.
        const db::Fila f = *facturas::factura(a.idfactura);
        EXPECT_EQ(f["neto"].real(), a.neto);
        EXPECT_EQ(f["totaliva"].real(), a.totaliva);
        EXPECT_EQ(f["total"].real(), a.total);
        const db::Filas ls = facturas::lineas(a.idfactura);
        std::map<double, std::vector<double>> de_tipo, propios;
        std::map<double, int> movidas;
        for (const db::Fila& l : ls) {
            ASSERT_FALSE(l["importe"].nulo());
            // Each line starts from its net amount with VAT and moves a cent at most.
            const double propio = util::redondear(l["pvptotal"].real() * (100 + l["iva"].real()) / 100, 2);
            // The small margin absorbs the binary error of subtracting two decimal amounts.
            EXPECT_LE(std::abs(importe_de(l) - propio), 0.01 + 1e-9) << l["descripcion"].texto().toStdString();
            de_tipo[l["iva"].real()].push_back(importe_de(l));
            propios[l["iva"].real()].push_back(propio);
            movidas[l["iva"].real()] += importe_de(l) != propio;
        }
        ASSERT_EQ(de_tipo.size(), a.por_tipo.size());
        for (const auto& [iva, importes] : de_tipo) {
            // For the Pipas and Refresco of s9, the lines give 18.35 and the invoice 18.36, so
            // exactly one of them must have moved. Spreading the difference over more lines, or
            // moving one up and another down, fails the count below.
            EXPECT_EQ(suma(importes), a.por_tipo.at(iva)) << iva;
            // As many lines move a cent as the rate lacked cents: none where nothing was missing.
            EXPECT_EQ(movidas[iva], std::llround(std::abs(a.por_tipo.at(iva) - suma(propios[iva])) * 100)) << iva;
        }
        // What every reader of the lines builds on: the invoice's own base and tax.
        double neto = 0, cuota = 0;
        for (const facturas::GrupoIva& g : facturas::subtotales(ls)) {
            neto += g.neto;
            cuota += g.cuota;
        }
        EXPECT_EQ(util::redondear(neto, 2), a.neto);
        EXPECT_EQ(util::redondear(cuota, 2), a.totaliva);
    }
    EXPECT_EQ(s4.total, 163.15);
}

// s2 is not among the cases, because r1 has already given back part of it.
TEST_F(FacturasAntiguas, LaDevolucionEnteraDevuelveLoCobrado) {
    db::abrir();
    struct Caso {
        const char* nombre;
        const Antigua& venta;
        double total;
    };
    const Caso casos[] = {
        {"varios tipos, unidades y peso", s4, 163.15},
        {"un tipo, unidades y peso", s9, 18.36},
        {"peso", s14, 1.71},
        {"peso de céntimos", s15, 0.14},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ASSERT_EQ(c.venta.total, c.total);
        // The preview receives every line with its whole quantity, and rectificar below receives
        // no selection. Both ways of asking for a full refund must reach the same figure.
        EXPECT_EQ(ventas::total_rectificacion(c.venta.idcobro, [&] {
                      ventas::Seleccion todo;
                      for (const J& l : ventas::lineas_venta(c.venta.idcobro))
                          todo.emplace_back(l["idlinea"].get<std::int64_t>(), l["cantidad"].get<double>());
                      return todo;
                  }()),
                  -c.total);
        const J r = ventas::rectificar(c.venta.idcobro, std::nullopt, QStringLiteral("Devolución"), admin());
        EXPECT_EQ(r["total"].get<double>(), -c.total);
        const db::Fila f = *db::uno("SELECT * FROM facturas WHERE codigo = ?", {QString::fromStdString(r["codigo"])});
        EXPECT_EQ(f["neto"].real(), -c.venta.neto);
        EXPECT_EQ(f["totaliva"].real(), -c.venta.totaliva);
        // Its record cancels the sale in the agency's books too.
        const db::Fila vf = *db::uno("SELECT importe_total, xml FROM vf_registro WHERE idfactura = ?", {f["idfactura"]});
        EXPECT_EQ(vf["importe_total"].real(), -c.total);
        for (const QString& dato : {QStringLiteral("CuotaTotal>") + verifactu::importe_aeat(-c.venta.totaliva) + u'<',
                                    QStringLiteral("ImporteTotal>") + verifactu::importe_aeat(-c.total) + u'<'})
            EXPECT_TRUE(vf["xml"].texto().contains(dato)) << dato.toStdString();
        // Cash and card are added together, so the check does not depend on how the money went
        // back. It compares cents.
        EXPECT_EQ(contar("SELECT COALESCE(SUM(efectivo + tarjeta), 0) * 100 FROM tpv_cobro WHERE idfactura = ?",
                         {f["idfactura"]}),
                  -std::llround(c.total * 100));
    }
}

// The first refund takes one Champú and half a kilo of Queso; the second, without a selection,
// takes what is left. Rounding each part on its own could lose or gain a cent, so the two together
// must give exactly the 163.15 charged.
TEST_F(FacturasAntiguas, LaDevolucionEnPartesSumaLoCobrado) {
    db::abrir();
    const db::Filas ls = facturas::lineas(s4.idfactura);
    const J primera = ventas::rectificar(
        s4.idcobro, ventas::Seleccion{{ls[0]["idlinea"].entero(), 1}, {ls[3]["idlinea"].entero(), 0.5}},
        QStringLiteral("Parte"), admin());
    const J resto = ventas::rectificar(s4.idcobro, std::nullopt, QStringLiteral("Resto"), admin());
    EXPECT_EQ(suma({primera["total"].get<double>(), resto["total"].get<double>()}), -163.15);
}

TEST_F(FacturasAntiguas, LaCopiaSumaSuTotal) {
    db::abrir();
    for (const Antigua& a : antiguas) {
        const J d = ventas::_datos_venta(a.idfactura, a.total, 0, true);
        std::vector<double> importes;
        for (const J& l : d["lineas"]) importes.push_back(l[2].get<double>());
        EXPECT_EQ(suma(importes), d["total"].get<double>()) << d["codigo"].get<std::string>();
        EXPECT_EQ(d["total"].get<double>(), a.total);
    }
}

// The expected base and tax per rate are added from each invoice's own rounded groups. Working
// them out again from the net of the whole shift could round differently. The refund r1 counts
// with its negative figures.
TEST_F(FacturasAntiguas, ElInformeXDeLaCajaAnteriorDaLoGuardado) {
    db::abrir();
    const J x = ventas::informe_x();
    std::map<double, std::vector<double>> base, cuota;
    util::SumaCompensada total;
    for (const Antigua& a : antiguas) {
        total.sumar(a.total);
        for (const facturas::GrupoIva& g : facturas::subtotales(facturas::lineas(a.idfactura))) {
            base[g.iva].push_back(g.neto);
            cuota[g.iva].push_back(g.cuota);
        }
    }
    EXPECT_EQ(x["total"].get<double>(), util::redondear(total.valor(), 2));
    ASSERT_EQ(x["iva"].size(), base.size());
    util::SumaCompensada neto, iva;
    for (const J& g : x["iva"]) {
        const double tipo = g["iva"].get<double>();
        EXPECT_EQ(g["base"].get<double>(), suma(base[tipo])) << tipo;
        EXPECT_EQ(g["cuota"].get<double>(), suma(cuota[tipo])) << tipo;
        neto.sumar(g["base"].get<double>());
        iva.sumar(g["cuota"].get<double>());
    }
    // Bases plus taxes are the shift's total, and the bases the invoices' stored net.
    util::SumaCompensada neto_guardado;
    for (const Antigua& a : antiguas) neto_guardado.sumar(a.neto);
    EXPECT_EQ(util::redondear(neto.valor(), 2), util::redondear(neto_guardado.valor(), 2));
    EXPECT_EQ(util::redondear(neto.valor() + iva.valor(), 2), x["total"].get<double>());
}

// The upgrade has to be all or nothing: adding the column, filling it and recording the schema
// must be undone together when a step fails.
TEST_F(FacturasAntiguas, LaActualizacionCortadaNoDejaNadaAMedias) {
    const QString bd = ruta(QStringLiteral("datos/tpv.sqlite3"));
    // Uses SQLite directly, since db::abrir() would start the upgrade that the test wants to
    // interrupt.
    auto mandar = [&](const char* sql) {
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open(bd.toUtf8().constData(), &c), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
        sqlite3_close(c);
    };
    // The upgrade fails on the very last line it fills.
    mandar("CREATE TRIGGER corte BEFORE UPDATE ON lineas_factura "
           "WHEN NEW.idlinea = (SELECT MAX(idlinea) FROM lineas_factura) BEGIN SELECT RAISE(ABORT, 'corte'); END");
    EXPECT_ANY_THROW(db::abrir());
    // The connection is closed before the trigger is dropped from outside, and the trigger has to
    // go or the opening at the end would fail the same way.
    db::cerrar();
    mandar("DROP TRIGGER corte");
    {
        // This look at the file also bypasses db::abrir(), which would add the column before it
        // could be counted.
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open(bd.toUtf8().constData(), &c), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(c,
                                     "SELECT (SELECT COUNT(*) FROM pragma_table_info('lineas_factura') WHERE name = "
                                     "'importe'), (SELECT COUNT(*) FROM ajustes WHERE clave = 'huella_esquema')",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 0);  // not even the column
        EXPECT_EQ(sqlite3_column_int(st, 1), 0);
        sqlite3_finalize(st);
        sqlite3_close(c);
    }
    // A second opening starts again from the untouched file and completes it.
    db::abrir();
    EXPECT_EQ(contar("SELECT COUNT(*) FROM lineas_factura WHERE importe IS NULL"), 0);
}

// The file already has the importe column here, so finding the column is not enough to decide that
// nothing is pending: a null amount must also trigger the work.
TEST_F(FacturasAntiguas, LoQueEscribeDespuesLaVersionAnteriorSeCompletaAlAbrir) {
    db::abrir();
    // The earlier release started again on the file: its invoice's lines come without amounts.
    const Antigua s16 = vendida(16, {{"Manzanas", 2.883, 0.59, 4}});
    db::cerrar();
    db::abrir();
    const db::Filas ls = facturas::lineas(s16.idfactura);
    ASSERT_EQ(ls.size(), 1u);
    // The same goods as s14, so the line takes the invoice's 1.71 and not its own 1.70.
    EXPECT_EQ(importe_de(ls[0]), 1.71);
    // A file already complete is not prepared again.
    EXPECT_TRUE(db::esquema_al_dia(db::con()));
}

}  // namespace
