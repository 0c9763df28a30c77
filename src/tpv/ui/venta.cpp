// The sale screen's frame: layout and state, opening a ticket, the one repaint with the
// ticket table, footer and display, and the closed-register card.
#include "tpv/ui/venta.h"
#include "venta_json.h"

#include "tpv/facturas.h"
#include "tpv/negocio.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/tema.h"
#include "tpv/ventas.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tpv::ui {

namespace venta {

const QStringList& TECLAS() {
    static const QStringList t{"7", "8", "9", "⌫", "4", "5", "6", "C", "1", "2", "3", "X", "0", "00", ",", "+"};
    return t;
}

double _num(const QString& s) {
    // Read as every typed quantity is; empty or half-typed text counts as nothing typed.
    try {
        return util::recortar(s).isEmpty() ? 0.0 : util::cantidad(s);
    } catch (const TpvError&) {
        return 0.0;
    }
}

QHBoxLayout* _fila(std::initializer_list<QWidget*> ws) {
    auto* l = new QHBoxLayout;
    for (QWidget* w : ws) l->addWidget(w);
    l->addStretch(1);
    return l;
}

std::pair<QFrame*, QVBoxLayout*> _tarjeta(int ancho) {
    auto* f = new QFrame;
    f->setObjectName(QStringLiteral("tarjeta"));
    f->setFixedWidth(ancho);
    auto* l = new QVBoxLayout(f);
    l->setContentsMargins(24, 22, 24, 22);
    l->setSpacing(14);
    return {f, l};
}

QString descripcion_en(const QString& nombre, const QStringList& marcas, const QFontMetrics& fm, int ancho) {
    const QString sep = QStringLiteral(" · ");
    const QString entera = marcas.isEmpty() ? nombre : nombre + sep + marcas.join(sep);
    if (marcas.isEmpty() || fm.horizontalAdvance(entera) <= ancho) return fm.elidedText(entera, Qt::ElideRight, ancho);
    const int letra = fm.horizontalAdvance(QStringLiteral("M…"));
    // The name gives way first, then the notes; the state, last, stays whole.
    const QString marcas_ = sep + marcas.join(sep);
    if (ancho - fm.horizontalAdvance(marcas_) >= letra)
        return fm.elidedText(nombre, Qt::ElideRight, ancho - fm.horizontalAdvance(marcas_)) + marcas_;
    const QString estado = sep + marcas.last();
    if (ancho - fm.horizontalAdvance(estado) >= letra)
        return fm.elidedText(entera.left(entera.size() - estado.size()), Qt::ElideRight,
                             ancho - fm.horizontalAdvance(estado)) +
               estado;
    return fm.elidedText(entera, Qt::ElideRight, ancho);
}

namespace {

constexpr int ROL_NOMBRE = Qt::UserRole;      // the line's name, without its marks
constexpr int ROL_MARCAS = Qt::UserRole + 1;  // its marks, in order, the state last

// Draws the description cell with `descripcion_en`: in a narrow column the name ends in "…"
// before the marks, so a line's state stays in view.
class CeldaDescripcion : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString mostrado(QStyleOptionViewItem o, const QModelIndex& i) const {
        initStyleOption(&o, i);
        return o.text;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& i) const override {
        QStyledItemDelegate::initStyleOption(o, i);
        const QStringList marcas = i.data(ROL_MARCAS).toStringList();
        if (marcas.isEmpty()) return;
        const QWidget* w = o->widget;
        const QStyle* estilo = w ? w->style() : QApplication::style();
        // The room the style leaves the text, less the margins it keeps at its sides.
        const int margen = estilo->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1;
        const int ancho = estilo->subElementRect(QStyle::SE_ItemViewItemText, o, w).width() - 2 * margen;
        o->text = descripcion_en(i.data(ROL_NOMBRE).toString(), marcas, o->fontMetrics, ancho);
    }
};

}  // namespace

}  // namespace venta

using namespace venta;

QString VentaVista::_descripcion_vista(int fila) const {
    const QModelIndex i = tabla->model()->index(fila, 1);
    QStyleOptionViewItem o;
    o.initFrom(tabla->viewport());
    o.widget = tabla;
    o.font = tabla->font();
    o.fontMetrics = QFontMetrics(o.font);
    o.rect = tabla->visualRect(i);
    return static_cast<const CeldaDescripcion*>(tabla->itemDelegateForColumn(1))->mostrado(o, i);
}

VentaVista::VentaVista(VentanaPrincipal* app_) : app(app_) {
    setFocusPolicy(Qt::StrongFocus);
    auto* g = new QGridLayout(this);
    g->setContentsMargins(12, 12, 12, 12);
    g->setSpacing(10);

    // Row 0 is the clock banner, hidden while the clock is right; the screen proper lies below.
    aviso_reloj = comun::etiqueta({}, {.nombre = "avisoVf"});
    aviso_reloj->hide();
    g->addWidget(aviso_reloj, 0, 0, 1, 3);

    caja_cerrada = new QWidget;
    g->addWidget(caja_cerrada, 1, 0, 2, 3);

    // Ticket: the table above the footer bar.
    tk = new QFrame;
    tk->setObjectName(QStringLiteral("tk"));
    auto* tkl = new QVBoxLayout(tk);
    tkl->setContentsMargins(0, 0, 0, 0);
    tkl->setSpacing(0);
    tabla = new QTableWidget(0, 4);
    tabla->setHorizontalHeaderLabels({"Uds", "Descripción", "Precio", "Total"});
    tabla->verticalHeader()->hide();
    tabla->setShowGrid(false);
    tabla->setAlternatingRowColors(true);
    tabla->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabla->setSelectionMode(QAbstractItemView::SingleSelection);
    tabla->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabla->setFocusPolicy(Qt::NoFocus);
    tabla->setWordWrap(false);
    tabla->setTextElideMode(Qt::ElideRight);
    tabla->setItemDelegateForColumn(1, new CeldaDescripcion(tabla));
    auto* cab = tabla->horizontalHeader();
    cab->setSectionResizeMode(1, QHeaderView::Stretch);
    // The number columns fit their contents; the repaint sizes them from the cells it changed.
    for (int c : {0, 2, 3}) cab->setSectionResizeMode(c, QHeaderView::Fixed);
    connect(tabla, &QTableWidget::cellClicked, this,
            [this](int r, int c) { comun::hecho([&] { tocar_fila(r, c); }); });
    tkl->addWidget(tabla, 1);
    auto* barra = new QWidget;
    barra->setObjectName(QStringLiteral("tkBarra"));
    barra->setAttribute(Qt::WA_StyledBackground);
    barra->setStyleSheet("QWidget#tkBarra { background: " + tema::BG2 + "; border-top: 1px solid " + tema::LINE +
                         "; border-bottom-left-radius: 12px; border-bottom-right-radius: 12px; }");
    auto* bl = new QHBoxLayout(barra);
    bl->setContentsMargins(14, 10, 14, 10);
    // The names give way ("…") to the amount already charged, which is never cut.
    tk_nombre = comun::etiqueta({}, {.ajustar = false, .recortar = true});
    tk_nombre->setStyleSheet(QStringLiteral("font-weight: 700; letter-spacing: 1px;"));
    tk_op = comun::etiqueta({}, {.nota = true, .ajustar = false, .recortar = true});
    tk_cobrado = comun::etiqueta({}, {.ajustar = false});
    tk_cobrado->setStyleSheet("color: " + tema::WARN + ";");
    bl->addWidget(tk_nombre);
    bl->addWidget(tk_op);
    bl->addStretch(1);
    bl->addWidget(tk_cobrado);
    tkl->addWidget(barra);
    g->addWidget(tk, 1, 0);

    // Keypad column with the display below.
    auto* tec = new QWidget;
    tec->setFixedWidth(330);
    auto* tcl = new QVBoxLayout(tec);
    tcl->setContentsMargins(0, 0, 0, 0);
    tcl->setSpacing(10);
    pad = new comun::Teclado(TECLAS(), {.columnas = 4, .ops = QStringLiteral("⌫CX+"), .alto = 52});
    connect(pad, &comun::Teclado::tecla, this, [this](const QString& k) { comun::hecho([&] { tecla(k); }); });
    // While units are picked the keypad is off: its orange operation keys must look it too.
    // Keys a finger high (52 px with their padding), not the taller ones of the dialogs' keypads:
    // the catalogue below gets the rest.
    pad->setStyleSheet("QPushButton { min-height: 34px; } QPushButton:disabled { color: " + tema::DIM + "; background: " +
                       tema::CARD + "; }");
    tcl->addWidget(pad, 1);
    auto* visor = new QFrame;
    visor->setStyleSheet(QStringLiteral(
        "QFrame { border-radius: 12px; background: qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 #3a1d0e,stop:1 "
        "#2a1408); border: 1px solid rgba(249,115,22,0.35); }"));
    auto* vl = new QVBoxLayout(visor);
    vl->setContentsMargins(14, 10, 14, 10);
    visor_txt = comun::etiqueta(QStringLiteral("Subtotal"), {.ajustar = false, .recortar = true});
    visor_txt->setStyleSheet(
        QStringLiteral("color: #fed7aa; font-size: 14px; border: 0; background: transparent;"));
    visor_num = comun::etiqueta(QStringLiteral("0,00 €"), {.ajustar = false, .encoger = true});
    visor_num->setAlignment(Qt::AlignRight);
    visor_num->setStyleSheet(
        QStringLiteral("font-size: 32px; font-weight: 750; border: 0; background: transparent;"));
    vl->addWidget(visor_txt);
    vl->addWidget(visor_num);
    tcl->addWidget(visor);
    g->addWidget(tec, 1, 1);

    botones = new QWidget;
    botones->setFixedWidth(300);
    bv = new QGridLayout(botones);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->setSpacing(7);
    g->addWidget(botones, 1, 2, 2, 1);

    // Catalogue: category column and the product area.
    catalogo = new QWidget;
    auto* cl = new QHBoxLayout(catalogo);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(10);
    fams_area = new QScrollArea;
    fams_area->setWidgetResizable(true);
    fams_area->setFrameShape(QFrame::NoFrame);
    fams_area->setFixedWidth(140);
    auto* fams_w = new QWidget;
    fams = new QVBoxLayout(fams_w);
    fams->setSpacing(7);
    fams_area->setWidget(fams_w);
    cl->addWidget(fams_area);
    auto* derecha = new QVBoxLayout;
    prof = new QComboBox;
    // The selector is tapped, never typed into: digits and the scanner stay with the screen.
    prof->setFocusPolicy(Qt::NoFocus);
    fila_prof = new QWidget;
    auto* fp = _fila({comun::etiqueta(QStringLiteral("Profesional"), {.nota = true, .ajustar = false}), prof});
    fp->setContentsMargins(0, 0, 0, 0);
    fila_prof->setLayout(fp);
    derecha->addWidget(fila_prof);
    prods_area = new QScrollArea;
    prods_area->setWidgetResizable(true);
    prods_area->setFrameShape(QFrame::NoFrame);
    prods_w = new QWidget;
    prods = new QGridLayout(prods_w);
    prods->setSpacing(8);
    // No margin below: rows that fill the visible height leave nothing to scroll.
    const QMargins m = prods->contentsMargins();
    prods->setContentsMargins(m.left(), m.top(), m.right(), 0);
    prods->setAlignment(Qt::AlignTop);
    prods_area->setWidget(prods_w);
    prods_area->viewport()->installEventFilter(this);
    fams_area->viewport()->installEventFilter(this);
    derecha->addWidget(prods_area, 1);
    cl->addLayout(derecha, 1);
    g->addWidget(catalogo, 2, 0, 1, 2);

    g->setRowStretch(1, 5);
    g->setRowStretch(2, 6);
    g->setColumnStretch(0, 1);

    connect(prof, &QComboBox::currentIndexChanged, this, [this](int) {
        agente_sel = prof->currentData().toString();
    });
}

VentaVista::~VentaVista() = default;

void VentaVista::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (cuenta && catalogo->isVisible()) comun::hecho([this] { _pintar_catalogo(); });
}

bool VentaVista::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::Resize && (o == prods_area->viewport() || o == fams_area->viewport()) && cuenta &&
        catalogo->isVisible() &&
        static_cast<QResizeEvent*>(e)->size().height() != static_cast<QResizeEvent*>(e)->oldSize().height())
        comun::hecho([this] { _pintar_catalogo(); });
    return QWidget::eventFilter(o, e);
}

// --- opening a ticket ---------------------------------------------------------------------------

std::int64_t VentaVista::_ticket_vacio() {
    const auto vacias = ventas::cuentas_abiertas_vacias();
    if (!vacias.empty()) return vacias.front();
    return ventas::abrir_cuenta(std::nullopt, std::nullopt, app->operador);
}

void VentaVista::mostrar(const Opciones& o) {
    if (o.idcuenta && *o.idcuenta != 0) {
        idcuenta = *o.idcuenta;
    } else if (o.nuevo || !idcuenta || *idcuenta == 0) {
        idcuenta = _ticket_vacio();
    } else {
        // A ticket charged, or removed, elsewhere is not shown again: an empty one takes its place.
        bool abierta = false;
        try {
            abierta = ventas::cuenta(*idcuenta)["abierta"].get<bool>();
        } catch (const TpvError&) {
            abierta = false;
        }
        if (!abierta) idcuenta = _ticket_vacio();
    }
    linea_sel.reset();
    buffer.clear();
    parcial.reset();

    fila_prof->setVisible(negocio::tipo() == u"peluqueria");
    const auto ags = negocio::agentes();
    {
        const QSignalBlocker bloqueo(prof);
        prof->clear();
        prof->addItem(QStringLiteral("—"), QString());
        for (const auto& a : ags) prof->addItem(a.nombre, a.codagente);
        const QString propio = app->operador ? app->operador->codagente.value_or(QString()) : QString();
        bool vale = false;
        if (negocio::tipo() == u"peluqueria")
            for (const auto& a : ags) vale = vale || (!agente_sel.isEmpty() && a.codagente == agente_sel);
        if (!vale) agente_sel = propio;
        const int i = agente_sel.isEmpty() ? -1 : prof->findData(agente_sel);
        prof->setCurrentIndex(i < 0 ? 0 : i);
    }

    const db::Filas fs = negocio::familias();
    bool existe = false;
    for (const auto& f : fs) existe = existe || (familia_sel && f["codfamilia"].texto() == *familia_sel);
    if (!existe) {
        std::optional<QString> primera;
        for (const auto& f : fs)
            if (!primera && f["madre"].texto().isEmpty()) primera = f["codfamilia"].texto();
        if (!primera && !fs.empty()) primera = fs.front()["codfamilia"].texto();
        familia_sel = primera;
        nivel_fam.reset();
    }
    pintar();
    setFocus();
}

// --- the repaint ------------------------------------------------------------------------------------

const util::Json* VentaVista::_sel() const {
    if (!cuenta || !linea_sel || !cuenta->contains("lineas")) return nullptr;
    for (const auto& l : (*cuenta)["lineas"])
        if (json::entero(l, "id") == *linea_sel) return &l;
    return nullptr;
}

void VentaVista::pintar() {
    _pintar_aviso_reloj();
    const bool abierta = ventas::caja_abierta().has_value();
    for (QWidget* w : {static_cast<QWidget*>(tk), pad->parentWidget(), botones, catalogo}) w->setVisible(abierta);
    caja_cerrada->setVisible(!abierta);
    if (!abierta) {
        _pintar_caja_cerrada();
        return;
    }
    cuenta = std::make_unique<util::Json>(ventas::cuenta(idcuenta.value_or(0)));
    const util::Json& c = *cuenta;
    const util::Json& lineas = c["lineas"];
    if (linea_sel && !_sel()) linea_sel.reset();

    std::map<QString, QString> nombre_ag;
    for (const auto& a : negocio::agentes()) nombre_ag[a.codagente] = a.nombre;
    QSet<QString> al_peso;
    for (const auto& p : negocio::productos())
        if (p["peso"].entero() != 0) al_peso.insert(p["referencia"].texto());

    std::optional<bool> peluqueria;  // asked once, and only when a line has a known professional
    // Rows keep their cells and only a text that differs is set again, so tapping a product
    // touches, measures and repaints the one row it changed.
    // Selection and current row both go: a single-selection table whose current row is removed
    // selects a neighbour of its own accord, which would mark a line nobody tapped.
    tabla->selectionModel()->clear();
    const int antes = tabla->rowCount();
    tabla->setRowCount(static_cast<int>(lineas.size()));
    _anchos_filas.resize(lineas.size());
    int fila = 0;
    int cambiada = -1, cambiadas = 0;  // the last row whose text changed, and how many did
    for (const auto& l : lineas) {
        const double cant = json::real(l, "cantidad");
        const double pvp = json::real(l, "pvp");
        QString uds;
        if (parcial) {
            const auto it = parcial->find(json::entero(l, "id"));
            uds = util::cant_es(it == parcial->end() ? 0.0 : it->second) + "/" + util::cant_es(cant);
        } else if (al_peso.contains(json::texto(l, "referencia"))) {
            uds = util::num_es(cant, 3) + " kg";
        } else {
            uds = util::cant_es(cant);
        }
        QStringList marcas;
        if (const auto it = nombre_ag.find(json::texto(l, "codagente")); it != nombre_ag.end()) {
            if (!peluqueria) peluqueria = negocio::tipo() == u"peluqueria";
            if (*peluqueria) marcas << it->second;
        }
        if (const QString nota = json::texto(l, "nota_cocina"); !nota.isEmpty()) marcas << "Cocina: " + nota;
        if (json::si(l, "enviada") && json::texto(l, "destino") != u"ticket")
            marcas << (json::si(l, "servida") ? QStringLiteral("servido") : QStringLiteral("enviado"));
        const QString nombre = json::texto(l, "descripcion");
        QString desc = nombre;
        for (const QString& m : marcas) desc += " · " + m;
        const QString textos[4] = {uds, desc, util::eur(pvp), util::eur(json::real(l, "importe"))};
        bool cambio = false;
        for (int col = 0; col < 4; ++col) {
            QTableWidgetItem* it = tabla->item(fila, col);
            if (!it) {
                it = new QTableWidgetItem(textos[col]);
                if (col != 1) it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                tabla->setItem(fila, col, it);
            } else if (it->text() != textos[col]) {
                it->setText(textos[col]);
            } else {
                continue;
            }
            if (col == 1) {
                it->setData(ROL_NOMBRE, nombre);
                it->setData(ROL_MARCAS, marcas);
            }
            cambio = true;
            if (col != 1) _anchos_filas[fila][col] = tabla->sizeHintForIndex(tabla->indexFromItem(it)).width();
        }
        if (cambio) {
            cambiada = fila;
            ++cambiadas;
        }
        if (linea_sel && json::entero(l, "id") == *linea_sel) tabla->selectRow(fila);
        ++fila;
    }
    // Each number column as wide as its widest cell or its heading, as fitting to contents makes it.
    auto* cab = tabla->horizontalHeader();
    for (int col : {0, 2, 3}) {
        int ancho = cab->sectionSizeHint(col);
        for (const auto& a : _anchos_filas) ancho = std::max(ancho, a[col]);
        ancho = std::clamp(ancho, cab->minimumSectionSize(), cab->maximumSectionSize());
        if (cab->sectionSize(col) != ancho) cab->resizeSection(col, ancho);
    }
    // A line added or changed below the fold would otherwise go unseen by the cashier; a
    // repaint that changes many rows (another ticket, the split mode) leaves the view alone.
    // Once more after the layout has settled: this repaint may change the footer's height and
    // so the table's, and a scroll measured before that leaves the line half under the footer.
    if (cambiadas == 1 || (cambiadas > 1 && tabla->rowCount() > antes)) {
        tabla->scrollToItem(tabla->item(cambiada, 0));
        QTimer::singleShot(0, tabla, [t = tabla, fila = cambiada] {
            if (fila < t->rowCount()) t->scrollToItem(t->item(fila, 0));
        });
    }

    // Setting a style sheet restyles the whole ticket, so only when the mode changed.
    const QString borde = parcial ? "QFrame#tk { border: 2px solid " + tema::ACCENT + "; }" : QString();
    if (tk->styleSheet() != borde) tk->setStyleSheet(borde);
    tk_nombre->setText(json::si(c, "apartada") ? "APLAZADA: " + json::texto(c, "nota")
                                                       : json::texto(c, "nombre").toUpper());
    // The ticket's own name gives way only past what a usual one takes ("MESA 12", "TICKET #1234").
    tk_nombre->setMinimumWidth(std::min(tk_nombre->sizeHint().width(), 160));
    tk_op->setText(app->operador ? app->operador->nombre : QString());
    const double cobrado = json::real(c, "cobrado");
    tk_cobrado->setText(cobrado != 0.0 ? "Ya cobrado " + util::eur(cobrado) : QString());

    const auto sel = _sel();
    if (parcial) {
        visor_txt->setText(persona != 0 ? QStringLiteral("Persona %1 · seleccionado").arg(persona)
                                        : QStringLiteral("Seleccionado"));
        visor_num->setText(util::eur(_total_parcial()));
    } else {
        visor_txt->setText(sel ? json::texto(*sel, "descripcion")
                               : (cobrado != 0.0 ? QStringLiteral("Pendiente") : QStringLiteral("Subtotal")));
        visor_num->setText(!buffer.isEmpty() ? buffer : util::eur(json::real(c, "total")));
    }
    pad->setEnabled(!parcial);
    catalogo->setEnabled(!parcial);
    _pintar_botones();
    _pintar_catalogo();
}

void VentaVista::_pintar_aviso_reloj() {
    const auto reloj = facturas::aviso_reloj();
    const QString aviso = reloj ? reloj->frase : QString();
    if (aviso_reloj->text() != aviso) aviso_reloj->setText(aviso);
    aviso_reloj->setVisible(!aviso.isEmpty());
}

// --- closed register --------------------------------------------------------------------------------

void VentaVista::_pintar_caja_cerrada() {
    auto* lay = static_cast<QVBoxLayout*>(caja_cerrada->layout());
    if (!lay) {
        lay = new QVBoxLayout(caja_cerrada);
        lay->setAlignment(Qt::AlignCenter);
    }
    comun::vaciar(lay);
    auto [card, cl] = _tarjeta(380);
    cl->addWidget(comun::etiqueta(QStringLiteral("Caja cerrada"), {.nombre = QStringLiteral("titulo")}));
    if (app->es_admin()) {
        auto* fondo = new QLineEdit(QStringLiteral("0,00"));
        fondo->setAlignment(Qt::AlignRight);
        fondo->setProperty("clase", "importe");
        cl->addWidget(comun::campo(QStringLiteral("Fondo inicial en efectivo"), fondo));
        auto abrir = [this, fondo] {
            const QString texto = fondo->text();
            if (!app->operador || !cobro::confirmar_adelanto(this, app->operador)) return;
            if (!comun::ejecutar([&] { return ventas::abrir_caja(texto, *app->operador); })) return;
            comun::alerta(QStringLiteral("Caja abierta"));
            // The ticket the cashier came for (a table tapped in the room view) stays on screen.
            comun::hecho([this] { mostrar(); });
        };
        connect(fondo, &QLineEdit::returnPressed, this, abrir);
        cl->addWidget(comun::boton(QStringLiteral("Abrir caja"), abrir, {.clase = "primario", .alto = 44}));
    } else {
        cl->addWidget(comun::etiqueta(QStringLiteral("Pide al administrador que abra la caja para empezar a cobrar."),
                                      {.nota = true, .nombre = QStringLiteral("nota")}));
        cl->addWidget(comun::boton(QStringLiteral("Soy el administrador"),
                                   [this] { app->con_operador(true, [this] { pintar(); }); }));
    }
    lay->addWidget(card);
}

}  // namespace tpv::ui
