// Typed text cleaning: HTML character references, trimming and the cut by code points.
#include "comun.h"

#include "tpv/negocio.h"

using namespace tpv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    if (largo == 0) return 0;
    const qsizetype maximo = datos[0];
    const QString t = fuzz::texto(datos + 1, largo - 1);
    const QString limpio = negocio::_texto(t, maximo);
    TPV_FUZZ_EXIGIR(util::longitud(limpio) <= maximo);
    (void)negocio::_referencias_html(t);
    return 0;
}
