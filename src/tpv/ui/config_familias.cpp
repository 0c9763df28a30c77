/*
 * Builds the settings section where product groups are created, renamed, placed, given a picture
 * and deleted. The kind of business picks the extra combo: hospitality gets a print destination
 * per group, a shop gets a parent within a tree, and the rest get neither. Both combos show a
 * label and carry the stored key as item data, and it is that key which the handlers use. The
 * groups are read once while the page is built; each handler keeps its own copy of the group's
 * code and hands the change to negocio or comercio, mostly through _hacer. Stored values are
 * selected before the signals are connected, so drawing the page writes nothing.
 */
#include "tpv/ui/config.h"

#include "tpv/comercio.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config_piezas.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tpv::ui {

using namespace config_;

namespace {

const QString PRINCIPAL = QStringLiteral("— (principal)");

// "— (principal)", then the tree with one "— " per level; `sin` is left out.
QComboBox* elegir_madre(const std::vector<comercio::EntradaArbol>& arbol, const QString& sin = {}) {
    auto* c = new QComboBox;
    // The top-level choice sits first and carries an empty code, so picking it for an existing
    // group sends an empty parent to mover_familia.
    c->addItem(PRINCIPAL, QString());
    for (const auto& [f, nivel] : arbol) {
        const QString cod = f["codfamilia"].texto();
        // Keeps a group from being offered as its own parent. The creation form passes no code, so
        // there each group with a code is listed.
        if (cod == sin) continue;
        // The dashes belong to the label only: a group at level 2 reads "— — Zumos", while its
        // item data is the bare code.
        c->addItem(QStringLiteral("— ").repeated(nivel) + f["descripcion"].texto(), cod);
    }
    return c;
}

QComboBox* elegir_destino() {
    auto* c = new QComboBox;
    // The key travels as item data, so a label can change without touching what is stored.
    for (const auto& [clave, etiqueta] : negocio::DESTINOS()) c->addItem(etiqueta, clave);
    return c;
}

}  // namespace

void ConfigVista::_familias() {
    const bool host = negocio::es_hosteleria();
    const bool tienda = negocio::es_comercio();
    const db::Filas familias = negocio::familias();
    // Only shops have a tree; for the others it stays empty and the rows come from the flat list
    // further down.
    const std::vector<comercio::EntradaArbol> arbol = tienda ? comercio::arbol() : std::vector<comercio::EntradaArbol>{};

    QVBoxLayout* nueva = _tarjeta(host ? QStringLiteral("Nueva familia") : QStringLiteral("Nueva categoría"));
    auto* nombre = new QLineEdit;
    nombre->setPlaceholderText(host     ? QStringLiteral("Ej.: Postres")
                               : tienda ? QStringLiteral("Ej.: Bebidas")
                                        : QStringLiteral("Ej.: Color"));
    // From here on a null pointer means that this kind of business lacks the combo; the creation
    // handler and the layout both test for it.
    QComboBox* destino = host ? elegir_destino() : nullptr;
    QComboBox* madre = tienda ? elegir_madre(arbol) : nullptr;
    // Shared by the "Añadir" button and the Enter key in the name field, so both create the group
    // in the same way.
    const auto crear = [=, this] {
        _hacer([=] {
            // Without a destination combo the group is created with the fixed key "ticket";
            // without a parent combo no parent is given at all, which is distinct from choosing
            // the top level.
            negocio::crear_familia(nombre->text(), destino ? dato(destino).value_or(QString()) : QStringLiteral("ticket"),
                                   madre ? dato(madre) : std::nullopt);
        });
    };
    nueva->addLayout(comun::fila({nombre,
                                  destino ? comun::campo(QStringLiteral("Sale en"), destino) : comun::Elemento(nullptr),
                                  madre ? comun::campo(QStringLiteral("Dentro de"), madre) : comun::Elemento(nullptr),
                                  comun::boton(QStringLiteral("Añadir"), crear, {.clase = "primario"})}));
    if (host)
        nueva->addWidget(comun::etiqueta(
            QStringLiteral("«Cocina» y «Barra»: al pulsar Enviar, lo de esa familia sale en la comanda de esa impresora."),
            {.nota = true}));
    connect(nombre, &QLineEdit::returnPressed, this, crear);

    QVBoxLayout* lista = _tarjeta(host ? QStringLiteral("Familias") : QStringLiteral("Categorías"));
    // Brings both sources to one shape, so a single loop draws the rows: a shop keeps its tree
    // order and levels, and the rest wrap each group as an entry at level 0.
    std::vector<comercio::EntradaArbol> filas = arbol;
    if (!tienda)
        for (const db::Fila& f : familias) filas.push_back({f, 0});
    for (const auto& [f, nivel] : filas) {
        const QString cod = f["codfamilia"].texto();
        const QString desc = f["descripcion"].texto();
        auto* campo_nombre = new QLineEdit(desc);
        campo_nombre->setMaxLength(100);
        // Indents the text inside the field and not the field itself, so the rows stay aligned:
        // level 2 moves the name 36 pixels to the right.
        if (tienda) campo_nombre->setTextMargins(18 * nivel, 0, 0, 0);
        QComboBox* eleccion = nullptr;
        if (host) {
            eleccion = elegir_destino();
            // Has to come before the connect: selecting the stored destination changes the index,
            // and with the handler in place that would count as a choice by the user.
            elegir(eleccion, f["destino"].texto());
            connect(eleccion, &QComboBox::currentIndexChanged, this, [this, eleccion, cod] {
                // Read out of the combo first, so that the change handed to _hacer holds plain
                // values and does not depend on the widget.
                const QString d = eleccion->currentData().toString();
                _hacer([=] { negocio::destino_familia(cod, d); });
            });
        } else if (tienda) {
            // Passing the row's own code leaves that group out of its list of possible parents.
            eleccion = elegir_madre(arbol, cod);
            elegir(eleccion, f["madre"].texto(), 0);
            connect(eleccion, &QComboBox::currentIndexChanged, this, [this, eleccion, cod] {
                const QString m = eleccion->currentData().toString();
                _hacer([=] { comercio::mover_familia(cod, m); });
            });
        }
        QPushButton* quitar_imagen = comun::boton(QStringLiteral("Quitar imagen"), [this, cod] {
            // An empty optional in place of a path is what clears the picture.
            _hacer([cod] { negocio::guardar_imagen(QStringLiteral("familias"), cod, std::nullopt); });
        });
        // Hidden without a picture, keeping its room: every row's fields and buttons line up.
        QSizePolicy sitio = quitar_imagen->sizePolicy();
        sitio.setRetainSizeWhenHidden(true);
        quitar_imagen->setSizePolicy(sitio);
        if (f["imagen"].texto().isEmpty()) quitar_imagen->hide();
        lista->addLayout(comun::fila({
            campo_nombre,
            eleccion,
            comun::boton(QStringLiteral("Guardar"),
                         [this, cod, campo_nombre] {
                             const QString n = campo_nombre->text();
                             _hacer([=] { negocio::renombrar_familia(cod, n); });
                         }),
            comun::boton(QStringLiteral("Imagen"),
                         [this, cod] {
                             // Lets the user pick a file, imports it and reports its own errors; a
                             // cancelled picker changes nothing.
                             _guardar_imagen(QStringLiteral("familias"), cod, this);
                             // The redraw reads the groups again, which is what makes "Quitar
                             // imagen" appear on a row that has just received its first picture.
                             comun::hecho([this] { pintar(); });
                         }),
            quitar_imagen,
            comun::boton(QStringLiteral("Borrar"),
                         [this, cod, desc] {
                             // The question uses the name as it was when the page was drawn, not
                             // an unsaved edit in the field.
                             if (comun::confirmar(this, QStringLiteral("¿Borrar la categoría «") + desc + QStringLiteral("»?"),
                                                  QStringLiteral("Borrar")))
                                 _hacer([cod] { negocio::borrar_familia(cod); });
                         },
                         {.clase = "peligro"}),
        }));
    }
}

}  // namespace tpv::ui
