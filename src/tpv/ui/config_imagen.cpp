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

// Only letters, digits, "-" and "_" reach a file name, whatever the code or the extension hold.
QString saneado(const QString& s) {
    QString r;
    for (const QChar c : s)
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_')
            r += c;
    return r;
}

QString extension(const QString& nombre) {
    const qsizetype punto = nombre.lastIndexOf(u'.');
    if (punto <= 0 || punto == nombre.size() - 1) return {};
    const QString ext = saneado(nombre.mid(punto + 1).toLower());
    return ext.isEmpty() ? QString() : u'.' + ext;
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
    if (lector.read().isNull()) throw TpvError("Ese archivo no es una imagen que se pueda abrir");

    const QString nombre = saneado(codigo);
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
