/*
 * Cleans typed text, hands out the next code of a table, holds the fixed lists of business types,
 * destinations and taxes, and reads and writes the business record in row 1 of empresa. Saving
 * cleans and checks the typed fields before the first SQL statement, so a refused field leaves the
 * row as it was. Reading gives that row or an empty one with the main text columns, which lets the
 * completeness check work before the record exists. The business type and the installed flag are
 * read through db::leer on each call and are not cached here.
 */
#include "tpv/negocio.h"

#include <nlohmann/json.hpp>

#include <memory>

namespace tpv::negocio {

// The order matters: decoding first lets a blank written as a reference be trimmed, so "&#32;Bar"
// ends as "Bar", and cutting last applies the limit to the final text.
QString _texto(const std::optional<QString>& v, qsizetype maximo) {
    if (!v || v->isEmpty()) return QString();
    return util::cortar(util::recortar(_referencias_html(*v)), maximo);
}

// With three categories the search starts at TPV4 and moves to TPV5 if that one is taken. Nothing
// is reserved: the caller must insert its row before asking again, or it gets the same code.
QString _siguiente(TablaCodigo tabla) {
    const char* nombre = nullptr;
    const char* campo = nullptr;
    QString prefijo;
    switch (tabla) {
    case TablaCodigo::Agentes:
        nombre = "agentes";
        campo = "codagente";
        break;
    case TablaCodigo::Familias:
        nombre = "familias";
        campo = "codfamilia";
        prefijo = QStringLiteral("TPV");
        break;
    case TablaCodigo::Productos:
        nombre = "productos";
        campo = "referencia";
        break;
    }
    // SQL cannot bind table or column names, so they are put into the text. They come from the
    // switch above, never from a caller's string; the code itself is bound.
    const QString contar = QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(nombre));
    const QString existe = QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?").arg(QLatin1String(nombre), QLatin1String(campo));
    long long n = db::uno(contar)->operator[](0).entero() + 1;
    while (db::uno(existe, {prefijo + QString::number(n)})) ++n;
    return prefijo + QString::number(n);
}

const Etiquetas& TIPOS() {
    // The keys are compared literally in es_hosteleria and es_comercio and select the example
    // data, so changing one means changing those places too.
    static const Etiquetas t = {{"peluqueria", "Peluquería"}, {"bar", "Bar"}, {"restaurante", "Restaurante"},
                                {"comercio", "Comercio"}};
    return t;
}

const Etiquetas& DESTINOS() {
    static const Etiquetas d = {{"ticket", "Solo ticket"}, {"cocina", "Cocina"}, {"barra", "Barra"}};
    return d;
}

const std::vector<Impuesto>& IMPUESTOS() {
    // The example products name these codes, and crear_producto refuses a code that has no row in
    // impuestos.
    static const std::vector<Impuesto> i = {{"IVA21", "IVA 21%", 21.0}, {"IVA10", "IVA 10%", 10.0},
                                            {"IVA4", "IVA 4%", 4.0}, {"IVA0", "Exento", 0.0}};
    return i;
}

bool instalado() { return db::leer(db::clave::instalado); }

QString tipo() { return db::leer(db::clave::tipo); }

bool es_hosteleria() {
    const QString t = tipo();
    return t == u"bar" || t == u"restaurante";
}

bool es_comercio() { return tipo() == u"comercio"; }

db::Fila datos_negocio() {
    if (auto fila = db::uno(QStringLiteral("SELECT * FROM empresa WHERE id = 1"))) return std::move(*fila);
    // Built once and shared by the empty rows, so columns can still be read by name when row 1
    // does not exist.
    static const auto columnas = std::make_shared<const std::vector<QString>>(std::vector<QString>{
        "nombre", "nombrecorto", "cifnif", "direccion", "codpostal", "ciudad", "telefono"});
    return db::Fila(columnas, std::vector<db::Valor>(columnas->size(), db::Valor(QString())));
}

bool datos_negocio_completos() {
    const db::Fila d = datos_negocio();
    // Blanks alone count as missing, and so does the empty row returned before the record is
    // created.
    return !util::recortar(d["cifnif"].texto()).isEmpty() && !util::recortar(d["direccion"].texto()).isEmpty();
}

namespace {

// A business field as stored. The business data goes into every invoice record sent to the tax
// agency and onto every receipt: a control character there would have each charge refused.
QString dato_negocio(const std::optional<QString>& v, qsizetype maximo, const char* que) {
    // The check runs on the decoded text, so a control character typed as a reference, as in
    // "a&#9;b", is caught as well.
    const QString t = _texto(v, maximo);
    if (util::tiene_control(t))
        throw TpvError(QString::fromUtf8(que) +
                       QStringLiteral(" tiene caracteres invisibles que no se pueden guardar (de control, como "
                                      "tabuladores o saltos de línea): escríbelo de nuevo sin copiarlo y pegarlo"));
    return t;
}

}  // namespace

void guardar_datos_negocio(const DatosNegocio& d) {
    const QString cifnif = util::limpiar_nif(d.cifnif.value_or(QString()));
    const QString nombre = dato_negocio(d.nombre, 100, "El nombre fiscal");
    if (nombre.isEmpty()) throw TpvError(QStringLiteral("Indica el nombre fiscal del negocio"));
    // The cleaned form of the tax ID is both the one checked and the one stored.
    if (const auto error = util::error_nif(cifnif)) throw TpvError(*error);
    const QString direccion = dato_negocio(d.direccion, 100, "La dirección");
    if (direccion.isEmpty()) throw TpvError(QStringLiteral("Indica la dirección del negocio"));
    const QString codpostal = dato_negocio(d.codpostal, 10, "El código postal");
    const QString ciudad = dato_negocio(d.ciudad, 100, "La ciudad");
    const QString telefono = dato_negocio(d.telefono, 30, "El teléfono");
    // Makes sure the UPDATE below has a row to change. An existing row is left alone here, so
    // columns not listed in the UPDATE, such as nombrecorto, keep their values.
    db::ejecutar(QStringLiteral("INSERT OR IGNORE INTO empresa (id) VALUES (1)"));
    db::ejecutar(QStringLiteral("UPDATE empresa SET nombre = ?, cifnif = ?, direccion = ?, codpostal = ?, ciudad = ?, "
                                "telefono = ? WHERE id = 1"),
                 {nombre, cifnif, direccion, codpostal, ciudad, telefono});
}

}  // namespace tpv::negocio
