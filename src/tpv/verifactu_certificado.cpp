// The business's client certificate: opened from PKCS#12, checked, stored
// re-encoded in the private folder, its password kept in protected form.
#include "tpv/verifactu.h"

#include "tpv/db.h"
#include "tpv/util.h"

#include <nlohmann/json.hpp>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

namespace tpv::verifactu {

namespace {

const char* const NO_SE_ABRE = "No se puede abrir el certificado: revisa la contraseña (y que sea un .p12 o .pfx)";

// Older containers (RC2, 3DES) need the legacy provider; loading it explicitly means loading the default too.
void cargar_proveedores() {
    static std::once_flag una;
    std::call_once(una, [] {
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
    });
}

std::shared_ptr<x509_st> compartido(X509* x) { return {x, X509_free}; }

QString texto_asn1(const ASN1_STRING* s) {
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, s);
    if (n < 0) return {};
    QString r = util::de_utf8(std::string_view(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n)));
    OPENSSL_free(utf8);
    return r;
}

// Subject attributes by dotted OID; a later attribute of a type replaces an earlier one.
std::map<std::string, QString> atributos(X509* cert) {
    std::map<std::string, QString> r;
    const X509_NAME* nombre = X509_get_subject_name(cert);
    for (int i = 0; i < X509_NAME_entry_count(nombre); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(nombre, i);
        char oid[128];
        OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1);
        r[oid] = texto_asn1(X509_NAME_ENTRY_get_data(e));
    }
    return r;
}

std::int64_t caducidad(X509* cert) {
    std::tm tm{};
    if (!ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm)) return 0;
#ifdef _WIN32
    return static_cast<std::int64_t>(_mkgmtime(&tm));
#else
    return static_cast<std::int64_t>(timegm(&tm));
#endif
}

QString ruta_certificado() { return QDir(_carpeta_privada()).filePath(QStringLiteral("cert.p12")); }

QByteArray codificar(const CertificadoAbierto& c, const QString& clave) {
    STACK_OF(X509)* cadena = sk_X509_new_null();
    for (const auto& x : c.cadena) sk_X509_push(cadena, x.get());
    const QByteArray utf8 = clave.toUtf8();
    const bool cifrar = !clave.isEmpty();
    // No cipher named: the library's strongest default (PBES2, AES-256); none at all without a password.
    PKCS12* p12 = PKCS12_create(cifrar ? utf8.constData() : nullptr, nullptr, c.clave.get(), c.cert.get(), cadena,
                                cifrar ? 0 : -1, cifrar ? 0 : -1, PKCS12_DEFAULT_ITER,
                                cifrar ? PKCS12_DEFAULT_ITER : -1, 0);
    sk_X509_free(cadena);
    if (!p12) throw ErrorVerifactu(QStringLiteral("El certificado no se puede leer"));
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    if (n <= 0) throw ErrorVerifactu(QStringLiteral("El certificado no se puede leer"));
    QByteArray r(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return r;
}

[[noreturn]] void fallo_sistema(const QString& ruta) {
    throw std::system_error(errno, std::generic_category(), ruta.toStdString());
}

// Writes the container through a temporary file that is owner-only from its first byte, then renames it.
void escribir_privado(const QString& ruta, const QByteArray& datos) {
    const QString tmp = ruta.chopped(4) + QStringLiteral(".tmp");
#ifndef _WIN32
    const QByteArray ctmp = QFile::encodeName(tmp);
    if (::unlink(ctmp.constData()) != 0 && errno != ENOENT) fallo_sistema(tmp);
    const int fd = ::open(ctmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fallo_sistema(tmp);
    qsizetype hecho = 0;
    while (hecho < datos.size()) {
        const ssize_t n = ::write(fd, datos.constData() + hecho, static_cast<size_t>(datos.size() - hecho));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            ::unlink(ctmp.constData());
            errno = e;
            fallo_sistema(tmp);
        }
        hecho += n;
    }
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(ctmp.constData());
        errno = e;
        fallo_sistema(tmp);
    }
    ::close(fd);
    if (::rename(ctmp.constData(), QFile::encodeName(ruta).constData()) != 0) {
        const int e = errno;
        ::unlink(ctmp.constData());
        errno = e;
        fallo_sistema(ruta);
    }
#else
    // The private folder inside the user's profile carries the owner-only access there.
    QSaveFile f(ruta);
    if (!f.open(QIODevice::WriteOnly) || f.write(datos) != datos.size() || !f.commit())
        throw std::runtime_error((tmp + QStringLiteral(": ") + f.errorString()).toStdString());
#endif
}

}  // namespace

QString _carpeta_privada() {
    const QString ruta = QDir(db::carpeta_datos()).filePath(QStringLiteral("privado"));
#ifndef _WIN32
    const QByteArray c = QFile::encodeName(ruta);
    if (::mkdir(c.constData(), 0700) != 0 && errno != EEXIST) fallo_sistema(ruta);
    ::chmod(c.constData(), 0700);  // a refusal leaves the folder as it is
#else
    if (!QDir().mkpath(ruta)) throw std::runtime_error(("No se puede crear " + ruta).toStdString());
#endif
    return ruta;
}

CertificadoAbierto leer_certificado(const QByteArray& p12, const QString& clave) {
    cargar_proveedores();
    const QByteArray utf8 = clave.toUtf8();
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    BIO* b = BIO_new_mem_buf(p12.constData(), static_cast<int>(p12.size()));
    PKCS12* contenedor = b ? d2i_PKCS12_bio(b, nullptr) : nullptr;
    BIO_free(b);
    const bool abierto = contenedor && PKCS12_parse(contenedor, clave.isEmpty() ? nullptr : utf8.constData(), &key,
                                                    &cert, &ca) == 1;
    PKCS12_free(contenedor);
    ERR_clear_error();
    if (!abierto) throw ErrorVerifactu(QString::fromUtf8(NO_SE_ABRE));

    CertificadoAbierto r;
    r.cert = compartido(cert);
    r.clave = std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free);
    for (int i = 0; ca && i < sk_X509_num(ca); ++i) r.cadena.push_back(compartido(sk_X509_value(ca, i)));
    sk_X509_free(ca);
    if (!cert || !key) throw ErrorVerifactu(QStringLiteral("El certificado no se puede leer"));

    const auto attrs = atributos(cert);
    auto valor = [&](const char* oid) {
        const auto it = attrs.find(oid);
        return it == attrs.end() ? QString() : it->second;
    };
    QString id = valor("2.5.4.97");
    if (id.isEmpty()) id = valor("2.5.4.5");
    static const QRegularExpression prefijo(QStringLiteral("^(VATES|IDCES)-"), QRegularExpression::CaseInsensitiveOption);
    r.nif = id.remove(prefijo).toUpper();
    r.titular = valor("2.5.4.3");
    r.caduca = caducidad(cert);
    return r;
}

Certificado guardar_certificado(const QByteArray& p12, const QString& clave) {
    const CertificadoAbierto c = leer_certificado(p12, clave);
    if (c.caduca < util::ahora().toSecsSinceEpoch())
        throw ErrorVerifactu(QStringLiteral("El certificado está caducado (") +
                             QLocale::c().toString(QDateTime::fromSecsSinceEpoch(c.caduca).toLocalTime(),
                                                   QStringLiteral("dd-MM-yyyy")) +
                             u')');
    const auto empresa = db::uno(QStringLiteral("SELECT cifnif FROM empresa WHERE id = 1"));
    const QString nif_negocio = empresa ? (*empresa)["cifnif"].texto() : QString();
    if (c.nif != nif_negocio.toUpper())
        throw ErrorVerifactu(QStringLiteral("El certificado es del NIF ") +
                             (c.nif.isEmpty() ? QStringLiteral("desconocido") : c.nif) +
                             QStringLiteral(" y tu negocio tiene el NIF ") + nif_negocio);

    const QByteArray nuevo = codificar(c, clave);
    const QString protegida = clave.isEmpty() ? QString() : _proteger(clave);
    escribir_privado(ruta_certificado(), nuevo);
    db::Json vf_cert = db::Json::object();
    vf_cert["clave"] = protegida.toStdString();
    vf_cert["titular"] = c.titular.toStdString();
    vf_cert["nif"] = c.nif.toStdString();
    vf_cert["caduca"] = c.caduca;
    db::ajustar(QStringLiteral("vf_cert"), vf_cert);
    return c;
}

std::optional<Certificado> datos_certificado() {
    const db::Json v = db::ajuste(QStringLiteral("vf_cert"));
    if (!util::verdadero(v) || !v.is_object()) return std::nullopt;
    if (!QFileInfo(ruta_certificado()).isFile()) return std::nullopt;
    auto texto = [&](const char* k) {
        const auto it = v.find(k);
        return it != v.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    };
    const auto caduca = v.find("caduca");
    return Certificado{texto("titular"), texto("nif"),
                       caduca != v.end() && caduca->is_number() ? caduca->get<std::int64_t>() : 0};
}

QString _clave_certificado() {
    const db::Json v = db::ajuste(QStringLiteral("vf_cert"));
    const auto it = v.is_object() ? v.find("clave") : v.end();
    const QString protegida =
        v.is_object() && it != v.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    if (protegida.isEmpty()) return {};
    const auto clave = _desproteger(protegida);
    if (!clave)
        throw ErrorVerifactu(QStringLiteral(
            "La contraseña del certificado no se puede recuperar en este equipo: vuelve a importar el certificado"));
    return *clave;
}

}  // namespace tpv::verifactu
