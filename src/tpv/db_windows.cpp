// Windows half of the data folder's lock; built only on Windows.
#ifdef _WIN32

#include "tpv/db.h"

#include <QDir>

#include <windows.h>

#include <cstdio>
#include <string>
#include <system_error>

namespace tpv::db {

namespace {
// The locked byte lies far past the text: a second start can still read the holder's id.
constexpr DWORD DESPLAZAMIENTO_ALTO = 1;
}  // namespace

std::intptr_t _bloquear(const QString& ruta) {
    const std::wstring nombre = QDir::toNativeSeparators(ruta).toStdWString();
    // Shared for reading and writing, so that a second start can read the id and touch the file;
    // not inheritable, so the installer and other children never hold it.
    const HANDLE h = CreateFileW(nombre.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), ruta.toStdString());
    OVERLAPPED donde{};
    donde.OffsetHigh = DESPLAZAMIENTO_ALTO;
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &donde)) {
        const DWORD e = GetLastError();
        if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) {
            CloseHandle(h);
            return CerrojoCarpeta::LIBRE;
        }
        std::fprintf(stderr, "Tamiset TPV: la carpeta de datos no admite cerrojos (%s); se arranca sin él\n",
                     std::system_category().message(static_cast<int>(e)).c_str());
        return reinterpret_cast<std::intptr_t>(h);
    }
    // Only for a second start's call: the lock is held whatever happens here.
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD escritos = 0;
    if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(h))
        WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &escritos, nullptr);
    return reinterpret_cast<std::intptr_t>(h);
}

void _soltar(std::intptr_t manejador) {
    // Closing the handle drops the lock with it.
    CloseHandle(reinterpret_cast<HANDLE>(manejador));
}

void _ceder_primer_plano(std::int64_t pid) {
    // The start the user just made may hand the foreground on; the window it calls then comes up.
    AllowSetForegroundWindow(static_cast<DWORD>(pid));
}

}  // namespace tpv::db

#endif
