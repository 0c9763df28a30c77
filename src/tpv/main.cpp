// Program entry: brings the system up in a fixed order and takes it down again.
#include "tpv/ui/programa.h"

#include <exception>
#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace {

#ifdef MADV_POPULATE_WRITE
constexpr std::uintptr_t PAGINA = 4096;

// Brings in the pages of [inicio, fin) from a helper thread, in slices from the lowest, where the
// heap hands out its next blocks: the kernel maps each slice, then each page is read once, since
// in a virtual machine the first access to a page from the program costs a fault of its own even
// when the kernel has already mapped it. The read is an instruction of its own, not a C++ access:
// the allocator owns these pages and the window's thread may be writing to them.
void traer_paginas(std::uintptr_t inicio, std::uintptr_t fin) {
    constexpr std::uintptr_t TROZO = 64 * PAGINA;
    for (std::uintptr_t p = inicio; p < fin; p += TROZO) {
        const std::uintptr_t hasta = std::min(fin, p + TROZO);
        madvise(reinterpret_cast<void*>(p), hasta - p, MADV_POPULATE_WRITE);  // before 5.14: nothing
#if defined(__x86_64__)
        for (std::uintptr_t q = p; q < hasta; q += PAGINA) asm volatile("movb (%0), %%al" : : "r"(q) : "al", "memory");
#endif
    }
}
#endif

// The heap as start-up uses it. The few megabytes the first screen takes are asked of the kernel
// at once and brought in by a helper thread while the window's thread goes on: a fault on every
// new page, on the window's thread, costs far more (markedly so in a virtual machine). They stay
// with the heap for the screens that follow. Other threads keep heaps of their own, so that the
// font reader running beside the window's thread never waits for the heap's lock.
void preparar_monticulo() {
    constexpr std::size_t INICIAL = 4u << 20;
    mallopt(M_TRIM_THRESHOLD, 2 * INICIAL);     // freed memory at the heap's top is kept below this
    mallopt(M_MMAP_THRESHOLD, INICIAL + 4096);  // so that the block below comes from the heap
    void* bloque = std::malloc(INICIAL);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // glibc's own starting value
    if (!bloque) return;
#ifdef MADV_POPULATE_WRITE
    const auto inicio = (reinterpret_cast<std::uintptr_t>(bloque) + PAGINA - 1) & ~(PAGINA - 1);
    const auto fin = (reinterpret_cast<std::uintptr_t>(bloque) + INICIAL) & ~(PAGINA - 1);
    try {
        std::thread(traer_paginas, inicio, fin).detach();
    } catch (const std::system_error&) {
        // no thread: the pages come in as they are first written
    }
#endif
    std::free(bloque);  // the pages stay mapped at the heap's top, where the next blocks come from
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    preparar_monticulo();
#endif
    try {
        tpv::ui::Programa programa(argc, argv);
        const int codigo = programa.ejecutar();
        programa.terminar(codigo);
        return codigo;
    } catch (const std::exception& e) {
        std::cerr << "Tamiset TPV no pudo arrancar: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Tamiset TPV no pudo arrancar: fallo desconocido" << std::endl;
    }
    return 1;
}
