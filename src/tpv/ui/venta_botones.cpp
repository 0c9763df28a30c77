// The action column of the sale screen and the split-charge amount.
#include "tpv/ui/venta.h"
#include "venta_json.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ventas.h"

#include <QGridLayout>
#include <QPushButton>

namespace tpv::ui {

// Gives 0 when no split charge is under way or no ticket is loaded, so _pintar_botones can call it
// freely and use the result to enable the charge button.
double VentaVista::_total_parcial() const {
    if (!parcial || !idcuenta) return 0.0;
    ventas::Seleccion seleccion(parcial->begin(), parcial->end());
    return ventas::total_seleccion(*idcuenta, seleccion);
}

namespace {

// One button of the action column as the rebuild lays it out.
struct BotonAccion {
    // The text also stands for the action: poner_botones compares texts but not fn, so two buttons
    // sharing a text in the same cell must do the same thing.
    QString texto;
    std::function<void()> fn;
    QString clase;
    bool activo;
    int fila, columna, columnas;
    int alto = 50;
};

// Lays the buttons out, or, when the same texts sit in the same places as last time, only
// sets which are enabled: rebuilding styled buttons costs most of a repaint, and each text
// always starts the same action.
void poner_botones(QGridLayout* bv, QString& forma_anterior, const std::vector<BotonAccion>& lista, int estirar) {
    // The key joins the stretch row with each button's text, class, cell, span and height. The
    // separator keeps neighbouring numbers apart, so 1 then 12 differs from 11 then 2. The enabled
    // flag is left out because the quick path below sets it.
    QString forma = QString::number(estirar);
    for (const auto& d : lista)
        for (const QString& parte : {d.texto, d.clase, QString::number(d.fila), QString::number(d.columna),
                                     QString::number(d.columnas), QString::number(d.alto)})
            forma += u'\x1f' + parte;
    // Widgets were added in list order, so item i of the grid is button i of the list; the count
    // check keeps both indexes in range. Kept buttons go on running the fn of the earlier build.
    if (forma == forma_anterior && bv->count() == static_cast<int>(lista.size())) {
        for (int i = 0; i < bv->count(); ++i) bv->itemAt(i)->widget()->setEnabled(lista[static_cast<std::size_t>(i)].activo);
        return;
    }
    comun::vaciar(bv);
    // A grid layout remembers row stretches after its widgets are gone, so a previous stretch row
    // would still take a share of the spare height.
    for (int r = 0; r < bv->rowCount(); ++r) bv->setRowStretch(r, 0);
    for (const auto& d : lista) {
        QPushButton* w = comun::boton(d.texto, [fn = d.fn] { comun::hecho(fn); }, {.clase = d.clase, .alto = d.alto});
        w->setFocusPolicy(Qt::NoFocus);
        w->setAutoDefault(false);
        w->setEnabled(d.activo);
        w->setStyleSheet(QStringLiteral("padding: 6px 4px; font-size: 14px;"));
        bv->addWidget(w, d.fila, d.columna, 1, d.columnas);
    }
    // This row holds no button and takes the spare height, pushing the rows after it to the
    // bottom.
    bv->setRowStretch(estirar, 1);
    forma_anterior = forma;
}

}  // namespace

// Needs a loaded ticket, since cuenta is dereferenced at once.
void VentaVista::_pintar_botones() {
    const util::Json& c = *cuenta;
    const auto sel = _sel();
    const bool admin = app->es_admin();
    const bool vacia = c["lineas"].empty();
    std::vector<BotonAccion> lista;
    int pos = 0;
    int estirar = 0;
    // pos counts half-width cells: row pos / 2, column pos % 2. A wide button first rounds pos up
    // to an even number, so at pos 5 it goes to row 3 and leaves pos at 8. The returned reference
    // lasts only until the next push_back, so use it at once.
    const auto b = [&](const QString& txt, std::function<void()> fn, const QString& clase = {}, bool activo = true,
                       bool ancho = false) -> BotonAccion& {
        if (ancho) {
            pos += pos % 2;
            lista.push_back({txt, std::move(fn), clase, activo, pos / 2, 0, 2});
            pos += 2;
        } else {
            lista.push_back({txt, std::move(fn), clase, activo, pos / 2, pos % 2, 1});
            ++pos;
        }
        return lista.back();
    };
    // Reserves an empty row for the stretch: pos 5 becomes 6, the stretch row is 3 and the next
    // button starts row 4.
    const auto final = [&] {
        pos += pos % 2;
        estirar = pos / 2;
        pos += 2;
    };

    // While a split is open, only its own actions are offered.
    if (parcial) {
        b(persona != 0 ? QStringLiteral("Cobrar a la persona %1").arg(persona) : QStringLiteral("Cobrar selección"),
          [this] { cobrar_parcial(); }, QStringLiteral("primario"), _total_parcial() > 0, true)
            .alto = 70;
        bool menos = false;
        if (sel) {
            // A line missing from the map has no units picked, the same as a stored 0.
            const auto it = parcial->find(venta::json::entero(*sel, "id"));
            menos = it != parcial->end() && it->second != 0;
        }
        b(QStringLiteral("Una menos"), [this] { parcial_menos(); }, {}, menos);
        if (persona != 0) {
            b(QStringLiteral("Todo lo que queda"), [this] { todo_lo_que_queda(); });
            b(QStringLiteral("Terminar"), [this] { cancelar_parcial(); });
        } else {
            b(QStringLiteral("Cancelar"), [this] { cancelar_parcial(); });
        }
        final();
        poner_botones(bv, _forma_botones, lista, estirar);
        return;
    }

    const bool host = negocio::es_hosteleria();
    const bool marcada = sel != nullptr;
    b(QStringLiteral("Cobro"), [this] { cobrar_total(); }, QStringLiteral("primario"), !vacia, true).alto = 70;
    if (host) {
        // A line counts as pending when it is unsent and its destination is not "ticket"; one such
        // line enables the button.
        bool pendientes = false;
        for (const auto& l : c["lineas"])
            pendientes = pendientes || (!venta::json::si(l, "enviada") && venta::json::texto(l, "destino") != u"ticket");
        b(QStringLiteral("Enviar"), [this] { enviar(); }, {}, pendientes);
        b(QStringLiteral("Mesas"), [this] { app->ir(QStringLiteral("sala")); });
        b(QStringLiteral("Dividir cuenta"), [this] { dividir(); }, {}, !vacia);
        b(QStringLiteral("Comensales y nota"), [this] { dialogo_datos(); });
        // The marcada test comes first because sel is null when no line is marked.
        b(QStringLiteral("Nota de cocina"), [this] { dialogo_nota(); }, {}, marcada && !venta::json::si(*sel, "enviada"));
        b(QStringLiteral("Marcar servido"), [this] { servir(); }, {}, marcada && !venta::json::si(*sel, "servida"));
        b(QStringLiteral("Trasladar"), [this] { dialogo_trasladar(); }, {}, marcada);
    } else {
        b(QStringLiteral("Nuevo ticket"), [this] { nuevo_ticket(); });
        if (negocio::es_comercio()) b(QStringLiteral("Código"), [this] { dialogo_codigo(); });
        int otros = 0;
        // Each comparison adds 1 for an open ticket other than this one, so three open tickets
        // including this one show 2.
        for (const auto& r : ventas::cuentas_abiertas()) otros += venta::json::entero(r, "id") != *idcuenta;
        b(QStringLiteral("Abiertos (%1)").arg(otros), [this] { dialogo_abiertos(); });
    }
    // The count is part of the text, so a change in it alters the key and rebuilds the column.
    b(QStringLiteral("Aplazados (%1)").arg(ventas::cuentas_apartadas().size()),
      [this] { app->ir(QStringLiteral("aplazados")); });
    b(QStringLiteral("Tickets cobrados"), [this] { ver_cobrados(); });
    if (!host) b(QStringLiteral("Cobro parcial"), [this] { empezar_parcial(); }, {}, !vacia);
    b(QStringLiteral("Imprimir ticket"), [this] { imprimir_cuenta(); }, {}, !vacia);
    b(QStringLiteral("Cantidad"), [this] { aplicar(QStringLiteral("cantidad")); }, {}, marcada);
    if (admin) b(QStringLiteral("Precio"), [this] { aplicar(QStringLiteral("precio")); }, {}, marcada);
    b(QStringLiteral("Nombre"), [this] { dialogo_nombre(); }, {}, marcada);
    b(QStringLiteral("Anular línea"), [this] { anular_linea(); }, {}, marcada);
    // At most one of the next three buttons appears: a parked ticket gets the one for its kind of
    // business, and an unparked one can be parked only by an administrator.
    const bool apartada = venta::json::si(c, "apartada");
    if (apartada && host) b(QStringLiteral("Pasar a una mesa"), [this] { dialogo_pasar_a_mesa(); });
    if (apartada && !host) b(QStringLiteral("Quitar de aplazados"), [this] { quitar_aplazado(); });
    if (!apartada && admin) b(QStringLiteral("Aplazar"), [this] { dialogo_apartar(); }, {}, !vacia);
    final();
    // Added after the stretch row, so it sits at the foot of the column, away from the everyday
    // buttons.
    if (admin) b(QStringLiteral("Borrar cuenta"), [this] { borrar_cuenta(); }, QStringLiteral("peligro"), true, true);
    poner_botones(bv, _forma_botones, lista, estirar);
}

}  // namespace tpv::ui
