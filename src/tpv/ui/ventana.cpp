#include "tpv/ui/ventana.h"

#include <QLabel>

namespace tpv::ui {

VentanaPrincipal::VentanaPrincipal() {
    setWindowTitle(QStringLiteral("Tamiset TPV"));
    auto* rotulo = new QLabel(QStringLiteral("Tamiset TPV"), this);
    rotulo->setTextFormat(Qt::PlainText);
    rotulo->setAlignment(Qt::AlignCenter);
    setCentralWidget(rotulo);
}

void VentanaPrincipal::buscar_version() {
    // The release check arrives with the updates service.
}

}  // namespace tpv::ui
