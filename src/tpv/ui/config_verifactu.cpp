#include "tpv/ui/config.h"

namespace tpv::ui {

void ConfigVista::_verifactu() { _provisional(); }

}  // namespace tpv::ui
