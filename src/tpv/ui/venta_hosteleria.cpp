// Bar and restaurant actions of the sale screen: orders, serving, notes, diners, moving
// a line and putting a parked ticket on a table.
#include "tpv/ui/venta.h"
#include "venta_json.h"

#include "tpv/hosteleria.h"
#include "tpv/ui/comun.h"
#include "tpv/ventas.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>

namespace tpv::ui {

using namespace venta;

namespace {
// Acts on the account shown or on its selected line through the hosteleria and ventas functions.
// Each dialog here runs modally and makes its call from a button, inside comun::hecho; only
// success closes it and repaints, so after a failure it stays open with what was entered.
// _mesas_libres supplies the tables both for moving a line and for placing a whole account.
constexpr int ANCHO_DIALOGO = 460;
}

void VentaVista::enviar() {
    const auto n = comun::ejecutar([this] { return hosteleria::enviar(*idcuenta); });
    // An empty result stops here with no notice or repaint, whereas 0 is a valid count and gets
    // its own message. The plural follows the count: "1 comanda", "3 comandas".
    if (!n) return;
    comun::alerta(*n > 0 ? QStringLiteral("Enviado (%1 comanda%2)").arg(*n).arg(*n != 1 ? "s" : "")
                         : QStringLiteral("Nada que enviar"));
    pintar();
}

void VentaVista::servir() {
    if (!linea_sel) return;
    if (comun::hecho([this] { hosteleria::servir(*linea_sel, app->operador); })) pintar();
}

void VentaVista::dialogo_nota() {
    const util::Json* sel = _sel();
    if (!sel) return;
    // Copied as a value so that the save callback does not depend on the pointer returned by
    // _sel().
    const std::int64_t id = json::entero(*sel, "id");
    comun::Dialogo d(app, "Nota: " + json::texto(*sel, "descripcion"), ANCHO_DIALOGO);
    auto* e = new QLineEdit(json::texto(*sel, "nota_cocina"));
    e->setMaxLength(hosteleria::MAX_NOTA);
    e->setPlaceholderText(QStringLiteral("Ej.: poco hecha, sin cebolla"));
    d.anadir(e);
    d.boton(QStringLiteral("Cancelar"));
    d.boton(QStringLiteral("Guardar"), seguro([&] {
        if (!comun::hecho([&] { hosteleria::nota_linea(id, e->text(), app->operador); })) return;
        d.accept();
        pintar();
    }), true);
    d.exec();
}

void VentaVista::dialogo_datos() {
    // A copy, so the callbacks keep working with the account the dialog was opened for, even if
    // `cuenta` changes meanwhile.
    const util::Json c = *cuenta;
    comun::Dialogo d(app, json::texto(c, "nombre") + " · pedido", ANCHO_DIALOGO);
    auto* comensales = new QSpinBox;
    comensales->setRange(0, 999);
    comensales->setValue(static_cast<int>(json::entero(c, "comensales")));
    // The spin box's own arrows are too small for a finger: − and + keys beside it instead.
    comensales->setButtonSymbols(QAbstractSpinBox::NoButtons);
    comensales->setAlignment(Qt::AlignCenter);
    auto* fila = new QWidget;
    auto* fl = new QHBoxLayout(fila);
    fl->setContentsMargins(0, 0, 0, 0);
    const auto paso = [&](const QString& texto, int n) {
        // stepBy respects the 0 to 999 range, so "−" at 0 leaves 0. The pointer and the step are
        // captured by value because the button outlives this call of `paso`.
        QPushButton* b = comun::boton(texto, [comensales, n] { comensales->stepBy(n); }, {.alto = 44});
        b->setFixedWidth(64);
        // Keeps Enter for "Guardar" instead of letting it press a step key.
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    fl->addWidget(paso(QStringLiteral("−"), -1));
    fl->addWidget(comensales, 1);
    fl->addWidget(paso(QStringLiteral("+"), 1));
    auto* nota = new QLineEdit(json::texto(c, "nota_cocina"));
    nota->setMaxLength(hosteleria::MAX_NOTA);
    d.anadir(comun::campo(QStringLiteral("Comensales"), fila));
    d.anadir(comun::campo(QStringLiteral("Nota de cocina del pedido (antes de enviar)"), nota));
    d.anadir(comun::etiqueta(QStringLiteral("Al guardar quedas como responsable de la mesa."), {.nota = true}));
    d.boton(QStringLiteral("Cancelar"));
    // Whoever saves takes charge of the table, so nobody signed in is first asked for a PIN.
    d.boton(QStringLiteral("Guardar"), seguro([&] {
        // The save waits inside this callback because hosteleria::datos takes *app->operador,
        // which must hold a value by then.
        app->con_operador(false, [&] {
            if (!comun::hecho([&] {
                    hosteleria::datos(json::entero(c, "id"), double(comensales->value()), nota->text(),
                                      *app->operador);
                }))
                return;
            d.accept();
            pintar();
        });
    }), true);
    d.exec();
}

// Pairs tables with their zone's name. Without `sin` only tables with no account are listed. A
// nonzero `sin` leaves out just that table and lets occupied ones in: with 4 occupied, 5 and 6
// free, sin = 5 gives 4 and 6, while no argument gives 5 and 6. A `sin` of 0 does not open the
// list to occupied tables.
std::vector<std::pair<QString, hosteleria::MesaSala>> VentaVista::_mesas_libres(std::optional<std::int64_t> sin) {
    std::vector<std::pair<QString, hosteleria::MesaSala>> r;
    const bool con_sin = sin && *sin != 0;
    for (const auto& z : hosteleria::sala())
        for (const auto& m : z.mesas)
            if ((!sin || m.id != *sin) && (!m.idcuenta || con_sin)) r.emplace_back(z.nombre, m);
    return r;
}

void VentaVista::dialogo_trasladar() {
    const util::Json* sel = _sel();
    if (!sel) return;
    const std::int64_t id = json::entero(*sel, "id");
    comun::Dialogo d(app, QStringLiteral("Trasladar consumición"), ANCHO_DIALOGO);
    d.anadir(comun::etiqueta(util::cant_es(json::real(*sel, "cantidad")) + " × " + json::texto(*sel, "descripcion") +
                             ". Se conservan el precio y el estado de cocina."));
    auto* mesa = new QComboBox;
    const std::int64_t propia = json::entero(*cuenta, "idmesa");
    // An account without a table passes -1 rather than 0, because only a nonzero value keeps
    // occupied tables among the destinations.
    for (const auto& [zona, m] : _mesas_libres(propia != 0 ? propia : -1))
        mesa->addItem(zona + " · " + m.nombre, QVariant::fromValue<qlonglong>(m.id));
    d.anadir(comun::campo(QStringLiteral("Mesa destino"), mesa));
    d.boton(QStringLiteral("Cancelar"));
    d.boton(QStringLiteral("Trasladar"), seguro([&] {
        const QVariant dato = mesa->currentData();
        // An empty combo box gives an invalid variant. It is passed on as no destination, since
        // converting it would yield 0 and look like a table id.
        const std::optional<std::int64_t> destino =
            dato.isValid() ? std::optional<std::int64_t>(dato.toLongLong()) : std::nullopt;
        if (!comun::hecho([&] { hosteleria::trasladar(id, destino, app->operador); })) return;
        d.accept();
        comun::alerta(QStringLiteral("Consumición trasladada"));
        pintar();
    }), true);
    d.exec();
}

void VentaVista::dialogo_pasar_a_mesa() {
    const auto libres = _mesas_libres();
    comun::Dialogo d(app, QStringLiteral("Pasar a una mesa"), ANCHO_DIALOGO);
    if (libres.empty())
        d.anadir(comun::etiqueta(
            QStringLiteral("No hay mesas libres. Puedes cobrarla desde aquí sin pasarla a una mesa."), {.nota = true}));
    // Every free table of every zone: a long list scrolls, "Cancelar" stays on the screen.
    auto* mesas = new QWidget;
    auto* g = new QGridLayout(mesas);
    g->setContentsMargins(0, 0, 0, 0);
    for (std::size_t i = 0; i < libres.size(); ++i) {
        const auto& [zona, m] = libres[i];
        const std::int64_t idmesa = m.id;
        const QString nombre = m.nombre;
        // The id and name are copied into the callback, which runs long after this loop step; `d`
        // can stay a reference because exec() runs within this method.
        QPushButton* b = comun::boton(zona + "\n" + nombre, [&, idmesa, nombre] {
            comun::hecho([&] {
                // The inner call's result decides whether to go on; the outer one also covers the
                // notice and the repaint.
                if (!comun::hecho([&] { ventas::recuperar(*idcuenta, idmesa); })) return;
                d.accept();
                comun::alerta("Cuenta pasada a la mesa " + nombre);
                pintar();
            });
        }, {.alto = 60});
        b->setAutoDefault(false);
        // Four tables to a row: i = 5 lands in row 1, column 1.
        g->addWidget(b, static_cast<int>(i / 4), static_cast<int>(i % 4));
    }
    // rowCount() is one past the last row used, so with 8 tables in rows 0 and 1 the empty row 2
    // takes the spare height and the buttons stay together at the top.
    g->setRowStretch(g->rowCount(), 1);
    d.anadir(comun::desplazable(mesas));
    d.boton(QStringLiteral("Cancelar"));
    d.exec();
}

}  // namespace tpv::ui
