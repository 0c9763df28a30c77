// The printing card of "Configuración": printer per destination, charge options, paper
// width per printer, test page and the state of the print queue.
#include "tpv/ui/config.h"

#include "tpv/db.h"
#include "tpv/impresion.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/util.h"

#include <nlohmann/json.hpp>

#include <QPushButton>
#include <QCheckBox>
#include <QComboBox>
#include <QVBoxLayout>

#include <map>

namespace tpv::ui {

namespace {

// Builds a chooser whose first entry carries an empty string as data, so the caller reads "no
// printer of its own" from it, while each real printer carries its name as both text and data.
QComboBox* lista_impresoras(const QString& primera, const std::vector<impresion::Impresora>& lista,
                            const QString& elegida) {
    auto* c = new QComboBox;
    c->addItem(primera, QString());
    for (const impresion::Impresora& i : lista) c->addItem(i.nombre, i.nombre);
    // findData gives -1 when the saved printer is no longer in the list; max turns that into 0, so
    // the first entry shows and a later save would store the empty choice.
    c->setCurrentIndex(std::max(0, c->findData(elegida)));
    return c;
}

}  // namespace

// Works in two passes. Without a list at hand it paints a note and starts the search on another
// thread; when the result arrives it is kept in _impresoras and the pane is painted again, and
// that pass finds the list here and draws the full card.
void ConfigVista::_impresion() {
    QVBoxLayout* t = _tarjeta(QStringLiteral("Impresión"));
    if (_impresoras) {
        // The list serves a single paint: exchange empties the member while leidas keeps its own
        // copy for the rest of this block, so the next paint searches again and notices printers
        // added or removed meanwhile.
        const ImpresorasLeidas leidas = *std::exchange(_impresoras, std::nullopt);
        _impresoras_leidas(t, leidas.lista, leidas.defecto);
    } else {
        t->addWidget(comun::etiqueta(QStringLiteral("Buscando las impresoras del ordenador…"), {.nota = true}));
        // A repaint during the search shows the note again but must not start a second search,
        // which is what this flag prevents.
        if (!_buscando_impresoras) {
            _buscando_impresoras = true;
            comun::en_otro_hilo<ImpresorasLeidas>(
                this,
                [] {
                    // Refreshing comes first, so that the list and the default printer are both
                    // read after it. All three calls run on the other thread, which is why they
                    // touch no widget and hand back plain values.
                    impresion::refrescar();
                    return ImpresorasLeidas{impresion::impresoras(), impresion::predeterminada()};
                },
                [this](comun::Desenlace<ImpresorasLeidas> d) {
                    // Cleared before the result is taken, so that a later paint can search again
                    // whatever the outcome was.
                    _buscando_impresoras = false;
                    // Must be stored before pintar(), because the repaint looks for the list in
                    // this member and would otherwise start another search.
                    _impresoras = std::move(d).tomar();
                    // Painted at once where the card shows; else read afresh on the next entry.
                    if (seccion == QStringLiteral("ticket") && app->actual == QStringLiteral("config")) pintar();
                    else _impresoras.reset();
                });
        }
    }
    // Drawn in both passes, so the waiting prints can be retried or discarded while the search is
    // still running.
    _cola_de_impresion(t);
}

// `lista` and `defecto` belong to the caller and end with this call. The button and list handlers
// run later, so they copy the names they need instead of referring to these parameters.
void ConfigVista::_impresoras_leidas(QVBoxLayout* t, const std::vector<impresion::Impresora>& lista,
                                     const QString& defecto) {
    QComboBox* ticket = lista_impresoras(QStringLiteral("La predeterminada del ordenador (%1)")
                                             .arg(defecto.isEmpty() ? QStringLiteral("ninguna") : defecto),
                                         lista, impresion::impresora_de(QStringLiteral("ticket")));
    auto* imprimir = new QCheckBox(QStringLiteral("Imprimir el ticket al cobrar"));
    imprimir->setChecked(db::leer(db::clave::cobro_imprimir));
    auto* cajon = new QCheckBox(QStringLiteral("Abrir el cajón al cobrar en efectivo"));
    cajon->setChecked(db::leer(db::clave::cobro_cajon));
    t->addWidget(comun::campo(QStringLiteral("Impresora de tickets"), ticket));

    // Stays empty unless the business is hostelry; the save below then sends the ticket printer
    // alone.
    std::vector<std::pair<QString, QComboBox*>> destinos;
    if (negocio::es_hosteleria()) {
        for (const QString& d : {QStringLiteral("cocina"), QStringLiteral("barra")}) {
            QComboBox* c = lista_impresoras(QStringLiteral("La misma que los tickets"), lista,
                                            impresion::impresora_de(d));
            destinos.emplace_back(d, c);
            t->addWidget(comun::campo(QStringLiteral("Impresora de comandas de ") + d, c));
        }
    }
    t->addWidget(imprimir);
    t->addWidget(cajon);
    t->addLayout(comun::fila(
        {comun::boton(QStringLiteral("Guardar"),
                      [=] {
                          // The outer lambda copies the widget pointers and `destinos`, since it
                          // runs after this method has returned; the inner one may refer to those
                          // copies because hecho runs it during the click.
                          comun::hecho([&] {
                              // An empty name stands for the first entry of a chooser. With the
                              // default for tickets, "X" for the kitchen and the first entry for
                              // the bar, the pairs are ticket "", cocina "X" and barra "".
                              impresion::Eleccion e{{{QStringLiteral("ticket"), ticket->currentData().toString()}},
                                                    imprimir->isChecked(), cajon->isChecked()};
                              // Destinations left on their first entry are sent too, with an empty
                              // name, instead of being skipped.
                              for (const auto& [d, c] : destinos) e.impresoras.emplace_back(d, c->currentData().toString());
                              impresion::guardar_eleccion(e);
                              comun::alerta(QStringLiteral("Guardado"));
                          });
                      },
                      {.clase = QStringLiteral("primario")}),
         comun::stretch}));

    t->addWidget(comun::etiqueta(QStringLiteral("Impresoras de este ordenador"), {.nombre = QStringLiteral("subtitulo")}));
    if (lista.empty())
        t->addWidget(comun::etiqueta(
            QStringLiteral("No se encuentra ninguna impresora. Instálala en el sistema (con su controlador) y vuelve aquí."),
            {.nota = true}));
    for (const impresion::Impresora& i : lista) {
        auto* ancho = new QComboBox;
        ancho->setMinimumWidth(220);  // the rows' lists line up whatever entry is chosen
        // The first entry carries an invalid QVariant, which is how the handler tells "no forced
        // width" from 58 or 80.
        ancho->addItem(i.detectado ? QStringLiteral("Detectado: %1 mm").arg(*i.detectado)
                                   : QStringLiteral("Sin detectar (80 mm)"),
                       QVariant());
        ancho->addItem(QStringLiteral("Forzar 58 mm"), 58);
        ancho->addItem(QStringLiteral("Forzar 80 mm"), 80);
        // Chosen before the signal is connected, so that showing the saved width doesn't save it
        // again. A width other than 58 or 80 isn't found and falls back to the first entry.
        if (i.corregido) ancho->setCurrentIndex(std::max(0, ancho->findData(*i.corregido)));
        const QString nombre = i.nombre;
        // There is no save button for the widths: each change of entry is stored at once, for this
        // printer only.
        connect(ancho, &QComboBox::currentIndexChanged, this, [ancho, nombre](int) {
            comun::hecho([&] {
                const QVariant v = ancho->currentData();
                // Choosing "Forzar 58 mm" passes 58; going back to the first entry passes nullopt,
                // which removes the forced width.
                impresion::corregir_ancho(nombre, v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt);
                comun::alerta(QStringLiteral("Guardado"));
            });
        });
        t->addLayout(comun::fila(
            {comun::etiqueta(nombre + (nombre == defecto ? QStringLiteral(" · predeterminada") : QString()),
                             {.ajustar = false}),
             comun::stretch, ancho, comun::boton(QStringLiteral("Imprimir prueba"), [nombre] {
                 comun::hecho([&] {
                     // The page's width comes from the printing system: asked off the window's thread.
                     comun::esperar(QStringLiteral("Enviando la prueba…"),
                                    [nombre] { return impresion::imprimir_prueba(nombre); });
                     comun::alerta(QStringLiteral("Prueba enviada a la impresora"));
                 });
             })}));
    }
}

void ConfigVista::_cola_de_impresion(QVBoxLayout* t) {
    const std::int64_t esperando = impresion::pendientes_antiguas(0);
    // With nothing waiting, neither the note nor the buttons are added to the card.
    if (esperando <= 0) return;
    const std::optional<QString> error = impresion::ultimo_error();
    // The last error is appended only if there is one, as in "Hay 3 impresiones esperando: "
    // followed by its text.
    t->addWidget(comun::etiqueta(QStringLiteral("Hay %1 impresiones esperando").arg(esperando) +
                                     (error ? QStringLiteral(": ") + *error : QString()),
                                 {.nota = true}));
    t->addLayout(comun::fila(
        {comun::boton(QStringLiteral("Reintentar ahora"),
                      [this] {
                          // Each document can keep the printer's command waiting for seconds.
                          if (comun::hecho([] {
                                  comun::esperar(QStringLiteral("Imprimiendo…"), [] { return impresion::imprimir_pendientes(); });
                              }))
                              pintar();
                      }),
         comun::boton(
             QStringLiteral("Descartar las pendientes"),
             [this] {
                 // Declining leaves the queue as it was and skips the repaint.
                 if (!comun::confirmar(this, QStringLiteral("¿Descartar los tickets que no se han impreso?"),
                                       QStringLiteral("Descartar")))
                     return;
                 if (comun::hecho([] { impresion::descartar_pendientes(); })) pintar();
             },
             {.clase = QStringLiteral("peligro")}),
         comun::stretch}));
}

}  // namespace tpv::ui
