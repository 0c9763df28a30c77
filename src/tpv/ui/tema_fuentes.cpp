// Font registration. Registering a WOFF2 file unpacks it (Brotli and the glyph transforms), and
// drawing with it unpacks it again: a few milliseconds of every start. Its faces are unpacked
// once and kept in the data folder's "cache"; later starts register that copy, the same faces
// the file gives.
#include "tpv/ui/tema.h"

#include "tpv/db.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSaveFile>

#ifdef TPV_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#endif

namespace tpv::ui::tema {

namespace {

bool empaquetada(const QString& ruta) {
    return ruta.endsWith(QStringLiteral(".woff2"), Qt::CaseInsensitive) ||
           ruta.endsWith(QStringLiteral(".woff"), Qt::CaseInsensitive);
}

#ifdef TPV_FREETYPE

using Caras = QList<QByteArray>;

constexpr quint32 MARCA_CACHE = 0x54505646;  // "TPVF"

// The faces of a font file as plain font data, unpacked by the same FreeType the toolkit reads
// fonts with; nothing for a file it cannot read or one with variations, left to the file itself.
std::optional<Caras> desempaquetar(const QString& ruta) {
    FT_Library biblioteca = nullptr;
    if (FT_Init_FreeType(&biblioteca) != 0) return std::nullopt;
    const QByteArray nombre = QFile::encodeName(ruta);
    Caras caras;
    bool bien = true;
    for (FT_Long i = 0, total = 1; bien && i < total; ++i) {
        FT_Face cara = nullptr;
        if (FT_New_Face(biblioteca, nombre.constData(), i, &cara) != 0) {
            bien = false;
            break;
        }
        total = cara->num_faces;
        FT_ULong largo = 0;
        // Tag 0 loads the whole font, not one table.
        bien = !FT_HAS_MULTIPLE_MASTERS(cara) && FT_Load_Sfnt_Table(cara, 0, 0, nullptr, &largo) == 0 && largo > 0;
        if (bien) {
            QByteArray datos(static_cast<qsizetype>(largo), Qt::Uninitialized);
            bien = FT_Load_Sfnt_Table(cara, 0, 0, reinterpret_cast<FT_Byte*>(datos.data()), &largo) == 0;
            caras.append(datos);
        }
        FT_Done_Face(cara);
    }
    FT_Done_FreeType(biblioteca);
    if (!bien || caras.isEmpty()) return std::nullopt;
    return caras;
}

// The cache file of a font file: its name carries the file's size and modification time and
// the FreeType version, so a changed file or library never reads an old copy.
QString ruta_cache(const QFileInfo& fuente) {
    const QString nombre = QStringLiteral("%1-%2-%3-ft%4.%5.%6")
                               .arg(fuente.fileName())
                               .arg(fuente.size())
                               .arg(fuente.lastModified().toMSecsSinceEpoch())
                               .arg(FREETYPE_MAJOR)
                               .arg(FREETYPE_MINOR)
                               .arg(FREETYPE_PATCH);
    return QDir(QDir(db::carpeta_datos()).filePath(QStringLiteral("cache"))).filePath(nombre);
}

// The copy is the mark, the number of faces and each face as its length and bytes; anything
// else (a damaged or truncated file) reads as no copy, whatever lengths it claims.
std::optional<Caras> leer_cache(const QString& ruta) {
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray todo = f.readAll();
    QDataStream in(todo);
    quint32 marca = 0, n = 0;
    in >> marca >> n;
    if (in.status() != QDataStream::Ok || marca != MARCA_CACHE || n == 0 || n > 64) return std::nullopt;
    Caras caras;
    for (quint32 i = 0; i < n; ++i) {
        quint32 largo = 0;
        in >> largo;
        const qint64 quedan = todo.size() - in.device()->pos();
        if (in.status() != QDataStream::Ok || largo == 0 || largo > quedan) return std::nullopt;
        QByteArray cara(static_cast<qsizetype>(largo), Qt::Uninitialized);
        if (in.readRawData(cara.data(), static_cast<int>(largo)) != static_cast<int>(largo)) return std::nullopt;
        caras.append(cara);
    }
    if (!in.atEnd()) return std::nullopt;
    return caras;
}

// Writes the copy, owner-only like the rest of the data folder, and removes the older copies
// of the same font; a failure only costs the unpacking again at the next start.
void guardar_cache(const QString& ruta, const QString& fuente, const Caras& caras) {
    const QFileInfo info(ruta);
    QDir carpeta = info.dir();
    if (!carpeta.exists()) {
        if (!carpeta.mkpath(QStringLiteral("."))) return;
        QFile::setPermissions(carpeta.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    for (const QString& vieja : carpeta.entryList({fuente + QStringLiteral("-*")}, QDir::Files))
        if (vieja != info.fileName()) carpeta.remove(vieja);
    QSaveFile f(ruta);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QDataStream out(&f);
    out << MARCA_CACHE << static_cast<quint32>(caras.size());
    for (const QByteArray& c : caras) {
        out << static_cast<quint32>(c.size());
        out.writeRawData(c.constData(), static_cast<int>(c.size()));
    }
    if (out.status() == QDataStream::Ok) f.commit();
}

#endif

}  // namespace

std::optional<QList<QByteArray>> _caras_desempaquetadas(const QString& ruta) {
#ifdef TPV_FREETYPE
    if (!empaquetada(ruta) || !QFileInfo::exists(ruta)) return std::nullopt;
    const QFileInfo fuente(ruta);
    try {
        const QString cache = ruta_cache(fuente);
        if (auto caras = leer_cache(cache)) return caras;
        auto caras = desempaquetar(ruta);
        if (caras) guardar_cache(cache, fuente.fileName(), *caras);
        return caras;
    } catch (const std::exception&) {
        return desempaquetar(ruta);  // no data folder to keep the copy in
    }
#else
    Q_UNUSED(ruta);
    return std::nullopt;
#endif
}

QList<int> registrar_fuente(const QString& ruta) {
    QList<int> ids;
    if (!QFileInfo::exists(ruta)) return ids;
    if (const auto caras = _caras_desempaquetadas(ruta)) {
        for (const QByteArray& c : *caras)
            if (const int id = QFontDatabase::addApplicationFontFromData(c); id >= 0) ids.append(id);
        if (!ids.isEmpty()) return ids;
    }
    if (const int id = QFontDatabase::addApplicationFont(ruta); id >= 0) ids.append(id);
    return ids;
}

}  // namespace tpv::ui::tema
