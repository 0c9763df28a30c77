#include "tpv/ui/config_piezas.h"

#include "tpv/ui/comun.h"
#include "tpv/util.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace tpv::ui::config_ {

void elegir(QComboBox* c, const QVariant& dato, int si_no) {
    const int i = c->findData(dato);
    c->setCurrentIndex(i >= 0 ? i : si_no);
}

std::optional<QString> dato(const QComboBox* c) {
    if (c->currentIndex() < 0) return std::nullopt;
    return c->currentData().toString();
}

QComboBox* elegir_impuesto(const db::Filas& impuestos) {
    auto* imp = new QComboBox;
    for (const db::Fila& i : impuestos) imp->addItem(i["descripcion"].texto(), i["codimpuesto"].texto());
    return imp;
}

QSpinBox* caja_duracion() {
    auto* dur = new QSpinBox;
    dur->setRange(0, 480);
    dur->setSingleStep(5);
    dur->setSuffix(QStringLiteral(" min"));
    dur->setSpecialValueText(QStringLiteral("—"));
    dur->setAlignment(Qt::AlignCenter);
    // As wide as "480 min" between its two arrows (each a finger wide, with the theme's padding)
    // and no wider: the other fields of its row take the rest.
    dur->ensurePolished();
    dur->setFixedWidth(dur->fontMetrics().horizontalAdvance(QStringLiteral("480 min")) + 2 * (comun::ALTO_TACTIL + 4) + 2 + 16);
    return dur;
}

QString num_editable(double x) {
    QString s = util::num_es(x, 3).remove(u'.');
    while (s.endsWith(u'0')) s.chop(1);
    if (s.endsWith(u',')) s.chop(1);
    return s;
}

}  // namespace tpv::ui::config_
