// The lines of an open ticket.
#include "tpv/ventas.h"

#include "tpv/facturas.h"

#include <cmath>

namespace tpv::ventas {

namespace {
constexpr double TOLERANCIA_PRECIO = 0.00005;  // two prices below this apart are the same price
// Longest line description stored, in characters; anadir_linea and cambiar_nombre both cut to it.
constexpr qsizetype MAX_DESCRIPCION = 100;

// Null and empty text count alike, so a kitchen note that was cleared does not keep a line apart.
bool vacio(const db::Valor& v) { return v.nulo() || v.texto().isEmpty(); }

// The finite test comes first because NaN compares false with everything and would slip through
// `cant <= 0`.
void cantidad_valida(double cant) {
    if (!std::isfinite(cant) || cant <= 0) throw TpvError(QStringLiteral("Cantidad no válida"));
}

// Kilograms bound a product sold by weight; units bound the rest (and a product gone).
const util::Limite& limite_cantidad(const std::optional<db::Fila>& producto) {
    return producto && (*producto)["peso"].entero() != 0 ? util::LIMITE_PESO : util::LIMITE_CANTIDAD;
}

// Units may join this line instead of starting one of their own.
bool admite(const db::Fila& l, const QString& referencia, const std::optional<QString>& codagente, double pvp,
            const QString& descripcion) {
    // Prices are compared as doubles within the tolerance: 1.25 and 1.25004 join, 1.25 and 1.2501
    // do not. The raw `enviada` flag is read here, not _enviada, so a flagged line takes no more
    // units even when its destination is "ticket". A different agent, a kitchen note or a served
    // mark also keeps the line to itself.
    return l["referencia"].texto() == referencia && l["codagente"].texto_o_nulo() == codagente &&
           std::fabs(l["pvp"].real() - pvp) < TOLERANCIA_PRECIO && l["descripcion"].texto() == descripcion &&
           l["enviada"].entero() == 0 && vacio(l["nota_cocina"]) && vacio(l["servida"]);
}

// `verbo` finishes the sentence shown to the user. Lines that _enviada does not count as sent are
// open to everyone.
void solo_admin_si_enviada(const db::Fila& l, const Op& op, const char* verbo) {
    if (_enviada(l) && !negocio::es_admin(op))
        throw TpvError(QStringLiteral("Esa línea ya se envió a cocina/barra: solo el administrador puede ") +
                       QString::fromUtf8(verbo));
}
}  // namespace

// The checks and the write share one transaction, so the total that was checked is the total that
// results. Gives back the id of the line the units joined, or else the result of the insert. A
// `pvp` passed in replaces the catalogue price but must still pass the price limit.
std::int64_t anadir_linea(std::int64_t idcuenta, const QString& referencia, double cant,
                          const std::optional<QString>& codagente, std::optional<double> pvp, bool juntar) {
    cantidad_valida(cant);
    return db::tx([&]() -> std::int64_t {
        _cuenta_abierta(idcuenta);
        const auto p = negocio::producto(referencia);
        if (!p) throw TpvError(QStringLiteral("Ese producto no existe"));
        // An empty agent becomes none, so that admite matches it with lines stored without an
        // agent.
        const std::optional<QString> agente = codagente && !codagente->isEmpty() ? codagente : std::optional<QString>();
        util::comprobar_limite(cant, limite_cantidad(p));
        const double precio = pvp ? *pvp : (*p)["pvp"].real();
        util::comprobar_limite(precio, util::LIMITE_PRECIO);
        const QString descripcion = (*p)["descripcion"].texto();
        if (juntar) {
            for (const db::Fila& l : _lineas(idcuenta)) {
                if (!admite(l, referencia, agente, precio, descripcion)) continue;
                // The total is tried with the joined quantity in this line's place: 2 units plus 3
                // are counted as one line of 5.
                _total_admitido(idcuenta, l["id"].entero(), l["cantidad"].real() + cant, precio);
                db::ejecutar(QStringLiteral("UPDATE tpv_cuenta_linea SET cantidad = cantidad + ? WHERE id = ?"),
                             {cant, l["id"]});
                return l["id"].entero();
            }
        }
        const auto familia =
            db::uno(QStringLiteral("SELECT destino FROM familias WHERE codfamilia = ?"), {(*p)["codfamilia"].texto()});
        // A product whose family is not found goes to "ticket", a destination _enviada does not
        // count as sent.
        const QString destino = familia ? (*familia)[0].texto() : QStringLiteral("ticket");
        _total_admitido(idcuenta, std::nullopt, cant, precio);
        return db::ejecutar(
            QStringLiteral("INSERT INTO tpv_cuenta_linea (idcuenta, referencia, descripcion, "
                           "cantidad, pvp, codagente, destino) VALUES (?, ?, ?, ?, ?, ?, ?)"),
            {idcuenta, referencia, util::cortar(descripcion, MAX_DESCRIPCION), cant, precio, agente, destino});
    });
}

// Editing functions start here, so each of them puts the line's bill through _cuenta_abierta
// before touching it.
db::Fila _linea(std::int64_t idlinea) {
    const auto l = db::uno(QStringLiteral("SELECT * FROM tpv_cuenta_linea WHERE id = ?"), {idlinea});
    if (!l) throw TpvError(QStringLiteral("Esa línea no existe"));
    _cuenta_abierta((*l)["idcuenta"].entero());
    return *l;
}

bool _enviada(const db::Fila& l) { return l["enviada"].entero() != 0 && l["destino"].texto() != u"ticket"; }

void _total_admitido(std::int64_t idcuenta, std::optional<std::int64_t> idlinea, double cantidad, double pvp) {
    // Summed as total_cuenta sums, the changed line in its place.
    std::vector<double> importes;
    // Tells whether the new figures took the place of an existing line. With lines of 10.00 and
    // 5.00, changing the second to 7.00 checks 17.00, not 22.00.
    bool puesta = false;
    for (const db::Fila& l : _lineas(idcuenta)) {
        if (idlinea && l["id"].entero() == *idlinea) {
            importes.push_back(facturas::importe_linea(cantidad, pvp));
            puesta = true;
        } else {
            importes.push_back(facturas::importe_linea(l["cantidad"].real(), l["pvp"].real()));
        }
    }
    // With no id, or an id not on this bill, the figures count as one more line.
    if (!puesta) importes.push_back(facturas::importe_linea(cantidad, pvp));
    util::comprobar_limite(facturas::suma_importes(importes), util::LIMITE_TOTAL);
}

void cambiar_cantidad(std::int64_t idlinea, double cant, const Op& op) {
    cantidad_valida(cant);
    const db::Fila l = _linea(idlinea);
    util::comprobar_limite(cant, limite_cantidad(negocio::producto(l["referencia"].texto())));
    const double actual = l["cantidad"].real();
    // With 2 units sent and 5 asked for, 3 go through anadir_linea, which does its own total
    // check, and the sent line keeps its 2.
    if (_enviada(l) && cant > actual) {
        // What went to the kitchen stays as it was; the extra units go out with the next order.
        anadir_linea(l["idcuenta"].entero(), l["referencia"].texto(), cant - actual, l["codagente"].texto_o_nulo());
        return;
    }
    // Lowering a sent line needs an administrator; setting the same quantity again does not.
    if (cant < actual) solo_admin_si_enviada(l, op, "bajarla");
    _total_admitido(l["idcuenta"].entero(), idlinea, cant, l["pvp"].real());
    db::ejecutar(QStringLiteral("UPDATE tpv_cuenta_linea SET cantidad = ? WHERE id = ?"), {cant, idlinea});
}

void cambiar_precio(std::int64_t idlinea, const util::Entrada& pvp, const Op& op) {
    if (!negocio::es_admin(op)) throw TpvError(QStringLiteral("Solo el administrador puede cambiar precios"));
    const double precio = util::importe(pvp, util::LIMITE_PRECIO);
    const db::Fila l = _linea(idlinea);
    _total_admitido(l["idcuenta"].entero(), idlinea, l["cantidad"].real(), precio);
    // The new price and its entry in the log are written together. `l` was read before the update,
    // so it still holds the old price for the "before → after" text.
    db::tx([&] {
        db::ejecutar(QStringLiteral("UPDATE tpv_cuenta_linea SET pvp = ? WHERE id = ?"),
                     {util::redondear(precio, 4), idlinea});
        negocio::anotar(QStringLiteral("precio"),
                        l["descripcion"].texto() + QStringLiteral(": ") + util::num_es(l["pvp"].real()) +
                            QStringLiteral(" € → ") + util::num_es(precio) + QStringLiteral(" €"),
                        precio, op);
    });
}

// A missing name counts as empty and is refused. Once renamed, the line no longer matches the
// catalogue description in admite, so further units of the product start another line.
void cambiar_nombre(std::int64_t idlinea, const std::optional<QString>& nombre, const Op& op) {
    const QString texto = util::cortar(util::recortar(nombre.value_or(QString())), MAX_DESCRIPCION);
    if (texto.isEmpty()) throw TpvError(QStringLiteral("Escribe el nombre"));
    const db::Fila l = _linea(idlinea);
    solo_admin_si_enviada(l, op, "cambiarla");
    db::ejecutar(QStringLiteral("UPDATE tpv_cuenta_linea SET descripcion = ? WHERE id = ?"), {texto, idlinea});
}

void quitar_linea(std::int64_t idlinea, const Op& op) {
    // A line already gone is no error here, so asking twice to remove it does nothing; _linea
    // would throw.
    if (!db::uno(QStringLiteral("SELECT 1 FROM tpv_cuenta_linea WHERE id = ?"), {idlinea})) return;
    const db::Fila l = _linea(idlinea);
    solo_admin_si_enviada(l, op, "quitarla");
    db::tx([&] {
        db::ejecutar(QStringLiteral("DELETE FROM tpv_cuenta_linea WHERE id = ?"), {idlinea});
        // Only sent lines leave a trace in the log. `l` is a copy read before the delete, so its
        // quantity, price and description are still at hand.
        if (!_enviada(l)) return;
        const db::Fila c = *db::uno(QStringLiteral("SELECT * FROM tpv_cuenta WHERE id = ?"), {l["idcuenta"]});
        negocio::anotar(QStringLiteral("quitar-enviada"),
                        nombre_cuenta(c) + QStringLiteral(": ") + util::cant_es(l["cantidad"].real()) +
                            QStringLiteral(" x ") + l["descripcion"].texto(),
                        l["cantidad"].real() * l["pvp"].real(), op);
    });
}

}  // namespace tpv::ventas
