#pragma once
// Shared pieces of the fuzz targets: the input as text, a data folder with an open
// database, and the checks that turn a broken promise into a crash libFuzzer keeps.

#include "tpv/db.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tpv::fuzz {

inline QByteArray bytes(const std::uint8_t* datos, std::size_t largo) {
    return QByteArray(reinterpret_cast<const char*>(datos), static_cast<qsizetype>(largo));
}
inline QString texto(const std::uint8_t* datos, std::size_t largo) { return QString::fromUtf8(bytes(datos, largo)); }

// A data folder of its own with the database open, made once per process; `preparar`
// then fills it. The folder is removed at exit; the database is left open, as the
// thread's own connection is already gone by the time exit handlers run.
template <class F>
void con_base(F&& preparar) {
    static QTemporaryDir* carpeta = [&] {
        auto* c = new QTemporaryDir;
        if (!c->isValid()) std::abort();
        qputenv("TAMISET_TPV_DATOS", c->filePath(QStringLiteral("datos")).toUtf8());
        db::abrir();
        preparar();
        std::atexit([] { delete carpeta; });
        return c;
    }();
    (void)carpeta;
}

// A promise the code under test broke: reported and kept as a crash.
#define TPV_FUZZ_EXIGIR(condicion)                                                               \
    do {                                                                                         \
        if (!(condicion)) {                                                                      \
            std::fprintf(stderr, "%s:%d: no se cumple %s\n", __FILE__, __LINE__, #condicion); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (false)

}  // namespace tpv::fuzz

// Every target runs under the user's locale, as the till does: no number may depend on it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "");
    return 0;
}
