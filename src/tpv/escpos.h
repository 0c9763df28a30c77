#pragma once
// ESC/POS encoder: a print document as the raw byte stream of one print job.

#include "tpv/ticket.h"

#include <QByteArray>
#include <QString>

namespace tpv::escpos {

inline constexpr char ESC = 0x1B;
inline constexpr char GS = 0x1D;

// The whole job for paper `ancho` mm wide (58 → 32 columns and QR module 4, else 48 and 6):
// init, code page 858, lines, feed, optional cut and drawer pulse. Throws std::invalid_argument
// when the data of a QR code exceed 65,532 bytes.
QByteArray documento(const ticket::Documento& doc, int ancho);
// Code page 858; every code point outside it becomes one "?".
QByteArray cp858(const QString& texto);
// The characters the printer puts on paper for the text of a printed line: one per code point,
// "?" where code page 858 has none or for a control character.
QString en_papel(QStringView texto);
// The five GS ( k commands of one QR Code symbol (model 2, level M) holding `datos` in UTF-8.
// Throws std::invalid_argument when the data exceed 65,532 bytes or `modulo` is not one byte.
QByteArray _qr(const QString& datos, int modulo);

}  // namespace tpv::escpos
