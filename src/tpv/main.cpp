// Program entry: brings the system up in a fixed order and takes it down again.
#include "tpv/db.h"
#include "tpv/impresion.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/ventana.h"
#include "tpv/util.h"
#include "tpv/verifactu.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace {

int principal(int argc, char** argv) {
    using namespace tpv;
    db::abrir();
    const db::Json primer_uso = db::ajuste(QStringLiteral("fecha_primer_uso"));
    if (primer_uso.is_null() || primer_uso == "")
        db::ajustar(QStringLiteral("fecha_primer_uso"), util::hoy_texto().toStdString());

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tamiset TPV"));
    ui::tema::cargar(app);

    impresion::Impresor impresor;
    verifactu::EnvioVerifactu envio;
    impresor.start();
    envio.start();

    ui::VentanaPrincipal ventana;
    ventana.showMaximized();

    const bool comprobar =
        std::any_of(argv, argv + argc, [](const char* a) { return std::strcmp(a, "--comprobar") == 0; });
    if (comprobar)
        QTimer::singleShot(1500, &app, &QCoreApplication::quit);
    else
        ventana.buscar_version();

    const int codigo = app.exec();

    impresor.parar().set();
    envio.parar().set();
    db::cerrar();
    return codigo;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return principal(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "Tamiset TPV no pudo arrancar: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Tamiset TPV no pudo arrancar: fallo desconocido" << std::endl;
    }
    return 1;
}
