/*
 * Draws the stock settings of a shop as four cards: what to reorder, a form for deliveries and
 * counts, the scales' label format, and the latest movements. The products and the reorder list
 * are read first, and the form offers those products by reference. The two stock buttons share the
 * article and quantity fields but call different operations, both through _hacer and with the
 * current operator. The scales card saves separately, with its own message.
 */
#include "tpv/ui/config.h"

#include "tpv/comercio.h"
#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config_piezas.h"
#include "tpv/util.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tpv::ui {

using namespace config_;

void ConfigVista::_stock() {
    const db::Filas productos = negocio::productos();
    const db::Filas pedir = comercio::por_pedir();

    // The title carries the count, so it reads "Por pedir (0)" when the note below says there is
    // nothing.
    QVBoxLayout* por_pedir = _tarjeta(QStringLiteral("Por pedir (") + QString::number(pedir.size()) + u')');
    if (pedir.empty())
        por_pedir->addWidget(
            comun::etiqueta(QStringLiteral("Nada por pedir: todo está por encima de su mínimo."), {.nota = true}));
    for (const db::Fila& p : pedir)
        por_pedir->addLayout(comun::fila(
            {comun::etiqueta(p["descripcion"].texto(), {.ajustar = false}), comun::stretch,
             comun::etiqueta(QStringLiteral("quedan ") + comercio::num(p["stock"].real()) + QStringLiteral(" · mínimo ") +
                                 comercio::num(p["stockmin"].real()),
                             {.nota = true, .ajustar = false})}));

    QVBoxLayout* mover = _tarjeta(QStringLiteral("Entrada de mercancía o recuento"));
    auto* art = new QComboBox;
    art->setObjectName(QStringLiteral("art"));
    // As wide as the form gives it, not as the longest name: the list shows names whole.
    art->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    art->setMinimumContentsLength(16);
    // The stock is added to the name only for products that control it; for the others a figure
    // would mean nothing. The data is the reference, which is what the buttons send.
    for (const db::Fila& p : productos)
        art->addItem(p["descripcion"].texto() + (p["controlstock"].entero()
                                                     ? QStringLiteral(" · hay ") + comercio::num(p["stock"].real())
                                                     : QString()),
                     p["referencia"].texto());
    auto* cant = new QLineEdit;
    cant->setObjectName(QStringLiteral("cant"));
    cant->setPlaceholderText(QStringLiteral("Cantidad"));
    auto* nota = new QLineEdit;
    nota->setObjectName(QStringLiteral("nota"));
    nota->setPlaceholderText(QStringLiteral("Nota (proveedor, albarán…)"));
    mover->addWidget(comun::campo(QStringLiteral("Artículo"), art));
    mover->addLayout(comun::fila({comun::campo(QStringLiteral("Cantidad"), cant), comun::campo(QStringLiteral("Nota"), nota)}));
    // The lambda copies the widget pointers because it runs after this method has returned. The
    // quantity is parsed inside _hacer, so text that can't be read is handled in the same place as
    // a refused entry.
    const auto entrada = [this, art, cant, nota] {
        _hacer([&] {
            // An empty product list leaves nothing selected, and the reference then goes as an
            // empty string.
            comercio::entrada(dato(art).value_or(QString()), util::cantidad_stock(cant->text()), nota->text(),
                              app->operador);
        });
    };
    // Takes the quantity as the new total, not as an addition: with 10 in stock, typing 4 leaves 4
    // here and 14 with "Dar entrada". The note isn't passed on.
    const auto recuento = [this, art, cant] {
        _hacer([&] {
            comercio::recuento(dato(art).value_or(QString()), util::cantidad_stock(cant->text()), app->operador);
        });
    };
    mover->addLayout(comun::fila({comun::boton(QStringLiteral("Dar entrada"), entrada, {.clase = "primario"}),
                                  comun::boton(QStringLiteral("Es lo que hay (recuento)"), recuento), comun::stretch}));
    mover->addWidget(comun::etiqueta(
        QStringLiteral("«Dar entrada» suma lo que llega; «Es lo que hay» deja el stock en lo que has contado."),
        {.nota = true}));

    QVBoxLayout* balanza = _tarjeta(QStringLiteral("Balanza"));
    auto* prefijo = new QLineEdit(db::leer(db::clave::balanza_prefijo));
    prefijo->setObjectName(QStringLiteral("prefijo"));
    // Limits the prefix to two characters as it is typed; any other check is left to
    // guardar_balanza.
    prefijo->setMaxLength(2);
    auto* formato = new QComboBox;
    formato->setObjectName(QStringLiteral("formato"));
    formato->addItem(QStringLiteral("La etiqueta lleva el peso (gramos)"), QStringLiteral("peso"));
    formato->addItem(QStringLiteral("La etiqueta lleva el importe (céntimos)"), QStringLiteral("precio"));
    // A stored format that matches neither entry shows the first one, weight, and pressing
    // "Guardar" would then store "peso".
    elegir(formato, db::leer(db::clave::balanza_formato), 0);
    const auto guardar_balanza = [prefijo, formato] {
        comun::hecho([&] {
            // The data is sent, not the visible text, so the wording of the entries can change
            // without touching stored settings.
            comercio::guardar_balanza(prefijo->text(), formato->currentData().toString());
            comun::alerta(QStringLiteral("Guardado"));
        });
    };
    balanza->addLayout(comun::fila({comun::campo(QStringLiteral("Las etiquetas empiezan por"), prefijo),
                                    comun::campo(QStringLiteral("Formato"), formato), comun::stretch}));
    balanza->addLayout(comun::fila({comun::boton(QStringLiteral("Guardar"), guardar_balanza), comun::stretch}));

    QVBoxLayout* ultimos = _tarjeta(QStringLiteral("Últimos movimientos"));
    const db::Filas movs = comercio::movimientos();
    QTableWidget* t = tabla({QStringLiteral("Fecha"), QStringLiteral("Artículo"), QStringLiteral("Tipo"),
                             QStringLiteral("Cantidad"), QStringLiteral("Queda"), QStringLiteral("Nota")});
    t->setObjectName(QStringLiteral("movimientos"));
    // The rows must exist before the loop, which takes its limit from the table and fills each one
    // by index.
    t->setRowCount(static_cast<int>(movs.size()));
    for (int i = 0; i < t->rowCount(); ++i) {
        const db::Fila& m = movs[static_cast<std::size_t>(i)];
        const QString fecha = m["fecha"].texto();
        // The day comes from fdia and the time from the five characters at position 11, which
        // leaves out the seconds.
        celda(t, i, 0, fdia(fecha) + u' ' + fecha.mid(11, 5));
        celda(t, i, 1, m["descripcion"].texto());
        // Anything other than "entrada" is labelled as a count, so a new kind of movement would
        // need its own case here.
        celda(t, i, 2, m["tipo"].texto() == u"entrada" ? QStringLiteral("Entrada") : QStringLiteral("Recuento"));
        celda(t, i, 3, comercio::num(m["cantidad"].real()), true);
        celda(t, i, 4, comercio::num(m["despues"].real()), true);
        celda(t, i, 5, m["nota"].texto());
    }
    // 60 plus 52 per row, with an empty table counted as one row, up to 600: ten rows ask for 580,
    // while eleven would need 632 and get 600.
    t->setMinimumHeight(std::min(600, 60 + 52 * std::max(1, t->rowCount())));
    ultimos->addWidget(t);
}

}  // namespace tpv::ui
