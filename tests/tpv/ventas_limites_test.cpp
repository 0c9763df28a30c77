// The bounds of every amount: each way in refuses past its bound, says the bound and writes
// nothing; amounts right at the bounds are booked exact to the cent.
#include "ventas_fixture.h"

#include "tpv/comercio.h"
#include "tpv/hosteleria.h"

#include <cmath>
#include <functional>

using namespace tpv;
using tpv::pruebas::ConVentas;
using tpv::pruebas::frase_de;

namespace {

// The phrases are spelled out here rather than read from util::LIMITE_*, so a changed bound or
// wording makes these tests fail.
const QString CANTIDAD = QStringLiteral("La cantidad no puede pasar de 9.999");
const QString PESO = QStringLiteral("El peso no puede pasar de 999,999 kg");
const QString PRECIO = QStringLiteral("El precio no puede pasar de 99.999,00 €");
const QString TOTAL = QStringLiteral("El total no puede pasar de 999.999,99 €");
const QString EFECTIVO = QStringLiteral("El efectivo entregado no puede pasar de 999.999,99 €");
const QString TARJETA = QStringLiteral("El pago con tarjeta no puede pasar de 999.999,99 €");
const QString STOCK = QStringLiteral("El stock no puede pasar de 999.999");

// Prices are picked to sit against the total bound: ten JAMON make 999 990,00, and one PICO more
// makes exactly 999 999,99.
class Limites : public ConVentas {
protected:
    void SetUp() override {
        ConVentas::SetUp();
        producto("AGUA", "Agua", 1.80, "IVA10", "BEB");
        producto("JAMON", "Jamón entero", 99999, "IVA0", "GEN");
        producto("PICO", "Picos", 9.99, "IVA0", "GEN");
        producto("QUESO", "Queso", 20.00, "IVA4", "GEN");
        // With peso set, QUESO is refused by the kilo bound and its phrase, not by the one for
        // units.
        db::ejecutar("UPDATE productos SET peso = 1 WHERE referencia = 'QUESO'");
        abrir_caja();
    }

    // Every row of every table an amount can reach, as text: equal before and after means nothing was written.
    static QString estado() {
        QString t;
        // Only these tables are compared, so a table that an amount newly reaches has to be added
        // here or a stray write to it goes unnoticed.
        for (const char* tabla : {"tpv_cuenta", "tpv_cuenta_linea", "tpv_cobro", "tpv_caja", "facturas",
                                  "lineas_factura", "secuencias", "productos", "tpv_movimiento_stock", "tpv_registro",
                                  "tpv_impresion"})
            for (const db::Fila& f : db::todos(QStringLiteral("SELECT * FROM %1").arg(QLatin1String(tabla))))
                t += QString::fromStdString(f.json().dump()) + u'\n';
        // Rows are read without ORDER BY; the comparison counts on an untouched table being read
        // back in the same order.
        return t;
    }
    // A line as an older database may hold it, past every bound of today.
    static std::int64_t linea_antigua(std::int64_t idcuenta, const char* ref, double cantidad, double pvp) {
        // Plain SQL goes around ventas::anadir_linea, which would refuse such a quantity. The
        // value returned is used as the new line's id.
        return db::ejecutar("INSERT INTO tpv_cuenta_linea (idcuenta, referencia, descripcion, cantidad, pvp, destino) "
                            "VALUES (?, ?, 'Antigua', ?, ?, 'ticket')",
                            {idcuenta, QString::fromUtf8(ref), cantidad, pvp});
    }
    // A ticket right under the total bound: 999 990,00 €.
    static std::int64_t casi_lleno() { return ticket({{"JAMON", 10}}); }
    // The account must already have a line; on a ticket with a single one this is the line just
    // added.
    static std::int64_t primera_linea(std::int64_t idcuenta) { return ventas::_lineas(idcuenta).at(0)["id"].entero(); }
};

// All cases run in turn on one database, so what one leaves behind (tickets, the stock of CANA, a
// closed register) is there for the next.
TEST_F(Limites, CadaEntradaRechazaLoQuePasaDeSuLimiteSinEscribirNada) {
    struct Caso {
        const char* que;
        // Two stages: the outer call does the valid writes that set the scene, and the step it
        // returns is the one to be refused. Steps capture ids by value because the locals of
        // preparar are gone when they run.
        std::function<std::function<void()>()> preparar;  // returns the refused step
        QString error;
    };
    const std::vector<Caso> casos = {
        // Keypad digits of a barcode that came without Enter, then a product tap.
        {"teclado y producto", [] {
             const std::int64_t id = ticket({});
             return [id] { ventas::anadir_linea(id, "AGUA", 8412345000010, std::nullopt); };
         }, CANTIDAD},
        {"catorce nueves y producto", [] {
             const std::int64_t id = ticket({});
             // Still below 2^53, so the double holds every digit and the refusal is not owed to
             // rounding.
             return [id] { ventas::anadir_linea(id, "CAFE", 99999999999999, std::nullopt); };
         }, CANTIDAD},
        {"peso tecleado", [] {
             const std::int64_t id = ticket({});
             return [id] { ventas::anadir_linea(id, "QUESO", 99999999999, std::nullopt); };
         }, PESO},
        {"un gramo de más", [] {
             const std::int64_t id = ticket({});
             // 1000 would pass as units, being under 9 999; as kilos it is 0,001 past 999,999.
             return [id] { ventas::anadir_linea(id, "QUESO", 1000, std::nullopt); };
         }, PESO},
        {"precio forzado", [] {
             const std::int64_t id = ticket({});
             // One unit at 100 000 stays well under the total bound, so the price bound alone has
             // to refuse it.
             return [id] { ventas::anadir_linea(id, "AGUA", 1, std::nullopt, 100000.0); };
         }, PRECIO},
        {"«+» sobre 9 999", [] {
             const std::int64_t l = primera_linea(ticket({{"CANA", 9999}}));
             // The argument is the new quantity, not an increment: one more than the 9 999 already
             // on the line.
             return [l] { ventas::cambiar_cantidad(l, 10000); };
         }, CANTIDAD},
        {"«Cantidad» en una línea al peso", [] {
             const std::int64_t l = primera_linea(ticket({{"QUESO", 1}}));
             // 1000 kg at 20,00 is 20 000,00, far from the total bound, so the weight is what
             // refuses.
             return [l] { ventas::cambiar_cantidad(l, 1000); };
         }, PESO},
        {"«Precio»", [] {
             const std::int64_t l = primera_linea(ticket({{"CANA", 1}}));
             return [l] { ventas::cambiar_precio(l, QStringLiteral("100000"), admin()); };
         }, PRECIO},
        {"«Precio» que lleva el total de más", [] {
             const std::int64_t l = primera_linea(ticket({{"CANA", 9999}}));
             // Quantity and price are each within their own bounds, but 9 999 x 101 = 1 009
             // 899,00.
             return [l] { ventas::cambiar_precio(l, QStringLiteral("101"), admin()); };
         }, TOTAL},
        {"«Cantidad» que lleva el total de más", [] {
             const std::int64_t l = primera_linea(ticket({{"JAMON", 1}}));
             // 11 x 99 999 = 1 099 989,00, while ten would still fit.
             return [l] { ventas::cambiar_cantidad(l, 11); };
         }, TOTAL},
        {"línea nueva que lleva el total de más", [] {
             const std::int64_t id = casi_lleno();
             // 999 990,00 + 6 x 1,80 = 1 000 000,80; five units would give 999 999,00 and fit.
             return [id] { ventas::anadir_linea(id, "AGUA", 6, std::nullopt); };
         }, TOTAL},
        {"unidades que se juntan y llevan el total de más", [] {
             const std::int64_t id = casi_lleno();
             // The sum is 1 099 989,00, so the check has to take in what the ticket already holds,
             // not just the unit being added.
             return [id] { ventas::anadir_linea(id, "JAMON", 1, std::nullopt); };
         }, TOTAL},
        {"subir una línea enviada", [] {
             const std::int64_t l = primera_linea(casi_lleno());
             // Marks the line as sent to the kitchen directly in the table, so the change takes
             // the path for sent lines, with an admin passed along.
             db::ejecutar("UPDATE tpv_cuenta_linea SET enviada = 1, destino = 'cocina' WHERE id = ?", {l});
             return [l] { ventas::cambiar_cantidad(l, 11, admin()); };
         }, TOTAL},
        // Cash and card handed over.
        {"veinte nueves en efectivo", [] {
             const std::int64_t id = ticket({{"CAFE", 1}});
             // Twenty nines do not fit in a 64-bit integer either; the refusal must still be the
             // ordinary phrase.
             return [id] { ventas::cobrar(id, QString(20, u'9'), QString()); };
         }, EFECTIVO},
        {"«Exacto» de un total antiguo enorme", [] {
             const std::int64_t id = ticket({});
             linea_antigua(id, "CAFE", 99999999999999, 1.20);
             // Worked out while preparing, so the step hands over the very text of the total,
             // about 1,2e14. Total and cash are both past their bounds, and the phrase expected is
             // the one for cash.
             const QString exacto = util::num_es(ventas::total_cuenta(id));
             return [id, exacto] { ventas::cobrar(id, exacto, QString()); };
         }, EFECTIVO},
        {"tarjeta", [] {
             const std::int64_t id = ticket({{"CAFE", 1}});
             // One cent past the bound, written with Spanish thousands dots.
             return [id] { ventas::cobrar(id, QString(), QStringLiteral("1.000.000,00")); };
         }, TARJETA},
        {"varias cuentas en efectivo", [] {
             const std::int64_t a = ticket({{"CAFE", 1}}), b = ticket({{"CANA", 1}});
             // Exponent notation is read as a number, so it has to meet the bound like plain
             // digits.
             return [a, b] { ventas::cobrar_varias({a, b}, QStringLiteral("1e20"), QString()); };
         }, EFECTIVO},
        // Totals already past the bound in an older database.
        {"cuenta aplazada antigua", [] {
             const std::int64_t id = ticket({});
             linea_antigua(id, "AGUA", 8412345000010, 1.80);
             ventas::apartar(id, QStringLiteral("Eva"));
             // 500 is a valid amount of cash, which leaves the account's own total as the reason
             // to refuse.
             return [id] { ventas::cobrar(id, QStringLiteral("500"), QString()); };
         }, TOTAL},
        {"cobro parcial de unidades antiguas", [] {
             const std::int64_t id = ticket({});
             const std::int64_t l = linea_antigua(id, "AGUA", 8412345000010, 1.80);
             // The part is less than the line holds, yet 1e7 x 1,80 = 18 000 000,00: the bound
             // applies to the selected units too.
             return [id, l] { ventas::cobrar(id, QString(), QString(), ventas::Seleccion{{l, 1e7}}); };
         }, TOTAL},
        {"varias cuentas juntas", [] {
             const std::int64_t a = casi_lleno(), b = casi_lleno();
             // Either account fits alone at 999 990,00; together they come to 1 999 980,00.
             return [a, b] { ventas::cobrar_varias({a, b}, QString(), QString()); };
         }, TOTAL},
        // The register, the stock and the catalogue.
        {"efectivo contado al cerrar", [] {
             return [] { ventas::cerrar_caja(QStringLiteral("99999999999999999999"), admin()); };
         }, QStringLiteral("El efectivo contado no puede pasar de 999.999,99 €")},
        {"entrada de mercancía", [] {
             return [] { comercio::entrada("CANA", 1e9, QString(), std::nullopt); };
         }, STOCK},
        {"entrada que lleva el stock de más", [] {
             comercio::recuento("CANA", 999999, std::nullopt);
             // The entry itself is tiny; it is the resulting stock, 999 999,001, that is past the
             // bound.
             return [] { comercio::entrada("CANA", 0.001, QString(), std::nullopt); };
         }, STOCK},
        {"recuento", [] {
             return [] { comercio::recuento("CANA", 1000000, std::nullopt); };
         }, STOCK},
        {"stock mínimo", [] {
             return [] { comercio::minimo("CANA", QStringLiteral("1e300")); };
         }, QStringLiteral("El stock mínimo no puede pasar de 999.999")},
        {"artículo nuevo", [] {
             return [] { negocio::crear_producto(QStringLiteral("Caro"), std::nullopt, "IVA21", QStringLiteral("1e20")); };
         }, PRECIO},
        {"precio de un artículo", [] {
             // One cent past the bound; the JAMON of SetUp sits exactly on it.
             return [] { negocio::cambiar_precio("CANA", QStringLiteral("99.999,01")); };
         }, PRECIO},
        // Units past what was sold go back no more than before.
        {"rectificación", [] {
             const std::int64_t id = ticket({{"CANA", 2}});
             const std::int64_t idfactura = ventas::cobrar(id, QStringLiteral("3"), QString())["idfactura"].get<std::int64_t>();
             const std::int64_t idcobro = (*db::uno("SELECT id FROM tpv_cobro WHERE idfactura = ?", {idfactura}))[0].entero();
             const std::int64_t idlinea = ventas::lineas_venta(idcobro)[0]["idlinea"].get<std::int64_t>();
             // The refusal here comes from the units left to refund, not from an amount bound, so
             // 1e20 gets the same phrase as any excess quantity.
             return [idcobro, idlinea] { ventas::rectificar(idcobro, ventas::Seleccion{{idlinea, 1e20}}, QString(), admin()); };
         }, QStringLiteral("No puedes rectificar más cantidad de la vendida (o ya rectificada)")},
        // Last: it takes the register away.
        {"fondo de caja", [] {
             // Closes the register by hand, so that opening one is refused for its amount and not
             // because another is open. Cases placed after this one would find no open register.
             db::ejecutar("UPDATE tpv_caja SET cierre = '2025-03-01 10:00:00'");
             return [] { ventas::abrir_caja(QStringLiteral("1000000"), admin()); };
         }, QStringLiteral("El fondo inicial no puede pasar de 999.999,99 €")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const auto paso = c.preparar();
        // Taken after preparar, whose writes are legitimate, and right before the step, so any
        // difference afterwards belongs to the refused step.
        const QString antes = estado();
        EXPECT_EQ(frase_de(paso), c.error);
        EXPECT_EQ(estado(), antes);
    }
}

TEST_F(Limites, UnaMesaNoRecibeUnaLineaQueLlevaSuTotalDeMas) {
    db::ajustar("tipo", "bar");
    const std::int64_t mesa3 = ventas::abrir_cuenta(std::nullopt, 3);
    ventas::anadir_linea(mesa3, "JAMON", 10, std::nullopt);
    const std::int64_t mesa5 = ventas::abrir_cuenta(std::nullopt, 5);
    const std::int64_t agua = ventas::anadir_linea(mesa5, "AGUA", 6, std::nullopt);
    const QString antes = estado();
    // Moving the six AGUA would leave table 3 at 999 990,00 + 10,80 = 1 000 000,80. The target's
    // total is what counts, as table 5 holds just 10,80.
    EXPECT_EQ(frase_de([&] { hosteleria::trasladar(agua, 3, admin()); }), TOTAL);
    EXPECT_EQ(estado(), antes);
    // A move that fits still goes through.
    ventas::cambiar_cantidad(agua, 5);
    hosteleria::trasladar(agua, 3, admin());
    // 999 990,00 + 5 x 1,80 = 999 999,00.
    EXPECT_EQ(ventas::total_cuenta(mesa3), 999999.0);
}

// Right at every bound the amounts are taken, and the charge is exact to the cent.
TEST_F(Limites, JustoEnLosLimitesSeCobraAlCentimo) {
    struct Caso {
        const char* que;
        std::function<void()> paso;
    };
    const std::int64_t id = ticket({});
    // The steps share one ticket: the first leaves a CANA line with one unit, the second removes
    // its own line, and the third leaves PICO at 99 999.
    const std::vector<Caso> casos = {
        {"9 999 unidades", [&] { ventas::cambiar_cantidad(ventas::anadir_linea(id, "CANA", 9999, std::nullopt), 1); }},
        {"999,999 kg", [&] { ventas::quitar_linea(ventas::anadir_linea(id, "QUESO", 999.999, std::nullopt)); }},
        {"precio de 99 999", [&] { negocio::cambiar_precio("PICO", QStringLiteral("99999")); }},
        {"stock de 999 999", [&] { comercio::recuento("CANA", 999999, std::nullopt); }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        // An empty phrase means the step was not refused.
        EXPECT_EQ(frase_de(c.paso), QString());
    }
    // Must come before PICO is added below, or its line would take the price of 99 999.
    negocio::cambiar_precio("PICO", QStringLiteral("9,99"));
    ventas::quitar_linea(primera_linea(id));
    ventas::anadir_linea(id, "JAMON", 10, std::nullopt);
    ventas::anadir_linea(id, "PICO", 1, std::nullopt);
    // Compared without tolerance: the sum has to be rounded to the same double as the literal. The
    // charge below makes no sense with another total, hence ASSERT.
    ASSERT_EQ(ventas::total_cuenta(id), 999999.99);

    // The cash equals the total, so the change must be exactly zero and the same figure must reach
    // both the charge and the invoice.
    const auto r = ventas::cobrar(id, QStringLiteral("999.999,99"), QString());
    EXPECT_EQ(r["total"].get<double>(), 999999.99);
    EXPECT_EQ(r["cambio"].get<double>(), 0.0);
    const db::Fila cobro = *db::uno("SELECT * FROM tpv_cobro");
    EXPECT_EQ(cobro["efectivo"].real(), 999999.99);
    EXPECT_EQ(cobro["entregado"].real(), 999999.99);
    EXPECT_EQ((*db::uno("SELECT total FROM facturas"))[0].real(), 999999.99);
}

TEST_F(Limites, LaNegativaDiceElLimiteConNumerosEspanoles) {
    struct Caso {
        double valor;
        // A reference is enough, since the bounds it is tied to are not temporaries.
        const util::Limite& limite;
        std::optional<QString> frase;
    };
    // Values at a bound give no phrase and those past it do. Infinity and NaN must be refused as
    // well: NaN compares false with everything, so a plain "greater than" test would let it
    // through.
    for (const Caso& c : {Caso{9999, util::LIMITE_CANTIDAD, std::nullopt}, Caso{9999.001, util::LIMITE_CANTIDAD, CANTIDAD},
                          Caso{999.999, util::LIMITE_PESO, std::nullopt}, Caso{1000, util::LIMITE_PESO, PESO},
                          Caso{99999, util::LIMITE_PRECIO, std::nullopt}, Caso{1e300, util::LIMITE_PRECIO, PRECIO},
                          Caso{999999.99, util::LIMITE_TOTAL, std::nullopt}, Caso{1000000, util::LIMITE_TOTAL, TOTAL},
                          Caso{HUGE_VAL, util::LIMITE_EFECTIVO, EFECTIVO}, Caso{std::nan(""), util::LIMITE_TARJETA, TARJETA},
                          Caso{0, util::LIMITE_STOCK, std::nullopt}}) {
        EXPECT_EQ(util::fuera_de_limite(c.valor, c.limite), c.frase) << c.valor;
    }
}

}  // namespace
