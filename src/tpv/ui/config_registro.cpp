// "Registro": the audit log of sensitive staff actions, newest first, within a range of days.
#include "tpv/ui/config.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/listas.h"
#include "tpv/util.h"

#include <QPushButton>
#include <QDateEdit>
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tpv::ui {

namespace {

// "YYYY-MM-DD HH:MM:SS" as "DD/MM/YYYY HH:MM".
QString fecha_corta(const QString& f) {
    // Cuts by position, so the text must have that exact layout; taking 5 characters from position
    // 11 drops the seconds, and "14:07:09" becomes "14:07".
    return f.mid(8, 2) + u'/' + f.mid(5, 2) + u'/' + f.left(4) + u' ' + f.mid(11, 5);
}

}  // namespace

// Fills widgets that are built on the first visit and kept between paints. Each paint reads the
// rows for the range in _reg_desde and _reg_hasta, refills the table and moves the kept widgets
// into the new card.
void ConfigVista::_registro() {
    QVBoxLayout* t = _tarjeta();
    t->addWidget(comun::etiqueta(
        QStringLiteral("Quién abre y cierra la caja, borra cuentas, rectifica tickets, cambia precios…"), {.nota = true}));
    // Read before the kept widgets move into this pane, so a failure leaves them in the old one.
    const db::Filas filas = negocio::registro(listas::_cota(_reg_desde), listas::_cota(_reg_hasta));
    if (!_reg_lista) _construir_registro();
    // Needs the fields to exist, hence after the construction. They show the range the rows were
    // read with, so dates changed without pressing "Buscar" don't remain beside rows they don't
    // describe.
    listas::poner_fecha(_reg_f_desde, _reg_desde);
    listas::poner_fecha(_reg_f_hasta, _reg_hasta);

    QTableWidget* tabla = _reg_tabla;
    // The table is reused, so going through zero rows drops the cells of the previous paint before
    // the new ones are made.
    tabla->setRowCount(0);
    tabla->setRowCount(static_cast<int>(filas.size()));
    const negocio::Etiquetas& acciones = negocio::ACCIONES();
    for (int i = 0; i < static_cast<int>(filas.size()); ++i) {
        const db::Fila& f = filas[static_cast<std::size_t>(i)];
        const QString accion = f["accion"].texto();
        // An action with no label in the list is shown by its code instead of being left blank.
        QString que = accion;
        for (const auto& [codigo, etiqueta] : acciones)
            if (codigo == accion) que = etiqueta;
        const QString quien = f["nombre"].texto();
        // A missing amount leaves the cell empty, which keeps it apart from a real amount of zero.
        const auto importe = f["importe"].real_o_nulo();
        const QStringList celdas = {fecha_corta(f["fecha"].texto()), quien.isEmpty() ? QStringLiteral("—") : quien, que,
                                    f["detalle"].texto(), importe ? util::eur(*importe) : QString()};
        for (int c = 0; c < celdas.size(); ++c) {
            auto* item = new QTableWidgetItem(celdas[c]);
            if (c == 4) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            tabla->setItem(i, c, item);
        }
    }
    tabla->resizeColumnsToContents();
    tabla->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    _ajustar_registro();
    // The table is the timer's context, so the call is dropped if the table is destroyed first.
    QTimer::singleShot(0, tabla, [this] { _ajustar_registro(); });  // again once the page has its width
    // Adding it to this card's layout takes it out of the earlier pane; show() then makes sure it
    // is visible after the move.
    t->addWidget(_reg_lista);
    _reg_lista->show();
}

// Runs once, before anything uses the date fields or the table. The container starts as a child of
// the view and _registro places it in a card.
void ConfigVista::_construir_registro() {
    _reg_lista = new QWidget(this);
    auto* lay = new QVBoxLayout(_reg_lista);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(12);  // as the card's own
    _reg_f_desde = listas::fecha_edit(_reg_desde);
    _reg_f_hasta = listas::fecha_edit(_reg_hasta);
    lay->addLayout(comun::fila({comun::campo(QStringLiteral("Desde"), _reg_f_desde),
                                comun::campo(QStringLiteral("Hasta"), _reg_f_hasta),
                                comun::boton(QStringLiteral("Buscar"),
                                             [this] {
                                                 // Only this button changes the range in use;
                                                 // pintar() then draws the section again with the
                                                 // rows of the new range.
                                                 _reg_desde = listas::valor_fecha(_reg_f_desde);
                                                 _reg_hasta = listas::valor_fecha(_reg_f_hasta);
                                                 pintar();
                                             }),
                                comun::stretch}));

    auto* tabla = _reg_tabla = new QTableWidget(0, 5);
    tabla->setHorizontalHeaderLabels({QStringLiteral("Fecha"), QStringLiteral("Quién"), QStringLiteral("Qué"),
                                      QStringLiteral("Detalle"), QStringLiteral("Importe")});
    tabla->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabla->setSelectionMode(QAbstractItemView::NoSelection);
    tabla->verticalHeader()->hide();
    tabla->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tabla->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    tabla->horizontalHeaderItem(4)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A long detail wraps inside its row, whatever the window's width, and is read whole.
    tabla->setWordWrap(true);
    tabla->setTextElideMode(Qt::ElideNone);
    tabla->verticalHeader()->setMinimumSectionSize(48);
    // The detail column takes the spare width, so a resized window changes how its text wraps and
    // the row heights must be worked out again. The other columns don't need it.
    connect(tabla->horizontalHeader(), &QHeaderView::sectionResized, tabla, [this](int columna, int, int) {
        if (columna == 3) _ajustar_registro();
    });
    lay->addWidget(tabla);
}

// Makes the table tall enough for its wrapped rows. The rows are resized first because the total
// is taken from their heights.
void ConfigVista::_ajustar_registro() {
    QTableWidget* tabla = _reg_tabla;
    tabla->resizeRowsToContents();
    const int todo = tabla->horizontalHeader()->height() + tabla->verticalHeader()->length() + 2 * tabla->frameWidth();
    // The floor is 60 plus 52 per row, counting an empty table as one row: 112 for none, 216 for
    // three. The ceiling of 900 wins over both, and a longer table scrolls inside itself.
    tabla->setMinimumHeight(std::min(900, std::max(todo, 60 + 52 * std::max(1, tabla->rowCount()))));
}

}  // namespace tpv::ui
