// The protected form of the certificate's password: on Linux AES-256-GCM under
// a random key kept in the private folder (never in the database, so a copy of
// it gives nothing back), on Windows the user's data protection interface.
// Either way it only opens for this user here.
#include "tpv/verifactu.h"
#include "tpv/fallos.h"
#include "tpv/util.h"

#ifdef _WIN32
#include <windows.h>
#include <dpapi.h>
#else
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#endif

namespace tpv::verifactu {

#ifdef _WIN32

namespace {
const QByteArray PREFIJO = "dpapi:";
}

QString _proteger(const QString& secreto) {
    QByteArray claro = secreto.toUtf8();
    DATA_BLOB entrada{static_cast<DWORD>(claro.size()), reinterpret_cast<BYTE*>(claro.data())};
    DATA_BLOB salida{};
    if (!CryptProtectData(&entrada, L"Tamiset TPV", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &salida))
        throw ErrorVerifactu(QStringLiteral("No se puede proteger la contraseña del certificado en este equipo"));
    const QByteArray r(reinterpret_cast<const char*>(salida.pbData), static_cast<qsizetype>(salida.cbData));
    LocalFree(salida.pbData);
    return QString::fromLatin1(PREFIJO + r.toBase64());
}

std::optional<QString> _desproteger(const QString& protegido) {
    const QByteArray texto = protegido.toLatin1();
    if (!texto.startsWith(PREFIJO)) return std::nullopt;
    QByteArray datos = QByteArray::fromBase64(texto.mid(PREFIJO.size()));
    DATA_BLOB entrada{static_cast<DWORD>(datos.size()), reinterpret_cast<BYTE*>(datos.data())};
    DATA_BLOB salida{};
    if (!CryptUnprotectData(&entrada, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &salida))
        return std::nullopt;
    const QString r = util::de_utf8(std::string_view(reinterpret_cast<const char*>(salida.pbData), salida.cbData));
    SecureZeroMemory(salida.pbData, salida.cbData);
    LocalFree(salida.pbData);
    return r;
}

bool _proteccion_antigua(const QString&) { return false; }

QString _problema_clave() { return {}; }

#else

namespace {

const QByteArray PREFIJO = "gcm2:";
// Written by earlier versions under a key derived from the machine id and the user id, which anyone
// who can read this machine can derive again: only read, to be protected again under the kept key.
const QByteArray PREFIJO_ANTIGUO = "gcm1:";
constexpr int NONCE = 12;
constexpr int ETIQUETA = 16;
constexpr int LARGO_CLAVE = 32;

[[noreturn]] void sin_proteccion(const QString& motivo = {}) {
    throw ErrorVerifactu(QStringLiteral("No se puede proteger la contraseña del certificado en este equipo") +
                         (motivo.isEmpty() ? QString() : QStringLiteral(": ") + motivo));
}

QString ruta_clave() { return QDir(_carpeta_privada()).filePath(QStringLiteral("clave")); }

// What holds the key's name when it is no file: a folder, a link or anything else; none when it is
// a file or nothing is there.
std::optional<QString> que_hay(const QString& ruta) {
    struct stat st {};
    if (::lstat(QFile::encodeName(ruta).constData(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return QStringLiteral("una carpeta");
    if (S_ISLNK(st.st_mode)) return QStringLiteral("un enlace");
    return QStringLiteral("algo que no es un archivo");
}

// Clears the key's name of what holds it without being a key, so that a new key can be made: a
// file or a link goes, an empty folder goes, a folder with something in it is kept aside under a
// name of its own. False, with errno set, when the system refuses.
bool apartar(const QString& ruta) {
    const QByteArray c = QFile::encodeName(ruta);
    struct stat st {};
    if (::lstat(c.constData(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(c.constData()) == 0 || errno == ENOENT;
    if (::rmdir(c.constData()) == 0) return true;
    for (int n = 1; n <= 100; ++n) {
        const QByteArray otra = QFile::encodeName(ruta + QStringLiteral(".apartada") +
                                                  (n > 1 ? QStringLiteral("-%1").arg(n) : QString()));
        if (::lstat(otra.constData(), &st) == 0) continue;
        return ::rename(c.constData(), otra.constData()) == 0;
    }
    errno = EEXIST;
    return false;
}

// The kept key; none when its file is missing, unreadable or holds no key. Only a regular file is
// read: a link is not followed, and a pipe never holds the reading up.
std::optional<QByteArray> leer_clave(const QString& ruta) {
    const int fd = ::open(QFile::encodeName(ruta).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);  // a refusal leaves it as it is
    QByteArray clave(LARGO_CLAVE + 1, '\0');
    qsizetype leido = 0;
    while (leido < clave.size()) {
        const ssize_t n = ::read(fd, clave.data() + leido, static_cast<size_t>(clave.size() - leido));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        leido += n;
    }
    ::close(fd);
    if (leido != LARGO_CLAVE) return std::nullopt;
    clave.truncate(LARGO_CLAVE);
    return clave;
}

// Key making never overlaps within the program: the sender may protect again while an import protects.
std::mutex& haciendo_clave() {
    static std::mutex m;
    return m;
}

// The kept key, made on first use: 32 bytes from the system's random source, 0600 in the 0700 private folder.
QByteArray clave_guardada() {
    const QString ruta = ruta_clave();
    if (auto clave = leer_clave(ruta)) {
        QFile::remove(ruta + QStringLiteral(".tmp"));  // left by a making cut short after its link
        return *clave;
    }
    std::lock_guard turno(haciendo_clave());
    for (int vez = 0; vez < 2; ++vez) {
        if (auto clave = leer_clave(ruta)) return *clave;  // made meanwhile
        QByteArray nueva(LARGO_CLAVE, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(nueva.data()), LARGO_CLAVE) != 1) sin_proteccion();
        if (_crear_privado(ruta, nueva)) return nueva;
        // The name is taken by something that holds no key (a damaged file, a folder made there):
        // nothing it protected can open any more, so it makes way for a new key.
        if (!leer_clave(ruta) && !apartar(ruta)) {
            const std::error_code ec(errno, std::generic_category());
            sin_proteccion(QStringLiteral("«") + QDir::toNativeSeparators(ruta) + QStringLiteral("» es ") +
                           que_hay(ruta).value_or(QStringLiteral("un archivo dañado")) +
                           QStringLiteral(" y no se puede apartar; ") + fallos::frase(ec));
        }
    }
    sin_proteccion(QStringLiteral("«") + QDir::toNativeSeparators(ruta) +
                   QStringLiteral("» no se deja usar como clave; apártalo y vuelve a importar el certificado"));
}

// HKDF-SHA256 over the machine id, bound to the user id: the key of the older protected form.
std::optional<QByteArray> clave_antigua() {
    QByteArray id;
    for (const char* ruta : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(ruta));
        if (f.open(QIODevice::ReadOnly) && !(id = f.readAll().trimmed()).isEmpty()) break;
    }
    if (id.isEmpty()) return std::nullopt;
    QByteArray sal = "Tamiset TPV vf_cert";
    QByteArray info = "uid " + QByteArray::number(static_cast<qulonglong>(::getuid()));
    QByteArray clave(LARGO_CLAVE, '\0');
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, id.data(), static_cast<size_t>(id.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, sal.data(), static_cast<size_t>(sal.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), static_cast<size_t>(info.size())),
        OSSL_PARAM_construct_end(),
    };
    const bool ok =
        ctx && EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(clave.data()), LARGO_CLAVE, params) == 1;
    EVP_KDF_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return clave;
}

// AES-256-GCM in one direction or the other; false when the tag does not verify.
bool gcm(bool cifrar, const QByteArray& clave, const QByteArray& nonce, const QByteArray& entrada, QByteArray& salida,
         QByteArray& etiqueta) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    salida.resize(entrada.size());
    int n = 0;
    int fin = 0;
    const auto* k = reinterpret_cast<const unsigned char*>(clave.constData());
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
    auto* out = reinterpret_cast<unsigned char*>(salida.data());
    const auto* in = reinterpret_cast<const unsigned char*>(entrada.constData());
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, iv, cifrar ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(entrada.size())) == 1;
    if (ok && !cifrar)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, ETIQUETA, etiqueta.data()) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, out + n, &fin) == 1;
    if (ok && cifrar) {
        etiqueta.resize(ETIQUETA);
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, ETIQUETA, etiqueta.data()) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

}  // namespace

QString _proteger(const QString& secreto) {
    const QByteArray clave = clave_guardada();
    QByteArray nonce(NONCE, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), NONCE) != 1) sin_proteccion();
    QByteArray cifrado;
    QByteArray etiqueta;
    if (!gcm(true, clave, nonce, secreto.toUtf8(), cifrado, etiqueta)) sin_proteccion();
    return QString::fromLatin1(PREFIJO + (nonce + cifrado + etiqueta).toBase64());
}

std::optional<QString> _desproteger(const QString& protegido) {
    const QByteArray texto = protegido.toLatin1();
    const bool antigua = texto.startsWith(PREFIJO_ANTIGUO);
    if (!antigua && !texto.startsWith(PREFIJO)) return std::nullopt;
    const QByteArray datos = QByteArray::fromBase64(texto.mid(PREFIJO.size()));
    if (datos.size() < NONCE + ETIQUETA) return std::nullopt;
    // Reading never makes a key: without one nothing protected here can open.
    const auto clave = antigua ? clave_antigua() : leer_clave(ruta_clave());
    if (!clave) return std::nullopt;
    QByteArray etiqueta = datos.right(ETIQUETA);
    QByteArray claro;
    if (!gcm(false, *clave, datos.left(NONCE), datos.mid(NONCE, datos.size() - NONCE - ETIQUETA), claro, etiqueta))
        return std::nullopt;
    return util::de_utf8(std::string_view(claro.constData(), static_cast<std::size_t>(claro.size())));
}

bool _proteccion_antigua(const QString& protegido) { return protegido.startsWith(QLatin1String(PREFIJO_ANTIGUO)); }

QString _problema_clave() {
    const QString ruta = ruta_clave();
    const auto que = que_hay(ruta);
    if (!que) return {};
    return QStringLiteral("la clave que la protege, «") + QDir::toNativeSeparators(ruta) + QStringLiteral("», es ") +
           *que;
}

#endif

}  // namespace tpv::verifactu
