#pragma once
// Read access to the maker's private release repository through the GitHub REST API,
// and the one HTTPS GET the update services share.

#include "tpv/http.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace tpv::github {

// Root of the REST API; request paths beginning with "/" are appended.
inline constexpr const char* API = "https://api.github.com";

// --- where updates come from -------------------------------------------------------

// The API root, an extra CA file to trust (empty: the system's store only) and the
// base64 public key of the manifests. The program's own definition gives the constants;
// only the test program links another one, pointing at its local server.
struct Origen {
    QString api;
    QString ca;
    QString clave;
};
const Origen& _origen();

// --- HTTP ---------------------------------------------------------------------------------

using Cabeceras = http::Cabeceras;

// A listing or a manifest: 30 s to connect and for each wait for data, 2 minutes in all, 4 MB.
inline constexpr http::Limites LIMITES{.respuesta = 4 * 1024 * 1024, .total = 120, .conexion = 30, .parada = 30};

// One GET of a full HTTPS address within `limites`; redirects are followed, and `privadas` (the
// credentials) go only to the host first asked. Any failure, an HTTP status that is no success
// included, throws TpvError "Sin conexión con el servidor de actualizaciones (…)", a body past
// its bound "La respuesta del servidor de actualizaciones es demasiado grande (más de …)"; no
// header value ever appears in them.
QByteArray _obtener(const QString& url, const Cabeceras& cabeceras, const Cabeceras& privadas,
                    const http::Limites& limites);

// --- release repository ---------------------------------------------------------------

// True when an access token (setting descargas_token) is stored; no network access.
bool configurado();
// Authenticated GET with the four headers of the API; the token is read at the moment.
QByteArray _pedir(const QString& url, const QString& accept = QStringLiteral("application/vnd.github+json"),
                  const http::Limites& limites = LIMITES);
// Content of the asset `nombre` of the latest release; `limites` apply to the file only.
// A listing that is no JSON, or assets without "name"/"url", throw the JSON reader's error.
QByteArray asset(const QString& nombre, const http::Limites& limites = LIMITES);

}  // namespace tpv::github
