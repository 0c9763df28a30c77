// Makes the data folder a start campaign starts the program on: a business set up ("negocio"),
// or one with a long sales history ("historial N", N invoices).
#include "historia.h"

#include "tpv/db.h"
#include "tpv/negocio.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[2], "negocio") != 0 && std::strcmp(argv[2], "historial") != 0)) {
        std::fprintf(stderr, "uso: %s CARPETA negocio|historial [FACTURAS]\n", argv[0]);
        return 2;
    }
    try {
        qputenv("TAMISET_TPV_DATOS", QByteArray(argv[1]));
        tpv::db::abrir();
        tpv::negocio::instalar(QStringLiteral("Bar Casa Pepe S.L."), QStringLiteral("B12345674"),
                               QStringLiteral("Calle Mayor 1, Valencia"), QStringLiteral("Ana García"),
                               QStringLiteral("1234"), QStringLiteral("bar"));
        if (std::strcmp(argv[2], "historial") == 0) tpv::banco::historial(argc > 3 ? std::atoi(argv[3]) : 100000, 3);
        tpv::db::cerrar();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no se pudo preparar %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
