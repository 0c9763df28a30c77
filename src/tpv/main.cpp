// Program entry: brings the system up in a fixed order and takes it down again.
#include "tpv/ui/programa.h"

#include <exception>
#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // One heap for every thread: only the window's thread is busy, and a heap per thread (the
    // print and VeriFactu threads, the font reader) would each take fresh memory at start-up.
    mallopt(M_ARENA_MAX, 1);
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
