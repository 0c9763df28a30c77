// "Configuración": the business's fiscal data, then the printing card.
#include "tpv/ui/config.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"

#include <QPushButton>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tpv::ui {

// Fills the fields from the stored data on each paint and then adds the printing card below. The
// two cards save independently, so "Guardar" here leaves the printing options alone.
void ConfigVista::_ticket() {
    QVBoxLayout* t = _tarjeta(QStringLiteral("Datos del negocio"));
    t->addWidget(comun::etiqueta(QStringLiteral("Salen en el ticket y en las facturas."), {.nota = true}));
    const db::Fila d = negocio::datos_negocio();
    // Refers to the local `d`, so it can only be used while this method runs; the fields keep
    // their own text afterwards.
    auto nuevo = [&](const char* clave) { return new QLineEdit(d[clave].texto()); };
    QLineEdit* nombre = nuevo("nombre");
    QLineEdit* cifnif = nuevo("cifnif");
    QLineEdit* direccion = nuevo("direccion");
    QLineEdit* codpostal = nuevo("codpostal");
    QLineEdit* ciudad = nuevo("ciudad");
    QLineEdit* telefono = nuevo("telefono");
    t->addLayout(comun::fila({comun::campo(QStringLiteral("Nombre fiscal"), nombre), comun::campo(QStringLiteral("NIF"), cifnif)}));
    t->addWidget(comun::campo(QStringLiteral("Dirección"), direccion));
    t->addLayout(comun::fila({comun::campo(QStringLiteral("Código postal"), codpostal),
                              comun::campo(QStringLiteral("Ciudad"), ciudad),
                              comun::campo(QStringLiteral("Teléfono"), telefono)}));
    // Copies the field pointers, because the click comes after this method has returned; the texts
    // are read at that moment.
    t->addLayout(comun::fila({comun::boton(QStringLiteral("Guardar"),
                                           [=, this] {
                                               _hacer([&] {
                                                   // The six values go by position and are all strings,
                                                   // so a swapped pair would still compile and be saved
                                                   // under the wrong heading. Keep this order in step
                                                   // with the type that guardar_datos_negocio takes.
                                                   negocio::guardar_datos_negocio(
                                                       {nombre->text(), cifnif->text(), direccion->text(),
                                                        codpostal->text(), ciudad->text(), telefono->text()});
                                               });
                                           },
                                           {.clase = QStringLiteral("primario")}),
                              comun::stretch}));
    _impresion();
}

}  // namespace tpv::ui
