/*
 * Checks how a product name leads to an example picture, how a stored picture reference becomes a
 * path, and how references are written to products and categories. References take two forms:
 * asset: plus a path relative to the assets folder, and a plain path, which must lie inside the
 * imagenes folder of the data directory. The lookup tests create their files through crear(), so
 * the disk holds what a case needs just before the call under test. The last test works on
 * database rows alone and stores references with no file behind them.
 */
#include "base.h"

#include "tpv/negocio.h"
#include "tpv/ui_rutas.h"

#include <QDir>
#include <QFile>

#include <stdexcept>
#include <string>

using namespace tpv;
using tpv::pruebas::ConBaseDeDatos;

namespace {

// An absent value prints as (ninguna), so a failed comparison tells it apart from an empty string.
std::string t(const std::optional<QString>& s) { return s ? s->toStdString() : "(ninguna)"; }

class Imagenes : public pruebas::ConAssets {
protected:
    // Missing parent folders are not created: open() then fails, and ASSERT_TRUE leaves this
    // helper only, so the calling test goes on.
    void crear(const QString& relativa) {
        QFile f(ruta(relativa));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << relativa.toStdString();
        f.write("png");
    }
    QString imagenes() const { return QDir(db::carpeta_datos()).filePath(QStringLiteral("imagenes")); }
};

TEST_F(Imagenes, ClaveDelNombre) {
    const std::pair<const char*, const char*> casos[] = {
        {"Café", "cafe"},
        {"CAFÉ", "cafe"},
        {"  café  ", "cafe"},
        {"Caña", "cana"},
        {"Corte y peinado", "corte-y-peinado"},
        {"Pescado del día", "pescado-del-dia"},
        {"Leche entera 1 L", "leche-entera-1-l"},
        {"Papel higiénico 12 rollos", "papel-higienico-12-rollos"},
        {"Yogur natural pack 4", "yogur-natural-pack-4"},
        {"¡Té, ½ & más!", "te-12-mas"},  // ½ decomposes with a fraction slash, which goes
    };
    for (const auto& [nombre, clave] : casos) {
        const QString relativa = QStringLiteral("ejemplos/") + QString::fromUtf8(clave) + QStringLiteral(".png");
        // The file goes under assets/ but the expected reference leaves that folder out: "Caña"
        // needs assets/ejemplos/cana.png and gives asset:ejemplos/cana.png.
        crear(QStringLiteral("assets/") + relativa);
        EXPECT_EQ(t(negocio::imagen_ejemplo(QString::fromUtf8(nombre))), "asset:" + relativa.toStdString()) << nombre;
    }
}

TEST_F(Imagenes, SinClaveOSinFicheroNoHayImagen) {
    crear("assets/ejemplos/.png");  // would be found if an empty key reached the disk
    EXPECT_FALSE(negocio::imagen_ejemplo(QString::fromUtf8("€€")));
    EXPECT_FALSE(negocio::imagen_ejemplo(QString::fromUtf8("日本語")));
    EXPECT_FALSE(negocio::imagen_ejemplo(QString()));

    // The key is valid here, but this test has created no cana.png yet, so the file is what is
    // missing.
    EXPECT_FALSE(negocio::imagen_ejemplo(QString::fromUtf8("Caña")));
    ASSERT_TRUE(QDir().mkpath(ruta("assets/ejemplos/cana.png")));  // a folder is no picture
    EXPECT_FALSE(negocio::imagen_ejemplo(QString::fromUtf8("Caña")));
}

TEST_F(Imagenes, RutaDeUnaReferencia) {
    // An asset reference comes back as an absolute path with native separators; a path already
    // inside imagenes comes back unchanged.
    const QString cana = QDir(ui_rutas::ASSETS()).filePath(QStringLiteral("ejemplos/cana.png"));
    EXPECT_EQ(t(negocio::ruta_imagen(QStringLiteral("asset:ejemplos/cana.png"))), t(QDir::toNativeSeparators(cana)));
    const QString propia = QDir(imagenes()).filePath(QStringLiteral("foto.jpg"));
    EXPECT_EQ(t(negocio::ruta_imagen(propia)), t(propia));
    EXPECT_FALSE(negocio::ruta_imagen(QString()));
    EXPECT_FALSE(negocio::ruta_imagen(std::nullopt));
}

TEST_F(Imagenes, ReferenciasFueraDeSusCarpetasNoSeSiguen) {
    ASSERT_TRUE(QDir().mkpath(imagenes()));
    // The link lies inside imagenes while its target does not, so comparing the text of the path
    // is not enough to refuse it. The folder must exist before the link can be made in it.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), QDir(imagenes()).filePath(QStringLiteral("enlace.png"))));
    for (const QString& mala : {QStringLiteral("asset:../../etc/passwd"), QStringLiteral("asset:/etc/passwd"),
                                QStringLiteral("asset:ejemplos/../../datos/tpv.sqlite3"), QStringLiteral("asset:"),
                                QStringLiteral("/etc/passwd"), QDir(imagenes()).filePath(QStringLiteral("../tpv.sqlite3")),
                                QDir(imagenes()).filePath(QStringLiteral("enlace.png")), imagenes(),
                                QStringLiteral("relativa.png")})
        EXPECT_FALSE(negocio::ruta_imagen(mala)) << mala.toStdString();
}

TEST_F(Imagenes, GuardarImagen) {
    // crear_producto refuses an unknown tax code, so the tax row has to come first.
    db::ejecutar("INSERT INTO impuestos VALUES ('IVA21', 'IVA 21%', 21.0)");
    const QString ref = negocio::crear_producto("Agua", std::nullopt, "IVA21", 1.0);
    const QString cod = negocio::crear_familia("Bebidas");
    auto imagen = [&] { return db::uno("SELECT imagen FROM productos WHERE referencia = ?", {ref})->operator[](0); };

    negocio::guardar_imagen("productos", ref, QStringLiteral("asset:ejemplos/agua.png"));
    EXPECT_EQ(imagen().texto().toStdString(), "asset:ejemplos/agua.png");
    negocio::guardar_imagen("familias", cod, QStringLiteral("/x/y.png"));
    EXPECT_EQ(negocio::familias()[0]["imagen"].texto().toStdString(), "/x/y.png");

    // A table name cannot be bound as an SQL parameter, so names other than the accepted ones
    // throw before anything is written; the product keeps its picture.
    EXPECT_THROW(negocio::guardar_imagen("usuarios", "admin", QStringLiteral("x")), std::invalid_argument);
    EXPECT_THROW(negocio::guardar_imagen("productos; DROP TABLE productos", ref, std::nullopt), std::invalid_argument);
    EXPECT_EQ(imagen().texto().toStdString(), "asset:ejemplos/agua.png");

    // No value clears the column to NULL instead of storing an empty text.
    negocio::guardar_imagen("productos", ref, std::nullopt);
    EXPECT_TRUE(imagen().nulo());
    negocio::guardar_imagen("productos", "99", QStringLiteral("x"));  // no such product: nothing happens
}

}  // namespace
