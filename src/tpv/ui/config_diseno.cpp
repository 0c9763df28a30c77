#include "tpv/ui/config.h"

namespace tpv::ui {

void ConfigVista::_diseno() { _provisional(); }

}  // namespace tpv::ui
