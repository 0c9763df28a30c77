// The release server of the update route test, run on the Linux side: the tests' local release
// repository (HTTPS on 127.0.0.1 with the tests' own CA) publishing one newer version, a
// "version.json" signed with a test key and the installer it names with its SHA-256.
//
//   servidor_versiones --instalador FICHERO --version X.Y.Z [--sistema windows|linux]
//                      [--firma-mala | --sha-malo]
//
// --firma-mala signs the manifest with another key than the one announced; --sha-malo gives a
// SHA-256 the installer does not have. Prints "api", "ca" and "clave" lines (what the test's
// program needs to ask it), then serves until SIGTERM or until its standard input closes, and
// prints the path of every request it saw, one "visto" line each, before it ends.
#include "repositorio_prueba.h"

#include "tpv/actualizar.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <string>

using namespace tpv;

namespace {

volatile std::sig_atomic_t parar = 0;

void al_parar(int) { parar = 1; }

int uso(const std::string& motivo) {
    std::cerr << "servidor_versiones: " << motivo
              << "\nuso: servidor_versiones --instalador FICHERO --version X.Y.Z [--sistema windows|linux] "
                 "[--firma-mala | --sha-malo]\n";
    return 2;
}

QString sha256(const QByteArray& datos) {
    unsigned char r[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(datos.constData(), static_cast<size_t>(datos.size()), r, &n, EVP_sha256(), nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(r), static_cast<qsizetype>(n)).toHex());
}

// Until SIGTERM, SIGINT or the end of standard input.
void esperar() {
    char basura[256];
    while (!parar) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int n = ::poll(&p, 1, 200);
        if (n < 0 && errno != EINTR) return;
        if (n > 0 && ::read(STDIN_FILENO, basura, sizeof basura) <= 0) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString instalador, version, sistema = QStringLiteral("windows");
    bool firma_mala = false, sha_malo = false;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool con_valor = i + 1 < args.size();
        if (a == QLatin1String("--instalador") && con_valor) {
            instalador = args[++i];
        } else if (a == QLatin1String("--version") && con_valor) {
            version = args[++i];
        } else if (a == QLatin1String("--sistema") && con_valor) {
            sistema = args[++i];
        } else if (a == QLatin1String("--firma-mala")) {
            firma_mala = true;
        } else if (a == QLatin1String("--sha-malo")) {
            sha_malo = true;
        } else {
            return uso("argumento no válido: " + a.toStdString());
        }
    }
    if (instalador.isEmpty() || version.isEmpty()) return uso("faltan --instalador o --version");
    QFile f(instalador);
    if (!f.open(QIODevice::ReadOnly)) return uso("no se puede leer " + instalador.toStdString());
    const QByteArray bytes = f.readAll();

    std::signal(SIGTERM, al_parar);
    std::signal(SIGINT, al_parar);
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-download is no reason to end

    const pruebas::ClavePrueba clave = pruebas::nueva_clave();
    const QString nombre = QFileInfo(instalador).fileName();
    const nlohmann::ordered_json datos = {
        {"version", version.toStdString()},
        {"notas", "Prueba de la actualización"},
        {"sistemas",
         {{sistema.toStdString(),
           {{"url", ("asset:" + nombre).toStdString()},
            {"sha256", sha256(sha_malo ? bytes + "otro" : bytes).toStdString()}}}}}};
    // A wrong signature: the manifest is signed by a key other than the one the program trusts.
    const QByteArray manifiesto =
        actualizar::firmar_manifiesto(datos, firma_mala ? pruebas::nueva_clave().privada : clave.privada).toUtf8();

    pruebas::RepositorioPrueba repositorio;
    repositorio.publicar({{QStringLiteral("version.json"), manifiesto}, {nombre, bytes}});
    std::cout << "api " << repositorio.servidor().base().toStdString() << "\n"
              << "ca " << repositorio.servidor().ca().toStdString() << "\n"
              << "clave " << clave.publica.toStdString() << std::endl;

    esperar();
    for (const pruebas::PeticionVista& v : repositorio.servidor().vistas())
        std::cout << "visto " << v.ruta.toStdString() << "\n";
    std::cout.flush();
    return 0;
}
