/*
 * Builds the start menu as a page of tiles and runs the actions behind them. Each call to pintar()
 * reads the operator's rights, the business type and the pending counts again, describes the tiles
 * as groups of Entrada, and swaps a newly built page into the scroll area. A Tile hands its click
 * to comun::hecho, and the wrappers made in pintar() send the actions, except the one that quits,
 * through con_operador first. Because a tile's action can repaint the menu that holds it, the old
 * page is released later, from the event loop.
 */
#include "tpv/ui/menu.h"

#include "tpv/ui/listas.h"

#include "tpv/comercio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/tema.h"
#include "tpv/ventas.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace tpv::ui {

namespace {

std::size_t _por_pedir() { return comercio::por_pedir().size(); }

constexpr int CUADRO = 46;  // side of the tinted square behind a tile's icon

// The tile's icon on its tinted, rounded square; kept with the drawings.
QPixmap icono_en_cuadro(const QString& icono) {
    const qreal escala = qApp->devicePixelRatio();
    // The key holds both the icon and the scale, so a screen with another pixel ratio gets its own
    // drawing.
    QPixmap pm = QPixmap::fromImage(tema::dibujo(QStringLiteral("cuadro:%1:%2").arg(icono).arg(escala), [&] {
        const QString color = tema::color_tile(icono);
        // The image is sized in device pixels but painted in logical ones: at a ratio of 1.5 it is
        // 69 pixels a side, and the code below still draws on a 46 by 46 square.
        QImage im(QSize(CUADRO, CUADRO) * escala, QImage::Format_ARGB32_Premultiplied);
        im.setDevicePixelRatio(escala);
        im.fill(Qt::transparent);
        QPainter p(&im);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fondo(color), borde(color);
        fondo.setAlphaF(0.16f);
        borde.setAlphaF(0.3f);
        p.setPen(QPen(borde, 1));
        p.setBrush(fondo);
        // The half-pixel inset centres the 1 px border on whole pixels, which keeps it sharp and
        // inside the image.
        p.drawRoundedRect(QRectF(0.5, 0.5, CUADRO - 1, CUADRO - 1), 11.5, 11.5);
        constexpr int ICONO = 24;
        tema::icono(icono, color, ICONO).paint(&p, QRect((CUADRO - ICONO) / 2, (CUADRO - ICONO) / 2, ICONO, ICONO));
        return im;
    }));
    // Without the ratio, a 69-pixel pixmap would count as 69 wide and be cut off by the 46 px
    // label.
    pm.setDevicePixelRatio(escala);
    return pm;
}

// What one tile needs. pintar() fills it by position, so the order of the fields matters; clave
// picks both the icon and its colour.
struct Entrada {
    QString clave, titulo, ayuda;
    std::function<void()> accion;
    bool aviso = false;  // help text in the warning style
};

}  // namespace

// Lays the icon and the two text lines out inside the button. It takes no parent: the grid layout
// it is added to provides one.
Tile::Tile(const QString& icono, const QString& texto, const QString& ayuda_, std::function<void()> fn,
           bool destacado)
    : titulo(texto) {
    // The looks come from the application's style sheet: a sheet of the tile's own would be
    // parsed and matched again for every tile each time the menu is drawn.
    setProperty("clase", destacado ? QStringLiteral("tile-destacado") : QStringLiteral("tile"));
    setProperty("tono", icono);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAutoDefault(false);
    setMinimumHeight(destacado ? 96 : 84);
    auto* fila = new QHBoxLayout(this);
    fila->setContentsMargins(16, 12, 16, 12);
    fila->setSpacing(14);
    auto* cuadro = new QLabel;
    cuadro->setFixedSize(CUADRO, CUADRO);
    cuadro->setPixmap(icono_en_cuadro(icono));
    // The labels cover the button, so they let mouse events through; otherwise they could get in
    // the way of the tile's hover and clicks.
    cuadro->setAttribute(Qt::WA_TransparentForMouseEvents);
    fila->addWidget(cuadro);
    auto* col = new QVBoxLayout;
    col->setSpacing(2);
    QLabel* t = comun::etiqueta(texto, {.nombre = "tileTitulo", .ajustar = false});
    // Wraps rather than clipping a long help line in a narrow column.
    ayuda = comun::etiqueta(ayuda_, {.nombre = "tileAyuda"});
    for (QLabel* l : {t, ayuda}) {
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        col->addWidget(l);
    }
    fila->addLayout(col, 1);
    connect(this, &QPushButton::clicked, this, [fn = std::move(fn)] { comun::hecho(fn); });
}

// Switches the help line to another style rule by renaming the label. There is no way back on the
// same tile; pintar() makes new tiles instead.
void Tile::avisar() {
    ayuda->setObjectName(QStringLiteral("tileAviso"));
    ayuda->style()->unpolish(ayuda);  // the sheet matches object names when it polishes
    ayuda->style()->polish(ayuda);
}

MenuVista::MenuVista(VentanaPrincipal* app_) : app(app_) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}

void MenuVista::mostrar(const Opciones&) { pintar(); }

// The scroll area's own hint measures the area's font, which the menu never draws with: loading
// that font would hold up the first frame. The page's hint, within the window's smallest size.
QSize MenuVista::sizeHint() const {
    // Before the first pintar() there is no page, and the hint is then just the frame. The limit
    // applies only if the window has a minimum size: an unset one is 0 by 0, which isEmpty()
    // catches.
    const int marco = 2 * frameWidth();
    const QSize hint = (widget() ? widget()->sizeHint() : QSize(0, 0)) + QSize(marco, marco);
    const QSize tope = window()->minimumSize();
    return tope.isEmpty() ? hint : hint.boundedTo(tope);
}

void MenuVista::pintar() {
    const bool admin = app->es_admin();
    // If the count can't be obtained it becomes 0, so the menu is still drawn, with the plain help
    // text.
    const std::size_t n_apl = comun::ejecutar([] { return ventas::cuentas_apartadas().size(); }).value_or(0);
    // With no operator identified the administrator tiles are shown as well, and the rights are
    // dealt with on the click, through con_operador(true, ...). An identified operator without
    // those rights doesn't see them.
    const bool ver_admin = admin || !app->operador;
    const bool host = negocio::es_hosteleria();
    const bool tienda = negocio::es_comercio();
    const bool pelu = negocio::tipo() == u"peluqueria";
    const std::size_t n_pedir = tienda ? comun::ejecutar(_por_pedir).value_or(0) : 0;

    VentanaPrincipal* v = app;
    // These helpers return actions to run later, and they nest: administrador(config("stock"))
    // gives a function that calls con_operador(true, ...), whose action opens the "config" view at
    // section "stock". The last two keep the bare char pointer, so pass them string literals,
    // which outlive the tiles.
    const auto usuario = [v](std::function<void()> fn) { return [v, fn] { v->con_operador(false, fn); }; };
    const auto administrador = [v](std::function<void()> fn) { return [v, fn] { v->con_operador(true, fn); }; };
    const auto a = [v](const char* nombre) { return [v, nombre] { v->ir(QString::fromUtf8(nombre)); }; };
    const auto config = [v](const char* seccion) {
        return [v, seccion] { v->ir(QStringLiteral("config"), {.seccion = QString::fromUtf8(seccion)}); };
    };

    struct Grupo {
        QString titulo;
        std::vector<std::pair<bool, Entrada>> entradas;  // shown when the flag holds
    };
    // The flag before each entry decides whether it is shown, and the optional last value turns on
    // the warning style: with 3 accounts set aside, the tile reads "3 por cobrar" in that style.
    // The std::function casts are needed because the two branches of the conditional have
    // different lambda types. "Salir" has no operator wrapper, so it works with nobody identified.
    const std::vector<Grupo> grupos = {
        {"Venta",
         {{true,
           {"tpv", "TPV", host ? "Mesas, barra y cobro" : "Vender y cobrar",
            usuario(host ? std::function<void()>(a("sala"))
                         : std::function<void()>([v] { v->ir(QStringLiteral("tpv"), {.nuevo = true}); }))}},
          {pelu, {"agenda", "Agenda", "Citas del día", usuario(a("agenda"))}},
          {true,
           {"aplazados", "Aplazados",
            n_apl > 0 ? QString::number(n_apl) + " por cobrar" : QStringLiteral("Cuentas para cobrar otro día"),
            usuario(a("aplazados")), n_apl > 0}},
          {true, {"ventas", "Tickets", "Buscar, reimprimir y rectificar", usuario(a("ventas"))}},
          {ver_admin, {"informe", "Cierre X", "Cómo va la caja, sin cerrar", administrador([this] { cierre_x(); })}},
          {ver_admin, {"cierre", "Cierre Z", "Cuadrar y cerrar el día", administrador([this] { cierre_z(); })}}}},
        {"Gestión",
         {{ver_admin,
           {"articulos", "Artículos",
            tienda ? "Precios, códigos y stock" : pelu ? "Servicios, precios e imágenes" : "Precios e imágenes",
            administrador(config("articulos"))}},
          {ver_admin,
           {"familias", host ? "Familias" : "Categorías", "Organiza el catálogo", administrador(config("familias"))}},
          {ver_admin && tienda,
           {"stock", "Stock",
            n_pedir > 0 ? QString::number(n_pedir) + " por pedir" : QStringLiteral("Entradas, recuento y pedidos"),
            administrador(config("stock")), n_pedir > 0}},
          {ver_admin && host, {"mesas", "Configurar mesas", "Zonas y mesas del local", administrador(config("mesas"))}},
          {ver_admin,
           {"empleados", "Empleados", pelu ? "Profesionales, accesos y PIN" : "Accesos y PIN",
            administrador(config("empleados"))}},
          {ver_admin, {"cierres", "Cierres", "Histórico de cajas", administrador(a("cierres"))}}}},
        {"Ajustes",
         {{ver_admin, {"config", "Configuración", "Negocio e impresión", administrador(config("ticket"))}},
          {ver_admin, {"diseno", "Diseño ticket", "Cómo sale el ticket", administrador(config("diseno"))}},
          {ver_admin, {"verifactu", "VeriFactu", "Envíos a Hacienda", administrador(config("verifactu"))}},
          {ver_admin, {"registro", "Registro", "Quién hizo qué (antifraude)", administrador(config("registro"))}},
          {ver_admin,
           {"cierres", "Copias", "Copia de seguridad en un pendrive", administrador(config("copias"))}},
          {true, {"salir", "Salir", "Cerrar el programa", [this] { salir(); }}}}},
    };

    auto* columna = new QWidget;
    columna->setMaximumWidth(1180);
    auto* cl = new QVBoxLayout(columna);
    cl->setContentsMargins(16, 22, 16, 32);
    cl->setSpacing(22);
    for (const Grupo& g : grupos) {
        // Pointers into grupos are enough, as it is const and lives until the end of the method;
        // each Tile receives its own copy of the action.
        std::vector<const Entrada*> vistas;
        for (const auto& [mostrar, e] : g.entradas)
            if (mostrar) vistas.push_back(&e);
        // Avoids a heading with no tiles. Every "Gestión" entry needs ver_admin, so that whole
        // group disappears for an ordinary operator.
        if (vistas.empty()) continue;
        auto* bloque = new QVBoxLayout;
        bloque->setSpacing(10);
        bloque->addWidget(comun::etiqueta(g.titulo.toUpper(), {.nombre = "subtitulo"}));
        auto* grid = new QGridLayout;
        grid->setSpacing(12);
        // All four columns share the width even when a group has fewer tiles, so tiles line up
        // between groups.
        for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
        for (int i = 0; i < static_cast<int>(vistas.size()); ++i) {
            const Entrada& e = *vistas[static_cast<std::size_t>(i)];
            // The highlight depends on the group's title text: renaming "Venta" in the table
            // without changing it here would lose it.
            auto* tile = new Tile(e.clave, e.titulo, e.ayuda, e.accion, g.titulo == u"Venta" && i == 0);
            if (e.aviso) tile->avisar();
            // Fills row by row: the sixth tile, i = 5, goes to row 1, column 1.
            grid->addWidget(tile, i / 4, i % 4);
        }
        bloque->addLayout(grid);
        cl->addLayout(bloque);
    }
    cl->addStretch(1);

    auto* pagina = new QWidget;
    auto* pl = new QVBoxLayout(pagina);
    pl->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pl->addWidget(columna);
    // The tile whose click repaints the menu is still running: the old page goes later.
    if (QWidget* vieja = takeWidget()) vieja->deleteLater();
    // setWidget() deletes a page that is still in place at once, which is why the old one is taken
    // out first.
    setWidget(pagina);
}

// Runs the report once beforehand and drops its result: if ejecutar comes back empty, the dialog
// is not opened.
void MenuVista::cierre_x() {
    if (!comun::ejecutar([] { return ventas::informe_x(); })) return;
    comun::hecho([this] {
        listas::DialogoCierreX d(app);
        d.exec();
    });
}

// Checks that the till is open before showing the dialog. The menu is repainted afterwards whether
// or not the closing went through, so its counts are up to date.
void MenuVista::cierre_z() {
    if (!ventas::caja_abierta()) {
        app->alerta(QStringLiteral("La caja ya está cerrada"));
        return;
    }
    comun::hecho([this] {
        listas::DialogoCierreZ d(app);
        d.exec();
    });
    pintar();
}

void MenuVista::salir() {
    if (comun::confirmar(this, QStringLiteral("¿Cerrar el programa del TPV?"), QStringLiteral("Cerrar"))) app->close();
}

}  // namespace tpv::ui
