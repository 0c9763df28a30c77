#pragma once
// Under Wine, TZ tells Wine the zone it reports to Windows programs, but the C runtime would
// also read TZ itself, in its own format, and get it wrong. A Windows PC has no TZ: the runtime
// then asks the system, as it does here once TZ is gone from the process.
#ifdef _WIN32
#include <cstdlib>
#include <ctime>

namespace tpv::pruebas {
inline const bool zona_del_sistema = [] {
    _putenv("TZ=");
    _tzset();
    return true;
}();
}  // namespace tpv::pruebas
#endif
