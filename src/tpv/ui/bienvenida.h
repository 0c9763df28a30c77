#pragma once
// The first-run screen: business type, fiscal data and the owner's PIN; installs the
// business with its example data and signs the owner in.

#include <QMap>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPushButton;

namespace tpv::ui {

class VentanaPrincipal;

class BienvenidaVista : public QWidget {
    Q_OBJECT
public:
    explicit BienvenidaVista(VentanaPrincipal* app);
    void elegir_tipo(const QString& clave);
    void empezar();

    VentanaPrincipal* app;
    std::optional<QString> tipo;
    QMap<QString, QPushButton*> botones_tipo;
    QLineEdit* nombre;
    QLineEdit* nif;
    QLineEdit* dir_;
    QLineEdit* admin;
    QLineEdit* pin;
    QLineEdit* pin2;
};

}  // namespace tpv::ui
