/*
 * Turns a print document into a picture of the receipt and wraps it for dialogs. pintar_ticket()
 * lays the document out as text rows for the paper's column count, adds up their heights to size
 * the pixmap, then walks the same rows again to draw them. Both passes must use the same row
 * heights, so a change in one has to be made in the other. vista() puts the picture, at normal
 * scale, in a scroll area.
 */
#include "tpv/ui/papel.h"

#include "tpv/escpos.h"
#include "tpv/ui/cobro.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include <nlohmann/json.hpp>

namespace tpv::ui::papel {

QFont _fuente(bool negrita) {
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(14);
    f.setBold(negrita);
    return f;
}

QPixmap pintar_ticket(const ticket::Documento& doc, int ancho, double escala) {
    const int cols = ticket::columnas(ancho);
    const QFontMetricsF fm(_fuente());
    const double cw = fm.horizontalAdvance(QLatin1Char('M'));
    const double lh = fm.height() + 2;
    const auto lineas = ticket::texto_plano(doc, cols);

    // The QR takes about 20 of the 32 columns on 58 mm paper and about 22 of the 48 on wider
    // paper.
    const int qr_lado = static_cast<int>(cw * cols * (ancho == 58 ? 0.62 : 0.45));
    // Margins, teeth and three spare rows, which leave room for the cut mark below the text.
    double alto = 2 * MARGEN + 2 * DIENTE + 3 * lh;
    for (const auto& l : lineas) alto += l.url ? qr_lado + 8 : l.size >= 2 ? 2 * lh : lh;
    const int w = static_cast<int>(cw * cols + 2 * MARGEN);

    QPixmap pm(static_cast<int>(w * escala), static_cast<int>(alto * escala));
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(escala, escala);

    // Torn edges: teeth along the top and the bottom.
    QPainterPath borde;
    borde.moveTo(0, DIENTE);
    // Each tooth is 16 px wide and 8 px deep. The loop may run past the paper's width; the
    // pixmap's edge cuts off the excess.
    for (int x = 0; x < w + DIENTE; x += 2 * DIENTE) {
        borde.lineTo(x + DIENTE, 0);
        borde.lineTo(x + 2 * DIENTE, DIENTE);
    }
    borde.lineTo(w, alto - DIENTE);
    for (int x = w; x > -DIENTE; x -= 2 * DIENTE) {
        borde.lineTo(x - DIENTE, alto);
        borde.lineTo(x - 2 * DIENTE, alto - DIENTE);
    }
    borde.closeSubpath();
    p.fillPath(borde, QColor(QStringLiteral("#fdfdfb")));
    p.setPen(QColor(QStringLiteral("#1a1a1a")));

    double y = MARGEN + DIENTE;
    for (const auto& l : lineas) {
        if (l.url) {
            // Fast scaling doesn't blend pixels, so the QR's squares keep hard edges.
            const QPixmap qr = cobro::qr_pixmap(*l.url, 4).scaled(qr_lado, qr_lado, Qt::KeepAspectRatio,
                                                                   Qt::FastTransformation);
            p.drawPixmap(static_cast<int>((w - qr_lado) / 2.0), static_cast<int>(y), qr);
            y += qr_lado + 8;
            continue;
        }
        p.setFont(_fuente(l.bold));
        // The printer's characters, one a column: an emoji is the "?" the paper gets, not a
        // wider picture from another font that would push the amount past the edge.
        const QString t = escpos::en_papel(l.t);
        if (l.size >= 2) {
            p.save();
            p.translate(MARGEN, y);
            // Everything doubles from here to restore(), so the rectangle is given at half the
            // paper's width: on 48 columns, 24 characters fit.
            p.scale(2, 2);
            p.drawText(QRectF(0, 0, cw * cols / 2, lh), Qt::AlignLeft | Qt::AlignVCenter, t);
            p.restore();
            y += 2 * lh;
        } else {
            p.drawText(QRectF(MARGEN, y, cw * cols, lh), Qt::AlignLeft | Qt::AlignVCenter, t);
            y += lh;
        }
    }

    if (doc.cortar) {
        p.setPen(QColor(QStringLiteral("#9a9a9a")));
        p.setFont(_fuente());
        // This lands one row plus the margin below the last printed row, inside the spare space.
        p.drawText(QRectF(MARGEN, alto - DIENTE - 2 * lh, cw * cols, lh), Qt::AlignCenter,
                   QStringLiteral("✂ - - - - - corte - - - - -"));
    }
    // The painter must finish before the pixmap it draws on is handed back.
    p.end();
    return pm;
}

namespace {

// 560 px of paper where the screen has room; on a shorter screen it gives way and scrolls, so
// the dialog around it keeps its buttons on the screen.
class Hoja : public QScrollArea {
public:
    static constexpr int ALTO = 560;
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), ALTO}; }
    QSize minimumSizeHint() const override { return {QScrollArea::minimumSizeHint().width(), 240}; }
};

}  // namespace

QScrollArea* vista(const ticket::Documento& doc, int ancho) {
    auto* etiqueta = new QLabel;
    etiqueta->setPixmap(pintar_ticket(doc, ancho));
    etiqueta->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    etiqueta->setStyleSheet(QStringLiteral("background: transparent; padding: 12px;"));
    auto* area = new Hoja;
    // The scroll area takes ownership of the label, so the caller has just the returned area to
    // place or delete.
    area->setWidget(etiqueta);
    area->setWidgetResizable(true);
    area->setAlignment(Qt::AlignHCenter);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: #0b1017; border: 0; }"));
    return area;
}

}  // namespace tpv::ui::papel
