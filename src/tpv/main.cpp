// Program entry: brings the system up in a fixed order and takes it down again.
#include "tpv/ui/programa.h"

#include <exception>
#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace {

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
    constexpr std::uintptr_t PAGINA = 4096;
    const auto inicio = (reinterpret_cast<std::uintptr_t>(bloque) + PAGINA - 1) & ~(PAGINA - 1);
    const auto fin = (reinterpret_cast<std::uintptr_t>(bloque) + INICIAL) & ~(PAGINA - 1);
    try {
        // Only maps the pages in: harmless beside the window's thread writing to them.
        std::thread([inicio, fin] {
            madvise(reinterpret_cast<void*>(inicio), fin - inicio, MADV_POPULATE_WRITE);  // before 5.14: nothing
        }).detach();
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
