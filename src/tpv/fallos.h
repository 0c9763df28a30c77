#pragma once
// Failures the system reports (SQLite, the C library and the file system, libcurl, the printing
// system) as one Spanish sentence that says what to do, with the system's own words after it in
// parentheses for whoever gives support. The one home of that wording: a caller puts its own
// context before it, "No se puede escribir en <carpeta>: " + frase.
//
// A sentence starts in lower case, as it always follows such a context and a colon:
// "el disco está lleno; libera espacio y vuelve a intentarlo (database or disk is full)".

#include <QString>

#include <exception>
#include <system_error>

namespace tpv::fallos {

// The kinds of failure, each with its own advice.
enum class Tipo {
    // storage
    disco_lleno,
    solo_lectura,
    sin_permiso,
    no_existe,
    desconectado,
    nombre_largo,
    fallo_disco,
    en_uso,
    sin_memoria,
    sistema,
    // the database
    datos_no_se_abren,
    datos_solo_lectura,
    datos_danados,
    datos_ocupados,
    datos_error,
    datos_sin_forma,  // a stored or received document that is not what it should be
    // the network
    sin_nombre,
    sin_conexion,
    red_lenta,
    red_cortada,
    conexion_segura,
    red,
    // printing
    impresora_no_acepta,
    impresora_no_existe,
    impresion_sin_servicio,
    impresion_sin_programa,
    impresora_desconectada,
    impresora_sin_permiso,
    impresora,
};

// The advice of a kind, then the system's text in parentheses (left out when it is empty).
QString frase(Tipo tipo, const QString& texto);

// A caught exception. A TpvError's sentence, and the text of any failure this program words
// itself, stand as they are; SQLite's errors are told by their code, the C library's and the file
// system's (std::system_error, std::filesystem::filesystem_error) by their error number, the JSON
// reader's as a document without its form.
QString frase(const std::exception& e);
// A C library or file system error code with the system's text (the code's own when empty).
QString frase(const std::error_code& codigo, const QString& texto = {});
// SQLite's result code (an extended one too) with its message.
QString frase_sqlite(int codigo, const QString& texto);
// A transfer that libcurl could not complete: its CURLcode and its message.
QString frase_red(int codigo_curl, const QString& texto);
// The complaint of the printing system (lp, CUPS), told by its words.
QString frase_impresion(const QString& texto);
// A printer's device file that could not be opened or written.
QString frase_impresion(const std::error_code& codigo, const QString& texto);

}  // namespace tpv::fallos
