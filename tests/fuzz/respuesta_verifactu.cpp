// The agency's replies: whatever comes back from the web service (or a proxy in
// between) is read as a reply or refused with the sender's own errors, never more.
#include "comun.h"

#include "tpv/verifactu.h"

#include <stdexcept>

using namespace tpv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t largo) {
    try {
        (void)verifactu::leer_respuesta(fuzz::texto(datos, largo));
    } catch (const std::runtime_error&) {
        // ErrorEnvio, or a waiting time that is no whole number: the pass reports either and
        // the records stay pending.
    }
    return 0;
}
