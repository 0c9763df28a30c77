/*
 * Shows a modal editor for one product and saves it as a whole. The kind of business decides the
 * fields: a hairdresser's gets the duration in the agenda, a shop gets barcode, scales and stock,
 * and the rest get just the common ones. Widgets that don't apply stay null, and the save tests
 * for that or returns before reaching them. Saving runs every step in one database transaction,
 * and the dialog closes only if that succeeds. Removing the image is separate and takes effect at
 * once.
 */
#include "tpv/ui/config.h"

#include "tpv/comercio.h"
#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config_piezas.h"
#include "tpv/util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace tpv::ui {

using namespace config_;

void ConfigVista::_editar_producto(const db::Fila& p) {
    // The reference identifies the product in all the calls below and can't be edited here.
    const QString ref = p["referencia"].texto();
    const bool salon = negocio::tipo() == u"peluqueria";
    const bool tienda = negocio::es_comercio();

    comun::Dialogo d(app, QStringLiteral("Editar ") + p["descripcion"].texto());
    d.setObjectName(QStringLiteral("editor"));
    auto* nombre = new QLineEdit(p["descripcion"].texto());
    nombre->setObjectName(QStringLiteral("nombre"));
    d.anadir(comun::campo(QStringLiteral("Nombre"), nombre));

    auto* fam = new QComboBox;
    fam->setObjectName(QStringLiteral("fam"));
    fam->addItem(QStringLiteral("—"), QString());
    for (const db::Fila& f : negocio::familias()) fam->addItem(f["descripcion"].texto(), f["codfamilia"].texto());
    // A product without a category, or with one no longer listed, shows "—", whose data is an
    // empty string.
    elegir(fam, p["codfamilia"].texto(), 0);

    // The thousands dots are dropped so the text can be edited and read back: 1234.5 is written
    // "1.234,50" and shown as "1234,50".
    auto* precio = new QLineEdit(QString(util::num_es(p["pvp"].real(), 2)).remove(u'.'));
    precio->setObjectName(QStringLiteral("precio"));
    precio->setProperty("clase", QStringLiteral("importe"));
    // Fields in pairs, so the editor of a shop's product fits a screen of 680 px.
    QWidget* campo_precio = comun::campo(QStringLiteral("Precio con IVA (por kg si es al peso)"), precio);

    QComboBox* imp = elegir_impuesto(negocio::impuestos());
    imp->setObjectName(QStringLiteral("imp"));
    // No fallback here, unlike the category: an unknown rate leaves the chooser with nothing
    // selected instead of quietly showing another one.
    elegir(imp, p["codimpuesto"].texto());
    d.anadir(comun::fila({comun::campo(QStringLiteral("Categoría"), fam), comun::campo(QStringLiteral("IVA"), imp)}, 12));

    // Null unless this is a hairdresser's; the save uses that to decide whether to write a
    // duration.
    QSpinBox* dur = nullptr;
    if (salon) {
        dur = caja_duracion();
        dur->setObjectName(QStringLiteral("dur"));
        dur->setValue(static_cast<int>(p["duracion"].entero()));
        d.anadir(comun::fila({campo_precio, comun::campo(QStringLiteral("Duración en agenda"), dur)}, 12));
    } else if (!tienda) {
        d.anadir(campo_precio);
    }

    // These six are created together for a shop and are otherwise all null, so `tienda` is the one
    // condition to check before using them.
    QLineEdit *codigo = nullptr, *balanza = nullptr, *minimo = nullptr;
    QCheckBox *al_peso = nullptr, *control = nullptr, *sin_stock = nullptr;
    if (tienda) {
        codigo = new QLineEdit(p["codbarras"].texto());
        codigo->setObjectName(QStringLiteral("codigo"));
        codigo->setPlaceholderText(QStringLiteral("Escanéalo aquí o tecléalo"));
        d.anadir(comun::fila({campo_precio, comun::campo(QStringLiteral("Código de barras"), codigo)}, 12));

        al_peso = new QCheckBox(QStringLiteral("Se vende al peso (precio por kg)"));
        al_peso->setObjectName(QStringLiteral("al_peso"));
        al_peso->setChecked(p["peso"].entero() != 0);
        balanza = new QLineEdit(p["codbalanza"].texto());
        balanza->setObjectName(QStringLiteral("balanza"));
        balanza->setMaxLength(5);
        balanza->setPlaceholderText(QStringLiteral("5 cifras"));
        d.anadir(comun::fila({al_peso, comun::campo(QStringLiteral("Código en la balanza"), balanza)}));

        control = new QCheckBox(QStringLiteral("Controlar el stock"));
        control->setObjectName(QStringLiteral("control"));
        control->setChecked(p["controlstock"].entero() != 0);
        // Trailing zeros are trimmed, so 2.5 shows as "2,5" and 10 as "10".
        minimo = new QLineEdit(num_editable(p["stockmin"].real()));
        minimo->setObjectName(QStringLiteral("minimo"));
        d.anadir(comun::fila({control, comun::campo(QStringLiteral("Stock mínimo (para pedir)"), minimo)}));

        sin_stock = new QCheckBox(QStringLiteral("Se puede vender aunque no quede stock"));
        sin_stock->setObjectName(QStringLiteral("sin_stock"));
        sin_stock->setChecked(p["ventasinstock"].entero() != 0);
        d.anadir(sin_stock);
    }

    // Acts straight away and outside the save's transaction, so "Cancelar" doesn't bring the image
    // back.
    QPushButton* quitar = comun::boton(QStringLiteral("Quitar imagen"), [ref] {
        if (comun::hecho([&] { negocio::guardar_imagen(QStringLiteral("productos"), ref, std::nullopt); }))
            comun::alerta(QStringLiteral("Imagen quitada"));
    });
    quitar->setObjectName(QStringLiteral("quitar"));
    quitar->setVisible(!p["imagen"].texto().isEmpty());
    d.anadir(comun::fila({quitar, comun::stretch}));

    // Every field in one transaction: a refused step leaves nothing of this save behind.
    const auto todo = [&] {
        db::tx([&] {
            // With no rate selected, an empty code is passed on. The category goes as an optional:
            // "—" gives an empty string, which is present, and not nullopt.
            negocio::editar_producto(ref, nombre->text(), dato(fam), dato(imp).value_or(QString()));
            negocio::cambiar_precio(ref, precio->text());
            // 0, shown as "—", is saved as no duration; 45 is saved as 45.
            if (dur) negocio::guardar_duracion(ref, dur->value() ? std::optional<int>(dur->value()) : std::nullopt);
            // Leaves only this inner function, so the steps already done are still part of the
            // transaction. The fields below are null outside a shop.
            if (!tienda) return;
            comercio::guardar_codigo(ref, codigo->text());
            comercio::guardar_peso(ref, al_peso->isChecked(), balanza->text());
            comercio::control_stock(ref, control->isChecked());
            comercio::minimo(ref, minimo->text());
            comercio::venta_sin_stock(ref, sin_stock->isChecked());
        });
    };
    d.boton(QStringLiteral("Cancelar"));
    // Capturing by reference is sound because exec() below keeps this method, and with it the
    // widgets' pointers, alive until the dialog closes.
    d.boton(QStringLiteral("Guardar"), [&] {
        // After a refused save the dialog stays open with what was typed, ready to be corrected.
        if (_hacer(todo)) d.accept();
    }, true);
    d.exec();
}

}  // namespace tpv::ui
