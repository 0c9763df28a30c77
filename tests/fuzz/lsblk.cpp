// Removable drives in whatever JSON lsblk (or something in its place on PATH) prints.
#include "comun.h"

#include "tpv/copias.h"

#include <nlohmann/json.hpp>

using namespace tpv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    const auto* p = reinterpret_cast<const char*>(datos);
    const util::Json j = util::Json::parse(p, p + largo, nullptr, false);
    if (j.is_discarded()) return 0;
    // Called on the window thread with no handler around it: it must never throw.
    for (const copias::Unidad& u : copias::extraibles_de_lsblk(j)) TPV_FUZZ_EXIGIR(!u.ruta.isEmpty());
    return 0;
}
