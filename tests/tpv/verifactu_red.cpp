#include "verifactu_red.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tpv::pruebas {

RedDePruebas& red_de_pruebas() {
    static RedDePruebas r;
    return r;
}

}  // namespace tpv::pruebas

// The test build's own mapping of the agency's hosts to the local server.
extern "C" void tpv_verifactu_red_de_pruebas(CURL* c) {
    const auto& red = tpv::pruebas::red_de_pruebas();
    if (red.puerto == 0) return;
    static thread_local curl_slist* lista = nullptr;
    curl_slist_free_all(lista);
    lista = nullptr;
    for (const char* host : {"prewww1.aeat.es", "www1.agenciatributaria.gob.es"})
        lista = curl_slist_append(lista, QStringLiteral("%1:443:127.0.0.1:%2")
                                             .arg(QLatin1String(host))
                                             .arg(red.puerto)
                                             .toLatin1()
                                             .constData());
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, lista);
    if (!red.ca.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, red.ca.toLocal8Bit().constData());
}

namespace tpv::pruebas {

QString Certificados::openssl(const QStringList& argumentos, const QString& carpeta) {
    QProcess p;
    p.setWorkingDirectory(carpeta);
    p.start(QStringLiteral("openssl"), argumentos);
    if (!p.waitForFinished(30000)) return QStringLiteral("openssl no terminó");
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return {};
    return argumentos.join(u' ') + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardError());
}

namespace {

QByteArray leer(const QString& ruta) {
    QFile f(ruta);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool escribir(const QString& ruta, const QByteArray& datos) {
    QFile f(ruta);
    return f.open(QIODevice::WriteOnly) && f.write(datos) == datos.size();
}

const QStringList CLAVE_EC = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                              QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

}  // namespace

QString Certificados::crear(const QString& dir) {
    carpeta = dir;
    ca = dir + QStringLiteral("/ca.pem");
    ca_clave = dir + QStringLiteral("/ca.key");
    servidor = dir + QStringLiteral("/servidor.pem");
    servidor_clave = dir + QStringLiteral("/servidor.key");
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
        if (!e.isEmpty()) return e;
        QStringList args = {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                            nombre + QStringLiteral(".csr"), QStringLiteral("-CA"), ca, QStringLiteral("-CAkey"),
                            ca_clave, QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("30"),
                            QStringLiteral("-out"), nombre + QStringLiteral(".pem")};
        if (ext) args << QStringLiteral("-extfile") << QStringLiteral("servidor.ext");
        return openssl(args, dir);
    };
    auto exportar = [&](const QString& nombre, const QStringList& extra, QByteArray& destino) -> QString {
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

QByteArray Certificados::caducado(long segundos, const char* clave) {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_gmtime_adj(X509_getm_notBefore(x), -86400L * 30);
    X509_gmtime_adj(X509_getm_notAfter(x), -segundos);
    X509_NAME* n = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("BAR PEPE SL"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(n, "serialNumber", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("IDCES-B12345674"), -1, -1, 0);
    X509_set_issuer_name(x, n);
    X509_set_pubkey(x, k);
    X509_sign(x, k, EVP_sha256());
    PKCS12* p = PKCS12_create(clave, nullptr, k, x, nullptr, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    const int len = i2d_PKCS12(p, &der);
    QByteArray r(reinterpret_cast<const char*>(der), len);
    OPENSSL_free(der);
    PKCS12_free(p);
    X509_free(x);
    EVP_PKEY_free(k);
    return r;
}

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
        if (!l.codigo.isEmpty()) x += "<tikR:CodigoErrorRegistro>" + l.codigo + "</tikR:CodigoErrorRegistro>";
        if (!l.descripcion.isEmpty())
            x += "<tikR:DescripcionErrorRegistro>" + l.descripcion + "</tikR:DescripcionErrorRegistro>";
        if (l.duplicado) x += "<tikR:RegistroDuplicado><tik:IdPeticionRegistroDuplicado>1</tik:IdPeticionRegistroDuplicado></tikR:RegistroDuplicado>";
        x += "</tikR:RespuestaLinea>";
    }
    return x + "</tikR:RespuestaRegFactuSistemaFacturacion></env:Body></env:Envelope>";
}

// --- server ------------------------------------------------------------------------------

Servidor::Servidor(const QString& cert, const QString& clave, const QString& ca) {
    if (!cert.isEmpty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, cert.toLocal8Bit().constData());
        SSL_CTX_use_PrivateKey_file(ctx, clave.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        SSL_CTX_load_verify_locations(ctx, ca.toLocal8Bit().constData(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        ctx_ = ctx;
    }
    escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dir.sin_port = 0;
    ::bind(escucha_, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
    ::listen(escucha_, 8);
    socklen_t largo = sizeof dir;
    ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&dir), &largo);
    puerto_ = ntohs(dir.sin_port);
    hilo_ = std::thread([this] { bucle(); });
}

Servidor::~Servidor() {
    parar_ = true;
    hilo_.join();
    ::close(escucha_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void Servidor::contestar(std::vector<Contestacion> c) {
    std::lock_guard g(m_);
    contestaciones_.assign(c.begin(), c.end());
}

std::vector<Peticion> Servidor::peticiones() {
    std::lock_guard g(m_);
    return peticiones_;
}

void Servidor::bucle() {
    // A client that hangs up mid-reply makes a write fail here instead of ending the test program.
    sigset_t tubo_roto;
    sigemptyset(&tubo_roto);
    sigaddset(&tubo_roto, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &tubo_roto, nullptr);
    while (!parar_) {
        pollfd p{escucha_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(escucha_, nullptr, nullptr);
        if (fd < 0) continue;
        timeval t{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        atender(fd);
        ::close(fd);
    }
}

void Servidor::atender(int fd) {
    SSL* ssl = nullptr;
    if (ctx_) {
        ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            ERR_clear_error();
            SSL_free(ssl);
            return;
        }
    }
    auto leer_algo = [&](char* buf, int n) { return ssl ? SSL_read(ssl, buf, n) : static_cast<int>(::read(fd, buf, n)); };
    auto escribir_todo = [&](const QByteArray& d) {
        return ssl ? SSL_write(ssl, d.constData(), static_cast<int>(d.size())) > 0
                   : ::write(fd, d.constData(), static_cast<size_t>(d.size())) == d.size();
    };

    Peticion pet;
    if (ssl) {
        if (X509* x = SSL_get1_peer_certificate(ssl)) {
            char* s = X509_NAME_oneline(X509_get_subject_name(x), nullptr, 0);
            pet.sujeto_cliente = QString::fromUtf8(s);
            OPENSSL_free(s);
            X509_free(x);
        }
    }
    QByteArray datos;
    char buf[16384];
    qsizetype fin = -1;
    long largo = 0;
    while (true) {
        if (fin < 0 && (fin = datos.indexOf("\r\n\r\n")) >= 0) {
            for (const QByteArray& l : datos.left(fin).split('\n'))
                if (l.toLower().startsWith("content-length:")) largo = l.mid(15).trimmed().toLong();
        }
        if (fin >= 0 && datos.size() >= fin + 4 + largo) break;
        const int n = leer_algo(buf, sizeof buf);
        if (n <= 0) break;
        datos.append(buf, n);
    }
    pet.cabeceras = fin >= 0 ? datos.left(fin) : datos;
    pet.cuerpo = fin >= 0 ? datos.mid(fin + 4) : QByteArray();
    Contestacion c;
    {
        std::lock_guard g(m_);
        peticiones_.push_back(pet);
        if (!contestaciones_.empty()) {
            c = contestaciones_.front();
            if (contestaciones_.size() > 1) contestaciones_.pop_front();
        }
    }
    if (c.callar > 0) {
        const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(c.callar);
        while (!parar_ && std::chrono::steady_clock::now() < hasta)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
        const QByteArray cabecera = QByteArray("HTTP/1.1 ") + QByteArray::number(c.estado) +
                                    " Fixture\r\nContent-Type: text/xml\r\nConnection: close\r\n" +
                                    (c.sin_largo ? QByteArray()
                                                 : "Content-Length: " + QByteArray::number(c.cuerpo.size()) + "\r\n") +
                                    "\r\n";
        if (c.goteo <= 0) {
            escribir_todo(cabecera + c.cuerpo);
        } else if (escribir_todo(cabecera)) {
            for (qsizetype i = 0; i < c.cuerpo.size() && !parar_ && escribir_todo(c.cuerpo.mid(i, 1)); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(c.goteo));
        }
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

}  // namespace tpv::pruebas
