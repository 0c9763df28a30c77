#pragma once
// A small HTTPS server of the tests' own on 127.0.0.1 (also reached as "localhost"), with a
// certificate from a test CA made by `openssl`. It answers each request through a handler and
// keeps every request it saw, so a test can check which headers reached which host name.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tpv::pruebas {

struct PeticionVista {
    QByteArray ruta;                         // path and query
    std::map<QByteArray, QByteArray> cabeceras;  // names in lower case
    QByteArray cabecera(const QByteArray& nombre) const {
        const auto i = cabeceras.find(nombre.toLower());
        return i == cabeceras.end() ? QByteArray() : i->second;
    }
    bool tiene(const QByteArray& nombre) const { return cabeceras.count(nombre.toLower()) > 0; }
};

struct RespuestaHttp {
    int codigo = 200;
    QByteArray motivo = "OK";
    QByteArray cuerpo;
    std::vector<std::pair<QByteArray, QByteArray>> cabeceras;
    // A server that trickles: the body a byte at a time, this long apart.
    int goteo_ms = 0;
    // A server that sends without end: the body again and again, with no length, until the client hangs up.
    bool sin_fin = false;
};

class ServidorHttps {
public:
    using Manejador = std::function<RespuestaHttp(const PeticionVista&)>;

    // Makes the test CA and the server certificate (for 127.0.0.1 and localhost) and starts listening.
    explicit ServidorHttps(Manejador manejador);
    ~ServidorHttps();  // stops the thread and closes the socket

    int puerto() const { return puerto_; }
    // "https://127.0.0.1:<port>" or, for the second host name, "https://localhost:<port>".
    QString base(const char* host = "127.0.0.1") const;
    QString ca() const;  // the PEM file of the test CA
    std::vector<PeticionVista> vistas() const;

private:
    void servir();
    void atender(int cliente);

    QTemporaryDir carpeta_;
    Manejador manejador_;
    void* ctx_ = nullptr;  // SSL_CTX
    int escucha_ = -1;
    int puerto_ = 0;
    std::atomic<bool> parar_{false};
    mutable std::mutex cerrojo_;
    std::vector<PeticionVista> vistas_;
    std::thread hilo_;
};

}  // namespace tpv::pruebas
