// Ticket lists and cash closings: paging the charged tickets, the rectification dialog,
// parked tickets, the closings list and the X and Z dialogs, against real services.
#include "base_ui.h"
#include "ventana_quieta.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/menu.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>

#include <algorithm>

using namespace tpv;
using namespace tpv::ui;
using namespace tpv::ui::listas;

namespace {

using Ventana = pruebas::VentanaQuieta;

// Drives the ticket list, the parked tickets and the cash closings through a real window, with
// sales made by the services and results read from the views, the window's notice and the
// database. Before each test a new environment gets a small shop, and the window gets an operator
// directly, without a sign-in. Helpers open tickets, charge them and tap the buttons painted in
// the rows. Where a tap opens a dialog, the code that handles it is handed to al_abrirse first,
// and the test reads what it collected once the tap returns.
negocio::Operador admin() { return {QStringLiteral("ana"), QStringLiteral("Ana"), true, true, {}}; }

// The row is dereferenced unchecked, so the query must return one; COUNT and MAX without grouping
// do, even on an empty table.
long long contar(const QString& sql) { return (*db::uno(sql))[0].entero(); }

// The expected amounts in the tests are built from these two prices, tax included: two TAZA and
// one CAFE make 8,25 €. Only TAZA has its stock controlled, starting at 10.
void tienda() {
    for (const char* sql : {
             "INSERT INTO impuestos VALUES ('IVA21', 'IVA 21%', 21), ('IVA10', 'IVA 10%', 10)",
             "INSERT INTO clientes (codcliente, nombre) VALUES ('1', 'Contado')",
             "INSERT INTO empresa (id, nombre, cifnif, direccion) VALUES (1, 'Tienda Eva', 'B12345674', 'Calle 1')",
             "INSERT INTO usuarios (nick, nombre, admin) VALUES ('ana', 'Ana', 1)",
             "INSERT INTO productos (referencia, descripcion, codimpuesto, pvp, controlstock, stock) "
             "VALUES ('TAZA', 'Taza', 'IVA21', 3.5, 1, 10), ('CAFE', 'Café', 'IVA10', 1.25, 0, 0)",
         })
        db::ejecutar(QString::fromUtf8(sql));
}

// Returns the ticket still open, so a test can charge it, park it or leave it to block a closing.
std::int64_t cuenta_con(std::initializer_list<std::pair<const char*, double>> lineas) {
    const std::int64_t id = ventas::abrir_cuenta();
    for (const auto& [ref, cant] : lineas) ventas::anadir_linea(id, QString::fromUtf8(ref), cant, std::nullopt);
    return id;
}

// The default 100 in cash covers the sales charged with it here, with change to give. For a card
// sale the tests pass empty cash and the exact amount.
util::Json cobrar(std::int64_t id, const QString& efectivo = QStringLiteral("100"), const QString& tarjeta = {}) {
    return ventas::cobrar(id, efectivo, tarjeta, std::nullopt, false, false);
}

// A hidden button counts as missing, so a loop that presses it ends whether the view hides it or
// removes it.
QPushButton* boton_visible(QWidget* w, const QString& texto) {
    QPushButton* b = pruebas::boton_de(w, texto);
    return b && b->isVisible() ? b : nullptr;
}

QStringList columna(const QAbstractItemModel* m, int c) {
    QStringList r;
    for (int i = 0; i < m->rowCount(); ++i) r << m->index(i, c).data().toString();
    return r;
}

// Where button `a` of row `fila` of the charged tickets lies in the table's viewport (empty
// when the row has none), the row scrolled into view first.
QRect boton_fila(TicketsVista* t, int fila, AccionesDelegado::Accion a) {
    const QModelIndex i = t->modelo->index(fila, 5);
    // Scrolling comes first because visualRect depends on the scroll position: measured before,
    // the rectangle would belong to the old one.
    t->tabla_ventas->scrollTo(i);
    return t->acciones_filas->rect_boton(t->tabla_ventas->visualRect(i), i, a);
}

// Taps that button as a finger would.
void pulsar(TicketsVista* t, int fila, AccionesDelegado::Accion a) {
    const QRect r = boton_fila(t, fila, a);
    // A failed QVERIFY leaves only this function; the calling test carries on and fails at its own
    // checks too.
    QVERIFY(!r.isEmpty());
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // table around it.
    QTest::mouseClick(t->tabla_ventas->viewport(), Qt::LeftButton, {}, r.center());
}

// The texts of every label of a widget, in creation order.
QStringList textos(QWidget* w) {
    QStringList r;
    for (auto* l : w->findChildren<QLabel*>()) r << l->text();
    return r;
}

}  // namespace

class ListasTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;
    // Declared after the environment, so that even without cleanup the window would be destroyed
    // first.
    std::unique_ptr<Ventana> v;

    // The cast is unchecked: it relies on the view named "ventas" being a TicketsVista.
    TicketsVista* tickets() { return static_cast<TicketsVista*>(v->vista(QStringLiteral("ventas"))); }

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    // The shop is filled before the window is built, so the window finds its data in place from
    // the start.
    void init() {
        entorno = std::make_unique<pruebas::Entorno>();
        tienda();
        v = std::make_unique<Ventana>();
        v->resize(1366, 768);
        v->show();
        v->operador = admin();
    }
    // The window goes first, while the environment it was built on still exists.
    void cleanup() {
        v.reset();
        entorno.reset();
    }

    void textos_de_fecha_y_cuenta() {
        QCOMPARE(fdia(QString()), QString());
        QCOMPARE(fdia(QStringLiteral("2024-03-05 14:30:00")), QStringLiteral("05/03/2024"));
        // The parts are only put in another order: a month or day without its zero is not padded.
        QCOMPARE(fdia(QStringLiteral("2024-3-5")), QStringLiteral("5/3/2024"));
        QCOMPARE(plural(1, QStringLiteral("cierre"), QStringLiteral("cierres")), QStringLiteral("1 cierre"));
        QCOMPARE(plural(1234, QStringLiteral("ticket"), QStringLiteral("tickets")), QStringLiteral("1234 tickets"));
        QCOMPARE(_clave(QStringLiteral("  José   PÉREZ ")), QStringLiteral("jose perez"));
        // A no-break space is dropped, not turned into a plain one, so the two names join. Plain
        // runs of spaces, as in the line above, shrink to one.
        QCOMPARE(_clave(QStringLiteral("Ana\u00a0María")), QStringLiteral("anamaria"));
        // Characters with no plain letter behind them vanish, so a key can end up empty.
        QCOMPARE(_clave(QStringLiteral("€ß")), QString());

        struct Caso {
            const char* valor;
            const char* texto;
            const char* leido;
        };
        // The first day of 2000 stands for "no date": it shows the dash and reads back empty, as
        // do an earlier date, an empty text and one that is no date.
        for (const Caso& c : {Caso{"", "—", ""}, Caso{"2024-03-05", "05/03/2024", "2024-03-05"},
                              Caso{"1999-12-31", "—", ""}, Caso{"no", "—", ""}, Caso{"2000-01-01", "—", ""}}) {
            // The editor is made without a parent, so the test has to own it.
            std::unique_ptr<QDateEdit> e(fecha_edit(QString::fromUtf8(c.valor)));
            QCOMPARE(e->text(), QString::fromUtf8(c.texto));
            QCOMPARE(valor_fecha(e.get()), QString::fromUtf8(c.leido));
        }
    }

    // 1 200 charges: "Cargar más" brings every one exactly once, also past the service's
    // 500-row page and when a charge is made between two pages.
    void cargar_mas_llega_a_todos_una_vez() {
        ventas::abrir_caja(QStringLiteral("100"), admin());
        db::tx([] {
            for (int i = 0; i < 1200; ++i) cobrar(cuenta_con({{"CAFE", 1}}));
        });
        v->ir(QStringLiteral("ventas"));
        QVERIFY(tickets()->tabla_ventas);
        VentasModelo* m = tickets()->modelo;
        QCOMPARE(m->rowCount(), 50);
        QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Hora"));
        // The heading counts every charge, not just the 50 rows loaded: 1200 × 1,25 € = 1.500,00
        // €.
        QVERIFY(textos(tickets()).contains(QStringLiteral("1200 tickets · 1.500,00 €")));

        // Each press appends its rows below those shown, which stay as they were.
        QSignalSpy insertadas(m, &QAbstractItemModel::rowsInserted);
        QSignalSpy rehecho(m, &QAbstractItemModel::modelReset);
        const QStringList primeras = columna(m, 1);
        // With pages counted from the newest charge, this one would push the rest down a place and
        // the next page would repeat a row.
        cobrar(cuenta_con({{"CAFE", 2}}));  // newer than every row shown
        int pulsaciones = 0;
        while (QPushButton* mas = boton_visible(tickets(), QStringLiteral("Cargar más"))) {
            // Stops a button that never goes away from looping for ever.
            QVERIFY(++pulsaciones < 100);
            const int antes = m->rowCount();
            mas->click();
            QCOMPARE(insertadas.size(), pulsaciones);
            QCOMPARE(insertadas.last().at(1).toInt(), antes);
            // The last argument of rowsInserted is an inclusive row: from 50 rows, a press adds
            // rows 50 to 99. The limit of 1200 leaves out the charge made meanwhile.
            QCOMPARE(insertadas.last().at(2).toInt(), std::min(antes + 50, 1200) - 1);
        }
        // 1150 rows remain after the first 50, which makes 23 presses of 50.
        QCOMPARE(pulsaciones, 23);
        QCOMPARE(tickets()->modelo, m);
        // Rows were only added: a reset would have lost the scroll position and the selection.
        QCOMPARE(rehecho.size(), 0);
        const QStringList codigos = columna(m, 1);
        QCOMPARE(codigos.mid(0, 50), primeras);
        QCOMPARE(codigos.size(), 1200);
        // As many distinct codes as rows means that none came twice, and with 1200 of them none is
        // missing.
        QCOMPARE(QSet<QString>(codigos.begin(), codigos.end()).size(), 1200);
        // The service's newest sale is the one charged between pages; it belongs to the next
        // paint, not to this list.
        QVERIFY(!codigos.contains(QString::fromStdString(
            ventas::ventas(std::nullopt, std::nullopt, 0, 1)["ventas"][0]["codigo"].get<std::string>())));
        QCOMPARE(tickets()->tabla_ventas->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        // The row buttons are painted by the delegate. As widgets there would be at least one for
        // each of the 1200 rows.
        QVERIFY2(tickets()->tabla_ventas->findChildren<QPushButton*>().size() <= 3, "no buttons per row");

        // The buttons of a row loaded late act on that row.
        pulsar(tickets(), 1150, AccionesDelegado::Reimprimir);
        QCOMPARE(aviso(*v), "Copia de " + codigos[1150] + " enviada a la impresora");

        // A new paint starts again from the newest charges, now including the last one.
        v->ir(QStringLiteral("ventas"));
        QCOMPARE(tickets()->modelo->rowCount(), 50);
        // The late charge of two CAFE now counts: 1.500,00 € + 2,50 € = 1.502,50 €.
        QVERIFY(textos(tickets()).contains(QStringLiteral("1201 tickets · 1.502,50 €")));
    }

    void lista_vacia_y_todo_el_historico() {
        v->ir(QStringLiteral("ventas"));
        // With no rows the table is hidden, not removed, so tabla_ventas and its model can still
        // be used.
        QVERIFY(tickets()->tabla_ventas->isHidden());
        QCOMPARE(tickets()->modelo->rowCount(), 0);
        QVERIFY(textos(tickets()).contains(QStringLiteral("0 tickets · 0,00 €")));
        QVERIFY(textos(tickets()).contains(QStringLiteral("No hay tickets en esas fechas.")));
        pruebas::boton_de(tickets(), QStringLiteral("Todo el histórico"))->click();
        QVERIFY(textos(tickets()).contains(QStringLiteral("0 tickets · 0,00 € · todo el histórico")));
        // An empty start date means no lower limit.
        QCOMPARE(tickets()->desde, QString());
    }

    // One line of a sale refunded from the dialog: a series R invoice, stock back, the list repainted.
    void rectificar_una_linea() {
        ventas::abrir_caja(QStringLiteral("100"), admin());
        // 3 × 3,50 € + 1,25 € = 11,75 €, paid exactly by card.
        const util::Json venta = cobrar(cuenta_con({{"TAZA", 3}, {"CAFE", 1}}), QString(), QStringLiteral("11.75"));
        QCOMPARE((*db::uno(QStringLiteral("SELECT stock FROM productos WHERE referencia = 'TAZA'")))[0].real(), 7.0);
        v->ir(QStringLiteral("ventas"));
        QCOMPARE(tickets()->modelo->index(0, 3).data().toString(), QStringLiteral("Tarjeta"));

        QString devuelve;
        pruebas::al_abrirse([&](QWidget* w) {
            auto* d = qobject_cast<DialogoRectificar*>(w);
            QVERIFY(d);
            // The first "+" found belongs to the TAZA line, as the amount below confirms. Two
            // steps up and one down leave one unit to refund.
            auto* mas = pruebas::boton_de(d, QStringLiteral("+"));
            mas->click();
            mas->click();
            // The label is the mathematical minus sign, not a hyphen; a hyphen would not find the
            // button.
            pruebas::boton_de(d, QStringLiteral("−"))->click();
            // Copied out here, while the dialog is open, so that it can be compared after the tap
            // returns.
            devuelve = d->devuelve->text();
            QTest::keyClicks(d->motivo, QStringLiteral("Taza rota"));
            QTest::keyClick(d->motivo, Qt::Key_Return);  // the default button
        });
        pulsar(tickets(), 0, AccionesDelegado::Anular);
        QCOMPARE(devuelve, QStringLiteral("-3,50 €"));

        const auto r = db::uno(QStringLiteral("SELECT codigo, total, codserie FROM facturas WHERE codserie = 'R'"));
        QVERIFY(r);
        QCOMPARE((*r)[1].real(), -3.5);
        // Ten less three sold left 7, and the returned unit makes 8.
        QCOMPARE((*db::uno(QStringLiteral("SELECT stock FROM productos WHERE referencia = 'TAZA'")))[0].real(), 8.0);
        QCOMPARE(aviso(*v), "Rectificativa " + (*r)[0].texto() + " por -3,50 €");
        QCOMPARE(tickets()->modelo->rowCount(), 2);  // repainted with the refund
        QCOMPARE(tickets()->modelo->index(0, 2).data().toString(),
                 "Rectifica " + QString::fromStdString(venta["codigo"].get<std::string>()));
        // A refund cannot be refunded in turn, only reprinted. The sale below it keeps its button,
        // since two TAZA and the CAFE have not been returned.
        QVERIFY(boton_fila(tickets(), 0, AccionesDelegado::Anular).isEmpty());
        QVERIFY(!boton_fila(tickets(), 0, AccionesDelegado::Reimprimir).isEmpty());
        QVERIFY(!boton_fila(tickets(), 1, AccionesDelegado::Anular).isEmpty());
    }

    // A refused refund keeps the dialog open with what was chosen; nothing is written.
    void rectificar_sin_caja_no_escribe() {
        ventas::abrir_caja(QStringLiteral("100"), admin());
        cobrar(cuenta_con({{"TAZA", 1}}));
        // 100 plus the sale of 3,50 € is what the till should hold, so the shift closes even and
        // the refund finds no shift open.
        ventas::cerrar_caja(QStringLiteral("103,50"), admin());
        v->ir(QStringLiteral("ventas"));
        QStringList avisos;
        bool abierto = false;
        pruebas::al_abrirse([&](QWidget* w) {
            auto* d = qobject_cast<DialogoRectificar*>(w);
            QVERIFY(d);
            // Pressed with nothing chosen, which is refused before the missing shift comes into
            // play.
            pruebas::boton_de(d, QStringLiteral("Rectificar selección"))->click();
            avisos << aviso(*v);
            pruebas::boton_de(d, QStringLiteral("Todo"))->click();
            pruebas::boton_de(d, QStringLiteral("Rectificar selección"))->click();
            avisos << aviso(*v);
            // The quantity chosen survives the refusal and enviando is off again, so the person
            // can open the till elsewhere and retry.
            abierto = d->isVisible() && d->cants.begin()->second->text() == QStringLiteral("1") && !d->enviando;
            // The refusal left the dialog open, so it must be closed here for the tap to return.
            d->reject();
        });
        pulsar(tickets(), 0, AccionesDelegado::Anular);
        QCOMPARE(avisos, (QStringList{"Elige qué se rectifica", "Abre la caja para poder devolver el dinero"}));
        QVERIFY(abierto);
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM facturas WHERE codserie = 'R'")), 0LL);
    }

    // The X report shows the services' figures and writes the consultation to the audit log.
    void cierre_x_muestra_el_informe() {
        ventas::abrir_caja(QStringLiteral("50"), admin());
        // Cash takes 7,00 € and card 5,00 €. The open and the parked tickets below are not sales
        // yet, so the report counts 2 tickets.
        cobrar(cuenta_con({{"TAZA", 2}}));
        cobrar(cuenta_con({{"CAFE", 4}}), QString(), QStringLiteral("5"));
        cuenta_con({{"CAFE", 1}});                                             // open
        ventas::apartar(cuenta_con({{"TAZA", 1}}), QStringLiteral("Eva"));     // parked
        const util::Json x = ventas::informe_x();

        DialogoCierreX d(v.get());
        const QStringList t = textos(&d);
        for (const QString& esperado :
             {QStringLiteral("Tickets"), QStringLiteral("2"), util::eur(x["efectivo"].get<double>()),
              util::eur(x["tarjeta"].get<double>()), util::eur(x["total"].get<double>()),
              util::eur(x["esperado"].get<double>()), QStringLiteral("IVA 10 %"), QStringLiteral("IVA 21 %"),
              QStringLiteral("Aplazados (1)"), util::eur(x["pendiente"].get<double>())})
            QVERIFY2(t.contains(esperado), qPrintable(esperado));
        // No deposit was paid by Bizum, so its line is left out instead of showing zero.
        QVERIFY(!t.contains(QStringLiteral("Bizum (reservas)")));
        // The test read the report itself and then opened the dialog; together they must leave one
        // record, not two.
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM tpv_registro WHERE accion = 'cierre-x'")), 1LL);

        // Counted beforehand because the sales may have queued documents of their own; only the
        // increase matters.
        const long long cola = contar(QStringLiteral("SELECT COUNT(*) FROM tpv_impresion"));
        pruebas::boton_de(&d, QStringLiteral("Imprimir"))->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(aviso(*v), QStringLiteral("Cierre X enviado a la impresora"));
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM tpv_impresion")), cola + 1);
    }

    // An Enter meant for what was in front before the Z (the PIN just typed) does not close the
    // till with a count nobody made; a tap on "Cerrar caja" does, at once.
    void un_intro_de_antes_no_cierra_la_caja() {
        ventas::abrir_caja(QStringLiteral("100"), admin());
        DialogoCierreZ d(v.get());
        d.show();
        // The field comes filled in, so an accepted Return would close the shift with that figure.
        QTest::keyClick(d.contado, Qt::Key_Return);
        QVERIFY(d.isVisible());
        QVERIFY(ventas::caja_abierta());
        QTest::mouseClick(pruebas::boton_de(&d, QStringLiteral("Cerrar caja")), Qt::LeftButton);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QVERIFY(!ventas::caja_abierta());
    }

    // The Z closing: blocked by an open ticket, then closes the shift and queues its document.
    void cierre_z_cierra_y_encola() {
        ventas::abrir_caja(QStringLiteral("100"), admin());
        cobrar(cuenta_con({{"TAZA", 2}}));
        const std::int64_t abierta = cuenta_con({{"CAFE", 1}});

        DialogoCierreZ d(v.get());
        // 100 plus 7,00 € in cash. The open ticket adds nothing until it is charged.
        QCOMPARE(d.contado->text(), QStringLiteral("107,00"));
        pruebas::boton_de(&d, QStringLiteral("Cerrar caja"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Hay cuentas abiertas: cóbralas, aplázalas para otro día o anúlalas antes de cerrar"));
        QVERIFY(ventas::caja_abierta());

        // Charged while the dialog is already open, this raises the expected cash from 107,00 € to
        // 108,25 €.
        cobrar(abierta);
        d.contado->setText(QStringLiteral("1.000,x"));
        pruebas::boton_de(&d, QStringLiteral("Cerrar caja"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Importe no válido"));
        // The refused text stays in the field for the person to correct.
        QCOMPARE(d.contado->text(), QStringLiteral("1.000,x"));

        const long long cola = contar(QStringLiteral("SELECT COUNT(*) FROM tpv_impresion"));
        d.contado->setText(QStringLiteral("106"));
        pruebas::boton_de(&d, QStringLiteral("Cerrar caja"))->click();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        // 106 − 108,25 = −2,25: the difference uses the expected cash at the moment of closing,
        // not the figure from when the dialog opened.
        QCOMPARE(aviso(*v), QStringLiteral("Caja cerrada. Descuadre: -2,25 €"));
        QVERIFY(!ventas::caja_abierta());
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM tpv_impresion")), cola + 1);

        // The closings list shows it, with the shortage in red and a totals row.
        v->ir(QStringLiteral("cierres"));
        auto* t = v->vista(QStringLiteral("cierres"))->findChild<QTableWidget*>();
        QVERIFY(t);
        // One closing and the totals row below it.
        QCOMPARE(t->rowCount(), 2);
        QCOMPARE(t->item(0, 1)->text(), QStringLiteral("Ana"));
        QCOMPARE(t->item(0, 6)->text(), QStringLiteral("-2,25 €"));
        QCOMPARE(t->item(0, 6)->foreground().color(), QColor(Qt::red));
        QCOMPARE(t->item(1, 0)->text(), QStringLiteral("1 cierre"));
        pruebas::boton_de(v->vista(QStringLiteral("cierres")), QStringLiteral("Imprimir listado"))->click();
        QCOMPARE(aviso(*v), QStringLiteral("Listado de 1 cierre enviado a la impresora"));
    }

    // The Z never offers a figure it would refuse: it shows the expected cash as it is and
    // pre-fills the counted cash with the nearest value it takes, closing at the first tap.
    void cierre_z_propone_un_contado_que_acepta() {
        enum Mov { nada, devolucion, venta };
        struct Caso {
            const char* fondo;
            Mov mov;  // in this shift: a cash refund of the last shift's 3,50 € sale, or a 3,50 € cash sale
            const char* esperado;
            const char* propuesto;
            const char* descuadre;
        };
        // The proposal is the expected cash kept between 0 and 999999,99, and the difference is
        // proposal less expected. In the first case a refund from an empty till gives −3,50 €
        // expected, 0,00 proposed and 3,50 € over; in the last, 999999,99 + 3,50 goes past the top
        // and leaves −3,50 €.
        const Caso casos[] = {
            {"0", devolucion, "-3,50 €", "0,00", "3,50 €"},
            {"3,50", devolucion, "0,00 €", "0,00", "0,00 €"},
            {"5", nada, "5,00 €", "5,00", "0,00 €"},
            {"999999,99", venta, "1.000.003,49 €", "999999,99", "-3,50 €"},
        };
        for (const Caso& k : casos) {
            // A whole earlier shift per case, closed even at 3,50, gives the refund a sale that
            // does not count in the shift under test.
            ventas::abrir_caja(QStringLiteral("0"), admin());
            cobrar(cuenta_con({{"TAZA", 1}}));
            // The charges of the earlier cases are still in the database, so the newest id is the
            // one just made.
            const std::int64_t idcobro = contar(QStringLiteral("SELECT MAX(id) FROM tpv_cobro"));
            ventas::cerrar_caja(QStringLiteral("3,50"), admin());
            ventas::abrir_caja(QString::fromUtf8(k.fondo), admin());
            // The money leaves the shift now open, although the sale was made in the closed one.
            if (k.mov == devolucion) ventas::rectificar(idcobro, std::nullopt, QStringLiteral("Rota"), admin());
            if (k.mov == venta) cobrar(cuenta_con({{"TAZA", 1}}));

            DialogoCierreZ d(v.get());
            QVERIFY2(textos(&d).contains(QString::fromUtf8(k.esperado)), k.esperado);
            QCOMPARE(d.contado->text(), QString::fromUtf8(k.propuesto));
            pruebas::boton_de(&d, QStringLiteral("Cerrar caja"))->click();
            QCOMPARE(d.result(), int(QDialog::Accepted));
            QCOMPARE(aviso(*v), "Caja cerrada. Descuadre: " + QString::fromUtf8(k.descuadre));
            // The next case opens a shift of its own, so this one must really be closed.
            QVERIFY(!ventas::caja_abierta());
        }
    }

    // The start menu's tiles open the two dialogs; without a shift they only say so.
    void menu_abre_los_dialogos() {
        auto* menu = static_cast<MenuVista*>(v->vista(QStringLiteral("menu")));
        // Called directly, as the tile would; with no shift each of the two gives its own notice.
        menu->cierre_z();
        QCOMPARE(aviso(*v), QStringLiteral("La caja ya está cerrada"));
        menu->cierre_x();
        QCOMPARE(aviso(*v), QStringLiteral("No hay ninguna caja abierta"));

        ventas::abrir_caja(QStringLiteral("100"), admin());
        QStringList abiertos;
        pruebas::al_abrirse([&](QWidget* w) {
            if (qobject_cast<DialogoCierreX*>(w)) abiertos << QStringLiteral("X");
            // Whatever opened is rejected, so the wrong dialog fails the comparison below instead
            // of leaving the test waiting.
            static_cast<QDialog*>(w)->reject();
        });
        menu->cierre_x();
        pruebas::al_abrirse([&](QWidget* w) {
            if (qobject_cast<DialogoCierreZ*>(w)) abiertos << QStringLiteral("Z");
            static_cast<QDialog*>(w)->reject();
        });
        menu->cierre_z();
        QCOMPARE(abiertos, (QStringList{"X", "Z"}));
        // Rejecting the Z must leave the shift open.
        QVERIFY(ventas::caja_abierta());
    }

    void aplazados_por_persona() {
        // No shift is opened in this test: parking a ticket does not need one.
        ventas::apartar(cuenta_con({{"CAFE", 1}}), QStringLiteral("Beatriz"));
        ventas::apartar(cuenta_con({{"TAZA", 1}}), QStringLiteral("Álvaro"));
        // Differs from "Álvaro" in case, accent and a trailing space, yet counts as the same
        // person: 2 people, 3 tickets, 1,25 + 3,50 + 2,50 = 7,25 €.
        ventas::apartar(cuenta_con({{"CAFE", 2}}), QStringLiteral("alvaro "));
        v->ir(QStringLiteral("aplazados"));
        auto* a = static_cast<AplazadosVista*>(v->vista(QStringLiteral("aplazados")));
        const QStringList t = textos(a);
        QVERIFY(t.contains(QStringLiteral("2 personas · 3 tickets · 7,25 € pendientes")));
        // Sorting by raw character codes would put "Á" after "B".
        QVERIFY(t.indexOf(QStringLiteral("Álvaro")) < t.indexOf(QStringLiteral("Beatriz")));
        const auto botones = a->findChildren<QPushButton*>();
        // Only Álvaro has more than one ticket; Beatriz, with a single one, gets no such button.
        QCOMPARE(std::count_if(botones.begin(), botones.end(), [](QPushButton* b) { return b->text() == "Cobrar todos"; }),
                 1);
        QTest::keyClicks(a->buscar, QStringLiteral("BEA"));
        QVERIFY(textos(a).contains(QStringLiteral("1 persona · 1 ticket · 1,25 € pendientes")));
        // Adds to the text already there, so the search is now "BEAx" and matches nobody.
        QTest::keyClicks(a->buscar, QStringLiteral("x"));
        QVERIFY(textos(a).contains(QStringLiteral("Nadie con ese nombre tiene cuentas aplazadas.")));
    }

    // "Cobrar todos" charges a customer's parked tickets in one payment; cancelling charges nothing.
    void aplazados_cobrados_juntos() {
        ventas::abrir_caja(QStringLiteral("100"), admin());
        const std::int64_t uno = cuenta_con({{"CAFE", 1}}), dos = cuenta_con({{"TAZA", 2}});
        ventas::apartar(uno, QStringLiteral("Eva"));
        ventas::apartar(dos, QStringLiteral("eva"));
        v->ir(QStringLiteral("aplazados"));
        auto* a = static_cast<AplazadosVista*>(v->vista(QStringLiteral("aplazados")));

        QString titulo;
        // The first attempt is cancelled, so the title must show the joint amount, 1,25 € + 7,00
        // €, and no invoice may exist afterwards.
        pruebas::al_abrirse([&](QWidget* w) {
            titulo = w->windowTitle();
            static_cast<QDialog*>(w)->reject();
        });
        pruebas::boton_de(a, QStringLiteral("Cobrar todos"))->click();
        QCOMPARE(titulo, QStringLiteral("Cobrar 8,25 €"));
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM facturas")), 0LL);

        pruebas::al_abrirse([&](QWidget* w) {
            pruebas::boton_de(w, QStringLiteral("Exacto"))->click();
            pruebas::boton_de(w, QStringLiteral("Confirmar cobro"))->click();
        });
        pruebas::boton_de(a, QStringLiteral("Cobrar todos"))->click();
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM tpv_cuenta WHERE abierta = 1")), 0LL);
        // A single payment still writes one charge per ticket, so each keeps its own record.
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM tpv_cobro WHERE idcuenta IN (%1, %2)").arg(uno).arg(dos)),
                 2LL);
        QVERIFY(aviso(*v).startsWith(QStringLiteral("Cobrados ")));
        QVERIFY(textos(a).contains(QStringLiteral("No hay cuentas aplazadas.")));
    }

    // A parked ticket whose deposit was paid by Bizum: the card, the summary and the payment ask what is owed.
    void aplazados_con_senal_piden_lo_que_se_debe() {
        ventas::abrir_caja(QStringLiteral("100"), admin());
        // Returns the id of the new appointment, which has a deposit of 2 € already paid.
        const std::int64_t cita = db::ejecutar(QStringLiteral(
            "INSERT INTO tpv_cita (inicio, duracion, nombre_cliente, senal, pago_estado) "
            "VALUES ('2025-03-01 10:00', 30, 'Eva', 2, 'pagado')"));
        // Opening the ticket for the appointment ties the deposit to it: 7,00 € less 2,00 € leaves
        // 5,00 €, and the CAFE ticket brings the debt to 6,25 €.
        const std::int64_t uno = ventas::abrir_cuenta(cita);
        ventas::anadir_linea(uno, QStringLiteral("TAZA"), 2, std::nullopt);
        ventas::apartar(uno, QStringLiteral("Eva"));
        ventas::apartar(cuenta_con({{"CAFE", 1}}), QStringLiteral("Eva"));
        v->ir(QStringLiteral("aplazados"));
        auto* a = static_cast<AplazadosVista*>(v->vista(QStringLiteral("aplazados")));
        const QStringList t = textos(a);
        QVERIFY(t.contains(QStringLiteral("1 persona · 2 tickets · 6,25 € pendientes")));
        QVERIFY(t.contains(QStringLiteral("2 tickets · 6,25 €")));
        // Only the end of the card's text is compared, since other text comes before the products.
        QVERIFY(std::any_of(t.begin(), t.end(), [](const QString& x) {
            return x.endsWith(QStringLiteral("Taza · Pagado por Bizum (reserva): 2,00 €"));
        }));

        QString titulo;
        pruebas::al_abrirse([&](QWidget* w) {
            titulo = w->windowTitle();
            pruebas::boton_de(w, QStringLiteral("Todo tarjeta"))->click();
            pruebas::boton_de(w, QStringLiteral("Confirmar cobro"))->click();
        });
        pruebas::boton_de(a, QStringLiteral("Cobrar todos"))->click();
        QCOMPARE(titulo, QStringLiteral("Cobrar 6,25 €"));
        // The card takes just the 6,25 € owed and the deposit is recorded apart as Bizum. Together
        // they make 8,25 €, the full price of both tickets.
        const db::Fila pagado = *db::uno(QStringLiteral("SELECT SUM(efectivo), SUM(tarjeta), SUM(bizum) FROM tpv_cobro"));
        QCOMPARE(pagado[0].real(), 0.0);
        QCOMPARE(pagado[1].real(), 6.25);
        QCOMPARE(pagado[2].real(), 2.0);
        QVERIFY(aviso(*v).endsWith(QStringLiteral(". Cambio: 0,00 €")));
        QVERIFY(textos(a).contains(QStringLiteral("No hay cuentas aplazadas.")));
    }
};

// Supplies main with a QApplication and runs the private slots. The include after it is needed
// because a Q_OBJECT class defined in a .cpp has its generated code compiled here.
QTEST_MAIN(ListasTest)
#include "listas_test.moc"
