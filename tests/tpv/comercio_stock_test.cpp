/*
 * Checks how stock levels move and what is recorded about it. Sales and returns change the level
 * without leaving a movement, while receipts and counts also write a row with the level before and
 * after, the operator and a note. The control and "sell without stock" flags on the product decide
 * whether a sale changes the level, is refused or may go below zero. Quantities are kept to three
 * decimals, which gives the comparisons their tolerance.
 */
#include "base.h"

#include "tpv/comercio.h"

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace tpv;
using tpv::pruebas::ConBaseDeDatos;
using tpv::pruebas::frase_de;

namespace {

// The first value is the nick, which is what a movement stores.
const negocio::Operador ANA{"ana", "Ana", false, false, std::nullopt};

class Stock : public ConBaseDeDatos {
protected:
    void SetUp() override {
        ConBaseDeDatos::SetUp();
        db::ejecutar("INSERT INTO impuestos VALUES ('IVA10', 'IVA 10%', 10.0)");
    }
    // A product with stock control on (or off) and the given level.
    QString articulo(const QString& nombre, double stock, bool control = true, bool sin_stock = false) {
        const QString ref = negocio::crear_producto(nombre, std::nullopt, "IVA10", 1.0);
        // The level is set directly, so no movement is written and the counts in the tests start
        // from zero.
        db::ejecutar("UPDATE productos SET stock = ?, controlstock = ?, ventasinstock = ? WHERE referencia = ?",
                     {stock, control, sin_stock, ref});
        return ref;
    }
    double stock(const QString& ref) { return comercio::_producto(ref)["stock"].real(); }
    long long movimientos() { return db::uno("SELECT COUNT(*) FROM tpv_movimiento_stock")->operator[](0).entero(); }
};

// Selling 2.0004 out of 2 passes, because the 0.0004 disappears at three decimals and the level
// ends at 0. Selling 2.001 is short by a full thousandth and is refused.
TEST_F(Stock, VenderConTolerancia) {
    const QString agua = articulo("Agua", 2);
    comercio::vender({{agua, 2.0}});
    EXPECT_DOUBLE_EQ(stock(agua), 0.0);

    db::ejecutar("UPDATE productos SET stock = 2");
    comercio::vender({{agua, 2.0004}});
    EXPECT_DOUBLE_EQ(stock(agua), 0.0);

    db::ejecutar("UPDATE productos SET stock = 2");
    EXPECT_EQ(frase_de([&] { comercio::vender({{agua, 2.001}}); }),
              "No queda stock de Agua (quedan 2). Da entrada a la mercancía o marca «vender sin stock».");
    EXPECT_DOUBLE_EQ(stock(agua), 2.0);
    EXPECT_EQ(movimientos(), 0);
}

TEST_F(Stock, VentaRechazadaDeshaceTodasLasLineas) {
    const QString agua = articulo("Agua", 5);
    const QString pan = articulo("Pan", 1.5);
    const QString libre = articulo("Libre", 0, true, true);
    // The lines are taken in order, so water and "Libre" have already gone down when bread is
    // refused. The surrounding transaction is what puts them back.
    EXPECT_EQ(frase_de([&] { db::tx([&] { comercio::vender({{agua, 1.0}, {libre, 3.0}, {pan, 2.0}}); }); }),
              "No queda stock de Pan (quedan 1,5). Da entrada a la mercancía o marca «vender sin stock».");
    EXPECT_DOUBLE_EQ(stock(agua), 5.0);
    EXPECT_DOUBLE_EQ(stock(libre), 0.0);
    EXPECT_DOUBLE_EQ(stock(pan), 1.5);
}

// With "sell without stock" on, 2 - 3 leaves -1 and no warning is given. A later receipt of 5
// counts from there and reaches 4.
TEST_F(Stock, VentaSinStockBajaDeCero) {
    const QString agua = articulo("Agua", 2, true, true);
    comercio::vender({{agua, 3.0}});
    EXPECT_DOUBLE_EQ(stock(agua), -1.0);
    EXPECT_FALSE(comercio::aviso_linea(agua, 10));
    comercio::entrada(agua, 5, "", ANA);
    const auto m = comercio::movimientos()[0];
    EXPECT_DOUBLE_EQ(m["antes"].real(), -1.0);
    EXPECT_DOUBLE_EQ(m["despues"].real(), 4.0);
    EXPECT_DOUBLE_EQ(m["cantidad"].real(), 5.0);
}

TEST_F(Stock, SinControlNadaCambia) {
    const QString agua = articulo("Agua", 1, false);
    // A minimum above the level would put the product on the list to order if its stock were
    // controlled.
    db::ejecutar("UPDATE productos SET stockmin = 5");
    comercio::vender({{agua, 3.0}});
    comercio::devolver({{agua, 2.0}});
    EXPECT_DOUBLE_EQ(stock(agua), 1.0);
    EXPECT_FALSE(comercio::aviso_linea(agua, 3));
    EXPECT_TRUE(comercio::por_pedir().empty());
    comercio::vender({{"99", 1.0}});  // unknown codes are left alone
    comercio::devolver({{"99", 1.0}});
}

// 1.75 - 0.1234 is 1.6266, stored as 1.627.
TEST_F(Stock, DevolverSumaConTresDecimales) {
    const QString manzanas = articulo("Manzanas", 0.25);
    comercio::devolver({{manzanas, 1.5}});
    EXPECT_DOUBLE_EQ(stock(manzanas), 1.75);
    comercio::vender({{manzanas, 0.1234}});
    EXPECT_DOUBLE_EQ(stock(manzanas), 1.627);
    EXPECT_EQ(movimientos(), 0);
}

TEST_F(Stock, EntradaYRecuento) {
    const QString agua = articulo("Agua", 3, false);
    comercio::entrada(agua, 2.5, "  Proveedor  ", ANA);
    auto p = comercio::_producto(agua);
    EXPECT_EQ(p["controlstock"].entero(), 1);  // a receipt switches control on
    EXPECT_DOUBLE_EQ(p["stock"].real(), 5.5);

    // A count of zero is valid. It sets the level outright, and its movement records the
    // difference, 0 - 5.5 = -5.5.
    comercio::recuento(agua, 0, std::nullopt);
    EXPECT_DOUBLE_EQ(stock(agua), 0.0);

    // Movements come newest first, and the optional argument limits how many.
    const auto lista = comercio::movimientos();
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0]["tipo"].texto().toStdString(), "recuento");
    EXPECT_DOUBLE_EQ(lista[0]["cantidad"].real(), -5.5);
    EXPECT_TRUE(lista[0]["nick"].nulo());
    EXPECT_TRUE(lista[0]["nota"].nulo());
    EXPECT_EQ(lista[1]["tipo"].texto().toStdString(), "entrada");
    EXPECT_DOUBLE_EQ(lista[1]["antes"].real(), 3.0);
    EXPECT_DOUBLE_EQ(lista[1]["despues"].real(), 5.5);
    EXPECT_EQ(lista[1]["nick"].texto().toStdString(), "ana");
    EXPECT_EQ(lista[1]["nota"].texto().toStdString(), "Proveedor");
    EXPECT_EQ(lista[1]["descripcion"].texto().toStdString(), "Agua");
    EXPECT_EQ(comercio::movimientos(1).size(), 1u);
}

// The code "99" does not exist, so getting the sentence about the quantity shows that it is
// checked first. NaN is among the values because it compares false with any number and would slip
// past a plain "less than" test.
TEST_F(Stock, CantidadesRechazadasAntesDeBuscarElArticulo) {
    const QString agua = articulo("Agua", 3);
    for (double mala : {0.0, -1.0, std::nan("")})
        EXPECT_EQ(frase_de([&] { comercio::entrada("99", mala, "", ANA); }),
                  "La cantidad que entra tiene que ser mayor que cero");
    for (double mala : {-1.0, std::nan("")})
        EXPECT_EQ(frase_de([&] { comercio::recuento("99", mala, ANA); }), "La cantidad contada no puede ser negativa");
    EXPECT_EQ(frase_de([&] { comercio::entrada("99", 1, "", ANA); }), "Ese artículo no existe");
    EXPECT_EQ(frase_de([&] { comercio::recuento("99", 1, ANA); }), "Ese artículo no existe");
    EXPECT_DOUBLE_EQ(stock(agua), 3.0);
    EXPECT_EQ(movimientos(), 0);
}

TEST_F(Stock, NotaDeLaEntrada) {
    const QString agua = articulo("Agua", 0);
    // A blank note is stored as NULL, and the note of 250 characters that follows is cut to 200.
    comercio::entrada(agua, 1, " \t ", negocio::Operador{});  // an operator without a nick counts as none
    comercio::entrada(agua, 1, QString(250, u'n'), ANA);
    const auto lista = comercio::movimientos();
    EXPECT_EQ(lista[0]["nota"].texto(), QString(200, u'n'));
    EXPECT_TRUE(lista[1]["nota"].nulo());
    EXPECT_TRUE(lista[1]["nick"].nulo());
}

// A sale committed by another connection while a receipt or count waits for the write
// lock must not be overwritten by a level read before it.
TEST_F(Stock, EntradaYRecuentoLeenElNivelDentroDeLaTransaccion) {
    // The numbers are the levels expected at the end: the sale takes 2 to 1, then the receipt
    // gives 1 + 5 = 6, while the count sets 10 whatever was there.
    const std::vector<std::pair<std::function<void(const QString&)>, double>> casos = {
        {[](const QString& ref) { comercio::entrada(ref, 5, "", ANA); }, 6.0},
        {[](const QString& ref) { comercio::recuento(ref, 10, ANA); }, 10.0},
    };
    for (const auto& [mover, esperado] : casos) {
        const QString agua = articulo("Agua", 2);
        std::promise<void> vendido;
        // The other thread needs this thread's id to see when it falls asleep waiting for the
        // lock.
        const long este = pruebas::hilo_actual();
        auto otra = std::async(std::launch::async, [&] {
            db::tx([&] {
                comercio::vender({{agua, 1.0}});
                // Signalled after the sale has written, so the write lock is already held. Any
                // earlier, this thread could get the lock first and nothing would be tested.
                vendido.set_value();
                // Committed once this thread waits for the lock.
                EXPECT_TRUE(pruebas::esperar_que_duerma(este));
            });
        });
        vendido.get_future().wait();
        mover(agua);
        // Waits for the commit to finish and passes on any exception from the other thread.
        otra.get();
        EXPECT_DOUBLE_EQ(stock(agua), esperado);
        // A level read before the lock would give 2 here, and the receipt would end at 7, undoing
        // the sale.
        const auto m = comercio::movimientos()[0];
        EXPECT_DOUBLE_EQ(m["antes"].real(), 1.0);
        EXPECT_DOUBLE_EQ(m["cantidad"].real(), esperado - 1.0);
    }
}

TEST_F(Stock, ReglasDelArticulo) {
    const QString agua = articulo("Agua", 0, false);
    auto leer = [&](const char* col) { return comercio::_producto(agua)[col].real(); };
    // The form of the value matters: a negative number becomes 0, but a typed "-3" is refused. No
    // value and an empty text both give 0.
    auto con_minimo = [&](const util::Entrada& valor) {
        comercio::minimo(agua, valor);
        return leer("stockmin");
    };
    EXPECT_DOUBLE_EQ(con_minimo(-3.0), 0.0);
    EXPECT_DOUBLE_EQ(con_minimo(2.5), 2.5);
    EXPECT_DOUBLE_EQ(con_minimo(std::monostate{}), 0.0);
    EXPECT_DOUBLE_EQ(con_minimo(QStringLiteral(" 1.25 ")), 1.25);
    EXPECT_DOUBLE_EQ(con_minimo(QString()), 0.0);
    // A typed minimum is read as every typed stock quantity: 3 decimals, the Spanish comma.
    EXPECT_DOUBLE_EQ(con_minimo(QStringLiteral("1.234,5678")), 1234.568);
    for (const char* malo : {"dos", "1_000", "inf", "nan", "-3"}) {
        EXPECT_EQ(pruebas::frase_de([&] { comercio::minimo(agua, QString::fromUtf8(malo)); }),
                  QStringLiteral("Importe no válido"))
            << malo;
        EXPECT_DOUBLE_EQ(leer("stockmin"), 1234.568) << malo;
    }

    comercio::control_stock(agua, true);
    comercio::venta_sin_stock(agua, true);
    EXPECT_EQ(leer("controlstock"), 1);
    EXPECT_EQ(leer("ventasinstock"), 1);
    // Switching control off leaves the other flag as it was, so it applies again when control
    // returns.
    comercio::control_stock(agua, false);
    EXPECT_EQ(leer("controlstock"), 0);
    EXPECT_EQ(leer("ventasinstock"), 1);

    for (const auto& f : std::vector<std::function<void()>>{
             [] { comercio::minimo("99", 1.0); }, [] { comercio::control_stock("99", true); },
             [] { comercio::venta_sin_stock("99", true); }, [] { comercio::_producto("99"); }})
        EXPECT_EQ(frase_de(f), "Ese artículo no existe");
}

// A level equal to its minimum is listed. Bread at -4 is not, having no minimum, nor is a
// withdrawn product. The result comes by name, not by creation.
TEST_F(Stock, PorPedir) {
    const QString igual = articulo("bollos", 2);
    const QString bajo = articulo("Agua", 1);
    const QString sin_minimo = articulo("Pan", -4);
    const QString retirado = articulo("Leche", 0);
    const QString sobra = articulo("Café", 10);
    db::ejecutar("UPDATE productos SET stockmin = 2 WHERE referencia IN (?, ?, ?, ?)", {igual, bajo, retirado, sobra});
    negocio::borrar_producto(retirado);
    std::vector<std::string> nombres;
    for (const auto& p : comercio::por_pedir()) nombres.push_back(p["descripcion"].texto().toStdString());
    EXPECT_EQ(nombres, (std::vector<std::string>{"Agua", "bollos"}));
}

TEST_F(Stock, AvisoDeLinea) {
    const QString agua = articulo("Agua", 1);
    EXPECT_EQ(comercio::aviso_linea(agua, 2).value_or("-").toStdString(), "Ojo: de «Agua» solo quedan 1");
    EXPECT_FALSE(comercio::aviso_linea(agua, 1));
    // An excess of 0.0005 is within the tolerance, so it brings no warning.
    EXPECT_FALSE(comercio::aviso_linea(agua, 1.0005));
    EXPECT_FALSE(comercio::aviso_linea("99", 1));
}

// The history keeps rows whose product does not exist and shows the code in place of the name.
TEST_F(Stock, MovimientoDeArticuloDesconocido) {
    db::ejecutar("INSERT INTO tpv_movimiento_stock (referencia, tipo, cantidad, antes, despues) "
                 "VALUES ('X9', 'entrada', 1, 0, 1)");
    EXPECT_EQ(comercio::movimientos()[0]["descripcion"].texto().toStdString(), "X9");
}

TEST_F(Stock, NumeroSinCerosDeMas) {
    const std::pair<double, const char*> casos[] = {{2.5, "2,5"},   {3, "3"},       {1234.5, "1.234,5"}, {1000, "1.000"},
                                                    {0.0004, "0"}, {-0.0001, "0"}, {-1.25, "-1,25"},    {0.0625, "0,062"}};
    for (const auto& [x, texto] : casos) EXPECT_EQ(comercio::num(x).toStdString(), texto) << x;
}

}  // namespace
