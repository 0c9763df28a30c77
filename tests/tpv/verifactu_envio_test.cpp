/*
 * Drives the VeriFactu sender from start to finish against an HTTPS server on this machine.
 * Charged tickets leave rows in vf_registro, verifactu::procesar() posts a batch of them, and the
 * checks then read the rows, the vf_envio setting and the requests the server kept. The fixture
 * sets up state that outlives a single call: the test network (port and CA), the transfer limits,
 * the clock and the database. A pass is held back while proximo_envio lies in the future, so a
 * test that needs a second pass calls ya_toca() or moves the clock first. The reply parser is also
 * tested alone, without a network.
 */
#include "ventas_fixture.h"
#include "verifactu_red.h"

#include "tpv/verifactu.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace tpv;
using tpv::pruebas::ConVentas;
using J = nlohmann::ordered_json;

namespace {

// A local port nobody listens on: taken from the system, then let go.
int puerto_cerrado() {
    // The address keeps sin_port at zero, which makes bind pick a free port, and getsockname then
    // reads back which one it was. After the close a connection to it is refused, unless another
    // process takes the port in between.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof a;
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &largo) == 0;
    ::close(s);
    // The port comes back in network byte order, hence ntohs. If bind or getsockname failed, port
    // 9 is used instead.
    return ok ? ntohs(a.sin_port) : 9;
}

// Returns the message of an ErrorEnvio, or a null string when the action throws nothing, so a
// missing error shows up as a mismatch with the expected text. Exceptions of other types pass
// through and fail the test.
QString error_envio(const std::function<void()>& accion) {
    try {
        accion();
    } catch (const verifactu::ErrorEnvio& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Checks that elements are found by local name whatever their prefix, that entities are decoded
// (&lt;mal&gt; becomes <mal>) and that padding goes: " 120 " reads as 120 and a code of one space
// reads as empty.
TEST(VerifactuRespuesta, LecturaPorNombresLocales) {
    const auto r = verifactu::leer_respuesta(QString::fromUtf8(pruebas::respuesta_aeat(
        {{"F1", "Correcto"}, {"F2", "Incorrecto", "1100", "Valor &lt;mal&gt;"}, {"F3", "Incorrecto", " ", "", true}},
        " 120 ")));
    EXPECT_EQ(r.espera, 120);
    EXPECT_EQ(r.csv, QStringLiteral("A-CSV-1"));
    ASSERT_EQ(r.lineas.size(), 3u);
    EXPECT_EQ(r.lineas.at("F1").estado, QStringLiteral("Correcto"));
    EXPECT_EQ(r.lineas.at("F2").codigo, QStringLiteral("1100"));
    EXPECT_EQ(r.lineas.at("F2").descripcion, QStringLiteral("Valor <mal>"));
    EXPECT_EQ(r.lineas.at("F3").codigo, QString());
    EXPECT_TRUE(r.lineas.at("F3").duplicado);
    EXPECT_FALSE(r.lineas.at("F1").duplicado);

    // No prefixes at all; a later line for the same invoice wins; deeper lines and a second result are ignored.
    const auto s = verifactu::leer_respuesta(QStringLiteral(
        "<a><RespuestaRegFactuSistemaFacturacion><TiempoEsperaEnvio>-5</TiempoEsperaEnvio>"
        "<RespuestaLinea><IDFactura><NumSerieFactura>X</NumSerieFactura></IDFactura><EstadoRegistro>Incorrecto</EstadoRegistro></RespuestaLinea>"
        "<RespuestaLinea><IDFactura><NumSerieFactura>X</NumSerieFactura></IDFactura><EstadoRegistro>Correcto</EstadoRegistro></RespuestaLinea>"
        "<RespuestaLinea><EstadoRegistro>Sin número</EstadoRegistro></RespuestaLinea>"
        "<Otro><RespuestaLinea><IDFactura><NumSerieFactura>Y</NumSerieFactura></IDFactura></RespuestaLinea></Otro>"
        "</RespuestaRegFactuSistemaFacturacion><RespuestaRegFactuSistemaFacturacion><CSV>no</CSV>"
        "</RespuestaRegFactuSistemaFacturacion></a>"));
    // The parser hands back a negative wait as it came. Turning it into "no wait" happens later,
    // when the pass stores its next turn, as RespuestaParcialPorRegistro checks.
    EXPECT_EQ(s.espera, -5);
    EXPECT_EQ(s.csv, QString());
    // The two entries are X, whose second line replaced the first, and the empty key of the line
    // without a number. Y is absent because its line hangs from Otro and not directly from the
    // result.
    EXPECT_EQ(s.lineas.size(), 2u);
    EXPECT_EQ(s.lineas.at("X").estado, QStringLiteral("Correcto"));
    EXPECT_EQ(s.lineas.at("").estado, QStringLiteral("Sin número"));
    // A result without a waiting time reads as 0, not as an error.
    EXPECT_EQ(verifactu::leer_respuesta(QStringLiteral("<RespuestaRegFactuSistemaFacturacion/>")).espera, 0);

    // Two failures are told apart: text that is not well-formed XML, and well-formed XML that
    // holds no result element.
    struct Caso {
        QString texto;
        const char* error;
    };
    for (const Caso& c : {
             // The unclosed br is what makes this page invalid XML. The maintenance page below
             // closes its tags, so it parses and fails for its missing result instead.
             Caso{QStringLiteral("<html><body><p>Proxy error<br></body></html>"), "Respuesta de la AEAT no válida"},
             {QString(), "Respuesta de la AEAT no válida"},
             {QStringLiteral("<html><body><p>Mantenimiento</p></body></html>"), "Respuesta de la AEAT sin resultado"},
             {QStringLiteral("<s:Envelope xmlns:s=\"x\"><s:Body><s:Fault><faultstring>Error</faultstring></s:Fault>"
                             "</s:Body></s:Envelope>"),
              "Respuesta de la AEAT sin resultado"},
             {QStringLiteral("<a>\uFFFD\uFFFD</a>"), "Respuesta de la AEAT sin resultado"},
         })
        EXPECT_EQ(error_envio([&] { verifactu::leer_respuesta(c.texto); }), QString::fromUtf8(c.error)) << c.texto.toStdString();
    // A waiting time that is no whole number is an unexpected error, not a failed submission.
    EXPECT_THROW(
        {
            try {
                // EXPECT_THROW also accepts classes derived from the one it names, so an
                // ErrorEnvio could slip through as a runtime_error. The inner catch turns that
                // case into a failure.
                verifactu::leer_respuesta(QStringLiteral(
                    "<RespuestaRegFactuSistemaFacturacion><TiempoEsperaEnvio>6.5</TiempoEsperaEnvio></RespuestaRegFactuSistemaFacturacion>"));
            } catch (const verifactu::ErrorEnvio&) {
                FAIL();
            }
        },
        std::runtime_error);
}

// Fixture with an open till, VeriFactu switched on, a client certificate stored and a TLS server
// standing in for the agency. A test charges tickets, scripts the answer, runs a pass and looks at
// what was stored and what was received.
class Envio : public ConVentas {
protected:
    // The order matters: the certificate files need their folder, the server is built from those
    // files, and the test network needs the port the server was given. ASSERT stops here if the
    // certificates could not be made, so that no test runs with a half-built setup.
    void SetUp() override {
        ConVentas::SetUp();
        ASSERT_TRUE(QDir().mkpath(ruta(QStringLiteral("pki"))));
        ASSERT_EQ(cert.crear(ruta(QStringLiteral("pki"))), QString());
        servidor = std::make_unique<pruebas::Servidor>(cert.servidor, cert.servidor_clave, cert.ca);
        // The sender is pointed at this port and told to trust this CA. Tests change one or the
        // other to provoke connection and trust failures.
        pruebas::red_de_pruebas() = {servidor->puerto(), cert.ca};
        // A handshake on a loaded machine can take seconds; only a stalled transfer is cut short.
        verifactu::fijar_limites_envio({.conexion = 20, .parada = 2});
        abrir_caja();
        db::ajustar(QStringLiteral("vf_activo"), true);
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999997");
        verifactu::guardar_certificado(cert.p12, QStringLiteral("secreto"));
    }
    // The test network and the limits are global, so they go back to their defaults or the next
    // test would inherit them. The server goes before the base class tears down, because its
    // handlers may read the database, as one test here does.
    void TearDown() override {
        pruebas::red_de_pruebas() = {};
        verifactu::fijar_limites_envio({});
        servidor.reset();
        ConVentas::TearDown();
    }
    // Charges n one-line tickets; their invoice codes.
    static QStringList cobros(int n) {
        // The codes come back in charging order and equal the numserie of the rows in vf_registro,
        // so tests can look a record up by them. In a fresh database they run F2025S1, F2025S2 and
        // so on.
        QStringList codigos;
        for (int i = 0; i < n; ++i)
            codigos << QString::fromStdString(
                ventas::cobrar(ticket({{"CANA", 1}}), QStringLiteral("5"), QString(), std::nullopt, false, false)["codigo"]
                    .get<std::string>());
        return codigos;
    }
    // Ordered by id, so that position i is the i-th charge and can be compared with a table of
    // expected values.
    static db::Filas registros() { return db::todos("SELECT * FROM vf_registro ORDER BY id"); }
    // Seconds since the epoch, the unit of the times in vf_envio. It reads the program's
    // replaceable clock, and as that clock stands still in these tests, sums such as ahora() + 60
    // can be compared exactly.
    static double ahora() { return static_cast<double>(util::ahora().toMSecsSinceEpoch()) / 1000.0; }
    // An empty object stands for a sender that has stored nothing yet, so contains() and
    // assignments work before the first pass.
    static J vf_envio() { return db::ajuste(QStringLiteral("vf_envio"), J::object()); }
    // Makes the next pass due at once. It changes just proximo_envio and writes the rest back, so
    // the last error and the last send survive for later checks.
    static void ya_toca() {
        J e = vf_envio();
        e["proximo_envio"] = 0;
        db::ajustar(QStringLiteral("vf_envio"), e);
    }

    pruebas::Certificados cert;
    // A pointer, because the server can be built only once SetUp has created the certificates, and
    // because TearDown has to end it before the base class cleans up.
    std::unique_ptr<pruebas::Servidor> servidor;
};

// The plain good case: three records, one request, all accepted. It fixes what a success leaves in
// the row, the wait that is stored and the exact shape of the HTTP request.
TEST_F(Envio, PasadaAceptadaConCertificadoDeCliente) {
    const QStringList c = cobros(3);
    servidor->contestar({{200, pruebas::respuesta_aeat({{"F2025S1", "Correcto"}, {"F2025S2", "Correcto"}, {"F2025S3", "Correcto"}}, "60")}});
    const auto r = verifactu::procesar();
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.enviados, 3);
    for (const auto& f : registros()) {
        EXPECT_EQ(f["estado"].texto(), QStringLiteral("enviado"));
        EXPECT_EQ(f["csv"].texto(), QStringLiteral("A-CSV-1"));
        EXPECT_EQ(f["intentos"].entero(), 1);
        EXPECT_TRUE(f["codigo_error"].nulo());
        EXPECT_EQ(f["enviado_en"].texto(), QStringLiteral("2025-03-01 10:00:00"));
    }
    const J e = vf_envio();
    EXPECT_EQ(e["ultimo_error"], "");
    // The answer asked for 60 seconds, so the next turn is the time of the send plus 60.
    EXPECT_DOUBLE_EQ(e["ultimo_envio"].get<double>(), ahora());
    EXPECT_DOUBLE_EQ(e["proximo_envio"].get<double>(), ahora() + 60);

    const auto peticiones = servidor->peticiones();
    ASSERT_EQ(peticiones.size(), 1u);
    const auto& p = peticiones[0];
    EXPECT_TRUE(p.cabeceras.startsWith("POST /wlpl/TIKE-CONT/ws/SistemaFacturacion/VerifactuSOAP HTTP/1.1\r\n"));
    EXPECT_TRUE(p.cabeceras.contains("\r\nHost: prewww1.aeat.es\r\n"));
    EXPECT_TRUE(p.cabeceras.contains("\r\nContent-Type: text/xml; charset=utf-8\r\n"));
    EXPECT_TRUE(p.cabeceras.contains("\r\nSOAPAction: \"\"\r\n"));
    // libcurl may add an Expect header to larger POST bodies and then pause for a go-ahead from
    // the server. The request must go out without it.
    EXPECT_FALSE(p.cabeceras.contains("Expect:"));
    // The subject is what the server saw in the TLS handshake, which proves that the stored
    // certificate was presented and not merely loaded.
    EXPECT_TRUE(p.sujeto_cliente.contains(QStringLiteral("IDCES-B12345674"))) << p.sujeto_cliente.toStdString();
    EXPECT_TRUE(p.cuerpo.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope"));
    EXPECT_EQ(p.cuerpo.count("<sfLR:RegistroFactura>"), 3);
    // No key file is ever left in the private folder: the container and the key of its password only.
    EXPECT_EQ(QDir(verifactu::_carpeta_privada()).entryList(QDir::Files),
              (QStringList{QFileInfo(*verifactu::_ruta_certificado()).fileName(), QStringLiteral("clave")}));

    // The agency's waiting time holds the next pass back, unless the clock has passed it.
    cobros(1);
    // The new charge is pending, but the turn is still 60 seconds ahead on a clock that has not
    // moved, so the pass ends without contacting the server.
    EXPECT_EQ(verifactu::procesar().enviados, 0);
    EXPECT_EQ(servidor->peticiones().size(), 1u);
    // The time is worked out before the clock is replaced and captured by value. A lambda that
    // called util::ahora() itself would end up calling itself without end.
    const QDateTime luego = util::ahora().addSecs(61);
    util::fijar_reloj([luego] { return luego; });
    servidor->contestar({{200, pruebas::respuesta_aeat({{"F2025S4", "Correcto"}}, "")}});
    EXPECT_EQ(verifactu::procesar().enviados, 1);
    // An empty waiting time counts as zero, so the next turn is the present moment.
    EXPECT_DOUBLE_EQ(vf_envio()["proximo_envio"].get<double>(), ahora());
}

TEST_F(Envio, UnLoteReservadoPorOtroProgramaNoSeEnvia) {
    // A batch another program claimed is its own until the claim runs out: only then is it sent here.
    // A claim dated ahead of the clock, or in the local time earlier releases wrote, has run out.
    struct Caso {
        const char* nombre;
        QString reservado;
        bool se_envia;
    };
    // The limit is reserva_segundos(): a claim 5 seconds short of it holds, and one a second past
    // it does not. A negative age in reserva_de_hace gives a claim dated in the future. The last
    // case stores the local-time text of the clock, which is not the format of a live claim.
    const std::vector<Caso> casos = {
        {"recién reservado", pruebas::reserva_de_hace(0), false},
        {"casi caducado", pruebas::reserva_de_hace(verifactu::reserva_segundos() - 5), false},
        {"caducado", pruebas::reserva_de_hace(verifactu::reserva_segundos() + 1), true},
        {"con el reloj un minuto adelantado", pruebas::reserva_de_hace(-60), true},
        {"de una versión anterior", util::ahora_texto(), true},
    };
    servidor->contestar_con(pruebas::aceptar_todo);
    for (const Caso& c : casos) {
        const QString codigo = cobros(1).front();
        // This touches the record of this case alone, because the end of the loop marks all
        // earlier ones as sent.
        db::ejecutar("UPDATE vf_registro SET reservado = ? WHERE estado = 'pendiente'", {c.reservado});
        ya_toca();
        // The server keeps every request of the test, so each case compares with the count before
        // its own pass.
        const std::size_t antes = servidor->peticiones().size();
        const auto r = verifactu::procesar();
        EXPECT_EQ(r.error, std::nullopt) << c.nombre;
        EXPECT_EQ(r.enviados, c.se_envia ? 1 : 0) << c.nombre;
        EXPECT_EQ(servidor->peticiones().size(), antes + (c.se_envia ? 1 : 0)) << c.nombre;
        const db::Fila f = *db::uno("SELECT estado, reservado FROM vf_registro WHERE numserie = ?", {codigo});
        EXPECT_EQ(f["estado"].texto(), c.se_envia ? QStringLiteral("enviado") : QStringLiteral("pendiente")) << c.nombre;
        // Storing the agency's answer also clears the claim. A record that was not sent keeps the
        // other program's claim, so its column is not checked here.
        if (c.se_envia) {
            EXPECT_TRUE(f["reservado"].nulo()) << c.nombre;
        }
        // Takes the records that were held back out of the way. Otherwise the next case would send
        // them too, and its count of one would be wrong.
        db::ejecutar("UPDATE vf_registro SET estado = 'enviado', reservado = NULL");
    }
}

TEST_F(Envio, UnaReservaDeCuandoElRelojIbaUnAnoAdelantadoNoRetieneNada) {
    // The program ended mid-send with the clock a year ahead; the clock was corrected since. The
    // oldest record starts every batch, so that claim held them all: the next pass sends them.
    const QStringList codigos = cobros(3);
    // The negative age puts the claim 365 days ahead. The creation time is two hours before the
    // fixture's 10:00, enough for the notice about old pending invoices.
    db::ejecutar("UPDATE vf_registro SET reservado = ?, creado = '2025-03-01 08:00:00'",
                 {pruebas::reserva_de_hace(-365 * 86400)});
    // The notice asks about the connection and does not blame another program, because a claim
    // from the future is not a live one.
    EXPECT_EQ(verifactu::aviso(), QStringLiteral("VeriFactu: hay facturas sin enviar a Hacienda desde hace más de "
                                                 "1 hora. ¿Hay conexión a internet?"));
    servidor->contestar_con(pruebas::aceptar_todo);
    const auto r = verifactu::procesar();
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.enviados, 3);
    for (const auto& f : registros()) {
        EXPECT_EQ(f["estado"].texto(), QStringLiteral("enviado"));
        EXPECT_TRUE(f["reservado"].nulo());
    }
    EXPECT_EQ(verifactu::aviso(), std::nullopt);
}

TEST_F(Envio, UnaReservaDuraLoMismoAunqueCambieLaHora) {
    // The claim is a UTC instant: the night the clock goes back or forward an hour it neither
    // lasts an hour longer nor runs out an hour early.
    const auto madrid = [](int mes, int dia, int h, int m) {
        return QDateTime(QDate(2025, mes, dia), QTime(h, m), Qt::UTC).toLocalTime();
    };
    struct Caso {
        const char* nombre;
        QDateTime reservado, sigue, caducado;  // the claim, 2 min later, 6 min later
        const char* local_sigue;
    };
    const Caso casos[] = {
        {"octubre, la hora atrás", madrid(10, 26, 0, 59), madrid(10, 26, 1, 1), madrid(10, 26, 1, 5),
         "2025-10-26 02:01:00"},
        {"marzo, la hora adelante", madrid(3, 30, 0, 59), madrid(3, 30, 1, 1), madrid(3, 30, 1, 5),
         "2025-03-30 03:01:00"},
    };
    servidor->contestar_con(pruebas::aceptar_todo);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const QString codigo = cobros(1).front();
        // The instant is captured by value, since the clock goes on using it after this call has
        // returned.
        const auto a_las = [](const QDateTime& t) { util::fijar_reloj([t] { return t; }); };
        a_las(c.reservado);
        db::ejecutar("UPDATE vf_registro SET reservado = ? WHERE estado = 'pendiente'", {pruebas::reserva_de_hace(0)});
        a_las(c.sigue);
        // Proves that the process runs in a time zone that changes the hour on that night.
        // Elsewhere the case would pass without testing anything.
        EXPECT_EQ(util::ahora_texto(), QString::fromUtf8(c.local_sigue));
        ya_toca();
        EXPECT_EQ(verifactu::procesar().enviados, 0);
        a_las(c.caducado);
        ya_toca();
        // Six minutes after the claim the record goes out, and after two it did not, so the
        // claim's length has to lie between those two figures for this test to hold.
        EXPECT_EQ(verifactu::procesar().enviados, 1);
        EXPECT_EQ((*db::uno("SELECT estado FROM vf_registro WHERE numserie = ?", {codigo}))[0].texto(),
                  QStringLiteral("enviado"));
        // Back to the fixture's time, so that the next case charges its ticket under the usual
        // clock and not on the night of the change.
        pruebas::fijar_hora(QStringLiteral("2025-03-01 10:00:00"));
    }
}

TEST_F(Envio, DosProgramasSobreUnaBaseEnvianCadaRegistroUnaVez) {
    // Two processes send from one database at the same time, with no lock between them: the agency
    // receives each record once, whatever the interleaving.
    const QStringList codigos = cobros(6);
    ya_toca();
    servidor->contestar_con([](const pruebas::Peticion& p) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a slow agency widens the overlap
        return pruebas::aceptar_todo(p);
    });
    // The parent closes its database before the programs start, so that each one opens its own and
    // none shares a connection.
    db::cerrar();
    pruebas::Programas dos(2, [](int i) {
        db::abrir();
        // The deadline uses the steady clock, because the program's own clock may be standing
        // still. Should it run out with records still pending, the program ends with 0 and the
        // state check at the end of the test fails.
        const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        auto pendientes = [] {
            return (*db::uno("SELECT COUNT(*) FROM vf_registro WHERE estado = 'pendiente'"))[0].entero();
        };
        while (pendientes() > 0 && std::chrono::steady_clock::now() < hasta) {
            // A pass that finds the records claimed by the other program sends nothing and reports
            // no error, so the loop simply tries again. A real error ends this program with 1,
            // which the parent sees in esperar().
            if (const auto r = verifactu::procesar(); r.error) {
                fprintf(stderr, "programa %d: %s\n", i, r.error->toUtf8().constData());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        db::cerrar();
        return 0;
    });
    EXPECT_EQ(dos.esperar(), (std::vector<int>{0, 0}));
    db::abrir();

    // A record's own number is in its IDFactura; the next record names it too, in its chaining.
    static const QRegularExpression propio(QStringLiteral("<(?:\\w+:)?IDFactura>.*?NumSerieFactura>([^<]*)<"),
                                           QRegularExpression::DotMatchesEverythingOption);
    // Counts how often each invoice number arrived over all requests. The pattern runs from an
    // opening IDFactura to the first number after it, and the dot has to match line breaks because
    // the elements may be on separate lines.
    std::map<QString, int> veces;
    for (const auto& p : servidor->peticiones())
        for (const auto& m : propio.globalMatch(QString::fromUtf8(p.cuerpo))) ++veces[m.captured(1)];
    // The size is checked before the lookups below, because operator[] adds a missing key and
    // would hide an unexpected or absent invoice.
    EXPECT_EQ(veces.size(), static_cast<std::size_t>(codigos.size()));
    for (const QString& codigo : codigos) EXPECT_EQ(veces[codigo], 1) << codigo.toStdString();
    for (const auto& f : registros()) EXPECT_EQ(f["estado"].texto(), QStringLiteral("enviado"));
}

// One answer with a different outcome for each record, and none for the fifth. The count of 4 is
// of records that got an answer, rejected ones included.
TEST_F(Envio, RespuestaParcialPorRegistro) {
    cobros(5);
    servidor->contestar({{200, pruebas::respuesta_aeat({{"F2025S1", "Correcto"},
                                           {"F2025S2", "Incorrecto", "1100", "Valor no permitido"},
                                           {"F2025S3", "AceptadoConErrores", "2000", "Aviso"},
                                           {"F2025S4", "Incorrecto", "3000", "Registro duplicado", true}},
                                          "-5", "")}});
    const auto r = verifactu::procesar();
    EXPECT_EQ(r.enviados, 4);
    const db::Filas f = registros();
    // The expected row for each charge: its state, the stored error code (null for none) and
    // whether it has a sending time.
    struct Esperado {
        const char* estado;
        const char* codigo;
        bool enviado;
    };
    // The fourth was refused as a duplicate, which means the agency already has it, so it ends as
    // sent but keeps its code 3000. The fifth was sent but not mentioned, so it stays pending for
    // another pass, with its attempt counted.
    const Esperado esperado[] = {{"enviado", nullptr, true},
                                 {"rechazado", "1100", true},
                                 {"aceptado_errores", "2000", true},
                                 {"enviado", "3000", true},
                                 {"pendiente", nullptr, false}};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f[i]["estado"].texto(), QString::fromLatin1(esperado[i].estado));
        EXPECT_EQ(f[i]["codigo_error"].texto_o_nulo(),
                  esperado[i].codigo ? std::optional(QString::fromLatin1(esperado[i].codigo)) : std::nullopt);
        EXPECT_EQ(!f[i]["enviado_en"].nulo(), esperado[i].enviado);
        // The answer carried an empty CSV, which is stored as null and not as an empty text.
        EXPECT_TRUE(f[i]["csv"].nulo());
        EXPECT_EQ(f[i]["intentos"].entero(), 1);
    }
    EXPECT_EQ(f[1]["descripcion_error"].texto(), QStringLiteral("Valor no permitido"));
    // The wait of -5 counts as none: the next turn is now, not five seconds ago.
    EXPECT_DOUBLE_EQ(vf_envio()["proximo_envio"].get<double>(), ahora());

    // The summary and the top-bar notice read what the pass stored.
    const auto res = verifactu::resumen();
    EXPECT_EQ(res.pendientes, 1);
    EXPECT_EQ(res.rechazados, 1);
    EXPECT_EQ(res.aceptado_errores, 1);
    EXPECT_EQ(res.problemas.size(), 2u);
    // The problems are the rejected record and the one accepted with errors, and the later one
    // comes first.
    EXPECT_EQ(res.problemas[0]["numserie"].texto(), QStringLiteral("F2025S3"));
    EXPECT_EQ(res.ultimo_error, QString());
    // One invoice, although two have problems: a record accepted with errors does not enter this
    // notice.
    EXPECT_EQ(verifactu::aviso(),
              QStringLiteral("VeriFactu: 1 factura rechazada por Hacienda. Mira Configuración → VeriFactu."));
    db::ejecutar("UPDATE vf_registro SET estado = 'rechazado' WHERE id = 1");
    EXPECT_EQ(verifactu::aviso(),
              QStringLiteral("VeriFactu: 2 facturas rechazadas por Hacienda. Mira Configuración → VeriFactu."));
    // Switching VeriFactu off silences the notice, while the summary goes on counting the records.
    db::ajustar(QStringLiteral("vf_activo"), false);
    EXPECT_EQ(verifactu::aviso(), std::nullopt);
    EXPECT_EQ(verifactu::resumen().rechazados, 2);
}

// Runs one failing pass after another on the same two records. They must stay pending, with one
// more attempt each time, the error stored and the next turn a minute away.
TEST_F(Envio, FallosDejanLosRegistrosPendientes) {
    cobros(2);
    pruebas::Servidor sin_cert_cliente;  // plain HTTP: a TLS client finds no TLS there
    struct Caso {
        const char* nombre;
        pruebas::Contestacion c;
        QString error;
    };
    // For an HTTP error the message carries the fault's text or, failing that, the page's text.
    // Tags go without a space in their place, so "Proxy" and "Bad   gateway" join up, and the
    // contents of style, script and comments go too, whatever the case of the tag. With status 200
    // the parser's own errors appear. Bytes that are not UTF-8 are replaced while decoding and
    // leave valid XML without a result.
    const Caso casos[] = {
        {"fallo SOAP", {500, "<soapenv:Envelope><soapenv:Body><soapenv:Fault><faultcode>env:Client</faultcode>"
                             "<faultstring>XML mal formado</faultstring></soapenv:Fault></soapenv:Body></soapenv:Envelope>"},
         QStringLiteral("La AEAT respondió 500: XML mal formado")},
        {"503 vacío", {503, ""}, QStringLiteral("La AEAT respondió 503: ")},
        {"página HTML", {502, "<html><head><title>Proxy</title></head><body><h1>Bad   gateway</h1></body></html>"},
         QStringLiteral("La AEAT respondió 502: ProxyBad   gateway")},
        {"página HTML con estilo",
         {503, "<html><head><title>503 Service Unavailable</title><style type=\"text/css\">p{x:1}</style>"
               "<!-- <p>nota</p> --><SCRIPT>var a = '<b>';</SCRIPT></head><body><p>Vuelva más tarde</p><style>\nbody{y:2}</body></html>"},
         QStringLiteral("La AEAT respondió 503: 503 Service UnavailableVuelva más tarde")},
        {"HTML como éxito", {200, "<html><body><p>Hola<br></body></html>"},
         QStringLiteral("Respuesta de la AEAT no válida")},
        {"fallo SOAP como éxito", {200, "<s:Envelope xmlns:s=\"x\"><s:Body><s:Fault><faultstring>No</faultstring>"
                                        "</s:Fault></s:Body></s:Envelope>"},
         QStringLiteral("Respuesta de la AEAT sin resultado")},
        {"no UTF-8", {200, QByteArray("<a>\xff\xfe</a>")}, QStringLiteral("Respuesta de la AEAT sin resultado")},
    };
    int intentos = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ya_toca();
        servidor->contestar({c.c});
        const auto r = verifactu::procesar();
        ++intentos;
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.enviados, 0);
        for (const auto& f : registros()) {
            EXPECT_EQ(f["estado"].texto(), QStringLiteral("pendiente"));
            EXPECT_EQ(f["intentos"].entero(), intentos);
        }
        EXPECT_EQ(vf_envio()["ultimo_error"], c.error.toStdString());
        EXPECT_DOUBLE_EQ(vf_envio()["proximo_envio"].get<double>(), ahora() + 60);
        // No pass in this loop succeeds, and a failure must not be recorded as a last send.
        EXPECT_FALSE(vf_envio().contains("ultimo_envio"));
    }

    // A server that never answers: the short time-out of this test ends the wait.
    ya_toca();
    // The answer is held for 4 seconds, longer than the 2 seconds of standstill the fixture
    // allows.
    servidor->contestar({{200, "", 4}});
    auto r = verifactu::procesar();
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->startsWith(QStringLiteral("Sin conexión con la AEAT: "))) << r.error->toStdString();

    // A peer that speaks no TLS, and one whose certificate is not trusted: the owner reads what to
    // check, libcurl's words after it.
    const QString segura = QStringLiteral("Sin conexión con la AEAT: la conexión segura falló; comprueba que la fecha "
                                          "y la hora del ordenador son correctas y que el certificado digital está al "
                                          "día (");
    pruebas::red_de_pruebas().puerto = sin_cert_cliente.puerto();
    ya_toca();
    r = verifactu::procesar();
    ASSERT_TRUE(r.error);
    // It waits for a request that never comes, or drops the greeting.
    EXPECT_TRUE(r.error->startsWith(segura) ||
                r.error->startsWith(QStringLiteral("Sin conexión con la AEAT: el servidor tardó demasiado en contestar; "
                                                   "comprueba la conexión a internet y vuelve a intentarlo (")))
        << r.error->toStdString();
    EXPECT_TRUE(r.error->endsWith(u')')) << r.error->toStdString();
    // The right server again, but with no CA given, so its certificate cannot be verified.
    pruebas::red_de_pruebas() = {servidor->puerto(), QString()};
    ya_toca();
    r = verifactu::procesar();
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->startsWith(segura)) << r.error->toStdString();
    // Nobody listening.
    pruebas::red_de_pruebas().puerto = puerto_cerrado();
    ya_toca();
    r = verifactu::procesar();
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->startsWith(QStringLiteral("Sin conexión con la AEAT: no se pudo conectar con el servidor; "
                                                   "comprueba la conexión a internet y vuelve a intentarlo más tarde (")))
        << r.error->toStdString();
    pruebas::red_de_pruebas() = {servidor->puerto(), QString()};
    // The loop's seven attempts plus four that failed in the connection: the silent server, the
    // one without TLS, the untrusted one and the closed port. That makes 11, so a pass that never
    // reached the agency counts as well.
    EXPECT_EQ(registros()[0]["intentos"].entero(), intentos + 4);

    // Without a certificate nothing is sent.
    const QStringList privado = QDir(verifactu::_carpeta_privada()).entryList(QDir::Files);
    db::ejecutar("DELETE FROM ajustes WHERE clave = 'vf_cert'");
    ya_toca();
    EXPECT_EQ(verifactu::procesar().error, QStringLiteral("Falta el certificado digital"));
    EXPECT_EQ(QDir(verifactu::_carpeta_privada()).entryList(QDir::Files), privado);
}

// A reply too big, a peer that stalls and one that trickles end the pass with their own message.
TEST_F(Envio, LaRespuestaTieneTamanoYTiempoAcotados) {
    cobros(1);
    // 1 MB, sixteen times the 64 KB that the first cases allow.
    const QByteArray grande(1024 * 1024, 'x');
    struct Caso {
        const char* nombre;
        pruebas::Contestacion c;
        verifactu::LimitesEnvio limites;
        QString error;
    };
    const QString enorme = QStringLiteral("La respuesta de la AEAT es demasiado grande (más de 64 KB)");
    // The size limit holds with or without a declared length and takes precedence over a 503. A
    // reply padded to exactly 65,536 bytes is accepted; it names an invoice that was not charged,
    // so the record stays pending there too. In the trickle the total of 3 seconds ends it well
    // before the standstill limit of 30, and in the stall 2 seconds of silence end it well before
    // the total of 30.
    const Caso casos[] = {
        {"grande con su largo", {200, grande}, {.respuesta = 64 * 1024}, enorme},
        {"grande sin largo", {200, grande, 0, 0, true}, {.respuesta = 64 * 1024}, enorme},
        {"error grande", {503, grande, 0, 0, true}, {.respuesta = 64 * 1024}, enorme},
        {"cabe justo", {200, pruebas::respuesta_aeat({{"F2025S9", "Correcto"}}).leftJustified(64 * 1024, ' ')},
         {.respuesta = 64 * 1024},
         {}},
        // One byte a second never looks stalled: the whole request's time ends it.
        {"goteo", {200, pruebas::respuesta_aeat({{"F2025S1", "Correcto"}}), 0, 1000},
         {.total = 3, .conexion = 10, .parada = 30},
         QStringLiteral("Sin conexión con la AEAT: la respuesta no llegó entera en 3 segundos")},
        {"parada", {200, "", 3}, {.total = 30, .conexion = 10, .parada = 2},
         QStringLiteral("Sin conexión con la AEAT: la conexión se quedó parada 2 segundos")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        ya_toca();
        servidor->contestar({c.c});
        // Each case replaces all the limits: fields it does not name take their defaults, not
        // those of the case before.
        verifactu::fijar_limites_envio(c.limites);
        const auto r = verifactu::procesar();
        EXPECT_EQ(r.error.value_or(QString()), c.error);
        EXPECT_EQ(r.enviados, 0);
        EXPECT_EQ(registros()[0]["estado"].texto(), QStringLiteral("pendiente"));
    }
    // One request per case: a pass cut short by a limit does not try again by itself.
    EXPECT_EQ(servidor->peticiones().size(), std::size(casos));
}

// A batch carries one issuer in its header, so records made before and after the company's tax
// number changes cannot share one. The first pass sends the two old ones and the second the new
// one.
TEST_F(Envio, UnLotePorNifDelEmisor) {
    cobros(2);
    db::ejecutar("UPDATE empresa SET cifnif = 'A11111119', nombre = 'Nueva & SL'");
    cobros(1);
    // The same answer serves both passes. It names all three invoices, yet the first pass counts
    // only the two it sent. The wait of 0 lets the second pass follow at once.
    servidor->contestar({{200, pruebas::respuesta_aeat({{"F2025S1", "Correcto"}, {"F2025S2", "Correcto"}, {"F2025S3", "Correcto"}}, "0")}});
    EXPECT_EQ(verifactu::procesar().enviados, 2);
    EXPECT_EQ(verifactu::procesar().enviados, 1);
    const auto p = servidor->peticiones();
    ASSERT_EQ(p.size(), 2u);
    // The first batch still carries the old name and number, although the company's row has
    // already changed: the issuer belongs to the record. The second batch shows the new name with
    // its & escaped.
    EXPECT_TRUE(p[0].cuerpo.contains(
        "<sf:ObligadoEmision><sf:NombreRazon>Bar Pepe</sf:NombreRazon><sf:NIF>B12345674</sf:NIF></sf:ObligadoEmision>"));
    EXPECT_EQ(p[0].cuerpo.count("<sfLR:RegistroFactura>"), 2);
    EXPECT_TRUE(p[1].cuerpo.contains(
        "<sf:ObligadoEmision><sf:NombreRazon>Nueva &amp; SL</sf:NombreRazon><sf:NIF>A11111119</sf:NIF></sf:ObligadoEmision>"));
    EXPECT_EQ(p[1].cuerpo.count("<sfLR:RegistroFactura>"), 1);
    EXPECT_EQ(verifactu::resumen().pendientes, 0);
}

TEST_F(Envio, ElSimuladorSoloEnPruebas) {
    cobros(1);
    // Built without certificates, so it speaks plain HTTP, and its address is stored in vf_sim.
    pruebas::Servidor simulador;
    simulador.contestar({{200, pruebas::respuesta_aeat({{"F2025S1", "Correcto"}})}});
    servidor->contestar({{200, pruebas::respuesta_aeat({{"F2025S1", "Correcto"}})}});
    db::ajustar(QStringLiteral("vf_sim"), QStringLiteral("http://127.0.0.1:%1/sim").arg(simulador.puerto()).toStdString());

    // Production ignores the simulator: the batch goes to the agency's production endpoint.
    db::ajustar(QStringLiteral("vf_modo"), "produccion");
    EXPECT_EQ(verifactu::procesar().enviados, 1);
    EXPECT_TRUE(simulador.peticiones().empty());
    ASSERT_EQ(servidor->peticiones().size(), 1u);
    EXPECT_TRUE(servidor->peticiones()[0].cabeceras.contains("\r\nHost: www1.agenciatributaria.gob.es\r\n"));

    // In test mode the simulator takes it, with no certificate needed.
    cobros(1);
    simulador.contestar({{200, pruebas::respuesta_aeat({{"F2025S2", "Correcto"}})}});
    db::ajustar(QStringLiteral("vf_modo"), "pruebas");
    // Removing the certificate proves that the simulator's path does not need it. The same removal
    // stops a pass to the agency with an error.
    db::ejecutar("DELETE FROM ajustes WHERE clave = 'vf_cert'");
    ya_toca();
    EXPECT_EQ(verifactu::procesar().enviados, 1);
    ASSERT_EQ(simulador.peticiones().size(), 1u);
    EXPECT_TRUE(simulador.peticiones()[0].cabeceras.startsWith("POST /sim HTTP/1.1"));
    EXPECT_EQ(servidor->peticiones().size(), 1u);
}

// The limit is one hour, measured at the fixture's 10:00: a record from 09:01 is 59 minutes old
// and gives no notice, and one from 08:59 is 61 minutes old and does.
TEST_F(Envio, AvisoDePendientesAntiguos) {
    cobros(1);
    db::ejecutar("UPDATE vf_registro SET creado = '2025-03-01 09:01:00'");
    EXPECT_EQ(verifactu::aviso(), std::nullopt);
    db::ejecutar("UPDATE vf_registro SET creado = '2025-03-01 08:59:00'");
    const QString sin_red = QStringLiteral("VeriFactu: hay facturas sin enviar a Hacienda desde hace más de "
                                           "1 hora. ¿Hay conexión a internet?");
    EXPECT_EQ(verifactu::aviso(), sin_red);
    // Sent the day before, so it does not count among today's. The last send stays empty because
    // it comes from what a pass stores, not from the sending times of the records.
    db::ejecutar("UPDATE vf_registro SET estado = 'aceptado_errores', enviado_en = '2025-02-28 23:00:00'");
    EXPECT_EQ(verifactu::aviso(), std::nullopt);
    const auto r = verifactu::resumen();
    EXPECT_EQ(r.aceptado_errores, 1);
    EXPECT_EQ(r.enviados_hoy, 0);
    EXPECT_FALSE(r.ultimo_envio);
}

TEST_F(Envio, AvisoDeUnEnvioRetenidoPorOtroPrograma) {
    // Held back by another program's claim, the notice says so; by a claim of this program's own
    // pass, or by one run out, it still asks about the connection.
    cobros(1);
    db::ejecutar("UPDATE vf_registro SET creado = '2025-03-01 08:59:00'");
    const QString sin_red = QStringLiteral("VeriFactu: hay facturas sin enviar a Hacienda desde hace más de "
                                           "1 hora. ¿Hay conexión a internet?");
    // A claim 10 seconds old is still live and was not made by a pass of this program, which is
    // what changes the wording.
    db::ejecutar("UPDATE vf_registro SET reservado = ?", {pruebas::reserva_de_hace(10)});
    EXPECT_EQ(verifactu::aviso(), QStringLiteral("VeriFactu: hay facturas sin enviar a Hacienda desde hace más de "
                                                 "1 hora. Las está enviando otro programa Tamiset TPV con estos "
                                                 "mismos datos: espera a que termine."));
    // An age of exactly reserva_segundos() has already run out, so the limit itself no longer
    // belongs to the claim.
    db::ejecutar("UPDATE vf_registro SET reservado = ?", {pruebas::reserva_de_hace(verifactu::reserva_segundos())});
    EXPECT_EQ(verifactu::aviso(), sin_red);

    // Without this the rest would depend on the old claim. The record has to be free, so that this
    // program's own pass makes the claim that the handler then sees.
    db::ejecutar("UPDATE vf_registro SET reservado = NULL");
    // The agency's stand-in runs in this process: it reads the notice while this pass waits for it.
    std::mutex m;
    // Written by the server's handler and read by the test, both under the mutex. It stays empty
    // if the handler never ran, and then the last check fails.
    std::optional<QString> durante;
    servidor->contestar_con([&](const pruebas::Peticion& p) {
        const auto aviso = verifactu::aviso();
        db::soltar();
        std::lock_guard g(m);
        durante = aviso;
        return pruebas::aceptar_todo(p);
    });
    ya_toca();
    EXPECT_EQ(verifactu::procesar().enviados, 1);
    std::lock_guard g(m);
    EXPECT_EQ(durante, sin_red);
}

// A clock set forward and then corrected never holds the sender back: the next send stays within
// the wait that set it (a failure's minute, or the agency's own wait) of the corrected clock.
TEST_F(Envio, ElTurnoSobreviveAUnRelojAdelantadoYCorregido) {
    struct Caso {
        const char* nombre;
        pruebas::Contestacion adelantada;  // the agency's answer to the pass under the clock set forward
        double espera;
    };
    // The second answer has no lines, just a wait of 120 seconds. Both cases therefore leave the
    // charge pending and differ only in the wait they set.
    const Caso casos[] = {
        {"un fallo: un minuto", {503, ""}, 60},
        {"la espera de la agencia", {200, pruebas::respuesta_aeat({}, "120")}, 120},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        pruebas::fijar_hora(QStringLiteral("2027-12-19 12:00:00"));
        // The case before leaves a turn of its own behind, which could hold this pass back.
        ya_toca();
        cobros(1);
        servidor->contestar({c.adelantada});
        verifactu::procesar();
        ASSERT_DOUBLE_EQ(vf_envio()["proximo_envio"].get<double>(), ahora() + c.espera);
        const std::size_t peticiones = servidor->peticiones().size();

        // The stored turn is now a year ahead. The pass sends nothing yet, but it brings the turn
        // down to the corrected time plus the original wait: 11:06 after the failure, 11:07 after
        // the agency's 120 seconds.
        pruebas::fijar_hora(QStringLiteral("2026-12-19 11:05:00"));  // corrected, with the charge above still to send
        EXPECT_EQ(verifactu::procesar().enviados, 0);
        EXPECT_EQ(servidor->peticiones().size(), peticiones);
        EXPECT_DOUBLE_EQ(vf_envio()["proximo_envio"].get<double>(), ahora() + c.espera);
        EXPECT_DOUBLE_EQ(*verifactu::resumen().proximo_envio, ahora() + c.espera);

        // One second past the shortened wait, when the record must go out.
        const QDateTime luego = util::ahora().addSecs(static_cast<int>(c.espera) + 1);
        util::fijar_reloj([luego] { return luego; });
        // The number is read from the database because this test charges under another year, so it
        // is not one of the F2025 codes used elsewhere. It relies on a single record being
        // pending.
        const QString pendiente = (*db::uno("SELECT numserie FROM vf_registro WHERE estado = 'pendiente'"))[0].texto();
        servidor->contestar({{200, pruebas::respuesta_aeat({{pendiente.toUtf8(), "Correcto"}})}});
        EXPECT_EQ(verifactu::procesar().enviados, 1);
        EXPECT_EQ(servidor->peticiones().size(), peticiones + 1);
        // Leaves the next case with just one pending record, its own.
        db::ejecutar("DELETE FROM vf_registro");
    }
}

}  // namespace

namespace {

// Checks the background sender in real time, not with the program's clock. One sender is stopped
// before its first pass and the other is left to make it.
TEST_F(Envio, ElHiloEsperaCincoSegundosYParaAlPedirlo) {
    cobros(1);
    servidor->contestar({{200, pruebas::respuesta_aeat({{"F2025S1", "Correcto"}})}});
    verifactu::EnvioVerifactu parado;
    parado.start();
    parado.parar().set();  // stopped during its first wait: never passes
    verifactu::EnvioVerifactu envio(3600);
    // Taken before the start, so the time measured cannot come out shorter than the real wait.
    const auto inicio = std::chrono::steady_clock::now();
    envio.start();
    pruebas::esperar_a([&] { return !servidor->peticiones().empty(); });
    // Seen after it came, so no sooner than the first pass: however loaded the machine, 5 s on.
    const auto visto = std::chrono::steady_clock::now();
    ASSERT_EQ(servidor->peticiones().size(), 1u);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(visto - inicio).count(), 5000);
    envio.parar().set();
    // Let the pass store its answer before the database closes.
    pruebas::esperar_a([] { return verifactu::resumen().pendientes == 0; });
    // Still one request in all, so the sender that was stopped early sent nothing in the meantime.
    EXPECT_EQ(servidor->peticiones().size(), 1u);
    EXPECT_EQ(verifactu::resumen().pendientes, 0);
}

}  // namespace
