// What interrupted work leaves in the data folder, and the bound on the safety copies.
#include "tpv/copias_interno.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace tpv::copias {

namespace interno {

std::mutex& obras_cerrojo() {
    static std::mutex* m = new std::mutex;  // never freed: a worker may still hold a folder at exit
    return *m;
}

std::set<QString>& obras_vivas() {
    static std::set<QString>* s = new std::set<QString>;
    return *s;
}

}  // namespace interno

using namespace interno;

namespace {

// The work folders no validation or restore of this process holds: a killed one's.
void quitar_obras(const QDir& datos) {
    const std::lock_guard l(obras_cerrojo());
    for (const QString& n : datos.entryList({QStringLiteral("obra-*")}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks |
                                                                          QDir::NoDotAndDotDot)) {
        const QString ruta = datos.filePath(n);
        if (obras_vivas().count(n) || tipo_de(ruta) != fs::file_type::directory) continue;
        QDir(ruta).removeRecursively();
    }
}

// A safety copy as its name dates it: the instant and the free-name number ("-2" is 2, none is 1).
struct Seguridad {
    QString nombre;
    QDateTime hecha;
    int numero = 1;
};

void podar_seguridad(const QDir& datos) {
    static const QRegularExpression NOMBRE(
        QStringLiteral("^antes-de-restaurar-(\\d{4}-\\d{2}-\\d{2}-\\d{6})(?:-(\\d+))?\\.sqlite3$"));
    const QDir carpeta(datos.filePath(QStringLiteral("copias-automaticas")));
    std::vector<Seguridad> hay;
    for (const QString& n : carpeta.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        const auto m = NOMBRE.match(n);
        if (!m.hasMatch()) continue;
        const QDateTime t = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd-HHmmss"));
        if (t.isValid()) hay.push_back({n, t, m.captured(2).isEmpty() ? 1 : m.captured(2).toInt()});
    }
    std::sort(hay.begin(), hay.end(), [](const Seguridad& a, const Seguridad& b) {
        return std::tie(a.hecha, a.numero) > std::tie(b.hecha, b.numero);
    });
    const QDate desde = util::ahora().date().addDays(1 - SEGURIDAD_DIAS);
    std::set<QDate> dias;  // days whose newest copy is kept
    for (std::size_t i = 0; i < hay.size(); ++i) {
        const QDate dia = hay[i].hecha.date();
        const bool primera_del_dia = dias.insert(dia).second;
        if (i < static_cast<std::size_t>(SEGURIDAD_RECIENTES) || dia >= desde || primera_del_dia) continue;
        QFile::remove(carpeta.filePath(hay[i].nombre));
    }
}

}  // namespace

void limpiar_restos() noexcept {
    try {
        const QDir datos(db::carpeta_datos());
        quitar_obras(datos);
        podar_seguridad(datos);
    } catch (...) {
        // Left for the next time.
    }
}

}  // namespace tpv::copias
