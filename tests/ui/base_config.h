#pragma once
// What the settings screen's tests read: the current pane.

#include "base_ui.h"

#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/ventana.h"

#include <QScrollArea>

namespace tpv::pruebas {

// The pane of cards the settings screen shows now.
inline QWidget* panel(ui::ConfigVista* c) { return c->scroll->widget(); }

// Opens the settings screen on `seccion`.
inline ui::ConfigVista* abrir_config(ui::VentanaPrincipal& v, const QString& seccion) {
    v.ir(QStringLiteral("config"), {.seccion = seccion});
    return static_cast<ui::ConfigVista*>(v.vista(QStringLiteral("config")));
}

}  // namespace tpv::pruebas
