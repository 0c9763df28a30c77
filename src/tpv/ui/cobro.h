#pragma once
// Payment dialogs and the QR image of a text.

#include <QPixmap>
#include <QString>

namespace tpv::ui::cobro {

// The QR Code of `texto` (level M, smallest version), `escala` pixels per module, a quiet
// zone of 2 modules, black on white; throws std::runtime_error when the text does not fit.
QPixmap qr_pixmap(const QString& texto, int escala = 6);

}  // namespace tpv::ui::cobro
