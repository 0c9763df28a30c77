#pragma once
// The application's look: fonts, application font, style sheet and window icon.

class QApplication;

namespace tpv::ui::tema {

void cargar(QApplication& app);

}  // namespace tpv::ui::tema
