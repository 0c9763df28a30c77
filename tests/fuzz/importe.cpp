// Amounts and quantities typed at the till, and the float and integer grammars under them.
#include "comun.h"

#include "tpv/util.h"

#include <cmath>
#include <cstring>

using namespace tpv;

namespace {

// A reader's result: finite, not negative, already rounded to its decimals.
void leer(double (*lector)(const util::Entrada&), const util::Entrada& v, int decimales) {
    try {
        const double x = lector(v);
        TPV_FUZZ_EXIGIR(std::isfinite(x) && x >= 0);
        TPV_FUZZ_EXIGIR(util::redondear(x, decimales) == x);
        TPV_FUZZ_EXIGIR(!util::num_es(x, decimales).isEmpty());
    } catch (const TpvError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    const QString t = fuzz::texto(datos, largo);
    leer(util::importe, t, 2);
    leer(util::cantidad, t, 3);
    leer(util::cantidad_stock, t, 3);

    // Eight bytes also stand for a double handed in by a screen.
    if (largo == sizeof(double)) {
        double x;
        std::memcpy(&x, datos, sizeof x);
        leer(util::importe, x, 2);
        leer(util::cantidad, x, 3);
        if (std::isfinite(x)) {
            (void)util::num_es(x, 2);
            (void)util::cant_es(x);
        }
    }

    // The shortest text of a number reads back as the same number.
    if (const auto x = util::leer_real(t); x && !std::isnan(*x)) {
        const auto otra = util::leer_real(QString::fromStdString(util::repr(*x)));
        TPV_FUZZ_EXIGIR(otra && *otra == *x && std::signbit(*otra) == std::signbit(*x));
    }
    try {
        (void)util::cant_es(t);
    } catch (const TpvError&) {
    }
    if (const auto n = util::leer_entero(t))
        TPV_FUZZ_EXIGIR(util::leer_entero(QString::number(*n)) == n);
    return 0;
}
