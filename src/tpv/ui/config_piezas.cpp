#include "tpv/ui/config_piezas.h"

#include "tpv/util.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace tpv::ui::config_ {

QTableWidget* tabla(const QStringList& cabeceras) {
    auto* t = new QTableWidget(0, static_cast<int>(cabeceras.size()));
    t->setHorizontalHeaderLabels(cabeceras);
    t->verticalHeader()->hide();
    t->setShowGrid(false);
    t->setAlternatingRowColors(true);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->setDefaultSectionSize(58);
    return t;
}

void celda(QTableWidget* t, int fila, int col, const QString& texto, bool num) {
    auto* item = new QTableWidgetItem(texto);
    if (num) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    t->setItem(fila, col, item);
}

QWidget* acciones(std::initializer_list<QPushButton*> botones) {
    auto* w = new QWidget;
    auto* lay = new QHBoxLayout(w);
    lay->setContentsMargins(4, 0, 4, 0);
    for (QPushButton* b : botones)
        if (b) lay->addWidget(b);
    lay->addStretch(1);
    return w;
}

QString fdia(const QString& fecha) {
    QStringList partes = fecha.left(10).split(u'-');
    std::reverse(partes.begin(), partes.end());
    return partes.join(u'/');
}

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
    return dur;
}

QString num_editable(double x) {
    QString s = util::num_es(x, 3).remove(u'.');
    while (s.endsWith(u'0')) s.chop(1);
    if (s.endsWith(u',')) s.chop(1);
    return s;
}

}  // namespace tpv::ui::config_
