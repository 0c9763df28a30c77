#include "tpv/ui/config.h"

namespace tpv::ui {

void ConfigVista::_mesas() { _provisional(); }

}  // namespace tpv::ui
