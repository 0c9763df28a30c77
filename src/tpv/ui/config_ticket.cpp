#include "tpv/ui/config.h"

namespace tpv::ui {

void ConfigVista::_ticket() { _provisional(); }

}  // namespace tpv::ui
