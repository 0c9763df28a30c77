/*
 * Charges tickets and reads back what was written: invoice, payment row, ticket, stock,
 * appointment, print queue and log. A test builds tickets with the fixture helpers, pays them
 * through ventas::cobrar, cobrar_varias or the core _cobro, and compares the rows with the
 * expected split between card, cash and Bizum deposit. Refusals are checked by their exact
 * sentence and by the absence of new rows. A till has to be open before a charge, so SetUp opens
 * one. The VeriFactu hook set with _fijar_registro outlives a test body and is cleared in
 * TearDown.
 */
#include "ventas_fixture.h"

#include "tpv/verifactu.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <tuple>

using namespace tpv;
using tpv::pruebas::ConVentas;
using J = nlohmann::ordered_json;

namespace {

// Fixture for a charge: the base data plus an open till and a product whose net price falls on
// half a cent. Its helpers are static because they work on the database alone and need nothing
// from the fixture object.
class Cobro : public ConVentas {
protected:
    // Id of the till opened in SetUp, which a charged ticket must carry as its idcaja.
    std::int64_t caja = 0;

    void SetUp() override {
        ConVentas::SetUp();
        // At 4 % VAT the price of 0.91 has a net of 0.875, an exact tie when rounded to cents.
        producto("PAN", "Pan", 0.91, "IVA4", "");
        caja = abrir_caja();
    }
    void TearDown() override {
        // The hooks set by tests may capture locals of the test body by reference, so the hook
        // must be gone before anything else can charge. An empty function removes it.
        ventas::_fijar_registro({});
        ConVentas::TearDown();
    }

    // An appointment whose deposit was paid by Bizum.
    static std::int64_t cita(std::optional<double> senal, const char* pago = "pagado") {
        return db::ejecutar(
            "INSERT INTO tpv_cita (inicio, duracion, nombre_cliente, senal, pago_estado) "
            "VALUES ('2025-03-01 10:00', 30, 'Eva', ?, ?)",
            {senal, pago});
    }
    // One unit of a product at a forced price, optionally on an appointment's ticket.
    static std::int64_t ticket_de(const char* ref, double pvp, std::optional<std::int64_t> idcita = std::nullopt) {
        const std::int64_t id = ventas::abrir_cuenta(idcita);
        ventas::anadir_linea(id, QString::fromUtf8(ref), 1, std::nullopt, pvp);
        return id;
    }
    // Needs an existing payment for the invoice: the result is dereferenced straight away. The
    // same holds for cuenta_fila below.
    static db::Fila cobro_de(std::int64_t idfactura) {
        return *db::uno("SELECT * FROM tpv_cobro WHERE idfactura = ?", {idfactura});
    }
    static db::Fila cuenta_fila(std::int64_t id) { return *db::uno("SELECT * FROM tpv_cuenta WHERE id = ?", {id}); }
    // Charge one ticket straight through the core, inside a transaction as its callers do.
    static db::Fila cobrar_nucleo(std::int64_t id, double efectivo, double tarjeta,
                                  const std::optional<ventas::Seleccion>& seleccion = std::nullopt) {
        return db::tx([&] {
            return ventas::_cobro(id, efectivo, tarjeta, seleccion, ventas::_comprobar_cobro(), false, false,
                                  std::nullopt);
        });
    }
    // Rows in the tables a charge may add to, the number sequences and the print queue included. A
    // refused charge must leave this sum as it was; zero means that each of the five tables is
    // empty.
    static long long filas_de_cobro() {
        return filas("facturas") + filas("lineas_factura") + filas("tpv_cobro") + filas("secuencias") +
               filas("tpv_impresion");
    }
};

TEST_F(Cobro, RepartoDelPagoContraElTotalDeLaFactura) {
    // The fields ending in _b are what the payment row must hold. In each case tarjeta_b +
    // efectivo_b + bizum_b equals T, and cambio is entregado_b - efectivo_b.
    struct Caso {
        const char* nombre;
        const char* ref;
        double importe, senal;
        QString efectivo, tarjeta;
        double T;
        const char* codpago;
        double tarjeta_b, efectivo_b, entregado_b, bizum_b, cambio;
    };
    // The deposit counts first, then the card, and cash covers the rest: in "mixto" 25.50 - 20.00
    // leaves 5.50 in cash, so 4.50 goes back from a 10. A deposit of 30 on a ticket of 25 is taken
    // for 25 and no more. The payment code is CONT as soon as cash is kept, and TARJETA otherwise,
    // even when the deposit paid it all.
    const std::vector<Caso> casos = {
        {"efectivo", "CORTE", 12.50, 0, "20", "", 12.50, "CONT", 0, 12.50, 20.00, 0, 7.5},
        {"tarjeta", "CORTE", 12.50, 0, "", "12,50", 12.50, "TARJETA", 12.50, 0, 0, 0, 0},
        {"mixto", "CORTE", 25.50, 0, "10", "20", 25.50, "CONT", 20.00, 5.50, 10.00, 0, 4.5},
        {"señal y efectivo", "CORTE", 30.00, 10.00, "20", "", 30.00, "CONT", 0, 20.00, 20.00, 10.00, 0},
        {"la señal lo cubre", "CORTE", 25.00, 30.00, "", "", 25.00, "TARJETA", 0, 0, 0, 25.00, 0},
        // 0.91 at 4 % has the net price 0.875: the invoice still totals the price on the label.
        {"tarjeta, base con medio céntimo", "PAN", 0.91, 0, "", "0,91", 0.91, "TARJETA", 0.91, 0, 0, 0, 0},
        {"efectivo, base con medio céntimo", "PAN", 0.91, 0, "1", "", 0.91, "CONT", 0, 0.91, 1.00, 0, 0.09},
    };
    for (const Caso& c : casos) {
        // Without a deposit there is no appointment at all, so the plain cases run on a ticket
        // opened on its own.
        const auto idcita = c.senal > 0 ? std::optional<std::int64_t>(cita(c.senal)) : std::nullopt;
        const std::int64_t id = ticket_de(c.ref, c.importe, idcita);
        const J r = ventas::cobrar(id, c.efectivo, c.tarjeta, std::nullopt, false, false);
        const std::int64_t idf = r["idfactura"].get<std::int64_t>();
        const db::Fila f = *facturas::factura(idf);
        const db::Fila b = cobro_de(idf);
        EXPECT_EQ(r["total"], c.T) << c.nombre;
        EXPECT_EQ(f["codpago"].texto(), QString::fromUtf8(c.codpago)) << c.nombre;
        EXPECT_EQ(b["tarjeta"].real(), c.tarjeta_b) << c.nombre;
        EXPECT_EQ(b["efectivo"].real(), c.efectivo_b) << c.nombre;
        EXPECT_EQ(b["entregado"].real(), c.entregado_b) << c.nombre;
        EXPECT_EQ(b["bizum"].real(), c.bizum_b) << c.nombre;
        // The comparison is exact, so the change must come rounded: 1.00 - 0.91 in doubles is not
        // the double written 0.09.
        EXPECT_EQ(r["cambio"], c.cambio) << c.nombre;
        EXPECT_EQ(r["codigo"], f["codigo"].texto().toStdString()) << c.nombre;
    }
}

// Half a line of 7.95 is 3.975, which the line shows as 3.98: the ticket shows the sum of what its
// lines show, 25.08, and that is what the charge asks.
TEST_F(Cobro, PagarJustoElTotalMostradoBasta) {
    // Builds the same ticket twice, once to be charged alone and once together with another. The
    // lines around the half one add up to 21.10, and 21.10 + 3.98 makes 25.08.
    auto cuenta_de_medio_centimo = [] {
        const std::int64_t id = ticket({{"TOST", 3}, {"CORTE", 1}});
        ventas::anadir_linea(id, QStringLiteral("CORTE"), 0.5, std::nullopt, 7.95, false);
        ventas::anadir_linea(id, QStringLiteral("CANA"), 1, std::nullopt);
        return id;
    };
    const std::int64_t a = cuenta_de_medio_centimo();
    ASSERT_EQ(ventas::total_cuenta(a), 25.08);
    // Paying by card tests the total from both sides: a cent too much is refused as over the total
    // and a cent too little as insufficient.
    EXPECT_EQ(ventas::cobrar(a, QString(), QStringLiteral("25,08"))["total"], 25.08);

    const std::int64_t b = cuenta_de_medio_centimo();
    const std::int64_t c = ticket_de("CORTE", 10.00);
    // 25.08 + 10.00: the joint charge must add the totals as shown, without a cent of difference.
    EXPECT_EQ(ventas::cobrar_varias({b, c}, QStringLiteral("35,08"), QString())["codigos"].size(), 2u);
}

TEST_F(Cobro, ToleranciaDeMedioCentimo) {
    struct Caso {
        double efectivo, tarjeta;
        QString error;
        double tarjeta_b, efectivo_b, entregado_b;
    };
    // A payment may miss the total of 10.00 by less than half a cent. 10.004 by card is kept as
    // 10.00, and 9.996 in cash settles the ticket while entregado keeps the amount as given. A
    // whole cent over by card or short in cash is refused.
    const std::vector<Caso> casos = {
        {0, 10.004, "", 10.00, 0, 0},
        {0, 10.01, "El pago con tarjeta no puede superar el total", 0, 0, 0},
        {9.99, 0, "Importe insuficiente", 0, 0, 0},
        {9.996, 0, "", 0, 10.00, 9.996},
        {5.00, 10.00, "", 10.00, 0, 5.00},  // both in full: the card is kept, the cash is handed back
    };
    for (const Caso& c : casos) {
        const std::int64_t id = ticket_de("CORTE", 10.00);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(pruebas::frase_de([&] { cobrar_nucleo(id, c.efectivo, c.tarjeta); }), c.error);
            // The refused ticket still has its line, and there is no payment row to read, so the
            // loop moves on.
            EXPECT_EQ(ventas::_lineas(id).size(), 1u);
            continue;
        }
        const db::Fila b = cobro_de(cobrar_nucleo(id, c.efectivo, c.tarjeta)["idfactura"].entero());
        EXPECT_EQ(b["tarjeta"].real(), c.tarjeta_b) << c.efectivo << "/" << c.tarjeta;
        EXPECT_EQ(b["efectivo"].real(), c.efectivo_b) << c.efectivo << "/" << c.tarjeta;
        EXPECT_EQ(b["entregado"].real(), c.entregado_b) << c.efectivo << "/" << c.tarjeta;
    }
    // Typed text goes through the amount reader: "10,004" is 10.00 by then.
    const std::int64_t id = ticket_de("CORTE", 10.00);
    // The core accepts 10.004 as it is, but through cobrar the amount is already a round 10.00
    // when it gets there.
    EXPECT_EQ(ventas::cobrar(id, QString(), QStringLiteral("10,004"))["total"], 10.0);
    EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar(ticket_de("CORTE", 10.00), QStringLiteral("-1"), QString()); }),
              QStringLiteral("Importe no válido"));
}

TEST_F(Cobro, FalloDeVerifactuNoCobraNadaYNoGastaNumero) {
    // Stock control makes the sale lower the stock, so the checks below can see whether the failed
    // charge put it back.
    db::ejecutar("UPDATE productos SET controlstock = 1, stock = 10 WHERE referencia = 'CANA'");
    // The record step runs only with this setting on; SinVerifactuElRegistroNoSeIntenta relies on
    // the opposite.
    db::ajustar(QStringLiteral("vf_activo"), true);
    std::optional<std::int64_t> vista;
    ventas::_fijar_registro([&](std::int64_t idfactura) {
        // Remembers that the hook ran. Without it, the test could not tell a refusal by VeriFactu
        // from one that came earlier.
        vista = idfactura;
        EXPECT_TRUE(facturas::factura(idfactura));  // the record is written with the invoice in place
        throw verifactu::ErrorVerifactu("el NIF del negocio no es válido");
    });
    const std::int64_t id = ticket({{"CANA", 2}, {"CAFE", 1}});
    // Printing and the drawer are both asked for, so a document queued before the failure would
    // show up in the row count.
    EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar(id, QStringLiteral("20"), QString(), std::nullopt, true, true); }),
              QStringLiteral("VeriFactu: el NIF del negocio no es válido. No se ha cobrado."));
    EXPECT_TRUE(vista);
    // The hook saw the invoice, yet nothing of it remains: the exception undid the whole
    // transaction, the sequence row included.
    EXPECT_EQ(filas_de_cobro(), 0);
    EXPECT_EQ(contar("SELECT stock FROM productos WHERE referencia = 'CANA'"), 10);
    EXPECT_EQ(ventas::_lineas(id).size(), 2u);
    EXPECT_EQ(cuenta_fila(id)["abierta"].entero(), 1);

    // Any other failure of the record step is refused the same way, the system's words after the advice.
    ventas::_fijar_registro([](std::int64_t) { throw db::ErrorBD(19, "UNIQUE constraint failed"); });
    EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar(id, QStringLiteral("20"), QString()); }),
              QStringLiteral("VeriFactu: la base de datos no pudo hacerlo; vuelve a intentarlo y, si se repite, pide "
                             "ayuda al servicio técnico (UNIQUE constraint failed). No se ha cobrado."));

    ventas::_fijar_registro([](std::int64_t) {});
    // Still the first number of the series after two refused charges, so neither of them used one
    // up.
    EXPECT_EQ(ventas::cobrar(id, QStringLiteral("20"), QString())["codigo"], "F2025S1");
    // 10 - 2: the stock goes down once, for the charge that went through.
    EXPECT_EQ(contar("SELECT stock FROM productos WHERE referencia = 'CANA'"), 8);
}

TEST_F(Cobro, UnTotalNegativoNoSeCobra) {
    // A line forced below zero, with and without an appointment paid by Bizum.
    const QString frase =
        QStringLiteral("No se puede cobrar un total negativo: para devolver dinero, rectifica la venta desde Ventas");
    // Three ways to a negative total: a single forced price, the same with a paid deposit waiting,
    // and a mix of lines that sums to -1.50.
    const std::int64_t suelto = ticket_de("CANA", -10);
    const std::int64_t con_cita = ticket_de("CORTE", -10, cita(5.0));
    const std::int64_t mixto = ticket_de("CAFE", -3);
    ventas::anadir_linea(mixto, QStringLiteral("CANA"), 1, std::nullopt);  // 1,50 − 3,00
    for (const std::int64_t id : {suelto, con_cita, mixto}) {
        EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar(id, QStringLiteral("0"), QString()); }), frase) << id;
        // Next to an ordinary ticket the refusal must still hold. With mixto the pair sums to 1.50
        // - 1.50 = 0, which is not negative, so each ticket has to be judged by itself and not by
        // the joint total.
        EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar_varias({ticket({{"CANA", 1}}), id}, QStringLiteral("50"),
                                                                QString()); }),
                  frase)
            << id;
        EXPECT_EQ(cuenta_fila(id)["abierta"].entero(), 1);
    }
    EXPECT_EQ(filas_de_cobro(), 0);

    // The deposit is still there for a ticket that can be charged.
    ventas::cambiar_precio(ventas::_lineas(con_cita)[0]["id"].entero(), 12.10, admin());
    const auto r = ventas::cobrar(con_cita, QStringLiteral("10"), QString());
    EXPECT_EQ(cobro_de(r["idfactura"].get<std::int64_t>())["bizum"].real(), 5.0);
}

TEST_F(Cobro, CerrarDuranteLosCobrosNoEsperaNiNiegaUnCobroHecho) {
    // What one thread saw. Each thread writes to its own Hilo and the test reads them after the
    // joins, so no lock is needed.
    struct Hilo {
        std::vector<std::int64_t> cobradas, fallidas;
        std::string error;
    };
    // Sized before any thread starts: the threads hold references to the elements, which a later
    // growth of the vector would invalidate.
    std::vector<Hilo> hilos(4);
    std::vector<std::thread> corriendo;
    std::atomic<int> cobros{0};
    for (Hilo& h : hilos)
        corriendo.emplace_back([&h, &cobros] {
            // The count is just an upper bound; a thread is meant to stop earlier, when the closed
            // database makes a call throw.
            for (int i = 0; i < 2000; ++i) {
                std::int64_t id = 0;
                try {
                    id = ticket({{"CANA", 1}, {"CAFE", 2}});
                } catch (const std::exception&) {
                    return;  // closed
                }
                try {
                    ventas::cobrar(id, QStringLiteral("10"), QString());
                    // Noted once cobrar has returned, so cobradas holds the charges the caller was
                    // told are done. These must be found after reopening.
                    h.cobradas.push_back(id);
                    ++cobros;
                } catch (const std::exception& e) {
                    h.fallidas.push_back(id);
                    h.error = e.what();
                    return;
                }
            }
        });
    // Waits until some charges have gone through, so that closing falls among running ones. The
    // time limit keeps a broken charge from hanging the test.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (cobros < 20 && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto antes = std::chrono::steady_clock::now();
    // Called while the threads are still charging; the time it takes is what the test measures.
    db::cerrar();
    const auto espera = std::chrono::steady_clock::now() - antes;
    // The threads must have ended before their lists are read and before the database is opened
    // again.
    for (std::thread& t : corriendo) t.join();
    EXPECT_LT(espera, std::chrono::seconds(10));  // not the 30 s of a writer waiting on a lock

    // Opened again to read what was really kept, and not what the threads believe.
    db::abrir();
    for (const Hilo& h : hilos) {
        // A charge that was confirmed must be there in full: ticket closed and exactly one
        // payment.
        for (const std::int64_t id : h.cobradas) {
            EXPECT_EQ(cuenta_fila(id)["abierta"].entero(), 0) << id;
            EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_cobro WHERE idcuenta = ?", {id}), 1) << id;
        }
        // A charge that threw must have left nothing: the ticket is still open, without a payment.
        // Each thread adds at most one entry here because it stops at its first failure.
        for (const std::int64_t id : h.fallidas) {
            EXPECT_EQ(cuenta_fila(id)["abierta"].entero(), 1) << id << ": " << h.error;
            EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_cobro WHERE idcuenta = ?", {id}), 0) << id << ": " << h.error;
        }
    }
}

TEST_F(Cobro, SinVerifactuElRegistroNoSeIntenta) {
    // This hook would refuse the charge if it were called. vf_activo is not set here, so the
    // charge going through shows that the step was skipped.
    ventas::_fijar_registro([](std::int64_t) { throw verifactu::ErrorVerifactu("el NIF del negocio no es válido"); });
    EXPECT_EQ(ventas::cobrar(ticket({{"CANA", 1}}), QStringLiteral("5"), QString())["codigo"], "F2025S1");
}

TEST_F(Cobro, CobrarVariasEsTodoONada) {
    const std::int64_t a = ticket({{"CANA", 2}});
    const std::int64_t b = ticket({{"CAFE", 1}});
    // b is paid beforehand, so the joint charge below fails on its second ticket, when a has
    // already had its turn.
    ventas::cobrar(b, QStringLiteral("5"), QString());
    const long long antes = filas_de_cobro();
    EXPECT_EQ(pruebas::frase_de([&] {
                  ventas::cobrar_varias({a, b}, QStringLiteral("10"), QString());
              }),
              QStringLiteral("La cuenta ya está cobrada"));
    EXPECT_EQ(filas_de_cobro(), antes);
    EXPECT_EQ(cuenta_fila(a)["abierta"].entero(), 1);
    EXPECT_EQ(ventas::_lineas(a).size(), 1u);
    // b took the first number and a now gets the second, so the failed joint charge left no gap in
    // the series.
    EXPECT_EQ(ventas::cobrar(a, QStringLiteral("3"), QString())["codigo"], "F2025S2");

    // An empty list is refused with its own sentence instead of counting as a charge of zero.
    EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar_varias({}, QStringLiteral("10"), QString()); }),
              QStringLiteral("No hay cuentas que cobrar"));
}

TEST_F(Cobro, CobrarVariasRepartePrimeroLaTarjeta) {
    struct Caso {
        QString efectivo, tarjeta;
        double tj1, ef1, en1, tj2, ef2, en2, cambio;
    };
    // With 20 in cash and 15 by card, the card pays the 10 of the first ticket and 5 of the
    // second; cash covers the other 15 and the last ticket records the whole 20 handed over,
    // change 5. With 50 in cash the first ticket records exactly its 10 and the last one the
    // remaining 40, of which 20 goes back.
    for (const Caso& c : {Caso{"20", "15", 10, 0, 0, 5, 15, 20, 5}, Caso{"50", "", 0, 10, 10, 0, 20, 40, 20}}) {
        const std::int64_t a = ticket_de("CORTE", 10.00);
        const std::int64_t b = ticket_de("CORTE", 20.00);
        // a is named twice but charged once: two codes and a total of 30, not 40.
        const J r = ventas::cobrar_varias({a, a, b}, c.efectivo, c.tarjeta, false, false);
        ASSERT_EQ(r["codigos"].size(), 2u);
        EXPECT_EQ(r["total"], 30.0);
        EXPECT_EQ(r["cambio"], c.cambio);
        const db::Fila p = *db::uno("SELECT * FROM tpv_cobro WHERE idcuenta = ?", {a});
        const db::Fila s = *db::uno("SELECT * FROM tpv_cobro WHERE idcuenta = ?", {b});
        EXPECT_EQ(p["idfactura"].entero() + 1, s["idfactura"].entero());  // charged in the order given
        EXPECT_EQ(p["tarjeta"].real(), c.tj1);
        EXPECT_EQ(p["efectivo"].real(), c.ef1);
        EXPECT_EQ(p["entregado"].real(), c.en1);
        EXPECT_EQ(s["tarjeta"].real(), c.tj2);
        EXPECT_EQ(s["efectivo"].real(), c.ef2);
        EXPECT_EQ(s["entregado"].real(), c.en2);
    }
    // One pair serves both refusals, because the first of them must leave the tickets open for the
    // second.
    const std::int64_t a = ticket_de("CORTE", 10.00);
    const std::int64_t b = ticket_de("CORTE", 20.00);
    EXPECT_EQ(pruebas::frase_de([&] {
                  ventas::cobrar_varias({a, b}, QString(), QStringLiteral("30,01"));
              }),
              QStringLiteral("El pago con tarjeta no puede superar el total"));
    EXPECT_EQ(pruebas::frase_de([&] {
                  ventas::cobrar_varias({a, b}, QStringLiteral("29,99"), QString());
              }),
              QStringLiteral("Importe insuficiente"));
}

// Charged together, the tickets ask what each one's own charge asks: a paid deposit is not asked again.
TEST_F(Cobro, CobrarVariasPideLoQueSeDebe) {
    // A senal of 0 means a ticket without an appointment.
    struct Ticket {
        double precio, senal;
    };
    struct Reparto {
        double efectivo, tarjeta, bizum, entregado;
    };
    // pedido is what remains to be asked after the deposits, while the total in the result counts
    // the full prices.
    struct Caso {
        const char* que;
        std::vector<Ticket> tickets;
        QString efectivo, tarjeta;
        double pedido, cambio;
        std::vector<Reparto> repartos;  // per ticket, in charging order
    };
    const std::vector<Ticket> con_senal = {{30, 10}, {20, 0}};
    // In "mixto" the first ticket owes 30 - 10 = 20: the card gives 15 and cash 5. The second
    // takes 20 in cash and records the other 25 of the 30 handed over, so 5 is change. In "la
    // señal cubre un ticket" a deposit of 10 meets a ticket of 8; the 2 left over do not lower the
    // other tickets, so 25 is asked and not 23.
    const Caso casos[] = {
        {"efectivo justo", con_senal, "40", "", 40, 0, {{20, 0, 10, 20}, {20, 0, 0, 20}}},
        {"efectivo con cambio", con_senal, "50", "", 40, 10, {{20, 0, 10, 20}, {20, 0, 0, 30}}},
        {"tarjeta", con_senal, "", "40", 40, 0, {{0, 20, 10, 0}, {0, 20, 0, 0}}},
        {"mixto", con_senal, "30", "15", 40, 5, {{5, 15, 10, 5}, {20, 0, 0, 25}}},
        {"la señal en el último", {{20, 0}, {30, 10}}, "", "40", 40, 0, {{0, 20, 0, 0}, {0, 20, 10, 0}}},
        {"la señal cubre un ticket", {{8, 10}, {20, 0}, {5, 0}}, "30", "", 25, 5,
         {{0, 0, 8, 0}, {20, 0, 0, 20}, {5, 0, 0, 10}}},
        {"sin señales", {{10, 0}, {20, 0}}, "", "30", 30, 0, {{0, 10, 0, 0}, {0, 20, 0, 0}}},
    };
    for (const Caso& c : casos) {
        std::vector<std::int64_t> ids;
        double total = 0;
        for (const Ticket& t : c.tickets) {
            ids.push_back(ticket_de("CORTE", t.precio, t.senal > 0 ? std::optional(cita(t.senal)) : std::nullopt));
            total += t.precio;
        }
        // Asked before charging, because the charge spends the deposits this amount depends on.
        EXPECT_EQ(ventas::a_pagar_cuentas(ids).importe, c.pedido) << c.que;
        // The till stays the same through the loop and keeps adding up, so each case is measured
        // as a difference from this snapshot.
        const J antes = ventas::resumen_caja(*ventas::caja_abierta());
        const J r = ventas::cobrar_varias(ids, c.efectivo, c.tarjeta, false, false);
        // 50 for a pair that was asked for 40: the total includes what the deposits had already
        // paid.
        EXPECT_EQ(r["total"], total) << c.que;
        EXPECT_EQ(r["cambio"], c.cambio) << c.que;
        double efectivo = 0, tarjeta = 0, bizum = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const db::Fila p = *db::uno("SELECT * FROM tpv_cobro WHERE idcuenta = ?", {ids[i]});
            const Reparto& e = c.repartos[i];
            EXPECT_EQ(p["efectivo"].real(), e.efectivo) << c.que << " #" << i;
            EXPECT_EQ(p["tarjeta"].real(), e.tarjeta) << c.que << " #" << i;
            EXPECT_EQ(p["bizum"].real(), e.bizum) << c.que << " #" << i;
            EXPECT_EQ(p["entregado"].real(), e.entregado) << c.que << " #" << i;
            EXPECT_EQ(facturas::factura(p["idfactura"].entero()).value()["total"].real(), c.tickets[i].precio)
                << c.que << " #" << i;
            // The deposit is spent as far as the ticket took it.
            EXPECT_EQ(ventas::senal_pagada(ids[i]), c.tickets[i].senal - e.bizum) << c.que << " #" << i;
            efectivo += e.efectivo;
            tarjeta += e.tarjeta;
            bizum += e.bizum;
        }
        // The drawer holds the cash the tickets still owed, the change given back.
        const J despues = ventas::resumen_caja(*ventas::caja_abierta());
        // Both figures are running sums, so their difference may be off in the last bits; a
        // tolerance replaces the exact comparison used above.
        EXPECT_NEAR(despues["esperado"].get<double>() - antes["esperado"].get<double>(), efectivo, 1e-9) << c.que;
        EXPECT_NEAR(despues["tarjeta"].get<double>() - antes["tarjeta"].get<double>(), tarjeta, 1e-9) << c.que;
        EXPECT_NEAR(despues["bizum"].get<double>() - antes["bizum"].get<double>(), bizum, 1e-9) << c.que;
    }

    // A cent past what is owed by card, or a cent short, charges nothing.
    for (const auto& [efectivo, tarjeta, frase] :
         {std::tuple{QString(), QStringLiteral("40,01"), "El pago con tarjeta no puede superar el total"},
          std::tuple{QStringLiteral("39,99"), QString(), "Importe insuficiente"},
          std::tuple{QStringLiteral("20"), QStringLiteral("19,99"), "Importe insuficiente"}}) {
        const std::int64_t a = ticket_de("CORTE", 30.00, cita(10.00));
        const std::int64_t b = ticket_de("CORTE", 20.00);
        const long long antes = filas_de_cobro();
        EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar_varias({a, b}, efectivo, tarjeta); }),
                  QString::fromUtf8(frase))
            << efectivo.toStdString() << " + " << tarjeta.toStdString();
        EXPECT_EQ(filas_de_cobro(), antes);
        // The deposit is untouched after the refusal and can still pay for this ticket later.
        EXPECT_EQ(ventas::senal_pagada(a), 10.0);
    }
}

TEST_F(Cobro, CobrarVariasTicketsYCajon) {
    // cajones holds one flag for each queued document, in queue order, and so also fixes how many
    // documents there are.
    struct Caso {
        bool imprimir, cajon;
        std::vector<bool> cajones;  // per queued document
    };
    // The drawer opens once for the whole charge. When receipts are printed the last one carries
    // the order; when they are not, a document of its own does. With neither, nothing is queued.
    for (const Caso& c : {Caso{false, true, {true}}, Caso{true, true, {false, true}}, Caso{true, false, {false, false}},
                          Caso{false, false, {}}}) {
        // Each case starts from an empty queue, since the previous one left its documents there.
        db::ejecutar("DELETE FROM tpv_impresion");
        ventas::cobrar_varias({ticket({{"CANA", 1}}), ticket({{"CAFE", 1}})}, QStringLiteral("10"), QString(),
                              c.imprimir, c.cajon);
        std::vector<bool> cajones;
        for (const db::Fila& f : db::todos("SELECT documento FROM tpv_impresion ORDER BY id"))
            cajones.push_back(J::parse(f[0].texto().toStdString())["cajon"].get<bool>());
        EXPECT_EQ(cajones, c.cajones) << c.imprimir << c.cajon;
    }
}

TEST_F(Cobro, CobroParcialPorUnidades) {
    const std::int64_t id = ticket({{"CANA", 3}, {"CAFE", 2}});
    const auto ls = ventas::_lineas(id);
    const std::int64_t cana = ls[0]["id"].entero(), cafe = ls[1]["id"].entero();

    // A selection pairs a line id with the units to charge: one of three beers is 1.50, and the
    // line stays on the ticket with two.
    const J r = ventas::cobrar(id, QStringLiteral("5"), QString(), ventas::Seleccion{{cana, 1}});
    EXPECT_EQ(r["total"], 1.5);
    auto quedan = ventas::_lineas(id);
    ASSERT_EQ(quedan.size(), 2u);
    EXPECT_EQ(quedan[0]["cantidad"].real(), 2.0);
    db::Fila c = cuenta_fila(id);
    // A part payment leaves the ticket open but already notes the till and the invoice just made.
    EXPECT_EQ(c["abierta"].entero(), 1);
    EXPECT_EQ(c["idcaja"].entero(), caja);
    EXPECT_EQ(c["idfactura"].entero(), r["idfactura"].get<std::int64_t>());

    struct Caso {
        ventas::Seleccion seleccion;
        QString error;
    };
    // 2.0002 is more than a ten-thousandth above the 2 on the line and is refused. Zero and
    // negative units are passed over, so a selection made of them counts as empty. A line from
    // elsewhere spoils the whole selection, even beside a valid one. None of these may change the
    // ticket, since the next charge counts on its lines.
    for (const Caso& m :
         {Caso{{{cafe, 2.0002}}, "No puedes cobrar más cantidad de la que hay en la cuenta"},
          Caso{{}, "Elige qué quieres cobrar"}, Caso{{{cana, 0}, {cafe, -1}}, "Elige qué quieres cobrar"},
          Caso{{{cana, 1}, {999, 1}}, "Esa línea no es de esta cuenta"},
          // The last quantity named for a line is the one that counts; no number is no quantity.
          Caso{{{cana, 1}, {cana, 0}}, "Elige qué quieres cobrar"},
          Caso{{{cana, std::nan("")}}, "Elige qué quieres cobrar"}})
        EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar(id, QStringLiteral("50"), QString(), m.seleccion); }),
                  m.error);

    // Within a ten-thousandth the whole line goes.
    ventas::cobrar(id, QStringLiteral("50"), QString(), ventas::Seleccion{{cafe, 2.0001}, {cana, 1.5}});
    quedan = ventas::_lineas(id);
    ASSERT_EQ(quedan.size(), 1u);
    EXPECT_EQ(quedan[0]["cantidad"].real(), 0.5);
    // Charging the last half unit empties the ticket, and that is what closes it.
    ventas::cobrar(id, QStringLiteral("50"), QString(), ventas::Seleccion{{cana, 0.5}});
    EXPECT_TRUE(ventas::_lineas(id).empty());
    EXPECT_EQ(cuenta_fila(id)["abierta"].entero(), 0);
}

TEST_F(Cobro, CobroEnteroCierraLaCuenta) {
    const std::int64_t id = ventas::abrir_cuenta(std::nullopt, 3);
    // The first line has no agent and the next two name "3" and "5"; the invoice takes the first
    // agent it finds, "3".
    ventas::anadir_linea(id, "CANA", 2, std::nullopt);
    ventas::anadir_linea(id, "CORTE", 1, QStringLiteral("3"));
    ventas::anadir_linea(id, "CAFE", 1, QStringLiteral("5"));
    // The operator passed here ends up as the nick on the invoice, separately from the agent of
    // the lines.
    const J r =
        ventas::cobrar(id, QString(), QStringLiteral("16,30"), std::nullopt, false, false, negocio::Op(admin()));
    const db::Fila f = *facturas::factura(r["idfactura"].get<std::int64_t>());
    EXPECT_EQ(f["codagente"].texto(), QStringLiteral("3"));
    EXPECT_EQ(f["nick"].texto(), QStringLiteral("ana"));
    EXPECT_EQ(facturas::lineas(f["idfactura"].entero()).size(), 3u);
    EXPECT_EQ(filas("tpv_cobro"), 1);
    const db::Fila c = cuenta_fila(id);
    EXPECT_EQ(c["abierta"].entero(), 0);
    // The closed ticket keeps its table for the records, though the table can already take a new
    // one.
    EXPECT_EQ(c["idmesa"].entero(), 3);
    EXPECT_TRUE(ventas::_lineas(id).empty());
    // The table is free again.
    EXPECT_NE(ventas::abrir_cuenta(std::nullopt, 3), id);

    // With no agent on the lines and no operator the invoice stores NULL in both fields, not an
    // empty text.
    const std::int64_t sin_agente = ticket({{"CANA", 1}});
    const J s = ventas::cobrar(sin_agente, QStringLiteral("2"), QString());
    EXPECT_TRUE((*facturas::factura(s["idfactura"].get<std::int64_t>()))["codagente"].nulo());
    EXPECT_TRUE((*facturas::factura(s["idfactura"].get<std::int64_t>()))["nick"].nulo());

    const std::int64_t aparcada = ticket({{"CANA", 1}});
    // Parking does not stop a charge. The ticket closes and keeps its parked mark, so open tickets
    // cannot be told by apartada alone.
    ventas::apartar(aparcada, QStringLiteral("Juan"));
    ventas::cobrar(aparcada, QStringLiteral("2"), QString());
    EXPECT_EQ(cuenta_fila(aparcada)["abierta"].entero(), 0);
    EXPECT_EQ(cuenta_fila(aparcada)["apartada"].entero(), 1);
    EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar(aparcada, QStringLiteral("2"), QString()); }),
              QStringLiteral("La cuenta ya está cobrada"));
}

TEST_F(Cobro, LaSenalDeLaCitaSeGastaUnaVez) {
    // A deposit of 30 against two units of 25 has to stretch over two charges: 25 for the first
    // and the remaining 5 for the second.
    const std::int64_t idcita = cita(30.00);
    const std::int64_t id = ventas::abrir_cuenta(idcita);
    const std::int64_t l = ventas::anadir_linea(id, "CORTE", 2, std::nullopt, 25.00);
    EXPECT_EQ(ventas::senal_pagada(id), 30.0);
    // No cash and no card: the deposit covers the unit by itself.
    ventas::cobrar(id, QString(), QString(), ventas::Seleccion{{l, 1}});
    EXPECT_EQ(cobro_de(cuenta_fila(id)["idfactura"].entero())["bizum"].real(), 25.0);
    EXPECT_EQ(ventas::senal_pagada(id), 5.0);
    // The appointment changes to "hecha" when the ticket is charged to the end, not at a part
    // payment.
    EXPECT_EQ((*db::uno("SELECT estado FROM tpv_cita WHERE id = ?", {idcita}))[0].texto(), QStringLiteral("pendiente"));
    EXPECT_EQ(ventas::cuenta(id)["cobrado"], 25.0);

    // 25 less the 5 left of the deposit is 20, so the cash is exact and there is no change.
    const J r = ventas::cobrar(id, QStringLiteral("20"), QString());
    EXPECT_EQ(cobro_de(r["idfactura"].get<std::int64_t>())["bizum"].real(), 5.0);
    EXPECT_EQ(r["cambio"], 0.0);
    EXPECT_EQ(ventas::senal_pagada(id), 0.0);
    EXPECT_EQ((*db::uno("SELECT estado FROM tpv_cita WHERE id = ?", {idcita}))[0].texto(), QStringLiteral("hecha"));

    // Nothing to spend in three cases: a deposit not yet paid, an appointment without one, and a
    // ticket that does not exist, which gives 0 instead of an error.
    EXPECT_EQ(ventas::senal_pagada(ventas::abrir_cuenta(cita(20.00, "pendiente"))), 0.0);
    EXPECT_EQ(ventas::senal_pagada(ventas::abrir_cuenta(cita(std::nullopt))), 0.0);
    EXPECT_EQ(ventas::senal_pagada(999), 0.0);
}

TEST_F(Cobro, CondicionesPreviasYStock) {
    // Blanks alone count as a missing tax ID.
    db::ejecutar("UPDATE empresa SET cifnif = '  '");
    EXPECT_EQ(pruebas::frase_de([&] {
                  ventas::cobrar(ticket({{"CANA", 1}}), QStringLiteral("5"), QString());
              }),
              QStringLiteral("Completa los datos de tu negocio (NIF y dirección) antes de cobrar: salen en el ticket"));
    // Restored so that the next refusal comes from the empty ticket and not from the business
    // data.
    db::ejecutar("UPDATE empresa SET cifnif = 'B12345674'");
    EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar(ventas::abrir_cuenta(), QStringLiteral("5"), QString()); }),
              QStringLiteral("La cuenta está vacía"));

    // One in stock against two on the ticket: the sale is refused whole, and not cut down to what
    // is there.
    db::ejecutar("UPDATE productos SET controlstock = 1, stock = 1 WHERE referencia = 'CANA'");
    const std::int64_t id = ticket({{"CANA", 2}});
    EXPECT_EQ(
        pruebas::frase_de([&] { ventas::cobrar(id, QStringLiteral("5"), QString()); }),
        QStringLiteral("No queda stock de Caña (quedan 1). Da entrada a la mercancía o marca «vender sin stock»."));
    EXPECT_EQ(ventas::_lineas(id)[0]["cantidad"].real(), 2.0);
    EXPECT_EQ(filas_de_cobro(), 0);

    // Clears the tickets that the refused charges left open, before the till is closed.
    db::ejecutar("DELETE FROM tpv_cuenta");
    ventas::cerrar_caja(QStringLiteral("100"), admin());
    EXPECT_EQ(pruebas::frase_de([&] {
                  ventas::cobrar(ticket({{"CANA", 1}}), QStringLiteral("5"), QString());
              }),
              QStringLiteral("Abre la caja antes de cobrar"));
}

TEST_F(Cobro, ImprimirYAbrirCajonAlCobrar) {
    // An empty imprimir or cajon leaves the choice to cobrar; an empty ajuste_imprimir leaves the
    // setting unwritten.
    struct Caso {
        std::optional<bool> imprimir, cajon;
        std::optional<bool> ajuste_imprimir;
        std::vector<std::string> documentos;
    };
    // The exact text of the document that does nothing but open the drawer, key order and spacing
    // included.
    const std::string solo_cajon = R"({"lineas": [], "cortar": false, "cajon": true})";
    // With nothing chosen and nothing set, a receipt is printed and a cash payment opens the
    // drawer. The setting cobro_imprimir takes over when the call does not say.
    const std::vector<Caso> casos = {
        {false, true, std::nullopt, {solo_cajon}},
        {false, false, std::nullopt, {}},
        {true, false, std::nullopt, {"recibo sin cajón"}},
        {std::nullopt, std::nullopt, std::nullopt, {"recibo con cajón"}},
        {std::nullopt, false, false, {}},
    };
    for (const Caso& c : casos) {
        db::ejecutar("DELETE FROM tpv_impresion");
        // Wipes the settings of the previous case, so the cases without one see the built-in
        // behaviour.
        db::ejecutar("DELETE FROM ajustes");
        if (c.ajuste_imprimir) db::ajustar(QStringLiteral("cobro_imprimir"), *c.ajuste_imprimir);
        ventas::cobrar(ticket({{"CANA", 1}}), QStringLiteral("5"), QString(), std::nullopt, c.imprimir, c.cajon);
        std::vector<std::string> docs;
        for (const db::Fila& f : db::todos("SELECT destino, documento FROM tpv_impresion ORDER BY id")) {
            EXPECT_EQ(f[0].texto(), QStringLiteral("ticket"));
            const std::string d = f[1].texto().toStdString();
            // A receipt's text varies with the sale, so it is told apart by its drawer flag alone,
            // while the drawer document must match to the letter.
            if (d == solo_cajon)
                docs.push_back(d);
            else
                docs.push_back(J::parse(d)["cajon"].get<bool>() ? "recibo con cajón" : "recibo sin cajón");
        }
        EXPECT_EQ(docs, c.documentos);
    }
}

// --- receipts --------------------------------------------------------------------------

TEST_F(Cobro, DatosDelRecibo) {
    producto("QUESO", "Queso", 10.00, "IVA4", "");
    // Fixes the clock before the charge, so the date on the receipt can be compared to the second.
    pruebas::fijar_hora(QStringLiteral("2025-03-07 18:42:05"));
    const std::int64_t id = ticket({{"MENU", 2}});
    ventas::anadir_linea(id, "QUESO", 0.25, QStringLiteral("5"));
    const J r = ventas::cobrar(id, QStringLiteral("20"), QString(), std::nullopt, false, false);
    const std::int64_t idf = r["idfactura"].get<std::int64_t>();
    db::ejecutar("UPDATE productos SET peso = 1 WHERE referencia = 'QUESO'");  // marked after the sale
    // With the postcode empty, the address below must close up without a double blank.
    db::ejecutar("UPDATE empresa SET codpostal = ''");

    const J d = ventas::_datos_venta(idf, 20, 0, true, 0);
    std::vector<std::string> claves;
    // ordered_json yields the keys in the order they were added, so the comparison covers both
    // their names and their order.
    for (const auto& [k, v] : d.items()) claves.push_back(k);
    EXPECT_EQ(claves, (std::vector<std::string>{"empresa", "nif", "telefono", "direccion", "codigo", "fecha",
                                                "rectifica", "motivo", "lineas", "total", "entregado", "tarjeta",
                                                "copia", "camarero", "qr", "bizum", "mesa"}));
    EXPECT_EQ(d["empresa"], "Bar Pepe");
    EXPECT_EQ(d["direccion"], "Calle Mayor 1 Valencia");
    EXPECT_EQ(d["codigo"], "F2025S1");
    EXPECT_EQ(d["fecha"], "07-03-2025 18:42:05");
    EXPECT_EQ(d["rectifica"], nullptr);
    EXPECT_EQ(d["motivo"], "");
    // The agent is on the cheese line alone, which is enough to name the waiter on the receipt.
    EXPECT_EQ(d["camarero"], "Marta");
    EXPECT_EQ(d["qr"], nullptr);
    EXPECT_EQ(d["mesa"], nullptr);  // not a bar
    EXPECT_EQ(d["copia"], true);
    ASSERT_EQ(d["lineas"].size(), 2u);
    const J& l = d["lineas"][0];
    EXPECT_EQ(l[0], 2.0);
    EXPECT_EQ(l[1], "Menú");
    EXPECT_EQ(l[3], 10.0);
    // The net is kept to five decimals per unit: 3.50 / 1.10 is 3.18182, and two make 6.36364.
    // With 10 % added that is 7.000004, which the line amount shows as 7.00.
    EXPECT_EQ(l[4].get<double>(), 3.18182 * 2);
    EXPECT_EQ(l[2].get<double>(), 7.0);  // as charged, to the cent
    EXPECT_EQ(l[5], false);
    // The by-weight mark is true although it was set after the sale, so it is read from the
    // product when the receipt is built.
    EXPECT_EQ(d["lineas"][1][5], true);
}

TEST_F(Cobro, MesaDelReciboEnHosteleria) {
    // The table goes on the receipt only for this kind of business; in DatosDelRecibo, without the
    // setting, it stays null.
    db::ajustar(QStringLiteral("tipo"), "bar");
    // Id 7 prints as T1, so the receipt shows the name of the table and not its id.
    const std::int64_t en_mesa = ventas::abrir_cuenta(std::nullopt, 7);
    ventas::anadir_linea(en_mesa, "CANA", 1, std::nullopt);
    const std::int64_t aparcada = ventas::abrir_cuenta(std::nullopt, 3);
    ventas::anadir_linea(aparcada, "CANA", 1, std::nullopt);
    ventas::apartar(aparcada, QStringLiteral("Juan"));
    const std::int64_t suelta = ticket({{"CANA", 1}});
    struct Caso {
        std::int64_t cuenta;
        const char* mesa;
    };
    // A parked ticket still prints the table it was opened on, and one that never had a table
    // prints "Barra".
    for (const Caso& c : {Caso{en_mesa, "Mesa T1"}, Caso{aparcada, "Mesa 3"}, Caso{suelta, "Barra"}}) {
        const J r = ventas::cobrar(c.cuenta, QStringLiteral("2"), QString(), std::nullopt, false, false);
        EXPECT_EQ(ventas::_datos_venta(r["idfactura"].get<std::int64_t>(), 2, 0)["mesa"], c.mesa);
    }
}

TEST_F(Cobro, RecibosTardiosYCopias) {
    // Neither charge prints, so the queue stays empty until the late receipt below.
    const J tarjeta =
        ventas::cobrar(ticket({{"CANA", 1}}), QString(), QStringLiteral("1,5"), std::nullopt, false, false);
    // The drawer flag follows from the stored payment: false for a card, true for cash.
    EXPECT_FALSE(ventas::doc_ticket(tarjeta["idfactura"].get<std::int64_t>()).cajon);
    const J efectivo =
        ventas::cobrar(ticket({{"CANA", 1}}), QStringLiteral("5"), QString(), std::nullopt, false, false);
    const std::int64_t idf = efectivo["idfactura"].get<std::int64_t>();
    EXPECT_TRUE(ventas::doc_ticket(idf).cajon);

    // A receipt printed after the charge leaves the drawer shut, although doc_ticket would open it
    // for this same sale.
    ventas::imprimir_ticket(idf);
    const J impreso = J::parse((*db::uno("SELECT documento FROM tpv_impresion"))[0].texto().toStdString());
    EXPECT_FALSE(impreso["cajon"].get<bool>());

    const std::int64_t idcobro = cobro_de(idf)["id"].entero();
    // A copy queues one document and leaves one log entry with the operator's nick. Its amount is
    // NULL, because no money moves.
    ventas::reimprimir(idcobro, negocio::Op(empleado()));
    EXPECT_EQ(filas("tpv_impresion"), 2);
    const db::Fila r = *db::uno("SELECT * FROM tpv_registro WHERE accion = 'reimprimir'");
    EXPECT_EQ(r["detalle"].texto(), QStringLiteral("Copia del ticket del cobro nº %1").arg(idcobro));
    EXPECT_TRUE(r["importe"].nulo());
    EXPECT_EQ(r["nick"].texto(), QStringLiteral("luis"));

    // An unknown sale has to be refused before anything is queued or logged; the two counts below
    // would show a leftover.
    EXPECT_EQ(pruebas::frase_de([&] { ventas::reimprimir(999); }), QStringLiteral("Esa venta no existe"));
    EXPECT_EQ(pruebas::frase_de([&] { ventas::imprimir_ticket(999); }), QStringLiteral("Esa venta no existe"));
    EXPECT_EQ(pruebas::frase_de([&] { ventas::ticket_venta(999, 0, 0); }), QStringLiteral("Esa venta no existe"));
    EXPECT_EQ(filas("tpv_impresion"), 2);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_registro WHERE accion = 'reimprimir'"), 1);
    EXPECT_EQ(ventas::_bizum_de(999), 0.0);
}


// --- reports ------------------------------------------------------------------------------

TEST_F(Cobro, LasDevolucionesDelTurnoCuentanEnLosInformes) {
    // Sold and refunded in the same till session, so the amounts cancel out while both tickets
    // still count.
    const J corte = ventas::cobrar(ticket({{"CORTE", 1}}), QStringLiteral("20"), QString(), std::nullopt, false, false);
    ventas::cobrar(ticket({{"CANA", 2}}), QStringLiteral("5"), QString(), std::nullopt, false, false);
    ventas::rectificar(cobro_de(corte["idfactura"].get<std::int64_t>())["id"].entero(), std::nullopt,
                       QStringLiteral("Devuelto"), admin());

    // The refund takes back the 21 % group it was charged in.
    const J x = ventas::informe_x();
    // Two sales and one refund.
    EXPECT_EQ(x["ventas"], 3);
    // Two beers at 1.50 are 3.00 with 10 % included: 3.00 / 1.10 gives a base of 2.73 and 0.27 of
    // tax. The 21 % group stays in the list at zero instead of dropping out.
    EXPECT_EQ(x["iva"], J::parse(R"([{"iva": 10.0, "base": 2.73, "cuota": 0.27},
                                     {"iva": 21.0, "base": 0.0, "cuota": 0.0}])"));
    // The haircut's cash went in and came out again, so just the 3.00 of the beers is added to the
    // 100 the till opened with.
    EXPECT_EQ(x["esperado"], 103.0);

    // The counted amount equals the expected one, which makes the difference in the log entry
    // 0,00.
    ventas::cerrar_caja(QStringLiteral("103"), admin());
    EXPECT_EQ((*db::uno("SELECT detalle FROM tpv_registro WHERE accion = 'cierre-z'"))[0].texto(),
              QStringLiteral("3 tickets · contado 103,00 € · descuadre 0,00 €"));
}

}  // namespace
