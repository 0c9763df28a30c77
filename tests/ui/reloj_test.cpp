// The clock before an invoice, on screen: the date in words asked before a charge or a refund
// far after the last invoice, and an administrator's yes that lets the till go on after an
// invoice dated ahead, against the real services.
#include "base_ui.h"

#include "tpv/facturas.h"
#include "tpv/negocio.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/identificar.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/ventana.h"
#include "tpv/ventas.h"

#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>

#include <nlohmann/json.hpp>

using namespace tpv;
using namespace tpv::ui;

namespace {

long long contar(const QString& sql) { return (*db::uno(sql))[0].entero(); }
// Everything a charge, a refund or a confirmation writes.
long long filas_escritas() {
    return contar(QStringLiteral("SELECT (SELECT COUNT(*) FROM facturas) + (SELECT COUNT(*) FROM tpv_cobro) + "
                                 "(SELECT COUNT(*) FROM tpv_impresion) + (SELECT COUNT(*) FROM tpv_registro) + "
                                 "(SELECT COUNT(*) FROM ajustes WHERE clave = 'reloj_confirmado')"));
}

void a_las(const QDateTime& t) { util::fijar_reloj([t] { return t; }); }

// What the question box showed, and the answer given by a tap on one of its buttons.
struct Visto {
    QString texto;
    QStringList botones;
    int alto_minimo = 0;  // of its shortest button
    bool delante = false;
};

// Answers the next question box with a tap on `respuesta`, noting what it showed.
void contestar(Visto& visto, const QString& respuesta) {
    pruebas::al_abrirse([&visto, respuesta](QWidget* w) {
        auto* caja = qobject_cast<QMessageBox*>(w);
        QVERIFY(caja);
        visto.texto = caja->text();
        visto.delante = QApplication::activeModalWidget() == caja && caja->isVisible();
        visto.alto_minimo = 1000;
        for (QAbstractButton* b : caja->buttons()) {
            visto.botones << b->text();
            visto.alto_minimo = std::min(visto.alto_minimo, b->height());
        }
        QPushButton* b = pruebas::boton_de(caja, respuesta);
        QVERIFY(b);
        b->click();
    });
}

// The question was in front, with these buttons, each one a finger can hit.
void a_la_vista(const Visto& visto, const QStringList& botones) {
    QCOMPARE(visto.botones, botones);
    QVERIFY(visto.delante);
    QVERIFY(visto.alto_minimo >= comun::ALTO_TACTIL);
}

}  // namespace

class RelojTest : public QObject {
    Q_OBJECT

    std::unique_ptr<pruebas::Entorno> entorno;
    std::unique_ptr<VentanaPrincipal> ventana;
    negocio::Operador admin;
    QString referencia;

    std::int64_t ticket() {
        const std::int64_t id = ventas::abrir_cuenta();
        ventas::anadir_linea(id, referencia, 1, std::nullopt);
        return id;
    }
    // Charges a new ticket through the payment dialog as `op`, 50 € in cash.
    void cobrar_en_pantalla(const negocio::Op& op) {
        const std::int64_t id = ticket();
        cobro::DialogoCobro d(ventana.get(), op, ventas::total_cuenta(id), {.idcuenta = id});
        d.ef->setText(QStringLiteral("50"));
        d.cobrar();
    }
    QString aviso() const { return pruebas::aviso(*ventana); }
    // The window at the sizes of the counter's screens, with the floating notice over it (a
    // window of its own), for a person to look at.
    void capturar(const QString& nombre) {
        QDir().mkpath(QStringLiteral("/work/capturas/fecha"));
        const QSize antes = ventana->size();
        auto* notice = ventana->findChild<QLabel*>(QStringLiteral("alerta"));
        for (const QSize t : {QSize(1024, 680), QSize(1366, 768), QSize(1920, 1080)}) {
            ventana->resize(t);
            QTRY_COMPARE(ventana->size(), t);
            QApplication::processEvents();
            QPixmap imagen = ventana->grab();
            if (notice && notice->isVisible()) {
                QPainter p(&imagen);
                p.drawPixmap(notice->mapToGlobal(QPoint()) - ventana->mapToGlobal(QPoint()), notice->grab());
            }
            imagen.save(QStringLiteral("/work/capturas/fecha/%1-%2x%3.png").arg(nombre).arg(t.width()).arg(t.height()));
        }
        ventana->resize(antes);
    }

private slots:
    void initTestCase() { pruebas::cargar_tema(); }

    void init() {
        entorno = std::make_unique<pruebas::Entorno>();
        ventana = std::make_unique<VentanaPrincipal>();
        ventana->resize(1024, 680);
        ventana->show();
        pruebas::instalar(QStringLiteral("bar"));
        a_las(QDateTime(QDate(2026, 12, 19), QTime(10, 0)));
        admin = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
        ventas::abrir_caja(QStringLiteral("100"), admin);
        referencia = negocio::productos().at(0)["referencia"].texto();
        ventas::cobrar(ticket(), QStringLiteral("50"), QString(), std::nullopt, false, false, admin);
    }
    void cleanup() {
        ventana.reset();
        entorno.reset();
    }

    // A year ahead: the cashier is asked the date in words; no writes nothing, yes charges.
    void fecha_muy_posterior_se_pregunta() {
        a_las(QDateTime(QDate(2027, 12, 19), QTime(12, 0)));
        const long long antes = filas_escritas();
        Visto no;
        contestar(no, QStringLiteral("Cancelar"));
        cobrar_en_pantalla(admin);
        QCOMPARE(no.texto, QStringLiteral("¿Es correcta la fecha 19/12/2027? La última factura es del 19/12/2026"));
        a_la_vista(no, {QStringLiteral("Sí, es correcta"), QStringLiteral("Cancelar")});
        QCOMPARE(filas_escritas(), antes);

        Visto si;
        contestar(si, QStringLiteral("Sí, es correcta"));
        cobrar_en_pantalla(admin);
        QCOMPARE(si.texto, no.texto);
        QVERIFY(aviso().startsWith(QStringLiteral("Cobrado F2027S1")));
    }

    // The same question before a refund from the charged tickets.
    void rectificar_tambien_pregunta() {
        a_las(QDateTime(QDate(2027, 12, 19), QTime(12, 0)));
        ventana->operador = admin;
        const auto venta = *db::uno(QStringLiteral("SELECT c.id, f.idfactura, f.codigo FROM tpv_cobro c "
                                                   "JOIN facturas f USING (idfactura)"));
        listas::DialogoRectificar d(ventana.get(), {venta[0].entero(), venta[1].entero(), venta[2].texto(), {}});
        const long long antes = filas_escritas();
        Visto no;
        contestar(no, QStringLiteral("Cancelar"));
        d.enviar(std::nullopt);
        QCOMPARE(no.texto, QStringLiteral("¿Es correcta la fecha 19/12/2027? La última factura es del 19/12/2026"));
        QCOMPARE(filas_escritas(), antes);
        QVERIFY(!d.enviando);

        Visto si;
        contestar(si, QStringLiteral("Sí, es correcta"));
        d.enviar(std::nullopt);
        QVERIFY2(aviso().startsWith(QStringLiteral("Rectificativa F2027R1 por ")), qPrintable(aviso()));
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM facturas WHERE codigo = 'F2027R1'")), 1LL);
    }

    // After an invoice dated a year ahead and the clock put right: a cashier is refused, an
    // administrator is asked once (naming the invoice and how to correct it), and after a yes
    // the till sells by the real clock and the top bar stops saying the clock is behind.
    void el_administrador_confirma_el_reloj_corregido() {
        a_las(QDateTime(QDate(2027, 12, 19), QTime(12, 0)));
        ventas::cobrar(ticket(), QStringLiteral("50"), QString(), std::nullopt, false, false, admin, QDate(2027, 12, 19));
        a_las(QDateTime(QDate(2026, 12, 19), QTime(11, 5)));
        ventana->tic();
        QVERIFY(!ventana->aviso_reloj->isHidden());
        // Neither the bar nor the cashier is told the clock is behind: an invoice is ahead, and an
        // administrator confirms the date by tapping that notice.
        QCOMPARE(ventana->aviso_reloj->text(), QStringLiteral("Factura con fecha adelantada"));
        const QString atrasado = QStringLiteral(
            "La última factura (19/12/2027 12:00) es posterior a la fecha del ordenador (19/12/2026 11:05). Si la "
            "fecha del ordenador es la correcta, pide a un administrador que pulse «Factura con fecha adelantada», "
            "arriba, y la confirme con su PIN; si no, corrígela antes de cobrar");
        QCOMPARE(ventana->aviso_reloj->toolTip(), atrasado);

        const long long antes = filas_escritas();
        const negocio::Operador cajero{QStringLiteral("luis"), QStringLiteral("Luis"), false, false, {}};
        ventana->operador = cajero;  // at the sale screen, as the cashier sees it
        ventana->ir(QStringLiteral("tpv"), {.nuevo = true});
        cobrar_en_pantalla(cajero);  // no question for a cashier: the refusal, word for word
        QCOMPARE(aviso(), atrasado);
        QCOMPARE(filas_escritas(), antes);
        capturar(QStringLiteral("cajero"));
        ventana->findChild<QLabel*>(QStringLiteral("alerta"))->hide();  // as it is once the notice goes
        capturar(QStringLiteral("cajero-sin-aviso"));

        Visto no;
        contestar(no, QStringLiteral("Cancelar"));
        cobrar_en_pantalla(admin);
        QCOMPARE(no.texto, *facturas::pregunta_adelanto());
        QVERIFY(no.texto.startsWith(QStringLiteral("La factura F2027S1 tiene fecha 19/12/2027 12:00")));
        QVERIFY(no.texto.contains(QStringLiteral("anula F2027S1 con una factura rectificativa desde Tickets")));
        a_la_vista(no, {QStringLiteral("Sí, la fecha es correcta"), QStringLiteral("Cancelar")});
        QCOMPARE(filas_escritas(), antes);

        Visto si;
        contestar(si, QStringLiteral("Sí, la fecha es correcta"));
        cobrar_en_pantalla(admin);
        QVERIFY2(aviso().startsWith(QStringLiteral("Cobrado F2026S2")), qPrintable(aviso()));
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM tpv_registro WHERE accion = 'reloj' AND nick = 'admin'")),
                 1LL);
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM facturas WHERE codigo = 'F2027S1'")), 1LL);
        ventana->tic();
        QVERIFY(ventana->aviso_reloj->isHidden());

        // Asked once: the next charge goes straight through.
        cobrar_en_pantalla(admin);
        QVERIFY(aviso().startsWith(QStringLiteral("Cobrado F2026S3")));
    }

    // With a cashier signed in, a tap on the top bar's notice asks an administrator's PIN and then
    // the question; a yes lifts the refusal for the cashier.
    void el_aviso_de_la_barra_lleva_a_confirmar() {
        a_las(QDateTime(QDate(2027, 12, 19), QTime(12, 0)));
        ventas::cobrar(ticket(), QStringLiteral("50"), QString(), std::nullopt, false, false, admin, QDate(2027, 12, 19));
        a_las(QDateTime(QDate(2026, 12, 19), QTime(11, 5)));
        const QString luis = negocio::crear_empleado(QStringLiteral("Luis"), QStringLiteral("5678"));
        ventana->operador = negocio::identificar(luis, QStringLiteral("5678"));
        ventana->tic();
        QVERIFY(ventana->aviso_reloj->isVisible());

        bool solo_admin = false;
        Visto si;
        pruebas::al_abrirse<DialogoIdentificar>([&](DialogoIdentificar* d) {
            solo_admin = d->solo_admin;
            contestar(si, QStringLiteral("Sí, la fecha es correcta"));
            d->elegir(d->usuarios.front());
            for (const QChar c : QStringLiteral("1234")) d->pulsar(QString(c));
        });
        QTest::mouseClick(ventana->aviso_reloj, Qt::LeftButton);
        QVERIFY(solo_admin);
        QVERIFY(si.texto.startsWith(QStringLiteral("La factura F2027S1 tiene fecha 19/12/2027 12:00")));
        QCOMPARE(aviso(), QStringLiteral("Fecha del ordenador confirmada"));
        QVERIFY(ventana->aviso_reloj->isHidden());
        QCOMPARE(contar(QStringLiteral("SELECT COUNT(*) FROM tpv_registro WHERE accion = 'reloj' AND nick = 'admin'")),
                 1LL);
        QVERIFY(!facturas::aviso_reloj());
    }
};

QTEST_MAIN(RelojTest)
#include "reloj_test.moc"
