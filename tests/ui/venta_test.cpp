// The sale screen on a shop's example data: closed register, product taps, categories,
// product names, the professional selector, the product columns and a vanished ticket.
#include "base_ui.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/venta.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTableWidget>

#include <nlohmann/json.hpp>

using namespace tpv;
using namespace tpv::ui;

namespace {

// The product buttons of the grid, in grid order.
QList<QPushButton*> botones_producto(VentaVista* s) {
    QList<QPushButton*> r;
    for (int i = 0; i < s->prods->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(s->prods->itemAt(i)->widget())) r << b;
    return r;
}

// The name label of a product button (the second label: picture or letter, name, price).
QLabel* nombre_de(QPushButton* b) { return b->findChildren<QLabel*>().at(1); }

QPushButton* boton_familia(VentaVista* s, const QString& nombre) {
    for (int i = 0; i < s->fams->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(s->fams->itemAt(i)->widget()))
            for (auto* l : b->findChildren<QLabel*>())
                if (l->text() == nombre || l->text() == nombre + " ›") return b;
    return nullptr;
}

}  // namespace

class VentaTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;
    std::unique_ptr<VentanaPrincipal> v;
    VentaVista* s = nullptr;

    void instalar(const QString& tipo) {
        negocio::instalar(QStringLiteral("Tienda Sol S.L."), QStringLiteral("B12345678"),
                          QStringLiteral("Calle Mayor 1"), QStringLiteral("Ana"), QStringLiteral("1234"), tipo);
        v = std::make_unique<VentanaPrincipal>();
        v->resize(1366, 768);
        v->show();
        s = static_cast<VentaVista*>(v->vista(QStringLiteral("tpv")));
        QVERIFY(s);
        v->operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
    }
    void abrir_y_entrar() {
        ventas::abrir_caja(0.0, *v->operador);
        v->ir(QStringLiteral("tpv"), {.nuevo = true});
        QVERIFY(s->tk->isVisible());
        // The first category with products sold by the unit.
        for (const auto& p : negocio::productos())
            if (p["peso"].entero() == 0) {
                s->elegir_familia(p["codfamilia"].texto());
                break;
            }
    }
    // Products sold by the unit in the grid.
    QList<QPushButton*> por_unidades() {
        QList<QPushButton*> r;
        for (auto* b : botones_producto(s))
            if (!b->findChildren<QLabel*>().last()->text().endsWith(QStringLiteral("/kg"))) r << b;
        return r;
    }

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    void init() {
        entorno = std::make_unique<pruebas::Entorno>();
        instalar(QStringLiteral("comercio"));
    }
    void cleanup() {
        v.reset();
        entorno.reset();
    }

    void con_la_caja_cerrada_la_tarjeta_la_abre() {
        v->ir(QStringLiteral("tpv"), {.nuevo = true});
        QVERIFY(s->caja_cerrada->isVisible());
        QVERIFY(!s->tk->isVisible() && !s->catalogo->isVisible() && !s->botones->isVisible());
        s->pintar();
        QCOMPARE(s->caja_cerrada->findChildren<QFrame*>(QStringLiteral("tarjeta")).size(), 1);
        auto* fondo = s->caja_cerrada->findChild<QLineEdit*>();
        QVERIFY(fondo);
        fondo->setText(QStringLiteral("abc"));
        pruebas::boton_de(s->caja_cerrada, QStringLiteral("Abrir caja"))->click();
        QVERIFY(!ventas::caja_abierta());
        QCOMPARE(fondo->text(), QStringLiteral("abc"));  // a refused float stays typed
        fondo->setText(QStringLiteral("150,50"));
        QTest::keyClick(fondo, Qt::Key_Return);
        const auto caja = ventas::caja_abierta();
        QVERIFY(caja);
        QCOMPARE((*caja)["inicial"].real(), 150.5);
        QVERIFY(s->tk->isVisible() && !s->caja_cerrada->isVisible());
    }

    void sin_administrador_la_tarjeta_lo_pide() {
        v->operador = std::nullopt;
        v->ir(QStringLiteral("tpv"), {.nuevo = true});
        QVERIFY(!s->caja_cerrada->findChild<QLineEdit*>());
        QVERIFY(pruebas::boton_de(s->caja_cerrada, QStringLiteral("Soy el administrador")));
    }

    void tres_productos_llenan_ticket_visor_y_total() {
        abrir_y_entrar();
        const auto prods = por_unidades();
        QVERIFY(prods.size() >= 2);
        prods.at(0)->click();
        prods.at(1)->click();
        prods.at(0)->click();  // joins the first line
        QTest::keyClicks(s, QStringLiteral("3"));
        prods.at(1)->click();  // three more of the second
        const util::Json c = ventas::cuenta(*s->idcuenta);
        QCOMPARE(c["lineas"].size(), std::size_t(2));
        QCOMPARE(s->tabla->rowCount(), 2);
        QCOMPARE(s->tabla->item(0, 0)->text(), QStringLiteral("2"));
        QCOMPARE(s->tabla->item(1, 0)->text(), QStringLiteral("4"));
        QCOMPARE(s->tabla->item(0, 1)->text(), QString::fromStdString(c["lineas"][0]["descripcion"].get<std::string>()));
        QCOMPARE(s->visor_num->text(), util::eur(c["total"].get<double>()));
        QCOMPARE(s->visor_num->text(), util::eur(ventas::total_cuenta(*s->idcuenta)));
        QCOMPARE(s->visor_txt->text(), QStringLiteral("Subtotal"));
        QVERIFY(s->buffer.isEmpty());
        // Marking a row shows its name; the table never takes the focus from the screen.
        s->tocar_fila(0, 0);
        QCOMPARE(s->tabla->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(s->tabla->focusPolicy(), Qt::NoFocus);
    }

    void una_categoria_estrecha_la_rejilla_y_volver_sube() {
        const QString madre = negocio::crear_familia(QStringLiteral("Zumos"));
        const QString hija = negocio::crear_familia(QStringLiteral("Naturales"), QStringLiteral("ticket"), madre);
        const QString ref = negocio::crear_producto(QStringLiteral("Zumo de naranja"), hija, QStringLiteral("IVA10"), 2.5);
        Q_UNUSED(ref);
        abrir_y_entrar();
        QVERIFY(botones_producto(s).size() > 0);
        boton_familia(s, QStringLiteral("Zumos"))->click();
        QCOMPARE(s->nivel_fam, std::optional<QString>(madre));
        QVERIFY(pruebas::boton_de(s->catalogo, QStringLiteral("‹ Volver")));
        QVERIFY(botones_producto(s).isEmpty());
        QVERIFY(s->catalogo->findChildren<QLabel*>().size() > 0);
        bool pista = false;
        for (auto* l : s->catalogo->findChildren<QLabel*>())
            pista = pista || l->text() == u"Elige una subcategoría de la izquierda.";
        QVERIFY(pista);
        boton_familia(s, QStringLiteral("Naturales"))->click();
        const auto prods = botones_producto(s);
        QCOMPARE(prods.size(), 1);
        QCOMPARE(nombre_de(prods.at(0))->text(), QStringLiteral("Zumo de naranja"));
        pruebas::boton_de(s->catalogo, QStringLiteral("‹ Volver"))->click();
        QVERIFY(!s->nivel_fam);
        QCOMPARE(s->familia_sel, std::optional<QString>(madre));
    }

    void un_nombre_largo_se_recorta_en_texto_plano() {
        const QString fam = negocio::familias().front()["codfamilia"].texto();
        const QString largo = QStringLiteral("<b>Champú</b> reparador de cabello muy dañado con aceite de argán y "
                                             "extracto de romero, bote grande");
        negocio::crear_producto(largo, fam, QStringLiteral("IVA21"), 9.95);
        abrir_y_entrar();
        QLabel* l = nullptr;
        for (auto* b : botones_producto(s))
            if (nombre_de(b)->toolTip() == largo) l = nombre_de(b);
        QVERIFY(l);
        QCOMPARE(l->textFormat(), Qt::PlainText);
        QVERIFY(l->text().endsWith(QStringLiteral("…")));
        QVERIFY(l->text().startsWith(QStringLiteral("<b>Champú")));
        QVERIFY(l->maximumHeight() <= 2 * l->fontMetrics().lineSpacing() + 2);
    }

    void el_selector_de_profesional_no_roba_el_teclado() {
        QCOMPARE(s->prof->focusPolicy(), Qt::NoFocus);
    }

    void las_columnas_siguen_al_ancho_en_ambos_sentidos() {
        abrir_y_entrar();
        v->resize(1920, 1080);
        QTest::qWait(20);
        const int anchas = s->_columnas();
        v->resize(1000, 700);
        QTest::qWait(20);
        const int estrechas = s->_columnas();
        QVERIFY2(estrechas < anchas, qPrintable(QStringLiteral("%1 → %2").arg(anchas).arg(estrechas)));
        QCOMPARE(s->prods->columnCount() <= anchas, true);
        int max_col = 0;
        for (int i = 0; i < s->prods->count(); ++i) {
            int r, c, rs, cs;
            s->prods->getItemPosition(i, &r, &c, &rs, &cs);
            max_col = std::max(max_col, c);
        }
        QVERIFY(max_col < estrechas);
    }

    void una_cuenta_desaparecida_abre_una_vacia() {
        abrir_y_entrar();
        por_unidades().at(0)->click();
        const std::int64_t vieja = *s->idcuenta;
        ventas::anular_cuenta(vieja, v->operador);
        v->ir(QStringLiteral("tpv"));
        Q_UNUSED(vieja);  // the new ticket may take the freed id
        QVERIFY(ventas::cuenta(*s->idcuenta)["abierta"].get<bool>());
        QCOMPARE(s->tabla->rowCount(), 0);
        QCOMPARE(s->visor_num->text(), QStringLiteral("0,00 €"));
        // Entering twice with `nuevo` reuses the empty ticket.
        const std::int64_t vacia = *s->idcuenta;
        v->ir(QStringLiteral("tpv"), {.nuevo = true});
        QCOMPARE(*s->idcuenta, vacia);
    }

    void num_lee_el_teclado() {
        struct Caso {
            const char* texto;
            double valor;
        };
        for (const Caso& c : {Caso{"", 0}, {"2,5", 2.5}, {"5,", 5}, {",5", 0.5}, {"00", 0}, {",", 0}, {"1,2,3", 0},
                              {"1.5", 1.5}, {"1.234,50", 0}, {"abc", 0}})
            QCOMPARE(venta::_num(QString::fromUtf8(c.texto)), c.valor);
    }
};

QTEST_MAIN(VentaTest)
#include "venta_test.moc"
