#include "tpv/ui/config.h"

#include "tpv/db.h"

namespace tpv::ui {

void ConfigVista::_articulos() { _provisional(); }
void ConfigVista::_editar_producto(const db::Fila&) {}

}  // namespace tpv::ui
