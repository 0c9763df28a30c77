// Copies of the database: names, the copy itself while sales go on, failures,
// the reminder, and the pause that holds the background threads.
#include "copias_fixture.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <thread>

namespace tpv::pruebas {
namespace {

using copias::hacer_copia;

// The tests judge the copy code by what it leaves behind: files on disk, the ultima_copia setting
// and the sentence of a failure. hacer_copia makes TamisetTPV-copias under the given folder, picks
// a free name and stores the time in ultima_copia once the copy has succeeded. aviso and
// dias_sin_copia work from that setting, so the tests for a refused folder and a full drive check
// that it kept its old value. The last two tests leave files aside and check how Pase and Pausa
// objects hold each other back while they live.
class Copias : public ConCopias {};

TEST_F(Copias, NombresDelMismoMinutoLlevanNumeroDesdeElDos) {
    // The clock stands still, so all the copies below compete for one name. The name stops at the
    // minute (18:05:42 gives 1805), while the setting keeps the seconds.
    fijar_hora(QStringLiteral("2025-03-07 18:05:42"));
    const QString carpeta = ruta(QStringLiteral("usb"));
    const QString base = ruta(QStringLiteral("usb/TamisetTPV-copias/TamisetTPV-copia-2025-03-07-1805"));
    EXPECT_EQ(hacer_copia(carpeta), base + ".sqlite3");
    EXPECT_EQ(hacer_copia(carpeta), base + "-2.sqlite3");
    // A folder with the next name counts as taken too.
    ASSERT_TRUE(QDir().mkpath(base + "-3.sqlite3"));
    EXPECT_EQ(hacer_copia(carpeta), base + "-4.sqlite3");
    EXPECT_EQ(db::ajuste(QStringLiteral("ultima_copia")), "2025-03-07T18:05:42");
}

TEST_F(Copias, LaCopiaEsUnSoloArchivoConLoQueHabiaAntes) {
    fijar_hora(QStringLiteral("2025-03-07 18:05:42"));
    // An old date goes in first so that the two databases can be told apart: the live one moves on
    // to the new time, the copy must still hold this one.
    db::ajustar(QStringLiteral("ultima_copia"), "2025-03-01T09:00:00");
    const QString copia = hacer_copia(ruta(QStringLiteral("usb")));
    // The side files are looked for before a query opens the copy, so anything found here was left
    // by hacer_copia.
    EXPECT_FALSE(QFileInfo::exists(copia + "-wal"));
    EXPECT_FALSE(QFileInfo::exists(copia + "-shm"));
    QFile f(copia);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray cabecera = f.read(20);
    // Bytes 18 and 19 of an SQLite header are the write and read format versions: 1 means a
    // rollback journal, 2 means WAL. A read of 20 bytes just reaches both.
    EXPECT_EQ(cabecera[18], 1) << "the copy must not be marked as a WAL database";
    EXPECT_EQ(cabecera[19], 1);
    f.close();
    // The copy holds the reminder setting from before it was made.
    EXPECT_EQ(leer_copia(copia, "SELECT valor FROM ajustes WHERE clave = 'ultima_copia'"), "\"2025-03-01T09:00:00\"");
    EXPECT_EQ(leer_copia(copia, "SELECT nombre FROM empresa WHERE id = 1"), "Bar Pepe");
}

TEST_F(Copias, UnaBaseDeVariosMegasLlegaEnteraYDelMismoTamano) {
    // Megabytes of rows spilling over many pages: the copy goes out in many gathered runs.
    db::ejecutar_script(db::con(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                                   "INSERT INTO ajustes (clave, valor) "
                                   "SELECT 'relleno' || i, hex(randomblob(3000 + i * 7)) FROM n");
    const QString copia = hacer_copia(ruta(QStringLiteral("usb")));
    const QString vivo = QDir(db::carpeta_datos()).filePath(QStringLiteral("tpv.sqlite3"));
    EXPECT_EQ(leer_copia(copia, "PRAGMA integrity_check"), "ok");
    // The inner ORDER BY gives both files the same row order, so the two long strings can be
    // compared directly.
    const char* todo = "SELECT group_concat(clave || '=' || valor, ';') "
                       "FROM (SELECT * FROM ajustes WHERE clave LIKE 'relleno%' ORDER BY clave)";
    const QString esperado = leer_copia(vivo, todo);
    // Without this floor, two empty results would also count as equal.
    EXPECT_GT(esperado.size(), 3'000'000);
    // EXPECT_TRUE on the comparison keeps a failure from printing both strings, megabytes each.
    EXPECT_TRUE(leer_copia(copia, todo) == esperado) << "the copied rows differ from the live ones";
    // The file must be exactly as long as the live database's pages: a missing tail or leftover
    // bytes would change the size.
    EXPECT_EQ(QFileInfo(copia).size(), leer_copia(vivo, "PRAGMA page_count").toLongLong() *
                                           leer_copia(vivo, "PRAGMA page_size").toLongLong());
}

TEST_F(Copias, CopiaMientrasOtroHiloCobra) {
    abrir_caja();
    std::atomic<bool> parar{false};
    std::atomic<int> cobros{0};
    // An exception that escaped the thread function would end the whole program, so it is turned
    // into a test failure inside the thread.
    std::thread cajero([&] {
        try {
            while (!parar) {
                ventas::cobrar(ticket({{"CANA", 2}}), QStringLiteral("10"), QString(), std::nullopt, false, false);
                ++cobros;
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    });
    // Twenty charges prove the cashier is under way before the copy starts. This is EXPECT and not
    // ASSERT because returning here would destroy a joinable thread, which also ends the program.
    EXPECT_TRUE(esperar_a([&] { return cobros >= 20; }));
    // Counted before the copy, this is only a lower bound: invoices charged between this line and
    // the copy may be in it too.
    const long long antes = filas("facturas");
    const QString copia = hacer_copia(ruta(QStringLiteral("usb")));
    // However the threads were scheduled, the cashier charges again once the copy is made.
    const int tras_copia = cobros;
    EXPECT_TRUE(esperar_a([&] { return cobros > tras_copia; }));
    parar = true;
    cajero.join();
    EXPECT_EQ(leer_copia(copia, "PRAGMA integrity_check"), "ok");
    EXPECT_GE(leer_copia(copia, "SELECT COUNT(*) FROM facturas").toLongLong(), antes);
    EXPECT_FALSE(QFileInfo::exists(copia + "-wal"));
    EXPECT_GT(filas("facturas"), antes) << "the charges went on beside the copy";
}

TEST_F(Copias, CarpetaDondeNoSePuedeEscribir) {
    db::ajustar(QStringLiteral("ultima_copia"), "2025-03-01T09:00:00");
    // A file where the folder should go: the system refuses the folder even to root.
    const QString archivo = ruta(QStringLiteral("no-es-carpeta"));
    QFile f(archivo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    const QString frase = frase_de([&] { hacer_copia(archivo); });
    const QString inicio = "No se puede escribir en " + archivo + ": ";
    EXPECT_TRUE(frase.startsWith(inicio)) << frase.toStdString();
    // The fixed opening alone is not enough: something from the system must follow the colon.
    EXPECT_GT(frase.size(), inicio.size()) << "the system's reason is missing";
    EXPECT_EQ(db::ajuste(QStringLiteral("ultima_copia")), "2025-03-01T09:00:00");
    EXPECT_EQ(contenido(archivo), "x");
}

TEST_F(Copias, SoloElDuenoLeeLasCopiasYLasCarpetasQueHace) {
    namespace fs = std::filesystem;
    auto permisos = [](const QString& r) { return fs::status(r.toStdString()).permissions() & fs::perms::mask; };
    // The mask belongs to the whole process. With 022 new files would come out as 0644 and folders
    // as 0755, so owner-only permissions below can only come from the copy code. The old mask is
    // put back before the checks.
    const mode_t mascara = umask(022);  // the usual one, which leaves new files readable by everyone
    // A folder that was there keeps its permissions; the ones the copy makes are the owner's only.
    const QString usb = ruta(QStringLiteral("usb"));
    ASSERT_TRUE(QDir().mkpath(usb));
    fs::permissions(usb.toStdString(), fs::perms(0755), fs::perm_options::replace);
    const QString copia = hacer_copia(usb);
    // Two levels are missing here, so the intermediate folder is checked as well as the last one.
    const QString nueva = ruta(QStringLiteral("nueva/sub"));
    const QString otra = hacer_copia(nueva);
    umask(mascara);

    const auto dueno = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(permisos(copia), dueno);
    EXPECT_EQ(permisos(otra), dueno);
    EXPECT_EQ(permisos(usb), fs::perms(0755));
    for (const QString& carpeta : {usb + "/TamisetTPV-copias", ruta(QStringLiteral("nueva")), nueva,
                                   nueva + "/TamisetTPV-copias"}) {
        SCOPED_TRACE(carpeta.toStdString());
        EXPECT_EQ(permisos(carpeta), fs::perms::owner_all);
    }
}

TEST_F(Copias, UnaUnidadLlenaBorraLaCopiaAMedias) {
    // Settings are written before the limit is set, since the limit covers every file the process
    // writes, the live database included.
    db::ajustar(QStringLiteral("ultima_copia"), "2025-03-01T09:00:00");
    fijar_hora(QStringLiteral("2025-03-07 18:05:42"));
    ASSERT_TRUE(QDir().mkpath(ruta(QStringLiteral("usb/TamisetTPV-copias"))));
    // A file size limit stands in for a full drive: writes past 8 KiB fail.
    rlimit antes{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &antes), 0);
    // By default SIGXFSZ kills the process. Once ignored, the write past the limit fails with an
    // error that the copy code can report.
    const auto senal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lleno = antes;
    // Only the soft limit goes down. The hard one stays as it was, which lets the process raise
    // the soft limit again without privileges.
    lleno.rlim_cur = 8192;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lleno), 0);
    const QString frase = frase_de([&] { hacer_copia(ruta(QStringLiteral("usb"))); });
    // Limit and signal handler are restored right after the call, so the checks run under normal
    // conditions.
    setrlimit(RLIMIT_FSIZE, &antes);
    std::signal(SIGXFSZ, senal);
    EXPECT_TRUE(frase.startsWith("No se pudo hacer la copia (¿pendrive lleno o desconectado?): ")) << frase.toStdString();
    EXPECT_EQ(db::ajuste(QStringLiteral("ultima_copia")), "2025-03-01T09:00:00");
    EXPECT_TRUE(QDir(ruta(QStringLiteral("usb/TamisetTPV-copias"))).isEmpty()) << "the partial copy stayed";
}

TEST_F(Copias, SinBaseAbiertaElErrorPasaTalCual) {
    db::cerrar();
    try {
        hacer_copia(ruta(QStringLiteral("usb")));
        FAIL();
    } catch (const TpvError&) {
        FAIL() << "not a refusal of the copy";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "La base de datos no está abierta");
    }
}

TEST_F(Copias, DiasSinCopiaYAviso) {
    struct Caso {
        const char* ultima;      // nullptr: never copied
        const char* primer_uso;  // nullptr: not stored
        // Whole days rounded down, so a copy dated one hour ahead gives -1 and not 0. nullopt
        // means there is no readable date of a copy.
        std::optional<std::int64_t> dias;
        const char* aviso;       // nullptr: none
    };
    // The notice starts at seven full days. Without a copy the count runs from the first use:
    // 2025-03-08 is seven days before the fixed date and warns, 2025-03-09 is six and does not. An
    // empty ultima_copia counts as never copied.
    const Caso casos[] = {
        {"2025-03-08T11:00:00", "2024-03-15", 6, nullptr},  // 6 days 23 hours; a first start a year ago does not count
        {"2025-03-08T10:00:00", nullptr, 7, "Hace 7 días que no haces copia de seguridad"},
        {"2025-02-13T10:00:00", nullptr, 30, "Hace 30 días que no haces copia de seguridad"},
        {"2025-03-13T10:00:00", "2024-03-15", 2, nullptr},
        {"2025-03-15T11:00:00", nullptr, -1, nullptr},  // an hour ahead of the clock
        {nullptr, "2025-03-08", std::nullopt, "Nunca has hecho copia de seguridad: conecta un pendrive"},
        {nullptr, "2025-03-09", std::nullopt, nullptr},
        {nullptr, nullptr, std::nullopt, nullptr},
        {nullptr, "", std::nullopt, nullptr},
        {"", "2025-03-08", std::nullopt, "Nunca has hecho copia de seguridad: conecta un pendrive"},
        {"ayer", nullptr, std::nullopt, nullptr},
    };
    fijar_hora(QStringLiteral("2025-03-15 10:00:00"));
    for (const Caso& c : casos) {
        // Both settings are removed for each case, so that nullptr means an absent row, which is a
        // different case from a stored empty string.
        db::ejecutar(QStringLiteral("DELETE FROM ajustes WHERE clave IN ('ultima_copia', 'fecha_primer_uso')"));
        if (c.ultima) db::ajustar(QStringLiteral("ultima_copia"), c.ultima);
        if (c.primer_uso) db::ajustar(QStringLiteral("fecha_primer_uso"), c.primer_uso);
        SCOPED_TRACE(std::string(c.ultima ? c.ultima : "-") + " / " + (c.primer_uso ? c.primer_uso : "-"));
        EXPECT_EQ(copias::dias_sin_copia(), c.dias);
        EXPECT_EQ(copias::aviso(), c.aviso ? std::optional<QString>(QString::fromUtf8(c.aviso)) : std::nullopt);
    }
}

TEST_F(Copias, UnaPausaEsperaAlPaseEnCursoYRetieneLosNuevos) {
    // Each event takes the next number from this counter, so the expected run is: first pass ends
    // 1, pause ready 2, second pass starts 3.
    std::atomic<int> orden{0};
    std::atomic<int> fin_primer_pase{0}, inicio_segundo_pase{0}, pausa_lista{0};
    std::atomic<bool> dentro{false};
    std::thread primero([&] {
        copias::Pase pase;
        dentro = true;
        // The pass ends only once the pause waits for it.
        EXPECT_TRUE(esperar_a([] { return copias::_esperando_compuerta() == 1; }));
        // The number is taken while pase is still alive. The pause cannot get through until its
        // destructor runs, so this must come before pausa_lista.
        fin_primer_pase = ++orden;
    });
    EXPECT_TRUE(esperar_a([&] { return dentro.load(); }));
    // Declared outside the block because it has to be joined after the pause is gone: a join
    // inside would wait for a pass that the pause itself is holding.
    std::thread segundo;
    {
        copias::Pausa pausa;
        pausa_lista = ++orden;
        segundo = std::thread([&] {
            copias::Pase pase;
            inicio_segundo_pase = ++orden;
        });
        // Waiting until the second pass is stopped at the gate makes the zero below meaningful;
        // otherwise the thread might simply not have run yet.
        EXPECT_TRUE(esperar_a([] { return copias::_esperando_compuerta() == 1; }));
        EXPECT_EQ(inicio_segundo_pase, 0) << "a pass started during the pause";
    }
    primero.join();
    segundo.join();
    EXPECT_LT(fin_primer_pase, pausa_lista);
    EXPECT_GT(inicio_segundo_pase, pausa_lista);
}

TEST_F(Copias, UnaPausaQueNoConsigueParadaSeRindeYSuelta) {
    using namespace std::chrono_literals;
    std::atomic<bool> dentro{false}, soltar{false};
    std::thread largo([&] {
        copias::Pase pase;
        dentro = true;
        esperar_a([&] { return soltar.load(); });
    });
    EXPECT_TRUE(esperar_a([&] { return dentro.load(); }));
    // The pass stays open until soltar is set on the next line, so the 50 ms run out and the
    // constructor throws the sentence checked here.
    EXPECT_TRUE(frase_de([] { copias::Pausa pausa(50ms); }).startsWith("No se puede restaurar ahora"));
    soltar = true;
    largo.join();
    // Nothing left paused: a new pass starts at once.
    std::thread otro([] { copias::Pase pase; });
    // This join would not return if the failed pause had left the gate closed.
    otro.join();
}

}  // namespace
}  // namespace tpv::pruebas
