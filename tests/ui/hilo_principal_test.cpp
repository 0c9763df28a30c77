// The font reader starts before the application object and uses toolkit objects (its files) on
// its own thread, while the toolkit takes the first thread that uses one for its main thread.
// Starting the reader claims the calling thread, which then builds the application: a toolkit
// object made on another thread meanwhile (as the reader makes) must not take its place.
#include "tpv/ui/tema.h"
#include "tpv/ui_rutas.h"

#include <QApplication>
#include <QFile>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::atomic<bool> otro_hilo_principal{false};

void mensajes(QtMsgType, const QMessageLogContext&, const QString& texto) {
    if (texto.contains(QStringLiteral("not created in the main() thread"))) otro_hilo_principal = true;
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(mensajes);
    // A data folder made without the toolkit, which would claim this thread before the reader does.
    char plantilla[] = "/tmp/hilo_principal_XXXXXX";
    if (!mkdtemp(plantilla)) return 2;
    const std::string carpeta = plantilla;
    setenv("TAMISET_TPV_DATOS", (carpeta + "/datos").c_str(), 1);
    tpv::ui_rutas::fijar_assets(QStringLiteral(TPV_ASSETS_FUENTE));

    tpv::ui::tema::preparar_fuentes();
    std::atomic<bool> archivo_abierto{false}, aplicacion_hecha{false};
    std::thread otro([&] {
        QFile f(QStringLiteral(TPV_ASSETS_FUENTE "/logo.svg"));
        f.open(QIODevice::ReadOnly);
        archivo_abierto = true;
        while (!aplicacion_hecha) std::this_thread::yield();  // alive while the application is built
    });
    while (!archivo_abierto) std::this_thread::yield();
    {
        QApplication app(argc, argv);
        aplicacion_hecha = true;
        otro.join();
        tpv::ui::tema::_registrar_inter();  // the reader's work done before the application goes
    }
    std::filesystem::remove_all(carpeta);
    if (otro_hilo_principal) {
        std::fputs("FALLO: otro hilo pasó a ser el principal del toolkit\n", stderr);
        return 1;
    }
    std::puts("hilo_principal: bien");
    return 0;
}
