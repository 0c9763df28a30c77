/*
 * Runs the main window: a top bar with clock, operator and notices above a stack of screens. `ir`
 * moves between screens, building one on first use, and runs a tick; `tic` gathers the notices,
 * and `_repartir_barra` fits them to the width. One timer repeats the tick, while another has a
 * thread read the connected drives and hand the list back to the window's thread, where a backup
 * may be offered. Actions reserved for an operator or an administrator go through `con_operador`,
 * which asks for identification when the current one is not enough.
 */
#include "tpv/ui/ventana.h"

#include "tpv/actualizar.h"
#include "tpv/copias.h"
#include "tpv/facturas.h"
#include "tpv/impresion.h"
#include "tpv/verifactu.h"

#include "tpv/ui/agenda.h"
#include "tpv/ui/bienvenida.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/identificar.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/menu.h"
#include "tpv/ui/sala.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/venta.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <iostream>

namespace tpv::ui {

namespace {

// Monday comes first, to match Qt's `dayOfWeek`, which counts from 1 for Monday.
const QStringList DIAS = {"lun", "mar", "mié", "jue", "vie", "sáb", "dom"};
const QStringList MESES = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"};

// A failure inside a timer must not leave it: it is written to the error output and the
// timer goes on.
void sin_salir(const char* donde, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        std::cerr << "Tamiset TPV: fallo en " << donde << ": " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Tamiset TPV: fallo en " << donde << std::endl;
    }
}

// A label that runs an action when pressed with any mouse button.
class EtiquetaPulsable : public QObject {
public:
    // The label is made the parent, so the filter is deleted with it and callers need not keep the
    // pointer.
    EtiquetaPulsable(QLabel* l, std::function<void()> fn) : QObject(l), fn_(std::move(fn)) {
        l->installEventFilter(this);
        l->setCursor(Qt::PointingHandCursor);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) {
            comun::hecho(fn_);
            // The press is used up here and does not reach the label; other events pass through.
            return true;
        }
        return false;
    }

private:
    std::function<void()> fn_;
};

}  // namespace

// Gives text such as "Lun, 3 mar, 09:05". The date must be valid: for an invalid one Qt returns 0
// as day and month, and the index would be -1.
QString texto_reloj(const QDateTime& t) {
    QString dia = DIAS.at(t.date().dayOfWeek() - 1);
    dia[0] = dia[0].toUpper();
    return QStringLiteral("%1, %2 %3, %4")
        .arg(dia)
        .arg(t.date().day())
        .arg(MESES.at(t.date().month() - 1))
        .arg(t.time().toString(QStringLiteral("HH:mm")));
}

VentanaPrincipal::VentanaPrincipal() {
    comun::fijar_ventana(this);
    setWindowTitle(QStringLiteral("TPV · Tamiset"));
    setMinimumSize(1024, 680);
    // The screen's usable size: without a window manager (a kiosk session) nobody maximises the
    // window, and a taller one would leave its bottom row off-screen.
    if (const QScreen* pantalla = QGuiApplication::primaryScreen())
        setGeometry(pantalla->availableGeometry());

    auto* raiz = new QWidget;
    raiz->setObjectName(QStringLiteral("raiz"));
    setCentralWidget(raiz);
    auto* lay = new QVBoxLayout(raiz);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    auto* barra = new QWidget;
    barra->setObjectName(QStringLiteral("barra"));
    auto* bl = new QHBoxLayout(barra);
    bl->setContentsMargins(14, 8, 14, 8);
    bl->setSpacing(12);
    btn_menu = comun::boton(QStringLiteral("Menú"), [this] { ir(QStringLiteral("menu")); },
                            {.clase = "barra", .icono = "menu"});
    // Without focus the button cannot take the keyboard from the screen, where keys may be feeding
    // the keypad.
    btn_menu->setFocusPolicy(Qt::NoFocus);
    bl->addWidget(btn_menu);
    auto* marca = new QLabel;
    marca->setPixmap(tema::logo(30));
    bl->addWidget(marca);
    empresa = comun::etiqueta({}, {.nombre = "empresa", .ajustar = false, .recortar = true});
    reloj = comun::etiqueta({}, {.nombre = "reloj", .ajustar = false});
    bl->addWidget(empresa);
    bl->addWidget(reloj);
    bl->addStretch(1);
    aviso_imp = comun::etiqueta(QStringLiteral("Hay tickets sin imprimir: ¿está encendida la impresora?"),
                                {.nombre = "avisoImp", .ajustar = false});
    aviso_vf = comun::etiqueta({}, {.nombre = "avisoVf", .ajustar = false});
    aviso_version = comun::etiqueta({}, {.nombre = "avisoImp", .ajustar = false});
    aviso_copia = comun::etiqueta({}, {.nombre = "avisoImp", .ajustar = false});
    aviso_reloj = comun::etiqueta({}, {.nombre = "avisoVf", .ajustar = false});
    // The returned action keeps the bare pointer and reads it when pressed, so `seccion` must be a
    // literal or a constant that outlives the window.
    const auto a_config = [this](const char* seccion) {
        return [this, seccion] {
            con_operador(true, [this, seccion] {
                ir(QStringLiteral("config"), {.seccion = QString::fromUtf8(seccion)});
            });
        };
    };
    aviso_mas = comun::etiqueta({}, {.nombre = "avisoMas", .ajustar = false});
    // The counter just grows; `_repartir_barra` reduces it to a valid position among the active
    // notices.
    new EtiquetaPulsable(aviso_mas, [this] {
        ++_aviso_delante;
        _repartir_barra();
    });
    new EtiquetaPulsable(aviso_version, a_config(SECCION_ACTUALIZAR));
    new EtiquetaPulsable(aviso_copia, a_config("copias"));
    new EtiquetaPulsable(aviso_vf, a_config("verifactu"));
    new EtiquetaPulsable(aviso_reloj, [this] { _confirmar_reloj(); });
    // Signed in, the button ends the turn; with nobody signed in, it asks for a PIN.
    btn_op = comun::boton(
        {},
        [this] {
            if (operador)
                cambiar_usuario();
            else
                con_operador(false, [] {});
        },
        {.clase = "barra", .icono = "usuario"});
    btn_op->setFocusPolicy(Qt::NoFocus);
    // This is the order from left to right on the bar. Which notice comes forward when they do not
    // all fit is decided by the order in `_avisos_activos`.
    for (QWidget* w : {static_cast<QWidget*>(aviso_reloj), static_cast<QWidget*>(aviso_imp),
                       static_cast<QWidget*>(aviso_vf),
                       static_cast<QWidget*>(aviso_version), static_cast<QWidget*>(aviso_copia),
                       static_cast<QWidget*>(aviso_mas), static_cast<QWidget*>(btn_op)}) {
        w->hide();
        bl->addWidget(w);
    }
    // Set once the labels and buttons exist: `_repartir_barra` does nothing until then, so an
    // early resize cannot reach a missing one.
    _barra = barra;

    pila = new QStackedWidget;
    lay->addWidget(barra);
    lay->addWidget(pila, 1);

    _alerta = new comun::Alerta(raiz);
    // Must come before the first `ir`, which finds screens through the list filled here.
    _crear_vistas();

    t_reloj = new QTimer(this);
    connect(t_reloj, &QTimer::timeout, this, [this] { sin_salir("el reloj", [this] { tic(); }); });
    // The clock shows minutes, so ticking every five seconds keeps it at most about that far
    // behind while the window is responsive.
    t_reloj->start(5000);

    // Entering the first screen runs the first tick too.
    ir(negocio::instalado() ? QStringLiteral("menu") : QStringLiteral("bienvenida"));

    preguntar_copia = [this](const QString& nombre) {
        return comun::confirmar(this, QStringLiteral("Se ha conectado «") + nombre +
                                          QStringLiteral("». ¿Hacer copia de seguridad?"),
                                QStringLiteral("Hacer copia"));
    };
    t_pendrive = new QTimer(this);
    connect(t_pendrive, &QTimer::timeout, this,
            [this] { sin_salir("la vigilancia de pendrives", [this] { _vigilar_pendrives(); }); });
    t_pendrive->start(2000);

    _avisos = new AvisosVersion;
    _avisos->setParent(this);
    connect(_avisos, &AvisosVersion::version, this, [this](const QVariant& info) {
        sin_salir("la comprobación de versión", [&] { _version_nueva(info); });
    });

    // What can wait does, once the window's first frame is on screen (see `event`): the drive
    // list and the other screens, each before anyone can tap it. A window that is not painted
    // (not shown) gets them a moment later all the same.
    QTimer::singleShot(ESPERA_SIN_CUADRO_MS, this, [this] { _tras_el_primer_cuadro(); });
}

// The thread uses `this`, so it is joined here while the members still exist. Stop is requested
// first so that a read ending now delivers nothing; closing then waits for as long as the reader
// takes to return.
VentanaPrincipal::~VentanaPrincipal() {
    _lectura.request_stop();
    if (_lectura.joinable()) _lectura.join();
}

bool VentanaPrincipal::event(QEvent* e) {
    const bool r = QMainWindow::event(e);
    if (e->type() == QEvent::Paint && !_pintada) {
        // Marked at once, so that another paint arriving before the zero timer fires does not
        // schedule the work again.
        _pintada = true;
        QTimer::singleShot(0, this, [this] {  // once the frame is out
            emit pintada();
            _tras_el_primer_cuadro();
        });
    }
    return r;
}

void VentanaPrincipal::_tras_el_primer_cuadro() {
    // Both the first paint and the fallback timer of the constructor lead here; whichever comes
    // second finds the work done.
    if (_tras_el_cuadro_hecho) return;
    _tras_el_cuadro_hecho = true;
    sin_salir("la lista de pendrives", [this] { _vigilar_pendrives(); });
    // A morning with a dead clock battery is told before the first customer, not at the first charge.
    sin_salir("la fecha del ordenador", [this] {
        if (!negocio::instalado()) return;
        if (const auto aviso = _aviso_reloj()) alerta(aviso->frase);
    });
    _construir_siguiente();
}

namespace {

// The address of a constructor cannot be taken, so this gives the table below an ordinary function
// for each screen type. A screen needs a constructor that accepts the window.
template <class V>
QWidget* construir(VentanaPrincipal* v) {
    return new V(v);
}

// The screens in stack order, each with the function that builds it.
const std::pair<const char*, QWidget* (*)(VentanaPrincipal*)> PANTALLAS[] = {
    {"bienvenida", construir<BienvenidaVista>},
    {"menu", construir<MenuVista>},
    {"tpv", construir<VentaVista>},
    {"sala", construir<SalaVista>},
    {"agenda", construir<AgendaVista>},
    {"aplazados", construir<listas::AplazadosVista>},
    {"ventas", construir<listas::TicketsVista>},
    {"cierres", construir<listas::CierresVista>},
    {"config", construir<ConfigVista>},
};

}  // namespace

// Fills in names without building anything. Entry i here must match entry i of `PANTALLAS`,
// because `vista` uses one index for both.
void VentanaPrincipal::_crear_vistas() {
    for (const auto& pantalla : PANTALLAS) vistas.emplace_back(QString::fromUtf8(pantalla.first), nullptr);
}

// Finds a screen, building it the first time it is asked for. If its constructor throws, the entry
// stays null and the next call tries again. An unknown name gives null.
QWidget* VentanaPrincipal::vista(const QString& nombre) {
    for (std::size_t i = 0; i < vistas.size(); ++i) {
        if (vistas[i].first != nombre) continue;
        if (!vistas[i].second) {
            QWidget* w = PANTALLAS[i].second(this);
            // The stack holds only the screens already built, so the position is the number of
            // built ones before this. With "bienvenida" and "tpv" built, "sala" goes in at 2;
            // "menu", built later, goes in at 1 and moves those after it. Qt keeps the current
            // widget when another is inserted before it, so preparing a screen does not change
            // what is on view.
            int posicion = 0;
            for (std::size_t j = 0; j < i; ++j) posicion += vistas[j].second ? 1 : 0;
            vistas[i].second = w;
            pila->insertWidget(posicion, w);
        }
        return vistas[i].second;
    }
    return nullptr;
}

// Looks a screen up without building it, for callers that have nothing to do if it does not exist
// yet. Null means either not built or unknown.
QWidget* VentanaPrincipal::_construida(const QString& nombre) const {
    for (const auto& [n, w] : vistas)
        if (n == nombre) return w;
    return nullptr;
}

// Builds one missing screen and queues itself for the next, so the event loop can attend to input
// between two of them.
void VentanaPrincipal::_construir_siguiente() {
    for (const auto& [nombre, w] : vistas) {
        if (w) continue;
        // Stays false when `vista` throws, which ends the chain: the screens after the failed one
        // also wait until they are entered.
        bool hecha = false;
        sin_salir("la preparación de las pantallas", [&, nombre = nombre] {
            vista(nombre);
            hecha = true;
        });
        // A screen that fails here is left to be built, and to fail visibly, when entered.
        if (hecha) QTimer::singleShot(0, this, [this] { _construir_siguiente(); });
        return;
    }
}

void VentanaPrincipal::ir(const QString& nombre, const Opciones& o) {
    // Built before anything changes, so a constructor that throws leaves the current screen and
    // its name as they were.
    QWidget* w = vista(nombre);
    if (!w) return;  // no screen of that name: nothing changes
    actual = nombre;
    pila->setCurrentWidget(w);
    // Comes before the tick because `_repartir_barra` reads whether this button is hidden, both to
    // measure the bar and to decide on the operator's button.
    btn_menu->setVisible(nombre != u"bienvenida");
    if (auto* p = dynamic_cast<Pantalla*>(w)) comun::hecho([&] { p->mostrar(o); });
    // The notices are brought up to date on entering a screen, without waiting for the timer.
    sin_salir("el reloj", [this] { tic(); });
}

// Repaints the current screen without calling `mostrar`, so the options it was entered with are
// not applied again.
void VentanaPrincipal::refrescar() {
    if (!actual) return;
    if (auto* p = dynamic_cast<Pantalla*>(_construida(*actual))) comun::hecho([&] { p->pintar(); });
}

bool VentanaPrincipal::es_admin() const { return negocio::es_admin(operador); }

// Runs `fn` before returning, either at once or after a successful identification; if the dialogue
// is cancelled, `fn` does not run. Callers may therefore capture their locals by reference.
void VentanaPrincipal::con_operador(bool solo_admin, const std::function<void()>& fn) {
    if (operador && (!solo_admin || operador->admin)) {
        fn();
        return;
    }
    DialogoIdentificar d(this, solo_admin);
    if (d.exec() == QDialog::Accepted && d.operador) {
        // Replaced before `fn` runs, so the action sees the person just identified. That person
        // stays signed in afterwards, even when an administrator was asked for over another
        // operator.
        operador = d.operador;
        pintar_operador();
        fn();
    }
}

// The clock's notice: what to do; with rows dated ahead of a right clock, an administrator's
// PIN and then the question that lifts the refusal.
void VentanaPrincipal::_confirmar_reloj() {
    // `ejecutar` wraps a result that is itself optional; `value_or` flattens the two, so a failed
    // lookup counts as no notice.
    const auto aviso = comun::ejecutar([this] { return _aviso_reloj(); }).value_or(std::nullopt);
    if (aviso && aviso->confirmable)
        con_operador(true, [this] {
            // The notice is asked for again after the confirmation, and success is announced only
            // if it has really gone.
            if (cobro::confirmar_adelanto(this, operador) &&
                comun::ejecutar([this] { return !_aviso_reloj(); }).value_or(false))
                alerta(QStringLiteral("Fecha del ordenador confirmada"));
        });
    else if (aviso)
        alerta(aviso->frase);
    tic();
    refrescar();
}

void VentanaPrincipal::cambiar_usuario() {
    // Cleared first, so that the bar and the menu are painted with nobody signed in.
    operador.reset();
    pintar_operador();
    ir(QStringLiteral("menu"));
}

void VentanaPrincipal::pintar_operador() {
    _repartir_barra();
    // The menu is repainted even while another screen is on view, provided it has been built.
    if (auto* m = dynamic_cast<Pantalla*>(_construida(QStringLiteral("menu")))) m->pintar();
}

void VentanaPrincipal::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    _repartir_barra();
}

// The order is the priority: with room for one notice, the clock's comes first until the user
// moves on. It goes by the "activo" mark and not by visibility, since an active notice may be
// hidden for lack of room.
std::vector<QLabel*> VentanaPrincipal::_avisos_activos() const {
    std::vector<QLabel*> activos;
    for (QLabel* a : {aviso_reloj, aviso_vf, aviso_imp, aviso_copia, aviso_version})
        if (a->property("activo").toBool()) activos.push_back(a);
    return activos;
}

// Measures the parts of the bar, picks the fullest arrangement that fits and applies it. It relies
// on the "activo" marks and texts already being set, and is to be run again after a change in
// them, in the operator or in the width.
void VentanaPrincipal::_repartir_barra() {
    if (!_barra) return;  // not built yet
    const auto ancho = [](QWidget* w) {
        // Applies the style first; otherwise the hint could miss the style sheet's font and
        // padding before the first display.
        w->ensurePolished();
        return w->sizeHint().width();
    };
    const auto* bl = static_cast<QHBoxLayout*>(_barra->layout());
    const int hueco = bl->spacing();
    // What always stays: the margins, the menu button, the logo, the clock and a little of the name.
    int fijo = bl->contentsMargins().left() + bl->contentsMargins().right() + ancho(reloj) + 80 + 2 * hueco;
    // Item 1 of the layout is the logo, by the order in which the constructor adds the widgets;
    // putting something before it would measure the wrong one.
    for (QWidget* w : {static_cast<QWidget*>(btn_menu), bl->itemAt(1)->widget()})
        if (w && !w->isHidden()) fijo += ancho(w) + hueco;

    // Beside the "Menú" button: the operator, or the way to sign in when nobody is.
    btn_op->setVisible(operador || !btn_menu->isHidden());
    const QString nombre = operador ? operador->nombre : QStringLiteral("Identificarse");
    const QString largo = operador ? nombre + QStringLiteral(" · Cambiar usuario") : nombre;
    // The button itself serves as the ruler, so its text changes while measuring; the final one is
    // set at the end. A hidden button takes no room.
    const auto ancho_op = [&](const QString& texto) {
        // `isHidden` and not `isVisible`: before the window is shown nothing counts as visible,
        // and the button would be measured as 0.
        if (btn_op->isHidden()) return 0;
        btn_op->setMinimumWidth(0);
        btn_op->setText(texto);
        return ancho(btn_op) + hueco;
    };
    const int op_largo = ancho_op(largo), op_corto = ancho_op(nombre);

    const std::vector<QLabel*> activos = _avisos_activos();
    const std::size_t n = activos.size();
    int todos = 0;
    for (QLabel* a : activos) todos += ancho(a) + hueco;
    // The remainder keeps the choice in range however far the counter has gone or the list has
    // shrunk: with 3 notices and a counter of 4, it is the one at index 1.
    QLabel* delante = n ? activos[_aviso_delante % n] : nullptr;
    // Set before the next line measures this label, whose width depends on the number.
    aviso_mas->setText(QStringLiteral("+%1").arg(n > 0 ? n - 1 : 0));
    const int uno = delante ? ancho(delante) + hueco + (n > 1 ? ancho(aviso_mas) + hueco : 0) : 0;

    const int cabe = width() - fijo;
    enum class Forma { todos, uno, ninguno };
    Forma forma = Forma::ninguno;
    bool op_entero = false;
    // The operator's longer text is given up before the last notice. With 524 free, notices adding
    // up to 600, a single one of 300 and an operator's button of 200 or 120, all do not fit (800)
    // but one does (500). With 450 free, the short button is used (420). With no notices both sums
    // are just the button, so only its text is at stake.
    if (todos + op_largo <= cabe) {
        forma = Forma::todos;
        op_entero = true;
    } else if (uno + op_largo <= cabe) {
        forma = Forma::uno;
        op_entero = true;
    } else if (uno + op_corto <= cabe) {
        forma = Forma::uno;
    } else {
        // Not even one notice fits beside the operator: only their count.
        aviso_mas->setText(QStringLiteral("+%1").arg(n));
    }
    for (QLabel* a : {aviso_reloj, aviso_imp, aviso_vf, aviso_version, aviso_copia})
        a->setVisible(a->property("activo").toBool() && (forma == Forma::todos || (forma == Forma::uno && a == delante)));
    aviso_mas->setVisible(n > 0 && (forma == Forma::ninguno || (forma == Forma::uno && n > 1)));
    // Collected after the visibility is settled, because it goes by `isHidden`. The tooltip is
    // preferred to the text, which may have been shortened.
    QStringList ocultos;
    for (QLabel* a : activos)
        if (a->isHidden()) ocultos << (a->toolTip().isEmpty() ? a->text() : a->toolTip());
    aviso_mas->setToolTip(ocultos.join(u'\n'));
    btn_op->setText(op_entero ? largo : nombre);
    btn_op->setToolTip(op_entero || !operador ? QString() : QStringLiteral("Cambiar usuario"));
    // The operator's button is never cut: the business name beside it gives way.
    btn_op->setMinimumWidth(btn_op->isHidden() ? 0 : ancho(btn_op));
}

void VentanaPrincipal::alerta(const QString& msg) { _alerta->mostrar(msg); }

std::optional<QString> VentanaPrincipal::hacer_copia(const QString& carpeta) {
    return comun::ejecutar(
        [&] { return comun::esperar(QStringLiteral("Haciendo la copia de seguridad…"), _copia_en(carpeta)); });
}

// --- tick ------------------------------------------------------------------------------

void VentanaPrincipal::tic() {
    reloj->setText(texto_reloj(util::ahora()));
    // Until the business is set up only the clock is updated; the notices and the layout of the
    // bar are left alone.
    if (!negocio::instalado()) return;
    empresa->setText(negocio::datos_negocio()["nombre"].texto());
    empresa->setToolTip(empresa->text());
    // Just marks the notice; `_repartir_barra`, at the end, decides which marked ones are seen.
    const auto activar = [](QLabel* a, bool activo) { a->setProperty("activo", activo); };
    activar(aviso_imp, _hay_pendientes_antiguas(30));

    const QString version = version_nueva ? QStringLiteral("Versión ") + version_nueva->value("version").toString() +
                                                QStringLiteral(" disponible")
                                          : QString();
    aviso_version->setText(version);
    activar(aviso_version, !version.isEmpty());

    const QString copia = _aviso_copia().value_or(QString());
    aviso_copia->setText(copia);
    activar(aviso_copia, !copia.isEmpty());

    const QString vf = _aviso_verifactu().value_or(QString());
    activar(aviso_vf, !vf.isEmpty());
    aviso_vf->setText(vf);
    aviso_vf->setToolTip(vf);
    // Over 70 characters, the bar keeps the text up to its first full stop and the tooltip keeps
    // it whole.
    if (util::longitud(vf) > 70) aviso_vf->setText(vf.section(u'.', 0, 0) + u'.');

    const auto reloj_ = _aviso_reloj();
    activar(aviso_reloj, reloj_.has_value());
    aviso_reloj->setText(reloj_ ? reloj_->barra : QString());
    aviso_reloj->setToolTip(reloj_ ? reloj_->frase : QString());
    // Last, because the widths depend on the texts set above.
    _repartir_barra();
}

void VentanaPrincipal::_vigilar_pendrives() {
    if (_leyendo) return;  // a hung read holds back the next one, never the window
    // Obtained here, on the window's thread, so that the reading itself needs none of the window's
    // members.
    LecturaUnidades leer = _lector_unidades();
    if (_lectura.joinable()) _lectura.join();  // it has delivered: it is ending, if not gone
    _lectura = std::jthread([this, leer = std::move(leer)](std::stop_token parar) {
        try {
            std::optional<std::vector<Unidad>> leidas;
            try {
                leidas = leer(parar);
            } catch (...) {
                // A read that fails gives nothing, as one that hangs.
            }
            if (parar.stop_requested()) return;  // the window is closing
            // Queued to the window's thread, the only one that touches `_leyendo` and the drive
            // lists, so they need no lock. With the window as context, Qt drops the call if the
            // window is destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this, leidas = std::move(leidas)] {
                    _leyendo = false;
                    // After a failed read the lists stay as they were, so a passing failure does
                    // not make connected drives look new.
                    if (leidas) sin_salir("la vigilancia de pendrives", [&] { _al_leer_unidades(*leidas); });
                },
                Qt::QueuedConnection);
        } catch (...) {
            std::cerr << "Tamiset TPV: fallo en la vigilancia de pendrives" << std::endl;
        }
    });
    // Set after the thread has started: if starting it throws, the flag stays false and the next
    // timeout tries again. The result cannot arrive earlier, since its delivery waits for this
    // thread to return to the event loop.
    _leyendo = true;
}

// Compares the new list with the previous one and offers a backup on drives that have appeared. If
// the first reading finds A, nothing is offered; if the next finds A and B, B becomes pending and
// stays so until it can be offered or is unplugged.
void VentanaPrincipal::_al_leer_unidades(const std::vector<Unidad>& actuales) {
    bool cambio = pendrives != actuales;
    if (!pendrives)  // connected at start: none is offered
        for (const Unidad& u : actuales) _unidades.insert(u.ruta);
    pendrives = actuales;
    QSet<QString> rutas;
    for (const Unidad& u : actuales) rutas.insert(u.ruta);
    std::vector<Unidad> pendientes;
    for (const Unidad& u : _pendrives_nuevos)
        if (rutas.contains(u.ruta)) pendientes.push_back(u);
    // `_unidades` still holds the previous reading here. Drives already pending were in it, so
    // they are not added twice.
    for (const Unidad& u : actuales)
        if (!_unidades.contains(u.ruta)) pendientes.push_back(u);
    _pendrives_nuevos = pendientes;
    _unidades = rutas;

    // While a sale or table screen, a dialogue or a wait is in the way, the drives stay pending
    // and a later reading tries again.
    const bool ofrecer = !_pendrives_nuevos.empty() && negocio::instalado() &&
                         !(actual && (*actual == u"tpv" || *actual == u"sala" || *actual == u"bienvenida")) &&
                         !QApplication::activeModalWidget() && !comun::esperando();
    if (ofrecer) {
        // Taken off the list before asking, because the question runs its own event loop and
        // further readings may arrive meanwhile. A drive that is turned down is not offered again
        // until it has been missing from a reading.
        const std::vector<Unidad> tomados = std::exchange(_pendrives_nuevos, {});
        for (const Unidad& u : tomados) {
            if (!preguntar_copia(u.nombre)) continue;
            // Copies hold every sale and the staff's PINs: only an administrator makes one.
            con_operador(true, [&] {
                if (const auto ruta = hacer_copia(u.ruta)) {
                    alerta(QStringLiteral("Copia hecha en ") + u.nombre + QStringLiteral(": ") +
                           QFileInfo(*ruta).fileName());
                    // Makes the block below refresh the list of copies, if on view, and the bar's
                    // notice.
                    cambio = true;
                }
            });
        }
    }
    if (cambio) {
        if (actual == QStringLiteral("config") && _seccion_config() == QStringLiteral("copias")) refrescar();
        tic();
    }
}

void VentanaPrincipal::buscar_version() {
    // The check may outlast the window; the pointer becomes null once its object is deleted.
    QPointer<AvisosVersion> avisos = _avisos;
    _comprobar_version([avisos](const QVariant& info) {
        // Emitted from the check's thread; the connection queues it to the window's.
        if (avisos) emit avisos->version(info);
    });
}

void VentanaPrincipal::_version_nueva(const QVariant& info) {
    // An invalid value means no new version and removes an earlier notice at the tick below.
    version_nueva = info.isValid() ? std::optional<QVariantMap>(info.toMap()) : std::nullopt;
    if (version_nueva) _ofrecer_actualizacion(*version_nueva);
    tic();
}

// --- services the tick and the drive watch call (overridden in the tests) --------------------

bool VentanaPrincipal::_hay_pendientes_antiguas(int segundos) { return impresion::hay_pendientes_antiguas(segundos); }
std::optional<QString> VentanaPrincipal::_aviso_verifactu() { return verifactu::aviso(); }
std::optional<QString> VentanaPrincipal::_aviso_copia() { return copias::aviso(); }
std::optional<facturas::AvisoReloj> VentanaPrincipal::_aviso_reloj() { return facturas::aviso_reloj(); }
VentanaPrincipal::LecturaUnidades VentanaPrincipal::_lector_unidades() {
    // The time limit is copied into the function, which runs on the reading thread.
    return [espera = espera_unidades](std::stop_token parar) { return copias::leer_unidades(espera, std::move(parar)); };
}
std::function<QString()> VentanaPrincipal::_copia_en(const QString& carpeta) {
    // Holds its own copy of the folder's name, so it does not depend on the caller's reference.
    return [carpeta] { return copias::hacer_copia(carpeta); };
}
void VentanaPrincipal::_comprobar_version(std::function<void(const QVariant&)> al_terminar) {
    actualizar::en_segundo_plano([al_terminar](std::optional<actualizar::Info> info) {
        // Turned into a variant so that it can travel in the signal; an empty one stands for no
        // news.
        al_terminar(info ? QVariant(mapa_info(*info)) : QVariant());
    });
}
std::optional<QString> VentanaPrincipal::_seccion_config() {
    // Does not build the settings screen just to ask: one that does not exist has no section open.
    if (auto* c = dynamic_cast<ConfigVista*>(_construida(QStringLiteral("config")))) return c->seccion;
    return std::nullopt;
}
void VentanaPrincipal::_ofrecer_actualizacion(const QVariantMap& info) {
    // The top-bar notice opens the version section, which then offers this one at once.
    if (auto* c = dynamic_cast<ConfigVista*>(vista(QStringLiteral("config")))) c->_info_act = info;
}

}  // namespace tpv::ui
