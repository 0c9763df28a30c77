// The yardstick of ventana_bench: a Qt Widgets program that shows one maximized window and,
// like "--comprobar", quits 1500 ms later.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow ventana;
    ventana.showMaximized();
    QTimer::singleShot(1500, Qt::PreciseTimer, &app, &QCoreApplication::quit);
    return app.exec();
}
