// Windows half of the installation: starting the installer. Compiled to nothing elsewhere.
#ifdef _WIN32

#include "tpv/actualizar.h"

#include <QDir>

#include <windows.h>

#include <string>
#include <system_error>

namespace tpv::actualizar {

void _lanzar_instalador(const QString& ruta) {
    // The installer path quoted as one argument, then silent install and restart of the point of sale.
    std::wstring linea = L"\"" + QDir::toNativeSeparators(ruta).toStdWString() + L"\" /S /RELANZAR";
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION proceso{};
    // bInheritHandles FALSE: the installer gets none of the point of sale's handles.
    if (!CreateProcessW(nullptr, linea.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &inicio, &proceso)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), ruta.toStdString());
    }
    CloseHandle(proceso.hThread);
    CloseHandle(proceso.hProcess);
}

}  // namespace tpv::actualizar

#endif
