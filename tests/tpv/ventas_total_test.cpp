// One figure per sale: what is asked, the change, the invoice, the printed receipt, the shift's
// reports and the VeriFactu record, for weighed and fractional sales charged whole or in parts and
// refunded in parts.
#include "ventas_fixture.h"

#include "tpv/verifactu.h"

#include <QRegularExpression>

#include <cmath>

using namespace tpv;
using tpv::pruebas::ConVerifactu;
using J = nlohmann::ordered_json;

namespace {

struct Linea {
    const char* ref;  // P4, P10 or P21: a weighed product at that rate
    double cantidad, pvp;
};

struct Caso {
    const char* nombre;
    std::vector<Linea> lineas;
    bool en_partes;  // charged as half of the first line, then the rest
    double primer_total;  // what the first charge asks
};

double leer_es(QString texto) { return texto.remove(u'.').replace(u',', u'.').toDouble(); }

double centimos(double x) { return std::nearbyint(x * 100); }

class TotalUnico : public ConVerifactu {
protected:
    void SetUp() override {
        ConVerifactu::SetUp();
        for (const auto& [ref, iva] : {std::pair{"P4", "IVA4"}, {"P10", "IVA10"}, {"P21", "IVA21"}}) {
            producto(QString::fromUtf8(ref), QString::fromUtf8(ref), 1.0, QString::fromUtf8(iva), "");
            db::ejecutar("UPDATE productos SET peso = 1 WHERE referencia = ?", {QString::fromUtf8(ref)});
        }
    }

    // The receipt queued last, as printed at 48 columns.
    static std::vector<QString> ultimo_recibo() {
        const auto fila = db::uno("SELECT documento FROM tpv_impresion ORDER BY id DESC LIMIT 1");
        std::vector<QString> r;
        for (const auto& l : ticket::texto_plano(ticket::de_registro(J::parse((*fila)[0].texto().toStdString())), 48))
            r.push_back(l.t);
        return r;
    }

    // Every figure of one invoice against `total`: its row, its VAT groups, its printed receipt
    // (the lines add up to the TOTAL) and its VeriFactu record.
    static void una_cifra(std::int64_t idfactura, double total, const std::string& que) {
        SCOPED_TRACE(que);
        const db::Fila f = *facturas::factura(idfactura);
        EXPECT_EQ(f["total"].real(), total);
        EXPECT_EQ(centimos(f["neto"].real()) + centimos(f["totaliva"].real()), centimos(total));
        double grupos = 0, cuotas = 0;
        for (const auto& g : facturas::subtotales(facturas::lineas(idfactura))) {
            grupos += centimos(g.neto) + centimos(g.cuota);
            cuotas += centimos(g.cuota);
        }
        EXPECT_EQ(grupos, centimos(total));
        EXPECT_EQ(cuotas, centimos(f["totaliva"].real()));

        double lineas = 0;
        bool con_total = false;
        static const QRegularExpression linea(QStringLiteral("^-?[\\d,.]+( kg)? x .*\\s(-?[\\d.]+,\\d\\d)$"));
        for (const QString& l : ultimo_recibo()) {
            if (const auto m = linea.match(l); m.hasMatch()) lineas += centimos(leer_es(m.captured(2)));
            if (l.startsWith(QStringLiteral("TOTAL"))) {
                con_total = true;
                EXPECT_EQ(leer_es(l.section(u' ', -1)), total) << l.toStdString();
            }
        }
        EXPECT_TRUE(con_total);
        EXPECT_EQ(lineas, centimos(total));

        const db::Fila r = *db::uno("SELECT importe_total, xml FROM vf_registro WHERE idfactura = ?", {idfactura});
        EXPECT_EQ(r["importe_total"].real(), total);
        const QString xml = r["xml"].texto();
        EXPECT_TRUE(xml.contains("ImporteTotal>" + verifactu::importe_aeat(total) + "<")) << xml.toStdString();
        EXPECT_TRUE(xml.contains("CuotaTotal>" + verifactu::importe_aeat(f["totaliva"].real()) + "<"))
            << xml.toStdString();
    }

    // Charges what is asked with the next whole euro and five more in cash; returns the charge row id.
    static std::int64_t cobrar_lo_pedido(std::int64_t id, std::optional<ventas::Seleccion> sel, double pedido,
                                         double& caja, const std::string& que) {
        const double entregado = std::ceil(pedido) + 5;
        const J r = ventas::cobrar(id, QString::number(entregado), QString(), sel, true, false);
        const std::int64_t idf = r["idfactura"].get<std::int64_t>();
        EXPECT_EQ(r["total"], pedido) << que;
        EXPECT_EQ(r["cambio"], util::redondear(entregado - pedido, 2)) << que;
        const db::Fila c = *db::uno("SELECT id, efectivo, entregado FROM tpv_cobro WHERE idfactura = ?", {idf});
        EXPECT_EQ(c["efectivo"].real(), pedido) << que;
        caja += pedido;
        una_cifra(idf, pedido, que);
        return c["id"].entero();
    }
};

TEST_F(TotalUnico, VentasAlPesoYFraccionesDanUnaSolaCifra) {
    const std::vector<Caso> casos = {
        // 1.25 × 2.49 is 3.1125: the line is 3.11 and the sale 23.01 everywhere (its net side alone gives 23.02).
        {"manzanas y plátanos", {{"P4", 1.25, 2.49}, {"P4", 10, 1.99}}, false, 23.01},
        {"tres pesadas de un tipo", {{"P10", 0.333, 12.95}, {"P10", 0.785, 8.49}, {"P10", 1.005, 3.99}}, false, 14.98},
        {"tipos mezclados", {{"P21", 0.125, 1.00}, {"P10", 2.5, 1.77}, {"P4", 3, 0.91}}, false, 7.27},
        {"medios céntimos que suman 4,005", {{"P10", 0.5, 5.78}, {"P10", 0.5, 1.77}, {"P4", 0.25, 0.92}}, false, 4.01},
        {"unidades enteras", {{"P10", 2, 3.50}, {"P21", 1, 12.10}}, false, 19.10},
        {"pesada cobrada en dos veces", {{"P4", 1.25, 2.49}, {"P4", 10, 1.99}}, true, 1.55},
        {"fracciones cobradas en dos veces", {{"P10", 0.785, 8.49}, {"P21", 0.125, 1.00}}, true, 3.33},
    };
    double en_caja = 0;  // what the cash drawer got, charges less refunds
    for (const Caso& c : casos) {
        const std::string que = c.nombre;
        const std::int64_t id = ventas::abrir_cuenta();
        std::vector<std::int64_t> ids;
        for (const Linea& l : c.lineas)
            ids.push_back(ventas::anadir_linea(id, QString::fromUtf8(l.ref), l.cantidad, std::nullopt, l.pvp, false));
        const double total = ventas::total_cuenta(id);
        // The ticket's total is what its lines show.
        double mostradas = 0;
        const J cuenta = ventas::cuenta(id);
        for (const auto& l : cuenta["lineas"]) mostradas += centimos(l["importe"].get<double>());
        EXPECT_EQ(mostradas, centimos(total)) << que;

        std::vector<std::int64_t> cobros;
        if (c.en_partes) {
            const ventas::Seleccion mitad = {{ids[0], c.lineas[0].cantidad / 2}};
            const double pedido = ventas::total_seleccion(id, mitad);
            EXPECT_EQ(pedido, c.primer_total) << que;
            cobros.push_back(cobrar_lo_pedido(id, mitad, pedido, en_caja, que + ", primera parte"));
            const double resto = ventas::total_cuenta(id);
            EXPECT_EQ(centimos(pedido) + centimos(resto), centimos(total)) << que;
            cobros.push_back(cobrar_lo_pedido(id, std::nullopt, resto, en_caja, que + ", el resto"));
        } else {
            EXPECT_EQ(total, c.primer_total) << que;
            cobros.push_back(cobrar_lo_pedido(id, std::nullopt, total, en_caja, que));
        }

        // Refunded in two steps, half of a line and then everything left: the refunds give back the sale.
        double devuelto = 0;
        for (const std::int64_t idcobro : cobros) {
            const J lineas = ventas::lineas_venta(idcobro);
            const std::int64_t primera = lineas[0]["idlinea"].get<std::int64_t>();
            const ventas::Seleccion mitad = {{primera, lineas[0]["cantidad"].get<double>() / 2}};
            for (const std::optional<ventas::Seleccion>& sel : {std::optional(mitad), std::optional<ventas::Seleccion>()}) {
                const double pedido = sel ? ventas::total_rectificacion(idcobro, *sel) : 0.0;
                const J r = ventas::rectificar(idcobro, sel, QStringLiteral("prueba"), admin());
                if (sel) EXPECT_EQ(r["total"], pedido) << que;
                const std::int64_t idr =
                    (*db::uno("SELECT idfactura FROM facturas WHERE codigo = ?",
                              {QString::fromStdString(r["codigo"].get<std::string>())}))[0]
                        .entero();
                una_cifra(idr, r["total"].get<double>(), que + ", devolución");
                devuelto += centimos(r["total"].get<double>());
                en_caja += r["total"].get<double>();
            }
        }
        EXPECT_EQ(-devuelto, centimos(total)) << que;
    }

    // Two weighed tickets charged together: each invoice is its ticket's total, the change is from their sum.
    std::vector<std::int64_t> juntas;
    for (const Linea& l : {Linea{"P4", 1.25, 2.49}, Linea{"P10", 0.785, 8.49}}) {
        juntas.push_back(ventas::abrir_cuenta());
        ventas::anadir_linea(juntas.back(), QString::fromUtf8(l.ref), l.cantidad, std::nullopt, l.pvp, false);
    }
    const double t0 = ventas::total_cuenta(juntas[0]), t1 = ventas::total_cuenta(juntas[1]);
    EXPECT_EQ(t0, 3.11);
    EXPECT_EQ(t1, 6.66);
    const J r = ventas::cobrar_varias(juntas, QStringLiteral("20"), QString(), true, false);
    EXPECT_EQ(r["cambio"], 10.23);
    for (std::size_t i = 0; i < juntas.size(); ++i) {
        const auto f = db::uno("SELECT idfactura FROM facturas WHERE codigo = ?",
                               {QString::fromStdString(r["codigos"][i].get<std::string>())});
        EXPECT_EQ((*facturas::factura((*f)[0].entero()))["total"].real(), i == 0 ? t0 : t1);
    }
    una_cifra((*db::uno("SELECT MAX(idfactura) FROM facturas"))[0].entero(), t1, "cobradas juntas");
    en_caja += t0 + t1;

    // The shift's reports say what the drawer got; a Z counted with that finds no difference.
    const J x = ventas::informe_x();
    EXPECT_EQ(centimos(x["total"].get<double>()), centimos(en_caja));
    EXPECT_EQ(centimos(x["efectivo"].get<double>()), centimos(en_caja));
    double por_tipo = 0;
    for (const auto& g : x["iva"]) por_tipo += centimos(g["base"].get<double>()) + centimos(g["cuota"].get<double>());
    EXPECT_EQ(por_tipo, centimos(en_caja));
    const J z = ventas::cerrar_caja(util::num_es(100 + en_caja), admin());
    EXPECT_EQ(z["descuadre"], 0.0);
    EXPECT_EQ(z["total"], x["total"]);
}

}  // namespace
