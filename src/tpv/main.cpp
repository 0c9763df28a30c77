// Program entry: brings the system up in a fixed order and takes it down again.
#include "tpv/ui/programa.h"

#include <exception>
#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The heap as start-up uses it. One heap for every thread: only the window's thread is busy,
// and a heap per thread (the print and VeriFactu threads, the font reader) would each take fresh
// memory. And the couple of megabytes the first screen takes are asked of the kernel in one
// go, which costs far less than a fault on every new page (markedly so in a virtual machine);
// they stay with the heap for the screens that follow.
void preparar_monticulo() {
    constexpr std::size_t INICIAL = 2u << 20;
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TRIM_THRESHOLD, 2 * INICIAL);     // freed memory at the heap's top is kept below this
    mallopt(M_MMAP_THRESHOLD, INICIAL + 4096);  // so that the block below comes from the heap
    if (void* bloque = std::malloc(INICIAL)) {
        constexpr std::uintptr_t PAGINA = 4096;
        const auto inicio = (reinterpret_cast<std::uintptr_t>(bloque) + PAGINA - 1) & ~(PAGINA - 1);
        const auto fin = (reinterpret_cast<std::uintptr_t>(bloque) + INICIAL) & ~(PAGINA - 1);
#ifdef MADV_POPULATE_WRITE
        madvise(reinterpret_cast<void*>(inicio), fin - inicio, MADV_POPULATE_WRITE);  // kernels before 5.14: nothing
#endif
        std::free(bloque);
    }
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // glibc's own starting value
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
