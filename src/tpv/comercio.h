#pragma once
// Shop services: category tree, barcodes and scale labels, stock.

#include "tpv/negocio.h"

#include <QString>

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

// --- stock -------------------------------------------------------------------------

// Product code → quantity, in order of first appearance.
using Cantidades = std::vector<std::pair<QString, double>>;

// Spanish number text with up to 3 decimals and no trailing zeros.
QString num(double x);

// Takes sold quantities off tracked stock, inside the caller's transaction.
void vender(const Cantidades& cantidades);
// Puts returned quantities back on tracked stock, inside the caller's transaction.
void devolver(const Cantidades& cantidades);

}  // namespace tpv::comercio
