#pragma once
// The main window that holds every screen.

#include <QMainWindow>

namespace tpv::ui {

class VentanaPrincipal : public QMainWindow {
    Q_OBJECT
public:
    VentanaPrincipal();
    // Starts the check for a newer release in the background and returns at once.
    void buscar_version();
};

}  // namespace tpv::ui
