// A line charged or refunded in parts, by weight or by units, at the catalogue's price or a scale
// label's: the parts add up to the line, each is within a cent or two of its quantity's share at
// the line's own price, and no refund is positive or gives back more than is left of the line.
#include "ventas_fixture.h"

#include "tpv/comercio.h"

#include <cmath>
#include <random>

using namespace tpv;
using tpv::pruebas::ConVentas;
using J = nlohmann::ordered_json;

namespace {

double centimos(double x) { return std::nearbyint(x * 100); }

// A line and the quantities of its parts in turn; the last part is whatever is left of it.
struct Partida {
    std::int64_t idlinea = 0;
    std::vector<double> partes;
    double pvp = 0.0;
};

class Partes : public ConVentas {
protected:
    void SetUp() override {
        ConVentas::SetUp();
        abrir_caja();
        for (const auto& [ref, iva] : {std::pair{"KG4", "IVA4"}, {"KG10", "IVA10"}, {"KG21", "IVA21"}}) {
            producto(QString::fromUtf8(ref), QString::fromUtf8(ref), 2.49, QString::fromUtf8(iva), "");
            db::ejecutar("UPDATE productos SET peso = 1 WHERE referencia = ?", {QString::fromUtf8(ref)});
        }
        db::ejecutar("UPDATE productos SET codbalanza = '00123' WHERE referencia = 'KG4'");
        db::ajustar("balanza_prefijo", "21");
        db::ajustar("balanza_formato", "precio");
    }

    static double en_ticket(std::int64_t idlinea) {
        return (*db::uno("SELECT cantidad FROM tpv_cuenta_linea WHERE id = ?", {idlinea}))[0].real();
    }

    // A charge row, and the ticket line (its place among the charged ones) each of its sale lines came from.
    struct Cobro {
        std::int64_t id = 0;
        std::vector<std::size_t> de;
    };

    // Charges the k-th part of every line that has one in the k-th charge; per line, what each of
    // its parts was charged. The charges go to `cobros`.
    static std::vector<std::vector<double>> cobrar(std::int64_t idcuenta, const std::vector<Partida>& partidas,
                                                   std::vector<Cobro>& cobros) {
        std::vector<std::vector<double>> importes(partidas.size());
        for (std::size_t k = 0;; ++k) {
            ventas::Seleccion sel;
            std::vector<std::size_t> de;
            for (std::size_t i = 0; i < partidas.size(); ++i) {
                const Partida& p = partidas[i];
                if (k >= p.partes.size()) continue;
                sel.emplace_back(p.idlinea, k + 1 == p.partes.size() ? en_ticket(p.idlinea) : p.partes[k]);
                de.push_back(i);
            }
            if (sel.empty()) return importes;
            const double pedido = ventas::total_seleccion(idcuenta, sel);
            const J r = ventas::cobrar(idcuenta, QString::number(std::ceil(pedido) + 1), QString(), sel, false, false);
            EXPECT_EQ(r["total"], pedido);
            const std::int64_t idf = r["idfactura"].get<std::int64_t>();
            const db::Filas lineas = facturas::lineas(idf);
            EXPECT_EQ(lineas.size(), sel.size());
            for (std::size_t j = 0; j < lineas.size() && j < de.size(); ++j)
                importes[de[j]].push_back(facturas::importe(lineas[j]));
            cobros.push_back({(*db::uno("SELECT id FROM tpv_cobro WHERE idfactura = ?", {idf}))[0].entero(), de});
        }
    }

    // Refunds sale `idcobro` as `cobrar` charges: the k-th part of every sale line that has one in
    // the k-th refund; per line, what each of its parts gave back.
    static std::vector<std::vector<double>> devolver(std::int64_t idcobro, const std::vector<Partida>& partidas) {
        std::vector<std::vector<double>> importes(partidas.size());
        for (std::size_t k = 0;; ++k) {
            const J lineas = ventas::lineas_venta(idcobro);
            auto restante = [&](std::int64_t idlinea) {
                for (const auto& l : lineas)
                    if (l["idlinea"].get<std::int64_t>() == idlinea) return l["restante"].get<double>();
                return 0.0;
            };
            ventas::Seleccion sel;
            for (const Partida& p : partidas)
                if (k < p.partes.size())
                    sel.emplace_back(p.idlinea, k + 1 == p.partes.size() ? restante(p.idlinea) : p.partes[k]);
            if (sel.empty()) return importes;
            const double pedido = ventas::total_rectificacion(idcobro, sel);
            const J r = ventas::rectificar(idcobro, sel, QStringLiteral("prueba"), admin());
            EXPECT_EQ(r["total"], pedido);
            for (const db::Fila& l : db::todos("SELECT l.* FROM lineas_factura l JOIN facturas f USING (idfactura) "
                                               "WHERE f.codigo = ? ORDER BY l.idlinea",
                                               {QString::fromStdString(r["codigo"].get<std::string>())}))
                for (std::size_t i = 0; i < partidas.size(); ++i)
                    if (partidas[i].idlinea == l["idlinearect"].entero())
                        importes[i].push_back(facturas::importe(l));
        }
    }

    // The sale lines of a charge, each split into parts of the given quantities.
    static std::vector<Partida> de_la_venta(std::int64_t idcobro, const std::vector<std::vector<double>>& partes) {
        std::vector<Partida> r;
        const J lineas = ventas::lineas_venta(idcobro);
        for (std::size_t i = 0; i < lineas.size() && i < partes.size(); ++i)
            r.push_back({lineas[i]["idlinea"].get<std::int64_t>(), partes[i]});
        return r;
    }

    // The parts of a line of `importe` (negative for refunds) add up to it, every one on its side of
    // zero and within `holgura` cents of its quantity's share at `pvp`; `cantidades` are the parts'.
    static void suman_la_linea(double importe, const std::vector<double>& partes, const std::vector<double>& cantidades,
                               double pvp, double holgura, const std::string& que) {
        SCOPED_TRACE(que);
        ASSERT_EQ(partes.size(), cantidades.size());
        double suma = 0;
        for (std::size_t k = 0; k < partes.size(); ++k) {
            suma += centimos(partes[k]);
            if (importe >= 0)
                EXPECT_GE(partes[k], 0.0) << "parte " << k;
            else
                EXPECT_LE(partes[k], 0.0) << "parte " << k;
            EXPECT_LE(std::fabs(std::fabs(partes[k]) - cantidades[k] * pvp) * 100, holgura + 1e-6)
                << "parte " << k << ": " << partes[k] << " por " << cantidades[k];
            EXPECT_LE(std::fabs(suma), std::fabs(centimos(importe))) << "parte " << k;
        }
        EXPECT_EQ(suma, centimos(importe));
    }
};

// The quantities of a line's parts: the given ones, the last one what they leave of `cantidad`.
std::vector<double> cantidades(double cantidad, std::vector<double> partes) {
    double antes = 0;
    for (std::size_t k = 0; k + 1 < partes.size(); ++k) antes += partes[k];
    partes.back() = util::redondear(cantidad - antes, 4);
    return partes;
}

TEST_F(Partes, CobrosYDevolucionesEnPartesSumanLaLinea) {
    struct Caso {
        const char* nombre;
        const char* etiqueta;  // the line comes from this price label; otherwise `cantidad` of `ref` at `pvp`
        const char* ref;
        double cantidad, pvp;
        std::vector<double> cobros;        // the parts charged in turn
        std::vector<double> cobrado;       // what each part is charged
        std::vector<double> devoluciones;  // the first charge's line refunded in turn
        std::vector<double> devuelto;      // what each refund gives back
    };
    const std::vector<Caso> casos = {
        {"4,087 kg a 0,45 cobrados en dos partes", nullptr, "KG4", 4.087, 0.45, {3.787, 0.3}, {1.70, 0.14},
         {3.787}, {-1.70}},
        {"4,087 kg a 0,45 devueltos en dos partes", nullptr, "KG4", 4.087, 0.45, {4.087}, {1.84}, {3.787, 0.3},
         {-1.70, -0.14}},
        {"17,464 kg a 36,50", nullptr, "KG10", 17.464, 36.50, {12.994, 4.47}, {474.28, 163.16}, {4.47, 8.524},
         {-163.15, -311.13}},
        {"8,182 kg a 178,75", nullptr, "KG21", 8.182, 178.75, {2.786, 5.396}, {498.00, 964.53}, {2.786}, {-498.00}},
        // 0,142 kg of the line is charged 0,12, less than its own 0,13 at 0,91: a gram of it gives back nothing.
        {"un gramo de una parte cobrada", nullptr, "KG4", 2.5, 0.91, {0.142, 2.358}, {0.12, 2.15}, {0.001, 0.141},
         {0.00, -0.12}},
        // 3,00 € at 2,49 €/kg is 1,205 kg at 2,4896 €/kg: what stays (0,998 kg) is worth 2,48 at that price.
        {"etiqueta de precio de 3,00 €", "2100123003006", "KG4", 1.205, 2.4896, {1.205}, {3.00}, {0.207, 0.998},
         {-0.52, -2.48}},
        {"unidades enteras", nullptr, "CORTE", 7, 0.35, {2, 5}, {0.70, 1.75}, {1, 1}, {-0.35, -0.35}},
        {"tres partes por peso", nullptr, "KG21", 3.333, 0.33, {1.111, 1.111, 1.111}, {0.37, 0.36, 0.37},
         {0.5, 0.3, 0.311}, {-0.17, -0.10, -0.10}},
    };
    for (const Caso& c : casos) {
        const std::string que = c.nombre;
        SCOPED_TRACE(que);
        const std::int64_t id = ventas::abrir_cuenta();
        const std::int64_t idlinea =
            c.etiqueta ? *comercio::escanear(id, QString::fromUtf8(c.etiqueta), std::nullopt).idlinea
                       : ventas::anadir_linea(id, QString::fromUtf8(c.ref), c.cantidad, std::nullopt, c.pvp, false);
        const db::Fila l = *db::uno("SELECT cantidad, pvp FROM tpv_cuenta_linea WHERE id = ?", {idlinea});
        EXPECT_EQ(l["cantidad"].real(), c.cantidad);
        EXPECT_EQ(l["pvp"].real(), c.pvp);
        const double linea = ventas::total_cuenta(id);

        std::vector<Cobro> cobros;
        const auto cobrado = cobrar(id, {{idlinea, c.cobros}}, cobros)[0];
        EXPECT_EQ(cobrado, c.cobrado);
        suman_la_linea(linea, cobrado, cantidades(c.cantidad, c.cobros), c.pvp, 1, que + ", cobros");

        const std::vector<Partida> venta = de_la_venta(cobros[0].id, {c.devoluciones});
        const auto devuelto = devolver(cobros[0].id, venta)[0];
        EXPECT_EQ(devuelto, c.devuelto);
        suman_la_linea(-cobrado[0], devuelto, cantidades(c.cobros[0], c.devoluciones), c.pvp, 2,
                       que + ", devoluciones");
        // Money goes back only the way the sale was paid: all cash here.
        EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_cobro WHERE tarjeta != 0"), 0);
    }
}

// A sale line an earlier release wrote keeps no amount of its own: its refunds in parts add up to
// the amount its net side gives, at the price it was sold at.
TEST_F(Partes, LineaSinImporteGuardadoSeDevuelveEnPartes) {
    const std::int64_t id = ventas::abrir_cuenta();
    const std::int64_t idlinea = ventas::anadir_linea(id, "KG10", 1.205, std::nullopt, 2.4896, false);
    std::vector<Cobro> cobros;
    cobrar(id, {{idlinea, {1.205}}}, cobros);
    db::ejecutar("UPDATE lineas_factura SET importe = NULL");
    const db::Fila l = *db::uno("SELECT * FROM lineas_factura");
    const double importe = facturas::importe(l);
    EXPECT_EQ(importe, 3.00);

    const auto devuelto = devolver(cobros[0].id, de_la_venta(cobros[0].id, {{0.207, 0.998}}))[0];
    EXPECT_EQ(devuelto, (std::vector<double>{-0.52, -2.48}));
    suman_la_linea(-importe, devuelto, {0.207, 0.998}, 2.4896, 2, "venta sin importe guardado");
}

// Random lines, weighed and whole, at catalogue and label prices, each charged in two or three parts,
// and the sale lines of one of the charges refunded in two or three: every split adds up to its line.
TEST_F(Partes, BarridoDeDivisionesAlAzar) {
    std::mt19937 azar(20260529);
    auto entre = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(azar); };
    const char* pesados[] = {"KG4", "KG10", "KG21"};
    // A split of `cantidad` (in thousandths, or whole units) into two or three parts above nothing.
    auto dividir = [&](double cantidad, bool por_unidades) {
        const int escala = por_unidades ? 1 : 1000;
        const int total = static_cast<int>(std::nearbyint(cantidad * escala));
        std::vector<double> partes;
        int queda = total;
        for (int n = std::min(entre(2, 3), total); n > 1; --n) {
            const int p = entre(1, queda - (n - 1));
            partes.push_back(static_cast<double>(p) / escala);
            queda -= p;
        }
        partes.push_back(static_cast<double>(queda) / escala);
        return partes;
    };

    int divisiones = 0;
    for (int ronda = 0; ronda < 30; ++ronda) {
        const std::int64_t id = ventas::abrir_cuenta();
        std::vector<Partida> partidas;
        std::vector<double> importes;
        for (int i = 0; i < 60; ++i) {
            const bool por_unidades = entre(0, 6) == 0;
            const double cantidad = por_unidades ? entre(2, 12) : entre(2, 12000) / 1000.0;
            // A label's forced price with four decimals, or a catalogue price in cents; one in steps of
            // 5 cents meets half a cent far more often.
            const int tipo_precio = entre(0, 3);
            const double pvp = tipo_precio == 0   ? entre(1, 400000) / 10000.0
                               : tipo_precio == 1 ? entre(1, 6000) / 100.0
                                                  : entre(1, 1200) * 5 / 100.0;
            const char* ref = por_unidades ? "CORTE" : pesados[entre(0, 2)];
            const std::int64_t idlinea =
                ventas::anadir_linea(id, QString::fromUtf8(ref), cantidad, std::nullopt, pvp, false);
            partidas.push_back({idlinea, dividir(cantidad, por_unidades), pvp});
            importes.push_back(facturas::importe_linea(cantidad, pvp));
        }
        std::vector<Cobro> cobros;
        const auto cobrado = cobrar(id, partidas, cobros);
        for (std::size_t i = 0; i < partidas.size(); ++i) {
            const Partida& p = partidas[i];
            suman_la_linea(importes[i], cobrado[i], p.partes, p.pvp, 1,
                           "cobro de la línea " + std::to_string(i) + " de la ronda " + std::to_string(ronda));
            ++divisiones;
        }

        {
            const Cobro& cobro = cobros[ronda % cobros.size()];
            const J lineas = ventas::lineas_venta(cobro.id);
            std::vector<std::vector<double>> partes;
            for (const auto& l : lineas) {
                const double cantidad = l["cantidad"].get<double>();
                partes.push_back(dividir(cantidad, cantidad == std::trunc(cantidad) && entre(0, 1) == 0));
            }
            const std::vector<Partida> venta = de_la_venta(cobro.id, partes);
            const auto devuelto = devolver(cobro.id, venta);
            for (std::size_t i = 0; i < venta.size(); ++i) {
                const double cobrada = facturas::importe(*db::uno("SELECT * FROM lineas_factura WHERE idlinea = ?",
                                                                  {venta[i].idlinea}));
                // Refunded at the price its ticket line had.
                suman_la_linea(-cobrada, devuelto[i], venta[i].partes, partidas[cobro.de[i]].pvp, 2,
                               "devolución de la línea " + std::to_string(i) + " del cobro " + std::to_string(cobro.id));
                ++divisiones;
            }
        }
    }
    EXPECT_GT(divisiones, 2500);
}

}  // namespace
