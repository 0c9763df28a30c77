// One SOAP request to the tax agency over HTTPS with the business's client
// certificate, handed to the TLS library from memory: no key file is written.
#include "tpv/verifactu.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <memory>
#include <mutex>

// Defined only by the test program: points the agency's host names at a local
// server and trusts its test CA. The program itself never defines it.
#if defined(__ELF__)
extern "C" void tpv_verifactu_red_de_pruebas(CURL* curl) __attribute__((weak));
#endif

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
    QFile f(QDir(_carpeta_privada()).filePath(QStringLiteral("cert.p12")));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error((f.fileName() + QStringLiteral(": ") + f.errorString()).toStdString());
    const CertificadoAbierto c = leer_certificado(f.readAll(), _clave_certificado());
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

size_t recibir(char* datos, size_t tam, size_t n, void* destino) {
    static_cast<QByteArray*>(destino)->append(datos, static_cast<qsizetype>(tam * n));
    return tam * n;
}

// The reason of an HTTP error reply: its faultstring, else its text without tags.
QString motivo_http(const QString& cuerpo) {
    static const QRegularExpression fault(QStringLiteral("<faultstring[^>]*>(.*?)</faultstring>"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const auto m = fault.match(cuerpo);
    if (m.hasMatch()) return m.captured(1);
    static const QRegularExpression etiqueta(QStringLiteral("<[^>]+>"));
    QString texto = cuerpo;
    return texto.remove(etiqueta).trimmed().left(300);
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
    QByteArray respuesta;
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
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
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
#if defined(__ELF__)
    if (tpv_verifactu_red_de_pruebas) tpv_verifactu_red_de_pruebas(c);
#endif

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK)
        throw ErrorEnvio(QStringLiteral("Sin conexión con la AEAT: ") +
                         QString::fromUtf8(error[0] ? error : curl_easy_strerror(rc)).trimmed());
    long estado = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado);
    const QString texto = QString::fromUtf8(respuesta);  // invalid sequences become U+FFFD
    if (estado >= 200 && estado <= 299) return texto;
    throw ErrorEnvio(QStringLiteral("La AEAT respondió ") + QString::number(estado) + QStringLiteral(": ") +
                     motivo_http(texto));
}

}  // namespace tpv::verifactu
