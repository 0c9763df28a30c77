// The yardstick of ventana_bench: a Qt Widgets program that shows one maximized window, says
// "ventana pintada" once its first frame is out, as "--comprobar" does, and quits 1500 ms later.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include <iostream>

namespace {

class Ventana : public QMainWindow {
protected:
    bool event(QEvent* e) override {
        const bool r = QMainWindow::event(e);
        if (e->type() == QEvent::Paint && !pintada_) {
            pintada_ = true;
            QTimer::singleShot(0, this, [] { std::cout << "ventana pintada" << std::endl; });
        }
        return r;
    }

private:
    bool pintada_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Ventana ventana;
    ventana.showMaximized();
    QTimer::singleShot(1500, Qt::PreciseTimer, &app, &QCoreApplication::quit);
    return app.exec();
}
