/*
 * Draws one day's appointments as a grid of professionals by time slot and opens the dialogs that
 * create, edit, charge or cancel them. The view keeps the shown day in `dia`; every way of
 * changing it ends in `pintar`, which reads the day's records again and builds a new grid. A click
 * on a gap or a block hands a record to `dialogo_cita`, which asks for a repaint after saving,
 * cancelling the appointment or marking a payment. `SelectorHora` is the touch button that dialog
 * uses to pick a time.
 */
#include "tpv/ui/agenda.h"

#include "tpv/citas.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/tema.h"
#include "tpv/util.h"

#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOption>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <set>

namespace tpv::ui {

namespace agenda {

// A gap has only a top border, so the stacked gaps themselves draw the line between one row and
// the next, and the transparent background lets the card show through.
const QString HUECO = QStringLiteral("QPushButton { background: transparent; border: 0; border-top: 1px solid ") +
                      tema::LINE +
                      QStringLiteral("; border-radius: 0; min-height: 0; padding: 0; } QPushButton:hover { "
                                     "background: rgba(255,255,255,0.05); }");

// Minutes since midnight as a padded clock time: 575 gives hour 9 and 575 - 540 = 35, so "09:35".
QString hhmm(int m) {
    const int h = static_cast<int>(std::floor(m / 60.0));
    const int min = m - h * 60;
    return QStringLiteral("%1:%2").arg(h, 2, 10, QLatin1Char('0')).arg(min, 2, 10, QLatin1Char('0'));
}

// An unsaved record for a tapped gap. It has no `id`, which is how `dialogo_cita` tells it from a
// stored one, and it starts at 30 minutes.
db::Fila cita_nueva(const QString& ymd, int minuto, const QString& codagente) {
    // The values below pair with these names by position, so both lists must keep the same order.
    // The names are built once and shared by each record made here.
    static const auto columnas = std::make_shared<const std::vector<QString>>(
        std::vector<QString>{QStringLiteral("inicio"), QStringLiteral("codagente"), QStringLiteral("duracion")});
    return db::Fila(columnas, {db::Valor(ymd + u' ' + hhmm(minuto) + QStringLiteral(":00")), db::Valor(codagente),
                               db::Valor(30)});
}

}  // namespace agenda

namespace {

using namespace agenda;

// A field of an appointment record; a new appointment lacks most of them, which read as null.
const db::Valor& campo_de(const db::Fila& ct, const char* nombre) {
    // Static because a reference to it is returned; a local would be gone by the time the caller
    // reads it. For the same reason the result must not outlive `ct` when the column does exist.
    static const db::Valor nulo;
    const QString n = QString::fromUtf8(nombre);
    return ct.tiene(n) ? ct[n] : nulo;
}

// Whole steps of a slot, exact halves to the even neighbour.
int pasos(double minutos) { return static_cast<int>(std::nearbyint(minutos / PASO)); }

// Selects the item whose data is `valor`; the first item when none has it.
void elegir(QComboBox* c, const QVariant& valor) { c->setCurrentIndex(std::max(0, c->findData(valor))); }

// Room for the longest date the field can show ("miércoles, 30 septiembre 2026") and its arrow.
int ancho_fecha(QDateEdit* e) {
    // The font has to be settled by the style before its widths are measured.
    e->ensurePolished();
    const QLocale l = e->locale();
    const QFontMetrics fm = e->fontMetrics();
    int dia = 0, mes = 0;
    for (int i = 1; i <= 7; ++i) dia = std::max(dia, fm.horizontalAdvance(l.dayName(i)));
    for (int i = 1; i <= 12; ++i) mes = std::max(mes, fm.horizontalAdvance(l.monthName(i)));
    QStyleOptionSpinBox o;
    o.initFrom(e);
    // Widest day plus widest month, whichever day or month they belong to, plus the fixed
    // characters and 12 px on either side. The height comes from the field's minimum, so the
    // caller sets that first.
    const QSize caja(dia + mes + fm.horizontalAdvance(QStringLiteral(", 30  2026")) + 2 * 12, e->minimumHeight());
    // The style adds its own frame and arrow to the contents' size.
    return e->style()->sizeFromContents(QStyle::CT_SpinBox, &o, caja, e).width() + 8;
}

}  // namespace

SelectorHora::SelectorHora(const QTime& hora) {
    setCursor(Qt::PointingHandCursor);
    // Buttons inside a dialog are auto-default in Qt, so Enter in a text field could otherwise
    // press this one and open the time picker.
    setAutoDefault(false);
    poner(hora);
    connect(this, &QPushButton::clicked, this, [this] { comun::hecho([this] { elegir(); }); });
}

// An invalid time, such as one parsed from an empty text, becomes the opening hour on the dot, so
// `hora_` is valid after this call.
void SelectorHora::poner(const QTime& hora) {
    hora_ = hora.isValid() ? hora : QTime(INICIO / 60, 0);
    setText(hora_.toString(QStringLiteral("HH:mm")));
}

// Picks a time in two taps: the hour only gets marked, the minutes then store the time and close.
// From 10:30, tapping 16 and then :00 gives 16:00. Cancelling leaves `hora_` untouched, since the
// hour tapped is held only in the local `h`. The handlers can capture locals by reference because
// `exec` does not return until the dialog closes.
void SelectorHora::elegir() {
    comun::Dialogo d(window(), QStringLiteral("Hora de la cita"), 440);
    int h = hora_.hour();
    auto* horas = new QGridLayout;
    horas->setSpacing(6);
    std::vector<QPushButton*> teclas_hora;
    // Marks one hour and clears the rest, relying on each button's position in `teclas_hora` being
    // its hour.
    const auto marcar = [&teclas_hora](int elegida) {
        for (int i = 0; i < static_cast<int>(teclas_hora.size()); ++i)
            comun::poner_clase(teclas_hora[static_cast<std::size_t>(i)],
                               i == elegida ? std::optional<QString>(QStringLiteral("sel")) : std::nullopt);
    };
    for (int i = 0; i < 24; ++i) {
        QPushButton* b = comun::boton(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')), [&, i] {
            h = i;
            marcar(i);
        }, {.alto = comun::ALTO_TACTIL});
        b->setAutoDefault(false);
        teclas_hora.push_back(b);
        // Four rows of six: hour 13 lands in row 2, column 1, counting from zero.
        horas->addWidget(b, i / 6, i % 6);
    }
    marcar(h);
    d.anadir(comun::etiqueta(QStringLiteral("Hora"), {.nota = true}));
    d.anadir(horas);
    auto* cuartos = new QHBoxLayout;
    cuartos->setSpacing(6);
    // A stored minute that is not a multiple of `PASO` has no button here, so none appears
    // selected.
    for (int m = 0; m < 60; m += PASO) {
        QPushButton* b = comun::boton(QStringLiteral(":%1").arg(m, 2, 10, QLatin1Char('0')), [&, m] {
            // `h` is read at the moment of the tap, through the reference, so it is the last hour
            // chosen and not the one the dialog opened with.
            poner(QTime(h, m));
            d.accept();
        }, {.clase = m == hora_.minute() ? QStringLiteral("sel") : QString(), .alto = comun::ALTO_TACTIL});
        b->setAutoDefault(false);
        cuartos->addWidget(b);
    }
    d.anadir(comun::etiqueta(QStringLiteral("Minutos"), {.nota = true}));
    d.anadir(cuartos);
    d.boton(QStringLiteral("Cancelar"))->setMinimumHeight(comun::ALTO_TACTIL);
    d.exec();
}

// Builds the toolbar and an empty scroll area. The grid itself is not painted here; it first
// appears when `mostrar` or one of the date controls calls `pintar`.
AgendaVista::AgendaVista(VentanaPrincipal* app_) : app(app_), dia(util::ahora().date()) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(14, 12, 14, 12);
    lay->setSpacing(10);
    fecha = new QDateEdit;
    comun::con_calendario(fecha);
    fecha->setDisplayFormat(QStringLiteral("dddd, d MMMM yyyy"));
    connect(fecha, &QDateEdit::dateChanged, this, [this](QDate q) { comun::hecho([&] { _cambio_fecha(q); }); });
    // The toolbar buttons refuse focus, so tapping one does not take it from the widget that has
    // it.
    const auto boton = [](const QString& texto, comun::Accion fn, const QString& clase = {}) {
        QPushButton* b = comun::boton(texto, [fn = std::move(fn)] { comun::hecho(fn); }, {.clase = clase, .alto = 44});
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    QPushButton* antes = boton(QStringLiteral("‹"), [this] { mover(-1); });
    QPushButton* despues = boton(QStringLiteral("›"), [this] { mover(1); });
    for (QPushButton* b : {antes, despues}) b->setMinimumWidth(52);
    // Must come before the width, because `ancho_fecha` reads the minimum height.
    fecha->setMinimumHeight(44);
    fecha->setMinimumWidth(ancho_fecha(fecha));
    lay->addLayout(comun::fila({antes, fecha, despues, boton(QStringLiteral("Hoy"), [this] { hoy(); }), comun::stretch,
                                boton(QStringLiteral("Venta sin cita"),
                                      [this] { app->ir(QStringLiteral("tpv"), {.nuevo = true}); },
                                      QStringLiteral("primario"))}));
    scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    lay->addWidget(scroll, 1);
}

// Without a valid day in the options the view stays on the day it had, and is repainted with fresh
// data all the same.
void AgendaVista::mostrar(const Opciones& o) {
    if (o.dia && o.dia->isValid()) dia = *o.dia;
    pintar();
}

void AgendaVista::mover(int n) {
    dia = dia.addDays(n);
    pintar();
}

void AgendaVista::hoy() {
    dia = util::ahora().date();
    pintar();
}

void AgendaVista::_cambio_fecha(const QDate& q) {
    // Choosing the day already shown does not rebuild the grid.
    if (q == dia) return;
    dia = q;
    pintar();
}

// Rebuilds the whole grid in stages: read the data, turn each appointment into a column and a run
// of rows, split overlapping ones into lanes, then create the widgets and swap them in. `dia` must
// be set before the call.
void AgendaVista::pintar() {
    {
        // `dia` is already the new date, so the field only has to follow it; blocking its signals
        // keeps `dateChanged` from calling back into the view while it paints.
        const QSignalBlocker bloqueo(fecha);
        fecha->setDate(dia);
    }
    const QString ymd = dia.toString(Qt::ISODate);
    std::vector<std::pair<QString, QString>> cols;
    for (const negocio::Agente& a : negocio::agentes()) cols.emplace_back(a.codagente, a.nombre);
    // The empty code gives appointments without a professional a column of their own. It must stay
    // last, since the search below falls back to the last column.
    cols.emplace_back(QString(), QStringLiteral("Sin asignar"));
    // The blocks keep pointers into this list, so it has to stay alive and unchanged until the
    // buttons are made.
    const db::Filas citas = citas::citas_del_dia(ymd);
    std::map<QString, db::Fila> servicios;
    // `emplace` keeps the first product if two share a reference.
    for (const db::Fila& p : negocio::productos()) servicios.emplace(p["referencia"].texto(), p);
    // Where each block goes, worked out before any widget is made so a bad start leaves the old grid.
    struct Bloque {
        const db::Fila* ct;
        int columna, fila, alto;
        int carril = 0, carriles = 1;  // place among the blocks it overlaps, side by side
    };
    std::vector<Bloque> bloques;
    // The rows span the working hours and reach every appointment of the day, early, late or
    // running past closing time (to midnight): each is drawn at its own time, never piled on
    // the first or last row where it would look like a clash.
    constexpr int DIA_MIN = 24 * 60;
    int desde = INICIO, hasta = FIN;
    for (const db::Fila& ct : citas) {
        const QString cod = campo_de(ct, "codagente").texto();
        // An appointment whose professional is not among the columns is shown under "Sin asignar"
        // and so is not lost from the grid.
        int col = static_cast<int>(cols.size()) - 1;
        for (int i = 0; i < static_cast<int>(cols.size()); ++i)
            if (cols[i].first == cod) {
                col = i;
                break;
            }
        const QTime t = citas::_inicio(ct["inicio"].texto()).time();
        // Snaps the start to the nearest slot. With a `PASO` of 15, 10:10 is minute 610, 40.67
        // steps, so it is drawn at 41 * 15 = 615, or 10:15. A start near midnight may round up to
        // 24:00; the clamp brings it back to the last slot.
        const int empieza = std::clamp(pasos(t.hour() * 60 + t.minute()) * PASO, 0, DIA_MIN - PASO);
        const auto minutos = std::clamp<long long>(ct["duracion"].entero(), 0, DIA_MIN);
        // A block takes at least one row, even with a duration of zero, and stops at midnight.
        // With the same `PASO`, 40 minutes rounds to 3 steps, so a block from 615 ends at 660.
        const int termina = std::min(empieza + std::max(1, pasos(static_cast<double>(minutos))) * PASO, DIA_MIN);
        desde = std::min(desde, empieza);
        hasta = std::max(hasta, termina);
        // `fila` holds the start minute until the first row is known.
        bloques.push_back({&ct, col, empieza, (termina - empieza) / PASO});
    }
    std::vector<int> franjas;
    for (int m = desde; m < hasta; m += PASO) franjas.push_back(m);
    const int n_slots = static_cast<int>(franjas.size());
    // From start minute to row: if the grid begins at 540 and `PASO` is 15, minute 615 becomes row
    // 5. This has to wait until every appointment has had its chance to move `desde`.
    for (Bloque& b : bloques) b.fila = (b.fila - desde) / PASO;
    // Each column is split into as many equal parts as any of its groups of overlapping blocks
    // needs (the least common multiple, so every group divides it evenly).
    std::vector<int> partes(cols.size(), 1);
    for (int c = 0; c < static_cast<int>(cols.size()); ++c) {
        std::vector<Bloque*> suyos;
        for (Bloque& b : bloques)
            if (b.columna == c) suyos.push_back(&b);
        // Lane assignment needs the blocks in order of start; the stable sort keeps those starting
        // together in the order they were read.
        std::stable_sort(suyos.begin(), suyos.end(), [](const Bloque* a, const Bloque* b) { return a->fila < b->fila; });
        std::vector<Bloque*> grupo;
        std::vector<int> fin_carril;  // the row where each lane of the group frees up
        int fin_grupo = 0;
        // Ends a group: its blocks all learn how many lanes it needed, and the column's parts grow
        // to a multiple of that number. On an empty group it does nothing, which covers the first
        // block and a column with none.
        const auto cerrar = [&] {
            for (Bloque* b : grupo) b->carriles = static_cast<int>(fin_carril.size());
            if (!grupo.empty()) partes[c] = std::lcm(partes[c], static_cast<int>(fin_carril.size()));
            grupo.clear();
            fin_carril.clear();
        };
        for (Bloque* b : suyos) {
            // A block that starts when everything before it has finished, or later, overlaps none
            // of them and opens a new group. Touching is not overlapping: rows 2 to 4 and a block
            // starting at row 5 stay apart.
            if (b->fila >= fin_grupo) cerrar();
            // Takes the first lane already free at this row. For blocks on rows 0-3, 1-2 and 3-4,
            // the third reuses lane 1, so the group needs two lanes and not three.
            const auto libre = std::find_if(fin_carril.begin(), fin_carril.end(), [&](int f) { return f <= b->fila; });
            // The lane number is taken before the vector grows, because `push_back` can invalidate
            // the iterator.
            b->carril = static_cast<int>(libre - fin_carril.begin());
            if (libre == fin_carril.end()) fin_carril.push_back(0);
            fin_carril[b->carril] = b->fila + b->alto;
            fin_grupo = std::max(fin_grupo, b->fila + b->alto);
            grupo.push_back(b);
        }
        // The last group has no later block to close it.
        cerrar();
    }
    // Grid column 0 belongs to the hour labels, so the first professional starts at 1. If that one
    // has 2 parts, the next starts at 3.
    std::vector<int> primera(cols.size(), 1);  // the grid column where each column starts
    int todas = 1;
    for (std::size_t c = 0; c < cols.size(); ++c) {
        if (c > 0) primera[c] = primera[c - 1] + partes[c - 1];
        todas = std::lcm(todas, partes[c]);
    }

    auto* rejilla = new QWidget;
    rejilla->setObjectName(QStringLiteral("rejilla"));
    rejilla->setAttribute(Qt::WA_StyledBackground);
    rejilla->setStyleSheet(QStringLiteral("QWidget#rejilla { background: ") + tema::CARD +
                           QStringLiteral("; border-radius: 12px; }"));
    auto* grid = new QGridLayout(rejilla);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(0);
    grid->setColumnMinimumWidth(0, 56);
    for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
        // A long name ends in "…" rather than widening its column past the screen.
        QLabel* cab = comun::etiqueta(cols[i].second, {.ajustar = false, .recortar = true});
        cab->setAlignment(Qt::AlignCenter);
        cab->setStyleSheet(QStringLiteral("font-weight: 650; padding: 8px; border-bottom: 1px solid ") + tema::LINE2 +
                           u';');
        grid->addWidget(cab, 0, primera[i], 1, partes[i]);
        // 150 px for the whole column, the spacing between its parts included.
        const int ancho = (150 - (partes[i] - 1) * grid->horizontalSpacing()) / partes[i];
        // With 3 parts and a spacing of 6, each gets (150 - 12) / 3 = 46 px. The stretch evens out
        // the professionals: for columns of 2 and 3 parts `todas` is 6, so the parts weigh 3 and 2
        // and both columns add up to 6.
        for (int p = 0; p < partes[i]; ++p) {
            grid->setColumnStretch(primera[i] + p, todas / partes[i]);
            grid->setColumnMinimumWidth(primera[i] + p, ancho);
        }
    }
    for (int r = 0; r < n_slots; ++r) {
        const int m = franjas[r];
        // Only full hours get a text; the other rows keep an empty label of the same height.
        QLabel* hora = comun::etiqueta(m % 60 == 0 ? hhmm(m) : QString(), {.nota = true, .ajustar = false});
        hora->setAlignment(Qt::AlignRight | Qt::AlignTop);
        hora->setFixedHeight(ALTO);
        grid->addWidget(hora, r + 1, 0);
        for (int i = 0; i < static_cast<int>(cols.size()); ++i) {
            auto* hueco = new QPushButton;
            hueco->setStyleSheet(HUECO);
            hueco->setFixedHeight(ALTO);
            hueco->setCursor(Qt::PointingHandCursor);
            hueco->setFocusPolicy(Qt::NoFocus);
            hueco->setAutoDefault(false);
            hueco->setToolTip(QStringLiteral("Nueva cita ") + cols[i].second + u' ' + hhmm(m));
            const db::Fila nueva = cita_nueva(ymd, m, cols[i].first);
            connect(hueco, &QPushButton::clicked, this, [this, nueva] { comun::hecho([&] { dialogo_cita(nueva); }); });
            // The gap spans all the parts of its column, so free time is one target however finely
            // the column is split.
            grid->addWidget(hueco, r + 1, primera[i], 1, partes[i]);
        }
    }
    // Added after the gaps so that they stack above them and take the click where both share
    // cells. A product no longer found leaves the block without a service line.
    for (const Bloque& b : bloques) {
        const auto s = servicios.find(campo_de(*b.ct, "referencia").texto());
        // Exact, since the parts are a multiple of the lanes of each group: with 6 parts, a block
        // in a group of 2 lanes takes 3 and one in a group of 3 takes 2.
        const int ancho = partes[b.columna] / b.carriles;
        grid->addWidget(_boton_cita(*b.ct, s == servicios.end() ? std::nullopt : std::optional<db::Fila>(s->second),
                                    b.alto),
                        b.fila + 1, primera[b.columna] + b.carril * ancho, b.alto, ancho);
    }

    auto* envoltura = new QWidget;
    auto* vl = new QVBoxLayout(envoltura);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->addWidget(rejilla);
    // The stretch absorbs spare height in a tall window; otherwise the rows would be spread out to
    // fill it.
    vl->addStretch(1);
    // The grid being replaced may hold the very button whose click led here through the dialog, so
    // it is not destroyed now. `takeWidget` keeps `setWidget` from deleting it; it waits, hidden
    // and owned by the view, until the next paint schedules its deletion. On the first paint there
    // is none.
    if (_anterior) _anterior->deleteLater();
    _anterior = scroll->takeWidget();
    if (_anterior) {
        _anterior->hide();
        _anterior->setParent(this);
    }
    scroll->setWidget(envoltura);
}

// Builds the button for one appointment; `filas` is its height in grid rows and decides how many
// lines of text fit.
QPushButton* AgendaVista::_boton_cita(const db::Fila& ct, const std::optional<db::Fila>& prod, int filas) {
    const QString estado = campo_de(ct, "estado").texto();
    // Done takes precedence over the payment, so a finished appointment is never drawn in the
    // warning colour.
    const QString col = estado == u"hecha" ? tema::OK
                        : campo_de(ct, "pago_estado").texto() == u"pendiente" ? tema::WARN
                                                                             : tema::ACCENT;
    const double alfa = col == tema::OK ? 0.12 : col == tema::WARN ? 0.14 : 0.16;
    auto* b = new QPushButton;
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    b->setStyleSheet(QStringLiteral("QPushButton { min-height: 0; background: ") + tema::mezcla(col, alfa) +
                     QStringLiteral("; border: 0; border-left: 3px solid ") + col +
                     QStringLiteral("; border-radius: 8px; text-align: left; padding: 4px 8px; margin: 1px 0; } "
                                    "QPushButton:hover { background: ") +
                     tema::mezcla(col, 0.26) + QStringLiteral("; }"));
    auto* lay = new QVBoxLayout(b);
    lay->setContentsMargins(8, 3, 8, 3);
    lay->setSpacing(0);
    QStringList notas;
    if (prod) notas << (*prod)["descripcion"].texto();
    if (estado == u"hecha") notas << QStringLiteral("Cobrada");
    const auto linea = [](const QString& texto, bool nota) {
        QLabel* l = comun::etiqueta(texto, {.nota = nota, .ajustar = false, .recortar = true});
        // Lets clicks pass through the text to the button beneath.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        return l;
    };
    // The start is read as "yyyy-MM-dd HH:mm:ss", so the five characters from position 11 are the
    // time: "2026-09-30 10:15:00" gives "10:15".
    QLabel* primera = linea(ct["inicio"].texto().mid(11, 5) + u' ' + campo_de(ct, "nombre_cliente").texto(), false);
    primera->setStyleSheet(QStringLiteral("font-weight: 650;"));
    // Applies the bold font now, so the line height measured next is that of the text as drawn.
    primera->ensurePolished();
    // A short block has room for fewer lines than it has texts: the notes then share the last
    // line, and a one-row block puts them beside the time and customer.
    const int caben = std::max(1, (filas * ALTO - 3 - 3) / QFontMetrics(primera->font()).lineSpacing());
    if (caben == 1 && !notas.isEmpty()) {
        auto* fila = new QHBoxLayout;
        fila->setSpacing(8);
        fila->addWidget(primera);
        fila->addWidget(linea(notas.join(QStringLiteral(" · ")), true), 1);
        lay->addLayout(fila);
    } else {
        lay->addWidget(primera);
        // Notes are folded from the end until they fit: with room for two lines, the service and
        // "Cobrada" become one note. There is something to fold into because `caben` is at least 2
        // here whenever there are notes.
        while (notas.size() > caben - 1) {
            const QString ultima = notas.takeLast();
            notas.last() += QStringLiteral(" · ") + ultima;
        }
        for (const QString& n : notas) lay->addWidget(linea(n, true));
    }
    lay->addStretch(1);
    b->setToolTip(notas.isEmpty() ? primera->text() : primera->text() + u'\n' + notas.join(QStringLiteral(" · ")));
    // The record is captured by value, as `ct` refers to the list in `pintar`, which is gone when
    // the click comes.
    connect(b, &QPushButton::clicked, this, [this, ct] { comun::hecho([&] { dialogo_cita(ct); }); });
    return b;
}

// --- appointment dialog ---------------------------------------------------------------

void AgendaVista::dialogo_cita(const db::Fila& cita) {
    // Shows one appointment for editing, with buttons according to its state. A new one offers
    // only cancel and save; a pending one can also be cancelled as an appointment, charged, or
    // have its deposit marked as received; in any other state only "Cancelar" is left, so changes
    // to the fields cannot be saved.
    const db::Fila ct = cita;  // the caller's record may go with the grid that held it
    const db::Valor& id_v = campo_de(ct, "id");
    const bool nueva = id_v.nulo() || id_v.entero() == 0;
    const std::int64_t id = nueva ? 0 : id_v.entero();
    const QString estado = campo_de(ct, "estado").texto();
    const bool pendiente = estado == u"pendiente";
    const QString inicio = campo_de(ct, "inicio").texto();

    comun::Dialogo d(app, nueva ? QStringLiteral("Nueva cita") : QStringLiteral("Cita"));
    auto* nombre = new QLineEdit(campo_de(ct, "nombre_cliente").texto());
    nombre->setMaxLength(100);
    auto* tel = new QLineEdit(campo_de(ct, "telefono").texto());
    tel->setMaxLength(30);
    auto* hora = new SelectorHora(QTime::fromString(inicio.mid(11, 5), QStringLiteral("HH:mm")));
    auto* dur = new QComboBox;
    auto* ag = new QComboBox;
    auto* srv = new QComboBox;
    const std::pair<QWidget*, const char*> campos[] = {{nombre, "nombre"}, {tel, "tel"}, {hora, "hora"},
                                                       {dur, "dur"},       {ag, "ag"},     {srv, "srv"}};
    for (const auto& [w, n] : campos) {
        w->setObjectName(QString::fromUtf8(n));
        w->setMinimumHeight(40);
    }
    hora->setMinimumHeight(comun::ALTO_TACTIL);  // a button: tapped, not typed in
    d.anadir(comun::campo(QStringLiteral("Cliente"), nombre));
    d.anadir(comun::campo(QStringLiteral("Teléfono"), tel));
    d.anadir(comun::fila({comun::campo(QStringLiteral("Hora"), hora), comun::campo(QStringLiteral("Duración"), dur)}));
    d.anadir(comun::campo(QStringLiteral("Profesional"), ag));
    d.anadir(comun::campo(QStringLiteral("Servicio"), srv));

    // A missing or zero duration is taken as 30 minutes. The stored value joins the standard ones
    // in the set, which sorts them and drops a repeat, so an unusual length stays selectable and
    // is not changed by opening the dialog.
    const long long guardada = campo_de(ct, "duracion").entero();
    const int minutos = guardada == 0 ? 30 : static_cast<int>(guardada);
    std::set<int> duraciones(DURACIONES.begin(), DURACIONES.end());
    duraciones.insert(minutos);
    for (int m : duraciones) dur->addItem(QString::number(m) + QStringLiteral(" min"), m);
    elegir(dur, minutos);
    ag->addItem(QStringLiteral("Sin asignar"), QString());
    for (const negocio::Agente& a : negocio::agentes()) ag->addItem(a.nombre, a.codagente);
    elegir(ag, campo_de(ct, "codagente").texto());
    srv->addItem(QStringLiteral("—"), QString());
    for (const db::Fila& p : negocio::productos())
        srv->addItem(p["descripcion"].texto() + QStringLiteral(" · ") + util::eur(p["pvp"].real()),
                     p["referencia"].texto());
    elegir(srv, campo_de(ct, "referencia").texto());

    // Connected only now, so the initial choice does not touch the duration.
    connect(srv, &QComboBox::currentIndexChanged, &d, [=] {
        comun::hecho([&] {
            const QString ref = srv->currentData().toString();
            const auto prod = ref.isEmpty() ? std::nullopt : negocio::producto(ref);
            // Only a new appointment takes the service's duration; for a stored one the length
            // already agreed stays when the service changes. A service with a duration of zero
            // changes nothing either.
            if (!nueva || !prod) return;
            const long long m = (*prod)["duracion"].entero();
            if (m == 0) return;
            // A length missing from the list is added first, since otherwise there would be no
            // item to select.
            if (dur->findData(static_cast<int>(m)) < 0)
                dur->addItem(QString::number(m) + QStringLiteral(" min"), static_cast<int>(m));
            dur->setCurrentIndex(dur->findData(static_cast<int>(m)));
        });
    });

    const bool senal_pendiente = pendiente && campo_de(ct, "pago_estado").texto() == u"pendiente";
    if (senal_pendiente)
        d.anadir(comun::etiqueta(QStringLiteral("Señal de ") + util::eur(campo_de(ct, "senal").real()) +
                                     QStringLiteral(" pendiente de pago"),
                                 {.nota = true}));

    const auto repintar = [this] { comun::hecho([this] { pintar(); }); };
    d.boton(QStringLiteral("Cancelar"));
    if (!nueva && senal_pendiente)
        d.boton(QStringLiteral("Pago recibido"), [&] {
            // On failure the dialog stays open and the grid is left as it was; the other actions
            // follow the same order of work first, then close, then repaint.
            if (!comun::hecho([&] { citas::marcar_pagada(id); })) return;
            d.accept();
            comun::alerta(QStringLiteral("Pago recibido"));
            repintar();
        });
    if (!nueva && pendiente) {
        d.boton(
            QStringLiteral("Anular cita"),
            [&] {
                if (!comun::hecho([&] { citas::anular_cita(id); })) return;
                d.accept();
                repintar();
            },
            false, QStringLiteral("peligro"));
        d.boton(QStringLiteral("Cobrar"), [&] {
            // Turns the appointment into an account and moves to the "tpv" view with it, so there
            // is no repaint here.
            const auto idcuenta = comun::ejecutar([&] { return citas::cita_a_cuenta(id); });
            if (!idcuenta) return;
            d.accept();
            app->ir(QStringLiteral("tpv"), {.idcuenta = *idcuenta});
        });
    }
    if (nueva || pendiente)
        d.boton(
            QStringLiteral("Guardar"),
            [&] {
                // The day comes from the original start and only the time from the picker:
                // "2026-09-30 10:15:00" with 16:00 chosen gives "2026-09-30 16:00". An empty `id`
                // stands for a new appointment.
                citas::DatosCita datos{
                    .id = nueva ? util::Entrada(QString()) : util::Entrada(static_cast<double>(id)),
                    .inicio = inicio.left(10) + u' ' + hora->hora().toString(QStringLiteral("HH:mm")),
                    .duracion = static_cast<double>(dur->currentData().toInt()),
                    .codagente = ag->currentData().toString(),
                    .nombre_cliente = nombre->text(),
                    .telefono = tel->text(),
                    .referencia = srv->currentData().toString(),
                };
                if (!comun::ejecutar([&] { return citas::guardar_cita(datos); })) return;
                d.accept();
                repintar();
            },
            true);
    nombre->setFocus();
    // Blocks until the dialog closes, which keeps alive the locals that the button handlers hold
    // by reference.
    d.exec();
}

}  // namespace tpv::ui
