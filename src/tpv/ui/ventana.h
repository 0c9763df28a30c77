#pragma once
// The main window that holds every screen.

#include <QMainWindow>

namespace tpv::ui {

namespace comun {
class Alerta;
}

class VentanaPrincipal : public QMainWindow {
    Q_OBJECT
public:
    VentanaPrincipal();
    // Starts the check for a newer release in the background and returns at once.
    void buscar_version();
    // Shows `msg` in the floating notice.
    void alerta(const QString& msg);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    comun::Alerta* _alerta;
};

}  // namespace tpv::ui
