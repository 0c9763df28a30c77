#pragma once
// Pieces every screen is built from: buttons, labels, fields, rows and cards,
// the floating notice and the one error display, the dialog frame, the yes/cancel
// question and the on-screen keypad.

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class QDateEdit;
class QFileInfo;
class QFrame;
class QHBoxLayout;
class QKeyEvent;
class QLayout;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace tpv::ui {
class VentanaPrincipal;
}

namespace tpv::ui::comun {

using Accion = std::function<void()>;

// --- builders ------------------------------------------------------------------

struct OpcionesBoton {
    QString clase{};   // style class; empty for none
    QString icono{};   // icon name of the sprite; empty for none
    int alto = 0;      // minimum height, never below ALTO_TACTIL
};
// A button with the hand cursor; each click calls `fn` once.
QPushButton* boton(const QString& texto, Accion fn = {}, const OpcionesBoton& o = {});

// Takes every widget off the screen at once (deleted later) and empties the layout, depth first.
void vaciar(QLayout* lay);
// Sets or removes (nullopt or empty) the style class and re-applies the sheet.
void poner_clase(QWidget* w, const std::optional<QString>& clase);

struct OpcionesEtiqueta {
    bool nota = false;   // secondary text
    QString nombre{};    // object name; wins over `nota`
    bool ajustar = true; // word wrap
    bool recortar = false; // never spills: shrinks a little, breaks at " · " if tall enough, then ends in "…"
    bool encoger = false;  // one line that shrinks as far as it must to show whole (totals, weights)
};
// How a text fits a box of fixed size: a font shrunk down to three quarters of its pixel size
// (never below 11 px); if still too wide and the box holds more lines, whole " · " pieces on
// up to that many lines in the original font; every line still too wide ends in "…".
struct Recorte {
    QFont fuente;
    QStringList lineas;
};
Recorte recortar(const QString& texto, const QFont& fuente, const QSize& caja);
// The font, shrunk pixel by pixel as far as needed, in which `texto` fits `ancho` on one line.
QFont encogida(const QString& texto, const QFont& fuente, int ancho);
// `texto` on at most `maximo` lines of `ancho` pixels in `fuente`, joined by "\n": broken between
// words (inside a word too long for a line), the last line ending in "…" when the rest does not fit.
QString en_lineas(const QString& texto, const QFont& fuente, int ancho, int maximo);
// A plain-text label: names and notes from data show exactly as written.
QLabel* etiqueta(const QString& texto = QString(), const OpcionesEtiqueta& o = {});
// A note label above a field, 5 px apart.
QWidget* campo(const QString& texto, QWidget* widget);

// One item of a row: a widget, a layout, a stretch or nothing (skipped).
class Elemento {
public:
    Elemento(QWidget* w) : widget_(w) {}
    Elemento(QLayout* l) : layout_(l) {}
    Elemento(std::nullptr_t) {}
    static Elemento stretch() {
        Elemento e(nullptr);
        e.stretch_ = true;
        return e;
    }
    QWidget* widget() const { return widget_; }
    QLayout* layout() const { return layout_; }
    bool es_stretch() const { return stretch_; }

private:
    QWidget* widget_ = nullptr;
    QLayout* layout_ = nullptr;
    bool stretch_ = false;
};
inline const Elemento stretch = Elemento::stretch();
QHBoxLayout* fila(std::initializer_list<Elemento> elementos, int espacio = 8);
// A card frame and its layout.
std::pair<QFrame*, QVBoxLayout*> tarjeta();

// Lays its items out left to right and starts a new row where the next one would pass the right
// edge: a row of many buttons wraps instead of widening everything around it.
class Flujo : public QLayout {
public:
    explicit Flujo(int espacio = 8);
    ~Flujo() override;
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int i) const override;
    QLayoutItem* takeAt(int i) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int ancho) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& r) override;

private:
    // Places the items in `r` (only measures when `colocar` is false); the height used.
    int repartir(const QRect& r, bool colocar) const;
    QList<QLayoutItem*> items_;
};

// --- notices and the error display ---------------------------------------------------

// The floating notice at the top centre of its parent; hides itself 4500 ms after the last message.
// A window of its own over every other one, the open dialog included, that never takes a tap
// nor the focus: what lies under it keeps working.
class Alerta : public QLabel {
    Q_OBJECT
public:
    explicit Alerta(QWidget* padre);
    void mostrar(const QString& msg);
    QTimer* _t;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    // Top centre of the parent, wherever the parent's window is.
    void colocar();
};

// The main window, set by the window itself first thing when it is built.
VentanaPrincipal* ventana();
void fijar_ventana(VentanaPrincipal* v);

// Shows `msg` in the main window's notice; dropped when there is no window yet.
void alerta(const QString& msg);
// What a person meant for the screen that was in front a moment ago: for `ms`, the taps (unless
// `solo_intro`) and the Enter the application receives are swallowed, so they never act on what
// has just come in front (a sign-in done on its last digit, a dialog just shown).
inline constexpr int MS_TRAS_CAMBIO = 1000;
void tragar_lo_siguiente(int ms = MS_TRAS_CAMBIO, bool solo_intro = false);
// Whether something is being swallowed now.
bool tragando();

// What a notice says of a document just queued for the ticket printer: `enviado` ("Ticket enviado
// a la impresora") unless the printers last read off this thread leave it nowhere to go, then that
// `que` waits, and why, so a till with no printer never reads that it printed.
QString aviso_impresion(const QString& que, const QString& enviado);
// Runs `fn`; a TpvError shows its sentence, any other failure "No se pudo completar: " + its
// text (the system's failures in Spanish, fallos::frase). True when `fn` completed. Nothing
// escapes, so it is safe inside any slot.
bool hecho(const Accion& fn);
// The same for an operation with a result: the result, or nullopt after a failure.
template <class F>
auto ejecutar(F&& fn) -> std::optional<std::invoke_result_t<F>> {
    std::optional<std::invoke_result_t<F>> r;
    hecho([&] { r.emplace(fn()); });
    return r;
}

// The wait cursor for a long call on the window thread, taken away however the call ends.
class CursorEspera {
public:
    CursorEspera();
    ~CursorEspera();
    CursorEspera(const CursorEspera&) = delete;
    CursorEspera& operator=(const CursorEspera&) = delete;
};

// --- work off the window's thread ----------------------------------------------------------

// How a job on a worker thread ended: its result, or the exception it threw.
template <class R>
struct Desenlace {
    std::optional<R> valor;
    std::exception_ptr fallo;
    // The result, or the job's exception thrown again on the calling thread.
    R tomar() && {
        if (fallo) std::rethrow_exception(fallo);
        return std::move(*valor);
    }
};

// Starts `trabajo` on a thread of its own; what it returns runs on the window's thread, unless
// `dueno` is gone by then. The worker posts only while it holds the lock that `dueno`'s end takes first.
void _en_otro_hilo(QObject* dueno, std::function<Accion()> trabajo);

// Runs `trabajo` on a thread of its own and hands how it ended to `entregar` on the window's thread,
// unless `dueno` is gone by then: a slow or hung drive never holds the window up. The job touches
// no widget; its database calls use the thread's own connection, closed when it ends.
template <class R>
void en_otro_hilo(QObject* dueno, std::function<R()> trabajo, std::function<void(Desenlace<R>)> entregar) {
    _en_otro_hilo(dueno, [trabajo = std::move(trabajo), entregar = std::move(entregar)]() -> Accion {
        auto d = std::make_shared<Desenlace<R>>();
        try {
            d->valor.emplace(trabajo());
        } catch (...) {
            d->fallo = std::current_exception();
        }
        return [entregar, d] { entregar(std::move(*d)); };
    });
}

// The wait of `esperar`: `empezar` starts the job with the owner its outcome goes to, and the outcome
// then calls `listo`. A TpvError when the wait ends without it (the program is closing).
void _esperar(const QString& aviso, const std::function<void(QObject* dueno, Accion listo)>& empezar);

// Runs `trabajo` on a thread of its own while the window waits alive: it paints and its timers run,
// taps wait, and after a moment the modal notice `aviso` shows, which nobody closes before the job
// ends. Returns the job's result, or throws its exception here on the window's thread (call it
// inside `ejecutar`).
template <class F>
auto esperar(const QString& aviso, F trabajo) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::optional<Desenlace<R>> fin;
    _esperar(aviso, [&](QObject* dueno, Accion listo) {
        en_otro_hilo<R>(dueno, std::move(trabajo), [&fin, listo = std::move(listo)](Desenlace<R> d) {
            fin.emplace(std::move(d));
            listo();
        });
    });
    return std::move(*fin).tomar();
}
// True while `esperar` waits: what would start another operation on its own (a timer's offer) waits too.
bool esperando();

// --- dialogs and keypad ---------------------------------------------------------------

// Height of a button a finger must hit without a second try.
inline constexpr int ALTO_TACTIL = 48;
// A modal question titled "Confirmar" with the buttons `si` and "Cancelar"; true only for a tap
// on `si` (Enter cancels).
bool confirmar(QWidget* padre, const QString& texto, const QString& si = QStringLiteral("Sí"));

// The room a dialog has: the usable part of the screen (less the main window's own frame), and
// no more than the main window, which fills it.
QSize sitio_dialogo(const QWidget* dialogo);

// A scrolling area for what can grow inside a dialog (lines, lists): it asks for the whole
// height of its contents and, on a shorter screen, gives way down to `minimo` pixels. Never
// scrolls sideways: it is as wide as its contents need.
QScrollArea* desplazable(QWidget* contenido, int minimo = 160);

// Every dialog's frame: title, body and a right-aligned button row. It opens at the size its
// contents ask for, within the room of `sitio_dialogo`.
class Dialogo : public QDialog {
    Q_OBJECT
public:
    Dialogo(QWidget* padre, const QString& titulo, int ancho = 520);
    void anadir(QWidget* w);
    void anadir(QLayout* l);
    // Without `fn` the button cancels the dialog; a primary button is the default one (Enter).
    QPushButton* boton(const QString& texto, Accion fn = {}, bool primario = false, const QString& clase = {});
    // Grows the open dialog, within its room, to what its contents ask for now: a text that
    // became longer takes more lines instead of squashing the fields around it.
    void encajar();

    QVBoxLayout* cuerpo;
    QHBoxLayout* botones;
    // Offered every key first; true when it consumed the key.
    std::function<bool(QKeyEvent*)> teclas;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
};

struct OpcionesTeclado {
    int columnas = 3;
    QString ops{};            // keys drawn as operation keys (substring test)
    int alto = 56;            // minimum key height
    bool tecla_c_abajo = false;  // an extra wide "C" below the keys
};
// The on-screen keypad: emits the text of each key pressed. Its keys never take the focus,
// so typed digits and Enter keep reaching the dialog.
class Teclado : public QWidget {
    Q_OBJECT
public:
    explicit Teclado(const QStringList& teclas, const OpcionesTeclado& o = {});
signals:
    void tecla(const QString& k);
};

// A date field with a pop-up calendar in the theme, weeks from Monday, that opens on the field's
// date, or on today's month while the field shows its empty value (its minimum date).
void con_calendario(QDateEdit* e);

// --- files --------------------------------------------------------------------------------

// The file the person picks in the standard dialog, starting in their home folder; empty when
// cancelled. The dialog speaks Spanish in its columns too (type names, sizes and dates), is wide
// enough for them within the screen, and its buttons take a finger.
QString elegir_archivo(QWidget* padre, const QString& titulo, const QString& filtro);
// The same for a folder.
QString elegir_carpeta(QWidget* padre, const QString& titulo);
// The type column's text for a file: "Carpeta", "Unidad", "Archivo" or "Archivo " + its extension.
QString tipo_de_archivo(const QFileInfo& f);

// The keypad text of a physical key: digits, "," (comma and full stop), "⌫" (Backspace),
// "C" (Delete); nullopt for any other key.
std::optional<QString> tecla_de(const QKeyEvent* e);

}  // namespace tpv::ui::comun
