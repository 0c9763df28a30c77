#include "tpv/ui/config.h"

namespace tpv::ui {

void ConfigVista::_familias() { _provisional(); }

}  // namespace tpv::ui
