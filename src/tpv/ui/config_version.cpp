// "Versión": the installed version, the check for a newer signed release and its installation.
#include "tpv/ui/config.h"

#include "tpv/actualizar.h"
#include "tpv/github.h"
#include "tpv/ui/comun.h"
#include "tpv/ventas.h"
#include "tpv/version.h"

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tpv::ui {

// Packs the release data as a map of strings, the form kept in _info_act. The keys are shared with
// info_de below and two of them are read by _version, so a renamed key has to change there as
// well.
QVariantMap mapa_info(const actualizar::Info& info) {
    return {{QStringLiteral("version"), info.version},
            {QStringLiteral("notas"), info.notas},
            {QStringLiteral("url"), info.url},
            {QStringLiteral("sha256"), info.sha256}};
}

namespace {

// Undoes mapa_info. The values go in by position, so their order must follow that of Info; a key
// missing from the map gives an empty string and no error.
actualizar::Info info_de(const QVariantMap& m) {
    return {m.value(QStringLiteral("version")).toString(), m.value(QStringLiteral("notas")).toString(),
            m.value(QStringLiteral("url")).toString(), m.value(QStringLiteral("sha256")).toString()};
}

}  // namespace

void ConfigVista::_version() {
    QVBoxLayout* t = _tarjeta(QStringLiteral("Versión"));
    t->addWidget(comun::etiqueta(QStringLiteral("Versión instalada: ") + QString::fromUtf8(VERSION)));
    // A stored release found by _buscar swaps the check button for the install button, so the two
    // are not offered together.
    if (_info_act) {
        const QString version = _info_act->value(QStringLiteral("version")).toString();
        const QString notas = _info_act->value(QStringLiteral("notas")).toString();
        t->addWidget(comun::etiqueta(QStringLiteral("Hay una versión nueva: ") + version +
                                     (notas.isEmpty() ? QString() : QStringLiteral(" · ") + notas)));
        t->addLayout(comun::fila({comun::boton(QStringLiteral("Instalar la ") + version, [this] { _instalar(); },
                                               {.clase = QStringLiteral("primario"), .alto = comun::ALTO_TACTIL}),
                                  comun::stretch}));
    } else {
        // Without access to the release repository nothing can be checked: say so, rather than
        // leave the impression that this terminal is up to date.
        if (!github::configurado()) {
            QLabel* aviso = comun::etiqueta(QStringLiteral("Las actualizaciones no están configuradas en este TPV"));
            aviso->setObjectName(QStringLiteral("sinActualizaciones"));
            aviso->setStyleSheet(QStringLiteral("font-weight: 700;"));
            t->addWidget(aviso);
        }
        t->addLayout(comun::fila(
            {comun::boton(QStringLiteral("Buscar actualizaciones"), [this] { _buscar(); }, {.alto = comun::ALTO_TACTIL}), comun::stretch}));
    }
    t->addWidget(comun::etiqueta(QStringLiteral("Las actualizaciones vienen firmadas por el fabricante; el TPV comprueba "
                                                "la firma antes de instalar."),
                                 {.nota = true}));
}

void ConfigVista::_buscar() {
    // Unconfigured updates are a refusal of the check, so "up to date" is only said after a real answer.
    // The server can take minutes: the window waits alive meanwhile.
    const std::optional<std::optional<actualizar::Info>> info = comun::ejecutar([] {
        return comun::esperar(QStringLiteral("Buscando actualizaciones…"), [] { return actualizar::comprobar(); });
    });
    // Two levels of optional: the outer one is empty when the check itself failed, and what was
    // stored before is then kept; the inner one is empty when the check worked and found nothing
    // newer.
    if (!info) return;
    if (!*info) comun::alerta(QStringLiteral("Tienes la última versión"));
    _info_act = *info ? std::optional<QVariantMap>(mapa_info(**info)) : std::nullopt;
    pintar();
}

// Goes through open tickets, confirmation, download and installation in that order; a refusal or
// failure at one step ends it with the program still running.
void ConfigVista::_instalar() {
    if (!_info_act) return;
    const auto abiertas = comun::ejecutar([] { return ventas::cuentas_abiertas(); });
    if (!abiertas) return;
    if (!abiertas->empty() &&
        !comun::confirmar(this, QStringLiteral("Hay tickets abiertos: se guardan y seguirán ahí al volver. ¿Actualizar ahora?"),
                          QStringLiteral("Actualizar")))
        return;
    // A copy, so that the release named in the question is the very one downloaded even if
    // _info_act changes while the dialogs are open.
    const actualizar::Info info = info_de(*_info_act);
    if (!comun::confirmar(this,
                          QStringLiteral("Se instalará la versión ") + info.version +
                              QStringLiteral(" y el TPV se volverá a abrir solo. ¿Seguir?"),
                          QStringLiteral("Actualizar")))
        return;
    const std::optional<QString> ruta = comun::ejecutar([&] {
        return comun::esperar(QStringLiteral("Descargando la actualización…"), [info] { return actualizar::descargar(info); });
    });
    // An empty path counts as no download, like a failed one, so instalar is not called without a
    // file.
    if (!ruta || ruta->isEmpty()) return;
    // The window closes only when instalar came back without a refusal; otherwise the terminal
    // stays open.
    if (comun::hecho([&] { actualizar::instalar(*ruta); })) app->close();
}

}  // namespace tpv::ui
