#pragma once
// Fixture of the update tests: a local HTTPS release repository, a test key pair in place of
// the maker's, and the update origin of the test program pointed at them.

#include "base.h"
#include "servidor_https.h"

#include "tpv/actualizar.h"
#include "tpv/github.h"

#include <map>
#include <memory>
#include <mutex>

namespace tpv::pruebas {

// The update origin the test program links in place of the program's own.
github::Origen& origen_prueba();

struct ClavePrueba {
    QByteArray privada;  // raw 32 bytes
    QString publica;     // base64 of the raw 32 bytes
};
ClavePrueba nueva_clave();

inline const QByteArray TOKEN = "ghp_SECRETO_de_prueba_7Q2";
inline const QString REPO = QStringLiteral("tamiset/publicaciones");

class ConRepositorio : public ConBaseDeDatos {
protected:
    void SetUp() override;
    void TearDown() override;

    // Answers `ruta` (path on the server) with `r` from now on.
    void responder(const QByteArray& ruta, RespuestaHttp r);
    // The latest release lists these assets; each asset's API address redirects to the second
    // host name ("localhost"), which serves the bytes.
    void publicar(const std::vector<std::pair<QString, QByteArray>>& assets);
    // Path of the latest-release request.
    static QByteArray ruta_ultima() { return "/repos/" + REPO.toUtf8() + "/releases/latest"; }
    // "version.json" for `datos`, signed with the test key.
    QByteArray manifiesto(const nlohmann::ordered_json& datos) const;
    // Requests the server saw for a path (by prefix).
    std::vector<PeticionVista> vistas_de(const QByteArray& prefijo) const;

    ClavePrueba clave = nueva_clave();
    std::unique_ptr<ServidorHttps> servidor;

private:
    mutable std::mutex cerrojo_;
    std::map<QByteArray, RespuestaHttp> rutas_;
};

}  // namespace tpv::pruebas
