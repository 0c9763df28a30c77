#include "tpv/ui_rutas.h"

#include <filesystem>
#include <mutex>

namespace tpv::ui_rutas {

namespace {
std::mutex m;
QString& carpeta() {
    static auto* c = new QString();
    return *c;
}
}  // namespace

QString ASSETS() {
    std::lock_guard g(m);
    QString& c = carpeta();
    if (c.isEmpty()) {
        std::error_code ec;
        const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
        const auto assets = std::filesystem::weakly_canonical(exe.parent_path() / "assets", ec);
        c = QString::fromStdString(assets.string());
    }
    return c;
}

void fijar_assets(const QString& nueva) {
    std::lock_guard g(m);
    std::error_code ec;
    carpeta() = QString::fromStdString(std::filesystem::weakly_canonical(nueva.toStdString(), ec).string());
}

}  // namespace tpv::ui_rutas
