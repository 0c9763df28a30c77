// The local HTTP(S) server of the VeriFactu tests, on POSIX sockets (Linux only).
#include "verifactu_red.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace tpv::pruebas {

Servidor::Servidor(const QString& cert, const QString& clave, const QString& ca) {
    // With no certificate path ctx_ stays unset and the server speaks plain HTTP; atender looks at
    // ctx_ to choose.
    if (!cert.isEmpty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, cert.toLocal8Bit().constData());
        SSL_CTX_use_PrivateKey_file(ctx, clave.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        SSL_CTX_load_verify_locations(ctx, ca.toLocal8Bit().constData(), nullptr);
        // The client must show a certificate that chains to ca. Without the second flag a client
        // with no certificate at all would still be let in.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        ctx_ = ctx;
    }
    escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one, so several servers can run at once; getsockname
    // then tells which one it was.
    dir.sin_port = 0;
    ::bind(escucha_, reinterpret_cast<sockaddr*>(&dir), sizeof dir);
    ::listen(escucha_, 8);
    socklen_t largo = sizeof dir;
    ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&dir), &largo);
    puerto_ = ntohs(dir.sin_port);
    // The thread starts last because it uses the socket and ctx_ at once.
    hilo_ = std::thread([this] { bucle(); });
}

Servidor::~Servidor() {
    // The flag is set before the join, as bucle ends only when it sees it. The socket and the TLS
    // context are released after the join, when the thread can no longer use them.
    parar_ = true;
    hilo_.join();
    ::close(escucha_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void Servidor::contestar(std::vector<Contestacion> c) {
    std::lock_guard g(m_);
    contestaciones_.assign(c.begin(), c.end());
}

void Servidor::contestar_con(std::function<Contestacion(const Peticion&)> f) {
    std::lock_guard g(m_);
    responder_ = std::move(f);
}

std::vector<Peticion> Servidor::peticiones() {
    // The list is copied under the lock, since the server thread may be adding a request
    // meanwhile.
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
        // The wait is limited to 50 ms so that an idle server notices parar_ soon.
        pollfd p{escucha_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(escucha_, nullptr, nullptr);
        if (fd < 0) continue;
        // A client that connects and sends nothing would hold the only thread; after three seconds
        // the read fails and the loop goes on.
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
            // A failed handshake leaves errors in this thread's OpenSSL queue, which could confuse
            // the next connection. No request is recorded for it.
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
        // The certificate is a reference of our own and the name a buffer OpenSSL allocated, so
        // both are freed here.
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
        // Four bytes is the length of the blank line mark. With the mark at 100 and a
        // Content-Length of 20, reading stops at 124 bytes.
        if (fin >= 0 && datos.size() >= fin + 4 + largo) break;
        const int n = leer_algo(buf, sizeof buf);
        // Covers a closed connection, an error and the timeout; what has arrived is still recorded
        // and answered.
        if (n <= 0) break;
        datos.append(buf, n);
    }
    pet.cabeceras = fin >= 0 ? datos.left(fin) : datos;
    pet.cuerpo = fin >= 0 ? datos.mid(fin + 4) : QByteArray();
    Contestacion c;
    std::function<Contestacion(const Peticion&)> responder;
    {
        std::lock_guard g(m_);
        peticiones_.push_back(pet);
        // Copied under the lock but called after it is released, so a slow responder does not
        // block the test's calls.
        responder = responder_;
        if (!contestaciones_.empty()) {
            c = contestaciones_.front();
            // The last answer stays and repeats: with A and B queued, three requests get A, B and
            // B.
            if (contestaciones_.size() > 1) contestaciones_.pop_front();
        }
    }
    // The function wins over the queue, which has advanced all the same.
    if (responder) c = responder(pet);
    if (c.callar > 0) {
        const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(c.callar);
        // Sleeps in short steps so that the destructor need not wait out the silence.
        while (!parar_ && std::chrono::steady_clock::now() < hasta)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
        // Without a length the client can tell the end of the body only by the connection closing.
        const QByteArray cabecera = QByteArray("HTTP/1.1 ") + QByteArray::number(c.estado) +
                                    " Fixture\r\nContent-Type: text/xml\r\nConnection: close\r\n" +
                                    (c.sin_largo ? QByteArray()
                                                 : "Content-Length: " + QByteArray::number(c.cuerpo.size()) + "\r\n") +
                                    "\r\n";
        if (c.goteo <= 0) {
            escribir_todo(cabecera + c.cuerpo);
        } else if (escribir_todo(cabecera)) {
            // One byte per write: 100 bytes at 50 ms take about five seconds.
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
