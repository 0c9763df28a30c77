// The hair salon's day agenda: the day grid and its blocks, moving through days, and the
// appointment dialog booking, refusing, cancelling and collecting appointments.
#include "base_ui.h"

#include "tpv/citas.h"
#include "tpv/negocio.h"
#include "tpv/ui/agenda.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/venta.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>

using namespace tpv;
using namespace tpv::ui;

namespace {

const QDate DIA(2025, 3, 4);
// The text form of DIA for building and querying stored times, so both constants have to change
// together.
const QString YMD = QStringLiteral("2025-03-04");

QString aviso(VentanaPrincipal& v) { return v.findChild<comun::Alerta*>()->text(); }

// The ticket open in the sale view, or nothing. The cast is unchecked and relies on the view
// registered as "tpv" being a VentaVista.
std::optional<std::int64_t> cuenta_en_venta(VentanaPrincipal& v) {
    return static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")))->idcuenta;
}

// Finds the grid by the object name "rejilla" inside the scrolled widget. Tests ask for it again
// after a repaint instead of keeping the pointer.
QGridLayout* rejilla(AgendaVista* a) {
    return static_cast<QGridLayout*>(a->scroll->widget()->findChild<QWidget*>(QStringLiteral("rejilla"))->layout());
}

// Position and span of every appointment block, by its first line.
struct Sitio {
    // Row 0 holds the headers and column 0 the hours, so appointments start at row 1, column 1.
    // The height counts quarter-hour rows and the width counts grid columns.
    int fila, columna, alto, ancho;
    QStringList lineas;
    QString estilo;
};
// Walks the layout items rather than the child widgets, because only the layout knows each block's
// row, column and spans. The key is the first line, such as "09:07 A", so two appointments with
// the same time and name would leave just one entry.
std::map<QString, Sitio> bloques(AgendaVista* a) {
    std::map<QString, Sitio> r;
    QGridLayout* g = rejilla(a);
    for (int i = 0; i < g->count(); ++i) {
        auto* b = qobject_cast<QPushButton*>(g->itemAt(i)->widget());
        // Free slots are buttons too, but without labels inside. That is what tells them apart
        // from appointments here.
        if (!b || b->findChildren<QLabel*>().isEmpty()) continue;
        int f, c, alto, ancho;
        g->getItemPosition(i, &f, &c, &alto, &ancho);
        QStringList lineas;
        for (auto* l : b->findChildren<QLabel*>()) lineas << l->text();
        r[lineas.first()] = {f, c, alto, ancho, lineas, b->styleSheet()};
    }
    return r;
}

// Gives the button itself, for tapping or measuring, where bloques() gives only its place and
// texts. Null when no block starts with that line.
QPushButton* bloque(AgendaVista* a, const QString& primera_linea) {
    for (auto* b : a->scroll->widget()->findChildren<QPushButton*>()) {
        const auto ls = b->findChildren<QLabel*>();
        if (!ls.isEmpty() && ls.first()->text() == primera_linea) return b;
    }
    return nullptr;
}

// Free slots carry no text, so they are found by tooltip: "Nueva cita", the column's name and the
// slot's time, as in "Nueva cita Luis 10:00". Null when the grid has no such slot.
QPushButton* hueco(AgendaVista* a, const QString& tooltip) {
    for (auto* b : a->scroll->widget()->findChildren<QPushButton*>())
        if (b->toolTip() == tooltip) return b;
    return nullptr;
}

QStringList items(QComboBox* c) {
    QStringList r;
    for (int i = 0; i < c->count(); ++i) r << c->itemText(i);
    return r;
}

template <class T>
T* de(QWidget* d, const char* nombre) {
    return d->findChild<T*>(QString::fromUtf8(nombre));
}

// Taps `b`, which opens the dialog, and runs `accion` on it; a dialog left open is closed after.
void en_dialogo(QPushButton* b, std::function<void(QWidget*)> accion) {
    // A failed QVERIFY returns from this helper only. The calling test goes on to its next
    // statement, although Qt Test has already marked it as failed.
    QVERIFY(b);
    bool visto = false;
    // The action has to be registered before the click that opens the dialog.
    pruebas::al_abrirse([&](QWidget* d) {
        visto = true;
        accion(d);
        // A check that fails inside `accion` returns early from it and leaves the dialog open, so
        // it is rejected here to let the test continue.
        if (d->isVisible()) static_cast<QDialog*>(d)->reject();
    });
    b->click();
    // Without this, a tap that opened nothing would pass, since none of the checks in `accion`
    // would have run.
    QVERIFY(visto);
}

// Stores an appointment on DIA without going through the dialog and returns its id. With no
// `codagente` it belongs to nobody and is drawn under "Sin asignar". A view already on screen
// needs pintar() to show it.
std::int64_t cita(const QString& hora, int duracion, const QString& nombre, const QString& codagente = {},
                  const QString& referencia = {}) {
    return citas::guardar_cita({.inicio = YMD + u' ' + hora, .duracion = static_cast<double>(duracion),
                                .codagente = codagente, .nombre_cliente = nombre, .referencia = referencia});
}

// Products are matched by exact description and the first match wins; an empty string means there
// is none. "Corte", "Tinte" and "Barba" are not created in these tests: they come with the
// "peluqueria" set up in init().
QString ref_de(const QString& descripcion) {
    for (const auto& p : negocio::productos())
        if (p["descripcion"].texto() == descripcion) return p["referencia"].texto();
    return {};
}

}  // namespace

// Each slot drives the real main window over a shop installed just for it. Qt Test calls init()
// before and cleanup() after every test slot, so appointments, tickets and the clock setting start
// afresh, and the tests do not depend on their order.
class AgendaTest : public QObject {
    Q_OBJECT
    std::unique_ptr<pruebas::Entorno> entorno;
    // The codes crear_agente() returns for the two professionals, not their names. Appointments
    // and ticket lines refer to these codes.
    QString luis, marta;

private slots:
    void initTestCase() { pruebas::cargar_tema(); }
    void init() {
        // The environment comes first, as everything below writes into it.
        entorno = std::make_unique<pruebas::Entorno>();
        negocio::instalar(QStringLiteral("Pelu Ana S.L."), QStringLiteral("B12345674"), QStringLiteral("Calle Mayor 1"),
                          QStringLiteral("Ana"), QStringLiteral("1234"), QStringLiteral("peluqueria"));
        luis = negocio::crear_agente(QStringLiteral("Luis"));
        marta = negocio::crear_agente(QStringLiteral("Marta"));
        const QDateTime ahora(DIA, QTime(9, 30));
        // With the clock stopped at 09:30 on DIA, the agenda opens on that day and "Hoy" leads to
        // it whatever the real date. The lambda holds its own copy of `ahora` because it outlives
        // this function.
        util::fijar_reloj([ahora] { return ahora; });
    }
    // Destroyed here and not by the next init(): make_unique would build the new environment
    // before the assignment released the old one, and the two would overlap.
    void cleanup() { entorno.reset(); }

    // Hours are not wrapped at midnight, since an appointment may end after it: 1500 gives
    // "25:00". Negative minutes round down to the hour below, so -61 is hour -2 plus 59 minutes,
    // "-2:59".
    void hora_en_texto() {
        const std::pair<int, const char*> casos[] = {
            {0, "00:00"},    {540, "09:00"},  {555, "09:15"},  {1245, "20:45"}, {1260, "21:00"},
            {1439, "23:59"}, {1440, "24:00"}, {1500, "25:00"}, {6000, "100:00"}, {-1, "-1:59"},
            {-60, "-1:00"},  {-61, "-2:59"},  {-600, "-10:00"}};
        for (const auto& [m, texto] : casos) QCOMPARE(agenda::hhmm(m), QString::fromUtf8(texto));
    }

    // Fills one day with the awkward cases before the window exists, then checks headers, hour
    // labels and the exact cell of each block. The letters name the appointments in the table of
    // expected places below.
    void rejilla_del_dia() {
        // 09:07 and 09:08 fall on either side of the middle of a quarter: the first is drawn on
        // the 09:00 row and the second on the 09:15 row.
        cita("09:07", 30, "A");
        cita("09:08", 30, "B");
        cita("08:30", 60, "C");
        cita("21:30", 30, "D");
        cita("18:00", 480, "E");
        // Lengths also go to the nearest quarter, with one row as the minimum: 5 and 20 minutes
        // take one row, 25 minutes take two.
        cita("12:00", 5, "F");
        cita("12:00", 20, "G");
        cita("13:00", 25, "H");
        cita("14:00", 90, "I", marta, ref_de("Tinte"));
        const auto hecha = cita("15:00", 30, "J", luis);
        const auto senal = cita("16:00", 30, "K", luis);
        cita("17:00", 30, "L", QStringLiteral("9999"));  // a code not among the columns
        // J is both charged and pending payment, so the checks on its block show that "charged"
        // wins over "pending".
        db::ejecutar("UPDATE tpv_cita SET estado = 'hecha', pago_estado = 'pendiente' WHERE id = ?", {hecha});
        db::ejecutar("UPDATE tpv_cita SET pago_estado = 'pendiente', senal = 5 WHERE id = ?", {senal});
        const auto anulada = cita("11:00", 30, "Z");
        citas::anular_cita(anulada);

        VentanaPrincipal v;
        v.show();
        auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
        v.ir(QStringLiteral("agenda"));
        QCOMPARE(a->fecha->date(), DIA);
        QGridLayout* g = rejilla(a);
        // Columns: professionals by name, then "Sin asignar" (split in six for its overlapping blocks).
        QStringList cabeceras;
        // A header that spans several columns is returned for each column it covers, so repeats of
        // the last text are skipped; otherwise "Sin asignar" would be listed six times.
        for (int c = 1; c < g->columnCount(); ++c) {
            const QString t = qobject_cast<QLabel*>(g->itemAtPosition(0, c)->widget())->text();
            if (cabeceras.isEmpty() || cabeceras.last() != t) cabeceras << t;
        }
        // Code "9999" gets no column of its own; L is expected under "Sin asignar" further down.
        QCOMPARE(cabeceras, (QStringList{"Luis", "Marta", "Profesional 1", "Sin asignar"}));
        // The rows reach the appointments outside 09:00-21:00: from C's 08:30 to midnight, where E
        // (18:00, eight hours) is cut at the end of the day.
        QCOMPARE(g->rowCount(), 63);
        // Only full hours are labelled, so the 08:30 row and the last one, 23:45, stay blank.
        QCOMPARE(qobject_cast<QLabel*>(g->itemAtPosition(1, 0)->widget())->text(), "");
        QCOMPARE(qobject_cast<QLabel*>(g->itemAtPosition(3, 0)->widget())->text(), "09:00");
        QCOMPARE(qobject_cast<QLabel*>(g->itemAtPosition(7, 0)->widget())->text(), "10:00");
        QCOMPARE(qobject_cast<QLabel*>(g->itemAtPosition(47, 0)->widget())->text(), "20:00");
        QCOMPARE(qobject_cast<QLabel*>(g->itemAtPosition(51, 0)->widget())->text(), "21:00");
        QCOMPARE(qobject_cast<QLabel*>(g->itemAtPosition(59, 0)->widget())->text(), "23:00");
        QCOMPARE(qobject_cast<QLabel*>(g->itemAtPosition(62, 0)->widget())->text(), "");
        QVERIFY(hueco(a, QStringLiteral("Nueva cita Luis 08:30")));
        QVERIFY(hueco(a, QStringLiteral("Nueva cita Luis 23:45")));

        const auto b = bloques(a);
        QCOMPARE(b.size(), std::size_t(12));  // the cancelled one is not drawn
        // Overlapping blocks of a column share its width side by side: C, A and B in thirds,
        // F and G, E and D in halves of the six parts of "Sin asignar".
        struct Caso {
            const char* linea;
            int fila, columna, alto, ancho;
        };
        // The row is 1 + (minutes - 510) / 15, rounded: D at 21:30 is 1 + (1290 - 510) / 15 = 53.
        // E would need 32 rows but has 24 left, from 39 to 62. "Sin asignar" covers columns 4 to
        // 9; six is the smallest number that divides into both thirds and halves.
        const Caso casos[] = {{"09:07 A", 3, 6, 2, 2},  {"09:08 B", 4, 8, 2, 2},   {"08:30 C", 1, 4, 4, 2},
                              {"21:30 D", 53, 7, 2, 3}, {"18:00 E", 39, 4, 24, 3}, {"12:00 F", 15, 4, 1, 3},
                              {"12:00 G", 15, 7, 1, 3}, {"13:00 H", 19, 4, 2, 6},  {"14:00 I", 23, 2, 6, 1},
                              {"15:00 J", 27, 1, 2, 1}, {"16:00 K", 31, 1, 2, 1},  {"17:00 L", 35, 4, 2, 6}};
        for (const Caso& c : casos) {
            const auto it = b.find(QString::fromUtf8(c.linea));
            // Stops here if the block is missing, before the iterator is dereferenced, and names
            // the case in the failure message.
            QVERIFY2(it != b.end(), c.linea);
            QCOMPARE(it->second.fila, c.fila);
            QCOMPARE(it->second.columna, c.columna);
            QCOMPARE(it->second.alto, c.alto);
            QCOMPARE(it->second.ancho, c.ancho);
        }
        QCOMPARE(b.at("14:00 I").lineas, (QStringList{"14:00 I", "Tinte"}));
        QCOMPARE(b.at("15:00 J").lineas, (QStringList{"15:00 J", "Cobrada"}));
        // The left border tells the state: green for charged, amber for a pending payment, orange
        // for an ordinary booking.
        QVERIFY(b.at("15:00 J").estilo.contains("border-left: 3px solid #22c55e"));
        QVERIFY(b.at("16:00 K").estilo.contains("border-left: 3px solid #fbbf24"));
        QVERIFY(b.at("17:00 L").estilo.contains("border-left: 3px solid #f97316"));
    }

    // Blocks of one and two slots hold their texts on the lines they have room for.
    void bloques_cortos_sin_solaparse() {
        // Three shapes of short block: one slot with a note, two slots with service and state
        // joined in one note, and one slot with just the name.
        cita("12:15", 15, "Jorge", marta, ref_de("Barba"));
        const auto hecha = cita("09:30", 30, "Carmen", luis, ref_de("Corte"));
        db::ejecutar("UPDATE tpv_cita SET estado = 'hecha' WHERE id = ?", {hecha});
        cita("11:00", 15, "Pilar", luis);

        VentanaPrincipal v;
        // A fixed window size keeps the measurements below from depending on the default size.
        v.resize(1366, 768);
        v.show();
        auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
        v.ir(QStringLiteral("agenda"));
        // Pending layout events have to be processed first, or the positions and sizes read below
        // could be those from before the layout settled.
        QCoreApplication::processEvents();
        const auto b = bloques(a);
        QCOMPARE(b.at("12:15 Jorge").lineas, (QStringList{"12:15 Jorge", "Barba"}));
        QCOMPARE(b.at("09:30 Carmen").lineas, (QStringList{"09:30 Carmen", "Corte · Cobrada"}));
        QCOMPARE(b.at("11:00 Pilar").lineas, QStringList{"11:00 Pilar"});
        for (const char* primera : {"12:15 Jorge", "09:30 Carmen", "11:00 Pilar"}) {
            QPushButton* blq = bloque(a, QString::fromUtf8(primera));
            const auto ls = blq->findChildren<QLabel*>();
            for (QLabel* l : ls) {
                // A label's position is relative to its parent, so it is translated to the block's
                // coordinates before checking that it fits inside.
                const QRect r(l->mapTo(blq, QPoint(0, 0)), l->size());
                QVERIFY2(blq->rect().contains(r), primera);
                QVERIFY2(l->height() >= l->fontMetrics().height(), primera);  // no line squeezed
            }
            if (ls.size() == 2 && blq->height() < 2 * agenda::ALTO)  // one slot: the note beside the name
                QCOMPARE(ls[0]->mapTo(blq, QPoint(0, 0)).y(), ls[1]->mapTo(blq, QPoint(0, 0)).y());
        }
    }

    // Two appointments at one time in one column ("Sin asignar") sit side by side, each where a tap finds it.
    void citas_a_la_vez_lado_a_lado() {
        // Neither has a professional, so both are accepted at the same time. For one professional
        // the dialog refuses such an overlap.
        cita("10:00", 30, "Rosa");
        cita("10:00", 60, "Pilar");
        VentanaPrincipal v;
        v.resize(1366, 768);
        v.show();
        auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
        v.ir(QStringLiteral("agenda"));
        QCoreApplication::processEvents();
        QWidget* r = a->scroll->widget();
        QList<QRect> sitios;
        for (const char* primera : {"10:00 Rosa", "10:00 Pilar"}) {
            QPushButton* b = bloque(a, QString::fromUtf8(primera));
            QVERIFY2(b, primera);
            const QRect g(b->mapTo(r, QPoint(0, 0)), b->size());
            QVERIFY2(g.width() >= 60, primera);
            // childAt() gives the innermost widget at the point, which may be something inside the
            // block, so the loop climbs its parents. If another widget covered the block, the
            // climb would end in null and the check would fail.
            QWidget* tocado = r->childAt(g.center());
            while (tocado && tocado != b) tocado = tocado->parentWidget();
            QVERIFY2(tocado == b, primera);
            sitios << g;
        }
        QVERIFY(!sitios[0].intersects(sitios[1]));
        QCOMPARE(sitios[0].top(), sitios[1].top());
    }

    // Within working hours the grid keeps its 48 rows; an early appointment is drawn at its own
    // time, not on the first row where it would look like a clash with the 09:00 one.
    void filas_de_la_jornada_y_citas_tempranas() {
        cita("09:00", 30, "Rosa", luis);
        cita("20:30", 30, "Pilar", luis);
        VentanaPrincipal v;
        v.show();
        auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
        v.ir(QStringLiteral("agenda"));
        // 09:00 to 21:00 is 12 hours of four quarters, 48 rows, plus the header. The 20:30
        // appointment ends exactly at 21:00 and adds no row.
        QCOMPARE(rejilla(a)->rowCount(), 49);
        QCOMPARE(bloques(a).at("20:30 Pilar").fila, 47);

        cita("07:00", 60, "Eva", luis);
        // The appointment was stored behind the view's back, so the view is told to repaint.
        a->pintar();
        // The day now starts at 07:00: 14 hours make 56 rows plus the header. Rosa's 09:00 moves
        // from row 1 to row 1 + 120 / 15 = 9.
        QCOMPARE(rejilla(a)->rowCount(), 57);
        const auto b = bloques(a);
        QCOMPARE(b.at("07:00 Eva").fila, 1);
        QCOMPARE(b.at("07:00 Eva").alto, 4);
        QCOMPARE(b.at("09:00 Rosa").fila, 9);
        QCOMPARE(b.at("07:00 Eva").ancho, b.at("09:00 Rosa").ancho);  // no lanes: they do not meet
        QCOMPARE(qobject_cast<QLabel*>(rejilla(a)->itemAtPosition(1, 0)->widget())->text(), "07:00");
    }

    void moverse_por_los_dias() {
        VentanaPrincipal v;
        v.show();
        auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
        QCOMPARE(a->dia, DIA);
        // Set before the view is shown, which then draws that day. One step back from 1 March 2024
        // must land on the leap day.
        a->dia = QDate(2024, 3, 1);
        v.ir(QStringLiteral("agenda"));
        pruebas::boton_de(a, QStringLiteral("‹"))->click();
        QCOMPARE(a->dia, QDate(2024, 2, 29));
        QCOMPARE(a->fecha->date(), QDate(2024, 2, 29));
        QCOMPARE(a->fecha->text(), QStringLiteral("jueves, 29 febrero 2024"));  // Spanish names
        // The arrows count from `dia`, not from the date in the field, which still shows February
        // here. The step also crosses the year.
        a->dia = QDate(2024, 12, 31);
        pruebas::boton_de(a, QStringLiteral("›"))->click();
        QCOMPARE(a->fecha->date(), QDate(2025, 1, 1));
        a->fecha->setDate(QDate(2025, 1, 7));  // the calendar: the day changes and repaints
        QCOMPARE(a->dia, QDate(2025, 1, 7));

        // Leaving and coming back shows the same day; "Hoy" goes to today.
        pruebas::boton_de(a, QStringLiteral("Venta sin cita"))->click();
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("tpv")));
        // The && keeps the optional from being dereferenced when no ticket is open.
        QVERIFY(cuenta_en_venta(v) && ventas::total_cuenta(*cuenta_en_venta(v)) == 0);  // a new, empty ticket
        v.ir(QStringLiteral("agenda"));
        QCOMPARE(a->fecha->date(), QDate(2025, 1, 7));
        pruebas::boton_de(a, QStringLiteral("Hoy"))->click();
        QCOMPARE(a->fecha->date(), DIA);
    }

    // The time is picked with big keys: an hour, then a quarter of it; cancelling keeps it.
    void la_hora_con_teclas_grandes() {
        VentanaPrincipal v;
        v.show();
        auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
        v.ir(QStringLiteral("agenda"));
        en_dialogo(hueco(a, QStringLiteral("Nueva cita Luis 10:00")), [&](QWidget* d) {
            auto* hora = de<SelectorHora>(d, "hora");
            QCOMPARE(hora->text(), QStringLiteral("10:00"));
            // Arms the handler for the key grid, then taps the time button to open it over the
            // appointment dialog. The keys are tapped in the order given.
            const auto elegir = [&](const QStringList& teclas) {
                pruebas::al_abrirse([&](QWidget* rejilla) {
                    // Closed whatever happens below, so a failed check does not leave it waiting.
                    const auto cerrar = qScopeGuard([rejilla] {
                        if (rejilla->isVisible()) static_cast<QDialog*>(rejilla)->reject();
                    });
                    QCOMPARE(rejilla->windowTitle(), QStringLiteral("Hora de la cita"));
                    // Counts the buttons at least 48 pixels high; a key that shrank below that, or
                    // an extra large one, changes the total.
                    int grandes = 0;
                    for (auto* b : rejilla->findChildren<QPushButton*>()) grandes += b->height() >= 48 ? 1 : 0;
                    QCOMPARE(grandes, 24 + 4 + 1);  // the hours, the quarters and "Cancelar"
                    // The hour shown is the one marked.
                    QCOMPARE(pruebas::boton_de(rejilla, hora->text().left(2))->property("clase").toString(),
                             QStringLiteral("sel"));
                    for (const QString& t : teclas) pruebas::boton_de(rejilla, t)->click();
                });
                hora->click();
            };
            elegir({"14", ":30"});
            QCOMPARE(hora->hora(), QTime(14, 30));
            QCOMPARE(hora->text(), QStringLiteral("14:30"));
            // The hour alone changes nothing: after "09" and "Cancelar" the selector must still
            // say 14:30.
            elegir({"09", "Cancelar"});
            QCOMPARE(hora->hora(), QTime(14, 30));
            QTest::keyClicks(de<QLineEdit>(d, "nombre"), QStringLiteral("Carmen"));
            pruebas::boton_de(d, QStringLiteral("Guardar"))->click();
        });
        // The dialog was opened from the 10:00 slot, so 14:30 in the stored row proves that the
        // picked time is the one saved.
        QCOMPARE(citas::citas_del_dia(YMD).at(0)["inicio"].texto(), YMD + QStringLiteral(" 14:30:00"));
    }

    // Follows one appointment from booking to ticket, each step resting on what the previous one
    // left in the database: the booking is what the second attempt clashes with and what is
    // collected at the end.
    void reservar_rechazar_y_cobrar() {
        VentanaPrincipal v;
        v.show();
        auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
        v.ir(QStringLiteral("agenda"));

        // A new appointment at 10:00 for 30 minutes in Luis's column.
        en_dialogo(hueco(a, QStringLiteral("Nueva cita Luis 10:00")), [&](QWidget* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Nueva cita"));
            QCOMPARE(de<QComboBox>(d, "ag")->currentText(), QStringLiteral("Luis"));
            QCOMPARE(de<QComboBox>(d, "dur")->currentText(), QStringLiteral("30 min"));
            QCOMPARE(de<QComboBox>(d, "srv")->currentText(), QStringLiteral("—"));
            QCOMPARE(de<SelectorHora>(d, "hora")->hora(), QTime(10, 0));
            // boton_de() gives null for a button that is not there. An appointment not yet saved
            // cannot be collected.
            QVERIFY(!pruebas::boton_de(d, QStringLiteral("Cobrar")));
            pruebas::boton_de(d, QStringLiteral("Guardar"))->click();
            // A missing name is refused with a notice, and the dialog stays open so that the same
            // one can be completed below.
            QCOMPARE(aviso(v), QStringLiteral("Indica el nombre del cliente"));
            QVERIFY(d->isVisible());
            QTest::keyClicks(de<QLineEdit>(d, "nombre"), QStringLiteral("Carmen"));
            const auto* srv = de<QComboBox>(d, "srv");
            de<QComboBox>(d, "srv")->setCurrentIndex(srv->findData(ref_de("Corte")));
            QCOMPARE(de<QComboBox>(d, "dur")->currentText(), QStringLiteral("30 min"));
            pruebas::boton_de(d, QStringLiteral("Guardar"))->click();
            QVERIFY(!d->isVisible());
        });
        QCOMPARE(citas::citas_del_dia(YMD).size(), std::size_t(1));
        const auto b = bloques(a);
        // Saving repaints the grid without a call to pintar(). 10:00 is four quarters after 09:00,
        // hence row 5.
        QCOMPARE(b.at("10:00 Carmen").fila, 5);
        QCOMPARE(b.at("10:00 Carmen").columna, 1);
        QCOMPARE(b.at("10:00 Carmen").alto, 2);
        QCOMPARE(b.at("10:00 Carmen").lineas, (QStringList{"10:00 Carmen", "Corte"}));

        // One that overlaps it for the same professional is refused; the dialog keeps what was typed.
        en_dialogo(hueco(a, QStringLiteral("Nueva cita Luis 10:15")), [&](QWidget* d) {
            QTest::keyClicks(de<QLineEdit>(d, "nombre"), QStringLiteral("Pepa"));
            // Carmen has Luis from 10:00 to 10:30, so 10:15 falls inside her appointment.
            pruebas::boton_de(d, QStringLiteral("Guardar"))->click();
            QCOMPARE(aviso(v), QStringLiteral("Ese profesional ya tiene una cita a esa hora"));
            QVERIFY(d->isVisible());
            QCOMPARE(de<QLineEdit>(d, "nombre")->text(), QStringLiteral("Pepa"));
        });
        QCOMPARE(citas::citas_del_dia(YMD).size(), std::size_t(1));

        // Collecting it opens the sale screen on a ticket holding the service.
        en_dialogo(bloque(a, QStringLiteral("10:00 Carmen")), [&](QWidget* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Cita"));
            QCOMPARE(de<QLineEdit>(d, "nombre")->text(), QStringLiteral("Carmen"));
            QVERIFY(!pruebas::boton_de(d, QStringLiteral("Pago recibido")));
            pruebas::boton_de(d, QStringLiteral("Cobrar"))->click();
            QVERIFY(!d->isVisible());
        });
        QCOMPARE(v.actual, std::optional<QString>(QStringLiteral("tpv")));
        const auto idcuenta = cuenta_en_venta(v);
        // Checked before the optional is dereferenced on the next line.
        QVERIFY(idcuenta);
        const db::Filas lineas = ventas::_lineas(*idcuenta);
        QCOMPARE(lineas.size(), std::size_t(1));
        QCOMPARE(lineas[0]["referencia"].texto(), ref_de("Corte"));
        // The line carries the appointment's professional, not just its service.
        QCOMPARE(lineas[0]["codagente"].texto(), luis);

        // Again: the same ticket.
        v.ir(QStringLiteral("agenda"));
        en_dialogo(bloque(a, QStringLiteral("10:00 Carmen")),
                   [&](QWidget* d) { pruebas::boton_de(d, QStringLiteral("Cobrar"))->click(); });
        // Collecting twice must not open a second ticket for the same appointment.
        QCOMPARE(cuenta_en_venta(v), idcuenta);
    }

    void editar_senal_y_anular() {
        const auto id = cita("11:00", 40, "Rosa", marta, ref_de("Corte"));
        db::ejecutar("UPDATE tpv_cita SET pago_estado = 'pendiente', senal = 5 WHERE id = ?", {id});
        VentanaPrincipal v;
        v.show();
        auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
        v.ir(QStringLiteral("agenda"));

        // A stored 40 minutes sits in order among the usual lengths and does not follow the service.
        en_dialogo(bloque(a, QStringLiteral("11:00 Rosa")), [&](QWidget* d) {
            auto* dur = de<QComboBox>(d, "dur");
            QCOMPARE(items(dur), (QStringList{"15 min", "30 min", "40 min", "45 min", "60 min", "90 min", "120 min"}));
            QCOMPARE(dur->currentText(), QStringLiteral("40 min"));
            auto* srv = de<QComboBox>(d, "srv");
            srv->setCurrentIndex(srv->findData(ref_de("Tinte")));
            QCOMPARE(dur->currentText(), QStringLiteral("40 min"));
            QVERIFY(etiquetas_de(d).contains(QStringLiteral("Señal de 5,00 € pendiente de pago")));
            // Changed on purpose before "Pago recibido", together with the service above: the
            // checks after the dialog show that this button records the payment and drops the
            // other edits.
            de<SelectorHora>(d, "hora")->poner(QTime(8, 15));  // any time of day
            pruebas::boton_de(d, QStringLiteral("Pago recibido"))->click();
        });
        QCOMPARE(aviso(v), QStringLiteral("Pago recibido"));
        auto fila = db::uno("SELECT * FROM tpv_cita WHERE id = ?", {id});
        QCOMPARE((*fila)["pago_estado"].texto(), QStringLiteral("pagado"));
        QCOMPARE((*fila)["inicio"].texto(), YMD + " 11:00:00");  // nothing else was saved

        en_dialogo(bloque(a, QStringLiteral("11:00 Rosa")), [&](QWidget* d) {
            QVERIFY(!pruebas::boton_de(d, QStringLiteral("Pago recibido")));
            // The same change again, this time with "Guardar", which does store it. "Pago
            // recibido" is gone because the deposit is already paid.
            de<SelectorHora>(d, "hora")->poner(QTime(8, 15));
            pruebas::boton_de(d, QStringLiteral("Guardar"))->click();
        });
        fila = db::uno("SELECT * FROM tpv_cita WHERE id = ?", {id});
        QCOMPARE((*fila)["inicio"].texto(), YMD + " 08:15:00");
        // The unusual length survives saving instead of snapping to one of the standard ones.
        QCOMPARE((*fila)["duracion"].entero(), std::int64_t(40));
        // 08:15 is before opening time, so the block is found only if the grid has grown upwards
        // to include it.
        QVERIFY(bloque(a, QStringLiteral("08:15 Rosa")));

        en_dialogo(bloque(a, QStringLiteral("08:15 Rosa")),
                   [&](QWidget* d) { pruebas::boton_de(d, QStringLiteral("Anular cita"))->click(); });
        QVERIFY(citas::citas_del_dia(YMD).empty());
        QVERIFY(bloques(a).empty());
    }

    // In a new appointment the length follows the chosen service, unlike in a stored one, which
    // keeps its own.
    void nueva_sin_asignar_con_servicio_largo() {
        const QString largo = negocio::crear_producto(QStringLiteral("Mechas"), std::nullopt, "IVA21", 40.0);
        negocio::guardar_duracion(largo, 40);
        VentanaPrincipal v;
        v.show();
        auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
        v.ir(QStringLiteral("agenda"));
        en_dialogo(hueco(a, QStringLiteral("Nueva cita Sin asignar 10:15")), [&](QWidget* d) {
            QCOMPARE(de<QComboBox>(d, "ag")->currentText(), QStringLiteral("Sin asignar"));
            auto* srv = de<QComboBox>(d, "srv");
            auto* dur = de<QComboBox>(d, "dur");
            srv->setCurrentIndex(srv->findData(largo));
            QCOMPARE(items(dur).last(), QStringLiteral("40 min"));  // appended, not in order
            QCOMPARE(dur->currentText(), QStringLiteral("40 min"));
            srv->setCurrentIndex(srv->findData(ref_de("Corte")));
            QCOMPARE(dur->currentText(), QStringLiteral("30 min"));
            // The six usual lengths plus the 40 minutes added for "Mechas", which stays in the
            // list after another service is chosen.
            QCOMPARE(items(dur).size(), qsizetype(7));
            QTest::keyClicks(de<QLineEdit>(d, "nombre"), QStringLiteral("Sol"));
            pruebas::boton_de(d, QStringLiteral("Guardar"))->click();
        });
        const db::Filas c = citas::citas_del_dia(YMD);
        QCOMPARE(c.size(), std::size_t(1));
        QCOMPARE(c[0]["inicio"].texto(), YMD + " 10:15:00");
        QVERIFY(c[0]["codagente"].nulo());
        // Column 0 has the hours and 1 to 3 the professionals. With no overlap, "Sin asignar" is
        // the single column 4.
        QCOMPARE(bloques(a).at("10:15 Sol").columna, 4);

        // A charged appointment offers "Cancelar" alone.
        db::ejecutar("UPDATE tpv_cita SET estado = 'hecha'");
        a->pintar();
        en_dialogo(bloque(a, QStringLiteral("10:15 Sol")), [&](QWidget* d) {
            QStringList textos;
            // The time selector is itself a push button whose text is the hour, so it is left out
            // of the list of actions.
            for (auto* b : d->findChildren<QPushButton*>())
                if (!qobject_cast<SelectorHora*>(b)) textos << b->text();
            QCOMPARE(textos, QStringList{"Cancelar"});
        });
    }

private:
    // The texts of all labels under `w`, for finding a message without knowing which label shows
    // it.
    static QStringList etiquetas_de(QWidget* w) {
        QStringList r;
        for (auto* l : w->findChildren<QLabel*>()) r << l->text();
        return r;
    }
};

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(AgendaTest)
#include "agenda_test.moc"
