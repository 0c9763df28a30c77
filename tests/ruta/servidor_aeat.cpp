// The tax agency's stand-in for a road test run elsewhere (the Windows program under Wine):
// makes the test PKI in the folder it is given, serves TLS on 127.0.0.1 demanding the client
// certificate, accepts every record it is sent and keeps each request in a file there.
//
//   servidor_aeat <carpeta>
//
// Prints, one a line, the variables the road test reads (port, CA, client container, requests
// folder), then runs until SIGTERM or until its standard input closes.
#include "verifactu_red.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

using namespace tpv::pruebas;

namespace {

int fallar(const QString& motivo) {
    std::fprintf(stderr, "servidor_aeat: %s\n", qPrintable(motivo));
    return 1;
}

// Until a stop signal arrives or standard input reaches its end.
void esperar_fin(const sigset_t& senales) {
    const int sfd = ::signalfd(-1, &senales, 0);
    pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {sfd, POLLIN, 0}};
    char buf[256];
    while (::poll(p, 2, -1) >= 0 || errno == EINTR) {
        if (p[1].revents) break;
        if (p[0].revents && ::read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
    ::close(sfd);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return fallar(QStringLiteral("uso: servidor_aeat <carpeta>"));
    const QString carpeta = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString peticiones = carpeta + QStringLiteral("/peticiones");
    if (!QDir().mkpath(peticiones)) return fallar(QStringLiteral("no se pudo crear ") + peticiones);
    Certificados cert;
    if (const QString e = cert.crear(carpeta); !e.isEmpty()) return fallar(e);
    const QString cliente = carpeta + QStringLiteral("/cliente.p12");
    QFile f(cliente);
    if (!f.open(QIODevice::WriteOnly) || f.write(cert.p12) != cert.p12.size())
        return fallar(QStringLiteral("no se pudo escribir ") + cliente);
    f.close();

    // Signals blocked before the server's thread exists, so only signalfd sees them.
    sigset_t senales;
    sigemptyset(&senales);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&senales, s);
    pthread_sigmask(SIG_BLOCK, &senales, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Servidor servidor(cert.servidor, cert.servidor_clave, cert.ca);
    int n = 0;  // touched on the server's thread only
    servidor.contestar_con([&](const Peticion& p) {
        if (!guardar_peticion(peticiones, ++n, p)) std::fprintf(stderr, "servidor_aeat: petición %d sin guardar\n", n);
        return aceptar_todo(p);
    });
    std::printf("TPV_RUTA_AEAT_PUERTO=%d\nTPV_RUTA_AEAT_CA=%s\nTPV_RUTA_AEAT_CLIENTE=%s\nTPV_RUTA_AEAT_PETICIONES=%s\n",
                servidor.puerto(), qPrintable(cert.ca), qPrintable(cliente), qPrintable(peticiones));
    std::fflush(stdout);
    esperar_fin(senales);
    return 0;
}
