#pragma once
// Shared pieces of the screen tests: a data folder and database of their own,
// the source tree's assets, and helpers to answer modal dialogs.

#include "../zona_wine.h"
#include "dialogo_abierto.h"
#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/ventana.h"
#include "tpv/ui_rutas.h"
#include "tpv/util.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace tpv::pruebas {

// One temporary data folder with an open database; the assets of the source tree.
class Entorno {
public:
    Entorno() {
        qputenv("TAMISET_TPV_DATOS", carpeta_.filePath(QStringLiteral("datos")).toUtf8());
        ui_rutas::fijar_assets(QStringLiteral(TPV_ASSETS_FUENTE));
        db::abrir();
    }
    ~Entorno() {
        db::cerrar();
        util::fijar_reloj({});
    }
    QString ruta(const QString& nombre) const { return carpeta_.filePath(nombre); }

private:
    QTemporaryDir carpeta_;
};

// Installs a business of type `tipo` with its example data; the owner's PIN is 1234.
inline void instalar(const QString& tipo) {
    negocio::instalar(QStringLiteral("Casa Pepe S.L."), QStringLiteral("B12345674"), QStringLiteral("Calle Mayor 1"),
                      QStringLiteral("Ana"), QStringLiteral("1234"), tipo);
}

// The settings screen's printer list comes from a worker: waits (bounded) until none is on its way,
// so what is measured next is the list, not the notice that it is being read.
inline bool impresoras_leidas(ui::VentanaPrincipal& v) {
    auto* c = dynamic_cast<ui::ConfigVista*>(v.vista(QStringLiteral("config")));
    return c && QTest::qWaitFor([c] { return !c->_buscando_impresoras; }, 30000);
}

// Loads the theme once per program, as the start-up does.
inline void cargar_tema() {
    static bool hecho = false;
    if (hecho) return;
    hecho = true;
    ui_rutas::fijar_assets(QStringLiteral(TPV_ASSETS_FUENTE));
    ui::tema::cargar(*qApp);
}

// The button of a widget whose text is `texto`, or null.
inline QPushButton* boton_de(QWidget* w, const QString& texto) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == texto) return b;
    return nullptr;
}

// The text of the main window's floating notice.
inline QString aviso(ui::VentanaPrincipal& v) { return v.findChild<ui::comun::Alerta*>()->text(); }

// The texts of every label under `w`, in creation order.
inline QStringList textos(QWidget* w) {
    QStringList t;
    for (auto* l : w->findChildren<QLabel*>()) t << l->text();
    return t;
}

// A finger's tap on `w`, queued as the display would queue it: it is answered only if the
// window's event loop runs.
inline void tocar_luego(QWidget* w) {
    const QPointF dentro(w->width() / 2.0, w->height() / 2.0);
    for (const auto [tipo, botones] : {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::LeftButton)},
                                       std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)}})
        QCoreApplication::postEvent(w, new QMouseEvent(tipo, dentro, w->mapToGlobal(dentro), Qt::LeftButton, botones,
                                                       Qt::NoModifier));
}

}  // namespace tpv::pruebas
