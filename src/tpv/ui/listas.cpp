// The list page, its table and date widgets, and the charged-tickets screen.
#include "tpv/ui/listas.h"

#include "tpv/ui/cobro.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <utility>

namespace tpv::ui::listas {

namespace {
// This day stands for no date: fecha_edit shows it as a dash and valor_fecha returns it as an
// empty string, so it cannot itself be used as a filter date.
const QDate FECHA_MINIMA(2000, 1, 1);
}  // namespace

QString _texto(const util::Json& v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }
std::optional<QString> _cota(const QString& fecha) {
    return fecha.isEmpty() ? std::nullopt : std::optional<QString>(fecha);
}

// --- page base and table widgets ----------------------------------------------------

Pagina::Pagina(VentanaPrincipal* app_, const QString& titulo) : QWidget(nullptr), app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(20, 16, 20, 16);
    lay->setSpacing(12);
    cab = new QHBoxLayout;
    cab->addWidget(comun::etiqueta(titulo, {.nombre = QStringLiteral("titulo"), .ajustar = false}));
    cab->addStretch(1);
    lay->addLayout(cab);
    cuerpo = new QVBoxLayout;
    cuerpo->setSpacing(12);
    lay->addLayout(cuerpo, 1);
}

void Pagina::limpiar() { comun::vaciar(cuerpo); }

// Puts a widget under the body, outside what limpiar empties, so it survives repaints. The body
// gives up its stretch and takes the height it needs, leaving the spare room to widgets added with
// a stretch. The cast holds because the constructor gives the page a QVBoxLayout.
void Pagina::fijo(QWidget* w, int estirar, Qt::Alignment alineacion) {
    auto* pagina = static_cast<QVBoxLayout*>(layout());
    pagina->setStretchFactor(cuerpo, 0);
    pagina->addWidget(w, estirar, alineacion);
}

QTableWidget* tabla(const QStringList& cabeceras) {
    auto* t = new QTableWidget(0, static_cast<int>(cabeceras.size()));
    t->setHorizontalHeaderLabels(cabeceras);
    preparar_tabla(t);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

void preparar_tabla(QTableView* t) {
    t->verticalHeader()->setVisible(false);
    t->setShowGrid(false);
    t->setAlternatingRowColors(true);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->verticalHeader()->setDefaultSectionSize(58);
    // Headers stand over their values: text on the left, amounts (see `celda`) on the right.
    t->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void celda(QTableWidget* t, int r, int c, const QString& texto, bool num) {
    auto* item = new QTableWidgetItem(texto);
    if (num) {
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The heading's own alignment overrides the table's default. A column whose heading item
        // was not set has none to align, hence the test.
        if (QTableWidgetItem* cabecera = t->horizontalHeaderItem(c))
            cabecera->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    t->setItem(r, c, item);
}

// A null pointer in the list is skipped, so a caller can leave out an action that does not apply
// to a row.
QWidget* acciones(std::initializer_list<QPushButton*> botones) {
    auto* w = new QWidget;
    auto* lay = new QHBoxLayout(w);
    lay->setContentsMargins(4, 0, 4, 0);
    for (QPushButton* b : botones)
        if (b) lay->addWidget(b);
    lay->addStretch(1);
    return w;
}

QDateEdit* fecha_edit(const QString& valor) {
    auto* e = new QDateEdit;
    comun::con_calendario(e);
    e->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    e->setSpecialValueText(QStringLiteral("—"));
    e->setMinimumDate(FECHA_MINIMA);
    e->setMinimumWidth(150);  // room for the whole date and the calendar arrow
    poner_fecha(e, valor);
    return e;
}

void poner_fecha(QDateEdit* e, const QString& valor) {
    const QDate d = QDate::fromString(valor, QStringLiteral("yyyy-MM-dd"));
    e->setDate(d.isValid() && d >= FECHA_MINIMA ? d : FECHA_MINIMA);
}

QString valor_fecha(const QDateEdit* e) {
    if (e->date() == e->minimumDate()) return {};
    // The C locale keeps plain digits in the text whatever language the system uses, so it can be
    // compared and read back by poner_fecha.
    return QLocale::c().toString(e->date(), QStringLiteral("yyyy-MM-dd"));
}

// Cuts any time after the tenth character and reverses the three parts: 2031-04-09 10:15 becomes
// 09/04/2031. An empty string stays empty.
QString fdia(const QString& ymd) {
    QStringList partes = ymd.left(10).split(u'-');
    std::reverse(partes.begin(), partes.end());
    return partes.join(u'/');
}

QString plural(long long n, const QString& uno, const QString& varios) {
    return QString::number(n) + u' ' + (n == 1 ? uno : varios);
}

// Form D splits an accented letter into its base and a separate mark, and the marks, being outside
// ASCII, are dropped: "Ñandú  Sur" becomes "nandu sur", with the double space reduced to one.
// Characters without an ASCII base vanish altogether.
QString _clave(const QString& texto) {
    QString ascii;
    for (const QChar c : texto.normalized(QString::NormalizationForm_D))
        if (c.unicode() < 128) ascii += c;
    return ascii.toLower().simplified();
}

QWidget* _datos(const std::vector<std::optional<Dato>>& filas) {
    auto* w = new QWidget;
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(16);
    g->setVerticalSpacing(6);
    int r = 0;
    for (const auto& f : filas) {
        if (!f) continue;
        QLabel* etiqueta = comun::etiqueta(f->etiqueta, {.nota = !f->negrita, .ajustar = false});
        QLabel* valor = comun::etiqueta(f->valor, {.ajustar = false});
        valor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (f->negrita) {
            etiqueta->setStyleSheet(QStringLiteral("font-weight: 700;"));
            valor->setStyleSheet(QStringLiteral("font-weight: 700;"));
        }
        g->addWidget(etiqueta, r, 0);
        g->addWidget(valor, r, 1);
        ++r;
    }
    return w;
}

// --- charged tickets -------------------------------------------------------------------------

namespace {
// The order is that of the texts stored by VentasModelo::anadir, which data indexes by column;
// ACCIONES has no text and COLUMNAS is the count.
enum ColumnaVenta { CUANDO, TICKET, DETALLE, PAGO, TOTAL, ACCIONES, COLUMNAS };
}  // namespace

VentasModelo::VentasModelo(bool varios, QObject* padre) : QAbstractTableModel(padre), varios_(varios) {}

// Appends a page of tickets, turning each into ready-made texts so that painting a cell is just a
// lookup. The empty page returns early because beginInsertRows needs a last row not before the
// first. The rows are built apart first: a value of the wrong type throws before the view has been
// told anything.
void VentasModelo::anadir(const util::Json& filas) {
    if (filas.empty()) return;
    std::vector<Fila> nuevas;
    nuevas.reserve(filas.size());
    for (const util::Json& x : filas) {
        Fila f;
        f.venta = {x["id"].get<std::int64_t>(), x["idfactura"].get<std::int64_t>(), _texto(x["codigo"]),
                   _texto(x["rectifica"])};
        const QString hora = _texto(x["hora"]);
        const double efectivo = x["efectivo"].get<double>(), tarjeta = x["tarjeta"].get<double>();
        // Paid 5 in cash and 10 by card reads Mixto; card alone reads Tarjeta; everything else, a
        // ticket with both at 0 included, reads Efectivo. The day goes before the time only when
        // the list can span several days.
        f.textos = {varios_ ? fdia(_texto(x["fecha"])) + u' ' + hora : hora, f.venta.codigo,
                    f.venta.rectifica.isEmpty() ? QStringLiteral("Mostrador") : "Rectifica " + f.venta.rectifica,
                    tarjeta != 0 && efectivo != 0 ? QStringLiteral("Mixto")
                    : tarjeta != 0                ? QStringLiteral("Tarjeta")
                                                  : QStringLiteral("Efectivo"),
                    util::eur(x["total"].get<double>())};
        nuevas.push_back(std::move(f));
    }
    const int primera = rowCount();
    beginInsertRows({}, primera, primera + static_cast<int>(nuevas.size()) - 1);
    std::move(nuevas.begin(), nuevas.end(), std::back_inserter(filas_));
    endInsertRows();
}

// A full reset rather than a row removal, since varios changes the first heading and the view must
// read that again as well.
void VentasModelo::vaciar(bool varios) {
    beginResetModel();
    varios_ = varios;
    filas_.clear();
    endResetModel();
}

int VentasModelo::rowCount(const QModelIndex& padre) const {
    return padre.isValid() ? 0 : static_cast<int>(filas_.size());
}
int VentasModelo::columnCount(const QModelIndex& padre) const { return padre.isValid() ? 0 : COLUMNAS; }

QVariant VentasModelo::data(const QModelIndex& i, int rol) const {
    // The actions column is drawn by the delegate, and its index lies past the stored texts, so it
    // has to leave here.
    if (!i.isValid() || i.column() == ACCIONES) return {};
    if (rol == Qt::DisplayRole) return filas_[static_cast<std::size_t>(i.row())].textos[static_cast<std::size_t>(i.column())];
    if (rol == Qt::TextAlignmentRole && i.column() == TOTAL) return QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

QVariant VentasModelo::headerData(int seccion, Qt::Orientation o, int rol) const {
    if (o == Qt::Horizontal && rol == Qt::TextAlignmentRole && seccion == TOTAL)
        return QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    if (o != Qt::Horizontal || rol != Qt::DisplayRole) return {};
    switch (seccion) {
        case CUANDO: return varios_ ? QStringLiteral("Fecha") : QStringLiteral("Hora");
        case TICKET: return QStringLiteral("Ticket");
        case DETALLE: return QStringLiteral("Detalle");
        case PAGO: return QStringLiteral("Pago");
        case TOTAL: return QStringLiteral("Total");
        default: return QString();
    }
}

namespace {
constexpr int MARGEN_BOTONES = 4, ENTRE_BOTONES = 8;
// A row button's size as drawn: its styled size, never below its minimum (a finger's height).
QSize medida(const QPushButton* b) { return b->sizeHint().expandedTo(b->minimumSize()); }
const QString TEXTO_ANULAR = QStringLiteral("Anula el ticket entero o parte con una factura rectificativa");
}  // namespace

// Makes one hidden button per action as a pattern for all rows: it lends its text, style and size,
// while the delegate draws the copies and handles the presses. That spares a set of widgets per
// row. The table is their parent, so they take its style sheet and are deleted with it. The loop
// relies on Ver, Reimprimir and Anular being consecutive from 0.
AccionesDelegado::AccionesDelegado(QTableView* tabla) : QStyledItemDelegate(tabla) {
    const QString textos[] = {QStringLiteral("Ver"), QStringLiteral("Reimprimir"), QStringLiteral("Anular")};
    for (int a = Ver; a <= Anular; ++a) {
        auto* b = new QPushButton(textos[a], tabla);
        b->hide();
        if (a == Anular) comun::poner_clase(b, QStringLiteral("peligro"));
        b->setMinimumHeight(comun::ALTO_TACTIL);
        b->ensurePolished();
        modelos_[static_cast<std::size_t>(a)] = b;
    }
}

// Painting, presses and the tooltip take the geometry from here, so what is drawn is what reacts.
// An empty rectangle means no button: another column, a foreign model, or Anular on a ticket that
// is itself a rectification.
QRect AccionesDelegado::rect_boton(const QRect& celda, const QModelIndex& i, Accion a) const {
    const auto* m = qobject_cast<const VentasModelo*>(i.model());
    if (!m || i.column() != ACCIONES || (a == Anular && !m->venta(i.row()).rectifica.isEmpty())) return {};
    int x = celda.left() + MARGEN_BOTONES;
    // Each button starts after the ones before it. With the cell at 500 and widths of 60 and 100
    // for the first two, Ver is at 504, Reimprimir at 572 and Anular at 680.
    for (int b = Ver; b < a; ++b) x += medida(modelos_[static_cast<std::size_t>(b)]).width() + ENTRE_BOTONES;
    const QSize tam = medida(modelos_[static_cast<std::size_t>(a)]);
    return {x, celda.top() + (celda.height() - tam.height()) / 2, tam.width(), tam.height()};
}

std::optional<AccionesDelegado::Accion> AccionesDelegado::accion_en(const QRect& celda, const QModelIndex& i,
                                                                    const QPoint& p) const {
    for (int a = Ver; a <= Anular; ++a)
        if (rect_boton(celda, i, Accion(a)).contains(p)) return Accion(a);
    return std::nullopt;
}

void AccionesDelegado::paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const {
    QStyledItemDelegate::paint(p, o, i);  // the row's background
    if (i.column() != ACCIONES) return;
    for (int a = Ver; a <= Anular; ++a) {
        const QRect r = rect_boton(o.rect, i, Accion(a));
        if (r.isEmpty()) continue;
        QPushButton* b = modelos_[static_cast<std::size_t>(a)];
        QStyleOptionButton boton;
        // Takes palette, font metrics and enabled state from the hidden pattern; the rectangle is
        // set afterwards because initFrom writes that of the pattern itself.
        boton.initFrom(b);
        boton.rect = r;
        boton.text = b->text();
        boton.state |= pulsado_ == std::pair{i.row(), Accion(a)} ? QStyle::State_Sunken : QStyle::State_Raised;
        b->style()->drawControl(QStyle::CE_PushButton, &boton, p, b);
    }
}

QSize AccionesDelegado::sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const {
    if (i.column() != ACCIONES) return QStyledItemDelegate::sizeHint(o, i);
    int ancho = MARGEN_BOTONES * 2;
    for (QPushButton* b : modelos_) ancho += medida(b).width() + ENTRE_BOTONES;
    return {ancho, medida(modelos_[0]).height()};
}

// A press remembers row and button, and the release acts when it lands on the same pair; pressing
// Ver in row 3 and letting go over Reimprimir does nothing. Returning true marks the event as
// used.
bool AccionesDelegado::editorEvent(QEvent* e, QAbstractItemModel*, const QStyleOptionViewItem& o,
                                   const QModelIndex& i) {
    if (e->type() != QEvent::MouseButtonPress && e->type() != QEvent::MouseButtonRelease &&
        e->type() != QEvent::MouseButtonDblClick)
        return false;
    const auto* raton = static_cast<QMouseEvent*>(e);
    if (raton->button() != Qt::LeftButton) return false;
    const std::optional<Accion> a = accion_en(o.rect, i, raton->position().toPoint());
    auto* vista = qobject_cast<QAbstractItemView*>(parent());
    // Qt sends a double click in place of the second press, so it is treated as one; otherwise the
    // second of two quick taps would find nothing pressed.
    if (e->type() != QEvent::MouseButtonRelease) {
        pulsado_.reset();
        if (a) pulsado_ = std::pair{i.row(), *a};
        vista->viewport()->update();
        return a.has_value();
    }
    // Cleared before the signal goes out, as the slot may replace the rows and a remembered row
    // number could then belong to another ticket.
    const auto antes = std::exchange(pulsado_, std::nullopt);
    vista->viewport()->update();
    if (!a || antes != std::pair{i.row(), *a}) return false;
    emit pulsado(i.row(), *a);  // may open a dialog; a repaint then replaces the rows
    return true;
}

bool AccionesDelegado::helpEvent(QHelpEvent* e, QAbstractItemView* v, const QStyleOptionViewItem& o,
                                 const QModelIndex& i) {
    if (e->type() == QEvent::ToolTip && accion_en(o.rect, i, e->pos()) == Anular) {
        QToolTip::showText(e->globalPos(), TEXTO_ANULAR, v);
        return true;
    }
    return QStyledItemDelegate::helpEvent(e, v, o, i);
}

// Builds the lasting parts: filters above the body, table and Cargar más below it. No tickets are
// asked for here; table and button stay hidden until pintar has an answer.
TicketsVista::TicketsVista(VentanaPrincipal* app_) : Pagina(app_, QStringLiteral("Tickets")) {
    cab->insertWidget(0, comun::boton(QStringLiteral("← Volver al TPV"), [this] { app->ir(QStringLiteral("tpv")); }));
    desde = hasta = util::hoy_texto();
    f_desde = fecha_edit(desde);
    f_hasta = fecha_edit(hasta);
    // Between the title and the body the repaints empty.
    static_cast<QVBoxLayout*>(layout())->insertLayout(1, comun::fila({
        comun::campo(QStringLiteral("Desde"), f_desde),
        comun::campo(QStringLiteral("Hasta"), f_hasta),
        comun::boton(QStringLiteral("Buscar"), [this] { _filtrar(valor_fecha(f_desde), valor_fecha(f_hasta)); }),
        comun::boton(QStringLiteral("Hoy"),
                     [this] {
                         const QString hoy = util::hoy_texto();
                         _filtrar(hoy, hoy);
                     }),
        comun::boton(QStringLiteral("Todo el histórico"), [this] { _filtrar(QString(), QString()); }),
        comun::stretch,
    }));

    tabla_ventas = new QTableView;
    preparar_tabla(tabla_ventas);
    tabla_ventas->setWordWrap(false);  // one line a row: a column is as wide as its widest text
    modelo = new VentasModelo(_varios(), tabla_ventas);
    tabla_ventas->setModel(modelo);
    acciones_filas = new AccionesDelegado(tabla_ventas);
    tabla_ventas->setItemDelegate(acciones_filas);
    connect(acciones_filas, &AccionesDelegado::pulsado, this, &TicketsVista::_accion);
    QHeaderView* columnas = tabla_ventas->horizontalHeader();
    // The columns do not measure themselves: _anadir_filas sets their widths from the rows it
    // adds. The last one, the actions, takes the room left, which is why the width loops stop
    // before it.
    columnas->setSectionResizeMode(QHeaderView::Fixed);
    columnas->setStretchLastSection(true);
    btn_mas = comun::boton(QStringLiteral("Cargar más"), [this] {
        // The rows shown stay whatever happens to the next page.
        comun::hecho([this] { _mas(); });
    });
    tabla_ventas->hide();
    btn_mas->hide();
    fijo(tabla_ventas, 1);
    fijo(btn_mas, 0, Qt::AlignLeft);
}

void TicketsVista::mostrar(const Opciones&) { pintar(); }

// An empty start means no lower bound and so possibly many days. With both ends on the same day
// the rows show the time alone.
bool TicketsVista::_varios() const { return desde.isEmpty() || desde != hasta; }

// Loads the first page for the range in desde and hasta and starts the list again from it; later
// pages come from _mas. What ventas throws goes to the caller.
void TicketsVista::pintar() {
    // Asked first: a refusal leaves the rows shown before.
    const util::Json r = ventas::ventas(_cota(desde), _cota(hasta), 0, PAGINA);
    limpiar();
    poner_fecha(f_desde, desde);
    poner_fecha(f_hasta, hasta);
    modelo->vaciar(_varios());

    total = r["total"].get<long long>();
    QString resumen = plural(total, QStringLiteral("ticket"), QStringLiteral("tickets")) + QStringLiteral(" · ") +
                      util::eur(r["importe"].get<double>());
    if (desde.isEmpty() && hasta.isEmpty()) resumen += QStringLiteral(" · todo el histórico");
    cuerpo->addWidget(comun::etiqueta(resumen, {.nota = true}));

    tabla_ventas->setVisible(total != 0);
    if (total == 0) {
        btn_mas->hide();
        cuerpo->addWidget(comun::etiqueta(QStringLiteral("No hay tickets en esas fechas."), {.nota = true}));
        cuerpo->addStretch(1);
        return;
    }
    // Measured with the style sheet's font and padding, as the rows will be drawn; the columns
    // start again from their titles ("Hora" or "Fecha").
    tabla_ventas->ensurePolished();
    QHeaderView* columnas = tabla_ventas->horizontalHeader();
    columnas->ensurePolished();
    // Back to the title's width first, because _anadir_filas can widen a column but not narrow it.
    for (int c = 0; c < ACCIONES; ++c) columnas->resizeSection(c, columnas->sectionSizeHint(c));
    _anadir_filas(r["ventas"]);
}

void TicketsVista::_anadir_filas(const util::Json& filas) {
    const int primera = modelo->rowCount();
    modelo->anadir(filas);
    // Columns widen to fit the new rows; the rows already shown are not measured again.
    QHeaderView* columnas = tabla_ventas->horizontalHeader();
    for (int c = 0; c < ACCIONES; ++c) {
        int ancho = columnas->sectionSize(c);
        for (int f = primera; f < modelo->rowCount(); ++f)
            ancho = std::max(ancho, tabla_ventas->sizeHintForIndex(modelo->index(f, c)).width());
        if (ancho != columnas->sectionSize(c)) columnas->resizeSection(c, ancho);
    }
    // With 120 tickets and pages of 50 the button shows at 50 and 100 rows and goes at 120. An
    // empty page hides it too, in case the total no longer matches what can be loaded.
    btn_mas->setVisible(modelo->rowCount() < total && !filas.empty());
}

void TicketsVista::_accion(int fila, AccionesDelegado::Accion a) {
    const Venta v = modelo->venta(fila);  // a copy: the rows may be replaced meanwhile
    switch (a) {
        case AccionesDelegado::Ver:
            // ver has no guard of its own; reimprimir and rectificar wrap their work themselves.
            comun::hecho([&] { ver(v); });
            break;
        case AccionesDelegado::Reimprimir:
            reimprimir(v);
            break;
        case AccionesDelegado::Anular:
            rectificar(v);
            break;
    }
}

void TicketsVista::_filtrar(const QString& d, const QString& h) {
    desde = d;
    hasta = h;
    comun::hecho([this] { pintar(); });
}

void TicketsVista::_mas() {
    // The next page starts from the id of the last row, so without rows there is no starting
    // point.
    if (modelo->rowCount() == 0) return;
    // Only charges older than the last row shown: those made since the first page never
    // move what is already there.
    _anadir_filas(ventas::ventas_antes(_cota(desde), _cota(hasta), modelo->venta(modelo->rowCount() - 1).id, PAGINA));
}

void TicketsVista::ver(const Venta& venta) { cobro::ver_ticket(app, ventas::doc_ticket(venta.idfactura)); }

void TicketsVista::reimprimir(const Venta& venta) {
    if (comun::hecho([&] { ventas::reimprimir(venta.id, app->operador); }))
        comun::alerta(comun::aviso_impresion("Copia de " + venta.codigo, "Copia de " + venta.codigo + " enviada a la impresora"));
}

void TicketsVista::rectificar(const Venta& venta) {
    // venta is captured by value because the callback may run after _accion has returned and its
    // copy is gone.
    app->con_operador(true, [this, venta] {
        // Empty when the dialog failed, false when it was cancelled; an accepted one reloads the
        // list from the first page.
        std::optional<bool> hecho_ok = comun::ejecutar([&] {
            DialogoRectificar d(app, venta);
            return d.exec() != 0;
        });
        if (hecho_ok && *hecho_ok) comun::hecho([this] { pintar(); });
    });
}

}  // namespace tpv::ui::listas
