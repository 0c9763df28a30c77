// First-start installation.

#include "tpv/negocio.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tpv::negocio {

// Sets up the database for first use: it checks the request, then writes the business row, the tax
// rates, the cash customer, the owner's account and what _ejemplos adds for the chosen type. The
// checks run before the transaction opens, so a bad type, PIN or name raises TpvError with nothing
// written. The mark that the installation is done goes in last, inside the same transaction as the
// data it vouches for.
void instalar(const QString& nombre, const QString& nif, const QString& direccion, const QString& admin_nombre,
              const QString& admin_pin, const QString& tipo) {
    if (instalado()) throw TpvError(QStringLiteral("El TPV ya está instalado"));
    if (std::none_of(TIPOS().begin(), TIPOS().end(), [&](const auto& t) { return t.first == tipo; }))
        throw TpvError(QStringLiteral("Elige el tipo de negocio"));
    _comprobar_pin(admin_pin);
    const QString dueno = _texto(admin_nombre, 100);
    if (dueno.isEmpty()) throw TpvError(QStringLiteral("Indica tu nombre"));

    // All or nothing: a failure anywhere leaves the database as it was, so it can be tried again.
    db::tx([&] {
        // OR IGNORE keeps a row 1 that is already there; the update of nombrecorto below needs
        // that row to exist.
        db::ejecutar(QStringLiteral("INSERT OR IGNORE INTO empresa (id) VALUES (1)"));
        DatosNegocio datos;
        datos.nombre = nombre;
        datos.cifnif = nif;
        datos.direccion = direccion;
        guardar_datos_negocio(datos);
        // Copies the column, not the argument, so it has to follow guardar_datos_negocio.
        db::ejecutar(QStringLiteral("UPDATE empresa SET nombrecorto = nombre WHERE id = 1"));
        for (const Impuesto& i : IMPUESTOS())
            db::ejecutar(
                QStringLiteral("INSERT OR IGNORE INTO impuestos (codimpuesto, descripcion, iva) VALUES (?, ?, ?)"),
                {i.codimpuesto, i.descripcion, i.iva});
        db::ejecutar(QStringLiteral("INSERT OR IGNORE INTO clientes (codcliente, nombre) VALUES (?, 'Contado')"),
                     {CODCLIENTE_CONTADO});
        db::ejecutar(QStringLiteral("INSERT INTO usuarios (nick, nombre, admin, pin_hash, pin_largo) "
                                    "VALUES ('admin', ?, 1, ?, ?)"),
                     {dueno, _hash(admin_pin), static_cast<long long>(util::longitud(admin_pin))});
        db::guardar(db::clave::tipo, tipo);
        _ejemplos(tipo);
        db::guardar(db::clave::instalado, true);
    });
}

}  // namespace tpv::negocio
