// Common widgets, the notice and error display, the dialog frame, the question box and the keypad.
#include "base_ui.h"

#include "tpv/db.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/ventana.h"

#include <sqlite3.h>

#include <QCalendarWidget>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTableView>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include <cmath>
#include <future>
#include <thread>

using namespace tpv;
using namespace tpv::ui;

namespace {

// Contrast ratio of two colours as the accessibility guidelines measure it (1 to 21).
double contraste(const QColor& a, const QColor& b) {
    // Brightness of a colour from 0 for black to 1 for white; the three weights add up to 1.
    const auto luz = [](const QColor& c) {
        // Screen values are not proportional to light, so each channel is made linear before it is
        // weighted.
        const auto canal = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * canal(c.redF()) + 0.7152 * canal(c.greenF()) + 0.0722 * canal(c.blueF());
    };
    const double la = luz(a), lb = luz(b);
    // The brighter one goes on top, so the order of the arguments does not matter. The 0.05 keeps
    // the division defined for black: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Checks the shared widgets one by one, mostly as loose objects without a parent, held by a
// unique_ptr or on the stack. There is no common set-up besides the theme: a test that needs the
// main window creates an environment first and the window after it, so that the database outlives
// the window. Tests of blocking dialogs arrange the answer with al_abrirse and then open the
// dialog. No window may outlive its test, since one of the tests depends on there being none.
class ComunTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { pruebas::cargar_tema(); }

    void boton_solo_con_lo_pedido() {
        std::unique_ptr<QPushButton> b(comun::boton(QStringLiteral("Cobrar")));
        QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        // The property must be absent, not empty: a button nobody gave a class to keeps the
        // theme's plain look.
        QVERIFY(!b->property("clase").isValid());
        QVERIFY(b->icon().isNull());
        QCOMPARE(b->minimumHeight(), comun::ALTO_TACTIL);  // a finger's height even when not asked for
        int veces = 0;
        // A height of 46 is asked for and the finger's height is what comes out: the request can
        // raise the minimum but not lower it, as the 70 further down shows.
        std::unique_ptr<QPushButton> c(comun::boton(QStringLiteral("X"), [&] { ++veces; },
                                                    {.clase = "primario", .icono = "tpv", .alto = 46}));
        QCOMPARE(c->property("clase").toString(), QStringLiteral("primario"));
        QVERIFY(!c->icon().isNull());
        QCOMPARE(c->minimumHeight(), comun::ALTO_TACTIL);  // never below it
        c->click();
        QCOMPARE(veces, 1);
        std::unique_ptr<QPushButton> alto(comun::boton(QStringLiteral("Cobro"), {}, {.alto = 70}));
        QCOMPARE(alto->minimumHeight(), 70);
        // An icon alone is a square a finger hits.
        std::unique_ptr<QPushButton> icono(comun::boton(QString(), {}, {.icono = "usuario"}));
        QCOMPARE(icono->minimumSize(), QSize(comun::ALTO_TACTIL, comun::ALTO_TACTIL));
    }

    void etiquetas_de_datos_en_texto_plano() {
        // Names and descriptions come from data, so markup in them must appear letter by letter
        // instead of being formatted or loading an image.
        std::unique_ptr<QLabel> l(comun::etiqueta(QStringLiteral("<b>Pepe</b><img src=x>")));
        QCOMPARE(l->textFormat(), Qt::PlainText);
        QVERIFY(l->wordWrap());
        QVERIFY(l->objectName().isEmpty());
        // With both the note style and a name given, the object name is the given one.
        std::unique_ptr<QLabel> n(comun::etiqueta(QStringLiteral("x"), {.nota = true, .nombre = "titulo", .ajustar = false}));
        QCOMPARE(n->objectName(), QStringLiteral("titulo"));
        QVERIFY(!n->wordWrap());
    }

    // A wrapping label keeps the heights it gave; each answer must still be the one a plain
    // label gives for the same text, font and margins, whatever changed in between.
    void altura_de_una_etiqueta_que_ajusta() {
        const QString corto = QStringLiteral("Cuentas para cobrar otro día");
        const QString largo = QStringLiteral("Buscar, reimprimir y rectificar tickets de todo el mes");
        std::unique_ptr<QLabel> l(comun::etiqueta(corto, {.nombre = "tileAyuda"}));
        // A plain label works the height out afresh each time, which makes it the measure for the
        // one that keeps its answers.
        QLabel patron;
        patron.setWordWrap(true);
        // Copies everything that can change the height, so that any difference comes from a kept
        // answer gone stale. A property added to the tests below must be copied here as well, or
        // the two labels differ for a reason of their own.
        const auto igual_que_el_patron = [&](const char* paso) {
            patron.setText(l->text());
            patron.setTextFormat(l->textFormat());
            patron.setFont(l->font());
            patron.setContentsMargins(l->contentsMargins());
            patron.setMargin(l->margin());
            patron.setIndent(l->indent());
            patron.setWordWrap(l->wordWrap());
            // Four widths per step, so that an answer kept for one width and given for another is
            // noticed.
            for (int ancho : {60, 120, 240, 480}) {
                l->heightForWidth(ancho);  // asked twice: the second answer comes from what was kept
                if (l->heightForWidth(ancho) != patron.heightForWidth(ancho))
                    QFAIL(qPrintable(QStringLiteral("%1, ancho %2: %3 en vez de %4")
                                         .arg(QString::fromLatin1(paso))
                                         .arg(ancho)
                                         .arg(l->heightForWidth(ancho))
                                         .arg(patron.heightForWidth(ancho))));
            }
        };
        // The theme's font arrives when the widget is polished; copied earlier, it would be a
        // different font from the one measured later.
        l->ensurePolished();
        igual_que_el_patron("al crearla");
        // Makes sure that the text does wrap within these widths. If all the heights were equal, a
        // stale answer would look right.
        QVERIFY(l->heightForWidth(60) > l->heightForWidth(480));
        l->setText(largo);
        igual_que_el_patron("otro texto");
        l->setText(QStringLiteral("Buscar, <b>reimprimir</b> y rectificar tickets de todo el mes"));
        igual_que_el_patron("con marcas");
        // The same characters as before, now read as markup: the text alone is not enough to
        // recognise a kept height.
        l->setTextFormat(Qt::RichText);
        igual_que_el_patron("texto con formato");
        l->setStyleSheet(QStringLiteral("font-size: 22px"));
        // A new style sheet has to be applied before the font can be copied to the reference
        // label.
        l->ensurePolished();
        igual_que_el_patron("otra letra");
        l->setContentsMargins(20, 0, 20, 0);
        igual_que_el_patron("otros márgenes");
        l->setMargin(6);
        igual_que_el_patron("otro margen");
        l->setIndent(30);
        igual_que_el_patron("otra sangría");
        l->setWordWrap(false);
        igual_que_el_patron("sin ajustar");
    }

    // Texts of fixed-size boxes: never wider than the box, never more lines than it holds.
    void recortar_a_la_caja() {
        QFont f(QStringLiteral("Inter"));
        // Set in pixels so that the limits in the table do not depend on the screen's resolution.
        f.setPixelSize(15);
        const QFontMetrics fm(f);
        const int linea = fm.lineSpacing();
        const QString estado = QStringLiteral("● Abierta sin consumiciones");
        const QString detalles = QStringLiteral("menos de 1 min · Ana García · 3 comensales");
        const QString dos_piezas = QStringLiteral("menos de 1 min · Ana García");
        // The boxes are derived from measured texts and not from fixed numbers, so the cases hold
        // whatever the exact width of the letters.
        const int una_pieza = fm.horizontalAdvance(QStringLiteral("menos de 1 min"));
        const int ancho_estado = fm.horizontalAdvance(estado);
        struct Caso {
            const char* que;
            QString texto;
            QSize caja;
            int lineas, pixeles;
            QStringList esperadas;  // empty: not checked
        };
        // `pixeles` is the largest size allowed. A box of 9/10 of the width needs about 15 x 0.9 =
        // 13.5, so at most 13. Half the width would need 7.5, below the floor of 11, so the text
        // is cut; it stays on one line although three fit, as it has no separator to split at.
        // Texts with separators break between pieces, and what does not fit the last line is cut
        // there.
        const Caso casos[] = {
            {"cabe tal cual", estado, {ancho_estado + 2, linea}, 1, 15, {estado}},
            {"cabe algo menor", estado, {ancho_estado * 9 / 10, linea}, 1, 13, {estado}},
            {"sin sitio: termina en …", estado, {ancho_estado / 2, 3 * linea}, 1, 11, {}},
            {"partido en piezas enteras", detalles, {fm.horizontalAdvance(dos_piezas) + 2, 2 * linea}, 2, 15,
             {dos_piezas, QStringLiteral("3 comensales")}},
            {"lo que sobra va a la última línea", detalles, {una_pieza + 2, 2 * linea}, 2, 15, {}},
        };
        for (const Caso& c : casos) {
            const comun::Recorte r = comun::recortar(c.texto, f, c.caja);
            QVERIFY2(r.lineas.size() == c.lineas, c.que);
            // The size may shrink to make room, but not under 11 pixels, where the text would stop
            // being readable.
            QVERIFY2(r.fuente.pixelSize() <= c.pixeles && r.fuente.pixelSize() >= 11, c.que);
            if (!c.esperadas.isEmpty()) QVERIFY2(r.lineas == c.esperadas, c.que);
            // Measured with the font that was returned, not the original: the lines fit at that
            // size and no other.
            for (const QString& l : r.lineas)
                QVERIFY2(QFontMetrics(r.fuente).horizontalAdvance(l) <= c.caja.width(), c.que);
            // A row without expected lines is one where the text cannot fit, so the last line has
            // to show that something is missing.
            if (c.esperadas.isEmpty()) QVERIFY2(r.lineas.last().endsWith(u'…'), c.que);
        }
        std::unique_ptr<QLabel> l(comun::etiqueta(detalles, {.nota = true, .ajustar = false, .recortar = true}));
        QCOMPARE(l->text(), detalles);  // the label keeps the whole text
        // The hint must be small though the text is long; otherwise the layout would widen the box
        // to the whole text and nothing would be cut.
        QVERIFY(l->minimumSizeHint().width() < 40);
    }

    void campo_fila_y_tarjeta() {
        // Created without a parent: the field wrapper takes it in, so deleting the wrapper deletes
        // it too.
        auto* edit = new QLabel;
        std::unique_ptr<QWidget> c(comun::campo(QStringLiteral("Nombre"), edit));
        auto* lay = qobject_cast<QVBoxLayout*>(c->layout());
        QCOMPARE(lay->count(), 2);
        QCOMPARE(lay->spacing(), 5);
        QCOMPARE(qobject_cast<QLabel*>(lay->itemAt(0)->widget())->objectName(), QStringLiteral("nota"));
        QCOMPARE(lay->itemAt(1)->widget(), edit);

        QWidget padre;
        auto* a = new QLabel(&padre);
        auto* b = new QLabel(&padre);
        // A null entry is left out, which lets callers list a widget that may not exist: four
        // entries give three items. The labels belong to `padre`, as deleting a layout does not
        // delete the widgets in it.
        std::unique_ptr<QHBoxLayout> f(comun::fila({a, nullptr, comun::stretch, b}));
        QCOMPARE(f->count(), 3);
        QCOMPARE(f->spacing(), 8);
        QCOMPARE(f->itemAt(0)->widget(), a);
        QVERIFY(f->itemAt(1)->spacerItem());
        QCOMPARE(f->stretch(1), 1);
        QCOMPARE(f->itemAt(2)->widget(), b);
        std::unique_ptr<QHBoxLayout> vacia(comun::fila({}, 3));
        QCOMPARE(vacia->count(), 0);
        QCOMPARE(vacia->spacing(), 3);

        auto [marco, col] = comun::tarjeta();
        // Owning the frame is enough, since the layout returned with it is installed in the frame
        // and goes with it.
        std::unique_ptr<QFrame> m(marco);
        QCOMPARE(marco->objectName(), QStringLiteral("tarjeta"));
        QCOMPARE(marco->layout(), col);
        QCOMPARE(col->contentsMargins(), QMargins(20, 18, 20, 18));
    }

    void vaciar_quita_todo_al_momento() {
        QWidget w;
        auto* lay = new QVBoxLayout(&w);
        // These pointers turn null by themselves when the label is destroyed, which is how the
        // test tells a detached label from a deleted one.
        QPointer<QLabel> a = new QLabel;
        QPointer<QLabel> b = new QLabel;
        QPointer<QLabel> c = new QLabel;
        lay->addWidget(a);
        lay->addStretch(1);
        // A layout inside the layout: its labels have to be reached as well, not just the direct
        // items.
        auto* dentro = new QHBoxLayout;
        dentro->addWidget(b);
        dentro->addWidget(c);
        lay->addLayout(dentro);
        w.show();
        comun::vaciar(lay);
        QCOMPARE(lay->count(), 0);
        // Detached at once but still alive. A button can therefore empty the layout it sits in
        // from its own click without being destroyed while its code runs.
        for (auto* x : {a.data(), b.data(), c.data()}) QVERIFY(x && !x->parent());
        // Deferred deletions wait for the event loop, and none runs here, so they are delivered by
        // hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!a && !b && !c);
        comun::vaciar(lay);  // an empty layout stays as it is
        QCOMPARE(lay->count(), 0);
    }

    void poner_clase_y_quitarla() {
        QPushButton b;
        comun::poner_clase(&b, QStringLiteral("sel"));
        QCOMPARE(b.property("clase").toString(), QStringLiteral("sel"));
        // An absent value removes the property, so the style rules see the widget as one that
        // never had a class.
        comun::poner_clase(&b, std::nullopt);
        QVERIFY(!b.property("clase").isValid());
    }

    void alerta_sin_ventana_no_hace_nada() {
        // Holds because the windows of other tests are local to them. Without a window the notice
        // is dropped, but the failure is still reported to the caller as false.
        QVERIFY(!comun::ventana());
        comun::alerta(QStringLiteral("nadie lo ve"));
        QVERIFY(!comun::hecho([] { throw TpvError("x"); }));
    }

    void errores_como_aviso() {
        // Declared before the window and therefore destroyed after it.
        pruebas::Entorno entorno;
        VentanaPrincipal v;
        v.resize(1366, 820);
        // Shown because the cases below ask whether the notice can be seen, and a child of a
        // hidden window would not be visible.
        v.show();
        auto* aviso = v.findChild<comun::Alerta*>();
        QVERIFY(aviso);

        QCOMPARE(comun::ejecutar([] { return 7; }), std::optional<int>(7));
        // Success stays silent; the notice is kept for failures.
        QVERIFY(aviso->isHidden());
        QVERIFY(comun::hecho([] { return; }));

        struct Caso {
            std::function<void()> fn;
            QString aviso;
        };
        // The program's own errors carry a sentence written for the user and are shown as they
        // are. Any other exception gets the introduction, even with no text of its own.
        const Caso casos[] = {
            {[] { throw TpvError("El PIN debe tener de 4 a 6 números"); }, "El PIN debe tener de 4 a 6 números"},
            {[] { throw std::runtime_error("disco lleno"); }, "No se pudo completar: disco lleno"},
            {[] { throw std::runtime_error(""); }, "No se pudo completar: "},
            // The system's failures reach the person in Spanish, with its own words after them.
            {[] { throw db::ErrorBD(SQLITE_FULL, "database or disk is full"); },
             "No se pudo completar: el disco está lleno; libera espacio y vuelve a intentarlo (database or disk is "
             "full)"},
        };
        for (const auto& c : casos) {
            QVERIFY(!comun::hecho(c.fn));
            QCOMPARE(aviso->text(), c.aviso);
            QVERIFY(aviso->isVisible());
        }
        // A function with a result gives an empty optional when it fails, so the caller can tell
        // that from every real value, 0 included.
        QCOMPARE(comun::ejecutar([]() -> int { throw TpvError("No"); }), std::nullopt);
        QCOMPARE(aviso->textFormat(), Qt::PlainText);
    }

    // A job on a worker thread hands back its result, or its failure as the error display tells it.
    void esperar_trae_el_resultado_o_el_fallo_del_hilo() {
        pruebas::Entorno entorno;
        VentanaPrincipal v;
        auto* aviso = v.findChild<comun::Alerta*>();
        const QString un_momento = QStringLiteral("Un momento…");
        // The job returns the thread it ran on. Being different from this one, it proves both that
        // a worker ran it and that its result came back.
        QVERIFY(comun::esperar(un_momento, [] { return std::this_thread::get_id(); }) != std::this_thread::get_id());

        struct Caso {
            std::function<int()> trabajo;
            QString aviso;
        };
        const Caso casos[] = {
            {[]() -> int { throw TpvError("No se puede escribir en el pendrive"); }, "No se puede escribir en el pendrive"},
            {[]() -> int { throw db::ErrorBD(SQLITE_FULL, "database or disk is full"); },
             "No se pudo completar: el disco está lleno; libera espacio y vuelve a intentarlo (database or disk is "
             "full)"},
        };
        for (const auto& c : casos) {
            // The exception is thrown on the worker and has to come out of `esperar` on this
            // thread, where `ejecutar` turns it into the notice.
            QCOMPARE(comun::ejecutar([&] { return comun::esperar(un_momento, c.trabajo); }), std::nullopt);
            QCOMPARE(aviso->text(), c.aviso);
        }
        // The waiting state must end on failure too; left on, the program would go on believing
        // that a job is under way.
        QVERIFY(!comun::esperando());
    }

    // The owner gone before the job ends: nothing is delivered, and the result is freed on the worker.
    void sin_dueno_no_se_entrega_nada() {
        // Signals its own destruction, which shows the moment the result is freed. The promise is
        // attached after construction, hence the check for null.
        struct Resultado {
            std::shared_ptr<std::promise<void>> liberado;
            ~Resultado() {
                if (liberado) liberado->set_value();
            }
        };
        // Holds the job back until the test lets it go, so that the owner is gone before the
        // result exists, without relying on timing.
        std::promise<void> seguir;
        auto liberado = std::make_shared<std::promise<void>>();
        std::future<void> libre = liberado->get_future();
        bool entregado = false;
        auto dueno = std::make_unique<QObject>();
        // The future is shared so that the job can be copied; a plain future can only be moved.
        comun::en_otro_hilo<std::shared_ptr<Resultado>>(
            dueno.get(),
            [puede = seguir.get_future().share(), liberado] {
                puede.wait();
                auto r = std::make_shared<Resultado>();
                // Attached last, when nothing else can fail, so the signal stands for a finished
                // result.
                r->liberado = liberado;
                return r;
            },
            [&](comun::Desenlace<std::shared_ptr<Resultado>>) { entregado = true; });
        // The order of these two lines is the point of the test: the owner goes first and the job
        // is released afterwards.
        dueno.reset();
        seguir.set_value();
        // A delivery posted to the window would hold the result until it ran: freed on the worker, none
        // was. What the worker posted before that runs here all the same.
        QCOMPARE(libre.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // Runs what was posted to this thread, so a delivery that was merely late would be caught
        // by the next check.
        QCoreApplication::sendPostedEvents();
        QVERIFY(!entregado);
    }

    void aviso_centrado_segun_el_ancho_data() {
        QTest::addColumn<int>("ancho");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("x");
        // The width is 640, or the parent's less 32 when that is smaller: 600 gives 568. The rest
        // is split in two and rounded down: (1366 - 640) / 2 = 363, (1025 - 640) / 2 = 192, (600 -
        // 568) / 2 = 16.
        QTest::newRow("1366") << 1366 << 640 << 363;
        QTest::newRow("1025") << 1025 << 640 << 192;
        QTest::newRow("600") << 600 << 568 << 16;
    }
    void aviso_centrado_segun_el_ancho() {
        QFETCH(int, ancho);
        QFETCH(int, w);
        QFETCH(int, x);
        QWidget padre;
        padre.resize(ancho, 700);
        comun::Alerta a(&padre);
        QVERIFY(a.isHidden());
        a.mostrar(QStringLiteral("Hola"));
        QCOMPARE(a.width(), w);
        // The notice is a window of its own, so its position is in screen coordinates and not in
        // those of the parent.
        QCOMPARE(a.pos(), padre.mapToGlobal(QPoint(x, 66)));
        QVERIFY(a._t->isActive());
        QCOMPARE(a._t->interval(), 4500);
        a._t->stop();
        // Sends the timer's signal by hand instead of waiting 4.5 seconds. The timer was stopped
        // just before so that it cannot fire as well.
        emit a._t->timeout({});
        QVERIFY(a.isHidden());
    }

    void confirmar_devuelve_la_eleccion_data() {
        QTest::addColumn<QString>("pulsa");
        QTest::addColumn<bool>("esperado");
        QTest::newRow("sí") << "Borrar" << true;
        QTest::newRow("cancelar") << "Cancelar" << false;
        // No button text here: the test presses Escape instead, which has to count as a refusal.
        QTest::newRow("escape") << "" << false;
    }
    void confirmar_devuelve_la_eleccion() {
        QFETCH(QString, pulsa);
        QFETCH(bool, esperado);
        QString titulo;
        // Arranged first, because `confirmar` returns only when its dialog has been answered.
        pruebas::al_abrirse([&](QWidget* w) {
            titulo = w->windowTitle();
            if (pulsa.isEmpty())
                QTest::keyClick(w, Qt::Key_Escape);
            else
                pruebas::boton_de(w, pulsa)->click();
        });
        QCOMPARE(comun::confirmar(nullptr, QStringLiteral("¿Seguro?"), QStringLiteral("Borrar")), esperado);
        QCOMPARE(titulo, QStringLiteral("Confirmar"));
    }

    // A notice raised while a dialog is open shows over the dialog, and a tap on the keypad key
    // it covers still presses the key.
    void aviso_sobre_el_dialogo_sin_tomar_los_toques() {
        pruebas::Entorno entorno;
        VentanaPrincipal v;
        v.resize(1366, 768);
        v.show();
        // Positions on the screen are compared below, and they are settled only once the window
        // has appeared.
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        auto* aviso = v.findChild<comun::Alerta*>();
        QStringList pulsadas;
        pruebas::al_abrirse([&](QWidget* w) {
            auto* d = static_cast<comun::Dialogo*>(w);
            // Raised with the modal dialog already open, the order in which the notice could end
            // up hidden behind it.
            comun::alerta(QStringLiteral("PIN incorrecto"));
            QVERIFY(aviso->isVisible());
            // The keypad's top row right under the notice.
            auto* siete = pruebas::boton_de(d, QStringLiteral("7"));
            // Moves the dialog up or down by the distance between the two centres, so that the 7
            // key ends up at the height of the notice.
            d->move(d->pos() + QPoint(0, aviso->geometry().center().y() - siete->mapToGlobal(siete->rect().center()).y()));
            // Waits, because a window system may carry out the move later than the call.
            QTRY_VERIFY(aviso->frameGeometry().contains(siete->mapToGlobal(siete->rect().center())));
            // Its own window over the others: the window systems keep a tool tip above dialogs.
            QVERIFY(aviso->isWindow());
            QCOMPARE(aviso->windowType(), Qt::ToolTip);
            QVERIFY(aviso->windowFlags() & Qt::WindowStaysOnTopHint);
            const QRect marco = aviso->frameGeometry();
            QVERIFY(v.frameGeometry().contains(marco));
            QVERIFY(marco.intersects(d->frameGeometry()));
            // Never a target: not for the pointer, not for the keyboard.
            QVERIFY(aviso->windowFlags() & Qt::WindowTransparentForInput);
            QVERIFY(aviso->windowFlags() & Qt::WindowDoesNotAcceptFocus);
            QVERIFY(aviso->testAttribute(Qt::WA_TransparentForMouseEvents));
            QCOMPARE(aviso->focusPolicy(), Qt::NoFocus);
            QVERIFY(QApplication::activeModalWidget() == d);

            const QPoint centro = siete->mapToGlobal(siete->rect().center());
            QVERIFY(marco.contains(centro));
            QVERIFY(QApplication::widgetAt(centro) != aviso);
            // The click goes to the dialog's native window and not to the button, so Qt itself has
            // to find the key at that point. Clicking the button directly would prove nothing
            // about the notice over it.
            QTest::mouseClick(d->windowHandle(), Qt::LeftButton, {}, d->mapFromGlobal(centro));
            // Ends the dialog so that the exec call below returns.
            QTest::keyClick(d, Qt::Key_Escape);
        });
        comun::Dialogo d(&v, QStringLiteral("Identifícate"), 420);
        auto* teclado = new comun::Teclado({"7", "8", "9", "4", "5", "6", "1", "2", "3", "C", "0", "⌫"});
        QObject::connect(teclado, &comun::Teclado::tecla, &d, [&](const QString& k) { pulsadas << k; });
        d.anadir(teclado);
        d.exec();
        // Exactly one 7: the tap was neither lost nor delivered twice.
        QCOMPARE(pulsadas, QStringList{"7"});
        // It goes along when the window moves.
        comun::alerta(QStringLiteral("Otra vez"));
        v.move(v.pos() + QPoint(10, 0));
        // Worked out again from the window's new place: centred across its width and 66 pixels
        // down. The notice is a separate window, so it does not move along unless it is told to.
        QTRY_COMPARE(aviso->pos(), v.centralWidget()->mapToGlobal(QPoint((v.width() - aviso->width()) / 2, 66)));
    }

    void confirmar_enter_nunca_dice_que_si() {
        pruebas::al_abrirse([&](QWidget* w) {
            QPushButton* si = pruebas::boton_de(w, QStringLiteral("Borrar"));
            QPushButton* no = pruebas::boton_de(w, QStringLiteral("Cancelar"));
            // Both have to be off: a button with autoDefault becomes the default one as soon as it
            // gets the focus.
            QVERIFY(!si->isDefault() && !si->autoDefault());
            QVERIFY(no->isDefault());
            for (QPushButton* b : {si, no}) QVERIFY(b->height() >= comun::ALTO_TACTIL);
            QTest::keyClick(w, Qt::Key_Return);  // what a scanner sends after a code
        });
        // Return pressed Cancelar, so the answer is no and nothing would be deleted.
        QVERIFY(!comun::confirmar(nullptr, QStringLiteral("¿Borrar esta cuenta entera?"), QStringLiteral("Borrar")));
    }

    // An empty bound opens on today's month, a set one on its own; the weekday headers read on
    // the calendar's own background.
    void calendario_abre_en_hoy_o_en_su_fecha() {
        // Fixes today, so that the expected month is known whenever the test runs.
        util::fijar_reloj([] { return QDateTime(QDate(2026, 12, 18), QTime(10, 0)); });
        QDateEdit e;
        comun::con_calendario(&e);
        // Qt shows this text when the date equals the minimum, so the first of January 2000 stands
        // for an empty bound.
        e.setSpecialValueText(QStringLiteral("—"));
        e.setMinimumDate(QDate(2000, 1, 1));
        e.setDate(QDate(2000, 1, 1));
        e.resize(220, 44);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        QCalendarWidget* cal = e.calendarWidget();
        const auto abrir = [&] {
            // Eight pixels from the right edge, on the arrow that opens the calendar and not on
            // the date text.
            QTest::mouseClick(&e, Qt::LeftButton, {}, QPoint(e.width() - 8, e.height() / 2));
            QTRY_VERIFY(cal->isVisible());
        };
        const auto cerrar = [&] {
            // The calendar sits in a popup window of its own; hiding that window closes it without
            // choosing a day.
            cal->window()->hide();
            QTRY_VERIFY(!cal->isVisible());
        };
        abrir();
        QCOMPARE(std::pair(cal->yearShown(), cal->monthShown()), std::pair(2026, 12));
        QCOMPARE(e.date(), QDate(2000, 1, 1));  // opening chose nothing
        cerrar();
        // With a date of its own the field must ignore today: March 2025 and not December 2026.
        e.setDate(QDate(2025, 3, 14));
        abrir();
        QCOMPARE(std::pair(cal->yearShown(), cal->monthShown()), std::pair(2025, 3));
        QCOMPARE(cal->firstDayOfWeek(), Qt::Monday);
        cerrar();
        // No environment is used here, whose destructor would do this, so the fixed clock has to
        // be taken away by hand.
        util::fijar_reloj({});

        auto* vista = cal->findChild<QTableView*>();
        QVERIFY(vista);
        const QColor fondo = vista->palette().color(QPalette::AlternateBase);
        // Saturday and Sunday have text formats of their own, which Qt paints in another colour
        // unless told otherwise, so they are measured apart from the general header format.
        QList<QColor> letras = {cal->headerTextFormat().foreground().color()};
        for (Qt::DayOfWeek d : {Qt::Saturday, Qt::Sunday}) letras << cal->weekdayTextFormat(d).foreground().color();
        for (const QColor& c : letras) QVERIFY2(contraste(c, fondo) >= 4.5, qPrintable(c.name() + " / " + fondo.name()));
        // The days themselves lie on the base colour and not on the header's, so they are measured
        // against that.
        QVERIFY(contraste(vista->palette().color(QPalette::Text), vista->palette().color(QPalette::Base)) >= 4.5);
    }

    // The weekday headers are the Spanish single letters, Monday first, each whole in its column.
    void calendario_cabeceras_de_una_letra() {
        QDateEdit e;
        comun::con_calendario(&e);
        e.setDate(QDate(2026, 12, 18));
        e.resize(220, 44);
        e.show();
        QCalendarWidget* cal = e.calendarWidget();
        // Opens the popup directly: the column widths needed below exist once it has been laid
        // out.
        cal->window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(cal->window()));
        auto* vista = cal->findChild<QTableView*>();
        QVERIFY(vista);
        QStringList cabeceras;
        for (int c = 0; c < 7; ++c) {
            // Row 0 of the calendar's table holds the weekday names. Column 0 is the first day as
            // long as no week numbers are shown.
            const QString t = vista->model()->index(0, c).data().toString();
            cabeceras << t;
            QFont letra = cal->font();
            // Measured in a heavier weight and with 8 pixels to spare, so that the letter also
            // fits when the header is drawn bolder than the days.
            letra.setWeight(QFont::DemiBold);
            QVERIFY2(QFontMetrics(letra).horizontalAdvance(t) + 8 <= vista->columnWidth(c), qPrintable(t));
        }
        // X stands for miércoles, which would otherwise share its letter with martes.
        QCOMPARE(cabeceras, (QStringList{"L", "M", "X", "J", "V", "S", "D"}));
        cal->window()->hide();
    }

    void confirmar_con_si_por_defecto() {
        QStringList textos;
        pruebas::al_abrirse([&](QWidget* w) {
            for (auto* b : w->findChildren<QPushButton*>()) textos << b->text();
            pruebas::boton_de(w, QStringLiteral("Sí"))->click();
        });
        QVERIFY(comun::confirmar(nullptr, QStringLiteral("¿Seguro?")));
        // Sorted because the place of the buttons is not what is checked here.
        textos.sort();
        QCOMPARE(textos, (QStringList{"Cancelar", "Sí"}));
    }

    void dialogo_marco_y_botones() {
        comun::Dialogo d(nullptr, QStringLiteral("Cobrar"));
        QCOMPARE(d.minimumWidth(), 520);
        QCOMPARE(d.windowTitle(), QStringLiteral("Cobrar"));
        QCOMPARE(d.cuerpo->count(), 0);
        QCOMPARE(d.botones->count(), 1);  // the stretch
        int guardados = 0;
        QPushButton* cancelar = d.boton(QStringLiteral("Cancelar"));
        // Both the primary flag and a class are given; the class checked below shows that the flag
        // wins.
        QPushButton* guardar = d.boton(QStringLiteral("Guardar"), [&] { ++guardados; }, true, QStringLiteral("peligro"));
        QCOMPARE(d.botones->indexOf(cancelar), 1);
        QCOMPARE(d.botones->indexOf(guardar), 2);
        QCOMPARE(guardar->property("clase").toString(), QStringLiteral("primario"));
        QVERIFY(guardar->isDefault());
        // Otherwise Cancelar, once focused, would take Return for itself, which is what the key
        // press further down tries.
        QVERIFY(!cancelar->autoDefault());

        d.show();
        cancelar->setFocus();
        QTest::keyClick(&d, Qt::Key_Return);  // the default button, once, whatever has the focus
        QCOMPARE(guardados, 1);
        QVERIFY(d.isVisible());

        QStringList vistas;
        // The handler sees keys before the dialog acts on them and returns true for those it has
        // used. False leaves the key to the dialog.
        d.teclas = [&](QKeyEvent* e) {
            const auto k = comun::tecla_de(e);
            if (!k) return false;
            vistas << *k;
            return true;
        };
        QTest::keyClick(&d, Qt::Key_5);
        QCOMPARE(vistas, QStringList{"5"});
        // No action was given to this button, so pressing it closes the dialog as rejected.
        cancelar->click();
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }

    void teclado_de_doce_teclas() {
        comun::Teclado t({"1", "2", "3", "4", "5", "6", "7", "8", "9", "C", "0", "⌫"});
        auto* grid = qobject_cast<QGridLayout*>(t.layout());
        // Twelve keys in the default three columns make four rows.
        QCOMPARE(grid->rowCount(), 4);
        QCOMPARE(grid->columnCount(), 3);
        QCOMPARE(grid->spacing(), 7);
        for (auto* b : t.findChildren<QPushButton*>()) {
            QCOMPARE(b->property("clase").toString(), QStringLiteral("tecla"));
            QCOMPARE(b->minimumHeight(), 56);
            // A key that took the focus would take it from the field being typed into. Together
            // with autoDefault off, this leaves Return to the dialog's own default button.
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
            QVERIFY(!b->autoDefault());
        }
        QSignalSpy espia(&t, &comun::Teclado::tecla);
        pruebas::boton_de(&t, QStringLiteral("0"))->click();
        QCOMPARE(espia.size(), 1);
        QCOMPARE(espia.at(0).at(0).toString(), QStringLiteral("0"));
    }

    void teclado_de_la_venta_con_teclas_de_operacion() {
        // `ops` is read character by character: a key found in it gets the operation look, while
        // 00 and the comma keep the ordinary one. Four columns put one operation key at the end of
        // each row.
        comun::Teclado t({"7", "8", "9", "⌫", "4", "5", "6", "C", "1", "2", "3", "X", "0", "00", ",", "+"},
                         {.columnas = 4, .ops = "⌫CX+", .alto = 52});
        for (const char* k : {"⌫", "C", "X", "+"})
            QCOMPARE(pruebas::boton_de(&t, QString::fromUtf8(k))->property("clase").toString(), QStringLiteral("tecla-op"));
        for (const char* k : {"00", ",", "7"})
            QCOMPARE(pruebas::boton_de(&t, QString::fromUtf8(k))->property("clase").toString(), QStringLiteral("tecla"));
    }

    void teclado_con_c_debajo() {
        comun::Teclado t({"7", "8", "9", "4", "5", "6", "1", "2", "3", ",", "0", "⌫"}, {.alto = 60, .tecla_c_abajo = true});
        auto* grid = qobject_cast<QGridLayout*>(t.layout());
        QPushButton* c = pruebas::boton_de(&t, QStringLiteral("C"));
        QCOMPARE(c->property("clase").toString(), QStringLiteral("tecla-c"));
        QCOMPARE(c->minimumHeight(), comun::ALTO_TACTIL);
        int fila, col, filas, cols;
        grid->getItemPosition(grid->indexOf(c), &fila, &col, &filas, &cols);
        // The twelve keys fill rows 0 to 3. C comes further down and spans all three columns,
        // apart from the digits, so that it is harder to hit by mistake.
        QCOMPARE(fila, 5);
        QCOMPARE(col, 0);
        QCOMPARE(cols, 3);
        QSignalSpy espia(&t, &comun::Teclado::tecla);
        c->click();
        // It sends its letter through the same signal as the other keys, so a listener needs no
        // separate connection.
        QCOMPARE(espia.at(0).at(0).toString(), QStringLiteral("C"));
    }

    // A keypad that builds an amount the way the payment dialog reads its keys.
    void teclado_construye_importes() {
        comun::Teclado t({"7", "8", "9", "4", "5", "6", "1", "2", "3", ",", "0", "⌫"}, {.tecla_c_abajo = true});
        QString importe;
        // The keypad keeps no amount; it tells which key was pressed and the listener builds the
        // text.
        connect(&t, &comun::Teclado::tecla, &t, [&](const QString& k) {
            if (k == u"C") importe.clear();
            else if (k == u"⌫") importe.chop(1);
            else importe += k;
        });
        const auto pulsar = [&](const QString& teclas) {
            // The sign < stands for Backspace in these strings, which keeps them easy to read.
            for (const QChar c : teclas) pruebas::boton_de(&t, c == u'<' ? QStringLiteral("⌫") : QString(c))->click();
        };
        pulsar(QStringLiteral("12,50"));
        QCOMPARE(importe, QStringLiteral("12,50"));
        QCOMPARE(util::importe(importe), 12.5);
        pulsar(QStringLiteral("<<<"));
        // Three characters go, the two decimals and the comma, and 12 is left.
        QCOMPARE(importe, QStringLiteral("12"));
        pulsar(QStringLiteral("C7"));
        QCOMPARE(importe, QStringLiteral("7"));
    }

    void tecla_de_data() {
        QTest::addColumn<int>("tecla");
        QTest::addColumn<QString>("texto");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("7 del teclado numérico") << int(Qt::Key_7) << "7" << "7";
        QTest::newRow("coma") << int(Qt::Key_Comma) << "," << ",";
        // The numeric pad of many keyboards has a dot, and amounts are written with a comma, so
        // both give the same key.
        QTest::newRow("punto") << int(Qt::Key_Period) << "." << ",";
        QTest::newRow("retroceso") << int(Qt::Key_Backspace) << "\b" << "⌫";
        QTest::newRow("suprimir") << int(Qt::Key_Delete) << "" << "C";
        // A dash in the last column means that the key is not one of the keypad's. Return has to
        // be among those, or the dialog could not use it for its default button.
        QTest::newRow("intro") << int(Qt::Key_Return) << "\r" << "-";
        QTest::newRow("letra") << int(Qt::Key_A) << "a" << "-";
    }
    void tecla_de() {
        QFETCH(int, tecla);
        QFETCH(QString, texto);
        QFETCH(QString, esperado);
        QKeyEvent e(QEvent::KeyPress, tecla, Qt::NoModifier, texto);
        // The dash replaces an empty result, so that one comparison serves both kinds of row.
        QCOMPARE(comun::tecla_de(&e).value_or(QStringLiteral("-")), esperado);
    }
};

// Builds the application object the widgets need and runs the slots in the order they are
// declared. The generated code included after it belongs to the class above and cannot come before
// it.
QTEST_MAIN(ComunTest)
#include "comun_test.moc"
