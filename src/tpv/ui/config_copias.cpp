#include "tpv/ui/config.h"

namespace tpv::ui {

void ConfigVista::_copias() { _provisional(); }

}  // namespace tpv::ui
