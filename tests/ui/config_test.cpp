// The settings frame: which sections each business sees, navigation, the administrator gate,
// cards, the change-and-repaint wrapper and the wheel guard of value fields.
#include "base_ui.h"

#include "tpv/util.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/ventana.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace tpv;
using namespace tpv::ui;

namespace {

// This operator is built by hand, with no sign-in behind it. Both flags are true, where the
// operator turned away in solo_un_administrador_ve_la_pantalla has both false.
negocio::Operador admin() { return {QStringLiteral("admin"), QStringLiteral("Ana"), true, true, {}}; }

QStringList etiquetas(const QListWidget* nav) {
    QStringList t;
    for (int i = 0; i < nav->count(); ++i) t << nav->item(i)->text();
    return t;
}

// Reads the panel that is in the scroll area at the moment of the call, so a section must have
// been painted before: without a panel, widget() is null.
QString titulo(ConfigVista* c) { return c->scroll->widget()->findChild<QLabel*>(QStringLiteral("titulo"))->text(); }

// The notice belongs to the window and not to the panel, so it can still be read after a repaint
// has replaced the panel.
QString aviso(VentanaPrincipal& v) { return v.findChild<comun::Alerta*>()->text(); }

}  // namespace

// Each test keeps its window in a local variable, so the window is gone by the time cleanup()
// drops the environment it worked on.
class ConfigTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;

    // The operator goes in before ir(), because without an administrator the window goes back to
    // the menu and no section is painted. It may be called again on the same window: the view is
    // then entered a second time.
    ConfigVista* abrir(VentanaPrincipal& v, const std::optional<QString>& seccion = {}) {
        v.operador = admin();
        v.ir(QStringLiteral("config"), {.seccion = seccion});
        return static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
    }

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    // Qt Test runs this before every test function and also before every row of a data table, so
    // no row sees what another one stored.
    void init() { entorno = std::make_unique<pruebas::Entorno>(); }
    void cleanup() { entorno.reset(); }

    void secciones_de_cada_negocio_data() {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<QStringList>("lista");
        // The tail shared by the four businesses. Order counts, since the whole list is compared:
        // a hairdresser's has 2 + 7 = 9 rows and a shop's 3 + 7 = 10.
        const QStringList fin = {"Empleados", "Configuración", "Diseño del ticket", "VeriFactu",
                                 "Registro",  "Copias de seguridad", "Versión"};
        QTest::newRow("peluqueria") << "peluqueria" << QStringList{"Artículos", "Categorías"} + fin;
        QTest::newRow("bar") << "bar" << QStringList{"Artículos", "Familias", "Mesas"} + fin;
        QTest::newRow("restaurante") << "restaurante" << QStringList{"Artículos", "Familias", "Mesas"} + fin;
        QTest::newRow("comercio") << "comercio" << QStringList{"Artículos", "Categorías", "Stock"} + fin;
    }
    void secciones_de_cada_negocio() {
        QFETCH(QString, tipo);
        QFETCH(QStringList, lista);
        pruebas::instalar(tipo);
        VentanaPrincipal v;
        // One key serves the four businesses even though its row reads "Categorías" in two of them
        // and "Familias" in the others. It is row 1 in every list, so landing there cannot be
        // confused with simply opening the first row.
        ConfigVista* c = abrir(v, QStringLiteral("familias"));
        QCOMPARE(etiquetas(c->nav), lista);
        QCOMPARE(titulo(c), lista.at(1));
        QCOMPARE(c->nav->currentRow(), 1);
        // Every section of the list paints under its own title.
        for (int i = 0; i < c->nav->count(); ++i) {
            // Row 1 is current on arrival, so the first step (to row 0) is a real change of row,
            // and so is every step after it.
            c->nav->setCurrentRow(i);
            QCOMPARE(c->seccion, c->nav->item(i)->data(Qt::UserRole).toString());
            QCOMPARE(titulo(c), lista.at(i));
        }
    }

    void una_seccion_que_no_se_ve_abre_configuracion_data() {
        QTest::addColumn<QString>("tipo");
        QTest::addColumn<std::optional<QString>>("pedida");
        QTest::newRow("mesas en peluquería") << "peluqueria" << std::optional<QString>("mesas");
        QTest::newRow("mesas en comercio") << "comercio" << std::optional<QString>("mesas");
        QTest::newRow("stock en bar") << "bar" << std::optional<QString>("stock");
        QTest::newRow("clave desconocida") << "bar" << std::optional<QString>("nada");
        QTest::newRow("sin clave") << "peluqueria" << std::optional<QString>();
    }
    void una_seccion_que_no_se_ve_abre_configuracion() {
        QFETCH(QString, tipo);
        QFETCH(std::optional<QString>, pedida);
        pruebas::instalar(tipo);
        VentanaPrincipal v;
        // Another section is opened first, so that finding "ticket" afterwards shows a move to the
        // fallback and not a view left as it was.
        ConfigVista* c = abrir(v, QStringLiteral("articulos"));
        QCOMPARE(c->seccion, QStringLiteral("articulos"));
        c = abrir(v, pedida);
        QCOMPARE(c->seccion, QStringLiteral("ticket"));
        QCOMPARE(c->nav->currentItem()->text(), QStringLiteral("Configuración"));
        QCOMPARE(titulo(c), QStringLiteral("Configuración"));
        // A section this business lacks is no reason to leave the screen: the window stays in the
        // settings.
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("config")));
    }

    void solo_un_administrador_ve_la_pantalla() {
        pruebas::instalar(QStringLiteral("peluqueria"));
        VentanaPrincipal v;
        // Nobody has signed in on this window yet.
        v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("articulos")});
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("menu")));
        auto* c = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
        // The view exists but has no panel: entry was refused before anything was painted, not
        // painted and then hidden.
        QVERIFY(!c->scroll->widget());
        // Being signed in is not enough; this operator has a name but both flags off.
        v.operador = negocio::Operador{QStringLiteral("emp"), QStringLiteral("Luis"), false, false, {}};
        v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("articulos")});
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("menu")));
        QVERIFY(!c->scroll->widget());
    }

    void la_ventana_sabe_que_seccion_esta_abierta() {
        pruebas::instalar(QStringLiteral("peluqueria"));
        VentanaPrincipal v;
        ConfigVista* c = abrir(v, QStringLiteral("copias"));
        QCOMPARE(c->nav->currentItem()->text(), QStringLiteral("Copias de seguridad"));
        // Moving the row is the whole navigation here: the view updates `seccion` from it without
        // a call to ir().
        c->nav->setCurrentRow(0);
        QCOMPARE(c->seccion, QStringLiteral("articulos"));
        pruebas::boton_de(c, QStringLiteral("Volver al TPV"))->click();
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("menu")));
    }

    void entrar_pinta_una_vez_y_la_misma_fila_no_repinta() {
        pruebas::instalar(QStringLiteral("peluqueria"));
        VentanaPrincipal v;
        ConfigVista* c = abrir(v, QStringLiteral("registro"));
        QWidget* panel = c->scroll->widget();
        // Entering again through ir() paints afresh even for the section already open, which shows
        // as a different widget in the scroll area.
        c->ir(QStringLiteral("registro"));
        QVERIFY(c->scroll->widget() != panel);
        panel = c->scroll->widget();
        c->nav->setCurrentRow(c->nav->currentRow());  // the row already shown
        // QListWidget reports a change only when the current row differs, so selecting the same
        // one leaves the panel in place.
        QCOMPARE(c->scroll->widget(), panel);
        // The arrow key takes the same road as a click: "copias" is the row below "registro".
        QTest::keyClick(c->nav, Qt::Key_Down);
        QCOMPARE(c->seccion, QStringLiteral("copias"));
    }

    void tarjetas_y_cambios() {
        pruebas::instalar(QStringLiteral("peluqueria"));
        VentanaPrincipal v;
        ConfigVista* c = abrir(v, QStringLiteral("registro"));
        // Cards are added to the section now on screen, below what it already holds. Without a
        // title the layout starts empty; with one, the title label is its first item.
        QVBoxLayout* sin = c->_tarjeta();
        QVBoxLayout* con = c->_tarjeta(QStringLiteral("Mi tarjeta"));
        QCOMPARE(sin->count(), 0);
        auto* t = qobject_cast<QLabel*>(con->itemAt(0)->widget());
        QCOMPARE(t->text(), QStringLiteral("Mi tarjeta"));
        QVERIFY(t->styleSheet().contains(QStringLiteral("17px")));
        // The layouts' parents are the cards themselves, and they sit next to each other in the
        // order they were asked for.
        QCOMPARE(c->v->indexOf(con->parentWidget()), c->v->indexOf(sin->parentWidget()) + 1);

        QWidget* panel = c->scroll->widget();
        // A TpvError stops inside _hacer(): its text becomes the notice, the result is false and
        // the panel is kept, so whatever was typed stays on screen.
        QVERIFY(!c->_hacer([] { throw TpvError(QStringLiteral("Eso no vale")); }));
        QCOMPARE(aviso(v), QStringLiteral("Eso no vale"));
        QCOMPARE(c->scroll->widget(), panel);
        int llamadas = 0;
        // On success the action has run exactly once and the section is painted again to show the
        // new data.
        QVERIFY(c->_hacer([&] { ++llamadas; }, QStringLiteral("Hecho")));
        QCOMPARE(llamadas, 1);
        QCOMPARE(aviso(v), QStringLiteral("Hecho"));
        QVERIFY(c->scroll->widget() != panel);
        // With no text given, the notice falls back to "Guardado".
        QVERIFY(c->_hacer([] {}));
        QCOMPARE(aviso(v), QStringLiteral("Guardado"));
    }

    // A name pasted with an invisible control character is refused on the business card, in words,
    // and the stored name stays.
    void un_nombre_con_un_caracter_de_control_no_se_guarda() {
        pruebas::instalar(QStringLiteral("peluqueria"));
        VentanaPrincipal v;
        ConfigVista* c = abrir(v, QStringLiteral("ticket"));
        const QString antes = negocio::datos_negocio()["nombre"].texto();
        QLineEdit* nombre = nullptr;
        // The field is recognised by its content, the stored name; if several held the same text,
        // the last one found would be used.
        for (auto* l : c->scroll->widget()->findChildren<QLineEdit*>())
            if (l->text() == antes) nombre = l;
        QVERIFY(nombre);
        nombre->setText(QStringLiteral("Bar\u0007Pepe"));
        pruebas::boton_de(c->scroll->widget(), QStringLiteral("Guardar"))->click();
        QCOMPARE(aviso(v), QStringLiteral("El nombre fiscal tiene caracteres invisibles que no se pueden guardar (de "
                                          "control, como tabuladores o saltos de línea): escríbelo de nuevo sin "
                                          "copiarlo y pegarlo"));
        // Both sides are checked: the stored name is the old one, and `nombre` can still be read
        // because a refusal does not replace the panel that owns it.
        QCOMPARE(negocio::datos_negocio()["nombre"].texto(), antes);
        QCOMPARE(nombre->text(), QStringLiteral("Bar\u0007Pepe"));  // kept to be put right
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(ConfigTest)
#include "config_test.moc"
