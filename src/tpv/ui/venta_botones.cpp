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

    const bool host = negocio::es_hosteleria();
    if (!host && negocio::es_comercio())
        b(QStringLiteral("Código"), [this] { dialogo_codigo(); });
    b(QStringLiteral("Cantidad"), [this] { aplicar(QStringLiteral("cantidad")); }, {}, sel != nullptr);
    if (admin) b(QStringLiteral("Precio"), [this] { aplicar(QStringLiteral("precio")); }, {}, sel != nullptr);
    b(QStringLiteral("Nombre"), [this] { dialogo_nombre(); }, {}, sel != nullptr);
    b(QStringLiteral("Anular línea"), [this] { anular_linea(); }, {}, sel != nullptr);
    final();
    Q_UNUSED(vacia);
}

}  // namespace tpv::ui
