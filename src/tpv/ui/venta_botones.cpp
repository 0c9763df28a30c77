// The action column of the sale screen and the split-charge amount.
#include "tpv/ui/venta.h"
#include "venta_json.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ventas.h"

#include <QGridLayout>
#include <QPushButton>

namespace tpv::ui {

double VentaVista::_total_parcial() const {
    if (!parcial || !cuenta) return 0.0;
    double t = 0.0;
    for (const auto& l : (*cuenta)["lineas"]) {
        const auto it = parcial->find(venta::json::entero(l, "id"));
        if (it != parcial->end()) t += it->second * venta::json::real(l, "pvp");
    }
    return util::redondear(t, 2);
}

void VentaVista::_pintar_botones() {
    comun::vaciar(bv);
    const util::Json& c = *cuenta;
    const auto sel = _sel();
    const bool admin = app->es_admin();
    const bool vacia = c["lineas"].empty();
    int pos = 0;
    const auto b = [&](const QString& txt, std::function<void()> fn, const QString& clase = {}, bool activo = true,
                       bool ancho = false) {
        QPushButton* w = comun::boton(txt, [fn = std::move(fn)] { comun::hecho(fn); }, {.clase = clase, .alto = 50});
        w->setFocusPolicy(Qt::NoFocus);
        w->setAutoDefault(false);
        w->setEnabled(activo);
        w->setStyleSheet(QStringLiteral("padding: 6px 4px; font-size: 14px;"));
        if (ancho) {
            pos += pos % 2;
            bv->addWidget(w, pos / 2, 0, 1, 2);
            pos += 2;
        } else {
            bv->addWidget(w, pos / 2, pos % 2);
            ++pos;
        }
        return w;
    };
    const auto final = [&] {
        pos += pos % 2;
        bv->setRowStretch(pos / 2, 1);
        pos += 2;
    };
    for (int r = 0; r < bv->rowCount(); ++r) bv->setRowStretch(r, 0);

    if (parcial) {
        b(persona != 0 ? QStringLiteral("Cobrar a la persona %1").arg(persona) : QStringLiteral("Cobrar selección"),
          [this] { cobrar_parcial(); }, QStringLiteral("primario"), _total_parcial() > 0, true)
            ->setMinimumHeight(70);
        bool menos = false;
        if (sel) {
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
        return;
    }

    const bool host = negocio::es_hosteleria();
    const bool marcada = sel != nullptr;
    b(QStringLiteral("Cobro"), [this] { cobrar_total(); }, QStringLiteral("primario"), !vacia, true)
        ->setMinimumHeight(70);
    if (host) {
        bool pendientes = false;
        for (const auto& l : c["lineas"])
            pendientes = pendientes || (!venta::json::si(l, "enviada") && venta::json::texto(l, "destino") != u"ticket");
        b(QStringLiteral("Enviar"), [this] { enviar(); }, {}, pendientes);
        b(QStringLiteral("Mesas"), [this] { app->ir(QStringLiteral("sala")); });
        b(QStringLiteral("Dividir cuenta"), [this] { dividir(); }, {}, !vacia);
        b(QStringLiteral("Comensales y nota"), [this] { dialogo_datos(); });
        b(QStringLiteral("Nota de cocina"), [this] { dialogo_nota(); }, {}, marcada && !venta::json::si(*sel, "enviada"));
        b(QStringLiteral("Marcar servido"), [this] { servir(); }, {}, marcada && !venta::json::si(*sel, "servida"));
        b(QStringLiteral("Trasladar"), [this] { dialogo_trasladar(); }, {}, marcada);
    } else {
        b(QStringLiteral("Nuevo ticket"), [this] { nuevo_ticket(); });
        if (negocio::es_comercio()) b(QStringLiteral("Código"), [this] { dialogo_codigo(); });
        int otros = 0;
        for (const auto& r : ventas::cuentas_abiertas()) otros += venta::json::entero(r, "id") != *idcuenta;
        b(QStringLiteral("Abiertos (%1)").arg(otros), [this] { dialogo_abiertos(); });
    }
    b(QStringLiteral("Aplazados (%1)").arg(ventas::cuentas_apartadas().size()),
      [this] { app->ir(QStringLiteral("aplazados")); });
    b(QStringLiteral("Tickets cobrados"), [this] { ver_cobrados(); });
    if (!host) b(QStringLiteral("Cobro parcial"), [this] { empezar_parcial(); }, {}, !vacia);
    b(QStringLiteral("Imprimir ticket"), [this] { imprimir_cuenta(); }, {}, !vacia);
    b(QStringLiteral("Cantidad"), [this] { aplicar(QStringLiteral("cantidad")); }, {}, marcada);
    if (admin) b(QStringLiteral("Precio"), [this] { aplicar(QStringLiteral("precio")); }, {}, marcada);
    b(QStringLiteral("Nombre"), [this] { dialogo_nombre(); }, {}, marcada);
    b(QStringLiteral("Anular línea"), [this] { anular_linea(); }, {}, marcada);
    const bool apartada = venta::json::si(c, "apartada");
    if (apartada && host) b(QStringLiteral("Pasar a una mesa"), [this] { dialogo_pasar_a_mesa(); });
    if (apartada && !host) b(QStringLiteral("Quitar de aplazados"), [this] { quitar_aplazado(); });
    if (!apartada && admin) b(QStringLiteral("Aplazar"), [this] { dialogo_apartar(); }, {}, !vacia);
    final();
    if (admin) b(QStringLiteral("Borrar cuenta"), [this] { borrar_cuenta(); }, QStringLiteral("peligro"), true, true);
}

}  // namespace tpv::ui
