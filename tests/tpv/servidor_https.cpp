/*
 * Runs a one-thread TLS server for tests: the constructor makes the certificates, binds a loopback
 * port and starts servir, which accepts clients one by one and hands each to atender. That reads
 * the request's headers, records them, asks the handler for a reply and writes it plainly, byte by
 * byte or endlessly. The record is shared with the test's thread under a mutex, while an atomic
 * flag tells the loops to stop.
 */
#include "servidor_https.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace tpv::pruebas {

namespace {

// Runs the command-line tool inside the folder, so the callers can use bare file names. A failure
// throws with the tool's own error text.
void openssl(const QString& carpeta, const QStringList& argumentos) {
    QProcess p;
    p.setWorkingDirectory(carpeta);
    p.start(QStringLiteral("openssl"), argumentos);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        throw std::runtime_error("openssl " + argumentos.join(' ').toStdString() + ": " +
                                 p.readAllStandardError().toStdString());
    }
}

// Test CA and a server certificate it signed, valid for both loopback host names.
void hacer_certificados(const QString& carpeta) {
    // -nodes leaves the private keys unencrypted, so neither the tool nor the later key loading
    // waits for a passphrase.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    openssl(carpeta, QStringList{"req", "-x509"} + ec +
                         QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                     "/CN=Tamiset CA de pruebas", "-addext", "basicConstraints=critical,CA:TRUE",
                                     "-addext", "keyUsage=critical,keyCertSign"});
    openssl(carpeta, QStringList{"req"} + ec +
                         QStringList{"-keyout", "servidor.key", "-out", "servidor.csr", "-subj", "/CN=localhost"});
    QFile ext(carpeta + "/ext.cnf");
    if (!ext.open(QIODevice::WriteOnly)) throw std::runtime_error("ext.cnf");
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
              "extendedKeyUsage=serverAuth\n");
    ext.close();
    openssl(carpeta, {"x509", "-req", "-in", "servidor.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                      "-out", "servidor.pem", "-days", "2", "-extfile", "ext.cnf"});
}

}  // namespace

ServidorHttps::ServidorHttps(Manejador manejador) : manejador_(std::move(manejador)) {
    if (!carpeta_.isValid()) throw std::runtime_error("carpeta temporal");
    hacer_certificados(carpeta_.path());
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ctx_ = ctx;
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, (carpeta_.path() + "/servidor.pem").toUtf8().constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, (carpeta_.path() + "/servidor.key").toUtf8().constData(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("certificado del servidor de pruebas");
    }
    escucha_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only
    // Port 0 lets the system pick a free one; getsockname reads back which, for base().
    dir.sin_port = 0;
    socklen_t largo = sizeof dir;
    if (escucha_ < 0 || ::bind(escucha_, reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 ||
        ::listen(escucha_, 16) != 0 || ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&dir), &largo) != 0) {
        throw std::runtime_error("socket del servidor de pruebas");
    }
    puerto_ = ntohs(dir.sin_port);
    // Started last, since the thread uses the context, the socket and the handler at once.
    hilo_ = std::thread([this] { servir(); });
}

ServidorHttps::~ServidorHttps() {
    // The order matters: the thread must have ended before the socket and the TLS context it uses
    // are released.
    parar_ = true;
    if (hilo_.joinable()) hilo_.join();
    if (escucha_ >= 0) ::close(escucha_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

QString ServidorHttps::base(const char* host) const {
    return QStringLiteral("https://%1:%2").arg(QString::fromLatin1(host)).arg(puerto_);
}

QString ServidorHttps::ca() const { return carpeta_.path() + "/ca.pem"; }

std::vector<PeticionVista> ServidorHttps::vistas() const {
    std::lock_guard g(cerrojo_);
    return vistas_;
}

void ServidorHttps::servir() {
    // A client that hangs up mid-reply makes a write fail here instead of ending the test program.
    sigset_t tubo_roto;
    sigemptyset(&tubo_roto);
    sigaddset(&tubo_roto, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &tubo_roto, nullptr);
    while (!parar_) {
        pollfd p{escucha_, POLLIN, 0};
        // The 100 ms limit lets an idle loop notice parar_ soon.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int cliente = ::accept4(escucha_, nullptr, nullptr, SOCK_CLOEXEC);
        if (cliente < 0) continue;
        timeval limite{5, 0};  // a stuck client never holds the test up for long
        ::setsockopt(cliente, SOL_SOCKET, SO_RCVTIMEO, &limite, sizeof limite);
        ::setsockopt(cliente, SOL_SOCKET, SO_SNDTIMEO, &limite, sizeof limite);
        // Clients are served in turn; another one waits in the listen queue meanwhile.
        atender(cliente);
        ::close(cliente);
    }
}

void ServidorHttps::atender(int cliente) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, cliente);
    // A client that rejects the certificate fails here: nothing is recorded and the loop goes on
    // to the next.
    if (SSL_accept(ssl) == 1) {
        QByteArray entrada;
        char trozo[4096];
        // Reads up to the blank line that ends the headers, or about 64 KiB; a request body is not
        // interpreted.
        while (!entrada.contains("\r\n\r\n") && entrada.size() < (1 << 16)) {
            const int n = SSL_read(ssl, trozo, sizeof trozo);
            if (n <= 0) break;
            entrada.append(trozo, n);
        }
        // Without a blank line indexOf gives -1 and left returns nothing, so a request cut short
        // is neither recorded nor answered.
        const QList<QByteArray> lineas = entrada.left(entrada.indexOf("\r\n\r\n")).split('\n');
        if (!lineas.isEmpty() && lineas[0].split(' ').size() >= 2) {
            PeticionVista v;
            v.ruta = lineas[0].split(' ')[1];
            for (qsizetype i = 1; i < lineas.size(); ++i) {
                const qsizetype dos = lineas[i].indexOf(':');
                // Splitting at '\n' leaves a '\r' on each value, which trimmed removes.
                if (dos > 0) v.cabeceras[lineas[i].left(dos).trimmed().toLower()] = lineas[i].mid(dos + 1).trimmed();
            }
            {
                // Recorded before replying, so a client that has its answer can already find its
                // request in vistas().
                std::lock_guard g(cerrojo_);
                vistas_.push_back(v);
            }
            const RespuestaHttp r = manejador_(v);
            QByteArray salida = "HTTP/1.1 " + QByteArray::number(r.codigo) + " " + r.motivo + "\r\n";
            for (const auto& [nombre, valor] : r.cabeceras) salida += nombre + ": " + valor + "\r\n";
            if (!r.sin_fin) salida += "Content-Length: " + QByteArray::number(r.cuerpo.size()) + "\r\n";
            salida += "Connection: close\r\n\r\n";
            // SSL_write with zero bytes has no defined result, so an empty body counts as written.
            const auto escribir = [ssl](const char* datos, qsizetype n) {
                return n == 0 || SSL_write(ssl, datos, static_cast<int>(n)) > 0;
            };
            bool bien = escribir(salida.constData(), salida.size());
            if (r.goteo_ms > 0) {
                for (qsizetype i = 0; bien && !parar_ && i < r.cuerpo.size(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(r.goteo_ms));
                    bien = escribir(r.cuerpo.constData() + i, 1);
                }
            } else {
                // An ordinary body goes out once; sin_fin repeats it until a write fails or the
                // server stops. An empty body would spin without writing, hence the check.
                do bien = bien && escribir(r.cuerpo.constData(), r.cuerpo.size());
                while (bien && r.sin_fin && !r.cuerpo.isEmpty() && !parar_);
            }
            // OpenSSL forbids a shutdown after a fatal error on the connection.
            if (bien) SSL_shutdown(ssl);
        }
    }
    ERR_clear_error();
    SSL_free(ssl);
}

}  // namespace tpv::pruebas
