#pragma once
// The maker's release repository as the update service asks it, on a local HTTPS server of the
// tests (ServidorHttps): the latest release's listing, and each asset's API address redirecting
// to the second host name ("localhost"), which serves the bytes, as GitHub sends them on to its
// storage. Shared by the update tests and the release server of the Windows update route.

#include "servidor_https.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tpv::pruebas {

inline const QByteArray TOKEN = "ghp_SECRETO_de_prueba_7Q2";
inline const QString REPO = QStringLiteral("tamiset/publicaciones");

// An Ed25519 key pair standing in for the maker's.
struct ClavePrueba {
    QByteArray privada;  // raw 32 bytes
    QString publica;     // base64 of the raw 32 bytes
};
ClavePrueba nueva_clave();

class RepositorioPrueba {
public:
    RepositorioPrueba();  // listening at once; every path answers 404 until published

    ServidorHttps& servidor() { return *servidor_; }
    // Answers `ruta` (path on the server) with `r` from now on.
    void responder(const QByteArray& ruta, RespuestaHttp r);
    // The latest release lists these assets, in this order.
    void publicar(const std::vector<std::pair<QString, QByteArray>>& assets);
    // Path of the latest-release request.
    static QByteArray ruta_ultima() { return "/repos/" + REPO.toUtf8() + "/releases/latest"; }
    // Requests the server saw for a path (by prefix).
    std::vector<PeticionVista> vistas_de(const QByteArray& prefijo) const;

private:
    mutable std::mutex cerrojo_;
    std::map<QByteArray, RespuestaHttp> rutas_;
    std::unique_ptr<ServidorHttps> servidor_;  // last: it stops before the routes it reads go
};

}  // namespace tpv::pruebas
