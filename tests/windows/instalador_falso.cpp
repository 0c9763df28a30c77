// Stands in for the installer in the Windows tests: writes the command line it was started
// with, in UTF-8, to the file named in TPV_INSTALADOR_INFORME.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    wchar_t informe[MAX_PATH] = {};
    if (!GetEnvironmentVariableW(L"TPV_INSTALADOR_INFORME", informe, MAX_PATH)) return 2;
    const wchar_t* linea = GetCommandLineW();
    const int n = WideCharToMultiByte(CP_UTF8, 0, linea, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, linea, -1, utf8.data(), n, nullptr, nullptr);
    FILE* f = _wfopen(informe, L"wb");
    if (!f) return 3;
    std::fwrite(utf8.data(), 1, utf8.size(), f);
    std::fclose(f);
    return 0;
}
