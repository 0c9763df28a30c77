/*
 * Shows a list of sections beside a scrolling pane and swaps that pane for a newly built one on
 * each paint. mostrar() fills the list and calls ir(), which settles the key in `seccion` and
 * calls pintar(); a click in the list joins the same path at ir(). pintar() points `v` at the new
 * pane's layout before running the matching builder, so builders add cards through _tarjeta()
 * without being handed a layout. _hacer() closes the loop by painting again after a successful
 * change.
 */
#include "tpv/ui/config.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/tema.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace tpv::ui {

// The one place a section is registered: key, label, icon and builder, in list order.
const std::vector<Seccion> SECCIONES = {
    {"articulos", "Artículos", "articulos", &ConfigVista::_articulos},
    {"familias", "Categorías", "familias", &ConfigVista::_familias},
    {"mesas", "Mesas", "mesas", &ConfigVista::_mesas},
    {"stock", "Stock", "stock", &ConfigVista::_stock},
    {"empleados", "Empleados", "empleados", &ConfigVista::_empleados},
    {"ticket", "Configuración", "config", &ConfigVista::_ticket},
    {"diseno", "Diseño del ticket", "diseno", &ConfigVista::_diseno},
    {"verifactu", "VeriFactu", "verifactu", &ConfigVista::_verifactu},
    {"registro", "Registro", "registro", &ConfigVista::_registro},
    {"copias", "Copias de seguridad", "cierres", &ConfigVista::_copias},
    {"version", "Versión", "usuario", &ConfigVista::_version},
};

namespace {

// Has to be a key that secciones() lets through for every business type, because ir() looks up its
// row when the requested one is absent.
const QString DEFECTO = QStringLiteral("ticket");

// A combo box or spin box under the pointer of a scrolling pane must not change its value:
// without focus, the wheel scrolls the pane instead.
class SinRueda : public QObject {
public:
    // The scroll area is also the parent, so the filter is destroyed with it and `scroll_` cannot
    // dangle.
    explicit SinRueda(QScrollArea* s) : QObject(s), scroll_(s) {}
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Wheel) return false;
        auto* w = static_cast<QWidget*>(o);
        // False lets the event reach the field, so one that was clicked or tabbed into still
        // changes with the wheel.
        if (w->hasFocus()) return false;
        QCoreApplication::sendEvent(scroll_->verticalScrollBar(), e);
        return true;
    }

private:
    QScrollArea* scroll_;
};

}  // namespace

ConfigVista::ConfigVista(VentanaPrincipal* app_) : app(app_) {
    auto* raiz = new QHBoxLayout(this);
    raiz->setContentsMargins(16, 16, 16, 16);
    raiz->setSpacing(20);

    auto* izq = new QVBoxLayout;
    nav = new QListWidget;
    nav->setFixedWidth(230);
    izq->addWidget(nav);
    izq->addWidget(comun::boton(QStringLiteral("Volver al TPV"), [this] { app->ir(QStringLiteral("menu")); },
                                {.icono = "volver"}));
    // The signal can carry a null item when the list loses its current one. pintar() rethrows what
    // a builder throws, hence the call through comun::hecho.
    connect(nav, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        if (item) comun::hecho([&] { ir(item->data(Qt::UserRole).toString()); });
    });
    raiz->addLayout(izq);

    scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    raiz->addWidget(scroll, 1);
    _sin_rueda = new SinRueda(scroll);
}

std::vector<FilaSeccion> ConfigVista::secciones() {
    const bool hosteleria = negocio::es_hosteleria();
    const bool comercio = negocio::es_comercio();
    std::vector<FilaSeccion> filas;
    for (const Seccion& s : SECCIONES) {
        const QString clave = QString::fromUtf8(s.clave);
        if (clave == u"mesas" && !hosteleria) continue;
        if (clave == u"stock" && !comercio) continue;
        // The key stays "familias" in both cases; only the text shown differs.
        const QString etiqueta =
            clave == u"familias" && hosteleria ? QStringLiteral("Familias") : QString::fromUtf8(s.etiqueta);
        filas.push_back({clave, etiqueta, QString::fromUtf8(s.icono)});
    }
    return filas;
}

void ConfigVista::mostrar(const Opciones& o) {
    {
        // Clearing and refilling can change the current item, and each such signal would paint a
        // section before the list is complete.
        const QSignalBlocker bloqueo(nav);
        nav->clear();
        for (const FilaSeccion& f : secciones()) {
            auto* item = new QListWidgetItem(tema::icono(f.icono, tema::MUTED), f.etiqueta, nav);
            item->setData(Qt::UserRole, f.clave);
        }
    }
    ir(o.seccion.value_or(DEFECTO));
}

// A key filtered out by secciones() counts as unknown: "stock" in a business that is not a shop
// leaves `fila` at -1 and opens "ticket".
void ConfigVista::ir(const QString& seccion_) {
    const std::vector<FilaSeccion> filas = secciones();
    int fila = -1;
    for (std::size_t i = 0; i < filas.size(); ++i)
        if (filas[i].clave == seccion_) fila = static_cast<int>(i);
    if (fila < 0) {
        seccion = DEFECTO;
        for (std::size_t i = 0; i < filas.size(); ++i)
            if (filas[i].clave == DEFECTO) fila = static_cast<int>(i);
    } else {
        seccion = seccion_;
    }
    {
        // Unblocked, moving the current row would re-enter ir() and build the pane twice. The
        // explicit pintar() below also refreshes a section that was already selected.
        const QSignalBlocker bloqueo(nav);
        nav->setCurrentRow(fila);
    }
    pintar();
}

void ConfigVista::pintar() {
    if (!app->es_admin()) {
        app->ir(QStringLiteral("menu"));
        return;
    }
    // Has no parent until setWidget() takes it at the end, so the failure path must delete it
    // itself.
    auto* panel = new QWidget;
    auto* lay = new QVBoxLayout(panel);
    lay->setContentsMargins(0, 0, 8, 32);
    lay->setSpacing(16);
    QString titulo;
    for (const FilaSeccion& f : secciones())
        if (f.clave == seccion) titulo = f.etiqueta;
    lay->addWidget(comun::etiqueta(titulo, {.nombre = QStringLiteral("titulo")}));

    QVBoxLayout* anterior = std::exchange(v, lay);
    try {
        for (const Seccion& s : SECCIONES)
            if (seccion == QString::fromUtf8(s.clave)) (this->*s.construir)();
    } catch (...) {
        // The pane shown before stays; the half-built one goes.
        v = anterior;
        // The builder may already have moved the audit log's widgets into this panel; deleting it
        // with them inside would leave the `_reg_` pointers dangling.
        _rescatar(panel);
        delete panel;
        throw;
    }
    lay->addStretch(1);

    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (!qobject_cast<QComboBox*>(w) && !qobject_cast<QAbstractSpinBox*>(w)) continue;
        // Spin boxes accept focus from the wheel by default, which would make hasFocus() true in
        // the filter and defeat it. Strong focus comes from Tab or a click.
        w->setFocusPolicy(Qt::StrongFocus);
        w->installEventFilter(_sin_rueda);
    }
    // Taken out first because setWidget() would delete the old pane at once. A repaint is often
    // started by a button inside that pane, so its deletion waits for the event loop.
    if (QWidget* viejo = scroll->takeWidget()) {
        _rescatar(viejo);
        viejo->deleteLater();
    }
    scroll->setWidget(panel);
}

// Reparenting to the view keeps the list alive once the panel is gone. Does nothing when the list
// was never built or sits elsewhere.
void ConfigVista::_rescatar(QWidget* panel) {
    if (_reg_lista && panel->isAncestorOf(_reg_lista)) {
        _reg_lista->hide();
        _reg_lista->setParent(this);
    }
}

QVBoxLayout* ConfigVista::_tarjeta(const QString& titulo) {
    auto [marco, col] = comun::tarjeta();
    if (!titulo.isEmpty()) {
        auto* t = comun::etiqueta(titulo);
        t->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 650;"));
        col->addWidget(t);
    }
    // Needs `v` set, so cards belong in a builder run by pintar(); they stack in the order of the
    // calls.
    v->addWidget(marco);
    return col;
}

bool ConfigVista::_hacer(const std::function<void()>& fn, const QString& ok) {
    if (!comun::hecho(fn)) return false;
    comun::alerta(ok);
    pintar();
    return true;
}

void ConfigVista::_provisional() {
    _tarjeta()->addWidget(comun::etiqueta(QStringLiteral("Esta sección estará disponible en una próxima versión."),
                                          {.nota = true}));
}

}  // namespace tpv::ui
