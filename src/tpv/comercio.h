#pragma once
// Shop services: category tree, barcodes and scale labels, stock.

#include "tpv/negocio.h"

#include <QString>

#include <utility>
#include <vector>

namespace tpv::comercio {

// Product code → quantity, in order of first appearance.
using Cantidades = std::vector<std::pair<QString, double>>;

// Spanish number text with up to 3 decimals and no trailing zeros.
QString num(double x);

// Takes sold quantities off tracked stock, inside the caller's transaction.
void vender(const Cantidades& cantidades);
// Puts returned quantities back on tracked stock, inside the caller's transaction.
void devolver(const Cantidades& cantidades);

}  // namespace tpv::comercio
