// One SOAP request to the tax agency over HTTPS with the business's client
// certificate, handed to the TLS library from memory: no key file is written.
#include "tpv/verifactu.h"
#include "tpv/fallos.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace tpv::verifactu {

namespace {

// The agency's two domains (test and production endpoints) still need older ciphers.
bool es_dominio_agencia(const QString& host) {
    for (const char* dominio : {"aeat.es", "agenciatributaria.gob.es"}) {
        const QString d = QString::fromLatin1(dominio);
        if (host == d || host.endsWith(u'.' + d)) return true;
    }
    return false;
}

// 24 random bytes as URL-safe Base64: 32 characters, used for one request only.
QByteArray clave_de_un_uso() {
    QByteArray bytes(24, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 24) != 1)
        throw ErrorEnvio(QStringLiteral("Sin conexión con la AEAT: no hay números aleatorios"));
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray leer_bio(BIO* b) {
    char* datos = nullptr;
    const long n = BIO_get_mem_data(b, &datos);
    return QByteArray(datos, static_cast<qsizetype>(n));
}

// The holder's certificate in PEM and its key as encrypted PKCS#8 PEM under the one-time password.
struct Identidad {
    QByteArray cert;
    QByteArray clave;
    QByteArray contrasena;
};

Identidad identidad_cliente() {
    const CertificadoAbierto c = abrir_certificado_guardado();
    Identidad id;
    id.contrasena = clave_de_un_uso();
    std::unique_ptr<BIO, decltype(&BIO_free)> bc(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bk(BIO_new(BIO_s_mem()), BIO_free);
    if (!bc || !bk || PEM_write_bio_X509(bc.get(), c.cert.get()) != 1 ||
        PEM_write_bio_PKCS8PrivateKey(bk.get(), c.clave.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                      id.contrasena.data()) != 1)
        throw ErrorVerifactu(QStringLiteral("El certificado no se puede leer"));
    id.cert = leer_bio(bc.get());
    id.clave = leer_bio(bk.get());
    return id;
}

// The reply as it arrives, refused once it passes its bound.
struct Recibido {
    QByteArray datos;
    qsizetype maximo = 0;
    bool excedido = false;
};

size_t recibir(char* datos, size_t tam, size_t n, void* destino) {
    auto* r = static_cast<Recibido*>(destino);
    const size_t bytes = tam * n;
    if (bytes > static_cast<size_t>(r->maximo - r->datos.size())) {
        r->excedido = true;
        return 0;  // the transfer stops here
    }
    r->datos.append(datos, static_cast<qsizetype>(bytes));
    return bytes;
}

// Bytes moved either way, to tell a stalled peer; the connection time-out covers the time before the first.
struct Movimiento {
    std::chrono::steady_clock::time_point ultimo;
    curl_off_t bytes = 0;
    std::chrono::seconds parada{};
    bool parado = false;
};

int vigilar(void* destino, curl_off_t, curl_off_t bajado, curl_off_t, curl_off_t subido) {
    auto* m = static_cast<Movimiento*>(destino);
    const auto ahora = std::chrono::steady_clock::now();
    if (bajado + subido != m->bytes) {
        m->bytes = bajado + subido;
        m->ultimo = ahora;
    } else if (m->bytes > 0 && ahora - m->ultimo >= m->parada) {
        m->parado = true;
        return 1;  // the transfer stops here
    }
    return 0;
}

// Tags and what a browser never shows as text: style rules, scripts and comments.
QString sin_etiquetas(QString html) {
    static const QRegularExpression oculto(
        QStringLiteral("<(style|script)\\b[^>]*>.*?(</\\1\\s*>|$)|<!--.*?(-->|$)"),
        QRegularExpression::DotMatchesEverythingOption | QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression etiqueta(QStringLiteral("<[^>]+>"));
    return html.remove(oculto).remove(etiqueta);
}

// The reason of an HTTP error reply: its faultstring, else its text without tags.
QString motivo_http(const QString& cuerpo) {
    static const QRegularExpression fault(QStringLiteral("<faultstring[^>]*>(.*?)</faultstring>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const auto m = fault.match(cuerpo);
    if (m.hasMatch()) return m.captured(1);
    return sin_etiquetas(cuerpo).trimmed().left(300);
}

// "4 MB", "64 KB" or "1000 bytes".
QString tamano(qsizetype bytes) {
    constexpr qsizetype MB = 1024 * 1024;
    if (bytes >= MB && bytes % MB == 0) return QString::number(bytes / MB) + QStringLiteral(" MB");
    if (bytes >= 1024 && bytes % 1024 == 0) return QString::number(bytes / 1024) + QStringLiteral(" KB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

QString segundos(long s) {
    return QString::number(s) + (s == 1 ? QStringLiteral(" segundo") : QStringLiteral(" segundos"));
}

std::mutex& guarda_limites() {
    static std::mutex m;
    return m;
}

LimitesEnvio& limites_en_vigor() {
    static LimitesEnvio l;
    return l;
}

// Set by a test program while the sender's thread may be running a pass.
std::atomic<AjusteRed>& ajuste_red() {
    static std::atomic<AjusteRed> a{nullptr};
    return a;
}

void iniciar_curl() {
    static std::once_flag una;
    std::call_once(una, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

QString enviar(const QString& url, const QString& sobre_xml, bool con_certificado) {
    iniciar_curl();
    const bool https = url.startsWith(QLatin1String("https"));
    std::optional<Identidad> id;
    if (https && con_certificado && datos_certificado()) id = identidad_cliente();

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) throw ErrorEnvio(QStringLiteral("Sin conexión con la AEAT: no se pudo preparar la conexión"));
    CURL* c = h.get();
    const QByteArray destino = url.toUtf8();
    const QByteArray cuerpo = sobre_xml.toUtf8();
    const LimitesEnvio limites = limites_envio();
    Recibido respuesta;
    respuesta.maximo = limites.respuesta;
    char error[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> cabeceras(nullptr, curl_slist_free_all);
    for (const char* linea : {"Content-Type: text/xml; charset=utf-8", "SOAPAction: \"\"", "Expect:"})
        cabeceras.reset(curl_slist_append(cabeceras.release(), linea));

    curl_easy_setopt(c, CURLOPT_URL, destino.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, cuerpo.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cuerpo.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabeceras.get());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // never a proxy from the environment
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A pass always ends: a stalled peer after `parada` seconds, a trickling one after `total`,
    // and a reply larger than declared or allowed when it passes `respuesta` bytes.
    Movimiento movimiento;
    movimiento.parada = std::chrono::seconds(limites.parada);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limites.conexion);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, limites.total);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, vigilar);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &movimiento);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limites.respuesta));
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, recibir);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &respuesta);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    curl_blob cert{};
    curl_blob clave{};
    if (id) {
        cert = {id->cert.data(), static_cast<size_t>(id->cert.size()), CURL_BLOB_COPY};
        clave = {id->clave.data(), static_cast<size_t>(id->clave.size()), CURL_BLOB_COPY};
        curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cert);
        curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &clave);
        curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
        curl_easy_setopt(c, CURLOPT_KEYPASSWD, id->contrasena.constData());
    }
    if (https && es_dominio_agencia(QUrl(url).host().toLower()))
        curl_easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, "DEFAULT@SECLEVEL=0");
    if (const AjusteRed ajuste = ajuste_red().load()) ajuste(c);

    const auto inicio = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_FILESIZE_EXCEEDED || respuesta.excedido)
        throw ErrorEnvio(QStringLiteral("La respuesta de la AEAT es demasiado grande (más de ") +
                         tamano(limites.respuesta) + u')');
    if (movimiento.parado)
        throw ErrorEnvio(QStringLiteral("Sin conexión con la AEAT: la conexión se quedó parada ") +
                         segundos(limites.parada));
    // A time-out before the whole time is up is the connection's: curl's own words tell it.
    if (rc == CURLE_OPERATION_TIMEDOUT &&
        std::chrono::steady_clock::now() - inicio >= std::chrono::seconds(limites.total))
        throw ErrorEnvio(QStringLiteral("Sin conexión con la AEAT: la respuesta no llegó entera en ") +
                         segundos(limites.total));
    if (rc != CURLE_OK)
        throw ErrorEnvio(QStringLiteral("Sin conexión con la AEAT: ") +
                         fallos::frase_red(rc, QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc))));
    long estado = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado);
    const QString texto = QString::fromUtf8(respuesta.datos);  // invalid sequences become U+FFFD
    if (estado >= 200 && estado <= 299) return texto;
    throw ErrorEnvio(QStringLiteral("La AEAT respondió ") + QString::number(estado) + QStringLiteral(": ") +
                     motivo_http(texto));
}

LimitesEnvio limites_envio() {
    std::lock_guard g(guarda_limites());
    return limites_en_vigor();
}

void fijar_limites_envio(const LimitesEnvio& limites) {
    std::lock_guard g(guarda_limites());
    limites_en_vigor() = limites;
}

void _fijar_ajuste_red(AjusteRed ajuste) { ajuste_red() = ajuste; }

}  // namespace tpv::verifactu
