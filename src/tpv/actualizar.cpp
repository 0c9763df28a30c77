/*
 * Finds, checks and installs new versions of the program. comprobar fetches a manifest, and
 * leer_manifiesto turns it into an Info only once the signature over its canonical form holds and
 * its version exceeds the running one. descargar takes that Info, compares the bytes received with
 * the signed hash and returns the path of a new file, which instalar then puts to use. The hash
 * proves no more than the signature that covers it, so the order check, download, install has to
 * be kept. These steps share no state except the values passed between them.
 */
#include "tpv/actualizar.h"

#include "tpv/github.h"
#include "tpv/util.h"
#include "tpv/version.h"

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <QDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
// POSIX leaves it to the program to declare environ; posix_spawn needs it to hand the current
// environment on to the new process.
extern char** environ;
#endif

namespace tpv::actualizar {

using Json = nlohmann::ordered_json;

namespace {

const char* const ILEGIBLE = "El aviso de actualización no se puede leer";
const char* const SIN_FIRMA = "El aviso de actualización no tiene la firma del fabricante: no se instala";
const char* const NO_CONFIGURADO = "Las actualizaciones no están configuradas en este TPV";

using Clave = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Contexto = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Splits "1.10.2" into {1, 10, 2} so that pieces compare as numbers. An empty piece, as in "1..2"
// or an empty version, throws just like one that is no number.
std::vector<long long> piezas(const QString& version) {
    std::vector<long long> r;
    for (const QString& p : version.split(QLatin1Char('.'))) {
        const std::optional<long long> n = p.isEmpty() ? std::nullopt : util::leer_entero(p);
        if (!n) throw std::invalid_argument("Versión no válida: " + version.toStdString());
        r.push_back(*n);
    }
    return r;
}

// The digits come out in lower case, which is why descargar lowers the manifest's hash before
// comparing.
QByteArray sha256_hex(const QByteArray& datos) {
    unsigned char resumen[EVP_MAX_MD_SIZE];
    unsigned int largo = 0;
    if (EVP_Digest(datos.constData(), static_cast<size_t>(datos.size()), resumen, &largo, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 no disponible");
    }
    return QByteArray(reinterpret_cast<const char*>(resumen), static_cast<qsizetype>(largo)).toHex();
}

// Goes through UTF-16 so that the library converts to the platform's own path encoding and
// accented folder names survive on Windows too.
std::filesystem::path camino(const QString& ruta) { return std::filesystem::path(ruta.toStdU16String()); }

}  // namespace

// --- manifest ---------------------------------------------------------------------------

QString sistema() {
#ifdef _WIN32
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

bool es_mayor(const QString& a, const QString& b) {
    // The ranges are swapped on purpose: b sorting before a means a is newer. 1.10 beats 1.9
    // because 10 > 9, 1.2.0 beats 1.2 because a prefix sorts first, and equal versions give false.
    const std::vector<long long> x = piezas(a), y = piezas(b);
    return std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end());
}

// Signing and checking both pass through here, so the member order in the file does not matter:
// {"b":1,"a":2} and {"a":2,"b":1} both give {"a":2,"b":1}. Any change to this output invalidates
// the signatures already issued.
QByteArray canonico(const Json& datos) {
    // The unordered JSON keeps object members in a map sorted by their UTF-8 bytes, which is
    // code point order; its compact writing escapes exactly as the signed form needs.
    const std::string texto = nlohmann::json::parse(datos.dump()).dump(-1, ' ', false);
    return QByteArray::fromStdString(texto);
}

bool verificar_firma(const QByteArray& contenido, const QByteArray& firma) {
    return verificar_firma(contenido, firma, github::_origen().clave);
}

bool verificar_firma(const QByteArray& contenido, const QByteArray& firma, const QString& clave) {
    const auto leida = QByteArray::fromBase64Encoding(clave.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& publica = leida.decoded;
    // The calls below read exactly 32 and 64 bytes through raw pointers, so these lengths must be
    // settled first.
    if (!leida || publica.size() != 32 || firma.size() != 64) return false;
    Clave k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(publica.constData()), 32),
            EVP_PKEY_free);
    Contexto ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, hence the null digest and the single call over the whole
    // content. A failed allocation counts as an invalid signature.
    const bool valida = k && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
                        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(firma.constData()), 64,
                                         reinterpret_cast<const unsigned char*>(contenido.constData()),
                                         static_cast<size_t>(contenido.size())) == 1;
    // A rejected signature leaves entries in this thread's OpenSSL error queue, where a later,
    // unrelated call could mistake them for its own.
    ERR_clear_error();
    return valida;
}

std::optional<QByteArray> _de_base64(const QByteArray& texto) {
    QByteArray limpio;
    for (const char c : texto) {
        // A non-ASCII byte rejects the whole text, whereas ASCII characters outside the alphabet,
        // such as line breaks, are merely dropped.
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=') limpio.append(c);
    }
    qsizetype relleno = 0;
    while (relleno < limpio.size() && limpio[limpio.size() - 1 - relleno] == '=') ++relleno;
    const QByteArray cuerpo = limpio.left(limpio.size() - relleno);
    // A body of 86 characters leaves 86 % 4 = 2 and so needs at least two "="; more are accepted.
    // A remainder of 1 cannot hold a whole byte, and "=" inside the body is refused.
    if (cuerpo.contains('=') || cuerpo.size() % 4 == 1 || relleno < (4 - cuerpo.size() % 4) % 4) return std::nullopt;
    const auto r = QByteArray::fromBase64Encoding(cuerpo, QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
    if (!r) return std::nullopt;
    return *r;
}

// The signature covers the canonical form, while the text keeps the members in the order given;
// leer_manifiesto rebuilds the canonical form before it checks.
QString firmar_manifiesto(const Json& datos, const QByteArray& privada) {
    Clave k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(privada.constData()),
                                         static_cast<size_t>(privada.size())),
            EVP_PKEY_free);
    Contexto ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const QByteArray contenido = canonico(datos);
    unsigned char firma[64];
    // Goes in as the room available in firma and comes back as the length written.
    size_t largo = sizeof firma;
    // A private key of the wrong length shows up here as a null k.
    if (!k || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
        EVP_DigestSign(ctx.get(), firma, &largo, reinterpret_cast<const unsigned char*>(contenido.constData()),
                       static_cast<size_t>(contenido.size())) != 1) {
        ERR_clear_error();
        throw std::invalid_argument("La clave privada no es una clave Ed25519 válida");
    }
    const QByteArray b64 = QByteArray(reinterpret_cast<const char*>(firma), static_cast<qsizetype>(largo)).toBase64();
    Json manifiesto = Json::object();
    manifiesto["datos"] = datos;
    manifiesto["firma"] = b64.toStdString();
    return QString::fromStdString(manifiesto.dump(1, ' ', false));
}

// --- check --------------------------------------------------------------------------------

QByteArray _bajar(const QString& url, const http::Limites& limites) {
    return github::_obtener(url, {{"User-Agent", "TamisetTPV"}}, {}, limites);
}

std::optional<Info> comprobar(const std::optional<QString>& url, const http::Limites& limites) {
    if (!url && !github::configurado()) throw TpvError(NO_CONFIGURADO);
    QByteArray texto;
    try {
        texto = url && !url->isEmpty() ? _bajar(*url, limites) : github::asset(QStringLiteral("version.json"), limites);
    } catch (const nlohmann::json::exception&) {
        throw TpvError(ILEGIBLE);  // the release listing itself is no JSON
    }
    return leer_manifiesto(texto);
}

std::optional<Info> leer_manifiesto(const QByteArray& texto) {
    Json datos;
    QByteArray firma;
    try {
        // Malformed JSON, a missing member and a signature that is no string all throw a JSON
        // exception, and all end as the same unreadable notice.
        const Json manifiesto = Json::parse(texto.constData(), texto.constData() + texto.size());
        datos = manifiesto.at("datos");
        const std::optional<QByteArray> f = _de_base64(QByteArray::fromStdString(manifiesto.at("firma").get<std::string>()));
        if (!f) throw TpvError(ILEGIBLE);
        firma = *f;
    } catch (const nlohmann::json::exception&) {
        throw TpvError(ILEGIBLE);
    }
    // Nothing in datos may be acted on above this line. canonico works on the parsed value, so the
    // blanks and layout of the received text play no part.
    if (!verificar_firma(canonico(datos), firma)) throw TpvError(SIN_FIRMA);

    // From here on the data carry the maker's signature: a malformed member is a fault of the
    // release, reported with its own error rather than as an unreadable notice.
    const Json sistemas = datos.value("sistemas", Json::object());
    // Without a member for this platform entrada is null. An entry that does not count as true
    // ends the check before the version is read.
    const Json entrada = sistemas.value(sistema().toStdString(), Json());
    if (!util::verdadero(entrada)) return std::nullopt;
    const QString version = QString::fromStdString(datos.at("version").get<std::string>());
    // Only a strictly higher version passes, so an older manifest whose signature still holds
    // cannot bring back an earlier release.
    if (!es_mayor(version, QString::fromLatin1(VERSION))) return std::nullopt;
    return Info{version, QString::fromStdString(datos.value("notas", std::string())),
                QString::fromStdString(entrada.at("url").get<std::string>()),
                QString::fromStdString(entrada.at("sha256").get<std::string>())};
}

// al_terminar runs on the new thread, not the caller's, and may run after the caller has returned:
// whatever it refers to must still exist then, and work bound to another thread has to be handed
// over.
void en_segundo_plano(std::function<void(std::optional<Info>)> al_terminar) {
    std::thread([al_terminar = std::move(al_terminar)] {
#ifdef __linux__
        pthread_setname_np(pthread_self(), "actualizar");
#endif
        // An exception that left the thread function would end the whole program. The inner try
        // covers only comprobar, so an error from al_terminar lands here and does not trigger a
        // second call.
        try {
            std::optional<Info> r;
            try {
                r = comprobar();
            } catch (const TpvError&) {
                r.reset();
            }
            al_terminar(r);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Comprobación de actualizaciones: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Comprobación de actualizaciones: error desconocido\n");
        }
    }).detach();
}

// --- download and installation ------------------------------------------------------------

QString descargar(const Info& info, const std::optional<QString>& carpeta, const http::Limites& limites) {
    const QString prefijo = QStringLiteral("asset:");
    // "asset:abc.bin" asks the release for "abc.bin"; anything without the prefix is fetched as an
    // address.
    const QByteArray bytes = info.url.startsWith(prefijo) ? github::asset(info.url.mid(prefijo.size()), limites)
                                                          : _bajar(info.url, limites);
    if (QString::fromLatin1(sha256_hex(bytes)) != info.sha256.toLower()) {
        throw TpvError("La descarga no coincide con la versión firmada: no se instala");
    }
    // The suffix goes after the X's, which QTemporaryFile replaces, so the name still ends in
    // ".exe".
    const QString sufijo = sistema() == QLatin1String("windows") ? QStringLiteral(".exe") : QString();
    // Created exclusively under a fresh random name, readable and writable by the owner only.
    QTemporaryFile f(QDir(carpeta.value_or(QDir::tempPath()))
                         .filePath(QStringLiteral("TamisetTPV-") + info.version + QStringLiteral("-XXXXXX") + sufijo));
    if (!f.open()) throw std::runtime_error(f.errorString().toStdString());
    // Removed with the object unless written whole: a full disk leaves no part of an installer.
    if (f.write(bytes) != bytes.size() || !f.flush()) throw std::runtime_error(f.errorString().toStdString());
    // From here on the file belongs to the caller. Done any earlier, a failed write would leave it
    // behind.
    f.setAutoRemove(false);
    const QString ruta = f.fileName();
    f.close();
    return ruta;
}

// destino stays untouched until the rename, so a copy that fails halfway does not damage the
// installed program.
void reemplazar_appimage(const QString& origen, const QString& destino) {
    namespace fs = std::filesystem;
    const fs::path tmp = camino(destino + QStringLiteral(".nuevo"));
    // Beside the running file, so the rename stays within one file system.
    fs::copy_file(camino(origen), tmp, fs::copy_options::overwrite_existing);
    // The download was created without execute permission; setting it before the rename means
    // destino is never in place but unable to start.
    fs::permissions(tmp, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::rename(tmp, camino(destino));
    fs::remove(camino(origen));
}

void instalar(const QString& ruta) {
#ifdef _WIN32
    _lanzar_instalador(ruta);
#else
    // The AppImage runtime sets this variable to the path of the AppImage file itself, not of the
    // mounted contents.
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    if (appimage.isEmpty()) throw TpvError("Esta copia no es un AppImage: actualízala a mano");
    // The swap has to come first, because the launch uses the same path and would otherwise start
    // the old version again.
    reemplazar_appimage(ruta, appimage);
    _lanzar_separado(appimage);
#endif
}

#ifndef _WIN32
void _lanzar_separado(const QString& ruta) {
    // argv points into this array, so it must live until posix_spawn has returned.
    const QByteArray programa = QFile::encodeName(ruta);
    posix_spawnattr_t atributos;
    posix_spawn_file_actions_t acciones;
    posix_spawnattr_init(&atributos);
    posix_spawn_file_actions_init(&acciones);
    sigset_t vacio, todas;
    sigemptyset(&vacio);
    sigfillset(&todas);
    // The signal mask and ignored signals survive an exec; without these two settings the new
    // process would start with whatever this thread had blocked or ignored.
    posix_spawnattr_setsigmask(&atributos, &vacio);
    posix_spawnattr_setsigdefault(&atributos, &todas);
    // The mask and the default signals set above take effect only if their flags are named here.
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Nothing of the point of sale's but standard input, output and error.
    posix_spawn_file_actions_addclosefrom_np(&acciones, 3);
    // The new version waits for this one to let go of the data folder before it starts.
    char relanzado[] = "--relanzado";
    char* argv[] = {const_cast<char*>(programa.constData()), relanzado, nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, and it does not search PATH.
    const int rc = posix_spawn(&pid, programa.constData(), &acciones, &atributos, argv, environ);
    // Both objects are released before the throw, so a failed launch does not leak them.
    posix_spawn_file_actions_destroy(&acciones);
    posix_spawnattr_destroy(&atributos);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), programa.toStdString());
}
#endif

}  // namespace tpv::actualizar
