// The business's client certificate: opened from PKCS#12, checked, stored
// re-encoded in the private folder under a name of its own, its password kept
// in protected form in the setting that names it.
#include "tpv/verifactu.h"

#include "tpv/db.h"
#include "tpv/fallos.h"
#include "tpv/util.h"

#include <nlohmann/json.hpp>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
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

// The names a stored container takes: "cert.p12" (written before each import had its own name),
// then "cert-" and 16 random hex digits.
const QRegularExpression& nombre_de_contenedor() {
    static const QRegularExpression r(QStringLiteral("^cert(-[0-9a-f]{16})?\\.p12$"));
    return r;
}

QString nombre_nuevo() {
    unsigned char azar[8];
    if (RAND_bytes(azar, sizeof azar) != 1)
        throw std::runtime_error("no hay números aleatorios para el nombre del certificado");
    return QStringLiteral("cert-") + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(azar), 8).toHex()) +
           QStringLiteral(".p12");
}

QString texto_de(const db::Json& v, const char* clave) {
    const auto it = v.is_object() ? v.find(clave) : v.end();
    return v.is_object() && it != v.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                             : QString();
}

// The stored container's file name; none without a setting or for a name this program never writes.
std::optional<QString> archivo_guardado(const db::Json& vf_cert) {
    if (!util::verdadero(vf_cert) || !vf_cert.is_object()) return std::nullopt;
    const auto it = vf_cert.find("archivo");
    if (it == vf_cert.end()) return QStringLiteral("cert.p12");
    const QString nombre = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    if (!nombre_de_contenedor().match(nombre).hasMatch()) return std::nullopt;
    return nombre;
}

// Every container but `vigente`, with the temporary files of interrupted imports (older ones wrote "cert.tmp").
void retirar_otros(const QString& carpeta, const QString& vigente) {
    static const QRegularExpression restos(QStringLiteral("^cert(-[0-9a-f]{16})?\\.(p12|p12\\.tmp|tmp)$"));
    QDir dir(carpeta);
    for (const QString& nombre : dir.entryList({QStringLiteral("cert*")}, QDir::Files | QDir::Hidden | QDir::System))
        if (nombre != vigente && restos.match(nombre).hasMatch())
            dir.remove(nombre);  // one that cannot go now goes at the next import
}

std::function<void(std::string_view)>& paso_importacion() {
    static std::function<void(std::string_view)> f;
    return f;
}

void paso(std::string_view que) {
    if (const auto& f = paso_importacion()) f(que);
}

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

#ifndef _WIN32
void sincronizar_carpeta(const QString& carpeta) {
    const int fd = ::open(QFile::encodeName(carpeta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fallo_sistema(carpeta);
    const int r = ::fsync(fd);
    const int e = errno;
    ::close(fd);
    errno = e;
    if (r != 0) fallo_sistema(carpeta);
}
#endif

// A stored file that is not a regular file of the private folder.
ErrorVerifactu no_es_archivo(const QString& ruta, const QString& que) {
    return ErrorVerifactu(QStringLiteral("El certificado guardado («") + QDir::toNativeSeparators(ruta) +
                          QStringLiteral("») es ") + que +
                          QStringLiteral(", no un archivo del TPV: vuelve a importar el certificado"));
}

// The bytes of a stored file, read only as a regular file of the private folder: a link is never
// followed (it may lead to another container, or to anything at all), and a folder, a pipe or a
// device is never read. None when nothing is there.
std::optional<QByteArray> leer_guardado(const QString& ruta) {
    const auto ilegible = [&ruta](int e) {
        return ErrorVerifactu(QStringLiteral("El certificado guardado no se puede leer: ") +
                              fallos::frase(std::error_code(e, std::generic_category()),
                                            QString::fromStdString(std::generic_category().message(e)) +
                                                QStringLiteral(": ") + QDir::toNativeSeparators(ruta)));
    };
#ifndef _WIN32
    const int fd = ::open(QFile::encodeName(ruta).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        if (errno == ELOOP) throw no_es_archivo(ruta, QStringLiteral("un enlace a otro sitio"));
        throw ilegible(errno);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool carpeta = S_ISDIR(st.st_mode);
        ::close(fd);
        throw no_es_archivo(ruta,
                            carpeta ? QStringLiteral("una carpeta") : QStringLiteral("algo que no es un archivo"));
    }
    QByteArray datos;
    char bloque[16384];
    for (;;) {
        const ssize_t n = ::read(fd, bloque, sizeof bloque);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            throw ilegible(e);
        }
        if (n == 0) break;
        datos.append(bloque, n);
    }
    ::close(fd);
    return datos;
#else
    const QFileInfo i(ruta);
    if (i.isSymLink()) throw no_es_archivo(ruta, QStringLiteral("un enlace a otro sitio"));
    if (!i.exists()) return std::nullopt;
    if (!i.isFile())
        throw no_es_archivo(ruta,
                            i.isDir() ? QStringLiteral("una carpeta") : QStringLiteral("algo que no es un archivo"));
    QFile f(ruta);
    if (!f.open(QIODevice::ReadOnly)) throw ilegible(EIO);
    return f.readAll();
#endif
}

// Whether a stored file is there as a regular file of the private folder, not reached through a link.
bool es_archivo_guardado(const QString& ruta) {
    const QFileInfo i(ruta);
    return !i.isSymLink() && i.isFile();
}

}  // namespace

void _fijar_paso_importacion(std::function<void(std::string_view paso)> f) { paso_importacion() = std::move(f); }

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

bool _crear_privado(const QString& ruta, const QByteArray& datos) {
    const QString tmp = ruta + QStringLiteral(".tmp");
#ifndef _WIN32
    const QByteArray c = QFile::encodeName(ruta);
    const QByteArray ctmp = QFile::encodeName(tmp);
    if (::unlink(ctmp.constData()) != 0 && errno != ENOENT) fallo_sistema(tmp);
    const int fd = ::open(ctmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fallo_sistema(tmp);
    auto fallo = [&](bool abierto, const QString& que) {
        const int e = errno;
        if (abierto) ::close(fd);
        ::unlink(ctmp.constData());
        errno = e;
        fallo_sistema(que);
    };
    qsizetype hecho = 0;
    while (hecho < datos.size()) {
        const ssize_t n = ::write(fd, datos.constData() + hecho, static_cast<size_t>(datos.size() - hecho));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fallo(true, tmp);
        hecho += n;
    }
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) fallo(true, tmp);
    ::close(fd);
    // A link, unlike a rename, never replaces a file of that name. File systems without links
    // get a rename after a look: the program is the only one writing here.
    paso("temporal");
    if (::link(ctmp.constData(), c.constData()) == 0) {
        paso("enlazado");
        ::unlink(ctmp.constData());
    } else if (errno == EEXIST || ((errno == EPERM || errno == EOPNOTSUPP) && ::access(c.constData(), F_OK) == 0)) {
        ::unlink(ctmp.constData());
        return false;
    } else if ((errno != EPERM && errno != EOPNOTSUPP) || ::rename(ctmp.constData(), c.constData()) != 0) {
        fallo(false, ruta);
    }
    // The name itself must be on the disk before anything points at it.
    sincronizar_carpeta(QFileInfo(ruta).absolutePath());
#else
    // The private folder inside the user's profile carries the owner-only access there.
    if (QFileInfo::exists(ruta)) return false;
    QSaveFile f(ruta);
    if (!f.open(QIODevice::WriteOnly) || f.write(datos) != datos.size() || !f.commit())
        throw std::runtime_error((tmp + QStringLiteral(": ") + f.errorString()).toStdString());
#endif
    return true;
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
    if (!key)
        throw ErrorVerifactu(QStringLiteral("El archivo no trae la clave privada del certificado: expórtalo de nuevo "
                                            "con su clave privada (un .p12 o .pfx que la incluya)"));
    if (!cert) throw ErrorVerifactu(QStringLiteral("El certificado no se puede leer"));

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
    // Every record carries the business's tax ID: with a wrong one the agency refuses them all.
    if (nif_negocio.isEmpty())
        throw ErrorVerifactu(QStringLiteral(
            "Tu negocio aún no tiene NIF: indícalo en Configuración → Datos del negocio antes de subir el certificado"));
    if (!util::nif_valido(nif_negocio.toUpper()))
        throw ErrorVerifactu(QStringLiteral("El NIF de tu negocio (") + nif_negocio +
                             QStringLiteral(") no es válido: corrígelo en Configuración → Datos del negocio antes de "
                                            "subir el certificado"));
    if (c.nif != nif_negocio.toUpper())
        throw ErrorVerifactu(QStringLiteral("El certificado es del NIF ") +
                             (c.nif.isEmpty() ? QStringLiteral("desconocido") : c.nif) +
                             QStringLiteral(" y tu negocio tiene el NIF ") + nif_negocio);

    const QByteArray nuevo = codificar(c, clave);
    const QString protegida = clave.isEmpty() ? QString() : _proteger(clave);
    // The switch is the one write of the setting: a crash before it leaves the old container in
    // force, a crash after it the new one; the file it names always holds the password it carries.
    const QString carpeta = _carpeta_privada();
    // An import killed before its clean-up leaves its files; they go before this one writes, so the
    // folder never holds more than the leftovers of one import.
    if (db::nivel_tx() == 0)
        retirar_otros(carpeta, archivo_guardado(db::leer(db::clave::vf_cert)).value_or(QString()));
    const QString archivo = nombre_nuevo();
    const QString ruta = QDir(carpeta).filePath(archivo);
    if (!_crear_privado(ruta, nuevo)) throw std::runtime_error((ruta + QStringLiteral(": ya existe")).toStdString());
    paso("creado");
    db::Json vf_cert = db::Json::object();
    vf_cert["archivo"] = archivo.toStdString();
    vf_cert["clave"] = protegida.toStdString();
    vf_cert["titular"] = c.titular.toStdString();
    vf_cert["nif"] = c.nif.toStdString();
    vf_cert["caduca"] = c.caduca;
    try {
        db::tx([&] { db::guardar(db::clave::vf_cert, vf_cert); });
    } catch (...) {
        QFile::remove(ruta);
        throw;
    }
    paso("ajustado");
    if (db::nivel_tx() == 0) retirar_otros(carpeta, archivo);  // inside a caller's transaction it may still roll back
    return c;
}

std::optional<QString> _ruta_certificado() {
    const auto archivo = archivo_guardado(db::leer(db::clave::vf_cert));
    if (!archivo) return std::nullopt;
    return QDir(_carpeta_privada()).filePath(*archivo);
}

std::optional<Certificado> datos_certificado() {
    const db::Json v = db::leer(db::clave::vf_cert);
    const auto archivo = archivo_guardado(v);
    if (!archivo || !es_archivo_guardado(QDir(_carpeta_privada()).filePath(*archivo))) return std::nullopt;
    const auto caduca = v.find("caduca");
    return Certificado{texto_de(v, "titular"), texto_de(v, "nif"),
                       caduca != v.end() && caduca->is_number() ? caduca->get<std::int64_t>() : 0};
}

namespace {

// The password a setting carries, in clear; a password kept in an older protected form is kept
// again in the current one, unless an import replaced it meanwhile.
QString clave_de(const db::Json& vf_cert) {
    const QString protegida = texto_de(vf_cert, "clave");
    if (protegida.isEmpty()) return {};
    const auto clave = _desproteger(protegida);
    if (!clave) {
        // A key made a folder says so; a new import makes a new key.
        const QString problema = _problema_clave();
        throw ErrorVerifactu(QStringLiteral("La contraseña del certificado no se puede recuperar en este equipo") +
                             (problema.isEmpty() ? QString() : QStringLiteral(" (") + problema + u')') +
                             QStringLiteral(": vuelve a importar el certificado"));
    }
    if (_proteccion_antigua(protegida)) {
        const QString nueva = _proteger(*clave);
        db::tx([&] {
            db::Json v = db::leer(db::clave::vf_cert);
            if (texto_de(v, "clave") != protegida) return;
            v["clave"] = nueva.toStdString();
            db::guardar(db::clave::vf_cert, v);
        });
    }
    return *clave;
}

}  // namespace

CertificadoAbierto abrir_certificado_guardado() {
    // File and password come from one reading of the setting. An import between that reading and
    // the opening removes the file it named: then the setting is read again.
    for (int vez = 0;; ++vez) {
        const db::Json v = db::leer(db::clave::vf_cert);
        const auto archivo = archivo_guardado(v);
        if (!archivo) throw ErrorVerifactu(QStringLiteral("Falta el certificado digital"));
        const QString ruta = QDir(_carpeta_privada()).filePath(*archivo);
        if (const auto datos = leer_guardado(ruta)) {
            const QString clave = clave_de(v);
            try {
                return leer_certificado(*datos, clave);
            } catch (const ErrorVerifactu& e) {
                // The stored password is the one it was stored with: "revisa la contraseña" would mislead.
                if (std::strcmp(e.what(), NO_SE_ABRE) != 0) throw;
                throw ErrorVerifactu(
                    QStringLiteral("El certificado guardado está dañado: vuelve a importar el certificado"));
            }
        }
        if (vez > 0 || db::leer(db::clave::vf_cert) == v) {
            // Data restored from another computer: its password cannot be recovered here either, and
            // that sentence says what to do.
            clave_de(v);
            throw ErrorVerifactu(QStringLiteral("Falta el archivo del certificado en este equipo (") +
                                 QDir::toNativeSeparators(ruta) +
                                 QStringLiteral("): vuelve a importar el certificado"));
        }
    }
}

QString _clave_certificado() { return clave_de(db::leer(db::clave::vf_cert)); }

}  // namespace tpv::verifactu
