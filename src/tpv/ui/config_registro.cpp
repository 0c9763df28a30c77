#include "tpv/ui/config.h"

namespace tpv::ui {

void ConfigVista::_registro() { _provisional(); }

}  // namespace tpv::ui
