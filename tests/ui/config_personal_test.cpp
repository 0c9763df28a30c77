// Staff, business data and audit log sections of the settings screen, on real services.
#include "base_config.h"

#include "tpv/db.h"
#include "tpv/escpos.h"
#include "tpv/negocio.h"
#include "tpv/ticket.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/ventana.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTableWidget>

using namespace tpv;
using namespace tpv::ui;
using pruebas::abrir_config;
using pruebas::aviso;
using pruebas::boton_de;
using pruebas::panel;
using pruebas::textos;

namespace {

// The line edit shown under `caption`, or the one with that placeholder.
QLineEdit* campo(QWidget* w, const QString& rotulo) {
    // Fields are tried in findChildren order and the first match wins. A read-only field is
    // skipped by placeholder but can still match by caption. The caption must be a direct child
    // label of the field's own parent, so fields sharing one parent all answer to the same label.
    for (auto* e : w->findChildren<QLineEdit*>()) {
        if (e->placeholderText() == rotulo && !e->isReadOnly()) return e;
        for (auto* l : e->parentWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (l->text() == rotulo) return e;
    }
    // Not every caller checks for null, so the text has to match the screen exactly.
    return nullptr;
}

// Both ends of the range are open. The tests rely on the newest entry coming first, at index 0.
db::Filas registro() { return negocio::registro(std::nullopt, std::nullopt); }

}  // namespace

// Every test gets its own environment from init. The windows are locals of the test functions, so
// they are destroyed before cleanup drops the environment.
class ConfigPersonalTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    // The environment is replaced before anything is installed in it. The tests count on what this
    // installation holds, such as the operator Ana with user admin and PIN 1234.
    void init() {
        entorno = std::make_unique<pruebas::Entorno>();
        pruebas::instalar(QStringLiteral("peluqueria"));
    }
    void cleanup() { entorno.reset(); }

    void empleado_con_pin_entra_y_no_ve_la_configuracion() {
        VentanaPrincipal v;
        // The operator must be set before the settings open, because the screen sends anyone
        // without admin rights to the menu, as the end of this test shows.
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ConfigVista* c = abrir_config(v, QStringLiteral("empleados"));
        QVERIFY(textos(panel(c)).contains(QStringLiteral("Aún no hay empleados.")));

        // A refused PIN keeps what was typed.
        QLineEdit* nombre = campo(panel(c), QStringLiteral("Nombre"));
        QLineEdit* pin = campo(panel(c), QStringLiteral("4 a 6 números"));
        // Both pointers are used again after the refused click, so the test also needs a refusal
        // to leave the pane's widgets in place.
        QVERIFY(nombre && pin);
        QCOMPARE(pin->echoMode(), QLineEdit::Password);
        QCOMPARE(pin->maxLength(), 6);
        QTest::keyClicks(nombre, QStringLiteral("Luis"));
        // Two digits, below the minimum of four.
        QTest::keyClicks(pin, QStringLiteral("12"));
        boton_de(panel(c), QStringLiteral("Añadir"))->click();
        QCOMPARE(aviso(v), QStringLiteral("El PIN debe tener de 4 a 6 números"));
        QCOMPARE(nombre->text(), QStringLiteral("Luis"));
        // keyClicks adds to the text already there: "12" was kept, so "34" completes 1234, the PIN
        // used to sign in further down.
        QTest::keyClicks(pin, QStringLiteral("34"));
        boton_de(panel(c), QStringLiteral("Añadir"))->click();
        QCOMPARE(aviso(v), QStringLiteral("Guardado"));
        QVERIFY(textos(panel(c)).contains(QStringLiteral("Luis")));
        const auto emp = negocio::empleados();
        QCOMPARE(emp.size(), std::size_t(1));

        // The employee's own professional is not listed as one without access.
        QCOMPARE(textos(panel(c)).count(QStringLiteral("Luis")), 1);

        // The employee signs in with that PIN; the settings screen sends them to the menu.
        v.operador = negocio::identificar(emp[0].usuario, QStringLiteral("1234"));
        QVERIFY(!v.operador->admin);
        v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("empleados")});
        // The section asked for is dropped as well: the current view is the menu, not a settings
        // pane without content.
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("menu")));
    }

    void encargado_y_baja_quedan_en_el_registro() {
        // Created straight through the service, which leaves no audit entry, as the empty log
        // below confirms. The entries counted later therefore come from the clicks alone.
        const QString luis = negocio::crear_empleado(QStringLiteral("Luis"), QStringLiteral("5555"));
        VentanaPrincipal v;
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ConfigVista* c = abrir_config(v, QStringLiteral("empleados"));
        QVERIFY(registro().empty());  // painting writes nothing
        // With a single employee, the first checkbox of the pane is the one for Luis. The same
        // pointer is clicked twice, so it has to survive the first save.
        auto* jefe = panel(c)->findChild<QCheckBox*>();
        jefe->click();
        jefe->click();
        // The two clicks cancel out in the stored flag, yet each one leaves its own entry in the
        // log.
        QVERIFY(!negocio::_empleado(luis)["encargado"].entero());
        const auto r = registro();
        QCOMPARE(r.size(), std::size_t(2));
        QCOMPARE(r[1]["detalle"].texto(), QStringLiteral("Luis pasa a encargado"));
        QCOMPARE(r[0]["detalle"].texto(), QStringLiteral("Luis deja de ser encargado"));

        // Declining the question changes nothing; accepting it lets the employee go.
        pruebas::al_abrirse([](QWidget* w) { boton_de(w, QStringLiteral("Cancelar"))->click(); });
        // The answer is registered before the click because it has to be given while the click is
        // still being handled: the next line already reads the outcome.
        boton_de(panel(c), QStringLiteral("Dar de baja"))->click();
        QCOMPARE(negocio::empleados().size(), std::size_t(1));
        pruebas::al_abrirse([](QWidget* w) { boton_de(w, QStringLiteral("Dar de baja"))->click(); });
        boton_de(panel(c), QStringLiteral("Dar de baja"))->click();
        QVERIFY(negocio::empleados().empty());
        QVERIFY(textos(panel(c)).contains(QStringLiteral("Aún no hay empleados.")));
        QCOMPARE(registro()[0]["accion"].texto(), QStringLiteral("baja-empleado"));

        // The audit log lists the three entries with their labels and the operator.
        c->ir(QStringLiteral("registro"));
        auto* tabla = panel(c)->findChild<QTableWidget*>();
        // Two changes of role plus one dismissal.
        QCOMPARE(tabla->rowCount(), 3);
        QCOMPARE(tabla->item(0, 1)->text(), QStringLiteral("Ana"));
        QCOMPARE(tabla->item(0, 2)->text(), QStringLiteral("Da de baja a un empleado"));
        QCOMPARE(tabla->item(0, 3)->text(), QStringLiteral("Luis"));
        // 60 plus 52 for each row: 216 with three rows.
        QCOMPARE(tabla->minimumHeight(), 60 + 52 * 3);

        // A range that ends before today leaves the table empty, and survives a visit elsewhere.
        auto fechas = panel(c)->findChildren<QDateEdit*>();
        QCOMPARE(fechas[0]->text(), QStringLiteral("—"));
        // Index 1 is the end of the range, and the start at index 0 stays unset. Today's three
        // entries are all later than 2001-01-01, so none is left.
        fechas[1]->setDate(QDate(2001, 1, 1));
        boton_de(panel(c), QStringLiteral("Buscar"))->click();
        // The view keeps the end date as ISO text, outside the widgets, so it can outlast the pane
        // that showed it.
        QCOMPARE(c->_reg_hasta, QStringLiteral("2001-01-01"));
        c->ir(QStringLiteral("ticket"));
        c->ir(QStringLiteral("registro"));
        // The table is looked up again, since the earlier pointer belongs to a pane shown before
        // the visit to the other section.
        QCOMPARE(panel(c)->findChild<QTableWidget*>()->rowCount(), 0);
        // 112 is 60 + 52 * 1: an empty table keeps the height of one row.
        QCOMPARE(panel(c)->findChild<QTableWidget*>()->minimumHeight(), 112);
    }

    void pin_propio_en_su_dialogo() {
        VentanaPrincipal v;
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ConfigVista* c = abrir_config(v, QStringLiteral("empleados"));
        // Filled from inside the handler, because the title is compared only after the dialog has
        // closed.
        QString titulo;
        pruebas::al_abrirse([&](QWidget* w) {
            titulo = w->windowTitle();
            auto* e = w->findChild<QLineEdit*>();
            QTest::keyClicks(e, QStringLiteral("12a4"));
            boton_de(w, QStringLiteral("Guardar"))->click();  // refused: the dialog stays
            QVERIFY(QApplication::activeModalWidget() == w);
            // setText replaces the refused text, where keyClicks would have added to it. Six
            // digits is also the longest PIN accepted.
            e->setText(QStringLiteral("987654"));
            boton_de(w, QStringLiteral("Guardar"))->click();
        });
        boton_de(panel(c), QStringLiteral("Cambiar mi PIN"))->click();
        QCOMPARE(titulo, QStringLiteral("PIN de Ana"));
        QCOMPARE(aviso(v), QStringLiteral("PIN cambiado"));
        // Signing in through the service proves that the new PIN was stored, not just announced.
        QVERIFY(negocio::identificar(QStringLiteral("admin"), QStringLiteral("987654")).admin);
    }

    void datos_del_negocio() {
        VentanaPrincipal v;
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ConfigVista* c = abrir_config(v, QStringLiteral("ticket"));
        QLineEdit* nif = campo(panel(c), QStringLiteral("NIF"));
        QCOMPARE(nif->text(), QStringLiteral("B12345674"));
        // One letter and four digits are too short for the nine characters, so this fails on shape
        // before any check digit matters.
        nif->setText(QStringLiteral("b-1234"));
        boton_de(panel(c), QStringLiteral("Guardar"))->click();
        QCOMPARE(aviso(v), QStringLiteral("Indica un NIF válido (9 caracteres, p. ej. B12345674)"));
        QCOMPARE(nif->text(), QStringLiteral("b-1234"));
        // The dash and dots are dropped and the letter is raised, giving B87654321. That has the
        // right shape, so only its last digit can be refused.
        nif->setText(QStringLiteral("b-87.654.321"));
        boton_de(panel(c), QStringLiteral("Guardar"))->click();
        QCOMPARE(aviso(v), QStringLiteral("El NIF B87654321 no es válido: su dígito de control no corresponde a los "
                                          "números; revisa que esté bien escrito"));
        // Neither refusal touched the stored number.
        QCOMPARE(negocio::datos_negocio()["cifnif"].texto(), QStringLiteral("B12345674"));
        // The check digit for 8765432 is 3: 8, 6, 4 and 2 doubled, with their digits added, give 7
        // + 3 + 8 + 4 = 22, the others 7 + 5 + 3 = 15, and 37 needs 3 to reach the next ten.
        nif->setText(QStringLiteral("b-87.654.323"));
        boton_de(panel(c), QStringLiteral("Guardar"))->click();
        QCOMPARE(aviso(v), QStringLiteral("Guardado"));
        // The field is fetched again after saving and shows the number in its normalised form.
        QCOMPARE(campo(panel(c), QStringLiteral("NIF"))->text(), QStringLiteral("B87654323"));
    }

    void diseno_del_ticket_con_vista_previa() {
        VentanaPrincipal v;
        v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ConfigVista* c = abrir_config(v, QStringLiteral("diseno"));
        // The first box is the header and the second the footer; the test addresses them by that
        // order.
        auto cajas = panel(c)->findChildren<QPlainTextEdit*>();
        QCOMPARE(cajas[0]->toPlainText(), QString());
        QCOMPARE(cajas[1]->toPlainText(), QStringLiteral("Gracias por su visita"));
        QStringList opciones;
        for (auto* b : panel(c)->findChildren<QCheckBox*>()) {
            QVERIFY(b->isChecked());
            opciones << b->text();
        }
        QVERIFY(opciones.contains(QStringLiteral("Profesional")));
        QVERIFY(!opciones.contains(QStringLiteral("Mesa o barra")));

        auto* p58 = panel(c)->findChild<QLabel*>(QStringLiteral("p58"));
        auto* p80 = panel(c)->findChild<QLabel*>(QStringLiteral("p80"));
        // A copy of the preview as it is now, so it can be compared once the label has been given
        // a new pixmap.
        const QImage antes58 = p58->pixmap().toImage();
        const int alto80 = p80->pixmap().height();
        QTest::keyClicks(cajas[0], QStringLiteral("PROMO VERANO"));
        QVERIFY(p58->pixmap().toImage() != antes58);
        // The header takes up space of its own, so the receipt grows in height while 58 stays
        // narrower than 80.
        QVERIFY(p80->pixmap().height() > alto80);
        QVERIFY(p58->pixmap().width() < p80->pixmap().width());
        QVERIFY(db::ajuste(QStringLiteral("cabecera"), "") == "");  // nothing stored before "Guardar"

        boton_de(panel(c), QStringLiteral("Guardar"))->click();
        QCOMPARE(aviso(v), QStringLiteral("Guardado"));
        QVERIFY(db::ajuste(QStringLiteral("cabecera")) == "PROMO VERANO");
        QVERIFY(db::ajuste(QStringLiteral("ticket_mesa")).is_null());  // not shown, not written
        // The next receipt carries the header.
        const util::Json venta = {{"empresa", "Casa Pepe S.L."}, {"codigo", "F2026S1"}, {"fecha", "01-01-2026 10:00"},
                                  {"lineas", util::Json::array({util::Json::array({1, "Corte", 10.0, 21.0, 8.26})})},
                                  {"total", 10.0}, {"entregado", 10.0}, {"tarjeta", 0.0}};
        // The sale itself carries no header text, so finding it in the output shows that it was
        // read from the saved setting.
        QVERIFY(escpos::documento(ticket::venta_datos(venta), 80).contains("PROMO VERANO"));
    }
};

// The class with Q_OBJECT lives in this .cpp, so the generated moc file has to be included after
// it.
QTEST_MAIN(ConfigPersonalTest)
#include "config_personal_test.moc"
