// Release tool: signs the data of a release into the "version.json" published with it.
//
//   firmar-manifiesto CLAVE_PRIVADA.pem DATOS.json [version.json]
//
// DATOS.json holds the signed data: {"version": ..., "notas": ..., "sistemas": {"windows":
// {"url": ..., "sha256": ...}, "linux": {...}}}. The private key is an Ed25519 PEM file kept
// outside the repository; the result goes to the third argument or to standard output.
#include "tpv/actualizar.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QByteArray>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

// Messages go to stderr so that stdout carries nothing but the manifest; returning 1 lets main
// report and exit in one statement.
int fallo(const std::string& texto) {
    std::cerr << "firmar-manifiesto: " << texto << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // argc counts the program name, so 3 means two arguments and 4 adds the output path.
    if (argc < 3 || argc > 4) return fallo("uso: firmar-manifiesto CLAVE_PRIVADA.pem DATOS.json [version.json]");

    std::unique_ptr<FILE, decltype(&std::fclose)> pem(std::fopen(argv[1], "rb"), std::fclose);
    if (!pem) return fallo(std::string("no se puede leer ") + argv[1]);
    // With no callback given, OpenSSL asks for the passphrase on the terminal if the PEM is
    // encrypted.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> clave(PEM_read_PrivateKey(pem.get(), nullptr, nullptr, nullptr),
                                                             EVP_PKEY_free);
    unsigned char privada[32], publica[32];
    // Each length goes in as the buffer's capacity and comes back as the bytes written.
    size_t largo_privada = sizeof privada, largo_publica = sizeof publica;
    // The order matters: a null key stops the chain first, and the type check ensures that both
    // raw keys are 32 bytes, the size hard-coded below.
    if (!clave || EVP_PKEY_get_base_id(clave.get()) != EVP_PKEY_ED25519 ||
        EVP_PKEY_get_raw_private_key(clave.get(), privada, &largo_privada) != 1 ||
        EVP_PKEY_get_raw_public_key(clave.get(), publica, &largo_publica) != 1) {
        return fallo(std::string(argv[1]) + " no es una clave privada Ed25519 en PEM");
    }
    const QByteArray b64_publica = QByteArray(reinterpret_cast<const char*>(publica), 32).toBase64();
    // A mismatch only warns: signing goes on and the exit status can still be 0. The comparison is
    // on text, 44 characters with padding for 32 bytes.
    if (b64_publica != tpv::actualizar::CLAVE_PUBLICA) {
        std::cerr << "firmar-manifiesto: aviso: esta clave no es la del programa (pública " << b64_publica.constData()
                  << "); el TPV no aceptará el manifiesto\n";
    }

    std::ifstream entrada(argv[2], std::ios::binary);
    if (!entrada) return fallo(std::string("no se puede leer ") + argv[2]);
    // ordered_json keeps the keys in the order of the input file, where plain json would sort
    // them.
    nlohmann::ordered_json datos;
    try {
        datos = nlohmann::ordered_json::parse(entrada);
    } catch (const nlohmann::json::exception& e) {
        return fallo(std::string(argv[2]) + " no es JSON: " + e.what());
    }
    if (!datos.is_object() || !datos.contains("version")) return fallo("los datos deben ser un objeto con \"version\"");

    const std::string manifiesto =
        tpv::actualizar::firmar_manifiesto(datos, QByteArray(reinterpret_cast<const char*>(privada), 32)).toStdString();
    OPENSSL_cleanse(privada, sizeof privada);
    // The output is opened only after signing, so bad input or a bad key leaves an existing file
    // untouched.
    if (argc == 4) {
        std::ofstream salida(argv[3], std::ios::binary | std::ios::trunc);
        if (!(salida << manifiesto << "\n")) return fallo(std::string("no se puede escribir ") + argv[3]);
    } else {
        std::cout << manifiesto << "\n";
    }
    return 0;
}
