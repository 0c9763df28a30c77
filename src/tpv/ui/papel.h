#pragma once
// A print document drawn on screen as the paper strip the receipt printer gives:
// the same 32 or 48 columns of the characters the printer has, bold and double-size lines, the
// QR image and the cut mark.

#include "tpv/ticket.h"

#include <QFont>
#include <QPixmap>

class QScrollArea;

namespace tpv::ui::papel {

inline constexpr int MARGEN = 18;  // paper margin around the printed area, px
inline constexpr int DIENTE = 8;   // depth of a torn-edge tooth (half its width), px

// The monospace preview font, 14 px.
QFont _fuente(bool negrita = false);
// The strip of `doc` for paper of `ancho` mm (58 gives 32 columns, anything else 48).
QPixmap pintar_ticket(const ticket::Documento& doc, int ancho = 80, double escala = 1.0);
// The strip in a dark scroll area, ready to place in a dialog; no parent.
QScrollArea* vista(const ticket::Documento& doc, int ancho);

}  // namespace tpv::ui::papel
