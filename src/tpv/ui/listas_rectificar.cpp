// The rectification dialog: a refund of a charged sale, whole or by units.
#include "tpv/ui/listas.h"

#include "tpv/ui/cobro.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tpv::ui::listas {

// Keeps the sale's lines that still have units to refund, starts each one at zero selected and
// builds a row for it. The closing calc() writes to devuelve, so it has to come after that label
// is created.
DialogoRectificar::DialogoRectificar(VentanaPrincipal* app_, const Venta& venta_)
    : comun::Dialogo(app_, "Rectificar " + venta_.codigo, 600), app(app_), venta(venta_) {
    for (const util::Json& l : ventas::lineas_venta(venta.id)) {
        const double restante = l["restante"].get<double>();
        // Lines already refunded in full get no row. If that leaves lineas empty, exec() refuses
        // to open the dialog.
        if (restante <= 0) continue;
        lineas.push_back({l["idlinea"].get<std::int64_t>(), QString::fromStdString(l["descripcion"].get<std::string>()),
                          restante, l["pvp"].get<double>()});
        sel[lineas.back().idlinea] = 0.0;
    }

    anadir(comun::etiqueta(QStringLiteral("Un ticket cobrado no se puede borrar: se hace una factura rectificativa y "
                                          "el dinero se devuelve por donde se cobró."),
                           {.nota = true}));
    // However many lines the sale had, they scroll: the buttons below stay on the screen.
    auto* filas = new QWidget;
    auto* fl = new QVBoxLayout(filas);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->setSpacing(cuerpo->spacing());
    for (const Linea& l : lineas) {
        auto* cant = comun::etiqueta(QStringLiteral("0"), {.ajustar = false});
        cant->setMinimumWidth(36);
        cant->setAlignment(Qt::AlignCenter);
        cants[l.idlinea] = cant;
        // Without focus or auto-default, these buttons don't take the Enter key while the reason
        // is being typed.
        auto tecla = [](const QString& t, comun::Accion fn) {
            QPushButton* b = comun::boton(t, std::move(fn));
            b->setAutoDefault(false);
            b->setFocusPolicy(Qt::NoFocus);
            return b;
        };
        // The name wraps; the units and the price beside it stay whole on one line.
        auto* nombre = comun::etiqueta(l.descripcion);
        nombre->setMinimumWidth(120);
        nombre->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // The button lambdas copy l, so they don't depend on the loop's reference, and they read
        // sel at click time to step from the current value.
        fl->addLayout(comun::fila({
            nombre,
            comun::etiqueta(QStringLiteral("de ") + util::cant_es(l.restante) + QStringLiteral(" · ") +
                                util::eur(l.pvp),
                            {.ajustar = false}),
            tecla(QStringLiteral("−"), [this, l] { poner(l, sel[l.idlinea] - 1); }),
            cant,
            tecla(QStringLiteral("+"), [this, l] { poner(l, sel[l.idlinea] + 1); }),
            tecla(QStringLiteral("Todo"), [this, l] { poner(l, l.restante); }),
        }));
    }
    fl->addStretch(1);
    anadir(comun::desplazable(filas));
    devuelve = comun::etiqueta(QString(), {.ajustar = false});
    devuelve->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    anadir(comun::fila({comun::etiqueta(QStringLiteral("Se devuelve")), comun::stretch, devuelve}));
    motivo = new QLineEdit;
    motivo->setMaxLength(200);
    motivo->setPlaceholderText(QStringLiteral("Ej.: servicio no realizado, error de precio"));
    anadir(comun::campo(QStringLiteral("Motivo"), motivo));

    boton(QStringLiteral("Cancelar"))->setAutoDefault(false);
    boton(QStringLiteral("Anular ticket entero"), [this] { entero(); }, false, QStringLiteral("peligro"))
        ->setAutoDefault(false);
    boton(QStringLiteral("Rectificar selección"), [this] { parcial(); }, true);
    calc();
}

// With nothing left to refund it shows a notice and returns 0, the same value as a cancelled
// dialog.
int DialogoRectificar::exec() {
    if (lineas.empty()) {
        comun::alerta(venta.codigo + QStringLiteral(" ya está rectificado entero"));
        return 0;
    }
    return comun::Dialogo::exec();
}

// Limits the request to the range from 0 to the units left, then refreshes the row and the total.
// With 2.5 units left, "+" from 2 asks for 3 and gets 2.5; "−" then gives 1.5, 0.5 and 0.
void DialogoRectificar::poner(const Linea& l, double n) {
    const double v = std::max(0.0, std::min(l.restante, n));
    sel[l.idlinea] = v;
    cants[l.idlinea]->setText(util::cant_es(v));
    calc();
}

// Asks ventas for the amount instead of adding up prices here. Unselected lines are passed too,
// with 0 units.
void DialogoRectificar::calc() {
    ventas::Seleccion s;
    for (const Linea& l : lineas) s.emplace_back(l.idlinea, sel[l.idlinea]);
    devuelve->setText(util::eur(ventas::total_rectificacion(venta.id, s)));
}

// Sends just the lines with units chosen; an empty choice stops here, so it can't be mistaken for
// a whole refund.
void DialogoRectificar::parcial() {
    ventas::Seleccion s;
    for (const Linea& l : lineas)
        if (sel[l.idlinea] > 0) s.emplace_back(l.idlinea, sel[l.idlinea]);
    if (s.empty()) {
        comun::alerta(QStringLiteral("Elige qué se rectifica"));
        return;
    }
    enviar(s);
}

// Passes nullopt, which stands for the whole ticket, and ignores whatever is selected in the rows.
void DialogoRectificar::entero() {
    if (comun::confirmar(this, "¿Anular " + venta.codigo + " entero con una rectificativa?", QStringLiteral("Anular")))
        enviar(std::nullopt);
}

// The flag blocks a second submission while the date question or the refund is still running.
void DialogoRectificar::enviar(const std::optional<std::vector<std::pair<std::int64_t, double>>>& seleccion) {
    if (enviando) return;
    enviando = true;
    // Two levels of optional: the outer one is empty when ejecutar gives no result, the inner one
    // when confirmar_fecha gives no date. Either way rectificar is not called.
    const auto fecha = comun::ejecutar([&] { return cobro::confirmar_fecha(this, app->operador); });
    const auto r = fecha && *fecha ? comun::ejecutar([&] {
        return ventas::rectificar(venta.id, seleccion, motivo->text(), app->operador, (*fecha)->confirmada);
    })
                                   : std::nullopt;
    // Clearing the flag lets the user try again, with the selection and the reason still in the
    // open dialog. After a success it stays set, since the dialog closes.
    if (!r) {
        enviando = false;
        return;
    }
    comun::alerta("Rectificativa " + QString::fromStdString((*r)["codigo"].get<std::string>()) + " por " +
                  util::eur((*r)["total"].get<double>()));
    accept();
}

}  // namespace tpv::ui::listas
