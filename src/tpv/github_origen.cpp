// The program's update origin: the public API, the system's CA store and the maker's key.
// Kept alone in this file so the test program can link its own in its place.
#include "tpv/actualizar.h"
#include "tpv/github.h"

namespace tpv::github {

const Origen& _origen() {
    // Never freed: an update check still running at exit may read it.
    static const Origen* o = new Origen{QString::fromLatin1(API), QString(), QString::fromLatin1(actualizar::CLAVE_PUBLICA)};
    return *o;
}

}  // namespace tpv::github
