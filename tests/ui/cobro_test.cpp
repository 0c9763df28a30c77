// Payment dialog and after-charge dialog driven by keys and clicks against the real sales services.
#include "base_ui.h"

#include "tpv/impresion.h"
#include "tpv/negocio.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"
#include "tpv/verifactu.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QStandardPaths>

#include <atomic>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace tpv;
using namespace tpv::ui;
using cobro::DialogoCobro;

namespace {

// Reads the first column of the row the query gives. The result is dereferenced unchecked, so the
// query must yield a row: a COUNT does so even on an empty table, while a lookup by id needs that
// id to exist.
long long contar(const QString& sql) { return (*db::uno(sql))[0].entero(); }
// The table name is pasted into the text because SQL cannot bind an identifier as a parameter, so
// callers pass literals.
long long filas(const char* tabla) { return contar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(tabla))); }
// Everything one charge writes.
long long filas_de_cobro() { return filas("facturas") + filas("tpv_cobro") + filas("tpv_impresion"); }

// Types `teclas` on `w` as a cashier would on the physical keyboard ("⌫" Backspace, "C" Delete).
void teclear(QWidget* w, const QString& teclas) {
    // QTest sends the press and the release straight to `w`, whatever has the focus, so a dialog
    // that was never shown can be typed into as well. Each QChar is one key; the Backspace sign
    // fits in one.
    for (const QChar c : teclas) {
        // The letter C is taken here as Delete, so it cannot be typed as a letter. Comma and
        // period go by key code, and whatever reaches the last branch is sent as its Latin-1
        // character, which for these tests means digits.
        if (c == u'⌫')
            QTest::keyClick(w, Qt::Key_Backspace);
        else if (c == u'C')
            QTest::keyClick(w, Qt::Key_Delete);
        else if (c == u',')
            QTest::keyClick(w, Qt::Key_Comma, Qt::NoModifier);
        else if (c == u'.')
            QTest::keyClick(w, Qt::Key_Period, Qt::NoModifier);
        else
            QTest::keyClick(w, c.toLatin1());
    }
}

// Presses the on-screen keys of the dialog's keypad.
void pulsar_teclado(DialogoCobro& d, const QString& teclas) {
    // Keys are found by their whole text, one character at a time, so a key such as 00 cannot be
    // pressed through this helper.
    auto* teclado = d.findChild<comun::Teclado*>();
    for (const QChar c : teclas) {
        QPushButton* b = pruebas::boton_de(teclado, QString(c));
        // In a helper a failed check returns from the helper alone: the failure is recorded, but
        // the calling test runs on to its own comparison.
        QVERIFY2(b, qPrintable(QString(c)));
        b->click();
    }
}

// Decodes the QR Code of an image with zbarimg; empty when none is found.
QString leer_qr(const QPixmap& imagen) {
    // The folder and the image in it vanish when this returns, so the reader process has to be
    // done by then; the bounded wait below sees to that.
    QTemporaryDir dir;
    const QString ruta = dir.filePath(QStringLiteral("qr.png"));
    // Every failure gives an empty string, so the caller's comparison with the expected address
    // fails instead of passing unnoticed.
    if (!imagen.save(ruta)) return {};
    QProcess p;
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), ruta});
    // False both when the program could not be started, as when it is not installed, and when it
    // takes longer than 20 seconds.
    if (!p.waitForFinished(20000)) return {};
    // The raw option leaves out the code type before the data; trimming drops the line end that
    // follows it.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

}  // namespace

// Charges tickets through the dialog and then checks three places: the dialog's own fields, the
// window's notice and the rows in the database. Each test starts from the state init builds: an
// empty data folder, a freshly installed business, an open till and one product reference. The
// usual path is ticket_de, then dialogo over that ticket, then keys or clicks, then the counts. A
// test may therefore expect exact row counts, since nothing from another test is left in the
// database.
class CobroTest : public QObject {
    Q_OBJECT

    std::unique_ptr<pruebas::Entorno> entorno;
    // Declared after the environment so that it is also destroyed before it, the order cleanup
    // follows by hand.
    std::unique_ptr<VentanaPrincipal> ventana;
    negocio::Operador op;
    // The product every ticket line uses, read anew in init because the installation is repeated
    // for each test.
    QString referencia;

    // One line at a forced price on a new ticket, that of an appointment when one is given.
    std::int64_t ticket_de(double pvp, std::optional<std::int64_t> idcita = std::nullopt) {
        // Callers give the price here and repeat it as the dialog's total, as in
        // dialogo(ticket_de(12.5), 12.5). With one unit per line the two figures are equal; a test
        // that changes one must change the other.
        const std::int64_t id = ventas::abrir_cuenta(idcita);
        ventas::anadir_linea(id, referencia, 1, std::nullopt, pvp);
        return id;
    }
    std::unique_ptr<DialogoCobro> dialogo(std::int64_t id, double total, cobro::OpcionesCobro o = {}) {
        // The id is filled in when the options name no ticket of their own. A call for several
        // tickets passes 0 as `id`, which then goes unused, and one that selects part of a ticket
        // brings its own idcuenta.
        if (!o.idcuenta && o.ids.empty()) o.idcuenta = id;
        // The dialog has the window as parent and a unique_ptr as owner. That works while the
        // pointer dies first, since a child leaves its parent when destroyed. Keep these pointers
        // local to the test: one that outlived the window would delete the dialog twice.
        return std::make_unique<DialogoCobro>(ventana.get(), op, total, o);
    }
    // An appointment whose deposit was paid by Bizum.
    static std::int64_t cita_con_senal(double senal) {
        // The returned value serves as the id of the new appointment, which ticket_de then ties to
        // a ticket. The state 'pagado' is what marks the deposit as already paid.
        return db::ejecutar(QStringLiteral("INSERT INTO tpv_cita (inicio, duracion, nombre_cliente, senal, pago_estado) "
                                           "VALUES ('2025-03-01 10:00', 30, 'Eva', ?, 'pagado')"),
                            {senal});
    }
    bool hay_etiqueta(const QWidget* w, const QString& texto) const {
        // Searches at any depth and wants the whole text, so one changed character or amount in a
        // label makes it false.
        const auto etiquetas = w->findChildren<QLabel*>();
        return std::any_of(etiquetas.begin(), etiquetas.end(), [&](const QLabel* l) { return l->text() == texto; });
    }
    // Reads the text whether or not the notice is visible, so the window need not be shown. The
    // text is that of the latest notice, so check it before another action replaces it.
    QString aviso() const { return ventana->findChild<QLabel*>(QStringLiteral("alerta"))->text(); }

private slots:
    // Runs once, before the first init, so that every window is built with the theme already
    // loaded.
    void initTestCase() { pruebas::cargar_tema(); }

    void init() {
        // First of all, because its constructor points the program at the temporary folder and
        // opens the database there. Everything below reads or writes that database.
        entorno = std::make_unique<pruebas::Entorno>();
        ventana = std::make_unique<VentanaPrincipal>();
        ventana->resize(1366, 768);
        negocio::instalar(QStringLiteral("Peluquería Ana S.L."), QStringLiteral("B12345674"),
                          QStringLiteral("Calle Mayor 1"), QStringLiteral("Ana"), QStringLiteral("1234"),
                          QStringLiteral("peluqueria"));
        // Needs the installation above: the PIN is the one just given to the owner. The operator
        // it returns opens the till and is handed to every dialog.
        op = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ventas::abrir_caja(100.0, op);
        // Any product will do, as ticket_de sets the price itself, but the example data must hold
        // at least one.
        referencia = negocio::productos().at(0)["referencia"].texto();
    }
    void cleanup() {
        // Runs after a failed test too, so the fake printers of one test cannot reach the next.
        // Both steps are needed: one drops the replaced system, the other what was already read
        // from it.
        impresion::fijar_sistema({});
        impresion::_vaciar_cache();
        // The window goes while the database is still open; the environment's destructor closes
        // it.
        ventana.reset();
        entorno.reset();
    }

    void lectura_de_importes_igual_que_los_servicios() {
        struct Caso {
            const char* texto;
            double valor;
        };
        // With a comma present, dots group thousands: 1.234,50 is 1234.5. Without one the dot is
        // the decimal sign, so 1.000 is 1 and not a thousand. Empty, negative, malformed and
        // non-finite texts all count as 0.
        const Caso casos[] = {{"3.5", 3.5},           {"3,5", 3.5}, {"1.234,50", 1234.5}, {"  12,5 ", 12.5},
                              {"1.000", 1.0},         {"", 0.0},    {"   ", 0.0},         {"abc", 0.0},
                              {"-3", 0.0},            {"1,2,3", 0.0}, {"1_000", 0.0},    {"inf", 0.0},
                              {"nan", 0.0}};
        for (const Caso& c : casos) {
            QCOMPARE(cobro::_num(QString::fromUtf8(c.texto)), c.valor);
            double servicio = 0.0;
            // The services' reader may refuse a text by throwing. `servicio` then stays 0, so a
            // refusal there and a 0 from the dialog count as agreement.
            try {
                servicio = util::importe(QString::fromUtf8(c.texto));
            } catch (const TpvError&) {
            }
            // The table fixes the values; this ties the two readers to each other, so that a rule
            // changed in one of them alone is noticed.
            QCOMPARE(cobro::_num(QString::fromUtf8(c.texto)), servicio);
        }
        // The change line reads what the charge will read.
        auto d = dialogo(ticket_de(12.5), 12.5);
        // The text is set from code, not typed, so calc is called by hand to bring the change line
        // up to date. Read as 3.50 of 12.50, it leaves 9.00 missing; read as 35 it would have
        // shown change.
        d->ef->setText(QStringLiteral("3.5"));
        d->calc();
        QCOMPARE(d->cambio->text(), QStringLiteral("Faltan 9,00 €"));
        QVERIFY(d->cambio->styleSheet().contains(tema::ERR));
    }

    // The on-screen keypad and the physical keyboard edit the active field the same way.
    void teclado_y_teclas_fisicas() {
        struct Caso {
            const char* inicio;  // null: the field as freshly activated, holding 12,50
            const char* teclas;
            const char* queda;
        };
        // The first key on a fresh field replaces its content, so 12,50 and then 20 gives 20.
        // Later keys append, with at most two decimals and one comma: 7,5 then 01 stays at 7,50. A
        // lone 0 gives way to a digit, and erasing past the start leaves 0: from 12, three
        // Backspaces and a 4 give 4.
        const Caso casos[] = {
            {nullptr, "20", "20"},   {nullptr, ",", "0,"},    {nullptr, "⌫", "0"},     {nullptr, "⌫5", "5"},
            {nullptr, "C3", "3"},    {"7,5", "0", "7,50"},    {"7,5", "01", "7,50"},   {"7,5", "0,", "7,50"},
            {"0", "5", "5"},         {"0", "0", "0"},         {"12", "C", "0"},        {"12", "⌫⌫⌫4", "4"},
            {"12", ",", "12,"},      {nullptr, "1.5", "1,5"},
        };
        for (const bool fisicas : {false, true}) {
            for (const Caso& c : casos) {
                // A new ticket and dialog per case, because each key changes the state the next
                // one depends on.
                auto d = dialogo(ticket_de(12.5), 12.5);
                QCOMPARE(d->ef->text(), QStringLiteral("12,50"));
                if (c.inicio) {
                    // Setting the text does not make the field count as edited. Without clearing
                    // `nuevo`, the next key would be taken as the first and replace the starting
                    // text instead of adding to it.
                    d->ef->setText(QString::fromUtf8(c.inicio));
                    d->nuevo = false;
                }
                const QString teclas = QString::fromUtf8(c.teclas);
                // The case with a dot belongs to the physical keyboard alone; in the on-screen
                // pass it is skipped, as pulsar_teclado would find no key for it.
                if (fisicas)
                    teclear(d->ef, teclas);
                else if (!teclas.contains(u'.'))
                    pulsar_teclado(*d, teclas);
                else
                    continue;
                // Used instead of a plain comparison so that the message names the start, the keys
                // and the outcome of the failing row.
                QVERIFY2(d->ef->text() == QString::fromUtf8(c.queda),
                         qPrintable(QStringLiteral("%1 + %2 → %3").arg(c.inicio ? c.inicio : "nuevo", teclas,
                                                                       d->ef->text())));
            }
        }
    }

    void efectivo_tecleado_con_cambio() {
        const std::int64_t id = ticket_de(12.5);
        auto d = dialogo(id, 12.5);
        QCOMPARE(d->windowTitle(), QStringLiteral("Cobrar 12,50 €"));
        QCOMPARE(d->cambio->text(), QStringLiteral("Cambio: 0,00 €"));
        QVERIFY(d->imprimir->isChecked());
        QVERIFY(d->cajon->isChecked());
        // Shown without exec, so the test keeps control and can go on looking at the dialog after
        // it has closed.
        d->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.get()));
        teclear(d->ef, QStringLiteral("20"));
        QCOMPARE(d->ef->text(), QStringLiteral("20"));
        // 20 handed over less 12.50 due gives 7.50.
        QCOMPARE(d->cambio->text(), QStringLiteral("Cambio: 7,50 €"));
        QTest::keyClick(d->ef, Qt::Key_Return);

        QCOMPARE(d->result(), int(QDialog::Accepted));
        // Checked before the lines below dereference it: a refused charge leaves it empty.
        QVERIFY(d->resultado);
        QCOMPARE(d->resultado->cambio, 7.5);
        QCOMPARE(filas("facturas"), 1);
        const db::Fila cobro_fila = *db::uno(QStringLiteral("SELECT * FROM tpv_cobro"));
        // The row keeps what was handed over, 20, and not the 12.50 that was due.
        QCOMPARE(cobro_fila["entregado"].real(), 20.0);
        QCOMPARE(cobro_fila["tarjeta"].real(), 0.0);
        QCOMPARE(cobro_fila["idfactura"].entero(), *d->resultado->idfactura);
        // Filtered by destination because the drawer, ticked as well, can queue a row of its own
        // in the same table.
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM tpv_impresion WHERE destino = 'ticket'")), 1);
        QCOMPARE(aviso(), QStringLiteral("Cobrado ") + d->resultado->codigo + QStringLiteral(". Cambio: 7,50 €"));
        // The print tick is remembered by the charge itself, as the starting state of later
        // dialogs.
        QVERIFY(db::ajuste(QStringLiteral("cobro_imprimir")) == db::Json(true));
        QCOMPARE(contar(QStringLiteral("SELECT abierta FROM tpv_cuenta WHERE id = %1").arg(id)), 0);
    }

    void todo_tarjeta_y_mixto() {
        // Card only.
        auto d = dialogo(ticket_de(12.5), 12.5);
        pruebas::boton_de(d.get(), QStringLiteral("Todo tarjeta"))->click();
        QCOMPARE(d->ef->text(), QStringLiteral("0"));
        QCOMPARE(d->tj->text(), QStringLiteral("12,50"));
        // Which field the next key goes to is told twice, by the pointer and by the style class;
        // the two must change together or the cashier types into a field that does not look
        // active.
        QCOMPARE(d->activo, d->tj);
        QCOMPARE(d->tj->property("clase").toString(), QStringLiteral("activo"));
        QCOMPARE(d->ef->property("clase").toString(), QStringLiteral("importe"));
        // A bill keeps the card part.
        pruebas::boton_de(d.get(), QStringLiteral("20 €"))->click();
        QCOMPARE(d->ef->text(), QStringLiteral("20,00"));
        QCOMPARE(d->tj->text(), QStringLiteral("12,50"));
        QCOMPARE(d->activo, d->ef);
        // The 20 note comes on top of the full 12.50 by card, so all of the cash is change: 20 +
        // 12.50 - 12.50.
        QCOMPARE(d->cambio->text(), QStringLiteral("Cambio: 20,00 €"));
        // Pressed again to take the note back to 0; the row checked below must show card money and
        // no cash.
        pruebas::boton_de(d.get(), QStringLiteral("Todo tarjeta"))->click();
        d->confirmar->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));
        // The highest id is the charge just made. The second half of the test adds another row to
        // the same table and reads it the same way.
        db::Fila c = *db::uno(QStringLiteral("SELECT * FROM tpv_cobro ORDER BY id DESC LIMIT 1"));
        QCOMPARE(c["tarjeta"].real(), 12.5);
        QCOMPARE(c["entregado"].real(), 0.0);

        // Mixed, typed: 10 in cash, Tab, 2,5 by card.
        auto m = dialogo(ticket_de(12.5), 12.5);
        teclear(m->ef, QStringLiteral("10"));
        QCOMPARE(m->cambio->text(), QStringLiteral("Faltan 2,50 €"));
        QTest::keyClick(m->ef, Qt::Key_Tab);
        QCOMPARE(m->activo, m->tj);
        teclear(m->tj, QStringLiteral("2,5"));
        QCOMPARE(m->cambio->text(), QStringLiteral("Cambio: 0,00 €"));
        // Enter on the numeric pad is a different key code from Return, and both have to charge.
        QTest::keyClick(m->tj, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(m->result(), int(QDialog::Accepted));
        c = *db::uno(QStringLiteral("SELECT * FROM tpv_cobro ORDER BY id DESC LIMIT 1"));
        QCOMPARE(c["entregado"].real(), 10.0);
        QCOMPARE(c["tarjeta"].real(), 2.5);
        QCOMPARE(filas("facturas"), 2);
    }

    void importe_corto_rechazado_sin_escribir_nada() {
        const std::int64_t id = ticket_de(12.5);
        auto d = dialogo(id, 12.5);
        d->imprimir->setChecked(false);
        teclear(d->ef, QStringLiteral("10"));
        QTest::keyClick(d->ef, Qt::Key_Return);
        QCOMPARE(aviso(), QStringLiteral("Importe insuficiente"));
        // A dialog that has not finished also reports Rejected, so this shows no more than that it
        // was not accepted. The checks that follow show it is ready for another try.
        QCOMPARE(d->result(), int(QDialog::Rejected));
        QVERIFY(!d->resultado);
        QVERIFY(!d->enviando);
        QVERIFY(d->confirmar->isEnabled());
        QCOMPARE(d->ef->text(), QStringLiteral("10"));
        // Counts invoices, payments and print jobs together, so a charge written halfway would
        // show as well.
        QCOMPARE(filas_de_cobro(), 0);
        // A refused charge must not store the print choice either, although the box was unticked
        // before it.
        QVERIFY(db::ajuste(QStringLiteral("cobro_imprimir")).is_null());
        // Put right, the same dialog charges; unticked printing is remembered and queues no receipt.
        teclear(d->ef, QStringLiteral("5"));
        // The refusal leaves the field as edited, not fresh: the 5 is added to the 10 instead of
        // replacing it.
        QCOMPARE(d->ef->text(), QStringLiteral("105"));
        QTest::keyClick(d->ef, Qt::Key_Return);
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE(filas("facturas"), 1);
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM tpv_impresion")), 1);  // only the drawer
        QVERIFY(db::ajuste(QStringLiteral("cobro_imprimir")) == db::Json(false));
        // A third ticket, never charged: its dialog starts from the choice stored by the charge
        // above.
        QVERIFY(!dialogo(ticket_de(3), 3)->imprimir->isChecked());
    }

    // Twenty nines typed as cash handed over: the dialog says the bound at once and books nothing.
    void efectivo_de_mas_rechazado_sin_escribir_nada() {
        const std::int64_t id = ticket_de(12.5);
        auto d = dialogo(id, 12.5);
        const QString limite = QStringLiteral("El efectivo entregado no puede pasar de 999.999,99 €");
        teclear(d->ef, QString(20, u'9'));
        // The field accepts all the digits; it is the reading of the amount that sets the bound.
        QCOMPARE(d->ef->text(), QString(20, u'9'));
        QCOMPARE(d->cambio->text(), limite);
        QTest::keyClick(d->ef, Qt::Key_Return);
        QCOMPARE(aviso(), limite);
        QVERIFY(!d->resultado);
        QVERIFY(d->confirmar->isEnabled());
        QCOMPARE(filas_de_cobro(), 0);
        // The card field has its own bound; at the bounds the charge goes through.
        d->poner(0, 0, d->tj);
        teclear(d->tj, QStringLiteral("1000000"));
        // One cent over the bound is already too much, and the message names the card instead of
        // the cash.
        QCOMPARE(d->cambio->text(), QStringLiteral("El pago con tarjeta no puede pasar de 999.999,99 €"));
        d->poner(999999.99, 0, d->ef);
        // 999,999.99 less 12.50 gives 999,987.49. The bound itself is still accepted.
        QCOMPARE(d->cambio->text(), QStringLiteral("Cambio: 999.987,49 €"));
        d->cobrar();
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QCOMPARE((*db::uno(QStringLiteral("SELECT entregado FROM tpv_cobro")))[0].real(), 999999.99);
        QCOMPARE(d->resultado->cambio, 999987.49);
    }

    // One unit of a two-unit line each time: a second charge would find a unit left to take.
    void enter_doble_y_doble_clic_cobran_una_vez() {
        const std::int64_t id = ventas::abrir_cuenta();
        const std::int64_t linea = ventas::anadir_linea(id, referencia, 2, std::nullopt, 6.25);
        // Takes one of the two units, worth 6.25. The first dialog uses up one and the second the
        // other, which is why the counts must be exactly 1 and then 2.
        const cobro::OpcionesCobro una{.idcuenta = id, .seleccion = ventas::Seleccion{{linea, 1.0}}};

        auto d = dialogo(id, 6.25, una);
        // Arranged before exec, because exec does not return until the dialog closes.
        pruebas::al_abrirse([&](QWidget*) {
            // Two presses queued before the first is handled.
            for (int i = 0; i < 2; ++i) {
                // Posted, not sent: a sent key would be handled completely before the next one
                // existed. The event queue takes ownership of these objects, so they must come
                // from new.
                QCoreApplication::postEvent(d->ef, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
                QCoreApplication::postEvent(d->ef, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier));
            }
        });
        QCOMPARE(d->exec(), int(QDialog::Accepted));
        // Delivers what is still queued before counting, so that a late second press would have
        // had its chance to charge.
        QCoreApplication::processEvents();
        QCOMPARE(filas("facturas"), 1);
        QCOMPARE(filas("tpv_cobro"), 1);

        auto e = dialogo(id, 6.25, una);
        pruebas::al_abrirse([&](QWidget* w) {
            // A double click as the window system delivers it: click, then press-as-double-click and release.
            QVERIFY(QTest::qWaitForWindowExposed(w));
            QTest::mouseClick(e->confirmar, Qt::LeftButton);
            QTest::mouseDClick(e->confirmar, Qt::LeftButton);
            QTest::mouseRelease(e->confirmar, Qt::LeftButton);
            if (w->isVisible()) w->close();  // the double click did not charge: fail below, do not hang
        });
        QCOMPARE(e->exec(), int(QDialog::Accepted));
        QCoreApplication::processEvents();
        QCOMPARE(filas("facturas"), 2);
        QCOMPARE(filas("tpv_cobro"), 2);
    }

    void ajuste_que_no_se_guarda_no_pierde_el_cobro() {
        // Makes the storing of this one setting fail and leaves the rest of the database writable,
        // which tells a failed preference from a failed charge.
        db::ejecutar(QStringLiteral("CREATE TRIGGER sin_ajuste BEFORE INSERT ON ajustes WHEN NEW.clave = 'cobro_imprimir' "
                                    "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
        auto d = dialogo(ticket_de(12.5), 12.5);
        d->confirmar->click();
        QCOMPARE(d->result(), int(QDialog::Accepted));
        QVERIFY(d->resultado && d->resultado->idfactura);
        QCOMPARE(filas("facturas"), 1);
        // The notice still reports the charge. Showing the failure of the setting instead could
        // lead the cashier to charge again.
        QVERIFY(aviso().startsWith(QStringLiteral("Cobrado ")));
    }

    void cancelar_no_cobra() {
        // Stored beforehand as true and then unticked in the dialog, so that a choice saved on
        // cancelling would show as false at the end.
        db::ajustar(QStringLiteral("cobro_imprimir"), true);
        auto d = dialogo(ticket_de(12.5), 12.5);
        d->imprimir->setChecked(false);
        teclear(d->ef, QStringLiteral("50"));
        pruebas::al_abrirse([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        QCOMPARE(d->exec(), int(QDialog::Rejected));
        QVERIFY(!d->resultado);
        QCOMPARE(filas_de_cobro(), 0);
        QVERIFY(db::ajuste(QStringLiteral("cobro_imprimir")) == db::Json(true));
    }

    void senal_de_bizum_y_varios_tickets() {
        auto d = dialogo(ticket_de(25), 25, {.senal = 30});
        // The deposit of 30 exceeds the total of 25 and counts only up to that total, so nothing
        // is due and no negative amount appears.
        QCOMPARE(d->bizum, 25.0);
        QCOMPARE(d->windowTitle(), QStringLiteral("Cobrar 0,00 €"));
        QCOMPARE(d->ef->text(), QStringLiteral("0,00"));
        QCOMPARE(d->cambio->text(), QStringLiteral("Cambio: 0,00 €"));
        QVERIFY(hay_etiqueta(d.get(), QStringLiteral("Total 25,00 € · pagado por Bizum (reserva): 25,00 €")));

        // Several tickets ask what each one's own charge asks: a paid deposit is not asked again.
        const std::int64_t a = ticket_de(30, cita_con_senal(10)), b = ticket_de(20);
        // Tickets of 30 and 20 make 50; the deposit of 10 on the first leaves 40 to ask for.
        const ventas::APagar junto = ventas::a_pagar_cuentas({a, b});
        auto v = dialogo(0, 50, {.ids = {a, b}, .senal = junto.bizum});
        QCOMPARE(v->windowTitle(), QStringLiteral("Cobrar 40,00 €"));
        QVERIFY(hay_etiqueta(v.get(), QStringLiteral("Total 50,00 € · pagado por Bizum (reserva): 10,00 €")));
        QCOMPARE(v->cambio->text(), QStringLiteral("Cambio: 0,00 €"));
        // A card past what is owed is said at once, and refused without writing anything.
        QTest::keyClick(v->ef, Qt::Key_Tab);
        teclear(v->tj, QStringLiteral("50"));
        QCOMPARE(v->cambio->text(), QStringLiteral("Tarjeta de más: se deben 40,00 €"));
        QVERIFY(v->cambio->styleSheet().contains(tema::ERR));
        v->confirmar->click();
        QCOMPARE(aviso(), QStringLiteral("El pago con tarjeta no puede superar el total"));
        QCOMPARE(filas_de_cobro(), 0);
        // A 50 € note: the change shown is the change given.
        pruebas::boton_de(v.get(), QStringLiteral("Exacto"))->click();
        // Exacto first undoes the 50 typed as card; the note then gives 50 - 40 = 10 of change.
        pruebas::boton_de(v.get(), QStringLiteral("50 €"))->click();
        QCOMPARE(v->cambio->text(), QStringLiteral("Cambio: 10,00 €"));
        v->confirmar->click();
        QCOMPARE(v->result(), int(QDialog::Accepted));
        // A charge of several tickets has no single invoice: idfactura stays empty and the codes
        // come in a list, one per ticket.
        QVERIFY(v->resultado && !v->resultado->idfactura);
        QCOMPARE(v->resultado->codigos.size(), 2);
        QCOMPARE(aviso(), QStringLiteral("Cobrados ") + v->resultado->codigos.join(QStringLiteral(", ")) +
                              QStringLiteral(". Cambio: 10,00 €"));
        // The sums hold what each means of payment covered, 40 and 10 for a total of 50. The cash
        // is counted without the 10 given back.
        const db::Fila pagado = *db::uno(QStringLiteral("SELECT SUM(efectivo), SUM(tarjeta), SUM(bizum) FROM tpv_cobro"));
        QCOMPARE(pagado[0].real(), 40.0);
        QCOMPARE(pagado[1].real(), 0.0);
        QCOMPARE(pagado[2].real(), 10.0);
        // No after-charge dialog for several tickets: it would block here.
        cobro::mostrar_cobrado(ventana.get(), *v);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Card money past what is due is never shown as change.
    void tarjeta_de_mas_no_es_cambio() {
        auto d = dialogo(ticket_de(2.5), 2.5);
        teclear(d->ef, QStringLiteral("2,5"));
        QTest::keyClick(d->ef, Qt::Key_Tab);
        teclear(d->tj, QStringLiteral("4"));
        // Cash alone already covers the 2.50. Adding the card's 4 as if it were cash would
        // announce 4.00 of change for money that never entered the till.
        QCOMPARE(d->cambio->text(), QStringLiteral("Tarjeta de más: se deben 2,50 €"));
        QVERIFY(d->cambio->styleSheet().contains(tema::ERR));
        QTest::keyClick(d->tj, Qt::Key_Return);
        QCOMPARE(aviso(), QStringLiteral("El pago con tarjeta no puede superar el total"));
        QCOMPARE(filas_de_cobro(), 0);
        // The card at what is due: the cash is the change.
        pulsar_teclado(*d, QStringLiteral("C2,5"));
        // 2.50 in cash and 2.50 by card against 2.50 due: the card covers the debt and all the
        // cash goes back.
        QCOMPARE(d->cambio->text(), QStringLiteral("Cambio: 2,50 €"));
        QVERIFY(d->cambio->styleSheet().contains(tema::FG));
    }

    // The notices say a receipt waits when the printers read off the window's thread leave it
    // nowhere to go, and the window never asks the printing system itself.
    void el_aviso_dice_si_el_ticket_espera() {
        struct Caso {
            std::vector<impresion::ImpresoraSistema> impresoras;
            const char* defecto;
            const char* elegida;  // the settings' ticket printer
            const char* espera;   // null: sent
        };
        // A receipt has somewhere to go when the system has a default printer or the settings name
        // an installed one. With neither, the reason depends on whether there is any printer at
        // all.
        const Caso casos[] = {
            {{}, "", "", "no hay ninguna impresora instalada"},
            {{{QStringLiteral("Termica"), 80}}, "Termica", "", nullptr},
            {{{QStringLiteral("Termica"), 80}}, "", "", "no hay ninguna impresora elegida"},
            {{{QStringLiteral("Termica"), 80}}, "", "Termica", nullptr},
        };
        for (const Caso& c : casos) {
            // Shared by the two functions below, which outlive this scope, and atomic because they
            // may be called from another thread.
            auto llamadas = std::make_shared<std::atomic<int>>(0);
            // Stands in for the printing system: the list of printers and the default one count
            // their calls, and printing does nothing. The captured copies keep the answers alive
            // independently of the table row.
            auto sistema = std::make_shared<const impresion::Sistema>(impresion::Sistema{
                [llamadas, l = c.impresoras] {
                    ++*llamadas;
                    return l;
                },
                [llamadas, d = QString::fromUtf8(c.defecto)] {
                    ++*llamadas;
                    return d;
                },
                [](const QString&, const QByteArray&) {},
            });
            impresion::fijar_sistema([sistema] { return sistema; });
            db::ajustar(QStringLiteral("impresora_ticket"), QString::fromUtf8(c.elegida).toStdString());
            impresion::leer_impresoras();  // as the printing thread does when it starts
            // Taken after the one reading that is allowed. The same number at the end of the round
            // proves that neither dialog asked the system again.
            const int leidas = *llamadas;

            auto d = dialogo(ticket_de(12.5), 12.5);
            d->imprimir->setChecked(true);
            d->confirmar->click();
            QVERIFY(d->resultado);
            const QString cobrado = QStringLiteral("Cobrado ") + d->resultado->codigo + QStringLiteral(". Cambio: 0,00 €");
            const QString espera = c.espera ? QStringLiteral("Ticket en espera: ") + QString::fromUtf8(c.espera) : QString();
            QCOMPARE(aviso(), c.espera ? cobrado + QStringLiteral(". ") + espera : cobrado);

            // Passing false says the receipt was not printed at the charge, so printing from here
            // is a first copy and gives its own notice.
            cobro::DialogoCobrado hecho(ventana.get(), *d->resultado, false);
            hecho.imprimir();
            QCOMPARE(aviso(), c.espera ? espera : QStringLiteral("Ticket enviado a la impresora"));
            QCOMPARE(*llamadas, leidas);
        }
    }

    void despues_del_cobro() {
        auto d = dialogo(ticket_de(12.5), 12.5);
        d->imprimir->setChecked(false);
        d->confirmar->click();
        QVERIFY(d->resultado);
        QString titulo;
        // mostrar_cobrado blocks until its dialog closes, so the answer has to be ready before the
        // call.
        pruebas::al_abrirse([&](QWidget* w) {
            titulo = w->windowTitle();
            pruebas::boton_de(w, QStringLiteral("Cerrar"))->click();
        });
        cobro::mostrar_cobrado(ventana.get(), *d);
        QCOMPARE(titulo, QStringLiteral("Cobrado ") + d->resultado->codigo);

        // Not printed at the charge: one press queues the receipt, without copy mark or drawer.
        cobro::DialogoCobrado c(ventana.get(), *d->resultado, false);
        QCOMPARE(c.minimumWidth(), 420);
        // Asks for isHidden because this dialog is never shown: isVisible would be false for every
        // widget in it.
        QVERIFY(c.qr->isHidden());
        QStringList textos;
        for (auto* l : c.findChildren<QLabel*>()) textos << l->text();
        QVERIFY(textos.contains(QStringLiteral("Cambio: 0,00 €")));
        QVERIFY(textos.contains(QStringLiteral("Total 12,50 €")));
        QVERIFY(!textos.contains(QStringLiteral("QR tributario · VERI*FACTU")));
        QVERIFY(c.btn_imprimir);
        // The charge may have queued the drawer already, so the receipt is counted from here.
        const long long antes = filas("tpv_impresion");
        c.btn_imprimir->click();
        // A second request, made past the disabled button, must not queue another receipt: one row
        // is added, not two.
        c.imprimir();
        QCOMPARE(filas("tpv_impresion"), antes + 1);
        QVERIFY(!c.btn_imprimir->isEnabled());
        QCOMPARE(aviso(), QStringLiteral("Ticket enviado a la impresora"));
        const auto doc = db::Json::parse(
            (*db::uno(QStringLiteral("SELECT documento FROM tpv_impresion ORDER BY id DESC LIMIT 1")))[0]
                .texto()
                .toStdString());
        // The fallback is true so that a document without the entry fails the check instead of
        // passing for one that leaves the drawer shut.
        QVERIFY(!doc.value("cajon", true));
        QVERIFY(doc.dump().find("COPIA") == std::string::npos);

        // Printed at the charge: only "Ver ticket" and "Cerrar".
        cobro::DialogoCobrado p(ventana.get(), *d->resultado, true);
        QVERIFY(!p.btn_imprimir);
        QStringList botones;
        for (auto* b : p.findChildren<QPushButton*>()) botones << b->text();
        QCOMPARE(botones, (QStringList{QStringLiteral("Ver ticket"), QStringLiteral("Cerrar")}));
        // The viewer opens over it.
        pruebas::al_abrirse(
            [&](QWidget* w) {
                titulo = w->windowTitle();
                QVERIFY(w->findChild<QScrollArea*>());
                w->close();
            },
            QStringLiteral("Ticket · papel"));
        p.ver_ticket();
        QCOMPARE(titulo, QStringLiteral("Ticket · papel de 80 mm"));
    }

    void visor_al_ancho_de_la_impresora() {
        auto d = dialogo(ticket_de(12.5), 12.5);
        d->confirmar->click();
        const ticket::Documento doc = ventas::doc_ticket(*d->resultado->idfactura);
        // The viewer is returned to be inspected here instead of being run. No printer is chosen
        // yet, so the width is the usual 80 mm.
        auto sin = cobro::ver_ticket(ventana.get(), doc, false);
        QCOMPARE(sin->windowTitle(), QStringLiteral("Ticket · papel de 80 mm"));
        QCOMPARE(sin->minimumWidth(), 520);
        db::ajustar(QStringLiteral("impresora_ticket"), "TM-58");
        // Widths are kept by printer name; the entry counts because its key equals the printer
        // chosen on the line above.
        db::ajustar(QStringLiteral("anchos"), db::Json{{"TM-58", 58}});
        auto estrecha = cobro::ver_ticket(ventana.get(), doc, false);
        QCOMPARE(estrecha->windowTitle(), QStringLiteral("Ticket · papel de 58 mm"));
        QCOMPARE(estrecha->minimumWidth(), 400);
        QVERIFY(pruebas::boton_de(estrecha.get(), QStringLiteral("Cerrar")));
    }

    void qr_legible() {
#ifdef _WIN32
        // Returns from the test at this point and reports it as skipped, not passed.
        QSKIP("zbarimg, which reads the code back, is a Linux tool");
#endif
        const QString url = QStringLiteral(
            "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&numserie=T2025-000001&fecha=01-03-2025"
            "&importe=12.50");
        QCOMPARE(leer_qr(cobro::qr_pixmap(url)), url);
        // A different second argument gives another image, which has to be just as readable.
        QCOMPARE(leer_qr(cobro::qr_pixmap(url, 4)), url);
    }

    void qr_de_verifactu_tras_el_cobro() {
#ifdef _WIN32
        QSKIP("zbarimg, which reads the code back, is a Linux tool");
#endif
        // Set before the charge, because the record the code is taken from belongs to the invoice
        // the charge creates.
        db::ajustar(QStringLiteral("vf_activo"), true);
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Tamiset");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "B87654323");
        auto d = dialogo(ticket_de(12.5), 12.5);
        d->confirmar->click();
        QVERIFY(d->resultado && d->resultado->idfactura);
        const auto url = verifactu::url_qr(*d->resultado->idfactura);
        QVERIFY(url && !url->isEmpty());
        cobro::DialogoCobrado c(ventana.get(), *d->resultado, true);
        QVERIFY(!c.qr->isHidden());
        // Compares what a reader gets from the picture on screen with the address of this invoice,
        // so a picture of another invoice would fail too.
        QCOMPARE(leer_qr(c.qr->pixmap()), *url);
        bool pie = false;
        for (auto* l : c.findChildren<QLabel*>()) pie |= l->text() == QStringLiteral("QR tributario · VERI*FACTU");
        QVERIFY(pie);
        // Switched off afterwards, the stored record still gives the code.
        db::ajustar(QStringLiteral("vf_activo"), false);
        // A new dialog, since the earlier one took its picture while the setting was still on.
        cobro::DialogoCobrado despues(ventana.get(), *d->resultado, true);
        QCOMPARE(leer_qr(despues.qr->pixmap()), *url);
    }
};

// Creates the application object before any slot runs, which the theme and the widgets need. The
// generated file included next must stay below the class, because a class with Q_OBJECT in a
// source file needs its meta-object code compiled there.
QTEST_MAIN(CobroTest)
#include "cobro_test.moc"
