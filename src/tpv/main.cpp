// Program entry: brings the system up in a fixed order and takes it down again.
#include "tpv/fallos.h"
#include "tpv/ui/programa.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    try {
        tpv::ui::Programa programa(argc, argv);
        return programa.ejecutar();
    } catch (const std::exception& e) {
        std::cerr << "Tamiset TPV no pudo arrancar: " << tpv::fallos::frase(e).toStdString() << std::endl;
    } catch (...) {
        std::cerr << "Tamiset TPV no pudo arrancar: fallo desconocido" << std::endl;
    }
    return 1;
}
