/*
 * Draws the room screen afresh on every paint: SalaVista::pintar asks hosteleria and ventas for
 * the current state, then refills the tabs, the tile grid and the bottom bar. Paints come from
 * mostrar, a timer, a resize or a tap on a tab, and between them zona_sel remembers the chosen
 * zone. A tap on a BotonMesa calls back into abrir_mesa, which moves to the sale screen. mostrar
 * starts the timer and hideEvent stops it, so the view has to be entered through mostrar to keep
 * itself up to date.
 */
#include "tpv/ui/sala.h"

#include "tpv/ui/comun.h"
#include "tpv/ui/tema.h"
#include "tpv/util.h"
#include "tpv/ventas.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tpv::ui {

namespace sala {

// Minutes come from integer division and never turn into hours: 59 gives "menos de 1 min", 150
// gives "2 min" and 7200 gives "120 min". The empty text for no value is what lets BotonMesa leave
// the piece out.
QString _tiempo(std::optional<std::int64_t> segundos) {
    if (!segundos) return {};
    if (*segundos < 60) return QStringLiteral("menos de 1 min");
    return QString::number(*segundos / 60) + QStringLiteral(" min");
}

// A width of 1366 gives 8 columns, 0 gives 5, and 300 would give 1 but is raised to 2. The lower
// bound also keeps pintar from dividing by zero when it places the tiles.
int columnas(int ancho) { return std::max(2, (ancho == 0 ? 1000 : ancho) / 170); }

}  // namespace sala

// --- table tile ------------------------------------------------------------------

BotonMesa::BotonMesa(const hosteleria::MesaSala& m, std::function<void(std::int64_t)> fn)
    : idmesa(m.id), ocupada(m.idcuenta && *m.idcuenta != 0) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
    const QString color = ocupada ? tema::WARN : tema::OK;
    // Equal minimum and maximum heights keep the rows even, whether a tile holds two texts or
    // four. One base colour at several opacities makes the background, border and hover.
    setStyleSheet(QStringLiteral("QPushButton { min-height: 118px; max-height: 118px; border-radius: 14px; background: ") +
                  tema::mezcla(color, ocupada ? 0.14 : 0.08) + QStringLiteral("; border: 1px solid ") +
                  tema::mezcla(color, 0.55) + QStringLiteral("; }QPushButton:hover { background: ") +
                  tema::mezcla(color, 0.22) + QStringLiteral("; }"));
    auto* lay = new QVBoxLayout(this);
    lay->setSpacing(2);
    // Narrow margins leave the texts the whole tile, and the details a second line when they need it.
    lay->setContentsMargins(4, 6, 4, 6);
    const auto poner = [lay](const QString& texto, bool nota, const QString& estilo, int estirar = 0) {
        QLabel* l = comun::etiqueta(texto, {.nota = nota, .ajustar = false, .recortar = true});
        l->setAlignment(Qt::AlignCenter);
        // The mouse passes through the labels to the button, so a tap on a text counts as a tap on
        // the tile.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (!estilo.isEmpty()) l->setStyleSheet(estilo);
        lay->addWidget(l, estirar);
    };
    poner(m.nombre, false, QStringLiteral("font-size: 24px; font-weight: 750;"));
    if (ocupada) poner(util::eur(m.total), false, QStringLiteral("font-size: 17px; font-weight: 700;"));
    poner((ocupada ? QStringLiteral("● ") : QStringLiteral("○ ")) + m.estado, true, {});
    if (ocupada) {
        // Empty pieces are dropped before joining, so no separator is left hanging: 1500 seconds,
        // nobody responsible and 4 diners read "25 min · 4 comensales".
        QStringList piezas;
        for (const QString& p : {sala::_tiempo(m.segundos), m.responsable.value_or(QString()),
                                 m.comensales && *m.comensales != 0
                                     ? QString::number(*m.comensales) + QStringLiteral(" comensales")
                                     : QString()})
            if (!p.isEmpty()) piezas << p;
        // The spare height goes to the details, which may then take two lines.
        poner(piezas.join(QStringLiteral(" · ")), true, QStringLiteral("font-size: 12px;"), 1);
    }
    connect(this, &QPushButton::clicked, this, [this, fn = std::move(fn)] { fn(idmesa); });
}

// --- room screen -------------------------------------------------------------------

SalaVista::SalaVista(VentanaPrincipal* app_) : app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(16, 14, 16, 14);
    lay->setSpacing(12);
    pestanas = new QHBoxLayout;
    pestanas->setSpacing(8);
    lay->addLayout(pestanas);
    scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    lay->addWidget(scroll, 1);
    barras = new QHBoxLayout;
    barras->setSpacing(8);
    lay->addLayout(barras);
    t = new QTimer(this);
    t->setInterval(15000);
    // The timer is only wired here; mostrar starts it.
    connect(t, &QTimer::timeout, this, [this] { comun::hecho([this] { pintar(); }); });
}

void SalaVista::mostrar(const Opciones&) {
    // Painting comes first: if it throws, the timer is not started.
    pintar();
    t->start();
}

void SalaVista::hideEvent(QHideEvent* e) {
    t->stop();
    QWidget::hideEvent(e);
}

void SalaVista::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The column count depends on the width, so a new size needs a new grid. While hidden nothing
    // is drawn, as mostrar paints on entry.
    if (isVisible()) comun::hecho([this] { pintar(); });
}

void SalaVista::abrir_mesa(std::int64_t idmesa) {
    // An empty result leaves the user in the room; the sale screen opens only with a ticket id in
    // hand.
    const auto id = comun::ejecutar([&] { return ventas::abrir_cuenta(std::nullopt, idmesa, app->operador); });
    if (id) app->ir(QStringLiteral("tpv"), {.idcuenta = *id});
}

void SalaVista::pintar() {
    const std::vector<hosteleria::ZonaSala> zonas = hosteleria::sala();
    // An unset zona_sel equals no zone id, so the first paint picks the first zone, and so does a
    // paint after the chosen zone has gone.
    if (!zonas.empty() && std::none_of(zonas.begin(), zonas.end(), [&](const auto& z) { return z.id == zona_sel; }))
        zona_sel = zonas.front().id;

    comun::vaciar(pestanas);
    // Points into zonas, which stays alive and unchanged until the end of this paint.
    const hosteleria::ZonaSala* elegida = nullptr;
    for (const hosteleria::ZonaSala& z : zonas) {
        const auto libres = std::count_if(z.mesas.begin(), z.mesas.end(), [](const auto& m) { return !m.idcuenta; });
        const auto ocupadas = static_cast<long long>(z.mesas.size()) - libres;
        const QString texto = z.nombre + QStringLiteral(" · %1 libres / %2 ocupadas").arg(libres).arg(ocupadas);
        // Copied because the click comes long after zonas has been destroyed.
        const std::int64_t idzona = z.id;
        QPushButton* tab = comun::boton(
            texto,
            [this, idzona] {
                zona_sel = idzona;
                comun::hecho([this] { pintar(); });
            },
            {.alto = 44});
        tab->setFocusPolicy(Qt::NoFocus);
        comun::poner_clase(tab, z.id == zona_sel ? QStringLiteral("sel") : QString());
        pestanas->addWidget(tab);
        if (!elegida && z.id == zona_sel) elegida = &z;
    }
    pestanas->addStretch(1);

    auto* rejilla = new QWidget;
    auto* grid = new QGridLayout(rejilla);
    grid->setSpacing(12);
    grid->setAlignment(Qt::AlignTop);
    if (zonas.empty())
        grid->addWidget(comun::etiqueta(QStringLiteral("No hay mesas. Créalas en Configuración → Mesas."), {.nota = true}),
                        0, 0);
    const int cols = sala::columnas(scroll->width());
    if (elegida) {
        int i = 0;
        for (const hosteleria::MesaSala& m : elegida->mesas) {
            // Tiles fill row by row: with 5 columns the seventh table (i = 6) lands in row 1,
            // column 1.
            grid->addWidget(new BotonMesa(m, [this](std::int64_t idmesa) { abrir_mesa(idmesa); }), i / cols, i % cols);
            ++i;
        }
    }
    // Every column gets the same share, even an empty one, so two tables in a 5-column room do not
    // swell to half the width each.
    for (int c = 0; c < cols; ++c) grid->setColumnStretch(c, 1);
    // Taken out before the new grid goes in: a bare setWidget would delete it at once.
    if (QWidget* viejo = scroll->takeWidget()) viejo->deleteLater();
    scroll->setWidget(rejilla);

    comun::vaciar(barras);
    const auto boton_barra = [this](const QString& texto, comun::Accion fn, const comun::OpcionesBoton& o) {
        QPushButton* b = comun::boton(texto, [fn = std::move(fn)] { comun::hecho(fn); }, o);
        b->setFocusPolicy(Qt::NoFocus);
        barras->addWidget(b);
    };
    boton_barra(QStringLiteral("Barra rápida"), [this] { app->ir(QStringLiteral("tpv"), {.nuevo = true}); },
                {.clase = QStringLiteral("primario"), .alto = 50});
    for (const util::Json& c : ventas::cuentas_abiertas()) {
        const std::int64_t id = c["id"].get<std::int64_t>();
        boton_barra(QStringLiteral("Barra #%1 · ").arg(id) + util::eur(c["total"].get<double>()),
                    [this, id] { app->ir(QStringLiteral("tpv"), {.idcuenta = id}); }, {.alto = 50});
    }
    // The stretch keeps the quick sale and open tickets at the left and the lists at the right.
    barras->addStretch(1);
    const auto aparcadas = ventas::cuentas_apartadas().size();
    boton_barra(QStringLiteral("Aplazados (%1)").arg(aparcadas), [this] { app->ir(QStringLiteral("aplazados")); },
                {.icono = QStringLiteral("aplazados"), .alto = 50});
    boton_barra(QStringLiteral("Tickets"), [this] { app->ir(QStringLiteral("ventas")); },
                {.icono = QStringLiteral("ventas"), .alto = 50});
}

}  // namespace tpv::ui
