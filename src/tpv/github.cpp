#include "tpv/github.h"

#include "tpv/db.h"
#include "tpv/fallos.h"
#include "tpv/util.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>

namespace tpv::github {

namespace {

constexpr int MAX_REDIRECCIONES = 5;

[[noreturn]] void sin_conexion(const QString& motivo) {
    throw TpvError(QStringLiteral("Sin conexión con el servidor de actualizaciones (") + motivo + QLatin1Char(')'));
}

void iniciar_curl() {
    static std::once_flag una;
    std::call_once(una, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Url = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using Peticion = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Lista = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Parsed address; a text that is no absolute http(s) address is a failure like any other.
Url leer_url(const QByteArray& texto) {
    Url u(curl_url(), curl_url_cleanup);
    if (!u) sin_conexion(QStringLiteral("sin memoria"));
    const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, texto.constData(), 0);
    if (rc != CURLUE_OK) sin_conexion(QStringLiteral("dirección no válida: ") + QString::fromUtf8(curl_url_strerror(rc)));
    return u;
}

QByteArray parte(CURLU* u, CURLUPart p, unsigned flags = 0) {
    char* v = nullptr;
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

struct Respuesta {
    long codigo = 0;
    QByteArray motivo;  // reason phrase of the last status line
    QByteArray cuerpo;
    QByteArray ubicacion;  // absolute target of a redirect
};

size_t al_recibir(char* datos, size_t tamano, size_t n, void* destino) {
    static_cast<QByteArray*>(destino)->append(datos, static_cast<qsizetype>(tamano * n));
    return tamano * n;
}

size_t al_recibir_cabecera(char* datos, size_t tamano, size_t n, void* destino) {
    const QByteArray linea = QByteArray(datos, static_cast<qsizetype>(tamano * n)).trimmed();
    // "HTTP/1.1 404 Not Found": the reason is what follows the code.
    if (linea.startsWith("HTTP/")) static_cast<Respuesta*>(destino)->motivo = linea.split(' ').mid(2).join(' ');
    return tamano * n;
}

Respuesta una_peticion(CURLU* url, const Cabeceras& cabeceras, const Cabeceras& privadas, bool con_privadas,
                       int timeout) {
    Peticion h(curl_easy_init(), curl_easy_cleanup);
    if (!h) sin_conexion(QStringLiteral("sin memoria"));
    Lista lista(nullptr, curl_slist_free_all);
    bool con_accept = false;
    auto anadir = [&](const QByteArray& linea) {
        curl_slist* l = curl_slist_append(lista.get(), linea.constData());
        if (!l) sin_conexion(QStringLiteral("sin memoria"));
        (void)lista.release();  // the head stays the same once the list exists
        lista.reset(l);
    };
    for (const Cabeceras* cs : {&cabeceras, con_privadas ? &privadas : nullptr}) {
        if (!cs) continue;
        for (const auto& [nombre, valor] : *cs) {
            con_accept = con_accept || nombre.compare("Accept", Qt::CaseInsensitive) == 0;
            anadir(nombre + ": " + valor);
        }
    }
    if (!con_accept) anadir("Accept:");  // no media type at all rather than curl's own "*/*"

    Respuesta r;
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_CURLU, url);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista.get());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);  // keeps the reason phrase
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);                     // followed by hand, see _obtener
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, al_recibir);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.cuerpo);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, al_recibir_cabecera);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
    const QByteArray ca = _origen().ca.toUtf8();
    if (!ca.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK)
        sin_conexion(fallos::frase_red(rc, QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc))));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.codigo);
    char* destino = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &destino) == CURLE_OK && destino) r.ubicacion = destino;
    return r;
}

// A description never carries a credential, even when a server echoes one back.
QString sin_secretos(QString texto, const Cabeceras& privadas) {
    for (const auto& [nombre, valor] : privadas) {
        for (QByteArray secreto : {valor, valor.mid(valor.indexOf(' ') + 1)}) {
            if (!secreto.trimmed().isEmpty()) texto.replace(QString::fromUtf8(secreto), QStringLiteral("…"));
        }
    }
    return texto;
}

}  // namespace

QByteArray _obtener(const QString& url, const Cabeceras& cabeceras, const Cabeceras& privadas, int timeout) {
    iniciar_curl();
    try {
        Url actual = leer_url(url.toUtf8());
        const QByteArray primero = origen_de(actual.get());
        for (int saltos = 0;; ++saltos) {
            const bool mismo_origen = origen_de(actual.get()) == primero;
            Respuesta r = una_peticion(actual.get(), cabeceras, privadas, mismo_origen, timeout);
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
        throw TpvError(sin_secretos(e.texto(), privadas));
    }
}

bool configurado() {
    return !db::leer(db::clave::descargas_token).isEmpty();
}

QByteArray _pedir(const QString& url, const QString& accept, int timeout) {
    const QByteArray token = db::leer(db::clave::descargas_token).toUtf8();
    return _obtener(url,
                    {{"Accept", accept.toUtf8()}, {"User-Agent", "TamisetTPV"}, {"X-GitHub-Api-Version", "2022-11-28"}},
                    {{"Authorization", QByteArray("Bearer ") + token}}, timeout);
}

QByteArray asset(const QString& nombre, int timeout) {
    const QString repo = db::leer(db::clave::descargas_repo);
    const QByteArray listado = _pedir(_origen().api + QStringLiteral("/repos/") + repo + QStringLiteral("/releases/latest"));
    const nlohmann::json ultima = nlohmann::json::parse(listado.constData(), listado.constData() + listado.size());
    const nlohmann::json& assets = ultima.value("assets", nlohmann::json::array());
    const std::string buscado = nombre.toStdString();
    for (const nlohmann::json& a : assets.get_ref<const nlohmann::json::array_t&>()) {
        if (a.at("name").get<std::string>() == buscado) {
            return _pedir(QString::fromStdString(a.at("url").get<std::string>()),
                          QStringLiteral("application/octet-stream"), timeout);
        }
    }
    throw TpvError(QStringLiteral("La última versión publicada no tiene ") + nombre);
}

}  // namespace tpv::github
