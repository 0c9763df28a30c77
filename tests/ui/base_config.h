#pragma once
// What the settings screen's tests read: the current pane, its labels and the window's notice.

#include "base_ui.h"

#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/ventana.h"

#include <QLabel>
#include <QScrollArea>

namespace tpv::pruebas {

// The pane of cards the settings screen shows now.
inline QWidget* panel(ui::ConfigVista* c) { return c->scroll->widget(); }

// The text of the main window's floating notice.
inline QString aviso(ui::VentanaPrincipal& v) { return v.findChild<ui::comun::Alerta*>()->text(); }

// Every label's text under `w`.
inline QStringList textos(QWidget* w) {
    QStringList t;
    for (auto* l : w->findChildren<QLabel*>()) t << l->text();
    return t;
}

// Opens the settings screen on `seccion`.
inline ui::ConfigVista* abrir_config(ui::VentanaPrincipal& v, const QString& seccion) {
    v.ir(QStringLiteral("config"), {.seccion = seccion});
    return static_cast<ui::ConfigVista*>(v.vista(QStringLiteral("config")));
}

}  // namespace tpv::pruebas
