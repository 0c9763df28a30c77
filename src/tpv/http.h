#pragma once
// The one HTTP client of the program (libcurl): a single request over HTTP or HTTPS, checked
// against the system's certificate store (or a given CA file), that always ends: a peer that
// stalls, one that trickles and one that sends without end are each cut off by a bound.
// The update service and the VeriFactu sender word its failures after their own context.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tpv::http {

// Bounds of one request. The defaults suit a reply of a few kilobytes.
struct Limites {
    qsizetype respuesta = 4 * 1024 * 1024;  // bytes of the reply's body
    long total = 120;                       // seconds for the whole request
    long conexion = 60;                     // seconds to connect
    long parada = 60;                       // seconds without a byte moving either way, once connected
};

using Cabeceras = std::vector<std::pair<QByteArray, QByteArray>>;

struct Peticion {
    QByteArray url;  // full http(s) address
    // Sent as given; a name with an empty value ("Accept", "") takes away libcurl's own header.
    Cabeceras cabeceras;
    std::optional<QByteArray> cuerpo;  // POSTed when given, else a GET
    QByteArray ca;                     // extra CA file to trust; empty: the system's store only
    // Run on the libcurl handle just before the request goes out (client certificate, ciphers).
    std::function<void(void* curl)> ajustar;
};

// The answer, whatever its status; a redirect is never followed, its target is given.
struct Respuesta {
    long codigo = 0;
    QByteArray motivo;     // reason phrase of the last status line
    QByteArray cuerpo;
    QByteArray ubicacion;  // absolute target of a redirect
};

// A request that got no whole answer. `frase` is Spanish and follows a caller's context:
// "Sin conexión con …: " + frase.
class Fallo : public std::runtime_error {
public:
    enum class Tipo {
        grande,  // the body passed Limites::respuesta
        parada,  // nothing moved for Limites::parada seconds
        tiempo,  // the whole request took Limites::total seconds
        red,     // any other failure, worded by the fallos module
    };
    Fallo(Tipo tipo, const QString& frase) : std::runtime_error(frase.toStdString()), tipo_(tipo), frase_(frase) {}
    Tipo tipo() const { return tipo_; }
    const QString& frase() const { return frase_; }

private:
    Tipo tipo_;
    QString frase_;
};

// One request within `limites` (HTTP/1.1, TLS 1.2 or later with the peer verified, no redirect
// followed); Fallo when it gets no whole answer.
Respuesta pedir(const Peticion& peticion, const Limites& limites);

// "4 MB", "64 KB" or "1000 bytes".
QString tamano(qsizetype bytes);
// "1 segundo", "30 segundos".
QString segundos(long s);

}  // namespace tpv::http
