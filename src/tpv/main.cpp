// Program entry: brings the system up in a fixed order and takes it down again.
#include "tpv/db.h"
#include "tpv/fallos.h"
#include "tpv/ui/programa.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    try {
        // One program per data folder, before the database opens or any thread starts. Started by
        // an update ("--relanzado"), the new version waits for the old one to let go of the folder.
        const bool relanzado =
            std::any_of(argv, argv + argc, [](const char* a) { return std::strcmp(a, "--relanzado") == 0; });
        const tpv::db::CerrojoCarpeta cerrojo(relanzado ? std::chrono::seconds(30) : std::chrono::seconds(0));
        if (!cerrojo.tomado()) {
            std::cerr << tpv::db::YA_ABIERTO << std::endl;
            tpv::db::llamar_al_abierto();
            return 0;
        }
        tpv::ui::Programa programa(argc, argv);
        return programa.ejecutar();
    } catch (const std::exception& e) {
        std::cerr << "Tamiset TPV no pudo arrancar: " << tpv::fallos::frase(e).toStdString() << std::endl;
    } catch (...) {
        std::cerr << "Tamiset TPV no pudo arrancar: fallo desconocido" << std::endl;
    }
    return 1;
}
