#include "tpv/ui/comun.h"

#include "tpv/db.h"
#include "tpv/fallos.h"
#include "tpv/impresion.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/ventana.h"
#include "tpv/util.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tpv::ui::comun {

namespace {
QPointer<VentanaPrincipal>& la_ventana() {
    static QPointer<VentanaPrincipal> v;
    return v;
}

// Layouts ask a wrapping label for its height at the same few widths again and again, and
// each answer lays the whole text out anew; the answers are kept until something they depend
// on changes (the text is compared at each call, since setText cannot be overridden).
class Ajustada : public QLabel {
public:
    using QLabel::QLabel;
    int heightForWidth(int ancho) const override {
        if (!wordWrap()) return QLabel::heightForWidth(ancho);
        if (text() != texto_ || textFormat() != formato_ || margin() != margen_ || indent() != sangria_) {
            alturas_.clear();
            texto_ = text();
            formato_ = textFormat();
            margen_ = margin();
            sangria_ = indent();
        }
        for (const auto& [a, h] : alturas_)
            if (a == ancho) return h;
        const int h = QLabel::heightForWidth(ancho);
        if (alturas_.size() == MAXIMO) alturas_.erase(alturas_.begin());
        alturas_.push_back({ancho, h});
        return h;
    }

protected:
    bool event(QEvent* e) override {
        switch (e->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::ContentsRectChange:
        case QEvent::Polish:
            alturas_.clear();
            break;
        default:
            break;
        }
        return QLabel::event(e);
    }

private:
    static constexpr std::size_t MAXIMO = 8;
    mutable std::vector<std::pair<int, int>> alturas_;  // width, height
    mutable QString texto_;
    mutable Qt::TextFormat formato_ = Qt::AutoText;
    mutable int margen_ = 0, sangria_ = -1;
};

// A label for a box of fixed size (a tile, an agenda block): it paints its text inside its own
// rectangle, whatever the width the layout gives it. text() always keeps the whole text.
class Recortada : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("M…")), sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QRect r = contentsRect();
        const Recorte rec = recortar(text(), font(), r.size());
        QPainter p(this);
        p.setFont(rec.fuente);
        const int alto = QFontMetrics(rec.fuente).lineSpacing();
        const int total = alto * static_cast<int>(rec.lineas.size());
        int y = r.top();
        if (alignment() & Qt::AlignVCenter) y += (r.height() - total) / 2;
        else if (alignment() & Qt::AlignBottom) y = r.bottom() + 1 - total;
        const int h = static_cast<int>(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
        for (const QString& l : rec.lineas) {
            style()->drawItemText(&p, QRect(r.left(), y, r.width(), alto), h, palette(), isEnabled(), l,
                                  foregroundRole());
            y += alto;
        }
    }
};

// A one-line label whose text, when wider than the label, is painted in a smaller font, so
// that no digit of an amount is ever cut. text() keeps the whole text.
class Encogida : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        drawFrame(&p);
        const QRect r = contentsRect();
        p.setFont(encogida(text(), font(), r.width()));
        style()->drawItemText(&p, r, static_cast<int>(alignment()), palette(), isEnabled(), text(),
                              foregroundRole());
    }
};

}  // namespace

// --- builders ------------------------------------------------------------------

QPushButton* boton(const QString& texto, Accion fn, const OpcionesBoton& o) {
    auto* b = new QPushButton(texto);
    b->setCursor(Qt::PointingHandCursor);
    if (!o.clase.isEmpty()) b->setProperty("clase", o.clase);
    if (!o.icono.isEmpty()) b->setIcon(tema::icono(o.icono));
    // A finger hits it without a second try; an icon alone gets a square as wide.
    b->setMinimumHeight(std::max(o.alto, ALTO_TACTIL));
    if (texto.isEmpty() && !o.icono.isEmpty()) b->setMinimumWidth(ALTO_TACTIL);
    if (fn) QObject::connect(b, &QPushButton::clicked, b, [fn = std::move(fn)] { fn(); });
    return b;
}

void vaciar(QLayout* lay) {
    while (lay->count() > 0) {
        QLayoutItem* item = lay->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Hidden first: a widget added since the last event loop pass still has its show
            // queued, which would bring it up as a window of its own once parentless.
            w->hide();
            w->setParent(nullptr);  // off the screen now, not at the next event loop pass
            w->deleteLater();
        } else if (QLayout* l = item->layout()) {
            vaciar(l);
        }
        delete item;
    }
}

void poner_clase(QWidget* w, const std::optional<QString>& clase) {
    w->setProperty("clase", clase && !clase->isEmpty() ? QVariant(*clase) : QVariant());
    w->style()->unpolish(w);
    w->style()->polish(w);
}

Recorte recortar(const QString& texto, const QFont& fuente, const QSize& caja) {
    Recorte r{fuente, {texto}};
    const auto ancho = [&r](const QString& s) { return QFontMetrics(r.fuente).horizontalAdvance(s); };
    // First a smaller font, down to three quarters of its size and never below 11 px.
    const int minimo = std::max(11, fuente.pixelSize() * 3 / 4);
    while (r.fuente.pixelSize() > minimo && ancho(texto) > caja.width())
        r.fuente.setPixelSize(r.fuente.pixelSize() - 1);
    const int caben = std::max(1, caja.height() / QFontMetrics(fuente).lineSpacing());
    const QString sep = QStringLiteral(" · ");
    if (ancho(texto) > caja.width() && caben > 1 && texto.contains(sep)) {
        // Then, in the font's own size, whole pieces on as many lines as the box holds.
        r.fuente = fuente;
        r.lineas.clear();
        for (const QString& pieza : texto.split(sep)) {
            if (!r.lineas.isEmpty() &&
                (ancho(r.lineas.last() + sep + pieza) <= caja.width() || r.lineas.size() == caben))
                r.lineas.last() += sep + pieza;
            else
                r.lineas << pieza;
        }
    }
    // Last, whatever is still too wide ends in "…".
    for (QString& l : r.lineas) l = QFontMetrics(r.fuente).elidedText(l, Qt::ElideRight, caja.width());
    return r;
}

QFont encogida(const QString& texto, const QFont& fuente, int ancho) {
    QFont f = fuente;
    if (f.pixelSize() <= 0) f.setPixelSize(QFontInfo(fuente).pixelSize());
    for (int a = QFontMetrics(f).horizontalAdvance(texto); a > ancho && f.pixelSize() > 1;
         a = QFontMetrics(f).horizontalAdvance(texto))
        // Straight to the size in proportion, then a pixel at a time for what hinting adds.
        f.setPixelSize(std::max(1, std::min(f.pixelSize() - 1, f.pixelSize() * std::max(ancho, 0) / a)));
    return f;
}

QString en_lineas(const QString& texto, const QFont& fuente, int ancho, int maximo) {
    QTextLayout capa(texto, fuente);
    QTextOption opcion;
    opcion.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    capa.setTextOption(opcion);
    QStringList lineas;
    capa.beginLayout();
    for (QTextLine l = capa.createLine(); l.isValid(); l = capa.createLine()) {
        l.setLineWidth(ancho);
        if (lineas.size() == maximo - 1) {
            lineas << QFontMetrics(fuente).elidedText(texto.mid(l.textStart()).trimmed(), Qt::ElideRight, ancho);
            break;
        }
        lineas << texto.mid(l.textStart(), l.textLength()).trimmed();
    }
    capa.endLayout();
    return lineas.join(u'\n');
}

QLabel* etiqueta(const QString& texto, const OpcionesEtiqueta& o) {
    QLabel* l = o.encoger    ? static_cast<QLabel*>(new Encogida(texto))
                : o.recortar ? static_cast<QLabel*>(new Recortada(texto))
                             : new Ajustada(texto);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(o.ajustar && !o.encoger);
    if (o.nota) l->setObjectName(QStringLiteral("nota"));
    if (!o.nombre.isEmpty()) l->setObjectName(o.nombre);
    return l;
}

QWidget* campo(const QString& texto, QWidget* widget) {
    auto* w = new QWidget;
    auto* lay = new QVBoxLayout(w);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(5);
    lay->addWidget(etiqueta(texto, {.nota = true}));
    lay->addWidget(widget);
    return w;
}

QHBoxLayout* fila(std::initializer_list<Elemento> elementos, int espacio) {
    auto* lay = new QHBoxLayout;
    lay->setSpacing(espacio);
    for (const Elemento& e : elementos) {
        if (e.es_stretch())
            lay->addStretch(1);
        else if (e.widget())
            lay->addWidget(e.widget());
        else if (e.layout())
            lay->addLayout(e.layout());
    }
    return lay;
}

std::pair<QFrame*, QVBoxLayout*> tarjeta() {
    auto* f = new QFrame;
    f->setObjectName(QStringLiteral("tarjeta"));
    auto* lay = new QVBoxLayout(f);
    lay->setContentsMargins(20, 18, 20, 18);
    lay->setSpacing(12);
    return {f, lay};
}

Flujo::Flujo(int espacio) { setSpacing(espacio); }

Flujo::~Flujo() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void Flujo::addItem(QLayoutItem* item) { items_.append(item); }
int Flujo::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* Flujo::itemAt(int i) const { return items_.value(i); }
QLayoutItem* Flujo::takeAt(int i) { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }
Qt::Orientations Flujo::expandingDirections() const { return {}; }
bool Flujo::hasHeightForWidth() const { return true; }
int Flujo::heightForWidth(int ancho) const { return repartir(QRect(0, 0, ancho, 0), false); }

QSize Flujo::minimumSize() const {
    QSize s;
    for (const QLayoutItem* item : items_) s = s.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize Flujo::sizeHint() const { return minimumSize(); }

void Flujo::setGeometry(const QRect& r) {
    QLayout::setGeometry(r);
    repartir(r, true);
}

int Flujo::repartir(const QRect& r, bool colocar) const {
    const QRect area = r.marginsRemoved(contentsMargins());
    int x = area.x(), y = area.y(), alto_fila = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        if (x > area.x() && x + s.width() > area.right() + 1) {
            x = area.x();
            y += alto_fila + spacing();
            alto_fila = 0;
        }
        if (colocar) item->setGeometry(QRect(x, y, std::min(s.width(), area.width()), s.height()));
        x += s.width() + spacing();
        alto_fila = std::max(alto_fila, s.height());
    }
    const QMargins m = contentsMargins();
    return y + alto_fila - r.y() + m.bottom();
}

// --- notices and the error display ---------------------------------------------------

Alerta::Alerta(QWidget* padre)
    : QLabel(padre, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                        Qt::WindowDoesNotAcceptFocus) {
    setObjectName(QStringLiteral("alerta"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    hide();
    _t = new QTimer(this);
    _t->setSingleShot(true);
    connect(_t, &QTimer::timeout, this, &QWidget::hide);
    // It follows its parent when the parent is resized or its window moved.
    padre->installEventFilter(this);
    if (padre->window() != padre) padre->window()->installEventFilter(this);
}

void Alerta::mostrar(const QString& msg) {
    setText(msg);
    const int ancho = std::min(640, parentWidget()->width() - 32);
    setFixedWidth(ancho);
    adjustSize();
    colocar();
    show();
    raise();
    // A window opened while the notice is up (a dialog) must not cover it.
    qApp->installEventFilter(this);
    _t->start(4500);
}

void Alerta::colocar() {
    const QWidget* p = parentWidget();
    move(p->mapToGlobal(QPoint((p->width() - width()) / 2, 66)));
}

bool Alerta::eventFilter(QObject* o, QEvent* e) {
    if (isVisible()) {
        if ((e->type() == QEvent::Resize || e->type() == QEvent::Move) && o->isWidgetType() &&
            (o == parentWidget() || o == parentWidget()->window()))
            colocar();
        else if (e->type() == QEvent::Show && o != this && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
            QTimer::singleShot(0, this, [this] {
                if (isVisible()) raise();
            });
    }
    return QLabel::eventFilter(o, e);
}

// Rounded like its style: a window of its own is cut to its shape, which needs no compositor.
void Alerta::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    QPainterPath forma;
    forma.addRoundedRect(QRectF(rect()), 10, 10);
    setMask(QRegion(forma.toFillPolygon().toPolygon()));
}

void Alerta::hideEvent(QHideEvent* e) {
    qApp->removeEventFilter(this);
    QLabel::hideEvent(e);
}

VentanaPrincipal* ventana() { return la_ventana().data(); }
void fijar_ventana(VentanaPrincipal* v) { la_ventana() = v; }

void alerta(const QString& msg) {
    if (VentanaPrincipal* v = ventana()) v->alerta(msg);
}

namespace {

class Tragador : public QObject {
public:
    explicit Tragador(bool solo_intro) : solo_intro_(solo_intro) { qApp->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::TouchBegin:
                if (solo_intro_) return false;
                pulsado_ = true;
                return true;
            case QEvent::MouseButtonRelease:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
                return pulsado_;  // only the end of a press swallowed here, never one begun before
            case QEvent::KeyPress:
            case QEvent::KeyRelease: {
                const int k = static_cast<QKeyEvent*>(e)->key();
                return k == Qt::Key_Return || k == Qt::Key_Enter;
            }
            default:
                return false;
        }
    }

private:
    bool solo_intro_;
    bool pulsado_ = false;
};

int& tragadores() {
    static int n = 0;
    return n;
}

}  // namespace

void tragar_lo_siguiente(int ms, bool solo_intro) {
    auto* t = new Tragador(solo_intro);
    ++tragadores();
    QTimer::singleShot(ms, t, [t] {
        --tragadores();
        t->deleteLater();
    });
}

bool tragando() { return tragadores() > 0; }

QString aviso_impresion(const QString& que, const QString& enviado) {
    const auto falta = ejecutar([] { return impresion::sin_impresora(QStringLiteral("ticket")); });
    return falta && *falta ? que + QStringLiteral(" en espera: ") + **falta : enviado;
}

bool hecho(const Accion& fn) {
    try {
        fn();
        return true;
    } catch (const TpvError& e) {
        alerta(e.texto());
    } catch (const std::exception& e) {
        alerta(QStringLiteral("No se pudo completar: ") + fallos::frase(e));
    } catch (...) {
        alerta(QStringLiteral("No se pudo completar: fallo desconocido"));
    }
    return false;
}

CursorEspera::CursorEspera() { QApplication::setOverrideCursor(Qt::WaitCursor); }
CursorEspera::~CursorEspera() { QApplication::restoreOverrideCursor(); }

// --- work off the window's thread ----------------------------------------------------------

void _en_otro_hilo(QObject* dueno, std::function<Accion()> trabajo) {
    struct Buzon {
        std::mutex m;
        QObject* dueno;
    };
    auto buzon = std::make_shared<Buzon>();
    buzon->dueno = dueno;
    QObject::connect(dueno, &QObject::destroyed, [buzon] {
        std::lock_guard l(buzon->m);
        buzon->dueno = nullptr;
    });
    std::thread([buzon, trabajo = std::move(trabajo)] {
        Accion entrega;
        try {
            entrega = trabajo();
        } catch (...) {
            // Only making the delivery can fail here (no memory): nothing to hand over.
        }
        db::soltar();
        std::lock_guard l(buzon->m);
        if (buzon->dueno && entrega)
            QMetaObject::invokeMethod(
                buzon->dueno, [entrega = std::move(entrega)] { hecho(entrega); }, Qt::QueuedConnection);
    }).detach();
}

namespace {

// Waits of `esperar` under way; read and written on the window's thread only.
int esperas = 0;

// Most jobs end within this: no notice flashes for them.
constexpr int MOMENTO_MS = 300;

// The wait notice: modal, and neither Escape nor a close takes it away before the job ends.
class Espera : public Dialogo {
public:
    explicit Espera(const QString& aviso) : Dialogo(ventana(), aviso, 420) {}
    void terminar() {
        terminado_ = true;
        if (isVisible()) accept();
    }
    void reject() override {
        if (terminado_) Dialogo::reject();
    }

private:
    bool terminado_ = false;
};

}  // namespace

bool esperando() { return esperas > 0; }

void _esperar(const QString& aviso, const std::function<void(QObject*, Accion)>& empezar) {
    const CursorEspera cursor;
    struct Cuenta {
        Cuenta() { ++esperas; }
        ~Cuenta() { --esperas; }
    } cuenta;
    Espera cartel(aviso);
    QEventLoop momento;
    bool listo = false;
    // Gone before the loop and the notice: no outcome arrives after the wait.
    QObject dueno;
    empezar(&dueno, [&] {
        listo = true;
        momento.quit();
        cartel.terminar();
    });
    // Taps wait meanwhile: after a quick job they reach the window; once the notice shows, it keeps
    // them from the window as any modal dialog does.
    QTimer::singleShot(MOMENTO_MS, &momento, &QEventLoop::quit);
    if (!listo) momento.exec(QEventLoop::ExcludeUserInputEvents);
    if (!listo) cartel.exec();
    if (!listo) throw TpvError(QStringLiteral("El TPV se cerró antes de que terminara: ") + aviso);
}

// --- dialogs and keypad ---------------------------------------------------------------

bool confirmar(QWidget* padre, const QString& texto, const QString& si) {
    QMessageBox caja(padre);
    caja.setWindowTitle(QStringLiteral("Confirmar"));
    caja.setTextFormat(Qt::PlainText);
    caja.setText(texto);
    QPushButton* boton_si = caja.addButton(si, QMessageBox::AcceptRole);
    QPushButton* cancelar = caja.addButton(QStringLiteral("Cancelar"), QMessageBox::RejectRole);
    // A scanner's Enter (or a stray one) must never say yes: only a tap does; Enter cancels.
    boton_si->setAutoDefault(false);
    caja.setDefaultButton(cancelar);
    for (QPushButton* b : {boton_si, cancelar}) {
        b->setMinimumSize(120, ALTO_TACTIL);
        b->setCursor(Qt::PointingHandCursor);
    }
    // The box measures its question to decide where it wraps: a minimum width given to the label
    // would stand in for that measure and leave a long question on one cut line. Only a question
    // shorter than the box's usual width is given it, for room around it.
    caja.setStyleSheet(QStringLiteral("QLabel { font-size: 16px; }"));
    caja.ensurePolished();
    if (auto* pregunta = caja.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        int ancho = 0;
        for (const QString& linea : texto.split(u'\n'))
            ancho = std::max(ancho, pregunta->fontMetrics().horizontalAdvance(linea));
        if (ancho <= 320) pregunta->setMinimumWidth(320);
    }
    if (QLayout* l = caja.layout()) {
        l->setContentsMargins(22, 20, 22, 18);
        l->setSpacing(16);
    }
    caja.exec();
    return caja.clickedButton() == boton_si;
}

Dialogo::Dialogo(QWidget* padre, const QString& titulo, int ancho) : QDialog(padre) {
    setWindowTitle(titulo);
    setModal(true);
    setMinimumWidth(ancho);
    auto* fuera = new QVBoxLayout(this);
    fuera->setContentsMargins(22, 20, 22, 18);
    fuera->setSpacing(14);
    QLabel* cabecera = etiqueta(titulo);
    cabecera->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    fuera->addWidget(cabecera);
    cuerpo = new QVBoxLayout;
    cuerpo->setSpacing(12);
    fuera->addLayout(cuerpo, 1);
    botones = new QHBoxLayout;
    botones->addStretch(1);
    fuera->addLayout(botones);
}

void Dialogo::anadir(QWidget* w) { cuerpo->addWidget(w); }
void Dialogo::anadir(QLayout* l) { cuerpo->addLayout(l); }

QPushButton* Dialogo::boton(const QString& texto, Accion fn, bool primario, const QString& clase) {
    if (!fn) fn = [this] { reject(); };
    QPushButton* b = comun::boton(texto, std::move(fn), {.clase = primario ? QStringLiteral("primario") : clase});
    // Only the primary button answers Enter, whichever button has the focus.
    b->setAutoDefault(false);
    if (primario) b->setDefault(true);
    botones->addWidget(b);
    return b;
}

namespace {

// The height `d` asks for at the width `ancho`, wrapped texts counted at the width they get.
int alto_pedido(const QWidget* d, int ancho) {
    QLayout* l = d->layout();
    const int alto = d->sizeHint().height();
    return l && l->hasHeightForWidth() ? std::max(alto, l->totalHeightForWidth(ancho)) : alto;
}

}  // namespace

// The size taken before the style sheet reached the contents can be short of what they need
// (the keys grow with their padding): grow to the styled size when shown, as far as the room
// allows; what can grow inside scrolls there.
void Dialogo::showEvent(QShowEvent* e) {
    const QSize sitio = sitio_dialogo(this);
    const int ancho = std::min(std::max(width(), sizeHint().width()), sitio.width());
    const int alto = std::min(std::max(height(), alto_pedido(this, ancho)), sitio.height());
    const QSize antes = size();
    resize(QSize(ancho, alto).expandedTo(minimumSize()));
    // Placed for the size it had: centred again, inside the screen, for the one it has now.
    if (size() != antes) adjustPosition(parentWidget());
    QDialog::showEvent(e);
}

void Dialogo::encajar() {
    if (!isVisible() || !layout()) return;
    layout()->activate();
    const int alto = std::min(alto_pedido(this, width()), sitio_dialogo(this).height());
    if (alto > height()) resize(width(), alto);
}

QSize sitio_dialogo(const QWidget* dialogo) {
    QSize s(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QWidget* ancla = ventana();
    if (!ancla && dialogo->parentWidget()) ancla = dialogo->parentWidget()->window();
    if (const QScreen* pantalla = ancla ? ancla->screen() : dialogo->screen()) {
        s = pantalla->availableGeometry().size();
        // A dialog gets a frame like the window's: a title bar under a window manager.
        if (ancla && ancla->isVisible()) s -= ancla->frameGeometry().size() - ancla->size();
    }
    if (ancla && ancla->isVisible()) s = s.boundedTo(ancla->size());
    return s;
}

namespace {

class Desplazable : public QScrollArea {
public:
    Desplazable(QWidget* contenido, int minimo) : minimo_(minimo) {
        setWidget(contenido);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    QSize sizeHint() const override {
        const QWidget* w = widget();
        QSize s = w->sizeHint().expandedTo(w->minimumSizeHint());
        if (w->hasHeightForWidth()) s.setHeight(w->heightForWidth(s.width()));
        return s + QSize(barra(), 0);
    }
    QSize minimumSizeHint() const override {
        return {widget()->minimumSizeHint().width() + barra(), std::min(minimo_, sizeHint().height())};
    }

private:
    // Room for the bar that appears when the contents do not fit, so they are never narrowed.
    int barra() const { return verticalScrollBar()->sizeHint().width(); }
    int minimo_;
};

}  // namespace

QScrollArea* desplazable(QWidget* contenido, int minimo) { return new Desplazable(contenido, minimo); }

void Dialogo::keyPressEvent(QKeyEvent* e) {
    if (teclas && teclas(e)) return;
    QDialog::keyPressEvent(e);
}

Teclado::Teclado(const QStringList& teclas, const OpcionesTeclado& o) : QWidget(nullptr) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(7);
    const auto tecla_de_texto = [this](const QString& k, const QString& clase, int alto) {
        QPushButton* b = comun::boton(k, [this, k] { emit tecla(k); }, {.clase = clase, .alto = alto});
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        return b;
    };
    for (int i = 0; i < teclas.size(); ++i) {
        const QString& k = teclas[i];
        const bool op = !o.ops.isEmpty() && o.ops.contains(k);
        grid->addWidget(tecla_de_texto(k, op ? QStringLiteral("tecla-op") : QStringLiteral("tecla"), o.alto),
                        i / o.columnas, i % o.columnas);
    }
    if (o.tecla_c_abajo)
        grid->addWidget(tecla_de_texto(QStringLiteral("C"), QStringLiteral("tecla-c"), 46),
                        static_cast<int>(teclas.size()) / o.columnas + 1, 0, 1, o.columnas);
}

namespace {

// Turns the calendar to today's month when it opens on an empty field: the toolkit turns it to
// the field's minimum date, a month nobody is looking for.
class AbrirEnHoy : public QObject {
public:
    AbrirEnHoy(QDateEdit* campo, QCalendarWidget* cal) : QObject(cal), campo_(campo), cal_(cal) {
        cal->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show && campo_->date() == campo_->minimumDate() &&
            !campo_->specialValueText().isEmpty()) {
            const QDate hoy = util::ahora().date();
            cal_->setCurrentPage(hoy.year(), hoy.month());
        }
        return false;
    }

private:
    QDateEdit* campo_;
    QCalendarWidget* cal_;
};

}  // namespace

void con_calendario(QDateEdit* e) {
    e->setCalendarPopup(true);
    auto* cal = new QCalendarWidget(e);
    cal->setFirstDayOfWeek(Qt::Monday);
    cal->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // "L M X J V S D": the short names ("lun", "mié") do not fit a column and end cut.
    cal->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    cal->setMinimumSize(340, 300);
    QTextCharFormat cabecera;
    cabecera.setForeground(QColor(tema::MUTED));
    cabecera.setFontWeight(QFont::DemiBold);
    cal->setHeaderTextFormat(cabecera);
    // The weekend in the theme's own warm tone (the toolkit's red is dark on a dark card).
    QTextCharFormat finde;
    finde.setForeground(QColor(tema::WARN));
    for (Qt::DayOfWeek d : {Qt::Saturday, Qt::Sunday}) cal->setWeekdayTextFormat(d, finde);
    const std::pair<const char*, const char*> flechas[] = {{"qt_calendar_prevmonth", "‹"},
                                                           {"qt_calendar_nextmonth", "›"}};
    for (const auto& [nombre, flecha] : flechas)
        if (auto* b = cal->findChild<QToolButton*>(QString::fromUtf8(nombre))) {
            b->setIcon(QIcon());
            b->setText(QString::fromUtf8(flecha));
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        }
    new AbrirEnHoy(e, cal);
    e->setCalendarWidget(cal);
}

std::optional<QString> tecla_de(const QKeyEvent* e) {
    const QString t = e->text();
    if (!t.isEmpty() && util::solo_digitos_ascii(t)) return t;
    switch (e->key()) {
        case Qt::Key_Comma:
        case Qt::Key_Period: return QStringLiteral(",");
        case Qt::Key_Backspace: return QStringLiteral("⌫");
        case Qt::Key_Delete: return QStringLiteral("C");
        default: return std::nullopt;
    }
}

// --- files --------------------------------------------------------------------------------

namespace {

// The file list's size, type and date columns in Spanish: the toolkit's Spanish texts lack the
// type names, and it writes sizes and dates in the system's locale, not the program's.
class ArchivosEnEspanol : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& i, int rol) const override {
        const auto* fs = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (!fs || rol != Qt::DisplayRole || i.column() < 1 || i.column() > 3) return QIdentityProxyModel::data(i, rol);
        const QModelIndex o = mapToSource(i);
        const QFileInfo f = fs->fileInfo(o);
        const QLocale es(QLocale::Spanish, QLocale::Spain);
        switch (i.column()) {
            case 1: return f.isDir() ? QString() : es.formattedDataSize(f.size(), 1, QLocale::DataSizeTraditionalFormat);
            case 2: return tipo_de_archivo(f);
            default: return es.toString(fs->lastModified(o), QStringLiteral("dd/MM/yyyy HH:mm"));
        }
    }
};

QString elegir_en_dialogo(QWidget* padre, const QString& titulo, const QString& filtro, bool carpeta) {
    QFileDialog d(padre, titulo, QDir::homePath(), filtro);
    d.setFileMode(carpeta ? QFileDialog::Directory : QFileDialog::ExistingFile);
    d.setOption(QFileDialog::ShowDirsOnly, carpeta);
    d.setProxyModel(new ArchivosEnEspanol(&d));  // the toolkit's own dialog only; a system one speaks for itself
    d.setViewMode(QFileDialog::Detail);
    // Name, size, type and date side by side, within the screen.
    const QScreen* pantalla = padre ? padre->screen() : QGuiApplication::primaryScreen();
    const QRect sitio = pantalla ? pantalla->availableGeometry() : QRect(0, 0, 1024, 680);
    d.resize(std::min(960, sitio.width() - 24), std::min(640, sitio.height() - 24));
    if (auto* lista = d.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* cab = lista->header();
        cab->setStretchLastSection(false);
        cab->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int c = 1; c < cab->count(); ++c) cab->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    }
    // The places on the left with room for their names.
    if (auto* lados = d.findChild<QSplitter*>(QStringLiteral("splitter")); lados && lados->count() == 2)
        lados->setSizes({200, d.width() - 200});
    for (QPushButton* b : d.findChildren<QPushButton*>()) b->setMinimumHeight(ALTO_TACTIL);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return {};
    return d.selectedFiles().front();
}

}  // namespace

QString tipo_de_archivo(const QFileInfo& f) {
    if (f.isRoot()) return QStringLiteral("Unidad");
    if (f.isDir()) return QStringLiteral("Carpeta");
    const QString extension = f.suffix();
    return extension.isEmpty() ? QStringLiteral("Archivo") : QStringLiteral("Archivo ") + extension.toUpper();
}

QString elegir_archivo(QWidget* padre, const QString& titulo, const QString& filtro) {
    return elegir_en_dialogo(padre, titulo, filtro, false);
}

QString elegir_carpeta(QWidget* padre, const QString& titulo) { return elegir_en_dialogo(padre, titulo, {}, true); }

}  // namespace tpv::ui::comun
