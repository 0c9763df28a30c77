// The money figures the screens show before a charge are the ones the charge then takes.
#include "ventas_fixture.h"

#include "tpv/ticket.h"

using namespace tpv;
using J = nlohmann::ordered_json;

namespace {

class Importes : public pruebas::ConVentas {
protected:
    void SetUp() override {
        ConVentas::SetUp();
        abrir_caja();
    }
    // A ticket whose lines at odd prices and quantities sum to a half cent.
    static std::int64_t cuenta_de_medio_centimo() {
        // Three toasts make 7.50 and the cut 12.10. Half a cut at 7.95 is 3.975, which as a line
        // becomes 3.98, and the beer adds 1.50: 25.08 in all. The order matters, since the cases
        // below pick lines by position.
        const std::int64_t id = ticket({{"TOST", 3}, {"CORTE", 1}});
        ventas::anadir_linea(id, QStringLiteral("CORTE"), 0.5, std::nullopt, 7.95, false);
        ventas::anadir_linea(id, QStringLiteral("CANA"), 1, std::nullopt);
        return id;
    }
};

TEST_F(Importes, LaSeleccionMostradaEsLaQueSeCobra) {
    struct Caso {
        const char* que;
        std::vector<std::pair<int, double>> elegidas;  // line position (-1: not on the ticket), units
    };
    // When a line is repeated, its last quantity replaces the earlier one: 3 toasts and a cut make
    // 19.60, not 22.10. A zero quantity or a line from elsewhere adds nothing, so the last case
    // comes to 12.10.
    const Caso casos[] = {
        {"todo", {{0, 3}, {1, 1}, {2, 0.5}, {3, 1}}},
        {"parte de una línea", {{0, 2}}},
        {"media unidad", {{2, 0.5}, {3, 1}}},
        {"una línea dos veces: vale la última", {{0, 1}, {1, 1}, {0, 3}}},
        {"con ceros y una línea ajena", {{0, 0}, {1, 1}, {-1, 4}}},
    };
    for (const Caso& c : casos) {
        // Each case needs a fresh account, because the one before it has been charged.
        const std::int64_t id = cuenta_de_medio_centimo();
        const db::Filas lineas = ventas::_lineas(id);
        ventas::Seleccion seleccion;
        // The id 999999 plays the line that is not on the ticket.
        for (const auto& [pos, uds] : c.elegidas)
            seleccion.emplace_back(pos < 0 ? 999999 : lineas[static_cast<std::size_t>(pos)]["id"].entero(), uds);
        const double mostrado = ventas::total_seleccion(id, seleccion);
        // The charge refuses a line of another ticket: it is left out of what is charged.
        ventas::Seleccion cobrada;
        for (const auto& e : seleccion)
            if (e.first != 999999) cobrada.push_back(e);
        // A cent less than shown is short; exactly what is shown is enough.
        EXPECT_EQ(pruebas::frase_de([&] {
                      // The refused attempt must leave the account as it was, since the next
                      // charge uses the same one.
                      ventas::cobrar(id, QString(), util::num_es(mostrado - 0.01), cobrada, false, false);
                  }),
                  QStringLiteral("Importe insuficiente"))
            << c.que;
        EXPECT_NO_THROW(ventas::cobrar(id, QString(), util::num_es(mostrado), cobrada, false, false)) << c.que;
    }
    EXPECT_EQ(ventas::total_seleccion(cuenta_de_medio_centimo(), {}), 0.0);
    const std::int64_t entera = cuenta_de_medio_centimo();
    ventas::Seleccion todo;
    for (const db::Fila& l : ventas::_lineas(entera)) todo.emplace_back(l["id"].entero(), l["cantidad"].real());
    // Selecting every line in full must give the account's own total, to the last digit.
    EXPECT_EQ(ventas::total_seleccion(entera, todo), ventas::total_cuenta(entera));
    // An account that does not exist adds up to zero instead of raising an error.
    EXPECT_EQ(ventas::total_seleccion(999999, {{1, 1}}), 0.0);
}

TEST_F(Importes, VariasCuentasSumanComoSeCobranJuntas) {
    const std::int64_t a = cuenta_de_medio_centimo(), b = cuenta_de_medio_centimo(), c = ticket({{"CAFE", 3}});
    const double mostrado = ventas::a_pagar_cuentas({a, b, c}).importe;
    EXPECT_EQ(mostrado, 53.76);  // each half unit at 7,95 is a line of 3,98
    // One cent under the joint total must be refused for the group as a whole; the same three
    // accounts are then charged with the exact amount.
    EXPECT_EQ(pruebas::frase_de([&] { ventas::cobrar_varias({a, b, c}, util::num_es(mostrado - 0.01), QString()); }),
              QStringLiteral("Importe insuficiente"));
    EXPECT_NO_THROW(ventas::cobrar_varias({a, b, c}, util::num_es(mostrado), QString(), false, false));
    EXPECT_EQ(ventas::a_pagar_cuentas({}).importe, 0.0);
}

TEST(ImportesDelCobro, SenalYCambio) {
    struct Pagar {
        double total, senal;
        double bizum, importe;
    };
    // The deposit covers at most the total: against a bill of 8, a deposit of 10 uses 8 and leaves
    // 0 to pay. In doubles 0.3 - 0.1 is not exactly 0.2, so the exact comparison holds only if the
    // result is rounded.
    for (const Pagar& c : {Pagar{30, 10, 10, 20}, Pagar{8, 10, 8, 0}, Pagar{0.3, 0.1, 0.1, 0.2}, Pagar{25.07, 0, 0, 25.07}}) {
        const ventas::APagar p = ventas::a_pagar(c.total, c.senal);
        EXPECT_EQ(p.bizum, c.bizum) << c.total << " " << c.senal;
        EXPECT_EQ(p.importe, c.importe) << c.total << " " << c.senal;
    }
    // Half a cent short is paid, as the charge takes it; card money past what is due is never change.
    using E = ventas::Vuelta::Estado;
    struct Vuelta {
        double debido, efectivo, tarjeta;
        E estado;
        double importe;
    };
    // For 10 due, 9.996 counts as paid and gives a change of -0.004, while 9.99 is short by 0.01.
    // With 5 in cash and 10 by card, the 5 comes back as change. A card amount of 10.01 goes over
    // what is due, and that state wins even when cash was handed over too, as with 2.50 and 4 for
    // 2.50 due.
    for (const Vuelta& c : {Vuelta{10, 10, 0, E::Cambio, 0}, Vuelta{10, 9.996, 0, E::Cambio, -0.004},
                            Vuelta{10, 9.99, 0, E::Falta, 0.01}, Vuelta{10, 5, 10, E::Cambio, 5},
                            Vuelta{10, 0, 0, E::Falta, 10}, Vuelta{10, 0, 10.004, E::Cambio, 0.004},
                            Vuelta{10, 0, 10.01, E::TarjetaDeMas, 0.01}, Vuelta{2.5, 2.5, 4, E::TarjetaDeMas, 1.5},
                            Vuelta{2.5, 0, 4, E::TarjetaDeMas, 1.5}}) {
        const ventas::Vuelta v = ventas::vuelta(c.debido, c.efectivo, c.tarjeta);
        EXPECT_EQ(v.estado, c.estado) << c.efectivo << "+" << c.tarjeta;
        EXPECT_NEAR(v.importe, c.importe, 1e-9) << c.efectivo << "+" << c.tarjeta;
    }
}

TEST(ImportesDelCobro, TotalesDeLosCierresComoElListado) {
    // The second closing has a null difference, which must add nothing, so the total stays at
    // -0.50.
    const J lista = J::parse(R"([
        {"cierre": "2025-03-02 21:00:00", "ventas": 3, "efectivo": 10.1, "tarjeta": 5, "total": 15.1, "descuadre": -0.5},
        {"cierre": "2025-03-01 21:00:00", "ventas": 2, "efectivo": 0.2, "tarjeta": 0, "total": 0.2, "descuadre": null}
    ])");
    const J t = ticket::totales_cierres(lista);
    EXPECT_EQ(t["ventas"], 5);
    // JSON numbers compare by value, so 5.0 would pass the line above; the count also has to stay
    // an integer.
    EXPECT_TRUE(t["ventas"].is_number_integer());
    // The expected value is written as the same sum of doubles, so both sides carry the same
    // rounding and can be compared exactly.
    EXPECT_EQ(t["efectivo"].get<double>(), 10.1 + 0.2);
    EXPECT_EQ(t["tarjeta"].get<double>(), 5.0);
    EXPECT_EQ(t["total"].get<double>(), 15.1 + 0.2);
    EXPECT_EQ(t["descuadre"].get<double>(), -0.5);
    // An empty list still gives every total, as zeros, and not an empty object or nulls.
    EXPECT_EQ(ticket::totales_cierres(J::array()), J::parse(R"({"ventas":0,"efectivo":0.0,"tarjeta":0.0,"total":0.0,"descuadre":0.0})"));
}

}  // namespace
