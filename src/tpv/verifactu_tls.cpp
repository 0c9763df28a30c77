// One SOAP request to the tax agency over HTTPS with the business's client
// certificate, handed to the TLS library from memory: no key file is written.
#include "tpv/verifactu.h"
#include "tpv/http.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <QRegularExpression>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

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

}  // namespace

QString enviar(const QString& url, const QString& sobre_xml, bool con_certificado) {
    const bool https = url.startsWith(QLatin1String("https"));
    std::optional<Identidad> id;
    if (https && con_certificado && datos_certificado()) id = identidad_cliente();
    const bool agencia = https && es_dominio_agencia(QUrl(url).host().toLower());
    const AjusteRed de_prueba = ajuste_red().load();

    http::Peticion p;
    p.url = url.toUtf8();
    p.cabeceras = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"\""}, {"Expect", ""}};
    p.cuerpo = sobre_xml.toUtf8();
    curl_blob cert{};
    curl_blob clave{};
    p.ajustar = [&](void* h) {
        CURL* c = static_cast<CURL*>(h);
        curl_easy_setopt(c, CURLOPT_PROXY, "");  // never a proxy from the environment
        if (id) {
            cert = {id->cert.data(), static_cast<size_t>(id->cert.size()), CURL_BLOB_COPY};
            clave = {id->clave.data(), static_cast<size_t>(id->clave.size()), CURL_BLOB_COPY};
            curl_easy_setopt(c, CURLOPT_SSLCERT_BLOB, &cert);
            curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM");
            curl_easy_setopt(c, CURLOPT_SSLKEY_BLOB, &clave);
            curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM");
            curl_easy_setopt(c, CURLOPT_KEYPASSWD, id->contrasena.constData());
        }
        if (agencia) curl_easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, "DEFAULT@SECLEVEL=0");
        if (de_prueba) de_prueba(c);
    };
    const LimitesEnvio limites = limites_envio();
    http::Respuesta r;
    try {
        r = http::pedir(p, limites);
    } catch (const http::Fallo& f) {
        if (f.tipo() == http::Fallo::Tipo::grande)
            throw ErrorEnvio(QStringLiteral("La respuesta de la AEAT es demasiado grande (más de ") +
                             http::tamano(limites.respuesta) + u')');
        throw ErrorEnvio(QStringLiteral("Sin conexión con la AEAT: ") + f.frase());
    }
    const QString texto = QString::fromUtf8(r.cuerpo);  // invalid sequences become U+FFFD
    if (r.codigo >= 200 && r.codigo <= 299) return texto;
    throw ErrorEnvio(QStringLiteral("La AEAT respondió ") + QString::number(r.codigo) + QStringLiteral(": ") +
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
