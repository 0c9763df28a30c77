// Taxes, categories and products.

#include "tpv/negocio.h"

#include <QStringList>

namespace tpv::negocio {

namespace {

// The one product query: every column and the tax rate. The inner join means a product
// whose tax row is missing is never found.
const char* const SQL_PRODUCTO =
    "SELECT p.*, i.iva FROM productos p JOIN impuestos i ON i.codimpuesto = p.codimpuesto";

// Absent and empty both mean "no category" and are stored as NULL.
db::Valor familia_o_nulo(const std::optional<QString>& codfamilia) {
    if (!codfamilia || codfamilia->isEmpty()) return db::Valor();
    return *codfamilia;
}

// The match is exact, capitals included: "cocina" passes and "Cocina", which is its label, does
// not.
void exigir_destino(const QString& destino) {
    for (const auto& [clave, etiqueta] : DESTINOS())
        if (clave == destino) return;
    throw TpvError(QStringLiteral("Destino no válido"));
}

// Emptiness is tested after cleaning, so a name made of blanks is refused like an empty one. The
// returned text is the one to store, not the typed one.
QString nombre_familia(const QString& descripcion) {
    const QString nombre = _texto(descripcion, 100);
    if (nombre.isEmpty()) throw TpvError(QStringLiteral("Indica el nombre de la categoría"));
    return nombre;
}

// Same rule as nombre_familia, with the message for products.
QString nombre_producto(const QString& descripcion) {
    const QString nombre = _texto(descripcion, 100);
    if (nombre.isEmpty()) throw TpvError(QStringLiteral("Indica el nombre del producto"));
    return nombre;
}

}  // namespace

db::Filas impuestos() {
    return db::todos(QStringLiteral("SELECT codimpuesto, descripcion, iva FROM impuestos ORDER BY iva DESC"));
}

db::Filas familias() {
    return db::todos(
        QStringLiteral("SELECT codfamilia, descripcion, imagen, madre, destino FROM familias ORDER BY descripcion"));
}

db::Filas productos() {
    // A product withdrawn by borrar_producto has `sevende` 0 and drops out of this list.
    return db::todos(QString::fromLatin1(SQL_PRODUCTO) + QStringLiteral(" WHERE p.sevende = 1 ORDER BY p.descripcion"));
}

std::optional<db::Fila> producto(const QString& referencia) {
    // There is no filter on `sevende` here, so withdrawn products are found too.
    return db::uno(QString::fromLatin1(SQL_PRODUCTO) + QStringLiteral(" WHERE p.referencia = ?"), {referencia});
}

// The name and the destination are checked before a code is worked out, so a refusal writes
// nothing.
QString crear_familia(const QString& descripcion, const QString& destino, const std::optional<QString>& madre) {
    const QString nombre = nombre_familia(descripcion);
    exigir_destino(destino);
    // The code is free only until another category is inserted, so keep this next to the INSERT.
    const QString codigo = _siguiente(TablaCodigo::Familias);
    db::ejecutar(QStringLiteral("INSERT INTO familias (codfamilia, descripcion, destino, madre) VALUES (?, ?, ?, ?)"),
                 {codigo, nombre, destino, familia_o_nulo(madre)});
    return codigo;
}

// An unknown code matches no row and changes nothing, without an error.
void renombrar_familia(const QString& codfamilia, const QString& descripcion) {
    const QString nombre = nombre_familia(descripcion);
    db::ejecutar(QStringLiteral("UPDATE familias SET descripcion = ? WHERE codfamilia = ?"), {nombre, codfamilia});
}

void destino_familia(const QString& codfamilia, const QString& destino) {
    exigir_destino(destino);
    db::ejecutar(QStringLiteral("UPDATE familias SET destino = ? WHERE codfamilia = ?"), {destino, codfamilia});
}

// Subcategories are looked up first and named in the message, so the user knows what to move.
// Products on sale are tested next, and the deletion starts only when both tests pass.
void borrar_familia(const QString& codfamilia) {
    QStringList hijas;
    const QString sql_hijas = QStringLiteral("SELECT descripcion FROM familias WHERE madre = ? ORDER BY descripcion");
    for (const db::Fila& f : db::todos(sql_hijas, {codfamilia})) hijas << f[0].texto();
    if (!hijas.isEmpty())
        throw TpvError(QStringLiteral("No se puede borrar: tiene estas subcategorías: ") +
                       hijas.join(QStringLiteral(", ")) + QStringLiteral(". Muévelas o bórralas antes."));
    // Withdrawn products do not block the deletion, since users no longer see them in the list of
    // products.
    if (db::uno(QStringLiteral("SELECT 1 FROM productos WHERE codfamilia = ? AND sevende = 1 LIMIT 1"), {codfamilia}))
        throw TpvError(QStringLiteral("No se puede borrar: la categoría tiene artículos (muévelos o bórralos antes)"));
    // Both statements go in one transaction so that a failure cannot leave products without
    // category while the category remains. The products are released first, so none points at a
    // deleted row. At this point those affected are the withdrawn ones.
    db::tx([&] {
        db::ejecutar(QStringLiteral("UPDATE productos SET codfamilia = NULL WHERE codfamilia = ?"), {codfamilia});
        db::ejecutar(QStringLiteral("DELETE FROM familias WHERE codfamilia = ?"), {codfamilia});
    });
}

// The code it returns is how callers set the remaining columns afterwards, as the example data
// does with stock and barcodes.
QString crear_producto(const QString& descripcion, const std::optional<QString>& codfamilia, const QString& codimpuesto,
                       const util::Entrada& pvp) {
    const QString nombre = nombre_producto(descripcion);
    // SQL_PRODUCTO joins with impuestos, so a product saved with an unknown tax code would never
    // appear in productos() or be found by producto().
    if (!db::uno(QStringLiteral("SELECT 1 FROM impuestos WHERE codimpuesto = ?"), {codimpuesto}))
        throw TpvError(QStringLiteral("Ese impuesto no existe"));
    const double precio = util::importe(pvp, util::LIMITE_PRECIO);
    const QString referencia = _siguiente(TablaCodigo::Productos);
    // Columns not listed here, `sevende` among them, take the defaults of the table.
    db::ejecutar(QStringLiteral("INSERT INTO productos (referencia, descripcion, codfamilia, codimpuesto, pvp) "
                                "VALUES (?, ?, ?, ?, ?)"),
                 {referencia, nombre, familia_o_nulo(codfamilia), codimpuesto, precio});
    return referencia;
}

// The price is not part of this edit; it changes through cambiar_precio.
void editar_producto(const QString& referencia, const QString& descripcion, const std::optional<QString>& codfamilia,
                     const QString& codimpuesto) {
    const QString nombre = nombre_producto(descripcion);
    // The values are bound by position, so their order must follow the question marks, with
    // `referencia` last for the WHERE.
    db::ejecutar(
        QStringLiteral("UPDATE productos SET descripcion = ?, codfamilia = ?, codimpuesto = ? WHERE referencia = ?"),
        {nombre, familia_o_nulo(codfamilia), codimpuesto, referencia});
}

void cambiar_precio(const QString& referencia, const util::Entrada& pvp) {
    // The lookup goes through producto(), so a withdrawn product can still have its price changed.
    if (!producto(referencia)) throw TpvError(QStringLiteral("Ese artículo no existe"));
    db::ejecutar(QStringLiteral("UPDATE productos SET pvp = ? WHERE referencia = ?"),
                 {util::importe(pvp, util::LIMITE_PRECIO), referencia});
}

// `duracion` and `reservable` are written together in both branches, so a product is bookable
// exactly when it has a duration. Passing 30 stores 30 and 1; passing nothing stores NULL and 0.
void guardar_duracion(const QString& referencia, std::optional<int> minutos) {
    if (!minutos) {
        db::ejecutar(QStringLiteral("UPDATE productos SET duracion = NULL, reservable = 0 WHERE referencia = ?"),
                     {referencia});
        return;
    }
    // Both limits are allowed: 5 and 480 pass, 4 and 481 are refused before anything is written.
    if (*minutos < 5 || *minutos > 480) throw TpvError(QStringLiteral("Duración no válida"));
    db::ejecutar(QStringLiteral("UPDATE productos SET duracion = ?, reservable = 1 WHERE referencia = ?"),
                 {*minutos, referencia});
}

// The row is kept and only hidden from sale. Its code therefore stays taken, and _siguiente will
// not give it to another product.
void borrar_producto(const QString& referencia) {
    db::ejecutar(QStringLiteral("UPDATE productos SET sevende = 0 WHERE referencia = ?"), {referencia});
}

}  // namespace tpv::negocio
