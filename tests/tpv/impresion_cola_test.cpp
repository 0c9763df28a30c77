// The print queue: slices of 50 in queue order, a failure that holds the
// queue back, the printer each row goes to, discarding, and the thread.
#include "impresion_fixture.h"

#include "tpv/copias.h"
#include "tpv/escpos.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <csignal>
#include <future>
#include <map>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace tpv;
using namespace tpv::pruebas;

namespace {

// Rows enter tpv_impresion through encolar, the passes of impresion send them to the fake printers
// in falso_, and trabajos() gives back what came out as pairs of printer and bytes. Tests then
// read the row itself to check its mark, error and attempts. Literal ids such as fila(2) rely on
// the table being empty when a test begins, so that ids follow the order of queuing.
class ColaImpresion : public ConImpresoras {
protected:
    void SetUp() override {
        // The base set-up runs first, so the two printers and the default assigned below are laid
        // over whatever it prepares.
        ConImpresoras::SetUp();
        falso_->impresoras = {{QStringLiteral("Caja"), 80}, {QStringLiteral("Cocina"), 58}};
        falso_->defecto = QStringLiteral("Caja");
    }

    // The row must exist: the optional result is dereferenced without a check.
    static db::Fila fila(std::int64_t id) {
        return *db::uno(QStringLiteral("SELECT * FROM tpv_impresion WHERE id = ?"), {id});
    }
    // True for any mark in impreso, a discarded row's included, so tests that must tell paper from
    // discard compare the text instead.
    static bool impresa(std::int64_t id) { return !fila(id)["impreso"].nulo(); }
    // The bytes a row's document becomes on a printer of `ancho` mm.
    static QByteArray bytes(std::int64_t id, int ancho) {
        // The expectation is rebuilt from the stored document with the same encoder the queue's
        // output is compared to. These tests therefore check order, printer and width, not the
        // encoding itself.
        return escpos::documento(ticket::de_registro(util::Json::parse(fila(id)["documento"].texto().toStdString())), ancho);
    }
};

TEST_F(ColaImpresion, ColaVaciaNoHaceNada) {
    EXPECT_EQ(impresion::imprimir_pendientes(), 0);
    EXPECT_TRUE(trabajos().empty());
    EXPECT_EQ(impresion::ultimo_error(), std::nullopt);
}

// Sixty rows need two passes because one pass takes at most 50, and its return value is the number
// of rows printed: 50, then 10, then 0 once the queue is empty.
TEST_F(ColaImpresion, SesentaFilasSaleEnDosPasadasDeCincuentaYDiez) {
    for (int i = 1; i <= 60; ++i) encolar(QStringLiteral("Documento %1").arg(i));
    // The clock is fixed before the pass, so every row of the slice must carry exactly this text
    // as its mark.
    fijar_hora(QStringLiteral("2025-03-01 10:00:00"));
    EXPECT_EQ(impresion::imprimir_pendientes(), 50);
    auto t = trabajos();
    ASSERT_EQ(t.size(), 50u);
    // Row ids start at 1 and jobs at index 0, so the job of row id sits at id - 1 as long as queue
    // order is kept.
    for (int id = 1; id <= 50; ++id) {
        EXPECT_EQ(t[id - 1].first, QStringLiteral("Caja"));
        EXPECT_EQ(t[id - 1].second, bytes(id, 80)) << id;
        EXPECT_EQ(fila(id)["impreso"].texto(), QStringLiteral("2025-03-01 10:00:00"));
    }
    EXPECT_FALSE(impresa(51));
    EXPECT_EQ(impresion::imprimir_pendientes(), 10);
    // Jobs accumulate over passes: the ten of the second one follow the first fifty, which puts
    // row 60 at index 59.
    t = trabajos();
    ASSERT_EQ(t.size(), 60u);
    EXPECT_EQ(t[59].second, bytes(60, 80));
    EXPECT_EQ(impresion::imprimir_pendientes(), 0);
}

TEST_F(ColaImpresion, UnFalloDetieneLaPasadaYSeReintentaDespues) {
    encolar(QStringLiteral("uno"));
    // The row names its own printer, so breaking Rota makes row 2 fail while rows 1 and 3 still
    // have a working one.
    encolar(QStringLiteral("dos"), QStringLiteral("ticket"), QStringLiteral("Rota"));
    encolar(QStringLiteral("tres"));
    romper(QStringLiteral("Rota"), QStringLiteral("Sin papel"));

    // Row 1 is printed, row 2 fails and row 3 is not tried, so the pass returns 1: a failed row is
    // not counted.
    EXPECT_EQ(impresion::imprimir_pendientes(), 1);
    EXPECT_TRUE(impresa(1));
    EXPECT_EQ(fila(2)["error"].texto(), QStringLiteral("Sin papel"));
    EXPECT_EQ(fila(2)["intentos"].entero(), 1);
    EXPECT_TRUE(fila(2)["impreso"].nulo());
    EXPECT_TRUE(fila(3)["impreso"].nulo());
    EXPECT_TRUE(fila(3)["error"].nulo());
    // Zero attempts and no error show that row 3 was held back, not tried and failed.
    EXPECT_EQ(fila(3)["intentos"].entero(), 0);
    EXPECT_EQ(impresion::ultimo_error(), QStringLiteral("Sin papel"));

    // The next pass starts at the failing row and stops there again.
    EXPECT_EQ(impresion::imprimir_pendientes(), 0);
    EXPECT_EQ(fila(2)["intentos"].entero(), 2);
    // A test page queued meanwhile waits behind it too.
    const std::int64_t prueba = impresion::imprimir_prueba(QStringLiteral("Caja"));
    EXPECT_EQ(impresion::imprimir_pendientes(), 0);
    EXPECT_FALSE(impresa(prueba));

    arreglar();
    // Rows 2 and 3 and the test page come out in one pass once the printer works.
    EXPECT_EQ(impresion::imprimir_pendientes(), 3);
    EXPECT_TRUE(impresa(2));
    EXPECT_TRUE(fila(2)["error"].nulo());
    // Success clears the error but keeps the count, and the sending that worked is an attempt too:
    // two failures and one success make 3.
    EXPECT_EQ(fila(2)["intentos"].entero(), 3);
    EXPECT_TRUE(impresa(prueba));
    EXPECT_EQ(impresion::ultimo_error(), std::nullopt);
}

TEST_F(ColaImpresion, ElErrorGuardadoSeCortaEnQuinientosCaracteres) {
    // 600 characters, of which 300 ñ and 200 x should remain. Each ñ takes two bytes in UTF-8, so
    // a cut at 500 bytes would keep just 250 of them and fail the comparison.
    const QString largo = QString(300, QChar(0x00F1)) + QString(300, QLatin1Char('x'));  // ñ…ñx…x
    romper(QStringLiteral("Caja"), largo);
    encolar(QStringLiteral("uno"));
    EXPECT_EQ(impresion::imprimir_pendientes(), 0);
    EXPECT_EQ(fila(1)["error"].texto(), largo.left(500));
}

// The printer is looked up in three steps: the one named in the document, the one set for the
// row's destination, the default. All cases are queued first and go out in one pass, so job i
// belongs to case i.
TEST_F(ColaImpresion, CadaFilaVaALaImpresoraQueLeToca) {
    db::ajustar(QStringLiteral("impresora_ticket"), "Caja");
    db::ajustar(QStringLiteral("impresora_barra"), "Barra");
    falso_->defecto = QStringLiteral("Defecto");
    struct Caso {
        const char* destino;
        // An absent printer and an empty one are separate cases here, and both must fall through
        // to the destination's printer.
        std::optional<QString> propia;
        const char* impresora;
    };
    const Caso casos[] = {
        {"ticket", QStringLiteral("Propia"), "Propia"},  // the document's own printer wins
        {"barra", QStringLiteral("Propia"), "Propia"},
        {"ticket", QString(), "Caja"},                   // empty: the destination's printer
        {"barra", std::nullopt, "Barra"},
        {"cocina", std::nullopt, "Defecto"},             // none chosen: the default, not the ticket's
        {"otro", std::nullopt, "Defecto"},
    };
    for (const Caso& c : casos) encolar(QStringLiteral("doc"), QString::fromUtf8(c.destino), c.propia);
    // An assertion, not an expectation, because the loop below indexes the jobs by case and needs
    // one for each.
    ASSERT_EQ(impresion::imprimir_pendientes(), static_cast<int>(std::size(casos)));
    const auto t = trabajos();
    for (std::size_t i = 0; i < std::size(casos); ++i)
        EXPECT_EQ(t[i].first, QString::fromUtf8(casos[i].impresora)) << i;
}

// The width comes from a correction or from the printer list, and is 80 when neither knows the
// printer.
TEST_F(ColaImpresion, CadaDocumentoSeCodificaParaElAnchoDeSuImpresora) {
    // A correction can be set for a printer that is not in the list.
    impresion::corregir_ancho(QStringLiteral("Suelta"), 58);
    encolar(QStringLiteral("a"), QStringLiteral("ticket"), QStringLiteral("Cocina"));  // listed as 58
    encolar(QStringLiteral("b"), QStringLiteral("ticket"), QStringLiteral("Caja"));    // listed as 80
    encolar(QStringLiteral("c"), QStringLiteral("ticket"), QStringLiteral("Suelta"));  // unlisted, forced 58
    encolar(QStringLiteral("d"), QStringLiteral("ticket"), QStringLiteral("Otra"));    // unlisted: 80
    ASSERT_EQ(impresion::imprimir_pendientes(), 4);
    const auto t = trabajos();
    EXPECT_EQ(t[0].second, bytes(1, 58));
    EXPECT_EQ(t[1].second, bytes(2, 80));
    EXPECT_EQ(t[2].second, bytes(3, 58));
    EXPECT_EQ(t[3].second, bytes(4, 80));
    // Guards the checks above: if both widths gave the same bytes, they would pass whatever width
    // had been used.
    EXPECT_NE(bytes(1, 58), bytes(1, 80));
}

// Having no printer is handled like a failed sending: the notice goes into the row's error, the
// attempt is counted and the row stays pending.
TEST_F(ColaImpresion, SinNingunaImpresoraLaFilaGuardaElAviso) {
    falso_->impresoras.clear();
    falso_->defecto.clear();
    encolar(QStringLiteral("uno"));
    EXPECT_EQ(impresion::imprimir_pendientes(), 0);
    EXPECT_EQ(fila(1)["error"].texto(), QStringLiteral("No hay ninguna impresora instalada"));
    EXPECT_EQ(fila(1)["intentos"].entero(), 1);
}

TEST_F(ColaImpresion, UnDocumentoIlegibleDetieneLaColaSinMarcarlo) {
    encolar(QStringLiteral("uno"));
    // Written straight into the table because the text has to be broken JSON, which cannot be
    // parsed when the row's turn comes.
    db::ejecutar(QStringLiteral("INSERT INTO tpv_impresion (destino, documento) VALUES ('ticket', '{roto')"));
    encolar(QStringLiteral("tres"));
    // An unreadable document leaves the pass as an exception instead of being stored as a printer
    // error. Row 1 was finished before it and keeps its mark, while row 3 stays behind the broken
    // row.
    EXPECT_THROW(impresion::imprimir_pendientes(), std::runtime_error);
    EXPECT_TRUE(impresa(1));
    EXPECT_TRUE(fila(2)["impreso"].nulo());
    EXPECT_TRUE(fila(2)["error"].nulo());
    // Neither an error nor an attempt is written, so the row looks the same as one that was not
    // reached.
    EXPECT_EQ(fila(2)["intentos"].entero(), 0);
    EXPECT_FALSE(impresa(3));
    // The thread's pass survives it and waits longer.
    EXPECT_EQ(impresion::_pasada(), std::chrono::seconds(10));
}

TEST_F(ColaImpresion, DescartarMarcaTambienLasNuncaIntentadas) {
    romper(QStringLiteral("Caja"), QStringLiteral("Tapa abierta"));
    encolar(QStringLiteral("uno"));
    encolar(QStringLiteral("dos"));
    // This pass fails at row 1 and stops, which leaves one row with an error and one that was not
    // attempted: discarding has to cover both.
    impresion::imprimir_pendientes();
    const std::int64_t impresa_antes = encolar(QStringLiteral("tres"));
    // Marked by hand as already printed. Discarding must leave its date alone, since it applies to
    // pending rows.
    db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET impreso = '2025-01-01 00:00:00' WHERE id = ?"),
                 {impresa_antes});
    impresion::descartar_pendientes();
    EXPECT_EQ(fila(1)["impreso"].texto(), QStringLiteral("descartado"));
    // The discarded row keeps its error and attempts as a record, yet ultimo_error() below finds
    // nothing because it looks at pending rows.
    EXPECT_EQ(fila(1)["error"].texto(), QStringLiteral("Tapa abierta"));
    EXPECT_EQ(fila(1)["intentos"].entero(), 1);
    EXPECT_EQ(fila(2)["impreso"].texto(), QStringLiteral("descartado"));
    EXPECT_EQ(fila(2)["intentos"].entero(), 0);
    EXPECT_EQ(fila(impresa_antes)["impreso"].texto(), QStringLiteral("2025-01-01 00:00:00"));
    EXPECT_EQ(impresion::ultimo_error(), std::nullopt);
    EXPECT_EQ(impresion::pendientes_antiguas(0), 0);
    EXPECT_EQ(impresion::imprimir_pendientes(), 0);
}

// The discard arrives while the row is being sent. If the sending fails, the discard stands and
// the row is not put back for a retry; if the paper comes out, the printing date wins over the
// discard.
TEST_F(ColaImpresion, LoDescartadoMientrasSeEnviaNoVuelveALaCola) {
    struct Caso {
        const char* nombre;
        bool falla;
        // Null stands for a printing date, whose exact text the test does not fix.
        const char* queda;  // the row's mark after the send
    };
    const Caso casos[] = {{"el envío falla", true, "descartado"}, {"el papel sale", false, nullptr}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        arreglar();
        if (c.falla) romper(QStringLiteral("Caja"), QStringLiteral("Sin conexión"));
        const std::int64_t id = encolar(QStringLiteral("uno"));
        // The hook runs inside the sending, so the discard falls after the row was picked and
        // before its result is written.
        falso_->durante_envio = [] { impresion::descartar_pendientes(); };
        impresion::imprimir_pendientes();
        falso_->durante_envio = nullptr;
        if (c.queda) {
            EXPECT_EQ(fila(id)["impreso"].texto(), QString::fromUtf8(c.queda));
        } else {
            EXPECT_NE(fila(id)["impreso"].texto(), QStringLiteral("descartado"));
            // Needed next to the check above, which by itself does not rule out a row left
            // pending.
            EXPECT_FALSE(fila(id)["impreso"].nulo());
        }
        // The printer is repaired before the second pass, so its 0 means that nothing was left to
        // send and not that sending failed again.
        arreglar();
        const auto antes = trabajos().size();
        EXPECT_EQ(impresion::imprimir_pendientes(), 0);
        EXPECT_EQ(trabajos().size(), antes);
    }
}

TEST_F(ColaImpresion, UltimoErrorEsElDeLaFilaPendienteMasAntigua) {
    // Each row tests one rule: the first has an error but is discarded, the second is pending
    // without an error, the third is the answer, and the fourth has an error too but is newer.
    for (const char* sql : {"INSERT INTO tpv_impresion (destino, documento, impreso, error) VALUES "
                            "('ticket', '{}', 'descartado', 'viejo')",
                            "INSERT INTO tpv_impresion (destino, documento) VALUES ('ticket', '{}')",
                            "INSERT INTO tpv_impresion (destino, documento, error) VALUES ('ticket', '{}', 'primero')",
                            "INSERT INTO tpv_impresion (destino, documento, error) VALUES ('ticket', '{}', 'segundo')"})
        db::ejecutar(QString::fromUtf8(sql));
    EXPECT_EQ(impresion::ultimo_error(), QStringLiteral("primero"));
}

TEST_F(ColaImpresion, PendientesAntiguasCuentaLasQueEsperanMasDeLoDicho) {
    // With the clock at 10:00:30 the three pending rows below have waited 31, 29 and 0 seconds.
    fijar_hora(QStringLiteral("2025-03-01 10:00:30"));
    for (const char* creado : {"2025-03-01 09:59:59", "2025-03-01 10:00:01", "2025-03-01 10:00:30"})
        db::ejecutar(QStringLiteral("INSERT INTO tpv_impresion (destino, documento, creado) VALUES ('ticket', '{}', ?)"),
                     {QString::fromUtf8(creado)});
    // The oldest row of all, but printed, so no threshold may count it.
    db::ejecutar(QStringLiteral("INSERT INTO tpv_impresion (destino, documento, creado, impreso) "
                                "VALUES ('ticket', '{}', '2025-03-01 09:00:00', '2025-03-01 09:00:01')"));
    EXPECT_EQ(impresion::pendientes_antiguas(), 1);    // 31 s waiting counts, 29 s does not
    EXPECT_EQ(impresion::pendientes_antiguas(0), 2);   // not the one queued this very second
    EXPECT_EQ(impresion::pendientes_antiguas(60), 0);
    EXPECT_TRUE(impresion::hay_pendientes_antiguas());
    EXPECT_TRUE(impresion::hay_pendientes_antiguas(0));
    EXPECT_FALSE(impresion::hay_pendientes_antiguas(60));
}

// _pasada() makes one pass and returns how long the thread should wait before the next: 1 second
// normally, 10 while something is wrong.
TEST_F(ColaImpresion, ElHiloEsperaDiezSegundosMientrasHayaUnError) {
    EXPECT_EQ(impresion::_pasada(), std::chrono::seconds(1));
    romper(QStringLiteral("Caja"), QStringLiteral("Sin papel"));
    encolar(QStringLiteral("uno"));
    EXPECT_EQ(impresion::_pasada(), std::chrono::seconds(10));
    EXPECT_EQ(impresion::_pasada(), std::chrono::seconds(10));
    arreglar();
    // The wait drops back with the very pass that prints the held row, without a further clean
    // pass being needed.
    EXPECT_EQ(impresion::_pasada(), std::chrono::seconds(1));
    // A database that is gone only slows the polling down.
    db::cerrar();
    EXPECT_EQ(impresion::_pasada(), std::chrono::seconds(10));
    // Opened again so that the test ends as it began, with a connection.
    db::abrir();
}

TEST_F(ColaImpresion, UnaRestauracionRetieneLaPasadaDelHilo) {
    encolar(QStringLiteral("uno"));
    // Declared outside the block on purpose. The destructor of a future from std::async waits for
    // its task, so inside the block it would be destroyed before the pause and wait for a pass
    // that the pause itself is holding.
    std::future<std::chrono::milliseconds> pasada;
    {
        // Holds the passes back until the end of the block, where its destructor lets them go.
        const copias::Pausa pausa;
        pasada = std::async(std::launch::async, [] { return impresion::_pasada(); });
        // Waits until the pass is known to be standing at the gate. Without this, the two checks
        // below could succeed just because the new thread had not got going yet.
        EXPECT_TRUE(esperar_a([] { return copias::_esperando_compuerta() == 1; }));
        EXPECT_EQ(pasada.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_TRUE(trabajos().empty());
    }
    EXPECT_EQ(pasada.get(), std::chrono::seconds(1));
    EXPECT_EQ(trabajos().size(), 1u);
}

TEST_F(ColaImpresion, ElHiloImprimeAlDespertarYTerminaTrasParar) {
    encolar(QStringLiteral("uno"));
    impresion::Impresor hilo;
    hilo.start();
    hilo.despertar().set();
    // Gives the thread up to 10 seconds, looking every 20 ms, so a slow machine does not fail the
    // test and a quick one does not wait.
    QDeadlineTimer plazo(10000);
    while (trabajos().empty() && !plazo.hasExpired()) QThread::msleep(20);
    EXPECT_EQ(trabajos().size(), 1u);

    // A row queued before the stop is printed before the thread leaves, whether the stop finds it
    // waiting or still in its pass.
    encolar(QStringLiteral("dos"));
    // The stop is set before the wake-up, so that a thread woken by the second finds the first
    // already there.
    hilo.parar().set();
    hilo.despertar().set();
    EXPECT_TRUE(hilo.terminado().wait(std::chrono::seconds(10)));
    EXPECT_EQ(trabajos().size(), 2u);
}

// Both threads share one queue, and three passes of 50 are enough for either to drain the 120 rows
// alone (50, 50 and 20). However the rows are divided between them, none may come out twice or be
// left over.
TEST_F(ColaImpresion, DosHilosVaciandoLaColaImprimenCadaFilaUnaSolaVez) {
    for (int i = 1; i <= 120; ++i) encolar(QStringLiteral("Documento %1").arg(i));
    std::vector<std::thread> hilos;
    for (int h = 0; h < 2; ++h)
        hilos.emplace_back([] {
            for (int pasada = 0; pasada < 3; ++pasada) impresion::imprimir_pendientes();
        });
    for (std::thread& h : hilos) h.join();

    std::map<QByteArray, int> veces;
    // The documents have different texts, so their bytes tell which row a job came from.
    for (const auto& [impresora, datos] : trabajos()) ++veces[datos];
    EXPECT_EQ(trabajos().size(), 120u);
    for (int id = 1; id <= 120; ++id) EXPECT_EQ(veces[bytes(id, 80)], 1) << id;
    EXPECT_EQ((*db::uno(QStringLiteral("SELECT COUNT(*) FROM tpv_impresion WHERE impreso IS NULL")))[0].entero(), 0);
}

#ifndef _WIN32
TEST_F(ColaImpresion, DosProgramasSobreUnaBaseImprimenCadaFilaUnaSolaVez) {
    // Two processes, each with its own connection, drain one queue of 60 rows at the same time.
    for (int i = 1; i <= 60; ++i) encolar(QStringLiteral("Documento %1").arg(i));
    std::map<QByteArray, std::int64_t> ids;
    // Built while the database is still open, since bytes() reads the row. It later turns the
    // bytes each process sent back into row ids.
    for (int id = 1; id <= 60; ++id) ids[bytes(id, 80)] = id;
    // Closed before the fork: an SQLite connection must not be carried into a child process, so
    // parent and children each open their own.
    db::cerrar();
    int salida[2];
    ASSERT_EQ(pipe(salida), 0);
    std::vector<pid_t> hijos;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The read below returns when no process holds the writing end any more, so the child
            // has to drop its inherited copy or it would wait on itself.
            close(salida[1]);
            char c;
            (void)!read(salida[0], &c, 1);  // both start when the pipe closes
            // One file per process, because what a child keeps in memory is lost to the parent.
            QFile enviados(ruta(QStringLiteral("enviados-%1").arg(i)));
            if (!enviados.open(QIODevice::WriteOnly)) _exit(2);
            // The jobs this process sent, one per line; slow enough for the two to overlap.
            impresion::fijar_sistema([&enviados, b = backend_] {
                // Keeps the fixture's list and default printer and replaces just the sending,
                // which here records the job in this process's file.
                return std::make_shared<const impresion::Sistema>(impresion::Sistema{
                    b->lista, b->predeterminada, [&enviados](const QString&, const QByteArray& datos) {
                        QThread::msleep(3);
                        // Written in hexadecimal because a document can contain newline bytes,
                        // which would break the one job per line format.
                        enviados.write(datos.toHex() + '\n');
                        // Flushed at each job, since the child leaves through _exit, which runs no
                        // destructors and would lose buffered data.
                        enviados.flush();
                    }});
            });
            try {
                db::abrir();
                // A pass can return 0 while the other process holds the row at the head, so the
                // loop ends after three such passes in a row. Any printed row sets the count back
                // to 0.
                for (int vacias = 0; vacias < 3;) vacias = impresion::imprimir_pendientes() > 0 ? 0 : vacias + 1;
                db::cerrar();
            } catch (const std::exception& e) {
                fprintf(stderr, "proceso %d: %s\n", i, e.what());
                _exit(1);
            }
            // Leaves at once, so the child does not go on into the rest of the test and the runner
            // it inherited.
            _exit(0);
        }
        hijos.push_back(pid);
    }
    close(salida[0]);
    // Closing the last writing end releases both children together, after both have been created.
    close(salida[1]);
    for (const pid_t pid : hijos) {
        int estado = 0;
        ASSERT_EQ(waitpid(pid, &estado, 0), pid);
        EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
    }
    db::abrir();

    std::map<std::int64_t, int> veces;
    for (int i = 0; i < 2; ++i) {
        QFile enviados(ruta(QStringLiteral("enviados-%1").arg(i)));
        ASSERT_TRUE(enviados.open(QIODevice::ReadOnly));
        // The file ends in a newline, so splitting gives an empty last piece, which is skipped.
        // Bytes that match no row make ids.at throw.
        for (const QByteArray& linea : enviados.readAll().split('\n'))
            if (!linea.isEmpty()) ++veces[ids.at(QByteArray::fromHex(linea))];
    }
    for (int id = 1; id <= 60; ++id) EXPECT_EQ(veces[id], 1) << id;
    // A row stuck halfway through sending would not be null, so that mark is looked for as well.
    EXPECT_EQ((*db::uno(QStringLiteral("SELECT COUNT(*) FROM tpv_impresion WHERE impreso IS NULL OR impreso = "
                                       "'enviando'")))[0]
                  .entero(),
              0);
}
#endif

TEST_F(ColaImpresion, UnaReservaRetieneLaFilaSoloMientrasVive) {
    // A claim younger than any send can take belongs to a program printing it now, lock or no lock;
    // any other is run out, and its row is sent at the next pass. Held or not, the row is waiting.
    fijar_hora(QStringLiteral("2025-03-01 10:00:00"));
    // Taken from the clock fixed above, so the ages in the table are exact: RESERVA_SEGUNDOS - 5
    // is still held and RESERVA_SEGUNDOS + 1 has run out.
    const QDateTime ahora = util::ahora();
    struct Caso {
        const char* nombre;
        db::Valor reservado;
        // Whether the next pass prints the row.
        bool sale;
    };
    const std::vector<Caso> casos = {
        {"sin reserva", db::Valor(), true},
        {"recién reservada", reserva_de_hace(0), false},
        {"casi caducada", reserva_de_hace(impresion::RESERVA_SEGUNDOS - 5), false},
        {"caducada", reserva_de_hace(impresion::RESERVA_SEGUNDOS + 1), true},
        {"con el reloj un año adelantado", util::texto_con_huso(ahora.addYears(1).toUTC()), true},
        {"con el reloj un minuto adelantado", reserva_de_hace(-60), true},
        // Earlier releases wrote the local time of the claim.
        {"de una versión anterior", util::texto_hora(ahora), true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const std::int64_t id = encolar(QString::fromUtf8(c.nombre));
        // The queuing time is set one minute back, past the default threshold of
        // pendientes_antiguas(), so the row counts as waiting whether or not its claim holds it.
        db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET reservado = ?, creado = '2025-03-01 09:59:00' WHERE id = ?"),
                     {c.reservado, id});
        EXPECT_EQ(impresion::pendientes_antiguas(), 1);
        EXPECT_TRUE(impresion::hay_pendientes_antiguas());
        EXPECT_EQ(impresion::imprimir_pendientes(), c.sale ? 1 : 0);
        EXPECT_EQ(impresa(id), c.sale);
        if (c.sale) {
            EXPECT_TRUE(fila(id)["reservado"].nulo());
        }
        EXPECT_EQ(impresion::pendientes_antiguas(), c.sale ? 0 : 1);
        // Takes a row that was held out of the queue. Left pending, it would raise the count of 1
        // that the next case expects.
        db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET impreso = 'descartado' WHERE id = ?"), {id});
    }
    // Of the seven cases, the two with a recent claim print nothing.
    EXPECT_EQ(trabajos().size(), 5u);
}

#ifndef _WIN32
TEST_F(ColaImpresion, OtroProgramaQueArrancaNoReimprimeLoQueSeEstaEnviando) {
    // This program is sending the row when a second one on the same database starts its printing
    // thread and runs its passes: the receipt comes out once, from this program.
    const std::int64_t id = encolar(QStringLiteral("recibo"));
    // Closed before the second program is created, so that each side works on a connection of its
    // own.
    db::cerrar();
    Programas otro(1, [](int) {
        db::abrir();
        int impresas = 0;
        // Adds up what its three passes printed. The total comes back through esperar(), and 0
        // means it left the claimed row alone.
        for (int pasada = 0; pasada < 3; ++pasada) impresas += impresion::imprimir_pendientes();
        db::cerrar();
        return impresas;
    });
    db::abrir();
    std::vector<int> salida;
    falso_->durante_envio = [&] { salida = otro.esperar(); };  // it starts and ends while the row is sent
    // The sending does not end until the other program has finished, so all of that program's
    // passes fall within this row's claim.
    EXPECT_EQ(impresion::imprimir_pendientes(), 1);
    falso_->durante_envio = {};
    EXPECT_EQ(salida, std::vector<int>{0}) << "rows the second program printed";
    EXPECT_EQ(trabajos().size(), 1u);
    EXPECT_TRUE(impresa(id));
    EXPECT_NE(fila(id)["impreso"].texto(), QStringLiteral("enviando"));
}
#endif

TEST_F(ColaImpresion, UnaFilaQueUnaVersionAnteriorDejoEnviandoSaleTrasActualizar) {
    // Earlier releases marked the row itself and stamped the claim in local time: the upgrade
    // finds it pending, and counts its claim as run out.
    fijar_hora(QStringLiteral("2025-03-01 10:00:00"));
    const std::int64_t id = encolar(QStringLiteral("comanda"), QStringLiteral("cocina"));
    db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET impreso = 'enviando', reservado = ?, "
                                "creado = '2025-03-01 09:59:00' WHERE id = ?"),
                 {util::ahora_texto(), id});
    // Makes the stored value differ from the current one, so that opening the database again
    // treats it as one to upgrade.
    db::ajustar(QStringLiteral("huella_esquema"), "de otra versión");
    db::abrir((*db::uno("PRAGMA database_list"))[2].texto());
    EXPECT_FALSE(impresa(id));
    EXPECT_EQ(impresion::pendientes_antiguas(0), 1);
    EXPECT_EQ(impresion::imprimir_pendientes(), 1);
    EXPECT_TRUE(impresa(id));
    EXPECT_EQ(trabajos().size(), 1u);
}

// A clock the test moves on by hand: the printing thread reads it at every pass.
class RelojMovil {
public:
    // The installed clock holds its own reference to the time, so it stays valid even if it is
    // read after this object is gone.
    RelojMovil() {
        util::fijar_reloj([ms = ms_] { return QDateTime::fromMSecsSinceEpoch(ms->load()); });
    }
    void avanzar(qint64 segundos) { *ms_ += segundos * 1000; }

private:
    // Atomic because the test moves the time while the printing thread reads it. Being initialised
    // before the constructor's body runs, it is ready when the clock captures it.
    std::shared_ptr<std::atomic<qint64>> ms_ = std::make_shared<std::atomic<qint64>>(
        QDateTime::fromString(QStringLiteral("2025-03-01 10:00:00"), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            .toMSecsSinceEpoch());
};

// A program ended mid-send (a crash, a power cut, quitting during the job) leaves its row claimed:
// the printing thread of a program that keeps running, or of the next start, leaves it alone while
// the claim could still be a send in progress, counts it as waiting all along, and prints it once
// the claim has run out, with no other start.
class ReservaHuerfana : public ColaImpresion {
protected:
    // Waits for the one receipt to come out of the running thread once the claim has run out.
    void sale_al_caducar(std::int64_t id, RelojMovil& reloj, impresion::Impresor& hilo) {
        // Set back one minute so that the row counts as waiting too long while its claim still
        // holds it.
        db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET creado = '2025-03-01 09:59:00' WHERE id = ?"), {id});
        reloj.avanzar(impresion::RESERVA_SEGUNDOS - 5);
        EXPECT_EQ(impresion::imprimir_pendientes(), 0) << "a claim this young may be a send in progress";
        EXPECT_TRUE(trabajos().empty());
        EXPECT_EQ(impresion::pendientes_antiguas(), 1);
        EXPECT_TRUE(impresion::hay_pendientes_antiguas());

        // RESERVA_SEGUNDOS - 5 + 6 puts the claim one second past its limit.
        reloj.avanzar(6);
        // Woken by hand so that the test does not depend on how long the thread is pausing.
        hilo.despertar().set();
        EXPECT_TRUE(esperar_a([&] { return !trabajos().empty(); }));
        // The thread is stopped before the jobs are counted, so a second copy of the receipt could
        // not slip out after the check.
        hilo.parar().set();
        hilo.despertar().set();
        EXPECT_TRUE(hilo.terminado().wait(std::chrono::seconds(30)));
        EXPECT_EQ(trabajos().size(), 1u);
        EXPECT_TRUE(impresa(id));
        EXPECT_TRUE(fila(id)["reservado"].nulo());
        EXPECT_EQ(impresion::pendientes_antiguas(), 0);
    }
};

TEST_F(ReservaHuerfana, LaImprimeElProgramaQueSigueAbierto) {
    RelojMovil reloj;
    impresion::Impresor hilo;
    hilo.start();
    // Queued and claimed at once, as another program that then ended leaves it.
    const std::int64_t id = db::tx([&] {
        const std::int64_t nueva = encolar(QStringLiteral("comanda"), QStringLiteral("cocina"));
        db::ejecutar(QStringLiteral("UPDATE tpv_impresion SET reservado = ? WHERE id = ?"), {reserva_de_hace(0), nueva});
        return nueva;
    });
    sale_al_caducar(id, reloj, hilo);
}

#ifndef _WIN32
TEST_F(ReservaHuerfana, LaImprimeElArranqueSiguienteSinOtroArranque) {
    RelojMovil reloj;
    const std::int64_t id = encolar(QStringLiteral("recibo"));
    db::cerrar();
    // Killed while its job was going out.
    Programas muerto(1, [&](int) {
        db::abrir();
        // SIGKILL cannot be caught, so the program ends with no chance to release its claim. The
        // hook is set inside that process and does not affect the sendings of this one.
        falso_->durante_envio = [] { raise(SIGKILL); };
        return impresion::imprimir_pendientes();
    });
    // A program that was killed has no count to return and is reported as -1.
    EXPECT_EQ(muerto.esperar(), std::vector<int>{-1});
    db::abrir();
    EXPECT_EQ(fila(id)["reservado"].texto(), QStringLiteral("2025-03-01T09:00:00+00:00"));  // 10:00 in Madrid
    ASSERT_FALSE(impresa(id));

    impresion::Impresor hilo;  // started again at once
    hilo.start();
    sale_al_caducar(id, reloj, hilo);
}
#endif

TEST_F(ColaImpresion, PruebaDeImpresoraSeEncolaParaSuImpresoraYAncho) {
    // Corrects a printer that the list gives as 58, so the cases below can tell the corrected
    // width from the detected one.
    impresion::corregir_ancho(QStringLiteral("Cocina"), 80);
    struct Caso {
        const char* nombre;
        const char* defecto;
        bool con_impresoras;
        const char* segunda_linea;
    };
    const Caso casos[] = {
        {"Cocina", "Caja", true, "Cocina · 80 mm"},                      // forced width beats the detected 58
        {"", "Cocina", true, "Impresora predeterminada · 80 mm"},        // the default printer's width
        {"", "", false, "Impresora predeterminada · 80 mm"},             // no printer at all
    };
    for (const Caso& c : casos) {
        falso_->defecto = QString::fromUtf8(c.defecto);
        if (!c.con_impresoras) falso_->impresoras.clear();
        // The list and the default have just changed, and the test page must be built from the new
        // ones.
        impresion::refrescar();
        const std::int64_t id = impresion::imprimir_prueba(QString::fromUtf8(c.nombre));
        const db::Fila f = fila(id);
        const auto doc = util::Json::parse(f["documento"].texto().toStdString());
        EXPECT_EQ(f["destino"].texto(), QStringLiteral("ticket"));
        // The printer is stored as it was asked for, even when empty: the row then goes through
        // the usual choice of printer when it is sent.
        EXPECT_EQ(doc["impresora"], c.nombre);
        EXPECT_EQ(doc["lineas"][1]["v"], c.segunda_linea) << c.nombre;
    }
    // Passing no width removes the correction, so the detected 58 applies again.
    impresion::corregir_ancho(QStringLiteral("Cocina"), std::nullopt);
    // The last case emptied the list, and without it there would be no detected width to fall back
    // on.
    falso_->impresoras = {{QStringLiteral("Caja"), 80}, {QStringLiteral("Cocina"), 58}};
    impresion::refrescar();
    EXPECT_NE(fila(impresion::imprimir_prueba(QStringLiteral("Cocina")))["documento"].texto().indexOf("58 mm"), -1);
}

}  // namespace
