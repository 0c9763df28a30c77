#include "tpv/ui/config.h"

namespace tpv::ui {

bool _guardar_imagen(const QString&, const QString&, QWidget*) { return false; }
void importar_imagen(const QString&, const QString&, const QString&) {}

}  // namespace tpv::ui
