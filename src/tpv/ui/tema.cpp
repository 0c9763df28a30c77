#include "tpv/ui/tema.h"

#include "tpv/ui_rutas.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>

namespace tpv::ui::tema {

void cargar(QApplication& app) {
    const QDir assets(ui_rutas::ASSETS());
    // A missing font file just leaves that font out.
    QFontDatabase::addApplicationFont(assets.filePath(QStringLiteral("inter-latin.woff2")));
    QFontDatabase::addApplicationFont(assets.filePath(QStringLiteral("inter-latin-ext.woff2")));
    QFont fuente(QStringLiteral("Inter"));
    fuente.setPixelSize(15);
    app.setFont(fuente);
    app.setWindowIcon(QIcon(assets.filePath(QStringLiteral("logo.svg"))));
}

}  // namespace tpv::ui::tema
