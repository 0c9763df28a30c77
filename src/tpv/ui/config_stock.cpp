#include "tpv/ui/config.h"

namespace tpv::ui {

void ConfigVista::_stock() { _provisional(); }

}  // namespace tpv::ui
