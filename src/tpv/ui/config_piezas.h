#pragma once
// Small pieces the settings sections share: read-only tables, action cells and choosers.

#include <QString>
#include <QStringList>
#include <QVariant>

#include "tpv/db.h"
#include "tpv/ui/listas.h"

#include <initializer_list>
#include <optional>

class QComboBox;
class QSpinBox;
class QPushButton;
class QTableWidget;
class QWidget;

namespace tpv::ui::config_ {

// Tables, action cells and dates as the list screens draw them.
using listas::acciones;
using listas::celda;
using listas::fdia;
using listas::tabla;

// Makes current the item whose data equals `dato`; `si_no` (-1 for none) when no item has it.
void elegir(QComboBox* c, const QVariant& dato, int si_no = -1);
// The current item's data; absent when nothing is chosen.
std::optional<QString> dato(const QComboBox* c);
// The VAT rates, each carrying its code.
QComboBox* elegir_impuesto(const db::Filas& impuestos);
// Minutes in the agenda, 0 to 480 in steps of 5; 0 shows "—" and means none.
QSpinBox* caja_duracion();
// Spanish number with up to 3 decimals and no thousands dots, so it reads back unchanged.
QString num_editable(double x);

}  // namespace tpv::ui::config_
