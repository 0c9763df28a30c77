// libcrypto is loaded on its first use, not when the program starts: its loading and relocation
// cost a noticeable share of every start-up, while nothing before the first sign-in needs it
// (PIN hashing, VeriFactu signing and sending, certificate import, update signatures).
// These definitions stand in for the libcrypto functions the program calls and forward to the
// real ones; if libcrypto cannot be loaded, they fail the way libcrypto reports failures.
// libcurl loads the same libcrypto.so.3 for its TLS, so the process keeps one copy.
#ifndef _WIN32

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/stack.h>
#include <openssl/x509.h>

#include "tpv/diferido.h"

namespace {

// The static is set on the first call and kept, so loading happens once per process. The language
// makes that first call thread-safe: threads arriving together wait for one load.
void* libcrypto() {
    static void* const h = tpv::diferido::abrir({"libcrypto.so.3"});
    return h;
}

// Binds `f` to the real function, or returns the failure value that follows when there is none.
#define REAL(nombre, ...) TPV_REAL(libcrypto(), nombre, __VA_ARGS__)

}  // namespace

extern "C" {

// Memory, errors and random numbers.

void CRYPTO_free(void* p, const char* fichero, int linea) {
    // OPENSSL_free is a macro that ends here. With no library there is nothing of its own to free,
    // so returning at once loses nothing.
    REAL(CRYPTO_free);
    f(p, fichero, linea);
}

// Without the library nothing compares equal.
int CRYPTO_memcmp(const void* a, const void* b, size_t largo) {
    REAL(CRYPTO_memcmp, 1);
    return f(a, b, largo);
}

// Without the library there is no error queue, so there is nothing to clear.
void ERR_clear_error() {
    REAL(ERR_clear_error);
    f();
}

// On 0 the buffer is left as it was, not random: the caller must check the result before using it.
int RAND_bytes(unsigned char* destino, int largo) {
    REAL(RAND_bytes, 0);
    return f(destino, largo);
}

// Digests, signatures and keys.

const EVP_MD* EVP_sha256() {
    REAL(EVP_sha256, nullptr);
    return f();
}

// On 0 neither the digest nor its length is written.
int EVP_Digest(const void* datos, size_t largo, unsigned char* resumen, unsigned int* largo_resumen,
               const EVP_MD* tipo, ENGINE* motor) {
    REAL(EVP_Digest, 0);
    return f(datos, largo, resumen, largo_resumen, tipo, motor);
}

// Null is also what the library gives when out of memory, so one check by the caller covers both.
EVP_MD_CTX* EVP_MD_CTX_new() {
    REAL(EVP_MD_CTX_new, nullptr);
    return f();
}

// The library's free functions take null, so cleanup after a failed EVP_MD_CTX_new may still call
// this.
void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
    REAL(EVP_MD_CTX_free);
    f(ctx);
}

// Success is 1. `tipo` must be null for keys that hash by themselves, such as Ed25519.
int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* tipo, ENGINE* motor, EVP_PKEY* clave) {
    REAL(EVP_DigestSignInit, 0);
    return f(ctx, pctx, tipo, motor, clave);
}

// With a null `firma` the library only stores the needed size in `largo_firma`; on failure here
// that size is not set.
int EVP_DigestSign(EVP_MD_CTX* ctx, unsigned char* firma, size_t* largo_firma, const unsigned char* datos,
                   size_t largo) {
    REAL(EVP_DigestSign, 0);
    return f(ctx, firma, largo_firma, datos, largo);
}

int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* tipo, ENGINE* motor,
                         EVP_PKEY* clave) {
    REAL(EVP_DigestVerifyInit, 0);
    return f(ctx, pctx, tipo, motor, clave);
}

// Without the library no signature verifies.
int EVP_DigestVerify(EVP_MD_CTX* ctx, const unsigned char* firma, size_t largo_firma, const unsigned char* datos,
                     size_t largo) {
    // 1 is a good signature, 0 a bad one and a negative an error. Callers must compare with 1,
    // because -1 tested as a boolean would pass for valid.
    REAL(EVP_DigestVerify, -1);
    return f(ctx, firma, largo_firma, datos, largo);
}

// The caller owns the key returned and releases it with EVP_PKEY_free.
EVP_PKEY* EVP_PKEY_new_raw_private_key(int tipo, ENGINE* motor, const unsigned char* clave, size_t largo) {
    REAL(EVP_PKEY_new_raw_private_key, nullptr);
    return f(tipo, motor, clave, largo);
}

EVP_PKEY* EVP_PKEY_new_raw_public_key(int tipo, ENGINE* motor, const unsigned char* clave, size_t largo) {
    REAL(EVP_PKEY_new_raw_public_key, nullptr);
    return f(tipo, motor, clave, largo);
}

void EVP_PKEY_free(EVP_PKEY* clave) {
    REAL(EVP_PKEY_free);
    f(clave);
}

// The library needs about 128 * N * r bytes and fails when that passes `memoria`: N = 16384 with r
// = 8 takes 16 MiB. On 0 from here `clave` is not written.
int EVP_PBE_scrypt(const char* contrasena, size_t largo_contrasena, const unsigned char* sal, size_t largo_sal,
                   uint64_t N, uint64_t r, uint64_t p, uint64_t memoria, unsigned char* clave, size_t largo_clave) {
    REAL(EVP_PBE_scrypt, 0);
    return f(contrasena, largo_contrasena, sal, largo_sal, N, r, p, memoria, clave, largo_clave);
}

// Ciphers.

const EVP_CIPHER* EVP_aes_256_cbc() {
    REAL(EVP_aes_256_cbc, nullptr);
    return f();
}

const EVP_CIPHER* EVP_aes_256_gcm() {
    REAL(EVP_aes_256_gcm, nullptr);
    return f();
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() {
    REAL(EVP_CIPHER_CTX_new, nullptr);
    return f();
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) {
    REAL(EVP_CIPHER_CTX_free);
    f(ctx);
}

// The GCM macros for nonce length and tag come through here. On 0 no tag has been set or read, so
// the operation cannot go on.
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int orden, int argumento, void* dato) {
    REAL(EVP_CIPHER_CTX_ctrl, 0);
    return f(ctx, orden, argumento, dato);
}

// `cifrar` is 1 to encrypt and 0 to decrypt. Null arguments keep what an earlier call set, which
// lets the cipher be chosen first, the nonce length next, and key and nonce last.
int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cifrado, ENGINE* motor, const unsigned char* clave,
                      const unsigned char* iv, int cifrar) {
    REAL(EVP_CipherInit_ex, 0);
    return f(ctx, cifrado, motor, clave, iv, cifrar);
}

// In CBC the output can exceed the input by up to one block, so `salida` needs that room.
int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* salida, int* largo_salida, const unsigned char* entrada,
                     int largo) {
    REAL(EVP_CipherUpdate, 0);
    return f(ctx, salida, largo_salida, entrada, largo);
}

// When decrypting, 0 is also the answer to a wrong GCM tag or bad CBC padding. What
// EVP_CipherUpdate gave out must not be used until this returns 1.
int EVP_CipherFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* salida, int* largo_salida) {
    REAL(EVP_CipherFinal_ex, 0);
    return f(ctx, salida, largo_salida);
}

// Key derivation and its parameters.

EVP_KDF* EVP_KDF_fetch(OSSL_LIB_CTX* contexto, const char* algoritmo, const char* propiedades) {
    // The caller owns the result and releases it with EVP_KDF_free.
    REAL(EVP_KDF_fetch, nullptr);
    return f(contexto, algoritmo, propiedades);
}

void EVP_KDF_free(EVP_KDF* kdf) {
    REAL(EVP_KDF_free);
    f(kdf);
}

// The context holds its own reference to `kdf`, so the caller may free `kdf` right after this.
EVP_KDF_CTX* EVP_KDF_CTX_new(EVP_KDF* kdf) {
    REAL(EVP_KDF_CTX_new, nullptr);
    return f(kdf);
}

void EVP_KDF_CTX_free(EVP_KDF_CTX* ctx) {
    REAL(EVP_KDF_CTX_free);
    f(ctx);
}

// `parametros` is read up to its end marker, so the array must finish with
// OSSL_PARAM_construct_end.
int EVP_KDF_derive(EVP_KDF_CTX* ctx, unsigned char* clave, size_t largo, const OSSL_PARAM parametros[]) {
    REAL(EVP_KDF_derive, 0);
    return f(ctx, clave, largo, parametros);
}

// Without the library every parameter is the end of the list.
OSSL_PARAM OSSL_PARAM_construct_octet_string(const char* nombre, void* valor, size_t largo) {
    REAL(OSSL_PARAM_construct_octet_string, OSSL_PARAM{});
    return f(nombre, valor, largo);
}

// A `largo` of 0 makes the library measure the text itself. The entry points at `valor` without
// copying it, so the text must live until the parameters are used.
OSSL_PARAM OSSL_PARAM_construct_utf8_string(const char* nombre, char* valor, size_t largo) {
    REAL(OSSL_PARAM_construct_utf8_string, OSSL_PARAM{});
    return f(nombre, valor, largo);
}

// The failure value equals the real one, since a null key is what ends a list.
OSSL_PARAM OSSL_PARAM_construct_end() {
    REAL(OSSL_PARAM_construct_end, OSSL_PARAM{});
    return f();
}

// Once a provider is loaded by name, the library no longer loads the default one by itself; a
// caller that adds another must load "default" too.
OSSL_PROVIDER* OSSL_PROVIDER_load(OSSL_LIB_CTX* contexto, const char* nombre) {
    REAL(OSSL_PROVIDER_load, nullptr);
    return f(contexto, nombre);
}

// Memory buffers and PEM.

const BIO_METHOD* BIO_s_mem() {
    // The null goes on into BIO_new, which here fails with null as well.
    REAL(BIO_s_mem, nullptr);
    return f();
}

BIO* BIO_new(const BIO_METHOD* tipo) {
    REAL(BIO_new, nullptr);
    return f(tipo);
}

// The data is not copied: `datos` must outlive the BIO, which is read-only. A negative `largo`
// means text ended by a zero byte.
BIO* BIO_new_mem_buf(const void* datos, int largo) {
    REAL(BIO_new_mem_buf, nullptr);
    return f(datos, largo);
}

int BIO_free(BIO* b) {
    REAL(BIO_free, 0);
    return f(b);
}

// BIO_get_mem_data is a macro over this and takes the result as a length: -1 must be caught before
// it is used as a size, and `dato` is then not written.
long BIO_ctrl(BIO* b, int orden, long argumento, void* dato) {
    REAL(BIO_ctrl, -1);
    return f(b, orden, argumento, dato);
}

int PEM_write_bio_X509(BIO* b, const X509* cert) {
    REAL(PEM_write_bio_X509, 0);
    return f(b, cert);
}

// With a null `cifrado` the key is written unencrypted.
int PEM_write_bio_PKCS8PrivateKey(BIO* b, const EVP_PKEY* clave, const EVP_CIPHER* cifrado, const char* contrasena,
                                  int largo, pem_password_cb* pedir, void* dato) {
    REAL(PEM_write_bio_PKCS8PrivateKey, 0);
    return f(b, clave, cifrado, contrasena, largo, pedir, dato);
}

// Certificates and their names.

void X509_free(X509* cert) {
    REAL(X509_free);
    f(cert);
}

// The name belongs to the certificate: it is not freed apart and dies with it.
X509_NAME* X509_get_subject_name(const X509* cert) {
    REAL(X509_get_subject_name, nullptr);
    return f(cert);
}

const ASN1_TIME* X509_get0_notAfter(const X509* cert) {
    REAL(X509_get0_notAfter, nullptr);
    return f(cert);
}

// 0 makes a loop over the entries end before it starts.
int X509_NAME_entry_count(const X509_NAME* nombre) {
    REAL(X509_NAME_entry_count, 0);
    return f(nombre);
}

X509_NAME_ENTRY* X509_NAME_get_entry(const X509_NAME* nombre, int i) {
    REAL(X509_NAME_get_entry, nullptr);
    return f(nombre, i);
}

ASN1_OBJECT* X509_NAME_ENTRY_get_object(const X509_NAME_ENTRY* e) {
    REAL(X509_NAME_ENTRY_get_object, nullptr);
    return f(e);
}

// Points inside the entry, so it is not the caller's to free.
ASN1_STRING* X509_NAME_ENTRY_get_data(const X509_NAME_ENTRY* e) {
    REAL(X509_NAME_ENTRY_get_data, nullptr);
    return f(e);
}

// Without the library, the empty text the library gives for no object.
int OBJ_obj2txt(char* texto, int largo, const ASN1_OBJECT* objeto, int solo_numeros) {
    // Set before REAL, which may return at once and would leave the caller reading an unset
    // buffer. The real function then writes over it.
    if (texto && largo > 0) *texto = '\0';
    REAL(OBJ_obj2txt, 0);
    return f(texto, largo, objeto, solo_numeros);
}

// Failure is negative because 0 is the length of an empty text. On success the library allocates
// `*salida`, which the caller releases with OPENSSL_free.
int ASN1_STRING_to_UTF8(unsigned char** salida, const ASN1_STRING* entrada) {
    REAL(ASN1_STRING_to_UTF8, -1);
    return f(salida, entrada);
}

int ASN1_TIME_to_tm(const ASN1_TIME* s, struct tm* tm) {
    REAL(ASN1_TIME_to_tm, 0);
    return f(s, tm);
}

// PKCS#12 containers.

PKCS12* d2i_PKCS12_bio(BIO* b, PKCS12** p12) {
    REAL(d2i_PKCS12_bio, nullptr);
    return f(b, p12);
}

// With `*salida` null the library allocates the buffer; otherwise it writes there and moves the
// pointer past the end.
int i2d_PKCS12(const PKCS12* p12, unsigned char** salida) {
    REAL(i2d_PKCS12, -1);
    return f(p12, salida);
}

PKCS12* PKCS12_create(const char* contrasena, const char* nombre, EVP_PKEY* clave, X509* cert, STACK_OF(X509) * ca,
                      int nid_clave, int nid_cert, int iteraciones, int iteraciones_mac, int tipo_clave) {
    REAL(PKCS12_create, nullptr);
    return f(contrasena, nombre, clave, cert, ca, nid_clave, nid_cert, iteraciones, iteraciones_mac, tipo_clave);
}

// On success the key, certificate and stack given out belong to the caller. 0 also stands for a
// wrong password.
int PKCS12_parse(PKCS12* p12, const char* contrasena, EVP_PKEY** clave, X509** cert, STACK_OF(X509) * *ca) {
    REAL(PKCS12_parse, 0);
    return f(p12, contrasena, clave, cert, ca);
}

void PKCS12_free(PKCS12* p12) {
    REAL(PKCS12_free);
    f(p12);
}

// Stacks (the typed STACK_OF helpers end here).

OPENSSL_STACK* OPENSSL_sk_new_null() {
    REAL(OPENSSL_sk_new_null, nullptr);
    return f();
}

// Frees the stack alone; its elements stay with whoever owns them.
void OPENSSL_sk_free(OPENSSL_STACK* pila) {
    REAL(OPENSSL_sk_free);
    f(pila);
}

// -1 is also the library's answer for a null stack, so a loop with `i < num` runs no turn.
int OPENSSL_sk_num(const OPENSSL_STACK* pila) {
    REAL(OPENSSL_sk_num, -1);
    return f(pila);
}

// Success is the new number of elements, 1 for the first push, so 0 can only be a failure; the
// element then still belongs to the caller.
int OPENSSL_sk_push(OPENSSL_STACK* pila, const void* dato) {
    REAL(OPENSSL_sk_push, 0);
    return f(pila, dato);
}

void* OPENSSL_sk_value(const OPENSSL_STACK* pila, int i) {
    REAL(OPENSSL_sk_value, nullptr);
    return f(pila, i);
}

}  // extern "C"

#endif
