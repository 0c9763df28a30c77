#include "tpv/ui_rutas.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace tpv::ui_rutas {

namespace {
std::mutex m;
QString& carpeta() {
    static auto* c = new QString();
    return *c;
}

// Absolute, with links resolved when the folder exists.
QString absoluta(const QString& ruta) {
    const QFileInfo info(ruta);
    const QString canonica = info.canonicalFilePath();
    return canonica.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonica;
}
}  // namespace

QString ASSETS() {
    std::lock_guard g(m);
    QString& c = carpeta();
    // Qt finds the executable's folder on every platform; it needs the application object.
    if (c.isEmpty() && QCoreApplication::instance())
        c = absoluta(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets")));
    return c;
}

void fijar_assets(const QString& nueva) {
    std::lock_guard g(m);
    carpeta() = absoluta(nueva);
}

}  // namespace tpv::ui_rutas
