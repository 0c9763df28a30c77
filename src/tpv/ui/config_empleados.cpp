#include "tpv/ui/config.h"

namespace tpv::ui {

void ConfigVista::_empleados() { _provisional(); }

}  // namespace tpv::ui
