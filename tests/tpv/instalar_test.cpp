/*
 * Installs a business through negocio::instalar and checks both what is stored and what a refused
 * installation leaves untouched. Accepted installations are read back with queries and with the
 * program's own functions. For refused ones a text dump of the tables is taken before and compared
 * after, and frase_de gives the message to match. A database takes only one installation, so the
 * test that goes through several types opens a new one for each.
 */
#include "base.h"

#include "tpv/comercio.h"
#include "tpv/negocio.h"

#include <string>
#include <vector>

using namespace tpv;
using tpv::pruebas::ConBaseDeDatos;
using tpv::pruebas::frase_de;

namespace {

// Dereferences the row unchecked, so the query must return at least one. COUNT(*) does so even on
// an empty table; a query for a plain column needs a matching row.
long long contar(const char* sql) { return db::uno(QString::fromUtf8(sql))->operator[](0).entero(); }

// Every row of the tables an installation writes, as text.
std::string estado() {
    std::string r;
    // A table name cannot be a bound parameter, so it is pasted into the SQL; all of them come
    // from this fixed list. A table missing here could change without any of the comparisons
    // noticing.
    for (const char* tabla : {"empresa", "impuestos", "clientes", "usuarios", "ajustes", "agentes", "familias",
                              "productos", "tpv_zona", "tpv_mesa"}) {
        r += std::string(tabla) + ":";
        // Sorted by the first column so that unchanged data gives the same text in both dumps.
        for (const auto& f : db::todos(QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(QString::fromUtf8(tabla))))
            r += f.json().dump() + ";";
        r += "\n";
    }
    return r;
}

class Instalar : public ConBaseDeDatos {};

TEST_F(Instalar, Comercio) {
    // The tax number and the name are untidy on purpose: b-1234567 4 has to be stored as
    // B12345674, and the spaces around Pepa have to go.
    negocio::instalar("Ultramarinos Pepa", "b-1234567 4", "Calle Mayor 1", " Pepa ", "1234", "comercio");
    EXPECT_TRUE(negocio::instalado());
    EXPECT_EQ(negocio::tipo().toStdString(), "comercio");

    const auto e = negocio::datos_negocio();
    EXPECT_EQ(e["nombre"].texto().toStdString(), "Ultramarinos Pepa");
    // There is no argument for the short name, so it takes the full one.
    EXPECT_EQ(e["nombrecorto"].texto().toStdString(), "Ultramarinos Pepa");
    EXPECT_EQ(e["cifnif"].texto().toStdString(), "B12345674");
    // Not asked for during installation; they must still exist and read as empty text.
    for (const char* vacio : {"codpostal", "ciudad", "telefono"}) EXPECT_TRUE(e[vacio].texto().isEmpty()) << vacio;

    EXPECT_EQ(negocio::impuestos().size(), 4u);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM clientes"), 1);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM clientes WHERE codcliente = '1' AND nombre = 'Contado'"), 1);
    const auto u = db::uno("SELECT * FROM usuarios");
    // The nick is fixed, and the owner's name goes into nombre.
    EXPECT_EQ((*u)["nick"].texto().toStdString(), "admin");
    EXPECT_EQ((*u)["nombre"].texto().toStdString(), "Pepa");
    EXPECT_EQ((*u)["admin"].entero(), 1);
    EXPECT_EQ((*u)["pin_largo"].entero(), 4);
    EXPECT_TRUE((*u)["codagente"].nulo());
    // Logging in with the same PIN proves that what was stored can be checked against it.
    EXPECT_EQ(negocio::identificar("admin", "1234").nombre.toStdString(), "Pepa");

    // The shop's example data.
    std::vector<std::string> arbol;
    for (const auto& a : comercio::arbol())
        arbol.push_back(a.familia["descripcion"].texto().toStdString() + " " + std::to_string(a.nivel));
    EXPECT_EQ(arbol, (std::vector<std::string>{"Alimentación 0", "Frutas 1", "Lácteos 1", "Yogures 2", "Droguería 0"}));
    std::vector<std::string> codigos;
    for (const auto& f : db::todos("SELECT codbarras FROM productos WHERE codbarras IS NOT NULL ORDER BY referencia"))
        codigos.push_back(f[0].texto().toStdString());
    EXPECT_EQ(codigos, (std::vector<std::string>{"8412345000010", "8412345000027", "8412345000034", "8412345000041",
                                                 "8412345000058"}));
    const auto manzanas = *negocio::producto("4");
    EXPECT_EQ(manzanas["descripcion"].texto().toStdString(), "Manzanas");
    EXPECT_DOUBLE_EQ(manzanas["pvp"].real(), 2.49);
    EXPECT_EQ(manzanas["codbalanza"].texto().toStdString(), "00123");
    EXPECT_DOUBLE_EQ(manzanas["stock"].real(), 25.0);
    // Digits three to seven of the label, 00123, are the scale code of product 4, so it is found
    // although it has no barcode of its own.
    EXPECT_EQ(comercio::buscar_codigo("2100123012343")->referencia.toStdString(), "4");
}

TEST_F(Instalar, CadaTipoConSusEjemplos) {
    struct Caso {
        const char* tipo;
        long long familias, productos, zonas, mesas, agentes;
    };
    for (const Caso& c : {Caso{"peluqueria", 2, 6, 0, 0, 1}, Caso{"bar", 2, 8, 2, 10, 0},
                          Caso{"restaurante", 4, 12, 2, 12, 0}}) {
        // Needed because a second installation in the same database is refused.
        db::abrir(ruta(QStringLiteral("%1.sqlite3").arg(QString::fromUtf8(c.tipo))));  // a new database each
        negocio::instalar("Negocio", "B12345674", "Calle 1", "Dueña", "123456", c.tipo);
        EXPECT_EQ(negocio::tipo().toStdString(), c.tipo);
        EXPECT_EQ(contar("SELECT COUNT(*) FROM familias"), c.familias) << c.tipo;
        EXPECT_EQ(contar("SELECT COUNT(*) FROM productos"), c.productos) << c.tipo;
        EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_zona"), c.zonas) << c.tipo;
        EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_mesa"), c.mesas) << c.tipo;
        EXPECT_EQ(contar("SELECT COUNT(*) FROM agentes"), c.agentes) << c.tipo;
        // Six digits is the longest PIN accepted, and the stored length has to follow it.
        EXPECT_EQ(contar("SELECT pin_largo FROM usuarios WHERE nick = 'admin'"), 6);
    }
}

// Leaves out the last argument. The four products that can be booked show that the hairdresser's
// examples were written, and not just the type.
TEST_F(Instalar, SinTipoEsPeluqueria) {
    negocio::instalar("Negocio", "B12345674", "Calle 1", "Dueña", "1234");
    EXPECT_EQ(negocio::tipo().toStdString(), "peluqueria");
    EXPECT_EQ(contar("SELECT COUNT(*) FROM productos WHERE reservable = 1"), 4);
}

TEST_F(Instalar, RechazoDejaLaBaseComoEstaba) {
    struct Caso {
        const char *nombre, *nif, *direccion, *dueno, *pin, *tipo, *frase;
    };
    // Rows with two errors fix the order of the checks: type before PIN, PIN before owner's name,
    // business name before tax number. In B12345678 the even digits add up to 12 and the doubled
    // odd ones to 2 + 6 + 1 + 5 = 14, so 26 asks for a control digit of 4, not 8. The address
    // &#32; is an encoded space and has to count as blank.
    const Caso casos[] = {
        {"Negocio", "B1234567", "Calle 1", "Dueña", "1234", "comercio",
         "Indica un NIF válido (9 caracteres, p. ej. B12345674)"},
        {"Negocio", "B12345678", "Calle 1", "Dueña", "1234", "comercio",
         "El NIF B12345678 no es válido: su dígito de control no corresponde a los números; revisa que esté bien "
         "escrito"},
        {"Negocio", "B12345674", "Calle 1", "Dueña", "1234", "hotel", "Elige el tipo de negocio"},
        {"Negocio", "B12345674", "Calle 1", "Dueña", "123", "hotel", "Elige el tipo de negocio"},
        {"Negocio", "B12345674", "Calle 1", "  ", "123", "bar", "El PIN debe tener de 4 a 6 números"},
        {"Negocio", "B12345674", "Calle 1", "  ", "1234", "bar", "Indica tu nombre"},
        {" ", "X", "Calle 1", "Dueña", "1234", "bar", "Indica el nombre fiscal del negocio"},
        {"Negocio", "B12345674", "&#32;", "Dueña", "1234", "bar", "Indica la dirección del negocio"},
    };
    const std::string antes = estado();
    for (const Caso& c : casos) {
        EXPECT_EQ(frase_de([&] { negocio::instalar(c.nombre, c.nif, c.direccion, c.dueno, c.pin, c.tipo); }), c.frase);
        // Compared after every case, so a refusal that writes something is caught at the case that
        // caused it.
        EXPECT_EQ(estado(), antes) << c.frase;
    }
    EXPECT_FALSE(negocio::instalado());
    EXPECT_EQ(contar("SELECT COUNT(*) FROM empresa"), 0);

    // A storage failure late in the transaction undoes the business record too.
    db::ejecutar("INSERT INTO usuarios (nick, nombre) VALUES ('admin', 'Otro')");
    // Taken again because the row just added is now part of what has to survive.
    const std::string con_admin = estado();
    EXPECT_THROW(negocio::instalar("Negocio", "B12345674", "Calle 1", "Dueña", "1234", "bar"), db::ErrorBD);
    EXPECT_EQ(estado(), con_admin);
}

TEST_F(Instalar, SoloUnaVez) {
    negocio::instalar("Negocio", "B12345674", "Calle 1", "Dueña", "1234", "bar");
    const std::string antes = estado();
    // The new data would be accepted in an empty database, so the existing installation is the
    // only reason to refuse it.
    EXPECT_EQ(frase_de([] { negocio::instalar("Otro", "C12345674", "Calle 2", "Otra", "5678", "comercio"); }),
              "El TPV ya está instalado");
    // Every argument is wrong, yet the answer is the same: the installed check comes before any
    // validation.
    EXPECT_EQ(frase_de([] { negocio::instalar("", "", "", "", "", "hotel"); }), "El TPV ya está instalado");
    EXPECT_EQ(estado(), antes);
}

TEST_F(Instalar, ImpuestoExistenteSeConserva) {
    // Stored beforehand under a description of its own, which the installation must not overwrite
    // or trip over while it adds the other three.
    db::ejecutar("INSERT INTO impuestos VALUES ('IVA21', 'General', 21.0)");
    negocio::instalar("Negocio", "B12345674", "Calle 1", "Dueña", "1234", "comercio");
    std::vector<std::string> lista;
    for (const auto& f : negocio::impuestos())
        lista.push_back((f["codimpuesto"].texto() + " " + f["descripcion"].texto()).toStdString());
    EXPECT_EQ(lista, (std::vector<std::string>{"IVA21 General", "IVA10 IVA 10%", "IVA4 IVA 4%", "IVA0 Exento"}));
}

}  // namespace
