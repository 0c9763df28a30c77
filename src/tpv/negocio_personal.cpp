// Employees (users who are not the owner) and professionals (agentes).

#include "tpv/negocio.h"

namespace tpv::negocio {
namespace {

// Keeps the staff in two linked tables: usuarios holds the people who sign in, agentes the
// professionals. Creating an employee inserts one row in each within a transaction and joins them
// through codagente. Dismissing one deletes nothing: it clears activo and, when a professional is
// linked, dates that row's baja in the same transaction. Dismissals and changes of manager also
// call anotar inside their transaction, so the log entry and the change stand or fall together.
bool nick_ocupado(const QString& nick) {
    return db::uno(QStringLiteral("SELECT 1 FROM usuarios WHERE nick = ?"), {nick}).has_value();
}

// Inserts a professional whose name is already cleaned.
QString insertar_agente(const QString& nombre) {
    const QString codigo = _siguiente(TablaCodigo::Agentes);
    db::ejecutar(QStringLiteral("INSERT INTO agentes (codagente, nombre) VALUES (?, ?)"), {codigo, nombre});
    return codigo;
}

}  // namespace

QString _slug(const QString& nombre) {
    // A name that leaves nothing usable becomes "x", so a nick built on it is at least "emp-x".
    const QString slug = util::nombre_seguro(nombre).toLower().left(30);  // ASCII: units are characters
    return slug.isEmpty() ? QStringLiteral("x") : slug;
}

QString crear_empleado(const QString& nombre, const QString& pin) {
    const QString limpio = _texto(nombre, 100);
    if (limpio.isEmpty()) throw TpvError(QStringLiteral("Indica el nombre del empleado"));
    _comprobar_pin(pin);
    const QString base = QStringLiteral("emp-") + _slug(limpio);
    QString nick = base;
    // Tries the bare nick, then -2, -3 and so on: a second "emp-ana" becomes "emp-ana-2".
    // nick_ocupado does not look at activo, so the nick of a dismissed employee stays taken.
    for (int n = 2; nick_ocupado(nick); ++n) nick = base + u'-' + QString::number(n);
    // Hashed before the transaction opens, so the slow scrypt work does not prolong it.
    const QString hash = _hash(pin);
    db::tx([&] {
        // The name is cleaned once: the professional gets exactly the employee's name.
        const QString codagente = insertar_agente(limpio);
        db::ejecutar(QStringLiteral("INSERT INTO usuarios (nick, nombre, pin_hash, pin_largo, codagente) "
                                    "VALUES (?, ?, ?, ?, ?)"),
                     {nick, limpio, hash, static_cast<long long>(util::longitud(pin)), codagente});
    });
    return nick;
}

// The owner's nick is reported as unknown because of admin = 0, which keeps encargado and
// baja_empleado from acting on the owner. activo is not checked, so a dismissed employee is still
// found.
db::Fila _empleado(const QString& usuario) {
    auto fila = db::uno(QStringLiteral("SELECT * FROM usuarios WHERE nick = ? AND admin = 0"), {usuario});
    if (!fila) throw TpvError(QStringLiteral("Ese empleado no existe"));
    return std::move(*fila);
}

std::vector<Empleado> empleados() {
    std::vector<Empleado> lista;
    for (const db::Fila& f : db::todos(QStringLiteral("SELECT nick, nombre, codagente, encargado FROM usuarios "
                                                      "WHERE admin = 0 AND activo = 1 ORDER BY nombre")))
        lista.push_back({f["nick"].texto(), f["nombre"].texto(), f["codagente"].texto_o_nulo(),
                         f["encargado"].entero() != 0});
    return lista;
}

void cambiar_pin(const QString& usuario, const QString& pin) {
    _comprobar_pin(pin);
    // Without this check an unknown nick would update no row and look like a success. The owner
    // passes it too, so this method also changes the owner's PIN.
    if (!nick_ocupado(usuario)) throw TpvError(QStringLiteral("Ese usuario no existe"));
    db::ejecutar(QStringLiteral("UPDATE usuarios SET pin_hash = ?, pin_largo = ? WHERE nick = ?"),
                 {_hash(pin), static_cast<long long>(util::longitud(pin)), usuario});
}

void encargado(const QString& usuario, bool si, const Op& op) {
    // Read first: an unknown nick throws before the transaction opens, and the name is needed for
    // the log entry.
    const QString nombre = _empleado(usuario)["nombre"].texto();
    db::tx([&] {
        db::ejecutar(QStringLiteral("UPDATE usuarios SET encargado = ? WHERE nick = ?"), {si, usuario});
        anotar(QStringLiteral("encargado"),
               nombre + (si ? QStringLiteral(" pasa a encargado") : QStringLiteral(" deja de ser encargado")),
               std::nullopt, op);
    });
}

void baja_empleado(const QString& usuario, const Op& op) {
    const db::Fila empleado = _empleado(usuario);
    db::tx([&] {
        db::ejecutar(QStringLiteral("UPDATE usuarios SET activo = 0 WHERE nick = ?"), {usuario});
        const QString codagente = empleado["codagente"].texto();
        // An employee without a linked professional has only the usuarios row to close.
        if (!codagente.isEmpty()) baja_agente(codagente);
        anotar(QStringLiteral("baja-empleado"), empleado["nombre"].texto(), std::nullopt, op);
    });
}

std::vector<Agente> agentes() {
    std::vector<Agente> lista;
    for (const db::Fila& f :
         db::todos(QStringLiteral("SELECT codagente, nombre FROM agentes WHERE baja IS NULL ORDER BY nombre")))
        lista.push_back({f["codagente"].texto(), f["nombre"].texto()});
    return lista;
}

QString crear_agente(const QString& nombre) {
    const QString limpio = _texto(nombre, 100);
    if (limpio.isEmpty()) throw TpvError(QStringLiteral("Indica el nombre"));
    return insertar_agente(limpio);
}

void baja_agente(const QString& codagente) {
    // The local date of the application clock, the same text SQLite's date('now', 'localtime') gives.
    db::ejecutar(QStringLiteral("UPDATE agentes SET baja = ? WHERE codagente = ?"), {util::hoy_texto(), codagente});
}

// An absent, empty or unknown code gives an empty text, not an error. baja is not checked, so
// professionals who have left keep their name here.
QString nombre_agente(const std::optional<QString>& codagente) {
    if (!codagente || codagente->isEmpty()) return QString();
    const auto fila = db::uno(QStringLiteral("SELECT nombre FROM agentes WHERE codagente = ?"), {*codagente});
    return fila ? (*fila)[0].texto() : QString();
}

}  // namespace tpv::negocio
