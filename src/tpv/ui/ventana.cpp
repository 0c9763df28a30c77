#include "tpv/ui/ventana.h"

#include "tpv/ui/comun.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tpv::ui {

VentanaPrincipal::VentanaPrincipal() {
    comun::fijar_ventana(this);
    setWindowTitle(QStringLiteral("Tamiset TPV"));
    auto* raiz = new QWidget;
    raiz->setObjectName(QStringLiteral("raiz"));
    auto* lay = new QVBoxLayout(raiz);
    auto* rotulo = comun::etiqueta(QStringLiteral("Tamiset TPV"));
    rotulo->setAlignment(Qt::AlignCenter);
    lay->addWidget(rotulo);
    setCentralWidget(raiz);
    _alerta = new comun::Alerta(raiz);
}

void VentanaPrincipal::buscar_version() {
    // The release check arrives with the updates service.
}

void VentanaPrincipal::alerta(const QString& msg) { _alerta->mostrar(msg); }

void VentanaPrincipal::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (_alerta->isVisible()) _alerta->move((width() - _alerta->width()) / 2, 66);
}

}  // namespace tpv::ui
