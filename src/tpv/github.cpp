/*
 * Fetches a named file from the latest release of a GitHub repository, with the repository and the
 * token read from the database. `asset` makes two requests through `_pedir`: one for the release's
 * JSON, one for the entry whose name matches. Redirects are followed by `_obtener`, one
 * `una_peticion` per hop, because each hop decides anew whether the private headers go along.
 * Transfer failures become a TpvError whose text passes through `sin_secretos`; JSON errors leave
 * as the library throws them.
 */
#include "tpv/github.h"

#include "tpv/db.h"
#include "tpv/util.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace tpv::github {

namespace {

// Counts redirects followed, not requests: a sixth request may still be sent, and it fails if it
// redirects again.
constexpr int MAX_REDIRECCIONES = 5;

[[noreturn]] void sin_conexion(const QString& motivo) {
    throw TpvError(QStringLiteral("Sin conexión con el servidor de actualizaciones (") + motivo + QLatin1Char(')'));
}

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Parsed address; a text that is no absolute http(s) address is a failure like any other.
Url leer_url(const QByteArray& texto) {
    Url u(curl_url(), curl_url_cleanup);
    if (!u) sin_conexion(QStringLiteral("sin memoria"));
    // With no flags curl does not guess a missing scheme, so "servidor/x" is refused here instead
    // of turning into an http address.
    const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, texto.constData(), 0);
    if (rc != CURLUE_OK) sin_conexion(QStringLiteral("dirección no válida: ") + QString::fromUtf8(curl_url_strerror(rc)));
    return u;
}

QByteArray parte(CURLU* u, CURLUPart p, unsigned flags = 0) {
    char* v = nullptr;
    // A part the address lacks gives an empty array, not a failure. curl allocates the string, so
    // it is copied before curl_free.
    if (curl_url_get(u, p, &v, flags) != CURLUE_OK) return {};
    QByteArray r(v);
    curl_free(v);
    return r;
}

// Scheme, host and port: credentials are sent to this origin only.
QByteArray origen_de(CURLU* u) {
    return parte(u, CURLUPART_SCHEME).toLower() + "://" + parte(u, CURLUPART_HOST).toLower() + ":" +
           parte(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

http::Respuesta una_peticion(CURLU* url, const Cabeceras& cabeceras, const Cabeceras& privadas, bool con_privadas,
                             const http::Limites& limites) {
    http::Peticion p;
    p.url = parte(url, CURLUPART_URL);
    bool con_accept = false;
    // The private headers join the request just when the caller found the origin unchanged;
    // otherwise their place is a null pointer that the loop skips.
    for (const Cabeceras* cs : {&cabeceras, con_privadas ? &privadas : nullptr}) {
        if (!cs) continue;
        for (const auto& c : *cs) {
            con_accept = con_accept || c.first.compare("Accept", Qt::CaseInsensitive) == 0;
            p.cabeceras.push_back(c);
        }
    }
    if (!con_accept) p.cabeceras.emplace_back("Accept", "");  // no media type at all rather than curl's own "*/*"
    p.ca = _origen().ca.toUtf8();
    try {
        return http::pedir(p, limites);
    } catch (const http::Fallo& f) {
        // Told apart because the server did answer; "Sin conexión" would send the user to check
        // the network.
        if (f.tipo() == http::Fallo::Tipo::grande)
            throw TpvError(QStringLiteral("La respuesta del servidor de actualizaciones es demasiado grande (más de ") +
                           http::tamano(limites.respuesta) + u')');
        sin_conexion(f.frase());
    }
}

// A description never carries a credential, even when a server echoes one back.
QString sin_secretos(QString texto, const Cabeceras& privadas) {
    for (const auto& [nombre, valor] : privadas) {
        // Both the whole value and what follows its first space are hidden: for "Bearer abc", also
        // a bare "abc". The whole goes first so that it collapses into one mark. Blank pieces are
        // skipped, as replacing an empty text would match at every position.
        for (QByteArray secreto : {valor, valor.mid(valor.indexOf(' ') + 1)}) {
            if (!secreto.trimmed().isEmpty()) texto.replace(QString::fromUtf8(secreto), QStringLiteral("…"));
        }
    }
    return texto;
}

}  // namespace

QByteArray _obtener(const QString& url, const Cabeceras& cabeceras, const Cabeceras& privadas,
                    const http::Limites& limites) {
    try {
        Url actual = leer_url(url.toUtf8());
        const QByteArray primero = origen_de(actual.get());
        for (int saltos = 0;; ++saltos) {
            // Compared with the first address, not the previous hop, so headers withheld on a
            // foreign host return if a redirect leads back to the starting origin.
            const bool mismo_origen = origen_de(actual.get()) == primero;
            http::Respuesta r = una_peticion(actual.get(), cabeceras, privadas, mismo_origen, limites);
            // A 3xx without a location has nowhere to go and falls through to the error below.
            if (r.codigo >= 300 && r.codigo < 400 && !r.ubicacion.isEmpty()) {
                if (saltos >= MAX_REDIRECCIONES) sin_conexion(QStringLiteral("demasiadas redirecciones"));
                actual = leer_url(r.ubicacion);
                continue;
            }
            if (r.codigo < 200 || r.codigo >= 300) {
                sin_conexion(QStringLiteral("HTTP %1 %2").arg(r.codigo).arg(QString::fromUtf8(r.motivo)).trimmed());
            }
            return r.cuerpo;
        }
    } catch (const TpvError& e) {
        // Wraps the whole loop, so addresses, HTTP reasons and transfer messages are all filtered
        // at this one point.
        throw TpvError(sin_secretos(e.texto(), privadas));
    }
}

bool configurado() {
    return !db::leer(db::clave::descargas_token).isEmpty();
}

QByteArray _pedir(const QString& url, const QString& accept, const http::Limites& limites) {
    // Read again for each request, so a newly saved token applies from the next one.
    const QByteArray token = db::leer(db::clave::descargas_token).toUtf8();
    return _obtener(url,
                    {{"Accept", accept.toUtf8()}, {"User-Agent", "TamisetTPV"}, {"X-GitHub-Api-Version", "2022-11-28"}},
                    {{"Authorization", QByteArray("Bearer ") + token}}, limites);
}

QByteArray asset(const QString& nombre, const http::Limites& limites) {
    const QString repo = db::leer(db::clave::descargas_repo);
    // `limites` is not passed here: it bounds the file's download, while the listing goes with the
    // default ones.
    const QByteArray listado = _pedir(_origen().api + QStringLiteral("/repos/") + repo + QStringLiteral("/releases/latest"));
    const nlohmann::json ultima = nlohmann::json::parse(listado.constData(), listado.constData() + listado.size());
    // A release without "assets" counts as an empty list and ends in the error below; an "assets"
    // that is no array throws a JSON error at get_ref.
    const nlohmann::json& assets = ultima.value("assets", nlohmann::json::array());
    const std::string buscado = nombre.toStdString();
    for (const nlohmann::json& a : assets.get_ref<const nlohmann::json::array_t&>()) {
        // The name must match exactly, case included. With application/octet-stream GitHub sends
        // the file, or a redirect to it, instead of the JSON that describes it.
        if (a.at("name").get<std::string>() == buscado) {
            return _pedir(QString::fromStdString(a.at("url").get<std::string>()),
                          QStringLiteral("application/octet-stream"), limites);
        }
    }
    throw TpvError(QStringLiteral("La última versión publicada no tiene ") + nombre);
}

}  // namespace tpv::github
