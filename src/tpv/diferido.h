#pragma once
// Libraries loaded on their first use instead of at start-up (curl_diferido.cpp,
// cripto_diferido.cpp): their stand-ins find the real functions here.
#ifndef _WIN32

#include <dlfcn.h>

#include <initializer_list>

namespace tpv::diferido {

// The first of `nombres` that loads, its symbols kept out of the global scope; null when none does.
inline void* abrir(std::initializer_list<const char*> nombres) {
    for (const char* nombre : nombres)
        if (void* h = dlopen(nombre, RTLD_NOW | RTLD_LOCAL)) return h;
    return nullptr;
}

// The function `nombre` of `biblioteca`, or null when the library or the function is missing.
template <typename F>
F real(void* biblioteca, const char* nombre) {
    return biblioteca ? reinterpret_cast<F>(dlsym(biblioteca, nombre)) : nullptr;
}

}  // namespace tpv::diferido

// Inside a stand-in for `nombre`: binds `f` to the real function of `biblioteca` once, or
// returns the failure value that follows when there is none.
#define TPV_REAL(biblioteca, nombre, ...)                                                  \
    static const auto f = ::tpv::diferido::real<decltype(&::nombre)>(biblioteca, #nombre); \
    if (!f) return __VA_ARGS__

#endif
