#include "tpv/ui/programa.h"

#include "tpv/copias.h"
#include "tpv/db.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/ventana.h"
#include "tpv/util.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace tpv::ui {

Programa::Base::Base() {
    tema::preparar_fuentes();
    db::abrir();
    copias::limpiar_restos();  // what a restore killed half-way left
    copias::anotar_primer_uso();
}

Programa::Programa(int& argc, char** argv) : app_(argc, argv) {
    QApplication::setApplicationName(QStringLiteral("Tamiset TPV"));
    tema::cargar(app_);

    impresor_.start();
    envio_.start();

    ventana_ = std::make_unique<VentanaPrincipal>();
    ventana_->showMaximized();
    atender_llamadas();

    // Says when the window is on screen: start-up is timed to that line, and scripts wait for it.
    QObject::connect(ventana_.get(), &VentanaPrincipal::pintada, &app_,
                     [] { std::cout << "ventana pintada" << std::endl; });
    const bool comprobar =
        std::any_of(argv, argv + argc, [](const char* a) { return std::strcmp(a, "--comprobar") == 0; });
    if (comprobar) {
        QTimer::singleShot(1500, Qt::PreciseTimer, &app_, &QCoreApplication::quit);
    } else {
        ventana_->buscar_version();
    }
}

void Programa::atender_llamadas() {
    // A start that finds the folder in use touches the lock file: this window comes up and says why.
    const QString cerrojo = db::ruta_cerrojo();
    if (!QFileInfo::exists(cerrojo)) return;
    auto* vigia = new QFileSystemWatcher(QStringList{cerrojo}, ventana_.get());
    QObject::connect(vigia, &QFileSystemWatcher::fileChanged, ventana_.get(), [v = ventana_.get()] {
        v->setWindowState((v->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        v->raise();
        v->activateWindow();
        v->alerta(QString::fromUtf8(db::YA_ABIERTO));
    });
}

Programa::~Programa() = default;

int Programa::ejecutar() {
    const int codigo = app_.exec();
    impresor_.parar().set();
    envio_.parar().set();
    db::cerrar();
    return codigo;
}

}  // namespace tpv::ui
