#include "tpv/ui/config.h"

#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/util.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>

namespace tpv::ui {

namespace {

QString extension(const QString& nombre) {
    const qsizetype punto = nombre.lastIndexOf(u'.');
    if (punto <= 0 || punto == nombre.size() - 1) return {};
    const QString ext = util::nombre_seguro(nombre.mid(punto + 1).toLower());
    return ext.isEmpty() ? QString() : u'.' + ext;
}

// Whether a JPEG's data runs to its end marker: one cut short still opens, its missing part
// drawn grey. Walks the segments; inside the image data a marker is 0xFF followed by neither
// 0x00 (an escaped 0xFF) nor a restart code.
bool jpeg_entero(const QByteArray& datos) {
    const auto* p = reinterpret_cast<const unsigned char*>(datos.constData());
    const qsizetype n = datos.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
    qsizetype i = 2;
    while (i + 2 <= n) {
        if (p[i] != 0xFF) return false;
        const unsigned char marca = p[i + 1];
        if (marca == 0xD9) return true;
        if (marca == 0xFF || (marca >= 0xD0 && marca <= 0xD7) || marca == 0x01) {  // fill byte, no length
            i += marca == 0xFF ? 1 : 2;
            continue;
        }
        if (i + 4 > n) return false;
        i += 2 + ((p[i + 2] << 8) | p[i + 3]);
        if (marca == 0xDA)
            while (i + 1 < n && !(p[i] == 0xFF && p[i + 1] != 0x00 && !(p[i + 1] >= 0xD0 && p[i + 1] <= 0xD7))) ++i;
    }
    return false;
}

}  // namespace

void importar_imagen(const QString& tabla_, const QString& codigo, const QString& origen) {
    const QFileInfo info(origen);
    if (!info.isFile()) throw TpvError("Elige un archivo de imagen");
    QFile f(origen);
    if (!f.open(QIODevice::ReadOnly)) throw TpvError("No se puede leer ese archivo");
    // One byte more than the limit tells a larger file without reading all of it.
    const QByteArray datos = f.read(IMAGEN_MAX + 1);
    if (datos.size() > IMAGEN_MAX) throw TpvError("La imagen no puede pasar de 2 MB");
    QBuffer buffer;
    buffer.setData(datos);
    QImageReader lector(&buffer);
    const QSize tam = lector.size();
    if (!tam.isValid()) throw TpvError("Ese archivo no es una imagen que se pueda abrir");
    if (tam.width() > IMAGEN_LADO || tam.height() > IMAGEN_LADO)
        throw TpvError(QStringLiteral("La imagen es demasiado grande: mide %1 × %2 píxeles y no puede pasar de %3 × %3")
                           .arg(tam.width())
                           .arg(tam.height())
                           .arg(IMAGEN_LADO));
    const QByteArray formato = lector.format();
    // An image whose data stops short: refused rather than shown half grey on the button.
    if (lector.read().isNull() || (formato == "jpeg" && !jpeg_entero(datos)))
        throw TpvError("La imagen está cortada o dañada: no se puede abrir entera");

    // Only letters, digits and "-" reach a file name, whatever the code holds.
    const QString nombre = util::nombre_seguro(codigo);
    if (nombre.isEmpty()) throw TpvError("Ese artículo no existe");
    QDir carpeta(db::carpeta_datos());
    if (!carpeta.mkpath(QStringLiteral("imagenes")) || !carpeta.cd(QStringLiteral("imagenes")))
        throw TpvError("No se pudo crear la carpeta de imágenes");
    const QString ruta = carpeta.filePath(tabla_ + u'-' + nombre + u'-' +
                                          QString::number(util::ahora().toSecsSinceEpoch()) + extension(info.fileName()));
    QSaveFile copia(ruta);
    if (!copia.open(QIODevice::WriteOnly) || copia.write(datos) != datos.size() || !copia.commit())
        throw TpvError("No se pudo guardar la imagen: " + copia.errorString());
    try {
        negocio::guardar_imagen(tabla_, codigo, ruta);
    } catch (...) {
        QFile::remove(ruta);
        throw;
    }
}

bool _guardar_imagen(const QString& tabla_, const QString& codigo, QWidget* padre) {
    const QString origen = comun::elegir_archivo(padre, QStringLiteral("Elige una imagen"),
                                                 QStringLiteral("Imágenes (*.png *.jpg *.jpeg *.webp)"));
    if (origen.isEmpty()) return false;
    return comun::hecho([&] { importar_imagen(tabla_, codigo, origen); });
}

}  // namespace tpv::ui
