// Pictures of categories and products.

#include "tpv/negocio.h"
#include "tpv/ui_rutas.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>

namespace tpv::negocio {

namespace {

namespace fs = std::filesystem;

const QString PREFIJO_ASSET = QStringLiteral("asset:");

fs::path a_ruta(const QString& s) { return fs::path(s.toStdU16String()); }

// Links and ".." resolved; the part that does not exist yet is normalised as text.
std::optional<fs::path> canonica(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    if (!r.has_filename() && r.has_parent_path()) r = r.parent_path();  // no trailing separator
    return r;
}

// True when `p` lies strictly below `carpeta`; both already canonical.
bool dentro(const fs::path& p, const fs::path& carpeta) {
    auto c = p.begin();
    for (const auto& parte : carpeta) {
        if (c == p.end() || *c != parte) return false;
        ++c;
    }
    return c != p.end();
}

}  // namespace

std::optional<QString> imagen_ejemplo(const QString& descripcion) {
    const QString clave = util::nombre_seguro(descripcion.toLower());
    if (clave.isEmpty()) return std::nullopt;
    const QString relativa = QStringLiteral("ejemplos/") + clave + QStringLiteral(".png");
    if (!QFileInfo(QDir(ui_rutas::ASSETS()).filePath(relativa)).isFile()) return std::nullopt;
    return PREFIJO_ASSET + relativa;
}

// The database may come from a restored copy, so a reference is followed only into the
// two folders where the program keeps pictures.
std::optional<QString> ruta_imagen(const std::optional<QString>& valor) {
    if (!valor || valor->isEmpty()) return std::nullopt;
    const fs::path assets = a_ruta(ui_rutas::ASSETS());
    const fs::path pedida = valor->startsWith(PREFIJO_ASSET) ? assets / a_ruta(valor->mid(PREFIJO_ASSET.size()))
                                                             : a_ruta(*valor);
    const auto ruta = canonica(pedida);
    if (!ruta) return std::nullopt;
    const auto raiz_assets = canonica(assets);
    const auto raiz_propias = canonica(a_ruta(QDir(db::carpeta_datos()).filePath(QStringLiteral("imagenes"))));
    if (!(raiz_assets && dentro(*ruta, *raiz_assets)) && !(raiz_propias && dentro(*ruta, *raiz_propias)))
        return std::nullopt;
    return QString::fromStdU16String(fs::path(*ruta).make_preferred().u16string());
}

void guardar_imagen(const QString& tabla, const QString& codigo, const std::optional<QString>& ruta) {
    // Only these two statements exist: the table name never reaches the SQL text.
    QString sql;
    if (tabla == u"familias")
        sql = QStringLiteral("UPDATE familias SET imagen = ? WHERE codfamilia = ?");
    else if (tabla == u"productos")
        sql = QStringLiteral("UPDATE productos SET imagen = ? WHERE referencia = ?");
    else
        throw std::invalid_argument("Tabla sin imágenes: " + tabla.toStdString());
    db::ejecutar(sql, {ruta, codigo});
}

}  // namespace tpv::negocio
