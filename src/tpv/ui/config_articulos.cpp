/*
 * Builds the products section as two cards: a form that creates a product and a table of the
 * existing ones with edit, picture and remove buttons. Categories are read once per paint and feed
 * both the form's combo box and the lookups that turn a product's category code into text. The
 * business type, asked at the top, decides the form's wording, whether a duration is offered and
 * what columna_negocio() writes in the fifth column. A successful creation or removal repaints the
 * whole pane, so the table is not patched in place.
 */
#include "tpv/ui/config.h"

#include "tpv/comercio.h"
#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config_piezas.h"
#include "tpv/util.h"

#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tpv::ui {

using namespace config_;

namespace {

// The business-type column of a product row.
QString columna_negocio(const db::Fila& p, bool salon, bool tienda, const QHash<QString, QString>& destinos) {
    if (salon) {
        // Null and 0 both show the dash; 30 shows "30 min".
        const auto d = p["duracion"].entero_o_nulo();
        return d && *d ? QString::number(*d) + QStringLiteral(" min") : QStringLiteral("—");
    }
    if (tienda) {
        // The barcode wins over the scale code: with no barcode and scale code 12 the cell reads
        // "Balanza 12". The stock is appended whichever of the three texts was chosen, the dash
        // included.
        QString t = !p["codbarras"].texto().isEmpty()    ? p["codbarras"].texto()
                    : !p["codbalanza"].texto().isEmpty() ? QStringLiteral("Balanza ") + p["codbalanza"].texto()
                                                         : QStringLiteral("—");
        if (p["controlstock"].entero())
            t += QStringLiteral(" · ") + comercio::num(p["stock"].real()) + QStringLiteral(" uds");
        return t;
    }
    // The fallback applies to a product whose category code is not among the categories read.
    return destinos.value(p["codfamilia"].texto(), QStringLiteral("Solo ticket"));
}

}  // namespace

void ConfigVista::_articulos() {
    const db::Filas familias = negocio::familias();
    const db::Filas impuestos = negocio::impuestos();
    const bool salon = negocio::tipo() == u"peluqueria";
    const bool tienda = negocio::es_comercio();

    QVBoxLayout* nuevo = _tarjeta(salon ? QStringLiteral("Nuevo artículo o servicio") : QStringLiteral("Nuevo artículo"));
    auto* nombre = new QLineEdit;
    nombre->setPlaceholderText(salon    ? QStringLiteral("Ej.: Mechas")
                               : tienda ? QStringLiteral("Ej.: Leche 1 L")
                                        : QStringLiteral("Ej.: Caña"));
    // Its example whole beside the other fields: the border, the style sheet's padding and the
    // line edit's own margins around it.
    nombre->setMinimumWidth(nombre->fontMetrics().horizontalAdvance(nombre->placeholderText()) + 2 * (1 + 12 + 2) + 4);
    auto* precio = new QLineEdit;
    precio->setPlaceholderText(QStringLiteral("0,00"));
    precio->setProperty("clase", QStringLiteral("importe"));
    auto* fam = new QComboBox;
    // The code travels as the entry's data, so two categories with the same description remain
    // distinct choices.
    for (const db::Fila& f : familias) fam->addItem(f["descripcion"].texto(), f["codfamilia"].texto());
    QComboBox* imp = elegir_impuesto(impuestos);
    elegir(imp, QString::fromUtf8(negocio::IVA_DEFECTO));
    // Null outside salons, which is why `crear` tests it before reading a value.
    QSpinBox* dur = salon ? caja_duracion() : nullptr;  // only salons book services
    nuevo->addLayout(comun::fila({
        comun::campo(QStringLiteral("Nombre"), nombre),
        comun::campo(negocio::es_hosteleria() ? QStringLiteral("Familia") : QStringLiteral("Categoría"), fam),
        comun::campo(QStringLiteral("Precio con IVA"), precio),
        comun::campo(QStringLiteral("IVA"), imp),
        salon ? comun::campo(QStringLiteral("Duración en agenda"), dur) : comun::Elemento(nullptr),
    }));
    // Captures by copy because the button keeps this after the method returns; the field pointers
    // stay valid as long as the pane does.
    const auto crear = [=, this] {
        const auto ref = comun::ejecutar([&] {
            return negocio::crear_producto(nombre->text(), dato(fam), dato(imp).value_or(QString()), precio->text());
        });
        // No reference means the creation was refused. Leaving without a repaint keeps what was
        // typed in the form.
        if (!ref) return;
        // A second step because it needs the reference that the creation returns. A value of 0
        // stores nothing.
        if (dur && dur->value() != 0) comun::hecho([&] { negocio::guardar_duracion(*ref, dur->value()); });
        comun::alerta(QStringLiteral("Guardado"));
        pintar();
    };
    nuevo->addLayout(comun::fila({comun::boton(QStringLiteral("Añadir"), crear, {.clase = "primario"}), comun::stretch}));

    QVBoxLayout* lista = _tarjeta(QStringLiteral("Artículos"));
    // Keyed by category code, so each table row resolves its texts without another query.
    QHash<QString, QString> nombres, destinos;
    QHash<QString, QString> etiqueta_destino;
    for (const auto& [clave, etiqueta] : negocio::DESTINOS()) etiqueta_destino.insert(clave, etiqueta);
    for (const db::Fila& f : familias) {
        nombres.insert(f["codfamilia"].texto(), f["descripcion"].texto());
        destinos.insert(f["codfamilia"].texto(), etiqueta_destino.value(f["destino"].texto()));
    }
    const db::Filas productos = negocio::productos();
    QTableWidget* t = tabla({QStringLiteral("Artículo"), QStringLiteral("Categoría"), QStringLiteral("Precio"),
                             QStringLiteral("IVA"),
                             salon    ? QStringLiteral("Agenda")
                             : tienda ? QStringLiteral("Código · stock")
                                      : QStringLiteral("Destino"),
                             QString()});
    t->setRowCount(static_cast<int>(productos.size()));
    t->verticalHeader()->setDefaultSectionSize(listas::ALTO_FILA_ACCIONES);
    for (int i = 0; i < t->rowCount(); ++i) {
        // A reference into a local list that ends with this method, so the button handlers below
        // capture copies of the row or of its texts.
        const db::Fila& p = productos[static_cast<std::size_t>(i)];
        const QString ref = p["referencia"].texto();
        const QString desc = p["descripcion"].texto();
        celda(t, i, 0, desc);
        celda(t, i, 1, nombres.value(p["codfamilia"].texto(), QStringLiteral("—")));
        celda(t, i, 2, util::eur(p["pvp"].real()) + (p["peso"].entero() ? QStringLiteral("/kg") : QString()), true);
        celda(t, i, 3, util::cant_es(p["iva"].real()) + QStringLiteral(" %"), true);
        celda(t, i, 4, columna_negocio(p, salon, tienda, destinos));
        t->setCellWidget(
            i, 5,
            acciones({comun::boton(QStringLiteral("Editar"), [this, p] { comun::hecho([&] { _editar_producto(p); }); }),
                      comun::boton(QStringLiteral("Imagen"),
                                   [this, ref] {
                                       _guardar_imagen(QStringLiteral("productos"), ref, this);
                                       // Runs whatever _guardar_imagen() returned, so a cancelled
                                       // choice repaints too.
                                       comun::hecho([this] { pintar(); });
                                   }),
                      comun::boton(QStringLiteral("Quitar"),
                                   [this, ref, desc] {
                                       if (comun::confirmar(this, QStringLiteral("¿Quitar «") + desc +
                                                                      QStringLiteral("» del TPV?"),
                                                            QStringLiteral("Quitar")))
                                           _hacer([ref] { negocio::borrar_producto(ref); });
                                   },
                                   {.clase = "peligro"})}));
    }
    // The name takes the width the others leave, on up to two lines, and ends in "…" past them;
    // the business column (short: a duration, a kitchen, a code) gets what it needs up to a
    // bound: a long name or code never pushes the row's buttons out of sight, the buttons keep
    // their width, and a name reads whole on a small screen.
    QHeaderView* cab = t->horizontalHeader();
    // Otherwise the header would widen the buttons' column to fill the table, overriding its fixed
    // width.
    cab->setStretchLastSection(false);
    cab->setSectionResizeMode(0, QHeaderView::Stretch);
    // These two columns can be cut short, so the tooltip carries the full text. The items must
    // exist already, which the loop above ensures.
    for (int i = 0; i < t->rowCount(); ++i)
        for (int c : {0, 4}) t->item(i, c)->setToolTip(t->item(i, c)->text());
    t->setWordWrap(true);
    // The buttons measure their styled text only once the page holding them is on screen.
    for (int c : {4, 5}) cab->setSectionResizeMode(c, QHeaderView::Fixed);
    // Holds the table pointer by value, since the timer below calls it after this method has
    // returned.
    const auto ancho_botones = [t] {
        int ancho = 0;
        for (int i = 0; i < t->rowCount(); ++i) ancho = std::max(ancho, t->cellWidget(i, 5)->sizeHint().width());
        // Set before the loop below, which subtracts this column's width: a widest button group of
        // 210 pixels gives 226.
        t->setColumnWidth(5, ancho + 2 * 8);  // the cell's padding in the style sheet is taken from it too
        // At most half of what the fixed columns leave, so the name keeps the other half.
        int libre = t->viewport()->width();
        // With a viewport of 900 and these columns taking 700, 200 are left. A fifth column
        // wanting 130 then gets 100, and the name stretches over the other 100.
        for (int c : {1, 2, 3, 5}) libre -= t->columnWidth(c);
        // The bounds are the content's width, 160 pixels and half the remainder, with a floor of
        // 40 that also covers a negative remainder. The cast is needed because QTableView
        // redeclares sizeHintForColumn() as protected.
        t->setColumnWidth(4, std::max(40, std::min({static_cast<QAbstractItemView*>(t)->sizeHintForColumn(4), 160, libre / 2})));
    };
    ancho_botones();
    // The first call gives usable widths at once, and this one measures again when the event loop
    // resumes. With the table as context, the call is dropped if the table is destroyed first.
    QTimer::singleShot(0, t, ancho_botones);
    // Grows with the rows so that the outer pane does the scrolling, up to 900 pixels; an empty
    // table keeps 60.
    t->setMinimumHeight(std::min(900, 60 + listas::ALTO_FILA_ACCIONES * t->rowCount()));
    lista->addWidget(t);
}

}  // namespace tpv::ui
