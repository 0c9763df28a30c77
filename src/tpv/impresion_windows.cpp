// The print spooler's entry points, taken from "winspool.drv" at run time;
// built only on Windows.
#ifdef _WIN32

#include "tpv/impresion.h"

#include <windows.h>

#include <mutex>
#include <optional>

namespace tpv::impresion {

namespace {

template <class T>
bool tomar(HMODULE biblioteca, const char* nombre, T& destino) {
    destino = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(biblioteca, nombre)));
    return destino != nullptr;
}

}  // namespace

const Spooler& _spooler_windows() {
    static std::mutex m;
    static std::optional<Spooler> tabla;  // filled once; a failed load is tried again next time
    std::lock_guard g(m);
    if (tabla) return *tabla;
    const HMODULE b = LoadLibraryW(L"winspool.drv");
    Spooler s{};
    if (!b || !tomar(b, "EnumPrintersW", s.EnumPrintersW) || !tomar(b, "DeviceCapabilitiesW", s.DeviceCapabilitiesW) ||
        !tomar(b, "GetDefaultPrinterW", s.GetDefaultPrinterW) || !tomar(b, "OpenPrinterW", s.OpenPrinterW) ||
        !tomar(b, "StartDocPrinterW", s.StartDocPrinterW) || !tomar(b, "StartPagePrinter", s.StartPagePrinter) ||
        !tomar(b, "WritePrinter", s.WritePrinter) || !tomar(b, "EndPagePrinter", s.EndPagePrinter) ||
        !tomar(b, "EndDocPrinter", s.EndDocPrinter) || !tomar(b, "ClosePrinter", s.ClosePrinter))
        throw ErrorImpresora(QStringLiteral("No se puede usar el sistema de impresión de Windows (winspool.drv)"));
    tabla = s;
    return *tabla;
}

}  // namespace tpv::impresion

#endif  // _WIN32
