#include "tpv/ui/cobro.h"

#include <QImage>

#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace tpv::ui::cobro {

QPixmap qr_pixmap(const QString& texto, int escala) {
    const QByteArray datos = texto.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
        QRcode_encodeString(datos.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!qr) throw std::runtime_error("No se pudo generar el código QR");
    constexpr int margen = 2;  // modules of quiet zone on every side
    const int lado = (qr->width + 2 * margen) * escala;
    QImage img(lado, lado, QImage::Format_RGB32);
    img.fill(Qt::white);
    for (int y = 0; y < qr->width; ++y)
        for (int x = 0; x < qr->width; ++x)
            if (qr->data[y * qr->width + x] & 1)
                for (int dy = 0; dy < escala; ++dy) {
                    auto* linea = reinterpret_cast<QRgb*>(img.scanLine((y + margen) * escala + dy));
                    for (int dx = 0; dx < escala; ++dx) linea[(x + margen) * escala + dx] = qRgb(0, 0, 0);
                }
    return QPixmap::fromImage(img);
}

}  // namespace tpv::ui::cobro
