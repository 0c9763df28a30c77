// The product editor's save: the catalogue's fields and a shop's, together.

#include "tpv/comercio.h"

namespace tpv::comercio {

// Saves the product form through the catalogue's setters and then the shop's own, all inside one
// transaction, so a refusal at a late step also undoes the earlier writes.
void guardar_producto(const QString& referencia, const FichaProducto& f) {
    db::tx([&] {
        negocio::editar_producto(referencia, f.descripcion, f.codfamilia, f.codimpuesto);
        negocio::cambiar_precio(referencia, f.pvp);
        if (f.agenda) negocio::guardar_duracion(referencia, f.duracion);
        // Leaves only the lambda: the catalogue fields already written are still committed.
        if (!f.tienda) return;
        const FichaProducto::Tienda& t = *f.tienda;
        guardar_codigo(referencia, t.codbarras);
        guardar_peso(referencia, t.peso, t.codbalanza);
        control_stock(referencia, t.control);
        minimo(referencia, util::importe(t.minimo));
        venta_sin_stock(referencia, t.sin_stock);
    });
}

}  // namespace tpv::comercio
