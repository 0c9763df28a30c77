#pragma once
// Answering a modal dialog from a screen test: the test arms the answer, then taps what opens
// the dialog, whose exec() only returns once the answer closes it.

#include "tpv/ui/comun.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <type_traits>

namespace tpv::pruebas {

namespace detalle {

struct Espera {
    QList<QPointer<QWidget>> ya_abiertas;  // on screen when the answer was armed
    QString titulo;
    QByteArray prueba;  // the test function that armed it
    QDeadlineTimer fin;
};

// The dialog the answer is for: the active modal one, newly opened, of type T and title, and
// never the notice of a job under way (it goes by itself).
template <class T>
T* buscado(const Espera& e) {
    QWidget* w = QApplication::activeModalWidget();
    auto* d = dynamic_cast<T*>(w);
    if (!d || !w->isVisible() || ui::comun::esperando() || !w->windowTitle().startsWith(e.titulo)) return nullptr;
    for (const auto& p : e.ya_abiertas)
        if (p == w) return nullptr;
    return d;
}

template <class T>
void buscar(std::shared_ptr<Espera> e, std::function<void(T*)> accion) {
    QTimer::singleShot(10, [e = std::move(e), accion = std::move(accion)]() mutable {
        if (QTest::currentTestFunction() != e->prueba) return;  // that test is over
        T* d = buscado<T>(*e);
        if (!d) {
            if (e->fin.hasExpired())
                QTest::qFail(qPrintable(QStringLiteral("no se abrió el diálogo «%1»").arg(e->titulo)), __FILE__,
                             __LINE__);
            else
                buscar<T>(std::move(e), std::move(accion));
            return;
        }
        QPointer<QWidget> w(d);
        accion(d);
        // A check that failed inside left the dialog open: closed, so the tap that opened it returns.
        if (QTest::currentTestFailed() && w && w->isVisible()) {
            if (auto* q = qobject_cast<QDialog*>(w.data()))
                q->reject();
            else
                w->close();
        }
    });
}

}  // namespace detalle

// Runs `accion` on the next modal dialog to open after this call: of type T, its title starting
// with `titulo` when given. It waits for it at most `espera_ms`; one that never opens fails the
// test by its title.
template <class T = QWidget>
void al_abrirse(std::function<void(std::type_identity_t<T>*)> accion, const QString& titulo = {},
                int espera_ms = 20000) {
    auto e = std::make_shared<detalle::Espera>();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) e->ya_abiertas.append(w);
    e->titulo = titulo;
    e->prueba = QTest::currentTestFunction();
    e->fin = QDeadlineTimer(espera_ms);
    detalle::buscar<T>(std::move(e), std::move(accion));
}

}  // namespace tpv::pruebas
