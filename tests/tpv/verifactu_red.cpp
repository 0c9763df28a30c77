/*
 * Stands in for the tax agency in the submission tests: it redirects curl to a local port, makes
 * the certificates both ends need, writes the XML replies and keeps requests in files. The
 * redirection lives in one process-wide record; the first call to red_de_pruebas also installs the
 * hook, which reads that record each time it runs, so a test can change the port or CA between
 * transfers. Certificados::crear has to succeed before its paths and containers are used. Failures
 * there come back as text, with an empty string meaning success.
 */
#include "verifactu_red.h"

#include "tpv/verifactu.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

namespace tpv::pruebas {

namespace {

// The agency's hosts go to the local server, which is trusted through the test CA.
void apuntar(void* curl) {
    // Read on each call, so the current port and CA apply. With port 0 the handle is left
    // untouched and would reach the real hosts.
    const auto& red = red_de_pruebas();
    if (red.puerto == 0) return;
    // curl does not copy this list, so it must outlive the transfer. Each thread keeps its own and
    // frees it at the next call, by which time the thread's previous transfer must no longer be
    // using it.
    static thread_local curl_slist* lista = nullptr;
    curl_slist_free_all(lista);
    lista = nullptr;
    for (const char* host : {"prewww1.aeat.es", "www1.agenciatributaria.gob.es"})
        lista = curl_slist_append(lista, QStringLiteral("%1:443:127.0.0.1:%2")
                                             .arg(QLatin1String(host))
                                             .arg(red.puerto)
                                             .toLatin1()
                                             .constData());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, lista);
    // curl copies string options, so the temporary may die here, unlike the list above.
    if (!red.ca.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, red.ca.toLocal8Bit().constData());
}

}  // namespace

RedDePruebas& red_de_pruebas() {
    static RedDePruebas r;
    // A static initialiser runs once even with several threads, and the comma gives it a value to
    // store. The record itself has no lock, so it should be filled in before other threads start
    // sending.
    static const bool puesto = (verifactu::_fijar_ajuste_red(apuntar), true);
    (void)puesto;
    return r;
}

QString Certificados::openssl(const QStringList& argumentos, const QString& carpeta) {
    QProcess p;
    p.setWorkingDirectory(carpeta);
    p.start(QStringLiteral("openssl"), argumentos);
    // Also false when the tool could not be started, so a missing openssl gives this same message
    // at once and not after 30 seconds.
    if (!p.waitForFinished(30000)) return QStringLiteral("openssl no terminó");
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return {};
    return argumentos.join(u' ') + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardError());
}

namespace {

// An unreadable file and an empty one both give an empty array; callers cannot tell them apart.
QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool escribir(const QString& ruta, const QByteArray& datos) {
    QFile f(ruta);
    return f.open(QIODevice::WriteOnly) && f.write(datos) == datos.size();
}

// A new P-256 key for each request. Without -nodes the tool would ask for a passphrase to protect
// the key, and nobody is there to answer.
const QStringList CLAVE_EC = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                              QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

}  // namespace

QString Certificados::crear(const QString& dir) {
    // The paths are set before anything runs, because the lambdas below read ca and ca_clave from
    // the members.
    carpeta = dir;
    ca = dir + QStringLiteral("/ca.pem");
    ca_clave = dir + QStringLiteral("/ca.key");
    servidor = dir + QStringLiteral("/servidor.pem");
    servidor_clave = dir + QStringLiteral("/servidor.key");
    // Signing a request does not carry its extensions over by default, so the host names come from
    // this file, which must exist before the server certificate is signed.
    if (!escribir(dir + QStringLiteral("/servidor.ext"),
                  "subjectAltName=DNS:prewww1.aeat.es,DNS:www1.agenciatributaria.gob.es\n"))
        return QStringLiteral("no se pudo escribir servidor.ext");

    // A certificate signed by the test CA: key, request, signature.
    auto firmado = [&](const QString& nombre, const QString& sujeto, bool ext) -> QString {
        QString e = openssl(QStringList{QStringLiteral("req")} + CLAVE_EC +
                                QStringList{QStringLiteral("-keyout"), nombre + QStringLiteral(".key"),
                                            QStringLiteral("-out"), nombre + QStringLiteral(".csr"),
                                            QStringLiteral("-subj"), sujeto},
                            dir);
        // Without a request there is nothing to sign, and the error worth reporting is this one.
        if (!e.isEmpty()) return e;
        // The first signature creates the CA's serial number file and the later ones go on from
        // it. Names without a folder resolve against dir, the tool's working directory.
        QStringList args = {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                            nombre + QStringLiteral(".csr"), QStringLiteral("-CA"), ca, QStringLiteral("-CAkey"),
                            ca_clave, QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("30"),
                            QStringLiteral("-out"), nombre + QStringLiteral(".pem")};
        if (ext) args << QStringLiteral("-extfile") << QStringLiteral("servidor.ext");
        return openssl(args, dir);
    };
    auto exportar = [&](const QString& nombre, const QStringList& extra, QByteArray& destino) -> QString {
        // The options become part of the file name so that the containers made from one
        // certificate do not overwrite each other: "cliente" with "-passout pass:secreto" gives
        // clientepassoutpasssecreto.p12, and with -legacy in front
        // clientelegacypassoutpasssecreto.p12. Dashes go, and so do colons, which Windows does not
        // allow in file names.
        const QString salida = nombre + extra.join(QString()).remove(u'-').remove(u':') + QStringLiteral(".p12");
        const QString e = openssl(QStringList{QStringLiteral("pkcs12"), QStringLiteral("-export"),
                                              QStringLiteral("-inkey"), nombre + QStringLiteral(".key"),
                                              QStringLiteral("-in"), nombre + QStringLiteral(".pem"),
                                              QStringLiteral("-certfile"), ca, QStringLiteral("-out"), salida} +
                                      extra,
                                  dir);
        destino = leer(dir + u'/' + salida);
        return e;
    };

    // The whole list is evaluated, left to right, before the loop looks at it: a failure does not
    // stop the later commands, but the earliest error is the one returned. The order matters,
    // since the CA signs every other certificate and each must be signed before it is exported.
    for (const QString& e : {
             openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + CLAVE_EC +
                         QStringList{QStringLiteral("-keyout"), ca_clave, QStringLiteral("-out"), ca,
                                     QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                                     QStringLiteral("/CN=CA de pruebas")},
                     dir),
             firmado(QStringLiteral("servidor"), QStringLiteral("/CN=prewww1.aeat.es"), true),
             firmado(QStringLiteral("cliente"), QStringLiteral("/CN=BAR PEPE SL/serialNumber=IDCES-B12345674"), false),
             firmado(QStringLiteral("otro"), QStringLiteral("/CN=OTRA SL/organizationIdentifier=VATES-A11111119"), false),
             firmado(QStringLiteral("anonimo"), QStringLiteral("/CN=SIN NIF"), false),
             exportar(QStringLiteral("cliente"), {QStringLiteral("-passout"), QStringLiteral("pass:secreto")}, p12),
             exportar(QStringLiteral("cliente"),
                      {QStringLiteral("-legacy"), QStringLiteral("-passout"), QStringLiteral("pass:secreto")}, p12_legacy),
             exportar(QStringLiteral("cliente"), {QStringLiteral("-passout"), QStringLiteral("pass:")}, p12_sin_clave),
             exportar(QStringLiteral("otro"), {QStringLiteral("-passout"), QStringLiteral("pass:secreto")}, p12_otro_nif),
             exportar(QStringLiteral("anonimo"), {QStringLiteral("-passout"), QStringLiteral("pass:secreto")}, p12_sin_nif),
             openssl({QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-nokeys"),
                      QStringLiteral("-in"), QStringLiteral("cliente.pem"), QStringLiteral("-passout"),
                      QStringLiteral("pass:secreto"), QStringLiteral("-out"), QStringLiteral("sinclave.p12")},
                     dir),
         })
        if (!e.isEmpty()) return e;
    p12_sin_clave_privada = leer(dir + QStringLiteral("/sinclave.p12"));
    return {};
}

// Built with the library because the validity has to end in the past. It starts 30 days ago, so
// segundos should stay below 2592000; with 3600 the certificate ran out an hour ago.
QByteArray Certificados::caducado(long segundos, const char* clave) {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // Versions count from zero, so 2 means X.509 v3.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), -86400L * 30);
    X509_gmtime_adj(X509_getm_notAfter(x), -segundos);
    // This points inside the certificate: the entries added below change it directly, and it must
    // not be freed separately.
    X509_NAME* n = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BAR PEPE SL"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(n, "serialNumber", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("IDCES-B12345674"), -1, -1, 0);
    // Issuer equal to subject and a signature with its own key make it self-signed. Signing comes
    // last because the signature covers every field set before it.
    X509_set_issuer_name(x, n);
    X509_set_pubkey(x, k);
    X509_sign(x, k, EVP_sha256());
    // The zeros leave the encryption and the iteration counts to the library's defaults.
    PKCS12* p = PKCS12_create(clave, nullptr, k, x, nullptr, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    // With der null the library allocates the buffer. The byte array takes a copy, so the buffer
    // can be released straight after.
    const int len = i2d_PKCS12(p, &der);
    QByteArray r(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    PKCS12_free(p);
    X509_free(x);
    EVP_PKEY_free(k);
    return r;
}

// Values are pasted in without XML escaping, so they must not contain characters such as < or &.
// The overall state is always ParcialmenteCorrecto, even when every line is correct, so the
// outcome of an invoice has to be read from its own line.
QByteArray respuesta_aeat(const std::vector<LineaAeat>& lineas, const char* espera, const char* csv) {
    QByteArray x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<env:Body><tikR:RespuestaRegFactuSistemaFacturacion xmlns:tikR=\"urn:r\" xmlns:tik=\"urn:t\">"
        "<tikR:CSV>" + QByteArray(csv) + "</tikR:CSV><tikR:TiempoEsperaEnvio>" + QByteArray(espera) +
        "</tikR:TiempoEsperaEnvio><tikR:EstadoEnvio>ParcialmenteCorrecto</tikR:EstadoEnvio>";
    for (const LineaAeat& l : lineas) {
        x += "<tikR:RespuestaLinea><tikR:IDFactura><tik:IDEmisorFactura>B12345674</tik:IDEmisorFactura>"
             "<tik:NumSerieFactura>" + l.numserie + "</tik:NumSerieFactura></tikR:IDFactura>"
             "<tikR:EstadoRegistro>" + l.estado + "</tikR:EstadoRegistro>";
        // Code and description are left out when empty, not sent as empty elements.
        if (!l.codigo.isEmpty()) x += "<tikR:CodigoErrorRegistro>" + l.codigo + "</tikR:CodigoErrorRegistro>";
        if (!l.descripcion.isEmpty())
            x += "<tikR:DescripcionErrorRegistro>" + l.descripcion + "</tikR:DescripcionErrorRegistro>";
        if (l.duplicado) x += "<tikR:RegistroDuplicado><tik:IdPeticionRegistroDuplicado>1</tik:IdPeticionRegistroDuplicado></tikR:RegistroDuplicado>";
        x += "</tikR:RespuestaLinea>";
    }
    return x + "</tikR:RespuestaRegFactuSistemaFacturacion></env:Body></env:Envelope>";
}

// Answers from the body alone, whatever the headers say. A body without any IDFactura still gets a
// 200, with no lines in it. The lazy match ends each block at its first closing tag; a greedy one
// would join all the records into one and answer only the first.
Contestacion aceptar_todo(const Peticion& p) {
    // A record's own number is in its IDFactura; the one of the record before it is not.
    static const QRegularExpression id(QStringLiteral("<(?:\\w+:)?IDFactura>(.*?)</(?:\\w+:)?IDFactura>"),
                                       QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression numero(QStringLiteral("<(?:\\w+:)?NumSerieFactura>([^<]*)</"));
    std::vector<LineaAeat> lineas;
    for (const auto& m : id.globalMatch(QString::fromUtf8(p.cuerpo)))
        lineas.push_back({numero.match(m.captured(1)).captured(1).toUtf8(), "Correcto"});
    return {200, respuesta_aeat(lineas)};
}

// --- requests kept in files ---------------------------------------------------------------

// One file per request: the client certificate's subject on the first line, then the request
// as it came (headers, a blank line, the body).
bool guardar_peticion(const QString& carpeta, int n, const Peticion& p) {
    // The number is padded to four digits, 7 giving peticion-0007.http, so that sorting by name is
    // sorting by number up to 9999.
    QSaveFile f(carpeta + QStringLiteral("/peticion-%1.http").arg(n, 4, 10, QLatin1Char('0')));
    if (!f.open(QIODevice::WriteOnly)) return false;
    // The first line break ends the subject when the file is read back, so the subject must not
    // contain one.
    f.write(p.sujeto_cliente.toUtf8() + '\n' + p.cabeceras + "\r\n\r\n" + p.cuerpo);
    // The file takes its final name only here, so a process watching the folder never reads half a
    // request. A failed write also shows up as false at this point.
    return f.commit();
}

std::vector<Peticion> peticiones_en(const QString& carpeta) {
    std::vector<Peticion> r;
    const QDir dir(carpeta);
    for (const QString& nombre : dir.entryList({QStringLiteral("peticion-*.http")}, QDir::Files, QDir::Name)) {
        const QByteArray datos = leer(dir.filePath(nombre));
        const qsizetype linea = datos.indexOf('\n');
        // The first blank line after the subject ends the headers; later ones belong to the body.
        const qsizetype fin = datos.indexOf("\r\n\r\n", linea + 1);
        // A file without both marks is skipped, so the result can be shorter than the folder's
        // listing.
        if (linea < 0 || fin < 0) continue;
        // For "CN=A\nGET /\r\n\r\nhola" linea is 4 and fin is 10: the headers are the 5 bytes from
        // 5, "GET /", and the body starts at 14, past the four bytes of the blank line.
        r.push_back({datos.mid(linea + 1, fin - linea - 1), datos.mid(fin + 4), QString::fromUtf8(datos.left(linea))});
    }
    return r;
}

}  // namespace tpv::pruebas
