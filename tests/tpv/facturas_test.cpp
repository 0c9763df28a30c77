/*
 * Creates invoices through facturas::crear inside a transaction and reads them back from the
 * database to check amounts, header and numbering. A line enters with its net unit price, and its
 * amount with VAT is what the invoice adds up; each rate's base is then taken out of that sum and
 * the tax is the remainder. Numbers run separately for each series and year, and a failed
 * transaction must leave no gap. The clock is fixed where a test depends on the date, since the
 * year is part of the code.
 */
#include "ventas_fixture.h"

#include <QRegularExpression>

using namespace tpv;
using tpv::pruebas::ConVentas;
using tpv::pruebas::fijar_hora;

namespace {

// The helpers keep the tests in prices with VAT, as a shop quotes them, and hide the transaction
// that each creation runs in.
class Facturas : public ConVentas {
protected:
    // The reference also serves as the description. The price is converted to net here, so 3.50 at
    // 10 % enters the invoice as 3.18182.
    static facturas::Linea linea(const char* ref, double cantidad, double pvp_con_iva, double iva) {
        return {QString::fromUtf8(ref),
                QString::fromUtf8(ref),
                cantidad,
                facturas::pvp_unitario(pvp_con_iva, iva),
                QStringLiteral("IVA%1").arg(iva),
                iva,
                std::nullopt};
    }
    static std::int64_t crear(const QString& serie, const std::vector<facturas::Linea>& lineas = {},
                              const facturas::Opciones& opciones = {}) {
        // The number is taken and the invoice written in one transaction, so that both are kept or
        // neither is.
        return db::tx([&] { return facturas::crear(serie, lineas, opciones); });
    }
    // The invoice must exist, as the result is dereferenced without a check.
    static QString codigo(std::int64_t id) { return (*facturas::factura(id))["codigo"].texto(); }
};

TEST_F(Facturas, PrecioUnitarioSinIva) {
    struct Caso {
        double pvp, iva, neto;
    };
    for (const Caso& c : {Caso{3.50, 10, 3.18182}, Caso{12.10, 21, 10.0}, Caso{1.00, 21, 0.82645}, Caso{0.91, 4, 0.875},
                          Caso{5.00, 0, 5.0}})
        EXPECT_EQ(facturas::pvp_unitario(c.pvp, c.iva), c.neto) << c.pvp << " al " << c.iva;
}

// Two MENU at 3.50 make 7.00, of which 6.36 is base and 0.64 tax; CORTE adds 10.00 and 2.10. That
// gives 16.36 + 2.74 = 19.10. The refund must mirror each figure exactly, so rounding has to treat
// both signs alike.
TEST_F(Facturas, DesgloseYTotalesDelEjemplo) {
    // The same lines as a sale and, with negative quantities, as its refund.
    for (const double signo : {1.0, -1.0}) {
        const std::int64_t id = crear(signo > 0 ? facturas::SERIE_SIMPLIFICADA : facturas::SERIE_RECTIFICATIVA,
                                      {linea("MENU", 2 * signo, 3.50, 10), linea("CORTE", 1 * signo, 12.10, 21)});
        const db::Fila f = *facturas::factura(id);
        EXPECT_EQ(f["neto"].real(), 16.36 * signo);
        EXPECT_EQ(f["totaliva"].real(), 2.74 * signo);
        EXPECT_EQ(f["total"].real(), 19.1 * signo);
        const auto grupos = facturas::subtotales(facturas::lineas(id));
        ASSERT_EQ(grupos.size(), 2u);
        EXPECT_EQ(grupos[0].iva, 10);
        EXPECT_EQ(grupos[0].neto, 6.36 * signo);
        EXPECT_EQ(grupos[0].cuota, 0.64 * signo);
        EXPECT_EQ(grupos[1].iva, 21);
        EXPECT_EQ(grupos[1].neto, 10.0 * signo);
        EXPECT_EQ(grupos[1].cuota, 2.1 * signo);
        const db::Filas ls = facturas::lineas(id);
        ASSERT_EQ(ls.size(), 2u);
        EXPECT_EQ(ls[0]["pvpunitario"].real(), 3.18182);
        EXPECT_EQ(ls[0]["pvptotal"].real(), 3.18182 * 2 * signo);  // stored unrounded
        EXPECT_EQ(ls[0]["referencia"].texto(), QStringLiteral("MENU"));
    }
}

// The code, date, time and year must all agree with one instant, as separate readings around
// midnight could mix two days.
TEST_F(Facturas, CabeceraConClienteDeContadoYFechaDeUnaLectura) {
    fijar_hora(QStringLiteral("2025-03-07 18:42:05"));
    facturas::Opciones opciones;
    opciones.codagente = QStringLiteral("3");
    opciones.nick = QStringLiteral("ana");
    opciones.codpago = QStringLiteral("TARJETA");
    // Longer than the 200 characters that are kept, so the text must be cut and not rejected.
    opciones.observaciones = QString(250, u'x');
    const std::int64_t id = crear(facturas::SERIE_SIMPLIFICADA, {linea("P", 1, 0.91, 4)}, opciones);
    const db::Fila f = *facturas::factura(id);
    EXPECT_EQ(f["codigo"].texto(), QStringLiteral("F2025S1"));
    EXPECT_EQ(f["fecha"].texto(), QStringLiteral("2025-03-07"));
    EXPECT_EQ(f["hora"].texto(), QStringLiteral("18:42:05"));
    EXPECT_EQ(f["ejercicio"].texto(), QStringLiteral("2025"));
    EXPECT_EQ(f["codcliente"].texto(), QStringLiteral("1"));
    EXPECT_EQ(f["nombrecliente"].texto(), QStringLiteral("Contado"));
    EXPECT_EQ(f["codpago"].texto(), QStringLiteral("TARJETA"));
    EXPECT_EQ(f["codagente"].texto(), QStringLiteral("3"));
    EXPECT_EQ(f["nick"].texto(), QStringLiteral("ana"));
    EXPECT_EQ(f["observaciones"].texto().size(), 200);
    // The total is the price with VAT; the base is taken out of it and the tax is the rest.
    EXPECT_EQ(f["neto"].real(), 0.88);
    EXPECT_EQ(f["totaliva"].real(), 0.03);
    EXPECT_EQ(f["total"].real(), 0.91);
}

// 1.25 × 2.49 is 3.1125, charged as 3.11. The base comes from that rounded amount, 3.11 / 1.04 =
// 2.99, and the tax is the remaining 0.12.
TEST_F(Facturas, ImporteDeLineaGuardado) {
    // Lines keep the amount they were charged at (lines of earlier releases: facturas_antiguas_test).
    const std::int64_t id = crear(facturas::SERIE_SIMPLIFICADA, {linea("PERA", 1.25, 2.49, 4)});
    const db::Filas ls = facturas::lineas(id);
    EXPECT_EQ(facturas::importe(ls[0]), 3.11);
    EXPECT_EQ((*facturas::factura(id))["total"].real(), 3.11);
    const auto grupos = facturas::subtotales(ls);
    ASSERT_EQ(grupos.size(), 1u);
    EXPECT_EQ(grupos[0].neto, 2.99);
    EXPECT_EQ(grupos[0].cuota, 0.12);
}

// With no customer row the code is null, but the name still reads "Contado". An invoice without
// lines is accepted and totals zero.
TEST_F(Facturas, SinClienteDeContadoNiLineas) {
    db::ejecutar("DELETE FROM clientes");
    const db::Fila f = *facturas::factura(crear(facturas::SERIE_SIMPLIFICADA));
    EXPECT_TRUE(f["codcliente"].nulo());
    EXPECT_EQ(f["nombrecliente"].texto(), QStringLiteral("Contado"));
    EXPECT_EQ(f["cifnif"].texto(), QString());
    EXPECT_EQ(f["total"].real(), 0.0);
    EXPECT_TRUE(facturas::lineas(f["idfactura"].entero()).empty());
}

// The amounts come in no order and with 21 % twice. Both are added before the VAT is taken out:
// 12.10 + 6.05 = 18.15, so 15.00 and 3.15. A zero rate keeps its own group, and no amounts give no
// groups.
TEST_F(Facturas, GruposPorTipoEnOrdenAscendente) {
    std::vector<facturas::Importe> importes = {{21, 12.10}, {4, 1.04}, {0, 2}, {10, 3.30}, {21, 6.05}};
    const auto grupos = facturas::subtotales(importes);
    ASSERT_EQ(grupos.size(), 4u);
    EXPECT_EQ(grupos[0].iva, 0);
    EXPECT_EQ(grupos[0].cuota, 0.0);
    EXPECT_EQ(grupos[1].iva, 4);
    EXPECT_EQ(grupos[2].iva, 10);
    EXPECT_EQ(grupos[3].iva, 21);
    EXPECT_EQ(grupos[3].neto, 15.0);
    EXPECT_EQ(grupos[3].cuota, 3.15);
    EXPECT_TRUE(facturas::subtotales(std::vector<facturas::Importe>{}).empty());
}

TEST_F(Facturas, NumeracionSinHuecosPorSerieYAno) {
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(codigo(crear(facturas::SERIE_SIMPLIFICADA)), QStringLiteral("F2025S%1").arg(i));
    // The first refund starts at 1 and does not disturb the other series, which goes on to 11.
    EXPECT_EQ(codigo(crear(facturas::SERIE_RECTIFICATIVA)), QStringLiteral("F2025R1"));
    EXPECT_EQ(codigo(crear(facturas::SERIE_SIMPLIFICADA)), QStringLiteral("F2025S11"));

    // A transaction that fails after taking a number gives it back.
    EXPECT_THROW(db::tx([] {
                     // This call takes number 12, and the exception then undoes the transaction,
                     // so the next invoice must get 12 and not 13.
                     facturas::crear(facturas::SERIE_SIMPLIFICADA, {});
                     throw TpvError("fallo después");
                 }),
                 TpvError);
    EXPECT_EQ(codigo(crear(facturas::SERIE_SIMPLIFICADA)), QStringLiteral("F2025S12"));
}

// The year comes from the clock when the invoice is created, so one second separates F2025S2 from
// F2026S1. Both series start again.
TEST_F(Facturas, ElAnoNuevoEmpiezaEnUnoALaMedianoche) {
    fijar_hora(QStringLiteral("2025-12-31 10:00:00"));
    crear(facturas::SERIE_SIMPLIFICADA);
    crear(facturas::SERIE_RECTIFICATIVA);
    fijar_hora(QStringLiteral("2025-12-31 23:59:59"));
    const std::int64_t ultima = crear(facturas::SERIE_SIMPLIFICADA);
    EXPECT_EQ(codigo(ultima), QStringLiteral("F2025S2"));
    EXPECT_EQ((*facturas::factura(ultima))["fecha"].texto(), QStringLiteral("2025-12-31"));
    fijar_hora(QStringLiteral("2026-01-01 00:00:00"));
    EXPECT_EQ(codigo(crear(facturas::SERIE_SIMPLIFICADA)), QStringLiteral("F2026S1"));
    EXPECT_EQ(codigo(crear(facturas::SERIE_RECTIFICATIVA)), QStringLiteral("F2026R1"));
    // The old year keeps its own counter row at 2; the new year does not reset or reuse it.
    EXPECT_EQ(
        db::uno("SELECT numero FROM secuencias WHERE codserie = 'S' AND ejercicio = '2025'")->operator[](0).entero(),
        2);
}

}  // namespace
