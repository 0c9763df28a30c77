// libcurl is loaded on its first use, not when the program starts: it brings some thirty
// libraries (TLS, Kerberos, LDAP...) whose loading and constructors would otherwise be paid at
// every start-up, while HTTPS is only needed by the VeriFactu sender and the update check.
// These definitions stand in for the libcurl functions the program calls and forward to the
// real ones; if libcurl cannot be loaded, they fail the way libcurl reports failures.
#ifndef _WIN32

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "tpv/diferido.h"

#include <cstdarg>

namespace {

void* libcurl() {
    static void* const h = tpv::diferido::abrir({"libcurl.so.4", "libcurl.so"});
    return h;
}

// Binds `f` to the real function, or returns the failure value that follows when there is none.
#define REAL(nombre, ...) TPV_REAL(libcurl(), nombre, __VA_ARGS__)

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    REAL(curl_global_init, CURLE_FAILED_INIT);
    return f(flags);
}

CURL* curl_easy_init() {
    REAL(curl_easy_init, nullptr);
    return f();
}

// Options carry one argument whose type follows from the option's number range.
CURLcode curl_easy_setopt(CURL* c, CURLoption opcion, ...) {
    REAL(curl_easy_setopt, CURLE_FAILED_INIT);
    va_list args;
    va_start(args, opcion);
    CURLcode rc;
    if (opcion < CURLOPTTYPE_OBJECTPOINT)
        rc = f(c, opcion, va_arg(args, long));
    else if (opcion < CURLOPTTYPE_FUNCTIONPOINT || opcion >= CURLOPTTYPE_BLOB)
        rc = f(c, opcion, va_arg(args, void*));
    else if (opcion < CURLOPTTYPE_OFF_T)
        rc = f(c, opcion, va_arg(args, void (*)()));
    else
        rc = f(c, opcion, va_arg(args, curl_off_t));
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* c) {
    REAL(curl_easy_perform, CURLE_FAILED_INIT);
    return f(c);
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* c, CURLINFO info, ...) {
    REAL(curl_easy_getinfo, CURLE_FAILED_INIT);
    va_list args;
    va_start(args, info);
    void* destino = va_arg(args, void*);
    va_end(args);
    return f(c, info, destino);
}

void curl_easy_cleanup(CURL* c) {
    REAL(curl_easy_cleanup);
    f(c);
}

const char* curl_easy_strerror(CURLcode rc) {
    REAL(curl_easy_strerror, "no se encuentra la biblioteca libcurl");
    return f(rc);
}

void curl_free(void* p) {
    REAL(curl_free);
    f(p);
}

curl_slist* curl_slist_append(curl_slist* lista, const char* texto) {
    REAL(curl_slist_append, nullptr);
    return f(lista, texto);
}

void curl_slist_free_all(curl_slist* lista) {
    REAL(curl_slist_free_all);
    f(lista);
}

CURLU* curl_url() {
    REAL(curl_url, nullptr);
    return f();
}

void curl_url_cleanup(CURLU* u) {
    REAL(curl_url_cleanup);
    f(u);
}

CURLUcode curl_url_set(CURLU* u, CURLUPart parte, const char* texto, unsigned int flags) {
    REAL(curl_url_set, CURLUE_OUT_OF_MEMORY);
    return f(u, parte, texto, flags);
}

CURLUcode curl_url_get(CURLU* u, CURLUPart parte, char** texto, unsigned int flags) {
    REAL(curl_url_get, CURLUE_OUT_OF_MEMORY);
    return f(u, parte, texto, flags);
}

const char* curl_url_strerror(CURLUcode rc) {
    REAL(curl_url_strerror, "no se encuentra la biblioteca libcurl");
    return f(rc);
}

}  // extern "C"

#endif
