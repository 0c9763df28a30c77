#pragma once
// The PIN sign-in dialog: a tile per member of staff, PIN marks and a large keypad.

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"

#include <QMap>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace tpv::ui {

class DialogoIdentificar : public comun::Dialogo {
    Q_OBJECT
public:
    // With `solo_admin` only administrators are offered and accepted.
    DialogoIdentificar(QWidget* padre, bool solo_admin = false);

    void elegir(const negocio::UsuarioTpv& u);
    void pintar();
    // The chosen user's known PIN length, if any.
    std::optional<long long> _largo() const;
    QList<QLabel*> marcas_visibles() const;
    void pulsar(const QString& k);
    void entrar();
    bool _teclas(QKeyEvent* e);

    bool solo_admin;
    negocio::Op operador;
    std::vector<negocio::UsuarioTpv> usuarios;
    std::optional<negocio::UsuarioTpv> elegido;
    QString pin;
    QMap<QString, QPushButton*> bots;
    QLabel* texto;
    QHBoxLayout* puntos;
    QList<QLabel*> marcas;
    comun::Teclado* teclado;

private:
    int limite() const;
};

}  // namespace tpv::ui
