// What the system's failures mean to the person at the till, and what to do about each.
#include "tpv/fallos.h"

#include "tpv/db.h"
#include "tpv/util.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <new>

namespace tpv::fallos {

namespace {

// A fixed text per kind, handed back as a UTF-8 literal that `frase` decodes. The switch has no
// default, so a compiler that checks enum switches can point out a kind added to `Tipo` without
// its advice. No text ends in a full stop, since `frase` may add the system's words in parentheses
// after it.
const char* consejo(Tipo tipo) {
    switch (tipo) {
    case Tipo::disco_lleno: return "el disco está lleno; libera espacio y vuelve a intentarlo";
    case Tipo::solo_lectura:
        return "el disco solo se puede leer; quita su protección contra escritura o elige otro sitio";
    case Tipo::sin_permiso: return "no hay permiso para usar esa carpeta; revisa sus permisos o elige otra";
    case Tipo::no_existe:
        return "la carpeta no existe y no se puede crear ahí; revisa la ruta o vuelve a conectar el pendrive";
    case Tipo::desconectado: return "el disco o pendrive no está conectado; conéctalo y vuelve a intentarlo";
    case Tipo::nombre_largo: return "el nombre de la carpeta es demasiado largo; elige una carpeta más corta";
    case Tipo::fallo_disco:
        return "el disco no se pudo leer o escribir; comprueba que sigue conectado y vuelve a intentarlo";
    case Tipo::en_uso: return "está en uso por otro programa; ciérralo y vuelve a intentarlo";
    case Tipo::sin_memoria: return "no queda memoria libre; cierra otros programas y vuelve a intentarlo";
    case Tipo::sistema: return "el sistema no pudo hacerlo; vuelve a intentarlo y, si se repite, reinicia el ordenador";
    case Tipo::datos_no_se_abren:
        return "no se puede abrir ni crear el archivo de datos; comprueba que su carpeta existe y que tienes "
               "permiso para escribir en ella";
    // Kept apart from `solo_lectura`: that one suggests choosing another place, which suits a
    // pendrive or an export folder, while the database stays where it is and its permissions have
    // to be put right.
    case Tipo::datos_solo_lectura:
        return "los datos solo se pueden leer; revisa los permisos de la carpeta de datos y de sus archivos, y "
               "que el disco no esté protegido contra escritura";
    case Tipo::datos_danados:
        return "el archivo de datos está dañado o no es del TPV; restaura tu última copia de seguridad";
    case Tipo::datos_ocupados:
        return "los datos están ocupados por otro programa; ciérralo (o el otro TPV abierto) y vuelve a intentarlo";
    case Tipo::datos_error:
        return "la base de datos no pudo hacerlo; vuelve a intentarlo y, si se repite, pide ayuda al servicio técnico";
    case Tipo::datos_sin_forma:
        return "unos datos guardados o recibidos no tienen la forma esperada; vuelve a intentarlo y, si se "
               "repite, pide ayuda al servicio técnico";
    case Tipo::sin_nombre: return "no se encuentra el servidor; comprueba la conexión a internet";
    case Tipo::sin_conexion:
        return "no se pudo conectar con el servidor; comprueba la conexión a internet y vuelve a intentarlo más "
               "tarde";
    case Tipo::red_lenta:
        return "el servidor tardó demasiado en contestar; comprueba la conexión a internet y vuelve a intentarlo";
    case Tipo::red_cortada: return "la conexión se cortó; comprueba la conexión a internet y vuelve a intentarlo";
    case Tipo::conexion_segura:
        return "la conexión segura falló; comprueba que la fecha y la hora del ordenador son correctas y que el "
               "certificado digital está al día";
    case Tipo::red: return "la conexión falló; comprueba la conexión a internet y vuelve a intentarlo";
    case Tipo::impresora_no_acepta:
        return "la impresora no acepta trabajos; enciéndela y actívala en las impresoras del sistema";
    case Tipo::impresora_no_existe:
        return "esa impresora no está instalada en el sistema; elige otra en Configuración → Impresión";
    case Tipo::impresion_sin_servicio:
        return "el servicio de impresión del sistema (CUPS) no responde; reinicia el ordenador";
    // None of the classifiers below yields this kind; a caller that finds the printing program
    // missing names it directly through `frase(Tipo, texto)`.
    case Tipo::impresion_sin_programa:
        return "falta el sistema de impresión (CUPS); instálalo o conecta la impresora por USB";
    case Tipo::impresora_desconectada: return "la impresora no está conectada; conéctala y enciéndela";
    case Tipo::impresora_sin_permiso:
        return "no hay permiso para usar la impresora; pide que tu usuario del ordenador pueda imprimir";
    case Tipo::impresora: return "la impresora no imprimió; comprueba que está encendida, conectada y con papel";
    }
    // Reached just by a value outside the enumerators, such as an integer cast to `Tipo`; without
    // it the function would end with no return value.
    return "el sistema no pudo hacerlo";
}

// True when the code means one of the listed conditions. The code is first turned into its
// portable condition, because the same failure can arrive in the system category or the generic
// one with the platform's own number; comparing raw values would tie the table to one platform.
bool es(const std::error_code& c, std::initializer_list<std::errc> lista) {
    const std::error_condition condicion = c.default_error_condition();
    for (std::errc e : lista)
        if (condicion == e) return true;
    return false;
}

// General table for files and folders, tried from top to bottom. A code that matches no row
// becomes `sistema`, whose advice fits any cause, so a new errno still gives a usable sentence.
Tipo tipo(const std::error_code& c) {
    using E = std::errc;
    // A file over the size limit is told as a full disk: in both cases the write needs more room
    // than the place gives.
    if (es(c, {E::no_space_on_device, E::file_too_large})) return Tipo::disco_lleno;
#ifdef EDQUOT
    // std::errc has no member for an exceeded disk quota, so the errno value is compared directly.
    // The category is checked first because the same number can mean something else in another
    // category, and the #ifdef covers platforms that lack the macro.
    if (c.category() == std::generic_category() && c.value() == EDQUOT) return Tipo::disco_lleno;
#endif
    if (es(c, {E::read_only_file_system})) return Tipo::solo_lectura;
    if (es(c, {E::permission_denied, E::operation_not_permitted})) return Tipo::sin_permiso;
    // `not_a_directory` arises when a piece of the path is a file, so for the user the folder does
    // not exist there either.
    if (es(c, {E::no_such_file_or_directory, E::not_a_directory})) return Tipo::no_existe;
    if (es(c, {E::no_such_device, E::no_such_device_or_address})) return Tipo::desconectado;
    if (es(c, {E::filename_too_long})) return Tipo::nombre_largo;
    if (es(c, {E::io_error})) return Tipo::fallo_disco;
    if (es(c, {E::device_or_resource_busy})) return Tipo::en_uso;
    if (es(c, {E::not_enough_memory})) return Tipo::sin_memoria;
    return Tipo::sistema;
}

Tipo tipo_sqlite(int codigo) {
    // An extended result code carries its primary code in the low byte, so the mask lets one case
    // serve the whole family: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY, which
    // gives `datos_ocupados`.
    switch (codigo & 0xFF) {
    case SQLITE_FULL: return Tipo::disco_lleno;
    case SQLITE_READONLY: return Tipo::datos_solo_lectura;
    case SQLITE_CANTOPEN: return Tipo::datos_no_se_abren;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return Tipo::datos_danados;
    // The unmasked code is needed here: SQLITE_IOERR_NOMEM (3082) masks to SQLITE_IOERR (10), yet
    // its cause is memory, and advice about the disk's connection would mislead.
    case SQLITE_IOERR: return (codigo == SQLITE_IOERR_NOMEM) ? Tipo::sin_memoria : Tipo::fallo_disco;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Tipo::datos_ocupados;
    case SQLITE_NOMEM: return Tipo::sin_memoria;
    case SQLITE_PERM:
    case SQLITE_AUTH: return Tipo::datos_solo_lectura;
    default: return Tipo::datos_error;
    }
}

Tipo tipo_red(int codigo) {
    // Takes a plain int so that the header needs no curl include. Codes without a case, whatever
    // their number, fall to `red`.
    switch (static_cast<CURLcode>(codigo)) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Tipo::sin_nombre;
    case CURLE_COULDNT_CONNECT: return Tipo::sin_conexion;
    // libcurl gives this code for a connection attempt that runs out of time as well as for a slow
    // transfer, so `sin_conexion` is left for attempts that failed outright, such as a refused
    // one.
    case CURLE_OPERATION_TIMEDOUT: return Tipo::red_lenta;
    // In these four the exchange broke off or came back empty or incomplete, so the advice speaks
    // of a cut connection rather than an unreachable server.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return Tipo::red_cortada;
    // Grouped because the advice covers both ends: a wrong computer clock makes a valid server
    // certificate look expired or not yet valid, and the till's own certificate may be the one
    // that fails.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED: return Tipo::conexion_segura;
    case CURLE_OUT_OF_MEMORY: return Tipo::sin_memoria;
    default: return Tipo::red;
    }
}

// CUPS words its refusals in the language of the environment; these are its English ones.
Tipo tipo_impresion(const QString& texto) {
    // Looks for any of the phrases anywhere in the text, ignoring case, since lp puts its own
    // prefix around them: "lp: Error - The printer or class does not exist." still matches "does
    // not exist".
    const auto dice = [&texto](std::initializer_list<const char*> frases) {
        for (const char* f : frases)
            if (texto.contains(QLatin1String(f), Qt::CaseInsensitive)) return true;
        return false;
    };
    // The order of the tests decides when a text holds phrases of two groups: one with both "not
    // found" and "connection refused" is told as a missing printer, because that group is tried
    // first.
    if (dice({"not accepting jobs"})) return Tipo::impresora_no_acepta;
    if (dice({"does not exist", "unknown destination", "no such destination", "not found"}))
        return Tipo::impresora_no_existe;
    if (dice({"unable to connect", "connection refused", "scheduler is not running", "not running"}))
        return Tipo::impresion_sin_servicio;
    if (dice({"forbidden", "not authorized", "unauthorized", "permission denied"}))
        return Tipo::impresora_sin_permiso;
    // Also the answer for an empty text or one in another language; the advice is then the general
    // one, and the printing system's words still follow it in parentheses.
    return Tipo::impresora;
}

Tipo tipo_impresion(const std::error_code& c) {
    using E = std::errc;
    // The same codes read differently here than in `tipo`: the path is a printer's device file,
    // which goes away when the cable is pulled, so a missing file means an unplugged printer
    // rather than a wrong folder, and an input/output error is not put down to a disk.
    if (es(c, {E::no_such_file_or_directory, E::no_such_device, E::no_such_device_or_address, E::io_error,
               E::broken_pipe}))
        return Tipo::impresora_desconectada;
    if (es(c, {E::permission_denied, E::operation_not_permitted})) return Tipo::impresora_sin_permiso;
    return Tipo::impresora;
}

QString de_sistema(const char* texto) { return util::recortar(QString::fromUtf8(texto)); }

}  // namespace

QString frase(Tipo t, const QString& texto) {
    // Cleaned before the emptiness test, so a text that `recortar` reduces to nothing adds no
    // empty parentheses. The other overloads and the `frase_` functions build their sentence
    // through here.
    const QString limpio = util::recortar(texto);
    QString r = QString::fromUtf8(consejo(t));
    if (!limpio.isEmpty()) r += QStringLiteral(" (") + limpio + u')';
    return r;
}

QString frase(const std::error_code& codigo, const QString& texto) {
    // An empty `texto` is replaced by the code's own message, so support still sees which error it
    // was behind a general piece of advice.
    return frase(tipo(codigo), texto.isEmpty() ? QString::fromStdString(codigo.message()) : texto);
}

QString frase_sqlite(int codigo, const QString& texto) {
    // sqlite3_errstr needs just the code, not an open connection, so this also works when the
    // database could not be opened.
    return frase(tipo_sqlite(codigo), texto.isEmpty() ? QString::fromUtf8(sqlite3_errstr(codigo)) : texto);
}

QString frase_red(int codigo_curl, const QString& texto) {
    // The number stands in for a missing message: code 7, CURLE_COULDNT_CONNECT, gives the advice
    // of `sin_conexion` followed by "(curl 7)".
    return frase(tipo_red(codigo_curl),
                 texto.isEmpty() ? QStringLiteral("curl ") + QString::number(codigo_curl) : texto);
}

// The one text serves twice: its words choose the advice and it is then quoted after it.
QString frase_impresion(const QString& texto) { return frase(tipo_impresion(texto), texto); }

QString frase_impresion(const std::error_code& codigo, const QString& texto) {
    return frase(tipo_impresion(codigo), texto.isEmpty() ? QString::fromStdString(codigo.message()) : texto);
}

QString frase(const std::exception& e) {
    // The dynamic type picks the wording, so catch by reference: a copy made as std::exception
    // would lose it and match none of these. A TpvError is returned as it is, since its text is
    // already meant for the cashier.
    if (const auto* t = dynamic_cast<const TpvError*>(&e)) return t->texto();
    if (const auto* b = dynamic_cast<const db::ErrorBD*>(&e)) return frase_sqlite(b->codigo(), de_sistema(b->what()));
    // Also takes std::filesystem::filesystem_error, which derives from system_error; its what() is
    // passed on because it usually names the paths involved, which the code alone does not.
    if (const auto* s = dynamic_cast<const std::system_error*>(&e)) return frase(s->code(), de_sistema(s->what()));
    if (dynamic_cast<const std::bad_alloc*>(&e)) return frase(Tipo::sin_memoria, de_sistema(e.what()));
    // Covers malformed text as well as a missing key or a value of the wrong type, for instance
    // when `github::asset` reads a release listing with another shape.
    if (dynamic_cast<const nlohmann::json::exception*>(&e)) return frase(Tipo::datos_sin_forma, de_sistema(e.what()));
    return util::de_utf8(e.what());
}

}  // namespace tpv::fallos
