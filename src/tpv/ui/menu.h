#pragma once
// The start menu: large tiles per business type and rights, the X report, the Z closing
// and closing the program.

#include "tpv/ui/ventana.h"

#include <QPushButton>
#include <QScrollArea>

#include <functional>

class QLabel;

namespace tpv::ui {

// A large start-menu button: tinted icon square, title and one line of help.
class Tile : public QPushButton {
    Q_OBJECT
public:
    Tile(const QString& icono, const QString& texto, const QString& ayuda, std::function<void()> fn,
         bool destacado = false);
    // The help line in the warning style.
    void avisar();
    QString titulo;
    QLabel* ayuda;
};

class MenuVista : public QScrollArea, public Pantalla {
    Q_OBJECT
public:
    explicit MenuVista(VentanaPrincipal* app);
    void mostrar(const Opciones& o = {}) override;
    void pintar() override;
    QSize sizeHint() const override;
    void cierre_x();
    void cierre_z();
    void salir();

    VentanaPrincipal* app;
};

}  // namespace tpv::ui
