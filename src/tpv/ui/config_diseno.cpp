// "Diseño del ticket": header, footer and ticket options, with a live sample at 58 and 80 mm.
#include "tpv/ui/config.h"

#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ticket.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/papel.h"
#include "tpv/util.h"
#include "tpv/verifactu.h"

#include <nlohmann/json.hpp>

#include <QPushButton>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <map>

namespace tpv::ui {

namespace {

// Applied in cfg(), which feeds both the preview and the save, so the picture shows the same cut
// text that gets stored.
inline constexpr qsizetype TEXTO_MAX = 500;

// The JSON documents here are built from std::string, so each QString passes through this on its
// way in.
std::string utf8(const QString& s) { return s.toStdString(); }

// A simplified invoice paid in cash, with the business's own data.
util::Json venta_de_muestra() {
    // Read again on each call, hence on each redraw of the preview: the sample follows the
    // business data as stored at that moment.
    const db::Fila n = negocio::datos_negocio();
    const QString nombre = n["nombre"].texto();
    QStringList direccion;
    // Empty parts are dropped before the join, so a missing postcode gives "Calle Mayor 1 Sevilla"
    // with one space and not two.
    for (const char* k : {"direccion", "codpostal", "ciudad"})
        if (!n[k].texto().isEmpty()) direccion << n[k].texto();
    const QDateTime ahora = util::ahora();
    // The amounts have to agree with each other if they are edited. Each line holds quantity,
    // text, price with tax, tax rate and net price: 22.00 / 1.21 = 18.18182 and 12.00 / 1.21 =
    // 9.91736. The two prices add up to the total of 34.00, and 40.00 handed over with nothing on
    // the card leaves 6.00 of change.
    util::Json d = {
        {"empresa", utf8(nombre.isEmpty() ? QStringLiteral("Mi negocio") : nombre)},
        {"nif", utf8(n["cifnif"].texto())},
        {"telefono", utf8(n["telefono"].texto())},
        {"direccion", utf8(direccion.join(u' '))},
        {"codigo", utf8(QStringLiteral("F") + ahora.toString(QStringLiteral("yyyy")) + QStringLiteral("S42"))},
        {"fecha", utf8(util::ahora().toString(QStringLiteral("dd-MM-yyyy HH:mm")))},
        {"camarero", "Lucía"},
        {"lineas", util::Json::array({util::Json::array({1, "Corte y peinado", 22.0, 21.0, 18.18182}),
                                      util::Json::array({1, "Champú", 12.0, 21.0, 9.91736})})},
        {"total", 34.0},
        {"entregado", 40.0},
        {"tarjeta", 0.0},
    };
    // The "qr" key exists only while verifactu is active; otherwise the sample goes out without
    // it.
    if (verifactu::activo()) {
        // A business that has not entered its tax ID yet gets the example one here, so the URL is
        // never built with an empty ID. The "nif" field above stays empty in that case.
        const QString nif = n["cifnif"].texto().isEmpty() ? QString::fromLatin1(util::NIF_EJEMPLO) : n["cifnif"].texto();
        d["qr"] = utf8(verifactu::qr_url(nif, QStringLiteral("F2026S42"), QStringLiteral("01-01-2026"), 34,
                                         verifactu::modo()));
    }
    return d;
}

QPlainTextEdit* caja(const QString& texto) {
    auto* e = new QPlainTextEdit(texto);
    e->setFixedHeight(80);
    return e;
}

}  // namespace

// Everything hangs on two closures: cfg() turns the widgets into a settings object, and previa()
// draws the sample from it. Nothing is stored until "Guardar" is pressed; typing or ticking only
// redraws.
void ConfigVista::_diseno() {
    QVBoxLayout* t = _tarjeta();
    auto* cab = caja(db::leer(db::clave::cabecera));
    auto* pie = caja(db::leer(db::clave::pie));
    t->addWidget(comun::campo(QStringLiteral("Texto de cabecera (encima del nombre)"), cab));
    t->addWidget(comun::campo(QStringLiteral("Texto del pie"), pie));

    // Pairs each setting key with its box. The same list later gives cfg() its keys, the redraw
    // its signals and the column its rows, all in the order of ticket::OPCIONES.
    std::vector<std::pair<QString, QCheckBox*>> checks;
    const bool hosteleria = negocio::es_hosteleria();
    const bool peluqueria = negocio::tipo() == QStringLiteral("peluqueria");
    for (const ticket::Opcion& o : ticket::OPCIONES) {
        const QString clave = QString::fromUtf8(o.clave);
        // Outside hospitality this option gets no box, so its key is also absent from what cfg()
        // returns, both for the preview and for the save.
        if (clave == QStringLiteral("ticket_mesa") && !hosteleria) continue;
        auto* c = new QCheckBox(clave == QStringLiteral("ticket_camarero") && peluqueria ? QStringLiteral("Profesional")
                                                                                        : QString::fromUtf8(o.etiqueta));
        // The option's own default goes along with the key, for a setting that has not been
        // stored. This runs before the signals are connected, so ticking the box here redraws
        // nothing.
        c->setChecked(util::verdadero(db::ajuste(clave, o.defecto)));
        checks.emplace_back(clave, c);
    }

    // Captures by value on purpose: the closure outlives this function inside the signal handlers
    // and the button, so it needs its own copies of the widget pointers and of the list of boxes.
    auto cfg = [=] {
        util::Json r = util::Json::object();
        r["cabecera"] = utf8(util::cortar(cab->toPlainText(), TEXTO_MAX));
        r["pie"] = utf8(util::cortar(pie->toPlainText(), TEXTO_MAX));
        for (const auto& [clave, c] : checks) r[utf8(clave)] = c->isChecked();
        return r;
    };
    // Wrapped: on a narrow screen the second paper goes below the first instead of off the side.
    auto* previas = new comun::Flujo(12);
    auto* p58 = new QLabel;
    auto* p80 = new QLabel;
    p58->setObjectName(QStringLiteral("p58"));
    p80->setObjectName(QStringLiteral("p80"));
    p58->setAlignment(Qt::AlignTop);
    p80->setAlignment(Qt::AlignTop);
    // Runs inside Qt signal handlers, which an exception must not leave; hence the catch around
    // the whole drawing.
    auto previa = [=] {
        try {
            const util::Json c = cfg();
            // The unsaved settings are passed in explicitly, so the sample shows what is on
            // screen. One document serves both papers; only the width given to pintar_ticket
            // differs.
            const ticket::Documento doc = ticket::venta_datos(venta_de_muestra(), &c);
            p58->setPixmap(papel::pintar_ticket(doc, 58));
            p80->setPixmap(papel::pintar_ticket(doc, 80));
        } catch (const std::exception&) {
            // A failed redraw keeps the pictures drawn last.
        }
    };
    // Connected once the texts and boxes hold their stored values, so filling the form does not
    // set off a redraw for each widget.
    connect(cab, &QPlainTextEdit::textChanged, this, previa);
    connect(pie, &QPlainTextEdit::textChanged, this, previa);
    for (const auto& [clave, c] : checks) connect(c, &QCheckBox::toggled, this, previa);
    // No signal has fired yet, so the first pictures need this direct call; without it both labels
    // would stay blank until the first edit.
    previa();

    // The options beside the two previews, so that the paper stays in sight while the texts are typed.
    auto* caja_opciones = new QWidget;
    auto* opciones = new QVBoxLayout(caja_opciones);
    opciones->setContentsMargins(0, 0, 0, 0);
    // The boxes were created without a parent; adding them to this layout hands them over to
    // caja_opciones.
    for (const auto& [clave, c] : checks) opciones->addWidget(c);
    opciones->addLayout(comun::fila({comun::boton(QStringLiteral("Guardar"),
                                                  [=] {
                                                      // The notice sits inside the same guarded block as
                                                      // the save, after it: if guardar_diseno throws,
                                                      // "Guardado" is not shown.
                                                      comun::hecho([&] {
                                                          ticket::guardar_diseno(cfg());
                                                          comun::alerta(QStringLiteral("Guardado"));
                                                      });
                                                  },
                                                  {.clase = QStringLiteral("primario")}),
                                     comun::stretch}));
    // Takes up the spare height, keeping the options together at the top beside the taller
    // previews.
    opciones->addStretch(1);
    previas->addWidget(caja_opciones);
    previas->addWidget(comun::campo(QStringLiteral("58 mm"), p58));
    previas->addWidget(comun::campo(QStringLiteral("80 mm"), p80));
    t->addWidget(comun::etiqueta(QStringLiteral("Vista previa"), {.nombre = QStringLiteral("subtitulo")}));
    t->addLayout(previas);
}

}  // namespace tpv::ui
