// Users: the PIN rule and its scrypt hash, sign-in with lock-out, the operator record.

#include "tpv/negocio.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QHash>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

namespace tpv::negocio {
namespace {

// Hashes PINs with scrypt, checks them at sign-in and builds the Operador record for the user who
// signed in. _hash stores salt and key as hexadecimal joined by "$"; _pin_correcto splits that
// text and repeats the calculation with the stored salt. identificar surrounds the check with a
// count of recent failures per nick, kept in _intentos and used under intentos_cerrojo.
// usuarios_tpv lists the active users, with the owner ahead of the employees.
constexpr qsizetype SAL_BYTES = 16;
// The salt's length is read back from the stored text, but the key's is not: with another value
// here, stored keys would differ in length from calculated ones and stop matching.
constexpr qsizetype CLAVE_BYTES = 64;

// The cost parameters 16384, 8 and 1 are not stored with the hash, so changing them would make the
// stored PINs fail to match.
QByteArray scrypt(const QString& pin, const QByteArray& sal) {
    const QByteArray clave_pin = pin.toUtf8();
    QByteArray clave(CLAVE_BYTES, Qt::Uninitialized);
    // 128·r·N = 16 MiB of working memory; allow four times that.
    if (EVP_PBE_scrypt(clave_pin.constData(), static_cast<size_t>(clave_pin.size()),
                       reinterpret_cast<const unsigned char*>(sal.constData()), static_cast<size_t>(sal.size()),
                       16384, 8, 1, 64u * 1024 * 1024, reinterpret_cast<unsigned char*>(clave.data()),
                       static_cast<size_t>(clave.size())) != 1)
        throw std::runtime_error("No se pudo calcular el resumen del PIN");
    return clave;
}

int valor_hex(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Strict hexadecimal: an even number of digits and nothing else.
QByteArray desde_hex(const QString& hex) {
    if (hex.size() % 2 != 0) throw std::runtime_error("El PIN guardado no tiene un formato válido");
    QByteArray bytes;
    bytes.reserve(hex.size() / 2);
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        const int alto = valor_hex(hex[i]);
        const int bajo = valor_hex(hex[i + 1]);
        if (alto < 0 || bajo < 0) throw std::runtime_error("El PIN guardado no tiene un formato válido");
        bytes.append(static_cast<char>(alto * 16 + bajo));
    }
    return bytes;
}

double segundos_ahora() { return static_cast<double>(util::ahora().toMSecsSinceEpoch()) / 1000.0; }

// Recent sign-in failures per normalised nick; memory only, shared by every thread.
std::mutex intentos_cerrojo;
QHash<QString, std::vector<double>> _intentos;

// Takes no lock itself; the caller must hold intentos_cerrojo. A failure exactly VENTANA_INTENTOS
// old no longer counts. The result is a copy, and identificar stores it back after a new failure,
// which is when expired times leave the table.
std::vector<double> fallos_recientes(const QString& nick, double ahora) {
    std::vector<double> recientes;
    const auto it = _intentos.constFind(nick);
    if (it != _intentos.cend())
        std::copy_if(it->begin(), it->end(), std::back_inserter(recientes),
                     [ahora](double t) { return t > ahora - VENTANA_INTENTOS; });
    return recientes;
}

// Code point order, so characters beyond U+FFFF sort after all others.
std::u32string clave_nombre(const QString& nombre) {
    const QList<uint> ucs4 = nombre.toLower().toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

}  // namespace

void _comprobar_pin(const QString& pin) {
    const QList<uint> cifras = pin.toUcs4();
    const bool valido = cifras.size() >= 4 && cifras.size() <= 6 &&
                        std::all_of(cifras.begin(), cifras.end(), [](uint c) {
                            // Takes the decimal digits of any script, not just 0 to 9. The hash
                            // covers the UTF-8 bytes, so the same number in other digits is
                            // another PIN.
                            return QChar::category(static_cast<char32_t>(c)) == QChar::Number_DecimalDigit;
                        });
    if (!valido) throw TpvError(QStringLiteral("El PIN debe tener de 4 a 6 números"));
}

// A new random salt each time gives equal PINs different texts. The result has 161 characters: 32
// for the salt, the "$" and 128 for the key.
QString _hash(const QString& pin) {
    QByteArray sal(SAL_BYTES, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(sal.data()), static_cast<int>(sal.size())) != 1)
        throw std::runtime_error("No se pudo obtener azar para el PIN");
    return QString::fromLatin1(sal.toHex() + '$' + scrypt(pin, sal).toHex());
}

bool _pin_correcto(const std::optional<QString>& guardado, const QString& pin) {
    // No hash, or a text without "$", means no match; a damaged salt or a non-ASCII key throws
    // instead.
    if (!guardado) return false;
    const qsizetype separador = guardado->indexOf(u'$');
    if (separador < 0) return false;
    const QByteArray sal = desde_hex(guardado->left(separador));
    const QString esperado = guardado->mid(separador + 1);
    if (std::any_of(esperado.begin(), esperado.end(), [](QChar c) { return c.unicode() >= 128; }))
        throw std::runtime_error("El PIN guardado no tiene un formato válido");
    // toHex writes lower case and the comparison is made on text, so the stored key must be in
    // lower case, while the salt may use either.
    const QByteArray calculado = scrypt(pin, sal).toHex();
    const QByteArray esperado_ascii = esperado.toLatin1();
    // The sizes are compared first because CRYPTO_memcmp reads that many bytes from both sides;
    // its running time does not depend on where they differ.
    return calculado.size() == esperado_ascii.size() &&
           CRYPTO_memcmp(calculado.constData(), esperado_ascii.constData(), static_cast<size_t>(calculado.size())) == 0;
}

Operador _operador(const db::Fila& usuario) {
    // The owner counts as manager whatever the encargado column says.
    const bool dueno = usuario["admin"].entero() != 0;
    return Operador{usuario["nick"].texto(), usuario["nombre"].texto(), dueno || usuario["encargado"].entero() != 0,
                    dueno, usuario["codagente"].texto_o_nulo()};
}

bool es_admin(const Op& op) { return op && op->admin; }

std::vector<UsuarioTpv> usuarios_tpv() {
    struct Orden {
        bool no_admin;
        std::u32string nombre;
        UsuarioTpv entrada;
    };
    std::vector<Orden> lista;
    for (const db::Fila& f : db::todos(QStringLiteral("SELECT * FROM usuarios WHERE activo = 1"))) {
        UsuarioTpv u{_operador(f), !f["pin_hash"].texto().isEmpty(), f["pin_largo"].entero_o_nulo()};
        // Values in braces are evaluated from left to right, so both sort keys are read before u
        // is moved away. Building the keys here also spares the sort from converting names at each
        // comparison.
        lista.push_back({!u.admin, clave_nombre(u.nombre), std::move(u)});
    }
    std::stable_sort(lista.begin(), lista.end(), [](const Orden& a, const Orden& b) {
        // false sorts before true, which puts the owner first; equal names keep the order of the
        // query.
        return std::tie(a.no_admin, a.nombre) < std::tie(b.no_admin, b.nombre);
    });
    std::vector<UsuarioTpv> resultado;
    resultado.reserve(lista.size());
    for (Orden& o : lista) resultado.push_back(std::move(o.entrada));
    return resultado;
}

Operador identificar(const QString& usuario, const QString& pin) {
    const QString nick = util::recortar(usuario).toLower();
    // Taken once, so the window test and the recorded failure use the same moment.
    const double ahora = segundos_ahora();
    {
        // Held just for this look at the table and released before the query and scrypt, so a slow
        // sign-in does not hold up the others.
        const std::lock_guard cerrojo(intentos_cerrojo);
        if (fallos_recientes(nick, ahora).size() >= static_cast<std::size_t>(INTENTOS_MAX))
            throw TpvError(QStringLiteral("Demasiados intentos fallidos: espera unos minutos"));
    }
    const auto fila = db::uno(QStringLiteral("SELECT * FROM usuarios WHERE nick = ? AND activo = 1"), {nick});
    // An unknown nick, a dismissed user and a wrong PIN count alike as failures and give the same
    // message, which does not reveal which nicks exist.
    if (!fila || !_pin_correcto((*fila)["pin_hash"].texto_o_nulo(), pin)) {
        const std::lock_guard cerrojo(intentos_cerrojo);
        // Re-read under the lock so that failures of other threads meanwhile are kept.
        std::vector<double> recientes = fallos_recientes(nick, ahora);
        recientes.push_back(ahora);
        _intentos.insert(nick, std::move(recientes));
        throw TpvError(QStringLiteral("Usuario o PIN incorrecto"));
    }
    {
        const std::lock_guard cerrojo(intentos_cerrojo);
        // A success wipes the nick's earlier failures, so its count starts again from zero.
        _intentos.remove(nick);
    }
    const long long largo = util::longitud(pin);
    // The length cannot be read from the hash, so it is filled in now that the PIN is at hand. An
    // empty column also differs from largo and is updated.
    if ((*fila)["pin_largo"].entero_o_nulo() != largo)
        db::ejecutar(QStringLiteral("UPDATE usuarios SET pin_largo = ? WHERE nick = ?"), {largo, (*fila)["nick"]});
    return _operador(*fila);
}

// An unknown nick is returned as it is, so the reader still sees who it was; dismissed users are
// found by name.
QString nombre_de(const std::optional<QString>& nick) {
    if (!nick || nick->isEmpty()) return QString();
    const auto fila = db::uno(QStringLiteral("SELECT nombre FROM usuarios WHERE nick = ?"), {*nick});
    return fila ? (*fila)[0].texto() : *nick;
}

}  // namespace tpv::negocio
