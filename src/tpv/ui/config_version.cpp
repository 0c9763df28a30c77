#include "tpv/ui/config.h"

namespace tpv::ui {

void ConfigVista::_version() { _provisional(); }

}  // namespace tpv::ui
