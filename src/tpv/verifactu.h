#pragma once
// VeriFactu invoice records: one chained, fingerprinted registration record per
// invoice written inside the charge, its QR validation URL, the batch and SOAP
// envelope for the tax agency, and the background sender "verifactu".

#include "tpv/db.h"
#include "tpv/evento.h"
#include "tpv/negocio.h"
#include "tpv/http.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

struct x509_st;
struct evp_pkey_st;

namespace tpv::verifactu {

// --- errors -----------------------------------------------------------------------

// VeriFactu data cannot be produced or accepted here (record, certificate); one Spanish sentence.
class ErrorVerifactu : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit ErrorVerifactu(const QString& frase) : std::runtime_error(frase.toStdString()) {}
};

// A submission to the tax agency failed; one Spanish sentence.
class ErrorEnvio : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit ErrorEnvio(const QString& frase) : std::runtime_error(frase.toStdString()) {}
};

// --- constants ----------------------------------------------------------------------

inline constexpr const char* VERSION = "0.1";
inline constexpr const char* NOMBRE_SISTEMA = "Tamiset TPV";
inline constexpr const char* ID_SISTEMA = "TT";
inline constexpr const char* SF =
    "https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/"
    "SuministroInformacion.xsd";
inline constexpr const char* LR =
    "https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/tike/cont/ws/"
    "SuministroLR.xsd";
inline constexpr const char* SOAP = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* URL_PRUEBAS = "https://prewww1.aeat.es/wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP";
inline constexpr const char* URL_PRODUCCION =
    "https://www1.agenciatributaria.gob.es/wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP";
// The submission endpoint of a mode ("produccion" or "pruebas").
QString URL(const QString& modo);
// The largest number of records in one submission.
inline constexpr int MAX_LOTE = 1000;

// --- settings and identity -------------------------------------------------------

// Setting vf_activo: every charge writes a record and the sender submits.
bool activo();
// "produccion" only for exactly that stored text; "pruebas" otherwise.
QString modo();
// (producer name as stored, producer tax ID in upper case); empty texts when unset.
std::pair<QString, QString> fabricante();
// Stores the producer's name, trimmed, and tax ID, cleaned as the business's; an empty tax ID
// is stored as it is (no producer yet), any other must be valid: TpvError, nothing written.
void guardar_fabricante(const QString& nombre, const QString& nif);
// The installation number, made ("local-" + 12 hex digits) and stored on first use.
QString instalacion();

// --- switch and mode ----------------------------------------------------------------

// One condition for switching VeriFactu on, as the settings card lists it.
struct Requisito {
    QString texto;
    bool ok = false;
    QString ayuda;  // what to do while it is unmet
};
// Business data with a valid tax ID, a certificate (or the demonstration simulator), the
// producer with a valid tax ID; in this order.
std::vector<Requisito> requisitos();
// Switches VeriFactu on, with an audit entry naming the operator. Refused with "Falta: " + the
// first unmet requirement + ". " + its help (TpvError), nothing written. Already on: nothing written.
void activar(const negocio::Op& op);
// Switches VeriFactu off, with an audit entry: the records stop going to the agency. Already off:
// nothing written.
void desactivar(const negocio::Op& op);
// Stores the environment, "pruebas" or "produccion" (any other text refused), with an audit entry
// when it changes what modo() answers.
void cambiar_modo(const QString& nuevo, const negocio::Op& op);

// --- registration record ------------------------------------------------------------

// Everything a RegistroAlta element declares, values already in their final text form.
struct Alta {
    struct Detalle {
        double tipo = 0.0;  // VAT rate in percent
        QString base;
        QString cuota;
    };
    struct Anterior {
        QString numserie;
        QString fecha;  // "%d-%m-%Y"
        QString huella;
    };
    QString nif;
    QString nombre;
    QString numserie;
    QString fecha;  // "%d-%m-%Y"
    QString tipo;   // "F2" or "R5"
    std::optional<std::pair<QString, QString>> rectificada;  // (code, "%d-%m-%Y") of the rectified invoice
    std::vector<Detalle> detalles;                           // ascending rate
    QString cuota;
    QString importe;
    std::optional<Anterior> anterior;  // none for the issuer's first record
    std::pair<QString, QString> fabricante;
    QString version;
    QString instalacion;
    QString fecha_hora;
    QString huella;
};

// Builds and stores the chained record of a new invoice; must run inside the charge's transaction.
std::int64_t al_emitir(std::int64_t idfactura);
// SHA-256 over the eight named values joined with "&", as 64 upper-case hex digits.
QString huella_alta(const QString& nif, const QString& numserie, const QString& fecha, const QString& tipo,
                    const QString& cuota, const QString& importe, const QString& anterior, const QString& fecha_hora);
// Two decimals and a point, never "-0.00".
QString importe_aeat(double x);
// "%Y-%m-%d…" → "%d-%m-%Y"; throws ErrorVerifactu when the first ten characters are no date.
QString _fecha_es(const QString& ymd);
// Local time to the second with its real UTC offset at that instant: 2026-01-01T10:30:05+01:00.
QString fecha_hora_gen(const QDateTime& t);

// --- record XML, batch and envelope ---------------------------------------------------

// Text for XML: drops what XML 1.0 cannot hold, then escapes &, < and >.
QString _escapar(const QString& texto);
// True when XML 1.0 can hold every character of the text as it stands.
bool _texto_xml_valido(const QString& texto);
// <sf:nombre>…</sf:nombre>: `texto` escaped when given, else `contenido` as it stands.
QString _el(const QString& nombre, const QString& contenido = {}, const std::optional<QString>& texto = std::nullopt);
// IDEmisorFactura, NumSerieFactura and FechaExpedicionFactura, unwrapped.
QString _id_factura(const QString& nif, const QString& numserie, const QString& fecha);
// The whole sf:RegistroAlta element, on one line, without declaration.
QString xml_alta(const Alta& a);
// The batch document RegFactuSistemaFacturacion of one issuer around stored record elements.
QString lote(const QString& nif, const QString& nombre, const QStringList& xmls);
// The SOAP 1.1 envelope around a batch document.
QString sobre(const QString& lote_xml);

// --- QR validation URL --------------------------------------------------------------

// The agency's validation URL for these values in the given mode.
QString qr_url(const QString& nif, const QString& numserie, const QString& fecha, double importe,
               const QString& modo_);
// The validation URL of the invoice's stored record in the current mode; none without a record.
std::optional<QString> url_qr(std::int64_t idfactura);

// --- client certificate -------------------------------------------------------------

// What the settings screen and the sender know of the stored certificate.
struct Certificado {
    QString titular;
    QString nif;
    std::int64_t caduca = 0;  // notAfter, Unix time
};
// An opened container: the holder's certificate, its key and the further certificates.
struct CertificadoAbierto : Certificado {
    std::shared_ptr<x509_st> cert;
    std::shared_ptr<evp_pkey_st> clave;
    std::vector<std::shared_ptr<x509_st>> cadena;
};

// The folder "privado" of the data folder, created and set to 0700.
QString _carpeta_privada();
// Makes a new owner-only (0600) file that appears whole or not at all, synced with its name;
// false, writing nothing, when the name is taken.
bool _crear_privado(const QString& ruta, const QByteArray& datos);
// Opens a PKCS#12 container (older RC2/3DES ones too); ErrorVerifactu when it cannot.
CertificadoAbierto leer_certificado(const QByteArray& p12, const QString& clave);
// Checks expiry and tax ID, then stores a re-encoded container under a name of its own (0600),
// points the setting vf_cert at it together with its password and holder, and removes the old one.
Certificado guardar_certificado(const QByteArray& p12, const QString& clave);
// Called at each step of an import after which something is left on disk ("temporal", "enlazado",
// "creado", "ajustado"): tests interrupt imports there. An empty function stops the calls.
void _fijar_paso_importacion(std::function<void(std::string_view paso)> f);
// The stored certificate's data; none without vf_cert or without the file it names.
std::optional<Certificado> datos_certificado();
// The stored container's path in the private folder, from the setting vf_cert ("cert.p12" when the
// setting names no file); none without a setting or when it names a file this program never writes.
std::optional<QString> _ruta_certificado();
// The stored container opened with its stored password. It is read only as a regular file of the
// private folder; missing, a link, a folder or damaged, an ErrorVerifactu says to import it again.
CertificadoAbierto abrir_certificado_guardado();
// The stored certificate's password in clear; ErrorVerifactu when this machine cannot recover it.
// A password kept in an older protected form is moved to the current one on the way.
QString _clave_certificado();

// The protected form of a secret, bound to this user on this machine (platform layer): on Linux
// under a random key kept in the private folder, never in the database nor in its copies.
QString _proteger(const QString& secreto);
// The secret back; none when the protected text was made elsewhere or was altered.
std::optional<QString> _desproteger(const QString& protegido);
// Whether a protected text is of an older form that _proteger no longer writes.
bool _proteccion_antigua(const QString& protegido);
// What is wrong with the kept key when its name holds no file (a folder, a link), as a phrase for
// a message; empty when nothing is wrong there or it is simply missing.
QString _problema_clave();

// --- submission ----------------------------------------------------------------------------

// Bounds of one request to the agency, so that a sending pass always ends: the agency's
// replies are a few kB (the defaults: 4 MB, 2 minutes, 60 s to connect and without a byte moving).
using LimitesEnvio = http::Limites;
// The bounds in force.
LimitesEnvio limites_envio();
// How long a claim on a batch being sent holds (db::Reserva): twice the bound of the whole request
// and a minute more, so only a program that ended while sending leaves a claim that runs out.
long reserva_segundos();
// Replaces the bounds in force (tests narrow them).
void fijar_limites_envio(const LimitesEnvio& limites);
// Run on each request's curl handle just before it goes out; only test programs set one (it
// points the agency's hosts at a local server and trusts its CA). None in the program.
using AjusteRed = void (*)(void* curl);
void _fijar_ajuste_red(AjusteRed ajuste);

// Posts a SOAP envelope and returns the reply body; ErrorEnvio on connection or HTTP failures and
// when a bound of limites_envio() is passed.
// The business's client certificate goes with HTTPS requests only when `con_certificado`.
QString enviar(const QString& url, const QString& sobre_xml, bool con_certificado = true);

// One reply line: the state of one record.
struct LineaRespuesta {
    QString estado;
    QString codigo;
    QString descripcion;
    bool duplicado = false;
};
// What the agency answered to a batch.
struct Respuesta {
    long long espera = 0;  // seconds before the next regular submission
    QString csv;
    std::map<QString, LineaRespuesta> lineas;  // by invoice number
};
// Reads a reply by local element names; ErrorEnvio when it is no XML or holds no result.
Respuesta leer_respuesta(const QString& xml);
// The issuer name a stored record element declares.
QString _nombre_emisor(const QString& xml_registro);

// --- sender ---------------------------------------------------------------------------------

struct ResultadoEnvio {
    int enviados = 0;                 // records the reply answered, rejected ones included
    std::optional<QString> error;     // the failed submission's message
};
// The demonstration simulator's address (setting vf_sim), honoured in test mode only; empty otherwise.
QString simulador();
// One sending pass: the oldest pending records of one issuer tax ID, at most MAX_LOTE.
ResultadoEnvio procesar();
// Makes the sender's next pass due at once ("Enviar ahora"); the rest of its state is kept.
void adelantar_envio();

// The background sender "verifactu": first pass 5 s after start, then `cada` seconds after each pass.
class EnvioVerifactu {
public:
    explicit EnvioVerifactu(int cada = 60);
    void start();  // once
    Evento& parar() { return estado_->parar; }

private:
    struct Estado {
        Evento parar;
        int cada;
    };
    std::shared_ptr<Estado> estado_;
    bool iniciado_ = false;
};

// --- status -------------------------------------------------------------------------------

struct Resumen {
    long long pendientes = 0;
    long long rechazados = 0;
    long long aceptado_errores = 0;
    long long enviados_hoy = 0;
    db::Filas problemas;  // the 50 newest rejected or accepted-with-errors records
    // The setting vf_envio: the sender's last error, last success and next due time (Unix time).
    QString ultimo_error;
    std::optional<double> ultimo_envio;
    std::optional<double> proximo_envio;
};
// Counts, problem records and the sender's status for the settings screen.
Resumen resumen();
// The top bar's notice, or none (also while VeriFactu is off).
std::optional<QString> aviso();

}  // namespace tpv::verifactu
