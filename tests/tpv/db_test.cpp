#include "base.h"

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <future>
#include <chrono>
#include <thread>

using namespace tpv;
using tpv::pruebas::ConBaseDeDatos;
using J = nlohmann::ordered_json;

namespace {

// Callback for sqlite3_trace_v2 with SQLITE_TRACE_STMT: `p` is the statement about to run and
// `ctx` the vector that collects its text with the bound values filled in. The text belongs to
// SQLite's allocator and has to go back through sqlite3_free, which accepts the null that
// sqlite3_expanded_sql gives when memory runs out. The vector must outlive the trace, so a test
// switches the trace off before the vector goes.
int traza(unsigned, void* ctx, void* p, void*) {
    auto* lista = static_cast<std::vector<std::string>*>(ctx);
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p));
    if (sql) lista->push_back(sql);
    sqlite3_free(sql);
    return 0;
}

// The row is dereferenced without a check, so the query must yield at least one row, as a COUNT(*)
// without GROUP BY does even on an empty table.
long long contar(const char* sql) { return db::uno(QString::fromUtf8(sql))->operator[](0).entero(); }

class Db : public ConBaseDeDatos {};

// The inner tx joins the transaction already open instead of starting its own, which SQLite would
// refuse. The trace proves it: two nested blocks, one BEGIN IMMEDIATE, one COMMIT.
TEST_F(Db, TransaccionesAnidadasMandanUnSoloBeginYCommit) {
    std::vector<std::string> sentencias;
    sqlite3_trace_v2(db::con(), SQLITE_TRACE_STMT, traza, &sentencias);
    db::tx([] {
        db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES ('Sala')");
        db::tx([] { db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES ('Terraza')"); });
        // The inner block has ended by now, yet the level is 1 and not 0: the outer transaction is
        // still open and nothing has been committed.
        EXPECT_EQ(db::nivel_tx(), 1);
    });
    // Stops the collection before the counting queries below, which would otherwise join the list.
    sqlite3_trace_v2(db::con(), 0, nullptr, nullptr);
    EXPECT_EQ(std::count(sentencias.begin(), sentencias.end(), "BEGIN IMMEDIATE"), 1);
    EXPECT_EQ(std::count(sentencias.begin(), sentencias.end(), "COMMIT"), 1);
    EXPECT_EQ(db::nivel_tx(), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_zona"), 2);
}

// A nested block has no undo of its own. Once its exception is caught inside the outer block, the
// outer one ends normally and commits, so the row written before the throw stays and the count is
// 1. Code that catches an inner failure must therefore be content to keep what it had already
// written.
TEST_F(Db, FalloInternoCapturadoConservaLoQueEscribio) {
    db::tx([] {
        try {
            db::tx([] {
                db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES ('Sala')");
                throw TpvError("no");
            });
        } catch (const TpvError&) {
        }
    });
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_zona"), 1);
}

TEST_F(Db, FalloExteriorDeshaceTodoYElSiguienteEmpiezaDeNuevo) {
    EXPECT_THROW(db::tx([] {
                     // This insert succeeds, so the count of 0 further down can only come from
                     // undoing it, not from a block that wrote nothing.
                     db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES ('Sala')");
                     db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES (NULL)");  // NOT NULL
                 }),
                 db::ErrorBD);
    EXPECT_EQ(db::nivel_tx(), 0);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_zona"), 0);
    // tx hands back what its block returns. The number is 1 because the undone insert left no id
    // in use.
    const int n = db::tx([] { return static_cast<int>(db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES ('B')")); });
    EXPECT_EQ(n, 1);
}

TEST_F(Db, ElErrorOriginalSobreviveAUnRollbackFallido) {
    // The block ends the transaction itself, so the ROLLBACK that follows fails.
    try {
        db::tx([] {
            db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES ('Sala')");
            db::ejecutar("ROLLBACK");
            throw TpvError("causa original");
        });
        // Reached only if tx swallowed the exception. One from the failed ROLLBACK instead would
        // have to be a TpvError to land in the handler, and its text would then differ.
        FAIL();
    } catch (const TpvError& e) {
        EXPECT_STREQ(e.what(), "causa original");
    }
    EXPECT_EQ(db::nivel_tx(), 0);
    // Needs no assertion: if the failed rollback had left the level or the connection in a
    // half-open state, this transaction would throw and fail the test.
    db::tx([] { db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES ('B')"); });
}

// The second thread publishes its id just before asking for a transaction. The first, still inside
// its own, waits until that thread is asleep and checks that it has not written. Only when the
// outer block ends can the second go on, which the order of the two rows confirms.
TEST_F(Db, OtroHiloEsperaALaTransaccionAbierta) {
    std::atomic<long> hilo{0};
    std::atomic<bool> segundo_escribio{false};
    std::thread otro;
    db::tx([&] {
        db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES ('primero')");
        otro = std::thread([&] {
            hilo = pruebas::hilo_actual();
            db::tx([] { db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES ('segundo')"); });
            segundo_escribio = true;
        });
        // Asleep in its wait for the lock, and not past it.
        EXPECT_TRUE(pruebas::esperar_a([&] { return hilo != 0; }));
        EXPECT_TRUE(pruebas::esperar_que_duerma(hilo));
        EXPECT_FALSE(segundo_escribio);
    });
    // The join has to come after tx returns. Inside the block it would wait for a thread that is
    // itself waiting for this transaction to end.
    otro.join();
    EXPECT_TRUE(segundo_escribio);
    const auto filas = db::todos("SELECT nombre FROM tpv_zona ORDER BY id");
    ASSERT_EQ(filas.size(), 2u);
    EXPECT_EQ(filas[0]["nombre"].texto(), "primero");
}

// The same four calls run on the thread that closed the database and on a new one that never had a
// connection. Both must get the same message, so the closed state belongs to the whole module and
// not to one thread's connection.
TEST_F(Db, SinBaseAbiertaFallaEnTodosLosHilos) {
    db::cerrar();
    auto comprobar = [] {
        for (auto f : std::initializer_list<std::function<void()>>{
                 [] { db::con(); }, [] { db::uno("SELECT 1"); }, [] { db::tx([] {}); },
                 [] { db::ajuste("x"); }}) {
            try {
                f();
                ADD_FAILURE() << "no falló";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "La base de datos no está abierta");
            }
        }
    };
    comprobar();
    std::thread(comprobar).join();
}

// Two promises fix the order: the other thread connects, this one reopens the database and adds a
// row, and then the other queries again. Reading "1" means it dropped its old connection and made
// one that sees the new row.
TEST_F(Db, UnaConexionCerradaNoSeVuelveAUsar) {
    // Another thread made its connection before the database was closed and reopened.
    std::promise<void> listo, seguir;
    std::string resultado;
    std::thread otro([&] {
        db::uno("SELECT 1");
        listo.set_value();
        seguir.get_future().wait();
        // An exception leaving a thread function would end the whole process, so its text becomes
        // the result and shows up in the failed comparison.
        try {
            resultado = db::uno("SELECT COUNT(*) FROM tpv_zona")->operator[](0).texto().toStdString();
        } catch (const std::exception& e) {
            resultado = e.what();
        }
    });
    listo.get_future().wait();
    db::abrir();  // closes every connection and opens again
    db::ejecutar("INSERT INTO tpv_zona (nombre) VALUES ('Sala')");
    seguir.set_value();
    otro.join();
    EXPECT_EQ(resultado, "1");
}

#ifdef __linux__
// Descriptors this process holds open on the files of the database at `ruta` (its log too).
int abiertos(const QString& ruta) {
    int n = 0;
    // Each entry here is a link to what the descriptor has open. QDir::System also lists links
    // that lead to no ordinary file. Matching by prefix counts the files beside the database too,
    // since their names only add -wal or -shm to its own.
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        if (fd.symLinkTarget().startsWith(ruta)) ++n;
    return n;
}

TEST_F(Db, UnHiloQueSueltaSuConexionNoDejaLaBaseAbierta) {
    // The links under /proc/self/fd show resolved paths, so a temporary folder reached through a
    // symbolic link would match nothing without the canonical form.
    const QString ruta = QFileInfo(QDir(db::carpeta_datos()).filePath("tpv.sqlite3")).canonicalFilePath();
    const int antes = abiertos(ruta);
    for (int i = 0; i < 4; ++i) {
        std::thread([&] {
            // The query comes first because a thread gets its connection when it first needs one.
            // Only after it can the descriptor count exceed the one taken beforehand.
            EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_zona"), 0);
            EXPECT_GT(abiertos(ruta), antes);
            db::soltar();
            // Letting go twice must be harmless: the second call finds no connection to close.
            db::soltar();
            // Needed again, the thread makes a new one.
            EXPECT_EQ(contar("SELECT 1"), 1);
            db::soltar();
        }).join();
    }
    // SQLite keeps at most one closed file of the database open while another connection holds
    // its lock, and the next connection takes it over; four connections left open would hold eight.
    EXPECT_LE(abiertos(ruta), antes + 1);
    EXPECT_EQ(contar("SELECT 1"), 1) << "the calling thread's own connection stays";
}
#endif

// Settings are stored as JSON, so a value must come back with its kind as well as its amount.
TEST_F(Db, AjustesConservanElTipo) {
    EXPECT_TRUE(db::ajuste("nada").is_null());
    EXPECT_EQ(db::ajuste("nada", 7), J(7));
    const std::vector<std::pair<QString, J>> valores = {
        {"real", J(1.5)},       {"entero", J(1)},    {"uno_real", J(1.0)},
        {"cierto", J(true)},    {"lista", J::array({1, "dos", nullptr})},
        {"registro", J{{"b", 1}, {"a", J{{"c", false}}}}}, {"texto", J("Peluquería ñ")},
    };
    for (const auto& [clave, valor] : valores) db::ajustar(clave, valor);
    for (const auto& [clave, valor] : valores) {
        const J leido = db::ajuste(clave, "otro");
        EXPECT_EQ(leido, valor) << clave.toStdString();
        // Equality alone would not notice a change of kind: the JSON library holds 1 and 1.0 to be
        // equal. These two checks make sure "uno_real" returns as a real and "entero" as an
        // integer.
        EXPECT_EQ(leido.is_number_float(), valor.is_number_float()) << clave.toStdString();
        EXPECT_EQ(leido.is_number_integer(), valor.is_number_integer()) << clave.toStdString();
    }
    db::ajustar("nulo", nullptr);
    // A stored null is a value, not an absence: the default is given for a key without a row, as
    // with "nada" above, and not for this one.
    EXPECT_TRUE(db::ajuste("nulo", "defecto").is_null());
    EXPECT_EQ(db::uno("SELECT valor FROM ajustes WHERE clave = 'texto'")->operator[](0).texto(),
              QStringLiteral("\"Peluquería ñ\""));
    db::ajustar("real", 2);
    EXPECT_EQ(contar("SELECT COUNT(*) FROM ajustes WHERE clave = 'real'"), 1);
    EXPECT_EQ(db::ajuste("real"), J(2));
}

// A restored copy or a hand edit may hold any value under a key: each setting then reads as its
// default, and a value of its own type as itself, as the program writes it.
TEST_F(Db, UnAjusteDeOtroTipoSeLeeComoSuValorPorDefecto) {
    const std::vector<J> extranos = {J(7), J(2.5), J("sí"), J(true), J::array({"2"}), J{{"a", 1}}, J(nullptr)};
    // Tries one setting with values of the wrong kind. `es_suyo` tells which values the setting
    // accepts as its own, and those are passed over. For balanza_prefijo, J("sí") is skipped
    // because it is text, while J(7) is stored and must read as the default "2". `leer` is a
    // callable, not a value, because the setting has to be read again after each change.
    const auto probar = [&](const char* clave, const auto& leer, const auto& defecto, const auto& es_suyo) {
        for (const J& v : extranos) {
            if (es_suyo(v)) continue;
            db::ajustar(clave, v);
            EXPECT_EQ(leer(), defecto) << clave << " = " << v.dump();
        }
        db::ejecutar("UPDATE ajustes SET valor = ? WHERE clave = ?", {"{roto", clave});
        EXPECT_EQ(leer(), defecto) << clave << " sin JSON";
        db::ejecutar("UPDATE ajustes SET valor = NULL WHERE clave = ?", {clave});
        EXPECT_EQ(leer(), defecto) << clave << " nulo";
        db::ejecutar("DELETE FROM ajustes WHERE clave = ?", {clave});
        EXPECT_EQ(leer(), defecto) << clave << " sin guardar";
    };
    const auto es_texto = [](const J& v) { return v.is_string(); };
    const auto es_objeto = [](const J& v) { return v.is_object(); };
    struct Texto {
        const db::AjusteTexto& ajuste;
        const char16_t* defecto;
    };
    for (const Texto& t : std::initializer_list<Texto>{
             {db::clave::balanza_prefijo, u"2"}, {db::clave::balanza_formato, u"peso"},
             {db::clave::tipo, u"peluqueria"}, {db::clave::vf_modo, u"pruebas"},
             {db::clave::pie, u"Gracias por su visita"}, {db::clave::cabecera, u""}, {db::clave::impresora_cocina, u""}, {db::clave::ultima_copia, u""},
             {db::clave::descargas_token, u""}, {db::clave::vf_sim, u""}})
        probar(t.ajuste.clave, [&] { return db::leer(t.ajuste); }, QStringView(t.defecto).toString(), es_texto);
    // A yes/no reads any stored value by its truthiness: only a broken or missing one is its default.
    const auto todo_vale = [](const J&) { return true; };
    for (const db::AjusteSiNo* a :
         {&db::clave::cobro_imprimir, &db::clave::cobro_cajon, &db::clave::instalado, &db::clave::vf_activo})
        probar(a->clave, [&] { return db::leer(*a); }, a->defecto, todo_vale);
    for (const db::AjusteObjeto* a : {&db::clave::vf_envio, &db::clave::anchos})
        probar(a->clave, [&] { return db::leer(*a); }, J::object(), es_objeto);

    // Written as before (a JSON string, true or false, an object) and read back as written.
    db::guardar(db::clave::balanza_prefijo, QStringLiteral("21"));
    db::guardar(db::clave::cobro_cajon, false);
    db::guardar(db::clave::anchos, J{{"Caja", 58}});
    EXPECT_EQ(db::ajuste("balanza_prefijo"), J("21"));
    EXPECT_EQ(db::ajuste("cobro_cajon"), J(false));
    EXPECT_EQ(db::leer(db::clave::balanza_prefijo), QStringLiteral("21"));
    EXPECT_FALSE(db::leer(db::clave::cobro_cajon));
    EXPECT_EQ(db::leer(db::clave::anchos), (J{{"Caja", 58}}));
    // Neither value is a JSON boolean: the empty string counts as false and the number 1 as true.
    db::ajustar("cobro_imprimir", "");
    EXPECT_FALSE(db::leer(db::clave::cobro_imprimir));
    db::ajustar("vf_activo", 1);
    EXPECT_TRUE(db::leer(db::clave::vf_activo));
    // Comparing addresses checks that the lookup returns the setting itself and not an equal copy.
    // The two lookups treat an unknown name differently: impresora gives a null pointer, which
    // callers must check, and si_no throws.
    EXPECT_EQ(&db::clave::si_no(u"cobro_cajon"), &db::clave::cobro_cajon);
    EXPECT_EQ(db::clave::impresora(u"cocina"), &db::clave::impresora_cocina);
    EXPECT_EQ(db::clave::impresora(u"terraza"), nullptr);
    EXPECT_THROW(db::clave::si_no(u"otra"), std::invalid_argument);
    // An array is not an object, so guardar refuses it with an exception, while leer answers a
    // wrong stored kind with the default.
    EXPECT_THROW(db::guardar(db::clave::anchos, J::array()), std::invalid_argument);
}

TEST_F(Db, FilasPorNombreYPorPosicion) {
    EXPECT_FALSE(db::uno("SELECT * FROM tpv_zona"));
    EXPECT_TRUE(db::todos("SELECT * FROM tpv_zona").empty());
    const auto id = db::ejecutar("INSERT INTO tpv_zona (nombre, orden) VALUES (?, ?)", {"Sala", 3});
    const auto f = db::uno("SELECT id, nombre, orden, NULL AS nada, 2.5 AS r FROM tpv_zona");
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)["id"].entero(), id);
    EXPECT_EQ((*f)[1].texto(), "Sala");
    EXPECT_TRUE((*f)["nada"].nulo());
    EXPECT_TRUE((*f)["r"].es_real());
    EXPECT_EQ(f->json().dump(), R"({"id":1,"nombre":"Sala","orden":3,"nada":null,"r":2.5})");
    // Names given as UTF-8, Latin-1 or UTF-16 find the same column; prefixes and longer names do not.
    const auto n = db::uno("SELECT 1 AS año, 2 AS ano, 3 AS an, 4 AS \"a€\"");
    // A 0 marks a name that must not be found. "a\xF1o" spells año with one byte for the ñ where
    // UTF-8 takes two, so comparing raw bytes or lengths would miss it. "an" must find its own
    // column, not ano, which begins with it.
    const std::pair<QAnyStringView, std::int64_t> nombres[] = {
        {"año", 1}, {u"año", 1}, {QLatin1StringView("a\xF1o"), 1}, {"ano", 2}, {QStringLiteral("an"), 3},
        {"a€", 4},  {"an", 3},   {"a", 0},                           {"anos", 0}, {"añ", 0}, {"", 0}};
    for (const auto& [nombre, valor] : nombres) {
        EXPECT_EQ(n->tiene(nombre), valor != 0) << nombre.toString().toStdString();
        if (valor) {
            EXPECT_EQ((*n)[nombre].entero(), valor) << nombre.toString().toStdString();
        }
    }
    // Indexing by an unknown name throws rather than giving a null value, so a column that may be
    // absent has to be asked for with tiene first.
    EXPECT_THROW((*n)["anos"], std::out_of_range);
    // A real read as text: the same shortest form as everywhere else.
    const auto reales = db::uno("SELECT 2.0, 1e15, 1e16, 0.0001, 1e-5");
    QStringList textos;
    for (const auto& v : reales->valores()) textos << v.texto();
    // The literals sit on both sides of each change of notation: 1e15 is still written out and
    // 1e16 takes an exponent, 0.0001 is written out and 1e-5 becomes 1e-05. A whole real keeps its
    // ".0", which sets it apart from an integer.
    EXPECT_EQ(textos, (QStringList{"2.0", "1000000000000000.0", "1e+16", "0.0001", "1e-05"}));
}

TEST_F(Db, LasColumnasSeReleenSiCambiaLaTabla) {
    // A restored older copy can put a column elsewhere: rows must follow the table as it is now.
    db::ejecutar("CREATE TABLE t (a, b)");
    db::ejecutar("INSERT INTO t VALUES (1, 2)");
    EXPECT_EQ(db::uno("SELECT * FROM t")->json().dump(), R"({"a":1,"b":2})");
    db::ejecutar("DROP TABLE t");
    db::ejecutar("CREATE TABLE t (b, c, a)");
    db::ejecutar("INSERT INTO t VALUES (2, 3, 1)");
    // The SQL text is the same as before the table changed, so anything remembered under that text
    // is met again here. With the old names the row (2, 3, 1) would read a = 2 and b = 3.
    EXPECT_EQ(db::uno("SELECT * FROM t")->json().dump(), R"({"b":2,"c":3,"a":1})");
    EXPECT_EQ(db::todos("SELECT * FROM t").at(0)["a"].entero(), 1);
}

TEST_F(Db, CarpetaDeDatosYModoWal) {
    const QString carpeta = db::carpeta_datos();
    EXPECT_EQ(carpeta, ruta("datos"));
    // Qt's permission flags use one hexadecimal digit per class of user, not octal ones, so 0x0077
    // covers the last two digits: group and others.
    EXPECT_EQ(QFileInfo(carpeta).permissions() & 0x0077, 0);  // no access for group or others
    EXPECT_EQ(db::uno("PRAGMA journal_mode")->operator[](0).texto(), "wal");
    EXPECT_EQ(contar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 23);
    // In LIKE the underscore stands for any one character. SQLite's automatic indexes begin with
    // "sqlite_", so they stay out of the count.
    EXPECT_EQ(contar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'i_%'"), 13);  // the first 7, then those that keep sales and the print check fast
}

// Runs `sql` on its own connection to `ruta`, outside the module.
void sql_aparte(const QString& ruta, const char* sql) {
    // A failed ASSERT leaves this helper, not the test that called it, which goes on to its next
    // line.
    sqlite3* bd = nullptr;
    ASSERT_EQ(sqlite3_open(ruta.toUtf8().constData(), &bd), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(bd, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(bd);
    sqlite3_close(bd);
}

// The refusal is compared whole, so a change to its wording in the module has to be made here too.
// The path is shown with the platform's separators, while the two side files are named without
// their folder.
QString danada(const QString& ruta) {
    return QStringLiteral("La base de datos del TPV está dañada (") + QDir::toNativeSeparators(ruta) +
           QStringLiteral("): no se abre, para no cobrar sobre datos perdidos. Restaura tu última copia de seguridad: "
                          "con el TPV cerrado, pon la copia en lugar de ese archivo y borra «") +
           QFileInfo(ruta).fileName() + QStringLiteral("-wal» y «") + QFileInfo(ruta).fileName() +
           QStringLiteral("-shm» si están a su lado.");
}

TEST_F(Db, BaseCortadaSeRechazaAlAbrirSinTocarla) {
    // About 30,000 characters of filler, more than seven pages of 4096 bytes, so that the file is
    // still several pages long after each of the larger cuts.
    for (int i = 0; i < 100; ++i) db::ajustar(QStringLiteral("relleno%1").arg(i), std::string(300, 'x'));
    const QString tpv = QDir(db::carpeta_datos()).filePath(QStringLiteral("tpv.sqlite3"));
    db::cerrar();  // the last connection copies the WAL file back and removes it
    const qint64 entera = QFileInfo(tpv).size();
    ASSERT_EQ(entera % 4096, 0);
    ASSERT_GT(entera, 4 * 4096);

    struct Caso {
        const char* que;
        qint64 tamano;
    };
    // The first two cuts leave a broken last page. The third leaves whole pages, so the file's
    // size alone looks right and only the page count kept in its header can show the loss. The
    // last is shorter than SQLite's 100-byte header.
    const Caso casos[] = {
        {"un byte menos", entera - 1},
        {"media página menos", entera - 2048},
        {"una página entera menos", entera - 4096},
        {"cortada en la cabecera", 10},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.que);
        const QString copia = ruta(QStringLiteral("cortada.sqlite3"));
        // QFile::copy does not overwrite, so the previous copy has to go first. Its side files go
        // too, since a log left from an earlier round would be taken as belonging to the new copy.
        for (const char* resto : {"", "-wal", "-shm"}) QFile::remove(copia + QString::fromLatin1(resto));
        ASSERT_TRUE(QFile::copy(tpv, copia));
        ASSERT_TRUE(QFile::resize(copia, c.tamano));
        try {
            db::abrir(copia);
            ADD_FAILURE() << "abierta";
        } catch (const TpvError& e) {
            EXPECT_EQ(e.texto(), danada(copia));
        }
        // A refused file must leave nothing half open, and its unchanged size shows that the
        // attempt neither extended nor cut it.
        EXPECT_FALSE(db::abierta());
        EXPECT_EQ(QFileInfo(copia).size(), c.tamano);
    }

    // Whole again, it opens with everything it held.
    db::abrir();
    EXPECT_EQ(db::ajuste(QStringLiteral("relleno99")), std::string(300, 'x'));
}

TEST_F(Db, PaginasDeOtroTamanoYWalPendienteSeAbren) {
    db::cerrar();
    // Pages of 1024 bytes: three of them are no whole number of 4096-byte pages, and still whole.
    const QString pequena = ruta(QStringLiteral("pequena.sqlite3"));
    sql_aparte(pequena, "PRAGMA page_size = 1024; CREATE TABLE t (x); INSERT INTO t VALUES (1)");
    ASSERT_NE(QFileInfo(pequena).size() % 4096, 0);
    db::abrir(pequena);
    EXPECT_EQ(contar("SELECT x FROM t"), 1);
    db::cerrar();

    // A program that stopped with rows still in the WAL file: the main file is whole, the rows are there.
    const QString tpv = QDir(db::carpeta_datos()).filePath(QStringLiteral("tpv.sqlite3"));
    // The database was closed just above, so the child inherits no connection: SQLite does not
    // allow one to be carried across a fork.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        sqlite3* bd = nullptr;
        sqlite3_open(tpv.toUtf8().constData(), &bd);
        const int rc = sqlite3_exec(bd, "INSERT INTO tpv_zona (nombre) VALUES ('Terraza')", nullptr, nullptr, nullptr);
        _exit(rc == SQLITE_OK ? 0 : 1);  // no close: the WAL file keeps its frames
    }
    int estado = 0;
    ASSERT_EQ(waitpid(pid, &estado, 0), pid);
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
    // Confirms the setup: with an empty log the row would already be in the main file, and the
    // opening below would prove nothing about recovery.
    ASSERT_GT(QFileInfo(tpv + QStringLiteral("-wal")).size(), 0);
    db::abrir();
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_zona WHERE nombre = 'Terraza'"), 1);
}

TEST(CarpetaDatos, SinVariablePropiaUsaLaCarpetaDeUsuario) {
    QTemporaryDir casa;
    const QByteArray antes_home = qgetenv("HOME");
    // An empty variable counts as not set, so the folder is looked for in the user's own places.
    // Without LOCALAPPDATA it goes under HOME; with it, HOME is passed over.
    qputenv("TAMISET_TPV_DATOS", "");
    qunsetenv("LOCALAPPDATA");
    qputenv("HOME", casa.path().toUtf8());
    EXPECT_EQ(db::carpeta_datos(), QDir(casa.path()).filePath("TamisetTPV"));
    EXPECT_TRUE(QFileInfo(QDir(casa.path()).filePath("TamisetTPV")).isDir());
    qputenv("LOCALAPPDATA", casa.filePath("local").toUtf8());
    EXPECT_EQ(db::carpeta_datos(), QDir(casa.filePath("local")).filePath("TamisetTPV"));
    // Present but empty: a folder relative to the working folder.
    const QString antes_cwd = QDir::currentPath();
    // This depends on the call above, which created local/TamisetTPV together with its parent;
    // before it, "local" did not exist.
    ASSERT_TRUE(QDir::setCurrent(casa.filePath("local")));
    qputenv("LOCALAPPDATA", "");
    EXPECT_EQ(db::carpeta_datos(), "TamisetTPV");
    // The working folder and the variables belong to the whole process, so later tests would
    // inherit them. The return also has to happen before `casa` deletes the folder being left.
    QDir::setCurrent(antes_cwd);
    EXPECT_TRUE(QFileInfo(casa.filePath("local/TamisetTPV")).isDir());
    qunsetenv("LOCALAPPDATA");
    qputenv("HOME", antes_home);
}

struct Columnas {
    const char* tabla;
    std::vector<std::string> nombres;
};

std::vector<std::string> columnas_de(const char* tabla) {
    std::vector<std::string> r;
    for (const auto& f : db::todos(QStringLiteral("PRAGMA table_info(%1)").arg(tabla)))
        r.push_back(f["name"].texto().toStdString());
    return r;
}

TEST_F(Db, EsquemaNuevoConLasColumnasEnOrden) {
    EXPECT_EQ(columnas_de("productos"),
              (std::vector<std::string>{"referencia", "descripcion", "codfamilia", "codimpuesto", "pvp", "imagen",
                                        "duracion", "reservable", "sevende", "codbarras", "peso", "codbalanza",
                                        "controlstock", "stock", "stockmin", "ventasinstock"}));
    EXPECT_EQ(columnas_de("usuarios")[5], "pin_largo");
    EXPECT_EQ(columnas_de("usuarios").size(), 8u);
    EXPECT_EQ(columnas_de("tpv_cuenta").size(), 13u);
    EXPECT_EQ(columnas_de("tpv_cuenta_linea").size(), 11u);
    EXPECT_EQ(columnas_de("familias").size(), 5u);
    // A second preparation changes nothing.
    std::vector<std::string> sentencias;
    sqlite3_trace_v2(db::con(), SQLITE_TRACE_STMT, traza, &sentencias);
    db::preparar(db::con());
    sqlite3_trace_v2(db::con(), 0, nullptr, nullptr);
    for (const auto& s : sentencias) EXPECT_EQ(s.find("ALTER TABLE"), std::string::npos) << s;
}

TEST_F(Db, BaseAntiguaGanaLasColumnasQueLeFaltan) {
    db::cerrar();
    const QString vieja = ruta("vieja.sqlite3");
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(vieja.toUtf8().constData(), &c), SQLITE_OK);
    const char* antiguo = R"(
        CREATE TABLE usuarios (nick TEXT PRIMARY KEY, nombre TEXT NOT NULL, admin INTEGER NOT NULL DEFAULT 0,
            encargado INTEGER NOT NULL DEFAULT 0, pin_hash TEXT, codagente TEXT, activo INTEGER NOT NULL DEFAULT 1);
        CREATE TABLE familias (codfamilia TEXT PRIMARY KEY, descripcion TEXT NOT NULL, imagen TEXT, madre TEXT);
        CREATE TABLE impuestos (codimpuesto TEXT PRIMARY KEY, descripcion TEXT NOT NULL, iva REAL NOT NULL);
        CREATE TABLE productos (referencia TEXT PRIMARY KEY, descripcion TEXT NOT NULL, codfamilia TEXT,
            codimpuesto TEXT NOT NULL, pvp REAL NOT NULL DEFAULT 0, imagen TEXT, duracion INTEGER,
            reservable INTEGER NOT NULL DEFAULT 0, sevende INTEGER NOT NULL DEFAULT 1, extra TEXT);
        INSERT INTO usuarios (nick, nombre) VALUES ('admin', 'Ana');
        INSERT INTO familias VALUES ('TPV1', 'Cafés', NULL, NULL);
        INSERT INTO impuestos VALUES ('IVA10', 'IVA 10%', 10);
        INSERT INTO productos (referencia, descripcion, codimpuesto) VALUES ('1', 'Café', 'IVA10');
    )";
    ASSERT_EQ(sqlite3_exec(c, antiguo, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(c);

    db::abrir(vieja);
    const auto prod = columnas_de("productos");
    // The old table had ten columns, `extra` being the tenth, at position 9. It is kept, and the
    // missing ones are added after it, since SQLite appends new columns at the end. An upgraded
    // file therefore orders its columns differently from a new one, and code must find them by
    // name.
    EXPECT_EQ(std::vector<std::string>(prod.begin() + 9, prod.end()),
              (std::vector<std::string>{"extra", "codbarras", "peso", "codbalanza", "controlstock", "stock",
                                        "stockmin", "ventasinstock"}));
    EXPECT_EQ(columnas_de("usuarios").back(), "pin_largo");
    const auto p = db::uno("SELECT * FROM productos");
    // Rows that existed before the upgrade take the defaults of the new columns: 0 for peso,
    // "ticket" for destino, and null for codbarras and pin_largo.
    EXPECT_EQ((*p)["peso"].entero(), 0);
    EXPECT_TRUE((*p)["codbarras"].nulo());
    EXPECT_EQ(db::uno("SELECT destino FROM familias")->operator[](0).texto(), "ticket");
    EXPECT_TRUE(db::uno("SELECT pin_largo FROM usuarios")->operator[](0).nulo());
}

// A file this schema already brought up to date is not prepared again at each opening; one
// prepared by another version of the schema is.
TEST_F(Db, SoloSePreparaLaBaseDeOtroEsquema) {
    const QString ruta_bd = db::uno("PRAGMA database_list")->operator[](2).texto();
    const auto huella = db::ajuste(QStringLiteral("huella_esquema"));
    ASSERT_TRUE(huella.is_string());
    const auto indice = [] { return contar("SELECT COUNT(*) FROM sqlite_master WHERE name = 'i_caja_cierre'"); };
    // The dropped index works as a marker. It stays missing after an opening that skips the
    // preparation, because the stored huella_esquema still matches, and comes back after one that
    // prepares the file, which also writes the right value again.
    db::ejecutar(QStringLiteral("DROP INDEX i_caja_cierre"));
    db::abrir(ruta_bd);
    EXPECT_EQ(indice(), 0);
    db::ajustar(QStringLiteral("huella_esquema"), "de otra versión");
    db::abrir(ruta_bd);
    EXPECT_EQ(indice(), 1);
    EXPECT_EQ(db::ajuste(QStringLiteral("huella_esquema")), huella);
}

TEST_F(Db, RestriccionesDelEsquema) {
    EXPECT_THROW(db::ejecutar("INSERT INTO empresa (id) VALUES (2)"), db::ErrorBD);
    db::ejecutar("INSERT INTO tpv_cita (inicio, duracion, nombre_cliente) VALUES ('2025-01-01 10:00:00', 30, 'A')");
    // Same start and same length as the booking above: the schema accepts overlapping bookings, so
    // any rule against them has to live elsewhere.
    db::ejecutar("INSERT INTO tpv_cita (inicio, duracion, nombre_cliente) VALUES ('2025-01-01 10:00:00', 30, 'B')");
    db::ejecutar("INSERT INTO tpv_cuenta (id) VALUES (1)");
    db::ejecutar("INSERT INTO tpv_cuenta_linea (idcuenta, referencia, descripcion, cantidad, pvp) "
                 "VALUES (1, '1', 'Café', 1, 1.2)");
    // Deleting the account takes its lines with it, while the zone below cannot be deleted as long
    // as a table belongs to it. Both depend on foreign keys being switched on for the connection,
    // which SQLite leaves off by default.
    db::ejecutar("DELETE FROM tpv_cuenta WHERE id = 1");
    EXPECT_EQ(contar("SELECT COUNT(*) FROM tpv_cuenta_linea"), 0);
    db::ejecutar("INSERT INTO tpv_zona (id, nombre) VALUES (1, 'Sala')");
    db::ejecutar("INSERT INTO tpv_mesa (idzona, nombre) VALUES (1, '1')");
    EXPECT_THROW(db::ejecutar("DELETE FROM tpv_zona WHERE id = 1"), db::ErrorBD);
    const QString creado = db::uno("SELECT creado FROM tpv_cita")->operator[](0).texto();
    EXPECT_TRUE(QDateTime::fromString(creado, "yyyy-MM-dd HH:mm:ss").isValid()) << creado.toStdString();
}

}  // namespace

namespace {

TEST(DosProcesos, AbrenALaVezUnaCarpetaNueva) {
    // Two copies of the program started at the same moment on a data folder that does not exist yet.
    QTemporaryDir base;
    // The clash depends on timing, so it is tried fifteen times, each on a folder of its own whose
    // parent does not exist either.
    for (int vuelta = 0; vuelta < 15; ++vuelta) {
        const QString carpeta = base.filePath(QStringLiteral("datos%1/tpv").arg(vuelta));
        qputenv("TAMISET_TPV_DATOS", carpeta.toUtf8());
        int salida[2];
        ASSERT_EQ(pipe(salida), 0);
        std::vector<pid_t> hijos;
        for (int i = 0; i < 2; ++i) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // The pipe is the starting gate: a read returns once no process holds the writing
                // end. A child that kept its own copy would wait for itself forever.
                close(salida[1]);
                char c;
                (void)!read(salida[0], &c, 1);  // every copy starts when the pipe closes
                try {
                    db::abrir();
                    db::ajustar(QStringLiteral("x"), 1);
                    db::cerrar();
                } catch (const std::exception& e) {
                    fprintf(stderr, "copia %d: %s\n", i, e.what());
                    _exit(1);
                }
                _exit(0);
            }
            hijos.push_back(pid);
        }
        close(salida[0]);
        // Opens the gate. It has to follow both forks, or the first child could finish before the
        // second exists, and precede the waits, or parent and children would wait for each other.
        close(salida[1]);
        for (const pid_t pid : hijos) {
            int estado = 0;
            ASSERT_EQ(waitpid(pid, &estado, 0), pid);
            EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "vuelta " << vuelta;
        }
    }
    qunsetenv("TAMISET_TPV_DATOS");
}

}  // namespace
