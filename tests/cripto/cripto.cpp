// libcrypto in a process linked as the program is (no OpenSSL at link time): not loaded at
// start, loaded by the first PIN hashing, and still one copy after libcurl brought its TLS
// libraries along for an HTTPS request. Exit status 0 when all holds; the reason on stderr.
//
//   prueba_cripto <https address> <CA file>

#include "tpv/github.h"
#include "tpv/negocio.h"

#include <QFile>

#include <cstdio>
#include <exception>

namespace {

QString ca_de_prueba;

// Libraries loaded as `nombre`: each load maps the file's first page once.
int cargas(const QByteArray& nombre) {
    QFile mapas(QStringLiteral("/proc/self/maps"));
    if (!mapas.open(QIODevice::ReadOnly)) return -1;
    int n = 0;
    for (const QByteArray& linea : mapas.readAll().split('\n')) {
        const QList<QByteArray> campos = linea.simplified().split(' ');
        if (campos.size() >= 6 && campos[2].toULongLong(nullptr, 16) == 0 && campos[5].endsWith("/" + nombre)) ++n;
    }
    return n;
}

bool comprobar(bool cumple, const char* que) {
    if (!cumple) std::fprintf(stderr, "%s\n", que);
    return cumple;
}

}  // namespace

// The update origin of this program: the local server's CA.
namespace tpv::github {
const Origen& _origen() {
    static const Origen o{QString(), ca_de_prueba, QString()};
    return o;
}
}  // namespace tpv::github

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ca_de_prueba = QString::fromLocal8Bit(argv[2]);
    try {
        if (!comprobar(cargas("libcrypto.so.3") == 0, "libcrypto ya estaba cargada al empezar")) return 1;
        if (!comprobar(tpv::negocio::_pin_correcto(tpv::negocio::_hash(QStringLiteral("2468")), QStringLiteral("2468")),
                       "el PIN no coincide con su resumen"))
            return 1;
        if (!comprobar(cargas("libcrypto.so.3") == 1, "libcrypto no se cargó una vez con el PIN")) return 1;
        if (!comprobar(tpv::github::_obtener(QString::fromLocal8Bit(argv[1]), {}, {}, 20) == "hola",
                       "la respuesta HTTPS no llegó entera"))
            return 1;
        if (!comprobar(cargas("libssl.so.3") == 1, "libcurl no cargó libssl")) return 1;
        if (!comprobar(cargas("libcrypto.so.3") == 1, "hay más de una libcrypto cargada")) return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
