#pragma once
// The ticket lists and cash closings: the list page and its table and date widgets,
// charged tickets with reprint and rectification, parked tickets charged together,
// the closings list, and the X report and Z closing dialogs.

#include "tpv/ui/comun.h"
#include "tpv/ui/ventana.h"
#include "tpv/util.h"
#include "tpv/ventas.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

class QDateEdit;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTableWidget;
class QVBoxLayout;

namespace tpv::ui::listas {

// --- page base and table widgets ----------------------------------------------------

// A list page: a header row with the title and a body every paint empties and refills.
class Pagina : public QWidget {
    Q_OBJECT
public:
    Pagina(VentanaPrincipal* app, const QString& titulo);
    // Takes every widget off the body at once.
    void limpiar();
    // Puts `w` below the body, where the repaints leave it; the body then keeps to its own height.
    void fijo(QWidget* w, int estirar = 0, Qt::Alignment alineacion = {});

    VentanaPrincipal* app;
    QHBoxLayout* cab;
    QVBoxLayout* cuerpo;
};

// A read-only table that never takes the focus nor shows a selection; rows 58 px high.
QTableWidget* tabla(const QStringList& cabeceras);
// The same look and behaviour for a table over a model of its own.
void preparar_tabla(QTableView* t);
// One cell's text; `num` aligns it right, as amounts and counts are.
void celda(QTableWidget* t, int r, int c, const QString& texto, bool num = false);
// The buttons of a row's action cell, left-aligned; null ones are skipped.
QWidget* acciones(std::initializer_list<QPushButton*> botones);
// Height of a row holding `acciones`: a cell widget lies within the cell's padding (8 px a side in
// the style sheet) and its row's line, and the buttons are a finger high.
inline constexpr int ALTO_FILA_ACCIONES = comun::ALTO_TACTIL + 2 * 8 + 2;
// A date field "dd/MM/yyyy" whose minimum date (1 January 2000) shows "—" and means no date.
QDateEdit* fecha_edit(const QString& valor);
// Shows "yyyy-MM-dd" in a field of `fecha_edit`; empty or unreadable text shows "—".
void poner_fecha(QDateEdit* e, const QString& valor);
// "yyyy-MM-dd", or empty text for the field's "no date".
QString valor_fecha(const QDateEdit* e);
// "2024-03-05 14:30:00" → "05/03/2024".
QString fdia(const QString& ymd);
// "1 cierre", "3 cierres".
QString plural(long long n, const QString& uno, const QString& varios);
// A text field of a service record; empty when it is null.
QString _texto(const util::Json& v);
// A date filter bound as the services take it: none for empty text.
std::optional<QString> _cota(const QString& fecha);
// The search key of a name: no accents, only ASCII, lower case, single blanks.
QString _clave(const QString& texto);

// One row of a figures grid: label, value, bold.
struct Dato {
    QString etiqueta;
    QString valor;
    bool negrita = false;
};
// Two columns of figures, labels left and values right; absent rows leave no gap.
QWidget* _datos(const std::vector<std::optional<Dato>>& filas);

// --- charged tickets -------------------------------------------------------------------------

// One charge of the list, as the row actions and the rectification dialog use it.
struct Venta {
    std::int64_t id = 0;  // charge
    std::int64_t idfactura = 0;
    QString codigo;
    QString rectifica;  // the rectified invoice's code; empty for a sale
};

// The charges shown, a table of six columns (the last one for the row's buttons). Rows
// are only ever appended, a page at a time, so what is already shown costs nothing more.
class VentasModelo : public QAbstractTableModel {
    Q_OBJECT
public:
    // `varios`: the range spans several days, so the first column shows the date too.
    VentasModelo(bool varios, QObject* padre);
    // Appends the service's charge records in one insertion.
    void anadir(const util::Json& filas);
    // No rows, for a range that spans several days or not.
    void vaciar(bool varios);
    const Venta& venta(int fila) const { return filas_[static_cast<std::size_t>(fila)].venta; }

    int rowCount(const QModelIndex& padre = {}) const override;
    int columnCount(const QModelIndex& padre = {}) const override;
    QVariant data(const QModelIndex& i, int rol = Qt::DisplayRole) const override;
    QVariant headerData(int seccion, Qt::Orientation o, int rol = Qt::DisplayRole) const override;

private:
    struct Fila {
        Venta venta;
        std::array<QString, 5> textos;  // the five text columns, made once
    };
    bool varios_;
    std::vector<Fila> filas_;
};

// The row's buttons "Ver", "Reimprimir" and (sales only) "Anular", drawn in the actions
// column with the look of real buttons; no widget per row.
class AccionesDelegado : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Accion { Ver, Reimprimir, Anular };
    explicit AccionesDelegado(QTableView* tabla);
    // Where button `a` of the row at `i` lies within its cell; empty when the row has none.
    QRect rect_boton(const QRect& celda, const QModelIndex& i, Accion a) const;

    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override;
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override;
    bool editorEvent(QEvent* e, QAbstractItemModel* m, const QStyleOptionViewItem& o, const QModelIndex& i) override;
    bool helpEvent(QHelpEvent* e, QAbstractItemView* v, const QStyleOptionViewItem& o, const QModelIndex& i) override;

signals:
    void pulsado(int fila, AccionesDelegado::Accion a);

private:
    std::optional<Accion> accion_en(const QRect& celda, const QModelIndex& i, const QPoint& p) const;

    // Hidden buttons that lend the drawn ones their style sheet look and size.
    std::array<QPushButton*, 3> modelos_;
    // The button held down: row and action.
    std::optional<std::pair<int, Accion>> pulsado_;
};

class TicketsVista : public Pagina, public Pantalla {
    Q_OBJECT
public:
    // Rows asked for at a time.
    static constexpr int PAGINA = 50;

    explicit TicketsVista(VentanaPrincipal* app);
    void mostrar(const Opciones& o = {}) override;
    void pintar() override;
    void _filtrar(const QString& desde, const QString& hasta);
    // Appends the next page of the range below the rows shown.
    void _mas();
    void ver(const Venta& venta);
    void reimprimir(const Venta& venta);
    void rectificar(const Venta& venta);

    QString desde, hasta;  // the range; empty for an open side
    // Built once: a repaint only sets their dates and rows (each date field or table built anew
    // would leave memory behind in the toolkit's style caches).
    QDateEdit* f_desde;
    QDateEdit* f_hasta;
    long long total = 0;   // charges in the whole range
    QTableView* tabla_ventas;  // hidden while the range has no charges
    VentasModelo* modelo;
    AccionesDelegado* acciones_filas;
    QPushButton* btn_mas;

private:
    bool _varios() const;
    void _anadir_filas(const util::Json& filas);
    void _accion(int fila, AccionesDelegado::Accion a);
};

// Refund of a charged sale, whole or by units, with a rectifying invoice.
class DialogoRectificar : public comun::Dialogo {
    Q_OBJECT
public:
    // A line that can still be refunded.
    struct Linea {
        std::int64_t idlinea = 0;
        QString descripcion;
        double restante = 0.0;
        double pvp = 0.0;
    };

    DialogoRectificar(VentanaPrincipal* app, const Venta& venta);
    // Without anything left to refund it only says so and returns 0.
    int exec() override;
    void poner(const Linea& l, double n);
    void calc();
    void enviar(const std::optional<std::vector<std::pair<std::int64_t, double>>>& seleccion);
    void entero();
    void parcial();

    VentanaPrincipal* app;
    Venta venta;
    std::vector<Linea> lineas;
    std::map<std::int64_t, double> sel;
    bool enviando = false;
    std::map<std::int64_t, QLabel*> cants;
    QLabel* devuelve;
    QLineEdit* motivo;
};

// --- parked tickets --------------------------------------------------------------------------

class AplazadosVista : public Pagina, public Pantalla {
    Q_OBJECT
public:
    explicit AplazadosVista(VentanaPrincipal* app);
    void mostrar(const Opciones& o = {}) override;
    void pintar() override;
    // Charges a customer's tickets in one payment, asking `junto` (ventas::a_pagar_cuentas);
    // repaints when it went through.
    void cobrar_todos(const std::vector<std::int64_t>& ids, const ventas::APagar& junto);

    QLineEdit* buscar;
};

// --- closings ----------------------------------------------------------------------------------

class CierresVista : public Pagina, public Pantalla {
    Q_OBJECT
public:
    explicit CierresVista(VentanaPrincipal* app);
    void mostrar(const Opciones& o = {}) override;
    void pintar() override;
    void _filtrar(const QString& desde, const QString& hasta);

    QString desde, hasta;  // the filter; empty for an open side
    // The filter row and the table, built once as on the charged tickets; a repaint sets the
    // dates and the rows.
    QDateEdit* f_desde;
    QDateEdit* f_hasta;
    QPushButton* btn_imprimir;
    QTableWidget* tabla_cierres;  // hidden while there are no closings in the range
    long long cierres_mostrados = 0;
};

// How the open shift stands, without closing it; opening it is written to the audit log.
class DialogoCierreX : public comun::Dialogo {
    Q_OBJECT
public:
    explicit DialogoCierreX(VentanaPrincipal* app);
    void imprimir();

    VentanaPrincipal* app;
};

// Counts the cash and closes the shift.
class DialogoCierreZ : public comun::Dialogo {
    Q_OBJECT
public:
    explicit DialogoCierreZ(VentanaPrincipal* app);
    void cerrar();

    VentanaPrincipal* app;
    QLineEdit* contado;

protected:
    // An Enter meant for what was in front before (the PIN just typed) never closes the till.
    void showEvent(QShowEvent* e) override;
};

}  // namespace tpv::ui::listas
