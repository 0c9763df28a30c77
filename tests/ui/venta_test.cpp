// The sale screen on a shop's example data: closed register, product taps, categories,
// product names, the professional selector, the product columns and a vanished ticket.
#include "base_ui.h"

#include "tpv/negocio.h"
#include "tpv/hosteleria.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/venta.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"

#include <QCheckBox>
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

    void escaner_y_etiquetas_de_balanza() {
        abrir_y_entrar();
        QString ean, balanza, ref_peso;
        double pvp_peso = 0;
        for (const auto& p : negocio::productos()) {
            if (ean.isEmpty() && p["codbarras"].texto().size() == 13) ean = p["codbarras"].texto();
            if (balanza.isEmpty() && !p["codbalanza"].texto().isEmpty()) {
                balanza = p["codbalanza"].texto();
                ref_peso = p["referencia"].texto();
                pvp_peso = p["pvp"].real();
            }
        }
        QVERIFY(!ean.isEmpty() && !balanza.isEmpty());
        // A scanner types digits and Enter; a quantity half typed on the keypad does not swallow them.
        QTest::keyClicks(s, ean);
        QTest::keyClick(s, Qt::Key_Return);
        QCOMPARE(s->tabla->rowCount(), 1);
        QVERIFY(s->buffer.isEmpty());
        QTest::keyClicks(s, util::con_digito("21" + balanza + "01250"));
        QTest::keyClick(s, Qt::Key_Enter);
        QCOMPARE(s->tabla->rowCount(), 2);
        util::Json c = ventas::cuenta(*s->idcuenta);
        QCOMPARE(c["lineas"][1]["cantidad"].get<double>(), 1.25);
        QCOMPARE(s->tabla->item(1, 0)->text(), QStringLiteral("1,250 kg"));
        db::ajustar(QStringLiteral("balanza_formato"), "precio");
        s->escanear(util::con_digito("21" + balanza + "00450"));
        c = ventas::cuenta(*s->idcuenta);
        QCOMPARE(c["lineas"].size(), std::size_t(3));
        const auto& l = c["lineas"][2];
        QCOMPARE(util::redondear(l["cantidad"].get<double>() * l["pvp"].get<double>(), 2), 4.5);
        Q_UNUSED(ref_peso);
        Q_UNUSED(pvp_peso);
        // An unknown code leaves the ticket as it was.
        s->escanear(QStringLiteral("9999999999994"));
        QCOMPARE(s->tabla->rowCount(), 3);
    }

    void cancelar_el_peso_repinta_sin_cambios() {
        abrir_y_entrar();
        db::Fila pesado = negocio::productos().front();
        for (const auto& p : negocio::productos())
            if (p["peso"].entero() != 0) pesado = p;
        s->visor_num->setText(QStringLiteral("medio"));
        pruebas::al_abrirse([](QWidget* w) {
            auto* d = qobject_cast<DialogoPeso*>(w);
            QVERIFY(d);
            d->pulsar(QStringLiteral("1"));
            d->pulsar(QStringLiteral(","));
            d->pulsar(QStringLiteral("5"));
            QVERIFY(d->importe->text().startsWith(QStringLiteral("1,500 kg × ")));
            d->reject();
        });
        s->anadir(pesado);
        QCOMPARE(s->tabla->rowCount(), 0);
        QCOMPARE(s->visor_num->text(), QStringLiteral("0,00 €"));  // repainted as it was
        pruebas::al_abrirse([](QWidget* w) {
            auto* d = qobject_cast<DialogoPeso*>(w);
            QTest::keyClicks(d, QStringLiteral("0,75"));
            QTest::keyClick(d, Qt::Key_Return);
        });
        s->anadir(pesado);
        QCOMPARE(ventas::cuenta(*s->idcuenta)["lineas"][0]["cantidad"].get<double>(), 0.75);
    }

    void teclado_cantidad_y_precio_con_permiso() {
        abrir_y_entrar();
        por_unidades().at(0)->click();
        s->tocar_fila(0, 0);
        QTest::keyClicks(s, QStringLiteral("4"));
        QTest::keyClick(s, Qt::Key_X);
        QCOMPARE(s->tabla->item(0, 0)->text(), QStringLiteral("4"));
        const std::int64_t idlinea = *s->linea_sel;
        const QString emp = negocio::crear_empleado(QStringLiteral("Luis"), QStringLiteral("5678"));
        const negocio::Op admin = v->operador;
        v->operador = negocio::identificar(emp, QStringLiteral("5678"));
        QTest::keyClicks(s, QStringLiteral("2,50"));
        s->aplicar(QStringLiteral("precio"));
        QVERIFY(ventas::cuenta(*s->idcuenta)["lineas"][0]["pvp"].get<double>() != 2.5);
        v->operador = admin;
        QTest::keyClicks(s, QStringLiteral("2,50"));
        s->aplicar(QStringLiteral("precio"));
        QCOMPARE(ventas::cuenta(*s->idcuenta)["lineas"][0]["pvp"].get<double>(), 2.5);
        QCOMPARE(*s->linea_sel, idlinea);
        bool auditado = false;
        for (const auto& r : negocio::registro(std::nullopt, std::nullopt))
            auditado = auditado || r["accion"].texto() == u"precio";
        QVERIFY(auditado);
    }

    void cobrar_dos_de_cuatro_lineas() {
        abrir_y_entrar();
        int n = 0;
        for (const auto& p : negocio::productos())
            if (p["peso"].entero() == 0 && n < 4) {
                ventas::anadir_linea(*s->idcuenta, p["referencia"].texto(), 1, std::nullopt);
                ++n;
            }
        s->pintar();
        QCOMPARE(s->tabla->rowCount(), 4);
        pruebas::boton_de(s->botones, QStringLiteral("Cobro parcial"))->click();
        QVERIFY(s->parcial);
        QVERIFY(!pruebas::boton_de(s->botones, QStringLiteral("Cobrar selección"))->isEnabled());
        s->tabla->cellClicked(0, 0);
        s->tabla->cellClicked(2, 1);
        QCOMPARE(s->tabla->item(0, 0)->text(), QStringLiteral("1/1"));
        const util::Json antes = ventas::cuenta(*s->idcuenta);
        const double esperado = util::redondear(antes["lineas"][0]["pvp"].get<double>() +
                                                    antes["lineas"][2]["pvp"].get<double>(), 2);
        QCOMPARE(s->visor_num->text(), util::eur(esperado));
        pruebas::al_abrirse([](QWidget* w) {
            auto* d = qobject_cast<cobro::DialogoCobro*>(w);
            QVERIFY(d);
            d->imprimir->setChecked(false);
            pruebas::al_abrirse([](QWidget* w2) { w2->close(); });  // the after-charge dialog
            d->cobrar();
        });
        pruebas::boton_de(s->botones, QStringLiteral("Cobrar selección"))->click();
        const util::Json despues = ventas::cuenta(*s->idcuenta);
        QVERIFY(!s->parcial);
        QCOMPARE(despues["lineas"].size(), std::size_t(2));
        QCOMPARE(despues["cobrado"].get<double>(), esperado);
        QCOMPARE(db::uno(QStringLiteral("SELECT COUNT(*) FROM facturas"))->valores().at(0).entero(), 1);
    }

    void aplazar_y_recuperar() {
        abrir_y_entrar();
        por_unidades().at(0)->click();
        const std::int64_t id = *s->idcuenta;
        pruebas::al_abrirse([](QWidget* w) {
            w->findChild<QComboBox*>()->setCurrentText(QStringLiteral("Lucía"));
            pruebas::boton_de(w, QStringLiteral("Aplazar"))->click();
        });
        pruebas::boton_de(s->botones, QStringLiteral("Aplazar"))->click();
        QVERIFY(*s->idcuenta != id || s->tabla->rowCount() == 0);
        QCOMPARE(pruebas::boton_de(s->botones, QStringLiteral("Aplazados (1)")) != nullptr, true);
        v->ir(QStringLiteral("tpv"), {.idcuenta = id});
        QCOMPARE(s->tk_nombre->text(), QStringLiteral("APLAZADA: Lucía"));
        pruebas::boton_de(s->botones, QStringLiteral("Quitar de aplazados"))->click();
        QVERIFY(!ventas::cuenta(id)["apartada"].get<bool>());
        QVERIFY(pruebas::boton_de(s->botones, QStringLiteral("Aplazar")));
    }

    void bar_envia_comandas_y_traslada() {
        cleanup();
        entorno = std::make_unique<pruebas::Entorno>();
        instalar(QStringLiteral("bar"));
        ventas::abrir_caja(0.0, *v->operador);
        const auto zonas = hosteleria::sala();
        const std::int64_t mesa1 = zonas.at(0).mesas.at(0).id;
        const std::int64_t id = ventas::abrir_cuenta(std::nullopt, mesa1, v->operador);
        // One product for the kitchen and one for the bar.
        QString cocina, barra;
        for (const auto& f : negocio::familias())
            for (const auto& p : negocio::productos())
                if (p["codfamilia"].texto() == f["codfamilia"].texto()) {
                    if (cocina.isEmpty() && f["destino"].texto() == u"cocina") cocina = p["referencia"].texto();
                    if (barra.isEmpty() && f["destino"].texto() == u"barra") barra = p["referencia"].texto();
                }
        QVERIFY(!cocina.isEmpty() && !barra.isEmpty());
        ventas::anadir_linea(id, cocina, 1, std::nullopt);
        ventas::anadir_linea(id, barra, 2, std::nullopt);
        v->ir(QStringLiteral("tpv"), {.idcuenta = id});
        QVERIFY(pruebas::boton_de(s->botones, QStringLiteral("Mesas")));
        QVERIFY(!pruebas::boton_de(s->botones, QStringLiteral("Nuevo ticket")));
        pruebas::boton_de(s->botones, QStringLiteral("Enviar"))->click();
        QCOMPARE(db::uno(QStringLiteral("SELECT COUNT(*) FROM tpv_impresion WHERE destino IN ('cocina', 'barra')"))
                     ->valores().at(0).entero(),
                 2);
        QVERIFY(!pruebas::boton_de(s->botones, QStringLiteral("Enviar"))->isEnabled());
        QVERIFY(s->tabla->item(0, 1)->text().endsWith(QStringLiteral(" · enviado")));
        s->tocar_fila(1, 0);
        const std::int64_t mesa2 = zonas.at(0).mesas.at(1).id;
        pruebas::al_abrirse([mesa2](QWidget* w) {
            auto* cb = w->findChild<QComboBox*>();
            cb->setCurrentIndex(cb->findData(QVariant::fromValue<qlonglong>(mesa2)));
            pruebas::boton_de(w, QStringLiteral("Trasladar"))->click();
        });
        pruebas::boton_de(s->botones, QStringLiteral("Trasladar"))->click();
        QCOMPARE(s->tabla->rowCount(), 1);
        std::optional<std::int64_t> en_mesa2;
        for (const auto& z : hosteleria::sala())
            for (const auto& m : z.mesas)
                if (m.id == mesa2) en_mesa2 = m.idcuenta;
        QVERIFY(en_mesa2);
        QCOMPARE(ventas::cuenta(*en_mesa2)["lineas"].size(), std::size_t(1));
    }

    void repintar_seguido_no_deja_botones_sueltos() {
        abrir_y_entrar();
        s->pintar();
        s->pintar();
        QApplication::processEvents();  // runs the queued shows, not the deferred deletes
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!(qobject_cast<QPushButton*>(w) && w->isVisible()), qPrintable(w->objectName()));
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
