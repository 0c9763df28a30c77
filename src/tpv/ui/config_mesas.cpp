/*
 * Draws the settings for zones and tables: one card to add a zone, then one card per zone with its
 * tables as buttons, a field to add a table and a button to delete the zone. Clicking a table's
 * button deletes it after a confirmation, as does the zone's own button. The handlers collect a
 * name or an id from the widgets and pass the change to negocio through _hacer. They run long
 * after the loops have ended, so each one holds copies of the ids and names it uses.
 */
#include "tpv/ui/config.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tpv::ui {

void ConfigVista::_mesas() {
    QVBoxLayout* zonas = _tarjeta(QStringLiteral("Zonas y mesas"));
    // The field takes the row's width, so its example reads whole.
    auto* zona_nueva = new QLineEdit;
    zona_nueva->setPlaceholderText(QStringLiteral("Nueva zona (p. ej. Comedor)"));
    zonas->addLayout(comun::fila({zona_nueva,
                                  comun::boton(QStringLiteral("Añadir zona"),
                                               [this, zona_nueva] {
                                                   // Read at the click, not when the card is built, and
                                                   // handed over by value so the work itself needs no
                                                   // widget.
                                                   const QString n = zona_nueva->text();
                                                   _hacer([n] { negocio::crear_zona(n); });
                                               },
                                               {.clase = "primario"})}));

    for (const negocio::Zona& z : negocio::zonas()) {
        QVBoxLayout* card = _tarjeta(z.nombre);
        // Wrapped, so a zone of many tables keeps its card as wide as the others.
        auto* fila_mesas = new comun::Flujo;
        for (const negocio::Mesa& m : z.mesas) {
            // `m` is copied because the loop's reference, and the list it points into, are gone by
            // the time of the click.
            fila_mesas->addWidget(comun::boton(m.nombre + QStringLiteral("  ×"), [this, m] {
                if (comun::confirmar(this, QStringLiteral("¿Borrar la mesa ") + m.nombre + u'?', QStringLiteral("Borrar")))
                    _hacer([id = m.id] { negocio::borrar_mesa(id); });
            }));
        }
        card->addLayout(fila_mesas);
        auto* mesa = new QLineEdit;
        mesa->setMaxLength(20);
        mesa->setPlaceholderText(QStringLiteral("Mesa"));
        mesa->setMaximumWidth(140);
        card->addLayout(comun::fila(
            {mesa,
             comun::boton(QStringLiteral("Añadir mesa"),
                          [this, mesa, id = z.id] {
                              const QString n = mesa->text();
                              // The zone's id was fixed when its card was built, so the table goes
                              // to the zone whose card holds the field.
                              _hacer([=] { negocio::crear_mesa(id, n); });
                          }),
             comun::stretch,
             comun::boton(QStringLiteral("Borrar zona"),
                          [this, id = z.id, nombre = z.nombre] {
                              if (comun::confirmar(this, QStringLiteral("¿Borrar la zona ") + nombre + u'?',
                                                   QStringLiteral("Borrar")))
                                  _hacer([id] { negocio::borrar_zona(id); });
                          },
                          {.clase = "peligro"})}));
    }
}

}  // namespace tpv::ui
