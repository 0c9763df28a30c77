// Open and parked tickets on the sale screen: a new ticket, the bill, the other open
// tickets, parking and taking up, and deleting the ticket.
#include "tpv/ui/venta.h"
#include "venta_json.h"

#include "tpv/ui/comun.h"
#include "tpv/ventas.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tpv::ui {

using namespace venta;

// Moves the sale screen between accounts and changes the state of the one it shows. Printing,
// parking, taking up and deleting call a ventas function on `idcuenta` inside comun::hecho, and
// its result decides whether the success steps run. Afterwards mostrar switches to a new or
// another account, or pintar redraws the same one. The two dialogs live on the stack and run
// modally, so their button callbacks can refer to local variables.
void VentaVista::nuevo_ticket() {
    if ((*cuenta)["lineas"].empty()) {
        comun::alerta(QStringLiteral("Este ticket aún está vacío"));
        return;
    }
    mostrar({.nuevo = true});
}

void VentaVista::imprimir_cuenta() {
    if (comun::hecho([this] { ventas::imprimir_cuenta(*idcuenta); }))
        comun::alerta(comun::aviso_impresion(QStringLiteral("Ticket de la cuenta (sin cobrar)"),
                                             QStringLiteral("Ticket de la cuenta enviado a la impresora (sin cobrar)")));
}

void VentaVista::dialogo_abiertos() {
    const util::Json todas = ventas::cuentas_abiertas();
    comun::Dialogo d(app, QStringLiteral("Tickets abiertos"));
    // Many open tickets scroll: "Cerrar" stays on the screen.
    auto* lista = new QWidget;
    auto* ll = new QVBoxLayout(lista);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(d.cuerpo->spacing());
    int n = 0;
    for (const auto& r : todas) {
        const std::int64_t id = json::entero(r, "id");
        // The ticket already on screen is not offered; with no account here the comparison is
        // against 0.
        if (id == idcuenta.value_or(0)) continue;
        ++n;
        QStringList abajo;
        for (const char* k : {"profesional", "resumen"})
            if (!json::texto(r, k).isEmpty()) abajo << json::texto(r, k);
        auto* b = comun::boton(QStringLiteral("Ticket #%1 · ").arg(id) + util::eur(json::real(r, "total")) + "\n" +
                               abajo.join(QStringLiteral(" · ")));
        b->setAutoDefault(false);
        b->setStyleSheet(QStringLiteral("text-align: left; padding: 10px 14px;"));
        // `id` is captured by value because the loop variable is gone by the time of the click,
        // while `d` outlives its own exec() and can be held by reference.
        connect(b, &QPushButton::clicked, &d, [this, &d, id] {
            d.accept();
            comun::hecho([&] { mostrar({.idcuenta = id}); });
        });
        ll->addWidget(b);
    }
    ll->addStretch(1);
    // With no entries the list widget never gets a parent that would delete it, so it has to be
    // deleted by hand.
    if (n > 0) d.anadir(comun::desplazable(lista));
    else delete lista;
    if (n == 0) d.anadir(comun::etiqueta(QStringLiteral("No hay otros tickets abiertos."), {.nota = true}));
    d.boton(QStringLiteral("Cerrar"));
    d.exec();
}

void VentaVista::dialogo_apartar() {
    QStringList nombres;
    for (const auto& r : ventas::cuentas_apartadas()) {
        const QString n = json::texto(r, "nota");
        // Someone with several parked tickets appears once in the list.
        if (!nombres.contains(n)) nombres << n;
    }
    // Plain code point order, not the language's alphabetical order: "Álvaro" (Á is U+00C1) comes
    // after "Zoe".
    std::sort(nombres.begin(), nombres.end(), [](const QString& a, const QString& b) {
        return a.toStdU32String() < b.toStdU32String();
    });
    comun::Dialogo d(app, QStringLiteral("Aplazar cuenta"));
    d.anadir(comun::etiqueta(
        QStringLiteral("El ticket se guarda en «Aplazados» para cobrarlo otro día. No impide cerrar la caja."),
        {.nota = true}));
    auto* nombre = new QComboBox;
    nombre->setEditable(true);
    nombre->addItems(nombres);
    // Filling the combo box selects its first entry; without this, pressing Enter at once would
    // park the ticket under somebody else's name.
    nombre->setCurrentText(QString());
    nombre->lineEdit()->setPlaceholderText(QStringLiteral("Ej.: María López"));
    d.anadir(comun::campo(QStringLiteral("Nombre para reconocerla"), nombre));
    if (!nombres.isEmpty())
        d.anadir(comun::etiqueta(
            QStringLiteral("Si esa persona ya tiene tickets aplazados, elige su nombre para que salgan juntos."),
            {.nota = true}));
    const auto aplazar = [&] {
        const QString texto = nombre->currentText();
        // On failure the dialog stays open with the name still in the field, ready for another
        // try.
        if (!comun::hecho([&] { ventas::apartar(*idcuenta, texto); })) return;
        d.accept();
        comun::alerta("Cuenta aplazada: " + texto);
        comun::hecho([this] { mostrar({.nuevo = true}); });
    };
    d.boton(QStringLiteral("Cancelar"));
    d.boton(QStringLiteral("Aplazar"), seguro(aplazar), true);
    d.exec();
}

void VentaVista::quitar_aplazado() {
    if (comun::hecho([this] { ventas::recuperar(*idcuenta); }))
        comun::alerta(QStringLiteral("El ticket vuelve a estar abierto"));
    // Repaints whether or not the call succeeded, so the screen is redrawn in both cases.
    pintar();
}

void VentaVista::borrar_cuenta() {
    // An account without lines is deleted without asking; the question is only for one that has
    // something to lose.
    if (!(*cuenta)["lineas"].empty() &&
        !comun::confirmar(this, QStringLiteral("¿Borrar esta cuenta entera?"), QStringLiteral("Borrar")))
        return;
    if (comun::hecho([this] { ventas::anular_cuenta(*idcuenta, app->operador); })) mostrar({.nuevo = true});
}

}  // namespace tpv::ui
