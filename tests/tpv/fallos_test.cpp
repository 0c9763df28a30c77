// The system's failures as Spanish sentences: real failures of SQLite and of the file system
// where this machine can make them, and a table of the kinds it cannot.
#include "base.h"

#include "tpv/copias.h"
#include "tpv/fallos.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <QFile>

#include <filesystem>
#include <new>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

using namespace tpv;
using fallos::Tipo;

namespace {

// The sentence a person reads for the failure `accion` throws ("" when it throws none).
template <class F>
QString frase_de_fallo(F&& accion) {
    try {
        accion();
    } catch (const std::exception& e) {
        return fallos::frase(e);
    }
    return {};
}

class Fallos : public pruebas::ConBaseDeDatos {
protected:
    void escribir(const QString& nombre, const QByteArray& datos) {
        QFile f(ruta(nombre));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(datos);
    }
};

// What SQLite says, in Spanish first and its own words in parentheses.
TEST_F(Fallos, LaBaseDeDatosDiceQueHacer) {
    // A connection that may not write.
    db::ejecutar_script(db::con(), "PRAGMA query_only = 1");
    EXPECT_EQ(frase_de_fallo([] { db::ajustar(QStringLiteral("x"), 1); }),
              "los datos solo se pueden leer; revisa los permisos de la carpeta de datos y de sus archivos, y que el "
              "disco no esté protegido contra escritura (attempt to write a readonly database)");
    db::ejecutar_script(db::con(), "PRAGMA query_only = 0");

    // A database file where there can be none: its folder is a file.
    escribir(QStringLiteral("archivo"), "x");
    db::cerrar();
    EXPECT_EQ(frase_de_fallo([&] { db::abrir(ruta(QStringLiteral("archivo/tpv.sqlite3"))); }),
              "no se puede abrir ni crear el archivo de datos; comprueba que su carpeta existe y que tienes permiso "
              "para escribir en ella (unable to open database file)");

    // A file that is no database gets the advice of a damaged one, and stays as it was.
    escribir(QStringLiteral("otra.sqlite3"), QByteArray(8192, 'x'));
    const QString danada = frase_de_fallo([&] { db::abrir(ruta(QStringLiteral("otra.sqlite3"))); });
    EXPECT_TRUE(danada.startsWith("La base de datos del TPV está dañada (" +
                                  QDir::toNativeSeparators(ruta(QStringLiteral("otra.sqlite3"))) + "): "))
        << danada.toStdString();
    EXPECT_TRUE(danada.contains(QStringLiteral("Restaura tu última copia de seguridad"))) << danada.toStdString();
    EXPECT_FALSE(db::abierta());
    QFile otra(ruta(QStringLiteral("otra.sqlite3")));
    ASSERT_TRUE(otra.open(QIODevice::ReadOnly));
    EXPECT_EQ(otra.readAll(), QByteArray(8192, 'x'));
    db::abrir();
}

#ifndef _WIN32
QString sistema(int e) { return QString::fromStdString(std::generic_category().message(e)); }

TEST_F(Fallos, UnDiscoQueNoAdmiteMasSeDiceEnEspanol) {
    db::ajustar(QStringLiteral("antes"), 1);
    // A file size limit stands in for a full disk: the database and its log cannot grow past it.
    qint64 mayor = 0;
    for (const char* resto : {"", "-wal", "-shm"})
        mayor = std::max(mayor, QFileInfo(QDir(db::carpeta_datos()).filePath(QStringLiteral("tpv.sqlite3") +
                                                                         QString::fromLatin1(resto)))
                                    .size());
    rlimit antes{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &antes), 0);
    const auto senal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lleno = antes;
    lleno.rlim_cur = static_cast<rlim_t>(mayor + 4096);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lleno), 0);
    const QString frase =
        frase_de_fallo([] { db::ajustar(QStringLiteral("grande"), std::string(4 * 1024 * 1024, 'x')); });
    setrlimit(RLIMIT_FSIZE, &antes);
    std::signal(SIGXFSZ, senal);
    // SQLite tells a short write ("full") from a refused one ("I/O error"); either reads as the disk's.
    EXPECT_TRUE(frase == fallos::frase(Tipo::disco_lleno, QStringLiteral("database or disk is full")) ||
                frase == fallos::frase(Tipo::fallo_disco, QStringLiteral("disk I/O error")))
        << frase.toStdString();
    EXPECT_TRUE(db::ajuste(QStringLiteral("grande")).is_null());
    EXPECT_EQ(db::ajuste(QStringLiteral("antes")), 1);
}

// The folder of a copy, and the data folder, where the system refuses them.
TEST_F(Fallos, CarpetasQueElSistemaRechaza) {
    const QString consejo =
        QStringLiteral("la carpeta no existe y no se puede crear ahí; revisa la ruta o vuelve a conectar el pendrive");
    EXPECT_EQ(pruebas::frase_de([] { copias::hacer_copia(QStringLiteral("/proc/1")); }),
              "No se puede escribir en /proc/1: " + consejo + " (" + sistema(ENOENT) + ")");

    escribir(QStringLiteral("archivo"), "x");
    qputenv("TAMISET_TPV_DATOS", ruta(QStringLiteral("archivo/datos")).toUtf8());
    const QString frase = frase_de_fallo([] { db::carpeta_datos(); });
    EXPECT_TRUE(frase.startsWith(consejo + " (filesystem error: ")) << frase.toStdString();
    EXPECT_TRUE(frase.endsWith(ruta(QStringLiteral("archivo/datos")) + "])")) << frase.toStdString();
}
#endif

// The kinds this machine cannot bring about, read from the codes and words the system gives.
TEST(FallosTipos, CadaCodigoConSuConsejo) {
    struct Caso {
        const char* que;
        QString frase;
        Tipo tipo;
        const char* texto;
    };
    const auto errno_ = [](std::errc e) { return fallos::frase(std::make_error_code(e)); };
    const auto texto_de = [](std::errc e) { return std::make_error_code(e).message(); };
    const std::string rofs = texto_de(std::errc::read_only_file_system);
    const std::string lleno = texto_de(std::errc::no_space_on_device);
    const std::string permiso = texto_de(std::errc::permission_denied);
    const std::string eio = texto_de(std::errc::io_error);
    const std::string nodev = texto_de(std::errc::no_such_device);
    const std::string otro = texto_de(std::errc::invalid_argument);
    const Caso casos[] = {
        {"EROFS", errno_(std::errc::read_only_file_system), Tipo::solo_lectura, rofs.c_str()},
        {"ENOSPC", errno_(std::errc::no_space_on_device), Tipo::disco_lleno, lleno.c_str()},
        {"EACCES", errno_(std::errc::permission_denied), Tipo::sin_permiso, permiso.c_str()},
        {"EIO", errno_(std::errc::io_error), Tipo::fallo_disco, eio.c_str()},
        {"ENODEV", errno_(std::errc::no_such_device), Tipo::desconectado, nodev.c_str()},
        {"EINVAL", errno_(std::errc::invalid_argument), Tipo::sistema, otro.c_str()},
        {"SQLITE_CORRUPT", fallos::frase_sqlite(SQLITE_CORRUPT, "database disk image is malformed"),
         Tipo::datos_danados, "database disk image is malformed"},
        {"SQLITE_NOTADB", fallos::frase_sqlite(SQLITE_NOTADB, "file is not a database"), Tipo::datos_danados,
         "file is not a database"},
        {"SQLITE_IOERR_WRITE", fallos::frase_sqlite(SQLITE_IOERR_WRITE, "disk I/O error"), Tipo::fallo_disco,
         "disk I/O error"},
        {"SQLITE_BUSY", fallos::frase_sqlite(SQLITE_BUSY, "database is locked"), Tipo::datos_ocupados,
         "database is locked"},
        {"SQLITE_CONSTRAINT_UNIQUE", fallos::frase_sqlite(SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: t.x"),
         Tipo::datos_error, "UNIQUE constraint failed: t.x"},
        {"sin nombre", fallos::frase_red(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: www2.agenciatributaria.gob.es"),
         Tipo::sin_nombre, "Could not resolve host: www2.agenciatributaria.gob.es"},
        {"sin conexión", fallos::frase_red(CURLE_COULDNT_CONNECT, "Failed to connect"), Tipo::sin_conexion,
         "Failed to connect"},
        {"lenta", fallos::frase_red(CURLE_OPERATION_TIMEDOUT, "Operation timed out"), Tipo::red_lenta,
         "Operation timed out"},
        {"certificado del servidor", fallos::frase_red(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem"),
         Tipo::conexion_segura, "SSL certificate problem"},
        {"cortada", fallos::frase_red(CURLE_RECV_ERROR, "Connection reset by peer"), Tipo::red_cortada,
         "Connection reset by peer"},
        {"otra de red", fallos::frase_red(CURLE_TOO_MANY_REDIRECTS, "Maximum redirects followed"), Tipo::red,
         "Maximum redirects followed"},
        {"no acepta", fallos::frase_impresion("/usr/bin/lp: Destination \"Caja\" is not accepting jobs."),
         Tipo::impresora_no_acepta, "/usr/bin/lp: Destination \"Caja\" is not accepting jobs."},
        {"no existe", fallos::frase_impresion("lp: The printer or class does not exist."),
         Tipo::impresora_no_existe, "lp: The printer or class does not exist."},
        {"sin CUPS", fallos::frase_impresion("lp: Unable to connect to server: Connection refused"),
         Tipo::impresion_sin_servicio, "lp: Unable to connect to server: Connection refused"},
        {"sin permiso", fallos::frase_impresion("lp: Forbidden"), Tipo::impresora_sin_permiso, "lp: Forbidden"},
        {"otra de lp", fallos::frase_impresion("lp: sin papel"), Tipo::impresora, "lp: sin papel"},
        {"dispositivo", fallos::frase_impresion(std::make_error_code(std::errc::no_such_device), "/dev/usb/lp0"),
         Tipo::impresora_desconectada, "/dev/usb/lp0"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        EXPECT_EQ(c.frase, fallos::frase(c.tipo, QString::fromUtf8(c.texto)));
        EXPECT_TRUE(c.frase.endsWith(" (" + QString::fromUtf8(c.texto) + ")")) << c.frase.toStdString();
    }
}

// Every kind says what happened and what to do, after a caller's context and a colon.
TEST(FallosTipos, CadaConsejoDiceQueHacer) {
    for (int i = 0; i <= static_cast<int>(Tipo::impresora); ++i) {
        const QString f = fallos::frase(static_cast<Tipo>(i), QString());
        SCOPED_TRACE(f.toStdString());
        ASSERT_FALSE(f.isEmpty());
        EXPECT_TRUE(f.at(0).isLower());
        EXPECT_TRUE(f.contains(QStringLiteral("; ")));
        EXPECT_FALSE(f.endsWith(u'.') || f.endsWith(u')'));  // no text of the system: no parentheses
    }
}

// Failures this program words itself pass as they are; only the system's get advice.
TEST(FallosTipos, LoQueYaEstaEnEspanolPasaTalCual) {
    EXPECT_EQ(fallos::frase(TpvError(QStringLiteral("Ese artículo no existe"))), QStringLiteral("Ese artículo no existe"));
    EXPECT_EQ(fallos::frase(std::runtime_error("La base de datos no está abierta")),
              QStringLiteral("La base de datos no está abierta"));
    EXPECT_EQ(fallos::frase(db::ErrorBD(SQLITE_FULL, "database or disk is full")),
              "el disco está lleno; libera espacio y vuelve a intentarlo (database or disk is full)");
    const std::filesystem::filesystem_error fs("create_directories", std::filesystem::path("/media/usb"),
                                               std::make_error_code(std::errc::read_only_file_system));
    EXPECT_EQ(fallos::frase(fs), fallos::frase(Tipo::solo_lectura, QString::fromUtf8(fs.what())));
    EXPECT_TRUE(fallos::frase(std::bad_alloc()).startsWith(QStringLiteral("no queda memoria libre; ")));
    // The JSON reader's own words go in parentheses after advice in Spanish.
    try {
        (void)nlohmann::json(5).get<std::string>();
        ADD_FAILURE() << "sin error";
    } catch (const std::exception& e) {
        const QString f = fallos::frase(e);
        EXPECT_TRUE(f.startsWith(QStringLiteral("unos datos guardados o recibidos no tienen la forma esperada; ")))
            << f.toStdString();
        EXPECT_TRUE(f.endsWith(QStringLiteral("(") + QString::fromUtf8(e.what()) + u')')) << f.toStdString();
    }
}

}  // namespace
