// The Windows drive functions behind the drive list; built only on Windows.
#ifdef _WIN32

#include "tpv/copias.h"

#include <windows.h>

namespace tpv::copias {

namespace {

const wchar_t* ancho(const QString& s) { return reinterpret_cast<const wchar_t*>(s.utf16()); }

std::uint32_t logicas() { return static_cast<std::uint32_t>(GetLogicalDrives()); }

unsigned tipo(const QString& raiz) { return GetDriveTypeW(ancho(raiz)); }

QString etiqueta(const QString& raiz) {
    wchar_t nombre[261] = {};
    // A card reader without a card fails here: the label then stays empty.
    GetVolumeInformationW(ancho(raiz), nombre, 261, nullptr, nullptr, nullptr, nullptr, 0);
    return QString::fromWCharArray(nombre);
}

}  // namespace

const FuncionesUnidades& funciones_windows() {
    static const FuncionesUnidades f{logicas, tipo, etiqueta};
    return f;
}

}  // namespace tpv::copias

#endif
