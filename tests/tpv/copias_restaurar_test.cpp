// Validation, listing and restore of copies: what is accepted, what is refused
// without touching the live data, and what the live data becomes.
#include "copias_fixture.h"

#include "cadena_verifactu.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <future>
#include <map>
#include <thread>

namespace tpv::pruebas {
namespace {

using namespace std::chrono_literals;

TEST_F(Restaurar, ResumenDeUnaCopia) {
    cobrar(2);
    const QString copia = copia_valida(QStringLiteral("buena.sqlite3"));
    // A fixed time lets `fecha` be compared exactly: it must be the file's modification time,
    // 2025-02-01 09:30, and not the moment of the check. The block that follows closes the handle
    // before `validar` reads the file.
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
    // `facturas` is counted in the copy and `facturas_actuales` in the live database. Both give 2
    // because the copy was made after the two charges and nothing was sold since.
    EXPECT_EQ(r.facturas, 2);
    EXPECT_EQ(r.facturas_actuales, 2);
    EXPECT_EQ(r.nif_actual, "B12345674") << "the restore question compares both tax IDs";
    EXPECT_EQ(r.fecha, hora);
    EXPECT_EQ(r.tamano, QFileInfo(copia).size());

    // A copy without its company row is still accepted, with empty name and tax ID. The row is
    // deleted in the copy alone; the live data keeps its own.
    escribir_en(copia, "DELETE FROM empresa");
    const copias::Resumen sin_empresa = copias::validar(copia);
    EXPECT_EQ(sin_empresa.negocio, "");
    EXPECT_EQ(sin_empresa.nif, "");
}

TEST_F(Restaurar, UnNombreConInterrogacionOAlmohadillaSeAbreTalCual) {
    cobrar(1);
    // Read as a URI this name would open an empty database in memory.
    const QString copia = copia_valida(QStringLiteral("copia?mode=memory&cache=shared#1.sqlite3"));
    // `copia_valida` renames a real copy to this name, so the one invoice can only come from the
    // file on disk. An empty database in memory would have no `facturas` to count.
    EXPECT_EQ(copias::validar(copia).facturas, 1);
}

// Each candidate goes through both `validar` and `restaurar`, which must refuse it with the same
// sentence. The file itself, the live database and the folder of safety copies are then checked
// for side effects.
TEST_F(Restaurar, CopiasRechazadasNoTocanNada) {
    cobrar(2);
    const QString buena = copia_valida(QStringLiteral("base.sqlite3"));
    // Starts each case from the same good copy, so that the SQL given is the one difference.
    // `QFile::copy` does not overwrite, which is why each case needs a file name of its own.
    auto derivada = [&](const QString& nombre, const char* sql) {
        const QString r = ruta(nombre);
        QFile::copy(buena, r);
        escribir_en(r, sql);
        return r;
    };
    // Writes raw bytes and returns the full path. The `QFile` is closed as the lambda returns, so
    // the content is on disk before anything else opens it.
    auto archivo = [&](const QString& nombre, const QByteArray& bytes) {
        QFile f(ruta(nombre));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    QByteArray danada = contenido(buena);
    // Overwrites 16 bytes at offsets 4096, 8192 and so on, but leaves the first 4096 bytes alone.
    // The file therefore still begins like a SQLite database, and the damage shows only when its
    // further pages are read.
    for (qsizetype pagina = 4096; pagina + 16 < danada.size(); pagina += 4096) danada.replace(pagina, 16, QByteArray(16, '\xff'));

    // Objects this program does not create under these names, or creates otherwise.
    const QString ajena = QStringLiteral("su estructura no es la que crea el TPV (");
    // `que` names the case in failure messages. `motivo` is null where the refusal gives no
    // reason, and the loop then expects the bare sentence without a colon.
    struct Caso {
        const char* que;
        QString archivo;
        QString motivo;  // after the refusal's sentence; none for a file that is no copy at all
    };
    // Building this table already creates the files, since `archivo` and `derivada` run in the
    // initialisers. It must stay ahead of the snapshot in `antes`. The cases that set
    // `writable_schema` rewrite the stored text of a table definition and leave its rows alone, so
    // that definition is the one thing wrong with them.
    const Caso casos[] = {
        {"missing file", ruta(QStringLiteral("no-existe.sqlite3")), {}},
        {"missing file whose name reads as a URI", ruta(QStringLiteral("nada?mode=rwc.sqlite3")), {}},
        {"empty file", archivo(QStringLiteral("vacia.sqlite3"), QByteArray()), {}},
        {"text file", archivo(QStringLiteral("notas.sqlite3"), "Lista de la compra\npan\nleche\n"), {}},
        {"other binary", archivo(QStringLiteral("foto.sqlite3"), QByteArray(8192, '\x89')), {}},
        {"damaged pages", archivo(QStringLiteral("danada.sqlite3"), danada), {}},
        {"truncated", archivo(QStringLiteral("cortada.sqlite3"), contenido(buena).left(4096 * 3)), {}},
        {"without productos", derivada(QStringLiteral("sin-productos.sqlite3"), "DROP TABLE productos"), {}},
        {"with a trigger",
         derivada(QStringLiteral("disparador.sqlite3"),
                  "CREATE TRIGGER borrar AFTER INSERT ON facturas BEGIN DELETE FROM facturas; END"),
         ajena + "disparador «borrar»)"},
        {"with a view", derivada(QStringLiteral("vista.sqlite3"), "CREATE VIEW v AS SELECT * FROM facturas"),
         ajena + "vista «v»)"},
        {"with a foreign table", derivada(QStringLiteral("ajena.sqlite3"), "CREATE TABLE pedidos_web (id INTEGER)"),
         ajena + "tabla «pedidos_web»)"},
        {"with one of the program's triggers changed",
         derivada(QStringLiteral("disparador-propio.sqlite3"),
                  "DROP TRIGGER t_cobro_dia_alta; "
                  "CREATE TRIGGER t_cobro_dia_alta AFTER INSERT ON tpv_cobro BEGIN DELETE FROM facturas; END"),
         ajena + "disparador «t_cobro_dia_alta»)"},
        {"from a newer version (column)",
         derivada(QStringLiteral("futura.sqlite3"), "ALTER TABLE facturas ADD COLUMN firma_nueva TEXT"),
         ajena + "tabla «facturas»)"},
        {"from a newer version (format)", derivada(QStringLiteral("futura2.sqlite3"), "PRAGMA user_version = 99"),
         QStringLiteral("la hizo una versión más nueva del TPV")},
        // Each of these would make charges fail after the restore, or change what they book.
        {"with an extra CHECK",
         derivada(QStringLiteral("check.sqlite3"),
                  "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, "
                  "'total REAL NOT NULL DEFAULT 0,', 'total REAL NOT NULL DEFAULT 0 CHECK (total < 1000),') "
                  "WHERE name = 'facturas'"),
         ajena + "tabla «facturas»)"},
        {"with another default",
         derivada(QStringLiteral("defecto.sqlite3"),
                  "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, "
                  "'''CONT''', '''TARJ''') WHERE name = 'facturas'"),
         ajena + "tabla «facturas»)"},
        {"with an extra unique index",
         derivada(QStringLiteral("unico.sqlite3"), "CREATE UNIQUE INDEX u_lineas ON lineas_factura (idfactura)"),
         ajena + "índice «u_lineas»)"},
        {"with a changed index",
         derivada(QStringLiteral("indice.sqlite3"),
                  "DROP INDEX i_cobro_caja; CREATE INDEX i_cobro_caja ON tpv_cobro (idcaja, idfactura)"),
         ajena + "índice «i_cobro_caja»)"},
        {"with a generated column",
         derivada(QStringLiteral("generada.sqlite3"),
                  "ALTER TABLE productos ADD COLUMN doble REAL GENERATED ALWAYS AS (pvp * 2) VIRTUAL"),
         ajena + "tabla «productos»)"},
        {"without a column the upgrade cannot add",
         derivada(QStringLiteral("sin-columna.sqlite3"), "ALTER TABLE facturas DROP COLUMN observaciones"),
         ajena + "tabla «facturas»)"},
    };
    // Main file and write-ahead log are compared together, so a write that got no further than the
    // log counts as a change too.
    const QByteArray antes = foto();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const QByteArray archivo_antes = contenido(c.archivo);
        // For the empty file this gives "vacia.sqlite3 no es una copia de seguridad del TPV (o
        // está dañada)". For the view, ": su estructura no es la que crea el TPV (vista «v»)"
        // follows; the closing bracket comes from the case's own text.
        QString esperada = QFileInfo(c.archivo).fileName() + " no es una copia de seguridad del TPV (o está dañada)";
        if (!c.motivo.isEmpty()) esperada += ": " + c.motivo;
        EXPECT_EQ(frase_de([&] { copias::validar(c.archivo); }), esperada);
        EXPECT_EQ(frase_de([&] { copias::restaurar(c.archivo); }), esperada);
        EXPECT_EQ(contenido(c.archivo), archivo_antes) << "validation changed the file";
    }
    // The byte comparison in the loop cannot tell a missing file from an empty one, as `contenido`
    // returns no bytes for either. These two checks show that nothing was created. `nada` is the
    // part of the second name before its question mark, which is the file a URI reading would
    // name.
    EXPECT_FALSE(QFileInfo::exists(ruta(QStringLiteral("no-existe.sqlite3"))));
    EXPECT_FALSE(QFileInfo::exists(ruta(QStringLiteral("nada"))));
    EXPECT_EQ(foto(), antes) << "a refused restore changed the live database";
    // The safety copy belongs to a restore that goes ahead. A refusal has to come before it, so
    // not even the folder may exist.
    EXPECT_FALSE(QFileInfo::exists(seguridad()));
    EXPECT_EQ(filas("facturas"), 2);
}

TEST_F(Restaurar, ListaSoloLasCopiasValidasPorFecha) {
    // Asked before any copy was made: a place without a copy folder gives an empty list and no
    // error.
    EXPECT_TRUE(copias::copias_en(ruta(QStringLiteral("usb"))).empty()) << "no copy folder";
    cobrar(1);
    const QString carpeta = ruta(QStringLiteral("usb/TamisetTPV-copias"));
    struct Copia {
        const char* nombre;
        int dia;  // modification day of March 2025
    };
    // The files are made in the order a, c, b and dated 3, 1 and 2 March. Newest first is
    // therefore a, b, c, which neither the order of creation nor its reverse would give.
    for (const Copia& c : {Copia{"a.sqlite3", 3}, Copia{"c.sqlite3", 1}, Copia{"b.sqlite3", 2}}) {
        const QString hecha = copias::hacer_copia(ruta(QStringLiteral("usb")));
        ASSERT_TRUE(QFile::rename(hecha, carpeta + "/" + c.nombre));
        QFile f(carpeta + "/" + c.nombre);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime(QDate(2025, 3, c.dia), QTime(12, 0)), QFileDevice::FileModificationTime);
    }
    // None of what is added from here on may be listed: a copy that lost `facturas`, another
    // program's database, and a file with another ending. `sub/d.sqlite3` is a valid copy, so its
    // absence shows that subfolders are not searched.
    QFile::copy(carpeta + "/a.sqlite3", carpeta + "/danada.sqlite3");
    escribir_en(carpeta + "/danada.sqlite3", "DROP TABLE facturas");
    escribir_en(carpeta + "/otra-app.sqlite3", "CREATE TABLE notas (texto TEXT)");
    escribir_en(carpeta + "/no-cuenta.db", "CREATE TABLE x (y)");
    ASSERT_TRUE(QDir().mkpath(carpeta + "/sub"));
    QFile::copy(carpeta + "/a.sqlite3", carpeta + "/sub/d.sqlite3");

    QStringList nombres;
    for (const auto& r : copias::copias_en(ruta(QStringLiteral("usb")))) {
        nombres << QFileInfo(r.ruta).fileName();
        // The live count belongs to the shop and not to the copy, so each entry carries the same
        // 1.
        EXPECT_EQ(r.facturas_actuales, 1);
    }
    EXPECT_EQ(nombres, QStringList({"a.sqlite3", "b.sqlite3", "c.sqlite3"}));
}

TEST_F(Restaurar, DevuelveLosDatosDeLaCopiaYGuardaLosQueHabia) {
    // The safety copy is named after the clock, so a fixed time makes its name predictable:
    // 18:05:42 on 7 March 2025 ends in `2025-03-07-180542`.
    fijar_hora(QStringLiteral("2025-03-07 18:05:42"));
    cobrar(2);
    const QString copia = copia_valida(QStringLiteral("vieja.sqlite3"));
    // Only products change after the copy. A sale here would leave the live data with an invoice
    // the copy lacks, and the restore would be refused.
    producto("PAN", "Pan", 1.00, "IVA4", "GEN");
    db::ejecutar(QStringLiteral("UPDATE productos SET pvp = 9 WHERE referencia = 'CAFE'"));

    const QString previa = copias::restaurar(copia);
    EXPECT_EQ(previa, seguridad() + "/antes-de-restaurar-2025-03-07-180542.sqlite3");
    EXPECT_EQ(filas("facturas"), 2);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM productos WHERE referencia = 'PAN'"), 0);
    EXPECT_EQ((*db::uno(QStringLiteral("SELECT pvp FROM productos WHERE referencia = 'CAFE'")))[0].real(), 1.20);
    // The safety copy holds the state just before the restore, so the product added after the copy
    // is found there and no longer in the live data.
    EXPECT_EQ(leer_copia(previa, "SELECT COUNT(*) FROM productos WHERE referencia = 'PAN'"), "1");
    // The safety copy holds the shop's whole data, so neither the group nor other users may read
    // it.
    EXPECT_EQ(QFileInfo(previa).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    // A second restore within the same second must not overwrite the first safety copy, so its
    // name gets the suffix `-2`. Restoring the same copy again is allowed, as it takes no invoice
    // away.
    EXPECT_EQ(copias::restaurar(copia), seguridad() + "/antes-de-restaurar-2025-03-07-180542-2.sqlite3");
    // Sales go on at once on the restored data.
    cobrar(1);
    EXPECT_EQ(filas("facturas"), 3);
}

TEST_F(Restaurar, ElRegistroDiceQuienRestauraYDeQueFichero) {
    fijar_hora(QStringLiteral("2025-03-07 18:05:42"));
    const QString copia = copia_valida(QStringLiteral("vieja.sqlite3"));
    struct Caso {
        negocio::Op op;
        const char* nick;  // none: nobody signed in
        const char* previa;
    };
    for (const Caso& c : {Caso{admin(), "ana", "antes-de-restaurar-2025-03-07-180542.sqlite3"},
                          Caso{std::nullopt, nullptr, "antes-de-restaurar-2025-03-07-180542-2.sqlite3"}}) {
        // The entry is looked up in the database as the restore leaves it. It has to be written
        // once the data has been replaced, or it would go away with the old data.
        copias::restaurar(copia, c.op);
        const auto e = db::uno(QStringLiteral("SELECT nick, detalle FROM tpv_registro WHERE accion = 'restaurar' "
                                              "ORDER BY id DESC LIMIT 1"));
        ASSERT_TRUE(e);
        // With nobody signed in, the nick must be NULL and not an empty text, hence the comparison
        // of optionals.
        EXPECT_EQ((*e)["nick"].texto_o_nulo(), c.nick ? std::optional(QString::fromUtf8(c.nick)) : std::nullopt);
        EXPECT_EQ((*e)["detalle"].texto(), QStringLiteral("vieja.sqlite3 · lo que había: ") + QString::fromUtf8(c.previa));
    }
}

TEST_F(Restaurar, OtrosHilosVenLosDatosRestaurados) {
    cobrar(1);
    const QString copia = copia_valida(QStringLiteral("vieja.sqlite3"));
    producto("PAN", "Pan", 1.00, "IVA4", "GEN");
    // `std::launch::async` makes the count run outside the test's thread, and `get()` waits for
    // it, so that it is finished before the next step changes the data.
    auto contar_en_otro_hilo = [] {
        return std::async(std::launch::async, [] { return filas("productos"); }).get();
    };
    // Six are the shop's five products plus PAN, which was added after the copy. Once restored,
    // the other thread must see five: a connection still on the old data would go on giving six.
    EXPECT_EQ(contar_en_otro_hilo(), 6);
    copias::restaurar(copia);
    EXPECT_EQ(contar_en_otro_hilo(), 5);
}

TEST_F(Restaurar, UnaCopiaAntiguaGanaLasColumnasNuevas) {
    cobrar(1);
    const QString copia = copia_valida(QStringLiteral("antigua.sqlite3"));
    // Takes out columns, tables, an index and triggers that opening an older database can add
    // again. That sets this copy apart from the one without `facturas.observaciones`, which is
    // refused. The triggers go together with `tpv_cobro_dia`, the table of daily totals.
    escribir_en(copia,
                "ALTER TABLE productos DROP COLUMN codbalanza; ALTER TABLE tpv_cuenta_linea DROP COLUMN servida; "
                "ALTER TABLE tpv_cuenta_linea DROP COLUMN nota_cocina; ALTER TABLE familias DROP COLUMN destino; "
                "ALTER TABLE usuarios DROP COLUMN pin_largo; DROP INDEX i_caja_cierre; DROP TABLE tpv_movimiento_stock; "
                "DROP TRIGGER t_cobro_dia_alta; DROP TRIGGER t_cobro_dia_baja; DROP TRIGGER t_cobro_dia_cambio; "
                "DROP TABLE tpv_cobro_dia");
    // A copy lacking these objects must pass as it stands, before anything has been added to it.
    EXPECT_EQ(copias::validar(copia).facturas, 1);
    copias::restaurar(copia);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM pragma_table_info('tpv_cuenta_linea') WHERE name = 'servida'"), 1);
    // The column was dropped from the copy, so its old values are gone. What is read here is the
    // value the upgrade gives to existing rows.
    EXPECT_EQ((*db::uno(QStringLiteral("SELECT destino FROM familias WHERE codfamilia = 'BEB'")))[0].texto(), "ticket");
    // Two is one index and one table, both missing from the copy and created again by the restore.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('i_caja_cierre', 'tpv_movimiento_stock')"), 2);
    EXPECT_EQ(ventas::ventas(std::nullopt, std::nullopt)["total"], 1) << "the copy's daily totals, made from its charges";
    totales_al_dia();
    // Charging after the restore exercises the triggers that were just created again. The totals
    // are checked once more afterwards, since a missing trigger would leave them at the first
    // charge.
    cobrar(2);
    EXPECT_EQ(filas("facturas"), 3);
    totales_al_dia();
    // The columns came back at the end of their tables: a copy of these data is still the program's own.
    EXPECT_EQ(copias::validar(copia_valida(QStringLiteral("despues.sqlite3"))).facturas, 3);
}

TEST_F(Restaurar, EsperaAlPaseEnCursoDeLosHilos) {
    cobrar(1);
    const QString copia = copia_valida(QStringLiteral("vieja.sqlite3"));
    // Shared by both threads, hence atomic. `dentro` tells that the pass has begun, and `acabado`
    // that it was about to end.
    std::atomic<bool> dentro{false}, acabado{false};
    std::thread impresora([&] {
        // Declared first, so it is destroyed last: `acabado` is already true when the pass is
        // released. A restore that really waited therefore cannot return before the flag is set.
        copias::Pase pase;
        dentro = true;
        // The pass ends only once the restore waits for it.
        EXPECT_TRUE(esperar_a([] { return copias::_esperando_compuerta() == 1; }));
        acabado = true;
    });
    // Without this wait the restore could run before the thread has entered its pass, and there
    // would be nothing to wait for.
    EXPECT_TRUE(esperar_a([&] { return dentro.load(); }));
    copias::restaurar(copia);
    EXPECT_TRUE(acabado) << "the restore ran during a pass";
    impresora.join();
}

TEST_F(Restaurar, UnaCopiaConOtroTamanoDePaginaSeRestaura) {
    cobrar(2);
    const QString copia = copia_valida(QStringLiteral("base.sqlite3"));
    // Read before any restore, as the size the live database must still have after taking in
    // copies with smaller and larger pages.
    const QString pagina_viva = leer_copia(vivo(), "PRAGMA page_size");
    // Older SQLite versions and database tools write other page sizes.
    for (const char* pagina : {"1024", "65536"}) {
        SCOPED_TRACE(pagina);
        const QString otra = ruta(QStringLiteral("pagina-%1.sqlite3").arg(pagina));
        ASSERT_TRUE(QFile::copy(copia, otra));
        escribir_en(otra, (std::string("PRAGMA page_size = ") + pagina + "; VACUUM").c_str());
        ASSERT_EQ(leer_copia(otra, "PRAGMA page_size"), pagina);
        EXPECT_EQ(copias::validar(otra).facturas, 2);
        copias::restaurar(otra);
        EXPECT_EQ(filas("facturas"), 2);
        // The live file keeps its own page size whatever the copy's is, so the pages cannot simply
        // be taken over byte by byte.
        EXPECT_EQ(contar("SELECT page_size FROM pragma_page_size"), pagina_viva.toLongLong());
        EXPECT_EQ((*db::uno(QStringLiteral("PRAGMA integrity_check")))[0].texto(), "ok");
    }
    // Charged after the loop and not within it: a third invoice in the live data would make the
    // second copy older, and its restore would be refused.
    cobrar(1);
    EXPECT_EQ(filas("facturas"), 3);
    EXPECT_TRUE(restos().isEmpty());
}

TEST_F(Restaurar, NadaSeEscribeDondeEstaLaCopia) {
    cobrar(2);
    // Moves the log's content into the main file and empties the log. The plain copy of the main
    // file made below thus holds both sales by itself.
    db::ejecutar_script(db::con(), "PRAGMA wal_checkpoint(TRUNCATE)");
    const QString carpeta = ruta(QStringLiteral("usb/TamisetTPV-copias"));
    ASSERT_TRUE(QDir().mkpath(carpeta));
    // Plain file copies of the running database: the header still says WAL. The second
    // takes its write-ahead log along, holding the last sale.
    ASSERT_TRUE(QFile::copy(vivo(), carpeta + "/plana.sqlite3"));
    cobrar(1);
    // The third sale must still be in the log and not in the main file, or the second copy would
    // not need its log to reach three invoices.
    ASSERT_GT(QFileInfo(vivo() + "-wal").size(), 0);
    ASSERT_TRUE(QFile::copy(vivo(), carpeta + "/con-registro.sqlite3"));
    ASSERT_TRUE(QFile::copy(vivo() + "-wal", carpeta + "/con-registro.sqlite3-wal"));
    // Bytes 18 and 19 of a SQLite header are the write and read versions, and 2 means WAL. Opening
    // such a file in the usual way may create `-wal` and `-shm` files beside it, which is what the
    // snapshot of the folder would show.
    ASSERT_EQ(contenido(carpeta + "/plana.sqlite3").mid(18, 2), QByteArray("\x02\x02"));
    const auto antes = foto_de(carpeta);

    // On a new computer, so that the older of the two takes nothing away.
    nuevo_ordenador();
    EXPECT_EQ(copias::validar(carpeta + "/plana.sqlite3").facturas, 2);
    // Two invoices come from the main file and the third from the log beside it. A reader that
    // ignored the log would find 2.
    EXPECT_EQ(copias::validar(carpeta + "/con-registro.sqlite3").facturas, 3);
    // The log file in the folder is not taken for a copy of its own.
    EXPECT_EQ(copias::copias_en(ruta(QStringLiteral("usb"))).size(), 2u);
    // The order matters: two invoices first, then three. The other way round, the plain copy would
    // lack the third invoice and be refused.
    copias::restaurar(carpeta + "/plana.sqlite3");
    EXPECT_EQ(filas("facturas"), 2);
    copias::restaurar(carpeta + "/con-registro.sqlite3");
    EXPECT_EQ(filas("facturas"), 3);

    EXPECT_EQ(foto_de(carpeta), antes) << "a file beside the copy was made or changed";
    EXPECT_TRUE(restos().isEmpty());
}

TEST_F(Restaurar, UnaCopiaTraidaSeRestauraSinLaUnidad) {
    cobrar(2);
    const QString carpeta = ruta(QStringLiteral("usb/TamisetTPV-copias"));
    ASSERT_TRUE(QDir().mkpath(carpeta));
    // A plain copy of the running database with its write-ahead log, which holds the last sale.
    db::ejecutar_script(db::con(), "PRAGMA wal_checkpoint(TRUNCATE)");
    cobrar(1);
    const QString elegida = carpeta + "/con-registro.sqlite3";
    ASSERT_TRUE(QFile::copy(vivo(), elegida));
    ASSERT_TRUE(QFile::copy(vivo() + "-wal", elegida + "-wal"));
    const QDateTime hora(QDate(2025, 2, 1), QTime(9, 30));
    {
        QFile f(elegida);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(hora, QFileDevice::FileModificationTime));
    }
    // Taken while the drive is still there. It is the size of the main file alone, without its
    // log, and that is what the summary must report.
    const qint64 tamano = QFileInfo(elegida).size();
    nuevo_ordenador();
    {
        const copias::Traida traida = copias::traer(elegida);
#ifndef _WIN32  // the user's own folder under LOCALAPPDATA on Windows
        EXPECT_EQ(QFileInfo(traida.local).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
#endif
        // The drive is pulled out once the copy is read: checking and restoring need it no more.
        ASSERT_TRUE(QDir(ruta(QStringLiteral("usb"))).removeRecursively());
        // The chosen file no longer exists at this point, so its path, time and size must have
        // been kept when it was brought over. The summary shows those, not the ones of the local
        // file.
        const copias::Resumen r = copias::validar(traida);
        EXPECT_EQ(r.ruta, elegida);
        EXPECT_EQ(r.fecha, hora);
        EXPECT_EQ(r.tamano, tamano);
        // Three invoices prove that the log was brought along: the main file holds two of them.
        EXPECT_EQ(r.facturas, 3);
        copias::restaurar(traida);
        EXPECT_EQ(filas("facturas"), 3);
    }
    // Checked after the block has ended the life of `traida`, with which the work folder in the
    // data folder must go.
    EXPECT_TRUE(restos().isEmpty());
}

TEST_F(Restaurar, LaColaRestauradaNoImprimeNadaPorSuCuenta) {
    ventas::cobrar(ticket({{"CAFE", 1}}), QStringLiteral("5"), QString(), std::nullopt, true, false);
    // One ticket exists so far, so the update needs no condition. In `impreso`, NULL means waiting
    // and a time means printed.
    db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET impreso = '2025-03-07 10:00:00'"));
    // Waiting in the queue when the copy is made, and printed afterwards.
    ventas::cobrar(ticket({{"CAFE", 1}}), QStringLiteral("5"), QString(), std::nullopt, true, false);
    ASSERT_EQ(contar("SELECT COUNT(*) FROM tpv_impresion WHERE impreso IS NULL"), 1);
    const QString copia = copia_valida(QStringLiteral("con-cola.sqlite3"));
    // The live shop prints the second ticket after the copy was made. The copy still has it as
    // waiting, so putting that state back unchanged would print it twice.
    db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET impreso = '2025-03-07 10:05:00' WHERE impreso IS NULL"));

    copias::restaurar(copia);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_impresion WHERE impreso IS NULL"), 0);
    // The waiting ticket is kept but marked `descartado`, so the queue has nothing left to send
    // and the row is still there.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_impresion WHERE impreso = 'descartado'"), 1);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_impresion WHERE impreso = '2025-03-07 10:00:00'"), 1)
        << "what was printed before the copy stays as it was";
    EXPECT_EQ(leer_copia(copia, "SELECT COUNT(*) FROM tpv_impresion WHERE impreso IS NULL"), "1")
        << "the copy itself is not changed";
}

TEST_F(Restaurar, UnTicketQueSeEnviabaAlCopiarNoVuelveAImprimirse) {
    // Copied while the printing thread had it claimed: after a restore it is not sent again.
    ventas::cobrar(ticket({{"CAFE", 1}}), QStringLiteral("5"), QString(), std::nullopt, true, false);
    db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET impreso = 'enviando'"));
    const QString copia = copia_valida(QStringLiteral("enviando.sqlite3"));
    // Printed in the live shop in the meantime, while the copy goes on saying `enviando`.
    db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET impreso = '2025-03-07 10:05:00'"));

    copias::restaurar(copia);
    // Discarded, not left claimed for the next start to put back in the queue.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_impresion WHERE impreso = 'descartado'"), 1);
}

TEST_F(Restaurar, LaFechaDeLaUltimaCopiaEsLaMasReciente) {
    cobrar(1);
    const QString base = copia_valida(QStringLiteral("base.sqlite3"));
    // Settings are stored as JSON text, so the quotes belong to the value and are compared with
    // it.
    const char* marzo1 = "\"2025-03-01T09:00:00\"";
    const char* marzo7 = "\"2025-03-07T18:05:42\"";
    struct Caso {
        const char* que;
        const char* viva;   // JSON text in the live settings; null: none
        const char* copia;  // the same in the copy
        const char* queda;
    };
    // The later of the two times wins, wherever it comes from. A value that is missing, or that is
    // no time, such as "ayer", loses to the one that is. With 7 March live and 1 March in the
    // copy, 7 March stays.
    const Caso casos[] = {
        {"the copy predates every copy", marzo7, nullptr, marzo7},
        {"the live one is later", marzo7, marzo1, marzo7},
        {"the copy's is later", marzo1, marzo7, marzo7},
        {"none live", nullptr, marzo1, marzo1},
        {"a live value that names no time", "\"ayer\"", marzo1, marzo1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const QString copia = ruta(QStringLiteral("fecha.sqlite3"));
        // `QFile::copy` does not overwrite, so the file of the previous case has to go first.
        QFile::remove(copia);
        ASSERT_TRUE(QFile::copy(base, copia));
        // Removes whatever date came with the base copy, so that the case's own value, or none, is
        // what the restore finds. The live side is cleared in the same way, as the previous case
        // left its result there.
        escribir_en(copia, "DELETE FROM ajustes WHERE clave = 'ultima_copia'");
        if (c.copia)
            escribir_en(copia, (std::string("INSERT INTO ajustes VALUES ('ultima_copia', '") + c.copia + "')").c_str());
        db::ejecutar(QStringLiteral("DELETE FROM ajustes WHERE clave = 'ultima_copia'"));
        if (c.viva)
            db::ejecutar(QStringLiteral("INSERT INTO ajustes VALUES ('ultima_copia', ?)"), {QString::fromUtf8(c.viva)});
        copias::restaurar(copia);
        const auto queda = db::uno(QStringLiteral("SELECT valor FROM ajustes WHERE clave = 'ultima_copia'"));
        EXPECT_EQ(queda ? (*queda)[0].texto() : QStringLiteral("(ninguna)"), QString::fromUtf8(c.queda));
    }
    // A copy made and restored at once: the screen still knows a copy was made today.
    const QString hecha = copias::hacer_copia(ruta(QStringLiteral("usb")));
    copias::restaurar(hecha);
    EXPECT_EQ(copias::dias_sin_copia(), std::optional<std::int64_t>(0));
}

// --- what a restore may take away ----------------------------------------------------------

TEST_F(RestaurarConVerifactu, UnaCopiaAnteriorNoVuelveAEmitirSusNumeros) {
    // These get F2025S1 to F2025S3, and the copy ends there. The next charge, F2025S4, exists in
    // the live data alone.
    cobrar(3);
    const QString copia = copia_valida(QStringLiteral("anterior.sqlite3"));
    ASSERT_EQ(cobrar_una(), "F2025S4");
    ASSERT_EQ(contar("SELECT COUNT(*) FROM vf_registro"), 4);
    // Taken after the fourth sale, so that the refused attempts are measured against the data that
    // has to survive.
    const QByteArray antes = foto();

    EXPECT_EQ(frase_de([&] { copias::validar(copia); }),
              "Esta copia es anterior a 1 factura de tus datos actuales (F2025S4): restaurarla la perdería");
    EXPECT_EQ(frase_de([&] { copias::restaurar(copia); }),
              "Esta copia es anterior a 1 factura de tus datos actuales (F2025S4): restaurarla la perdería");
    EXPECT_EQ(foto(), antes) << "a refused restore changed the live database";
    EXPECT_FALSE(QFileInfo::exists(seguridad())) << "a refused restore made a safety copy";
    EXPECT_TRUE(restos().isEmpty());

    // The numbering and the chain go on from the live data.
    EXPECT_EQ(cobrar_una(), "F2025S5");
    // A correction takes its number from a series of its own, here F2025R1, between F2025S5 and
    // F2025S6.
    ventas::rectificar(contar("SELECT MAX(id) FROM tpv_cobro"), std::nullopt, QStringLiteral("error"), admin());
    EXPECT_EQ(cobrar_una(), "F2025S6");
    // The missing invoices are named in order of issue, and neighbouring numbers of one series are
    // joined. S4 and S5 become "F2025S4 a F2025S5"; R1 breaks the run, so S6 stands alone after
    // it.
    EXPECT_EQ(frase_de([&] { copias::restaurar(copia); }),
              "Esta copia es anterior a 4 facturas de tus datos actuales (F2025S4 a F2025S5, F2025R1, F2025S6): "
              "restaurarla las perdería");
    EXPECT_TRUE(fallos_cadena().empty());
    // Seven records exist by now, S1 to S6 and R1. The first has no predecessor and
    // `COUNT(DISTINCT)` skips NULL, which leaves six. Two records following the same one would
    // share a value and give fewer.
    EXPECT_EQ(contar("SELECT COUNT(DISTINCT huella_anterior) FROM vf_registro"), 6) << "the chain never forked";
}

TEST_F(RestaurarConVerifactu, LoQueFaltaEnLaCopiaSeNombra) {
    cobrar(2);
    const QString base = copia_valida(QStringLiteral("base.sqlite3"));
    cobrar(1);
    const QString completa = copia_valida(QStringLiteral("completa.sqlite3"));
    // Derived from the copy that has all three invoices, so that each case lacks just what its SQL
    // takes out or changes.
    auto derivada = [&](const QString& nombre, const char* sql) {
        const QString r = ruta(nombre);
        EXPECT_TRUE(QFile::copy(completa, r));
        escribir_en(r, sql);
        return r;
    };
    struct Caso {
        const char* que;
        QString copia;
        QString frase;
    };
    // The forked copy and the older one both lack the live F2025S3, yet the sentences differ: the
    // older one simply ends sooner, while the forked one has another invoice under that number.
    // Dropping `vf_registro` entirely is no fault of structure here; the copy is refused for the
    // three records it would lose.
    const Caso casos[] = {
        {"another invoice under the live number, as a restored old copy charged it on another computer",
         derivada(QStringLiteral("bifurcada.sqlite3"), "UPDATE facturas SET total = total + 1 WHERE numero = 3"),
         "A esta copia le falta 1 factura de tus datos actuales (F2025S3): restaurarla la perdería"},
        {"the VeriFactu record taken out",
         derivada(QStringLiteral("sin-registro.sqlite3"), "DELETE FROM vf_registro WHERE numserie = 'F2025S3'"),
         "A esta copia le falta 1 registro VeriFactu de tus datos actuales (F2025S3): restaurarla lo perdería y "
         "rompería la cadena de VeriFactu"},
        {"every VeriFactu record taken out",
         derivada(QStringLiteral("sin-registros.sqlite3"), "DROP TABLE vf_registro"),
         "A esta copia le faltan 3 registros VeriFactu de tus datos actuales (F2025S1, F2025S2, F2025S3): "
         "restaurarla los perdería y rompería la cadena de VeriFactu"},
        {"older", base, "Esta copia es anterior a 1 factura de tus datos actuales (F2025S3): restaurarla la perdería"},
    };
    const QByteArray antes = foto();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        EXPECT_EQ(frase_de([&] { copias::restaurar(c.copia); }), c.frase);
    }
    EXPECT_EQ(foto(), antes);

    // Many runs: four named, the rest counted.
    for (int i = 0; i < 5; ++i) {
        // Each round issues one sale and its correction: S4, R1, S5, R2, up to S8, R5. No two
        // neighbours share a series, so the ten invoices make ten runs; four are named and six
        // counted.
        cobrar_una();
        ventas::rectificar(contar("SELECT MAX(id) FROM tpv_cobro"), std::nullopt, QStringLiteral("error"), admin());
    }
    EXPECT_EQ(frase_de([&] { copias::validar(completa); }),
              "Esta copia es anterior a 10 facturas de tus datos actuales (F2025S4, F2025R1, F2025S5, F2025R2 y 6 más): "
              "restaurarla las perdería");
}

TEST_F(RestaurarConVerifactu, UnaCopiaIgualOPosteriorSeRestaura) {
    cobrar(2);
    const QString anterior = copia_valida(QStringLiteral("anterior.sqlite3"));
    cobrar_una();
    const QString posterior = copia_valida(QStringLiteral("posterior.sqlite3"));

    // The same data: nothing to lose.
    const copias::Resumen igual = copias::validar(posterior);
    EXPECT_EQ(igual.facturas, 3);
    // Equal counts on both sides: the copy contains each live invoice, so restoring it is allowed
    // although the shop is not new.
    EXPECT_EQ(igual.facturas_actuales, 3);
    copias::restaurar(posterior);
    EXPECT_EQ(filas("facturas"), 3);

    // A new computer takes the older copy, then the newer one.
    nuevo_ordenador();
    // A new shop has no invoices to lose, so the older copy is acceptable here.
    EXPECT_EQ(copias::validar(anterior).facturas_actuales, 0);
    copias::restaurar(anterior);
    EXPECT_EQ(filas("facturas"), 2);
    // The newer copy contains both invoices just restored plus a third, so nothing is taken away.
    copias::restaurar(posterior);
    EXPECT_EQ(filas("facturas"), 3);
    // Number and chain go on from the third invoice, which came from the second copy.
    EXPECT_EQ(cobrar_una(), "F2025S4");
    EXPECT_TRUE(fallos_cadena().empty());
}

TEST_F(RestaurarConVerifactu, LosDatosDanadosSeRestauranIgualmente) {
    cobrar(2);
    const QString copia = copia_valida(QStringLiteral("anterior.sqlite3"));
    cobrar(2);
    // Page size and root page are read while the database is still intact and open, as both are
    // needed to find the place to damage.
    const qint64 pagina = contar("SELECT page_size FROM pragma_page_size");
    const qint64 raiz = contar("SELECT rootpage FROM sqlite_master WHERE name = 'facturas'");
    db::cerrar();  // the last connection leaves every page in the main file
    {
        QFile f(vivo());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // SQLite counts pages from 1, so page n starts at (n - 1) times the page size. Root page 5
        // with pages of 4096 bytes would start at 16384.
        ASSERT_TRUE(f.seek((raiz - 1) * pagina));
        f.write(QByteArray(static_cast<qsizetype>(pagina), '\x5a'));
    }
    db::abrir();
    EXPECT_THROW(db::todos(QStringLiteral("SELECT * FROM facturas")), db::ErrorBD) << "the live invoices must be unreadable";

    // The copy has two of the four invoices and would normally be refused as older. With the live
    // invoices unreadable there is nothing to compare it with, and refusing would leave the shop
    // without a way back.
    EXPECT_EQ(copias::validar(copia).facturas, 2);
    const QString previa = copias::restaurar(copia);
    EXPECT_EQ(filas("facturas"), 2);
    EXPECT_EQ((*db::uno(QStringLiteral("PRAGMA integrity_check")))[0].texto(), "ok");
    EXPECT_TRUE(QFileInfo::exists(previa)) << "the damaged data is kept in the safety copy";
    // Numbering goes on from the two invoices of the copy, so the next one is the third.
    EXPECT_EQ(cobrar_una(), "F2025S3");
}

// --- what a restored copy is trusted with ------------------------------------------------------

TEST_F(Restaurar, LosTotalesPorDiaSeRecuentanDeLosCobros) {
    cobrar(2);
    fijar_hora(QStringLiteral("2025-03-02 11:00:00"));
    cobrar(1);
    const QString base = copia_valida(QStringLiteral("base.sqlite3"));
    struct Caso {
        const char* que;
        const char* sql;
    };
    // Each case makes `tpv_cobro_dia` disagree with the charges in the same copy: wrong figures,
    // no rows at all, or a day on which nothing was charged.
    const Caso casos[] = {
        {"altered", "UPDATE tpv_cobro_dia SET cobros = 13, importe = 1101.85"},
        {"emptied", "DELETE FROM tpv_cobro_dia"},
        {"a day without charges", "INSERT INTO tpv_cobro_dia VALUES ('2025-02-14', 7, 700)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const QString copia = ruta(QStringLiteral("totales.sqlite3"));
        QFile::remove(copia);
        ASSERT_TRUE(QFile::copy(base, copia));
        escribir_en(copia, c.sql);
        // Can be repeated for each case because the base copy holds the same three invoices as the
        // live data.
        copias::restaurar(copia);
        totales_al_dia();
        // The recount must also drop rows, not just correct them: the invented 14 February may not
        // survive, not even with zero charges.
        EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_cobro_dia WHERE cobros = 0 OR dia = '2025-02-14'"), 0);
        EXPECT_EQ(ventas::ventas(std::nullopt, std::nullopt)["total"], 3);
    }
}

TEST_F(Restaurar, UnContadorAtrasadoSeAdelantaASusFacturas) {
    cobrar(3);
    const QString base = copia_valida(QStringLiteral("base.sqlite3"));
    struct Caso {
        const char* que;
        const char* sql;
        const char* siguiente;
    };
    // With three invoices in the copy, a counter at 1 would give out F2025S2 again. It is moved up
    // to 3, so the next is F2025S4, as it is when the counter is missing. One at 10 is not
    // lowered, and the next is F2025S11.
    const Caso casos[] = {
        {"behind its invoices", "UPDATE secuencias SET numero = 1", "F2025S4"},
        {"missing", "DELETE FROM secuencias", "F2025S4"},
        {"ahead, as it stands", "UPDATE secuencias SET numero = 10", "F2025S11"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const QString copia = ruta(QStringLiteral("contador.sqlite3"));
        QFile::remove(copia);
        ASSERT_TRUE(QFile::copy(base, copia));
        escribir_en(copia, c.sql);
        nuevo_ordenador();  // the last case's invoice is not in the next copy
        copias::restaurar(copia);
        const auto r = ventas::cobrar(ticket({{"CAFE", 1}}), QStringLiteral("5"), QString(), std::nullopt, false, false);
        EXPECT_EQ(QString::fromStdString(r["codigo"].get<std::string>()), c.siguiente);
    }
}

#ifndef _WIN32  // pipes and links as a Linux drive holds them
TEST_F(Restaurar, SoloSeLeenFicherosNormales) {
    cobrar(2);
    const QString carpeta = ruta(QStringLiteral("usb/TamisetTPV-copias"));
    const QString buena = copia_valida(QStringLiteral("buena.sqlite3"));
    ASSERT_TRUE(QDir().mkpath(carpeta));
    ASSERT_TRUE(QFile::rename(buena, carpeta + "/buena.sqlite3"));
    // Named like copies: a pipe nobody writes into (opening it waits for ever), a link to the live
    // database (its last checkpoint, without the sales in its log) and a folder.
    ASSERT_EQ(mkfifo(QFile::encodeName(carpeta + "/tuberia.sqlite3").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(vivo(), carpeta + "/enlace.sqlite3"));
    ASSERT_TRUE(QDir().mkpath(carpeta + "/carpeta.sqlite3"));
    // A log beside a copy that is a link to the live one: never read with it.
    ASSERT_TRUE(QFile::link(vivo() + "-wal", carpeta + "/buena.sqlite3-wal"));
    // Sold after the good copy was made, so that the live count of 3 can be told from the copy's
    // 2.
    cobrar(1);

    // Opening a pipe for reading blocks while nobody writes into it. The listing runs in a thread
    // of its own so that `wait_for` can tell a blocked open from a finished list.
    auto lista = std::async(std::launch::async, [&] { return copias::leer_copias_en(ruta(QStringLiteral("usb"))); });
    ASSERT_EQ(lista.wait_for(20s), std::future_status::ready) << "the listing opened the pipe";
    const auto hay = lista.get();
    // Pipe, link and folder are left out without an error, although their names end like those of
    // copies.
    ASSERT_EQ(hay.size(), 1u);
    EXPECT_EQ(QFileInfo(hay[0].ruta).fileName(), "buena.sqlite3");
    // Two and not three: the linked live log beside the copy was not applied to it.
    EXPECT_EQ(hay[0].facturas, 2);

    const QString no_es = " no es una copia de seguridad del TPV (o está dañada): ";
    struct Caso {
        const char* nombre;
        QString frase;
    };
    // Asked for by name, the same entries are refused with a reason. A link is told apart from
    // what is no file at all.
    const Caso casos[] = {
        {"tuberia.sqlite3", "tuberia.sqlite3" + no_es + "no es un fichero"},
        {"enlace.sqlite3", "enlace.sqlite3" + no_es + "es un enlace a otro fichero, no una copia"},
        {"carpeta.sqlite3", "carpeta.sqlite3" + no_es + "no es un fichero"},
    };
    const QByteArray antes = foto();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        // `validar` gets the same time limit as the listing. `restaurar` is called directly
        // afterwards, once the check has shown that it returns.
        auto validar = std::async(std::launch::async, [&] { return frase_de([&] { copias::validar(carpeta + "/" + c.nombre); }); });
        ASSERT_EQ(validar.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(validar.get(), c.frase);
        EXPECT_EQ(frase_de([&] { copias::restaurar(carpeta + "/" + c.nombre); }), c.frase);
    }
    EXPECT_EQ(foto(), antes);
    EXPECT_EQ(filas("facturas"), 3);
}
#endif

#ifndef _WIN32  // a file size limit stands in for a full disk
TEST_F(Restaurar, UnFalloAMitadDejaLosDatosYSueltaLosHilos) {
    cobrar(3);
    const QString copia = copia_valida(QStringLiteral("grande.sqlite3"));
    // Megabytes of rows in the copy, so that the live database's write-ahead log cannot take them below.
    escribir_en(copia, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                       "INSERT INTO ajustes (clave, valor) SELECT 'relleno' || i, hex(randomblob(2000)) FROM n");
    // The filler rows are ordinary settings and leave the structure alone, so the copy is still
    // valid. The failure below must come from writing and not from a refusal.
    ASSERT_EQ(copias::validar(copia).facturas, 3);
    const QByteArray antes = foto();
    // A file size limit stands in for a full disk: the safety copy and the readied copy fit,
    // the log the restore writes into does not (each page goes there with a frame header).
    rlimit limite{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limite), 0);
    // By default SIGXFSZ ends the process when a file outgrows the limit. Ignored, it lets the
    // write fail with an error that SQLite can report.
    const auto senal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lleno = limite;
    // Leaves 4096 bytes above the copy's size. A WAL frame adds 24 bytes to each page, so for the
    // 500 or so pages of 4096 bytes that the filler takes, the headers alone come to about 12000
    // bytes and the log passes the limit.
    lleno.rlim_cur = static_cast<rlim_t>(QFileInfo(copia).size() + 4096);
    ASSERT_GT(lleno.rlim_cur, static_cast<rlim_t>(QFileInfo(vivo()).size() + QFileInfo(vivo() + "-wal").size()));
    // Lowers the soft limit alone. The hard one stays as it was, which is what allows the old
    // value to be put back afterwards.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lleno), 0);
    // An expectation and not an assertion: the test must go on to the next two lines even when
    // this fails, or the limit would stay in force for the tests that follow.
    EXPECT_THROW(copias::restaurar(copia), db::ErrorBD);
    setrlimit(RLIMIT_FSIZE, &limite);
    std::signal(SIGXFSZ, senal);
    EXPECT_EQ(filas("facturas"), 3);
    // Not one filler row may remain: the restore applies as a whole or not at all.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM ajustes WHERE clave LIKE 'relleno%'"), 0);
    EXPECT_EQ(QDir(seguridad()).entryList(QDir::Files).size(), 1) << "the safety copy stays";
    EXPECT_TRUE(restos().isEmpty());
    // A pass can only begin when no restore holds the threads back. It is tried in another thread
    // with a time limit, because a gate left shut by the exception would block it.
    auto pase = std::async(std::launch::async, [] { copias::Pase p; });
    EXPECT_EQ(pase.wait_for(5s), std::future_status::ready) << "the threads were left paused";
    // The live database must also take new sales after the failure, not merely be readable.
    cobrar(1);
    EXPECT_EQ(filas("facturas"), 4);
}
#endif

}  // namespace
}  // namespace tpv::pruebas
