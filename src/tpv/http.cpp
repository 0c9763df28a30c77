#include "tpv/http.h"

#include "tpv/fallos.h"

#include <curl/curl.h>

#include <QList>

#include <chrono>
#include <memory>
#include <mutex>

namespace tpv::http {

namespace {

void iniciar_curl() {
    static std::once_flag una;
    std::call_once(una, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The answer as it arrives, refused once the body passes its bound.
struct Recibido {
    Respuesta r;
    qsizetype maximo = 0;
    bool excedido = false;
    curl_off_t cabeceras = 0;  // bytes of the header lines, which move too
};

size_t al_recibir(char* datos, size_t tam, size_t n, void* destino) {
    auto* r = static_cast<Recibido*>(destino);
    const size_t bytes = tam * n;
    if (bytes > static_cast<size_t>(r->maximo - r->r.cuerpo.size())) {
        r->excedido = true;
        return 0;  // the transfer stops here
    }
    r->r.cuerpo.append(datos, static_cast<qsizetype>(bytes));
    return bytes;
}

size_t al_recibir_cabecera(char* datos, size_t tam, size_t n, void* destino) {
    auto* r = static_cast<Recibido*>(destino);
    const QByteArray linea = QByteArray(datos, static_cast<qsizetype>(tam * n)).trimmed();
    // "HTTP/1.1 404 Not Found": the reason is what follows the code.
    if (linea.startsWith("HTTP/")) r->r.motivo = linea.split(' ').mid(2).join(' ');
    r->cabeceras += static_cast<curl_off_t>(tam * n);
    return tam * n;
}

// Connected (TLS included) and the request on its way: the connection time-out is behind.
bool lista_para_enviar(CURL* c) {
    curl_off_t t = 0;
    return curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &t) == CURLE_OK && t > 0;
}

// Bytes moved either way since the connection was made, to tell a stalled peer; the connection
// time-out covers the time before.
struct Movimiento {
    CURL* c = nullptr;
    const Recibido* recibido = nullptr;
    bool conectado = false;
    std::chrono::steady_clock::time_point ultimo;
    curl_off_t bytes = 0;
    std::chrono::seconds parada{};
    bool parado = false;
};

int vigilar(void* destino, curl_off_t, curl_off_t bajado, curl_off_t, curl_off_t subido) {
    auto* m = static_cast<Movimiento*>(destino);
    const auto ahora = std::chrono::steady_clock::now();
    const curl_off_t bytes = bajado + subido + m->recibido->cabeceras;
    if (!m->conectado) {
        if (!lista_para_enviar(m->c) && bytes == 0) return 0;
        m->conectado = true;
    } else if (bytes == m->bytes) {
        if (ahora - m->ultimo < m->parada) return 0;
        m->parado = true;
        return 1;  // the transfer stops here
    }
    m->bytes = bytes;
    m->ultimo = ahora;
    return 0;
}

using Lista = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

Respuesta pedir(const Peticion& p, const Limites& limites) {
    iniciar_curl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    Lista lista(nullptr, curl_slist_free_all);
    const auto anadir = [&lista](const QByteArray& linea) {
        curl_slist* l = curl_slist_append(lista.get(), linea.constData());
        if (!l) return false;
        (void)lista.release();  // the head stays the same once the list exists
        lista.reset(l);
        return true;
    };
    bool preparada = static_cast<bool>(h);
    for (const auto& [nombre, valor] : p.cabeceras)
        preparada = preparada && anadir(valor.isEmpty() ? nombre + ':' : nombre + ": " + valor);
    if (!preparada) throw Fallo(Fallo::Tipo::red, QStringLiteral("no se pudo preparar la conexión"));

    CURL* c = h.get();
    Recibido recibido;
    recibido.maximo = limites.respuesta;
    Movimiento movimiento;
    movimiento.c = c;
    movimiento.recibido = &recibido;
    movimiento.parada = std::chrono::seconds(limites.parada);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, p.url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, lista.get());
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);  // keeps the reason phrase
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (p.cuerpo) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, p.cuerpo->constData());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(p.cuerpo->size()));
    }
    // A request always ends: a stalled peer after `parada` seconds, a trickling one after `total`,
    // and a reply larger than declared or allowed when it passes `respuesta` bytes.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limites.conexion);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limites.total);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, vigilar);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &movimiento);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limites.respuesta));
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!p.ca.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, p.ca.constData());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, al_recibir);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &recibido);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, al_recibir_cabecera);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &recibido);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    if (p.ajustar) p.ajustar(c);

    const auto inicio = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_FILESIZE_EXCEEDED || recibido.excedido)
        throw Fallo(Fallo::Tipo::grande,
                    QStringLiteral("la respuesta es demasiado grande (más de ") + tamano(limites.respuesta) + u')');
    if (movimiento.parado)
        throw Fallo(Fallo::Tipo::parada, QStringLiteral("la conexión se quedó parada ") + segundos(limites.parada));
    // A time-out while connecting is the connection's, told in curl's own words; once connected,
    // only the whole time is left to run out.
    if (rc == CURLE_OPERATION_TIMEDOUT &&
        (lista_para_enviar(c) || std::chrono::steady_clock::now() - inicio >= std::chrono::seconds(limites.total)))
        throw Fallo(Fallo::Tipo::tiempo,
                    QStringLiteral("la respuesta no llegó entera en ") + segundos(limites.total));
    if (rc != CURLE_OK)
        throw Fallo(Fallo::Tipo::red,
                    fallos::frase_red(rc, QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc))));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &recibido.r.codigo);
    char* destino = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &destino) == CURLE_OK && destino) recibido.r.ubicacion = destino;
    return std::move(recibido.r);
}

QString tamano(qsizetype bytes) {
    constexpr qsizetype MB = 1024 * 1024;
    if (bytes >= MB && bytes % MB == 0) return QString::number(bytes / MB) + QStringLiteral(" MB");
    if (bytes >= 1024 && bytes % 1024 == 0) return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString segundos(long s) {
    return QString::number(s) + (s == 1 ? QStringLiteral(" segundo") : QStringLiteral(" segundos"));
}

}  // namespace tpv::http
