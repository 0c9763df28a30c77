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

// The executable's folder. Qt finds it on every platform but needs the application object;
// on Linux the start-up reads the assets before that object exists, from the kernel's link.
QString carpeta_del_programa() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
#ifdef Q_OS_LINUX
    const QString programa = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!programa.isEmpty()) return QFileInfo(programa).path();
#endif
    return {};
}

}  // namespace

QString ASSETS() {
    std::lock_guard g(m);
    QString& c = carpeta();
    if (c.isEmpty())
        if (const QString programa = carpeta_del_programa(); !programa.isEmpty())
            c = absoluta(QDir(programa).filePath(QStringLiteral("assets")));
    return c;
}

void fijar_assets(const QString& nueva) {
    std::lock_guard g(m);
    carpeta() = absoluta(nueva);
}

}  // namespace tpv::ui_rutas
