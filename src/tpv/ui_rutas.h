#pragma once
// Where the read-only assets live: the folder "assets" beside the executable.

#include <QString>

namespace tpv::ui_rutas {

// Absolute path with links resolved, computed once.
QString ASSETS();
// Tests point it at a folder of their own.
void fijar_assets(const QString& carpeta);

}  // namespace tpv::ui_rutas
