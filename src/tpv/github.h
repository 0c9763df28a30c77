#pragma once
// Read access to the maker's private release repository through the GitHub REST API,
// and the one HTTPS GET the update services share.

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

using Cabeceras = std::vector<std::pair<QByteArray, QByteArray>>;

// One GET of a full HTTPS address; redirects are followed, and `privadas` (the credentials)
// go only to the host first asked. `timeout` (whole seconds) limits connecting and each wait
// for data. Any failure, an HTTP status that is no success included, throws TpvError
// "Sin conexión con el servidor de actualizaciones (…)"; no header value ever appears in it.
QByteArray _obtener(const QString& url, const Cabeceras& cabeceras, const Cabeceras& privadas, int timeout);

// --- release repository ---------------------------------------------------------------

// True when an access token (setting descargas_token) is stored; no network access.
bool configurado();
// Authenticated GET with the four headers of the API; the token is read at the moment.
QByteArray _pedir(const QString& url, const QString& accept = QStringLiteral("application/vnd.github+json"),
                  int timeout = 30);
// Content of the asset `nombre` of the latest release; `timeout` applies to the file only.
// A listing that is no JSON, or assets without "name"/"url", throw the JSON reader's error.
QByteArray asset(const QString& nombre, int timeout = 30);

}  // namespace tpv::github
