// Backup validation on database files written from the input: a real copy mutated by
// the fuzzer must be refused with the usual sentence or summarised, never crash.
#include "comun.h"

#include "tpv/copias.h"

#include <QDir>
#include <QFile>

using namespace tpv;

namespace {

QString ruta;

void preparar() { ruta = QDir(db::carpeta_datos()).filePath(QStringLiteral("copia-fuzz.sqlite3")); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    fuzz::con_base(preparar);
    QFile f(ruta);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(fuzz::bytes(datos, largo));
    f.close();
    try {
        const copias::Resumen r = copias::validar(ruta);
        TPV_FUZZ_EXIGIR(r.facturas >= 0 && r.tamano == static_cast<std::int64_t>(largo));
    } catch (const TpvError&) {
    }
    return 0;
}
