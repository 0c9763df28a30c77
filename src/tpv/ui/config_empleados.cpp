// Staff: employees with their PINs and manager flag, professionals without access, own PIN.
#include "tpv/ui/config.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

namespace tpv::ui {

namespace {

// Shared by the new employee form and the PIN dialog. The field masks the text and stops at 6
// characters; it checks neither the minimum of 4 nor that they are digits, so the text reaches the
// negocio calls as typed.
QLineEdit* campo_pin() {
    auto* e = new QLineEdit;
    e->setEchoMode(QLineEdit::Password);
    e->setMaxLength(6);
    return e;
}

// The modal PIN dialog; one PIN field, stored on "Guardar".
void pedir_pin(ConfigVista* c, const QString& usuario, const QString& nombre) {
    // The dialog lives on the stack and exec() blocks until it closes, which is why the "Guardar"
    // handler may capture d, pin and usuario by reference.
    comun::Dialogo d(c->app, QStringLiteral("PIN de ") + nombre, 380);
    auto* pin = campo_pin();
    d.anadir(comun::campo(QStringLiteral("Nuevo PIN (4 a 6 números)"), pin));
    d.boton(QStringLiteral("Cancelar"));
    d.boton(
        QStringLiteral("Guardar"),
        [&] {
            // A refused PIN leaves the dialog open for another try; only a stored one gets as far
            // as the notice and accept().
            if (!comun::hecho([&] { negocio::cambiar_pin(usuario, pin->text()); })) return;
            comun::alerta(QStringLiteral("PIN cambiado"));
            d.accept();
        },
        true);
    d.exec();
}

void poner_encargado(ConfigVista* c, const negocio::Empleado& e, bool si) {
    // The signed-in operator goes along with the change, as it does when an employee is removed,
    // so negocio knows who is asking.
    comun::hecho([&] { negocio::encargado(e.usuario, si, c->app->operador); });
}

void dar_de_baja(ConfigVista* c, const negocio::Empleado& e) {
    // The page is redrawn only when the removal went through. The redraw comes last, with nothing
    // after it using e, which belongs to the handler of a button on that same page.
    if (comun::hecho([&] { negocio::baja_empleado(e.usuario, c->app->operador); })) c->pintar();
}

}  // namespace

// Draws four cards from top to bottom. The order matters for two of them: the employees' loop
// collects the professional codes that the third card then leaves out.
void ConfigVista::_empleados() {
    using comun::etiqueta;
    const auto peligro = comun::OpcionesBoton{.clase = QStringLiteral("peligro")};

    QVBoxLayout* t = _tarjeta(QStringLiteral("Nuevo empleado"));
    t->addWidget(etiqueta(QStringLiteral("Cada empleado entra en el TPV con su PIN y firma sus ventas; sale también "
                                         "como profesional en la agenda."),
                          {.nota = true}));
    // The button's handler keeps the pointers to both fields and reads their text on the click,
    // not while the page is being built.
    auto* nombre = new QLineEdit;
    auto* pin = campo_pin();
    pin->setPlaceholderText(QStringLiteral("4 a 6 números"));
    t->addLayout(comun::fila(
        {comun::campo(QStringLiteral("Nombre"), nombre), comun::campo(QStringLiteral("PIN"), pin),
         comun::boton(QStringLiteral("Añadir"),
                      [this, nombre, pin] { _hacer([&] { negocio::crear_empleado(nombre->text(), pin->text()); }); },
                      {.clase = QStringLiteral("primario")}),
         comun::stretch}));

    t = _tarjeta(QStringLiteral("Empleados"));
    const std::vector<negocio::Empleado> lista = negocio::empleados();
    // Codes of the professionals that belong to an employee. An employee linked to code "3" has a
    // row in this card, so professional "3" is not listed again further down.
    QSet<QString> enlazados;
    if (lista.empty()) t->addWidget(etiqueta(QStringLiteral("Aún no hay empleados."), {.nota = true}));
    for (const negocio::Empleado& e : lista) {
        // The link is optional: an employee without a professional code adds nothing to the set.
        if (e.codagente) enlazados.insert(*e.codagente);
        auto* jefe = new QCheckBox(QStringLiteral("Encargado"));
        // Set before the signal is connected; the other way round, drawing the page would call
        // poner_encargado for each manager.
        jefe->setChecked(e.encargado);
        jefe->setToolTip(QStringLiteral("Con permisos de administrador: cierres, rectificar y configuración"));
        // The handlers of this row hold their own copy of e, because lista is gone by the time
        // someone taps.
        connect(jefe, &QCheckBox::toggled, this, [this, e](bool si) { poner_encargado(this, e, si); });
        t->addLayout(comun::fila(
            {etiqueta(e.nombre, {.ajustar = false}), comun::stretch, jefe,
             comun::boton(QStringLiteral("Cambiar PIN"), [this, e] { pedir_pin(this, e.usuario, e.nombre); }),
             comun::boton(
                 QStringLiteral("Dar de baja"),
                 [this, e] {
                     // Nothing is touched until the question is accepted; the redraw is left to
                     // dar_de_baja.
                     if (comun::confirmar(this, QStringLiteral("¿Dar de baja a ") + e.nombre + QStringLiteral("?"),
                                          QStringLiteral("Dar de baja")))
                         dar_de_baja(this, e);
                 },
                 peligro)}));
    }

    t = _tarjeta(QStringLiteral("Profesionales sin acceso al TPV"));
    t->addWidget(
        etiqueta(QStringLiteral("Para la agenda y para firmar servicios sin que entren en el TPV."), {.nota = true}));
    auto* agente = new QLineEdit;
    agente->setPlaceholderText(QStringLiteral("Nombre"));
    t->addLayout(comun::fila({agente, comun::boton(QStringLiteral("Añadir"), [this, agente] {
                                  _hacer([&] { negocio::crear_agente(agente->text()); });
                              })}));
    for (const negocio::Agente& a : negocio::agentes()) {
        // Linked professionals are managed through their employee's row, so only those without
        // access to the till remain here.
        if (enlazados.contains(a.codagente)) continue;
        // Copied out for the handler, which runs long after the list being looped over has been
        // destroyed.
        const QString cod = a.codagente;
        t->addLayout(comun::fila({etiqueta(a.nombre, {.ajustar = false}), comun::stretch,
                                  comun::boton(QStringLiteral("Dar de baja"),
                                               [this, cod] { _hacer([&] { negocio::baja_agente(cod); }); }, peligro)}));
    }

    t = _tarjeta(QStringLiteral("Mi PIN de administrador"));
    t->addLayout(comun::fila({comun::boton(QStringLiteral("Cambiar mi PIN"),
                                           [this] {
                                               // Checked on the click and not when drawing, since
                                               // the operator can be cleared in between; with
                                               // nobody signed in the button does nothing.
                                               if (app->operador)
                                                   pedir_pin(this, app->operador->usuario, app->operador->nombre);
                                           }),
                              comun::stretch}));
}

}  // namespace tpv::ui
