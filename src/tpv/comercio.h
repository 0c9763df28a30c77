#pragma once
// Shop services: category tree, barcodes and scale labels, stock.

#include "tpv/negocio.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tpv::comercio {

// --- category tree ---------------------------------------------------------------

struct EntradaArbol {
    db::Fila familia;  // the category record of negocio::familias
    int nivel = 0;     // 0 at the top level
};
// Every category reachable from the top level, each right before its subtree, siblings by
// name; at most 51 levels. A category whose parent is unknown counts as top level.
std::vector<EntradaArbol> arbol();
// Codes of every category below `cod`, at any depth; not `cod` itself.
std::set<QString> descendientes(const QString& cod);
// Absent or empty `madre` moves the category to the top level; never under itself.
void mover_familia(const QString& cod, const std::optional<QString>& madre);

// --- barcodes, scale labels and scanning ---------------------------------------------

// Stores a product's barcode: 3 to 30 of "A"-"Z", digits and "-" (typed case does not
// matter); 8, 12 or 13 digits must carry a right check digit; unique across all products.
// Empty text clears it.
void guardar_codigo(const QString& referencia, const QString& codigo);
// Sold by weight, and the 5-digit code the shop's scale prints on its labels (empty: none).
void guardar_peso(const QString& referencia, bool peso, const QString& codbalanza);

// The scale labels: the 1 or 2 digits they start with (spaces around them dropped) and what their
// value is, "peso" (grams) or "precio" (cents). Both stored in one transaction, or, refused, neither.
void guardar_balanza(const QString& prefijo, const QString& formato);

// What a code read at the till stands for.
struct Articulo {
    QString referencia;
    double cantidad = 1.0;      // 1 for a barcode; kilograms from a scale label
    std::optional<double> pvp;  // unit price a price label forces
    bool pesar = false;         // sold by weight but read by its barcode: weigh it first
    bool etiqueta = false;      // read from a scale label
};
// A barcode or a scale label of a product on sale; absent when it leads nowhere.
std::optional<Articulo> buscar_codigo(const QString& codigo);

// Either only `pesar` (the product to weigh; nothing added) or `idlinea` and `aviso`.
struct Escaneo {
    std::optional<QString> pesar;
    std::optional<std::int64_t> idlinea;
    std::optional<QString> aviso;  // stock warning for the quantity just read
};
// Puts the article read on the open ticket `idcuenta`; a scale label always gets a line of its own.
Escaneo escanear(std::int64_t idcuenta, const QString& codigo, const std::optional<QString>& codagente = std::nullopt);


// --- the product editor ------------------------------------------------------------

// Everything the product editor saves at once.
struct FichaProducto {
    QString descripcion;
    std::optional<QString> codfamilia;  // absent or empty: no category
    QString codimpuesto;
    util::Entrada pvp;
    bool agenda = false;             // a business with appointments: `duracion` is saved
    std::optional<int> duracion;     // minutes; absent: not bookable
    struct Tienda {
        QString codbarras;
        bool peso = false;
        QString codbalanza;
        bool control = false;
        QString minimo;  // as typed, a Spanish amount
        bool sin_stock = false;
    };
    std::optional<Tienda> tienda;  // a shop's fields
};
// Saves every field of a product in one transaction, in the editor's order: the first refusal
// (TpvError) leaves the product as it was.
void guardar_producto(const QString& referencia, const FichaProducto& f);

// --- stock -------------------------------------------------------------------------

// Product code → quantity, in order of first appearance.
using Cantidades = std::vector<std::pair<QString, double>>;

// Spanish number text with up to 3 decimals and no trailing zeros.
QString num(double x);

// The whole productos row, on sale or withdrawn; "Ese artículo no existe" otherwise.
db::Fila _producto(const QString& referencia);

// The three stock rules of a product, saved by the product editor inside its transaction.
void control_stock(const QString& referencia, bool si);
void venta_sin_stock(const QString& referencia, bool si);
// A number (below 0 stores 0), a typed text read as util::cantidad_stock reads it, or absent (0).
void minimo(const QString& referencia, const util::Entrada& valor);

// Goods received: adds `cantidad` (> 0) to the level and records the movement.
void entrada(const QString& referencia, double cantidad, const QString& nota, const negocio::Op& op);
// Stock count: sets the level to `contado` (>= 0) and records the movement.
void recuento(const QString& referencia, double contado, const negocio::Op& op);
// The one writer of movements; reads the level before inside its own (or the caller's) transaction.
void _mover(const QString& referencia, double despues, const QString& tipo, const std::optional<QString>& nota,
            const negocio::Op& op);

// Takes sold quantities off tracked stock, inside the caller's transaction; refuses a
// shortage unless the product may be sold without stock.
void vender(const Cantidades& cantidades);
// Puts returned quantities back on tracked stock, inside the caller's transaction.
void devolver(const Cantidades& cantidades);

// The warning for adding `cantidad` to a ticket when the stock does not cover it.
std::optional<QString> aviso_linea(const QString& referencia, double cantidad);
// Tracked products on sale at or below their minimum, by name.
db::Filas por_pedir();
// The newest movements, newest first: every column plus `descripcion` of the product
// (its code when no product has it).
db::Filas movimientos(int limite = 50);

}  // namespace tpv::comercio
