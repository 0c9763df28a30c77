// Validation, listing and restore of copies: what is accepted, what is refused
// without touching the live data, and what the live data becomes.
#include "copias_fixture.h"

#include <future>
#include <thread>

namespace tpv::pruebas {
namespace {

using namespace std::chrono_literals;

class Restaurar : public ConCopias {
protected:
    void SetUp() override {
        ConCopias::SetUp();
        abrir_caja();
    }

    static void cobrar(int veces) {
        for (int i = 0; i < veces; ++i)
            ventas::cobrar(ticket({{"CAFE", 1}}), QStringLiteral("5"), QString(), std::nullopt, false, false);
    }

    QString copia_valida(const QString& nombre) {
        const QString hecha = copias::hacer_copia(ruta(QStringLiteral("usb")));
        const QString destino = ruta(nombre);
        EXPECT_TRUE(QFile::rename(hecha, destino));
        return destino;
    }

    QString vivo() const { return ruta(QStringLiteral("datos/tpv.sqlite3")); }
    QString seguridad() const { return ruta(QStringLiteral("datos/copias-automaticas")); }

    // The live database as it is on disk, main file and write-ahead log.
    QByteArray foto() const { return contenido(vivo()) + contenido(vivo() + "-wal"); }
};

TEST_F(Restaurar, ResumenDeUnaCopia) {
    cobrar(2);
    const QString copia = copia_valida(QStringLiteral("buena.sqlite3"));
    cobrar(1);
    const QDateTime hora(QDate(2025, 2, 1), QTime(9, 30));
    {
        QFile f(copia);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(hora, QFileDevice::FileModificationTime));
    }
    const copias::Resumen r = copias::validar(copia);
    EXPECT_EQ(r.ruta, copia);
    EXPECT_EQ(r.negocio, "Bar Pepe");
    EXPECT_EQ(r.nif, "B12345674");
    EXPECT_EQ(r.facturas, 2);
    EXPECT_EQ(r.facturas_actuales, 3) << "the restore question shows both counts";
    EXPECT_EQ(r.fecha, hora);
    EXPECT_EQ(r.tamano, QFileInfo(copia).size());

    escribir_en(copia, "DELETE FROM empresa");
    const copias::Resumen sin_empresa = copias::validar(copia);
    EXPECT_EQ(sin_empresa.negocio, "");
    EXPECT_EQ(sin_empresa.nif, "");
}

TEST_F(Restaurar, UnNombreConInterrogacionOAlmohadillaSeAbreTalCual) {
    cobrar(1);
    // Read as a URI this name would open an empty database in memory.
    const QString copia = copia_valida(QStringLiteral("copia?mode=memory&cache=shared#1.sqlite3"));
    EXPECT_EQ(copias::validar(copia).facturas, 1);
}

TEST_F(Restaurar, CopiasRechazadasNoTocanNada) {
    cobrar(2);
    const QString buena = copia_valida(QStringLiteral("base.sqlite3"));
    auto derivada = [&](const QString& nombre, const char* sql) {
        const QString r = ruta(nombre);
        QFile::copy(buena, r);
        escribir_en(r, sql);
        return r;
    };
    auto archivo = [&](const QString& nombre, const QByteArray& bytes) {
        QFile f(ruta(nombre));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    QByteArray danada = contenido(buena);
    for (qsizetype pagina = 4096; pagina + 16 < danada.size(); pagina += 4096) danada.replace(pagina, 16, QByteArray(16, '\xff'));

    struct Caso {
        const char* que;
        QString archivo;
    };
    const Caso casos[] = {
        {"missing file", ruta(QStringLiteral("no-existe.sqlite3"))},
        {"missing file whose name reads as a URI", ruta(QStringLiteral("nada?mode=rwc.sqlite3"))},
        {"empty file", archivo(QStringLiteral("vacia.sqlite3"), QByteArray())},
        {"text file", archivo(QStringLiteral("notas.sqlite3"), "Lista de la compra\npan\nleche\n")},
        {"other binary", archivo(QStringLiteral("foto.sqlite3"), QByteArray(8192, '\x89'))},
        {"damaged pages", archivo(QStringLiteral("danada.sqlite3"), danada)},
        {"truncated", archivo(QStringLiteral("cortada.sqlite3"), contenido(buena).left(4096 * 3))},
        {"without productos", derivada(QStringLiteral("sin-productos.sqlite3"), "DROP TABLE productos")},
        {"with a trigger", derivada(QStringLiteral("disparador.sqlite3"),
                                    "CREATE TRIGGER borrar AFTER INSERT ON facturas BEGIN DELETE FROM facturas; END")},
        {"with a view", derivada(QStringLiteral("vista.sqlite3"), "CREATE VIEW v AS SELECT * FROM facturas")},
        {"with a foreign table", derivada(QStringLiteral("ajena.sqlite3"), "CREATE TABLE pedidos_web (id INTEGER)")},
        {"from a newer version (column)",
         derivada(QStringLiteral("futura.sqlite3"), "ALTER TABLE facturas ADD COLUMN firma_nueva TEXT")},
        {"from a newer version (format)", derivada(QStringLiteral("futura2.sqlite3"), "PRAGMA user_version = 99")},
    };
    const QByteArray antes = foto();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const QByteArray archivo_antes = contenido(c.archivo);
        const QString esperada = QFileInfo(c.archivo).fileName() + " no es una copia de seguridad del TPV (o está dañada)";
        EXPECT_EQ(frase_de([&] { copias::validar(c.archivo); }), esperada);
        EXPECT_EQ(frase_de([&] { copias::restaurar(c.archivo); }), esperada);
        EXPECT_EQ(contenido(c.archivo), archivo_antes) << "validation changed the file";
    }
    EXPECT_FALSE(QFileInfo::exists(ruta(QStringLiteral("no-existe.sqlite3"))));
    EXPECT_FALSE(QFileInfo::exists(ruta(QStringLiteral("nada"))));
    EXPECT_EQ(foto(), antes) << "a refused restore changed the live database";
    EXPECT_FALSE(QFileInfo::exists(seguridad()));
    EXPECT_EQ(filas("facturas"), 2);
}

TEST_F(Restaurar, ListaSoloLasCopiasValidasPorFecha) {
    EXPECT_TRUE(copias::copias_en(ruta(QStringLiteral("usb"))).empty()) << "no copy folder";
    cobrar(1);
    const QString carpeta = ruta(QStringLiteral("usb/TamisetTPV-copias"));
    struct Copia {
        const char* nombre;
        int dia;  // modification day of March 2025
    };
    for (const Copia& c : {Copia{"a.sqlite3", 3}, Copia{"c.sqlite3", 1}, Copia{"b.sqlite3", 2}}) {
        const QString hecha = copias::hacer_copia(ruta(QStringLiteral("usb")));
        ASSERT_TRUE(QFile::rename(hecha, carpeta + "/" + c.nombre));
        QFile f(carpeta + "/" + c.nombre);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime(QDate(2025, 3, c.dia), QTime(12, 0)), QFileDevice::FileModificationTime);
    }
    QFile::copy(carpeta + "/a.sqlite3", carpeta + "/danada.sqlite3");
    escribir_en(carpeta + "/danada.sqlite3", "DROP TABLE facturas");
    escribir_en(carpeta + "/otra-app.sqlite3", "CREATE TABLE notas (texto TEXT)");
    escribir_en(carpeta + "/no-cuenta.db", "CREATE TABLE x (y)");
    ASSERT_TRUE(QDir().mkpath(carpeta + "/sub"));
    QFile::copy(carpeta + "/a.sqlite3", carpeta + "/sub/d.sqlite3");

    QStringList nombres;
    for (const auto& r : copias::copias_en(ruta(QStringLiteral("usb")))) {
        nombres << QFileInfo(r.ruta).fileName();
        EXPECT_EQ(r.facturas_actuales, 1);
    }
    EXPECT_EQ(nombres, QStringList({"a.sqlite3", "b.sqlite3", "c.sqlite3"}));
}

TEST_F(Restaurar, DevuelveLosDatosDeLaCopiaYGuardaLosQueHabia) {
    fijar_hora(QStringLiteral("2025-03-07 18:05:42"));
    cobrar(2);
    const QString copia = copia_valida(QStringLiteral("vieja.sqlite3"));
    cobrar(3);
    ASSERT_EQ(filas("facturas"), 5);

    const QString previa = copias::restaurar(copia);
    EXPECT_EQ(previa, seguridad() + "/antes-de-restaurar-2025-03-07-180542.sqlite3");
    EXPECT_EQ(filas("facturas"), 2);
    EXPECT_EQ(leer_copia(previa, "SELECT COUNT(*) FROM facturas"), "5");
    EXPECT_EQ(QFileInfo(previa).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    // Sales go on at once on the restored data.
    cobrar(1);
    EXPECT_EQ(filas("facturas"), 3);
    EXPECT_EQ(copias::restaurar(copia), seguridad() + "/antes-de-restaurar-2025-03-07-180542-2.sqlite3");
}

TEST_F(Restaurar, OtrosHilosVenLosDatosRestaurados) {
    cobrar(1);
    const QString copia = copia_valida(QStringLiteral("vieja.sqlite3"));
    cobrar(2);
    auto contar_en_otro_hilo = [] {
        return std::async(std::launch::async, [] { return filas("facturas"); }).get();
    };
    EXPECT_EQ(contar_en_otro_hilo(), 3);
    copias::restaurar(copia);
    EXPECT_EQ(contar_en_otro_hilo(), 1);
}

TEST_F(Restaurar, UnaCopiaAntiguaGanaLasColumnasNuevas) {
    cobrar(1);
    const QString copia = copia_valida(QStringLiteral("antigua.sqlite3"));
    escribir_en(copia,
                "ALTER TABLE productos DROP COLUMN codbalanza; ALTER TABLE tpv_cuenta_linea DROP COLUMN servida; "
                "ALTER TABLE tpv_cuenta_linea DROP COLUMN nota_cocina; ALTER TABLE familias DROP COLUMN destino");
    EXPECT_EQ(copias::validar(copia).facturas, 1);
    copias::restaurar(copia);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM pragma_table_info('tpv_cuenta_linea') WHERE name = 'servida'"), 1);
    EXPECT_EQ((*db::uno(QStringLiteral("SELECT destino FROM familias WHERE codfamilia = 'BEB'")))[0].texto(), "ticket");
    cobrar(1);
    EXPECT_EQ(filas("facturas"), 2);
}

TEST_F(Restaurar, EsperaAlPaseEnCursoDeLosHilos) {
    cobrar(1);
    const QString copia = copia_valida(QStringLiteral("vieja.sqlite3"));
    std::atomic<bool> dentro{false}, acabado{false};
    std::thread impresora([&] {
        copias::Pase pase;
        dentro = true;
        std::this_thread::sleep_for(300ms);
        acabado = true;
    });
    while (!dentro) std::this_thread::sleep_for(1ms);
    copias::restaurar(copia);
    EXPECT_TRUE(acabado) << "the restore ran during a pass";
    impresora.join();
}

TEST_F(Restaurar, UnFalloAMitadDejaLosDatosYSueltaLosHilos) {
    cobrar(2);
    const QString copia = copia_valida(QStringLiteral("otra-pagina.sqlite3"));
    // A page size the live database (write-ahead log) cannot take in a backup.
    escribir_en(copia, "PRAGMA page_size = 8192; VACUUM");
    cobrar(1);
    ASSERT_EQ(copias::validar(copia).facturas, 2);
    EXPECT_THROW(copias::restaurar(copia), db::ErrorBD);
    EXPECT_EQ(filas("facturas"), 3);
    EXPECT_EQ(QDir(seguridad()).entryList(QDir::Files).size(), 1) << "the safety copy stays";
    auto pase = std::async(std::launch::async, [] { copias::Pase p; });
    EXPECT_EQ(pase.wait_for(5s), std::future_status::ready) << "the threads were left paused";
}

}  // namespace
}  // namespace tpv::pruebas
