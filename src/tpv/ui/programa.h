#pragma once
// The program as it runs: the database, the application object with its theme, the print
// and VeriFactu threads and the main window, brought up in this order; `ejecutar` runs the
// event loop and takes everything down again in the shutdown order.

#include "tpv/impresion.h"
#include "tpv/verifactu.h"

#include <QApplication>

#include <memory>

namespace tpv::ui {

class VentanaPrincipal;

class Programa {
public:
    // Throws when the data folder or the database cannot be opened, before any window exists.
    Programa(int& argc, char** argv);
    ~Programa();
    Programa(const Programa&) = delete;
    Programa& operator=(const Programa&) = delete;

    // Runs the event loop, then stops the threads and closes the database; the loop's return code.
    int ejecutar();
    VentanaPrincipal& ventana() { return *ventana_; }

private:
    // Brings the window to the front when another start finds the data folder in use.
    void atender_llamadas();

    // Opened before the application object exists, as the first thing of all.
    struct Base {
        Base();
    };
    Base base_;
    QApplication app_;
    impresion::Impresor impresor_;
    verifactu::EnvioVerifactu envio_;
    std::unique_ptr<VentanaPrincipal> ventana_;
};

}  // namespace tpv::ui
