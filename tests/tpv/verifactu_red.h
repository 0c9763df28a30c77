#pragma once
// What the VeriFactu submission tests need: test certificates made with the
// openssl tool, and a small HTTPS (or plain HTTP) server on 127.0.0.1 that
// demands a client certificate and answers with fixture replies. The server is
// built on Linux only (POSIX sockets); the rest on Windows too, where the road
// test meets the Linux side's server through the files it keeps.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tpv::pruebas {

// Where the test build sends the agency's host names, and what it trusts there.
struct RedDePruebas {
    int puerto = 0;             // 0: no mapping
    QString ca;                 // test CA file
};
RedDePruebas& red_de_pruebas();

// Test PKI in a folder: CA, server certificate for both agency hosts, client containers.
struct Certificados {
    QString carpeta;
    QString ca, ca_clave, servidor, servidor_clave;
    QByteArray p12;          // client B12345674, password "secreto", modern encryption
    QByteArray p12_legacy;   // the same with RC2/3DES
    QByteArray p12_sin_clave;  // the same without password
    QByteArray p12_otro_nif;   // organizationIdentifier VATES-A11111119
    QByteArray p12_sin_nif;    // no tax ID in the subject
    QByteArray p12_sin_clave_privada;  // certificates only
    // Runs the openssl tool; returns its standard error when it fails.
    static QString openssl(const QStringList& argumentos, const QString& carpeta);
    // Makes everything in `carpeta`; the text of the first failure, empty when all went well.
    QString crear(const QString& carpeta);
    // A self-signed client container that expired `segundos` ago, made with the library.
    static QByteArray caducado(long segundos, const char* clave);
};

// One line of a fixture reply: the state the agency gives one invoice.
struct LineaAeat {
    QByteArray numserie;
    QByteArray estado;
    QByteArray codigo{};
    QByteArray descripcion{};
    bool duplicado = false;
};
// A reply as the agency writes it for issuer B12345674, with prefixes of its own.
QByteArray respuesta_aeat(const std::vector<LineaAeat>& lineas, const char* espera = "60", const char* csv = "A-CSV-1");

// One HTTP request as the server saw it.
struct Peticion {
    QByteArray cabeceras;  // request line and headers
    QByteArray cuerpo;
    QString sujeto_cliente;  // subject of the client certificate presented, empty without one
};

// One fixture reply.
struct Contestacion {
    int estado = 200;
    QByteArray cuerpo;
    int callar = 0;     // seconds to hold the connection open without answering
    int goteo = 0;      // milliseconds between the body's bytes; 0 sends it at once
    bool sin_largo = false;  // no Content-Length: the body ends when the connection closes
};
// The agency accepting every record of a request: "Correcto" for each invoice number in it.
Contestacion aceptar_todo(const Peticion& p);

// A request kept as file number `n` of `carpeta`, and those of a folder read back in order.
bool guardar_peticion(const QString& carpeta, int n, const Peticion& p);
std::vector<Peticion> peticiones_en(const QString& carpeta);

class Servidor {
public:
    // TLS when `cert` is given: demands a client certificate signed by `ca`.
    Servidor(const QString& cert = {}, const QString& clave = {}, const QString& ca = {});
    ~Servidor();
    int puerto() const { return puerto_; }
    // The replies to give, in order; the last one repeats.
    void contestar(std::vector<Contestacion> c);
    // Each reply made from its request instead, on the server's thread.
    void contestar_con(std::function<Contestacion(const Peticion&)> f);
    std::vector<Peticion> peticiones();

private:
    void bucle();
    void atender(int fd);

    void* ctx_ = nullptr;
    int escucha_ = -1;
    int puerto_ = 0;
    std::atomic<bool> parar_{false};
    std::mutex m_;
    std::deque<Contestacion> contestaciones_;
    std::function<Contestacion(const Peticion&)> responder_;
    std::vector<Peticion> peticiones_;
    std::thread hilo_;
};

}  // namespace tpv::pruebas
