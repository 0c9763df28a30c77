#pragma once
// Updates: the signed manifest of the latest release, the check for a newer version,
// the download with its SHA-256 test and the installation.

#include "tpv/github.h"
#include "tpv/http.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace tpv::actualizar {

// The maker's Ed25519 public key (32 bytes, base64); its private half stays with the release tool.
inline constexpr const char* CLAVE_PUBLICA = "/dpiMAO2sPYvl2E67DOcc081kmEt1yudFAQXcBX2uqE=";

// A newer version found for this platform; callers keep it and hand it to descargar.
struct Info {
    QString version;
    QString notas;   // empty when the manifest has none
    QString url;     // full address, or "asset:" + the name of a release asset
    QString sha256;  // hexadecimal, as the manifest writes it
};

// --- manifest ---------------------------------------------------------------------------

// "windows" on Windows, "linux" elsewhere: the member of "sistemas" read on this platform.
QString sistema();
// True when dotted version `a` is newer than `b`; a piece that is no number throws std::invalid_argument.
bool es_mayor(const QString& a, const QString& b);
// The signed bytes: keys sorted by code point, no blanks, non-ASCII written as itself.
QByteArray canonico(const nlohmann::ordered_json& datos);
// Ed25519 check of `firma` over `contenido` under the manifests' public key; never throws.
bool verificar_firma(const QByteArray& contenido, const QByteArray& firma);
// Same, under a given base64 public key.
bool verificar_firma(const QByteArray& contenido, const QByteArray& firma, const QString& clave);
// Base64 with characters outside the alphabet skipped; none for a bad length or "=" ending.
std::optional<QByteArray> _de_base64(const QByteArray& texto);
// The text of "version.json" for `datos`, signed with a raw 32-byte Ed25519 private key. Release tool only.
QString firmar_manifiesto(const nlohmann::ordered_json& datos, const QByteArray& privada);

// --- check --------------------------------------------------------------------------------

// Plain GET with only "User-Agent"; failures as the release client's.
QByteArray _bajar(const QString& url, const http::Limites& limites = github::LIMITES);
// The newer version for this platform, or none. Without `url` it reads "version.json" of the
// latest release, and refuses with "Las actualizaciones no están configuradas en este TPV"
// when no access token is stored, so that "up to date" is never claimed unchecked.
// `limites` bound the manifest's request (tests narrow them).
std::optional<Info> comprobar(const std::optional<QString>& url = std::nullopt,
                              const http::Limites& limites = github::LIMITES);
// The newer version the text of a "version.json" announces for this platform, or none: the
// signature check and the errors of comprobar.
std::optional<Info> leer_manifiesto(const QByteArray& texto);
// Runs comprobar on a detached thread "actualizar" and calls `al_terminar` there with its
// result; a TpvError gives none, any other error ends the thread without calling back.
void en_segundo_plano(std::function<void(std::optional<Info>)> al_terminar);

// --- download and installation ------------------------------------------------------------

// The installer's request: 600 s to connect and for each wait for data, an hour in all, and
// 256 MB, some three times the size of a release (the manifest does not give the size).
inline constexpr http::Limites LIMITES_DESCARGA{
    .respuesta = 256 * 1024 * 1024, .total = 3600, .conexion = 600, .parada = 600};

// Downloads the installer, compares its SHA-256 before writing anything, and stores it in a new
// file (0600) "TamisetTPV-<version>-<random>" (".exe" on Windows) in `carpeta` or the temp folder.
// A download that fails or passes `limites`, and a file that cannot be written whole, leave nothing.
QString descargar(const Info& info, const std::optional<QString>& carpeta = std::nullopt,
                  const http::Limites& limites = LIMITES_DESCARGA);
// Copies `origen` beside `destino` as ".nuevo" (0755), renames it onto `destino`, deletes `origen`.
void reemplazar_appimage(const QString& origen, const QString& destino);
// Windows: starts the installer with "/S" "/RELANZAR". Elsewhere: swaps the AppImage named by
// APPIMAGE and starts it in a session of its own. Returns at once; the caller then ends the program,
// and the new one, started with "--relanzado", waits for it to let go of the data folder.
void instalar(const QString& ruta);

// --- platform layer -----------------------------------------------------------------------

// Starts the Windows installer `ruta` "/S" "/RELANZAR" without inheriting handles (Windows only).
void _lanzar_instalador(const QString& ruta);
// Starts `ruta` "--relanzado", detached in a new session, with only descriptors 0–2 open (not on Windows).
void _lanzar_separado(const QString& ruta);

}  // namespace tpv::actualizar
