// The PIN sign-in dialog: tiles, marks, automatic sign-in, keyboard and administrator mode.
#include "base_ui.h"

#include "tpv/negocio.h"
#include "tpv/ui/identificar.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

using namespace tpv;
using namespace tpv::ui;

// Signs people in through the PIN dialog against real services, on a new environment that init
// installs with one administrator, "admin", whose PIN is 1234. A tap on a tile in bots sets
// elegido, digits typed or sent through pulsar gather in pin, and an accepted PIN leaves the
// person in operador. When the PIN's length is known the last digit signs in by itself, otherwise
// Enter must be pressed. Other tests look at the dialog's layout, and at the short time after a
// sign-in when input is swallowed.
class IdentificarTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    void init() {
        entorno = std::make_unique<pruebas::Entorno>();
        negocio::instalar(QStringLiteral("Bar Pepe S.L."), QStringLiteral("B12345674"), QStringLiteral("Calle Mayor 1"),
                          QStringLiteral("Ana"), QStringLiteral("1234"), QStringLiteral("bar"));
    }
    void cleanup() { entorno.reset(); }

    void sin_largo_conocido_crecen_las_marcas_y_espera_a_entrar() {
        const QString luis = negocio::crear_empleado(QStringLiteral("Luis"), QStringLiteral("567890"));
        // A stored length of NULL leaves the dialog unable to tell which digit is the last one.
        db::ejecutar(QStringLiteral("UPDATE usuarios SET pin_largo = NULL WHERE nick = ?"), {luis});
        DialogoIdentificar d(nullptr);
        QVERIFY(!d.elegido);
        QVERIFY(!d.teclado->isEnabled());
        QCOMPARE(d.texto->text(), QStringLiteral("Toca tu nombre."));
        QTest::keyClick(&d, Qt::Key_5);  // nobody chosen: ignored
        QVERIFY(d.pin.isEmpty());

        d.bots.value(luis)->click();
        QCOMPARE(d.bots.value(luis)->property("clase").toString(), QStringLiteral("sel"));
        QCOMPARE(d.texto->text(), QStringLiteral("PIN de Luis"));
        // Luis has six digits but four marks show, so the marks do not give away a length the
        // dialog does not know.
        QCOMPARE(d.marcas_visibles().size(), 4);
        // The first key deletes from an empty PIN and must do nothing. The five digits after it
        // outgrow the four marks, so a fifth appears.
        for (const char* k : {"⌫", "5", "6", "7", "8", "9"}) d.pulsar(QString::fromUtf8(k));
        QCOMPARE(d.marcas_visibles().size(), 5);
        d.pulsar(QStringLiteral("0"));
        d.pulsar(QStringLiteral("1"));  // a seventh digit is ignored
        QCOMPARE(d.pin, QStringLiteral("567890"));
        QVERIFY(!d.operador);  // no automatic sign-in without a known length
        QTest::keyClick(&d, Qt::Key_Enter);
        QCOMPARE(d.operador->usuario, luis);
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    void largo_conocido_entra_con_el_ultimo_digito() {
        DialogoIdentificar d(nullptr);
        d.bots.value(QStringLiteral("admin"))->click();
        QCOMPARE(d.marcas_visibles().size(), 4);
        QTest::keyClick(&d, Qt::Key_1);
        QTest::keyClick(&d, Qt::Key_Backspace);
        QVERIFY(d.pin.isEmpty());
        QTest::keyClicks(&d, QStringLiteral("12"));
        // Backspace took back one digit above; Delete empties the PIN with two digits typed.
        QTest::keyClick(&d, Qt::Key_Delete);
        QVERIFY(d.pin.isEmpty());
        // The fourth digit completes the known length, so the check runs without Enter and refuses
        // 1235.
        QTest::keyClicks(&d, QStringLiteral("1235"));
        QVERIFY(!d.operador);
        QVERIFY(d.pin.isEmpty());  // refused: the digits go, the choice stays
        QCOMPARE(d.elegido->usuario, QStringLiteral("admin"));
        // The person is still chosen, so the right PIN works without tapping the tile again.
        QTest::keyClicks(&d, QStringLiteral("1234"));
        QVERIFY(d.operador && d.operador->admin);
    }

    // The sign-in done on its last digit swallows the habitual tap on "Entrar" and Enter of the
    // next moment: what comes in front after it never acts on them; later taps do.
    void lo_que_sigue_al_ultimo_digito_no_actua_debajo() {
        QDialog debajo;  // its default button answers Enter
        int pulsado = 0;
        auto* tile = new QPushButton(QStringLiteral("VeriFactu"), &debajo);
        QObject::connect(tile, &QPushButton::clicked, [&] { ++pulsado; });
        tile->setDefault(true);
        debajo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&debajo));
        {
            // The dialog is destroyed at the end of this block, yet the swallowing must outlast
            // it: the taps below reach another window.
            DialogoIdentificar d(nullptr);
            d.bots.value(QStringLiteral("admin"))->click();
            QTest::keyClicks(&d, QStringLiteral("1234"));
            QVERIFY(d.operador);
        }
        QVERIFY(comun::tragando());
        QTest::mouseClick(tile, Qt::LeftButton);
        QTest::keyClick(&debajo, Qt::Key_Return);
        QCOMPARE(pulsado, 0);
        // Waits for the swallowing to end by itself, for ten seconds at most, instead of relying
        // on a fixed pause.
        QTRY_VERIFY_WITH_TIMEOUT(!comun::tragando(), 10000);
        QTest::mouseClick(tile, Qt::LeftButton);
        QTest::keyClick(&debajo, Qt::Key_Return);
        // One from the tap and one from Return, which presses the default button.
        QCOMPARE(pulsado, 2);

        // A wrong PIN swallows nothing.
        DialogoIdentificar mal(nullptr);
        mal.bots.value(QStringLiteral("admin"))->click();
        QTest::keyClicks(&mal, QStringLiteral("9999"));
        QVERIFY(!mal.operador);
        QVERIFY(!comun::tragando());
    }

    // Every key of the keypad is shown whole, at least as tall as it asks to be.
    void el_teclado_se_ve_entero() {
        DialogoIdentificar d(nullptr);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const auto teclas = d.teclado->findChildren<QPushButton*>();
        QCOMPARE(teclas.size(), 12);
        for (QPushButton* b : teclas) {
            const QRect r(b->mapTo(&d, QPoint(0, 0)), b->size());
            // The dialog check needs the position mapped to the dialog, while geometry() is
            // relative to the button's parent and is compared with the keypad's own rectangle.
            QVERIFY2(d.rect().contains(r) && d.teclado->rect().contains(b->geometry()), qPrintable(b->text()));
            QVERIFY2(b->height() >= b->minimumSizeHint().height(),
                     qPrintable(b->text() + QStringLiteral(": %1 < %2").arg(b->height()).arg(b->minimumSizeHint().height())));
        }
    }

    void modo_administrador_solo_ofrece_administradores() {
        const QString luis = negocio::crear_empleado(QStringLiteral("Luis"), QStringLiteral("5678"));
        const QString marta = negocio::crear_empleado(QStringLiteral("Marta"), QStringLiteral("4321"));
        // Marta becomes eligible for administrator mode, while Luis stays an ordinary employee and
        // must not be offered.
        negocio::encargado(marta, true);
        DialogoIdentificar d(nullptr, true);
        QCOMPARE(d.windowTitle(), QStringLiteral("Administrador"));
        QCOMPARE(d.bots.keys(), (QStringList{"admin", marta}));
        QVERIFY(!d.elegido);
        DialogoIdentificar todos(nullptr);
        QCOMPARE(todos.bots.size(), 3);
        QCOMPARE(todos.windowTitle(), QStringLiteral("¿Quién eres?"));
        QVERIFY(todos.bots.contains(luis));
    }

    void nueve_usuarios_en_filas_de_cuatro() {
        // Eight employees and the installed administrator make nine tiles: rows of four, four and
        // one.
        for (int i = 0; i < 8; ++i) negocio::crear_empleado(QStringLiteral("Empleado %1").arg(i), QStringLiteral("1111"));
        DialogoIdentificar d(nullptr);
        auto* grid = qobject_cast<QGridLayout*>(d.bots.first()->parentWidget()->layout());
        QCOMPARE(grid->rowCount(), 3);
        QCOMPARE(grid->columnCount(), 4);
    }
};

QTEST_MAIN(IdentificarTest)
#include "identificar_test.moc"
