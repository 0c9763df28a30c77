// Takes screenshots of the screens on a real display (run under Xvfb by capturas.sh):
// each scene is built on a fresh data folder, shown, grabbed from the screen and saved as PNG.
#include "tpv/citas.h"
#include "tpv/db.h"
#include "tpv/hosteleria.h"
#include "tpv/negocio.h"
#include "tpv/ticket.h"
#include "tpv/ui/agenda.h"
#include "tpv/ui/bienvenida.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/identificar.h"
#include "tpv/ui/papel.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/ventana.h"
#include "tpv/ui_rutas.h"
#include "tpv/ventas.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>

using namespace tpv;
using namespace tpv::ui;

namespace {

QString carpeta_salida;
QString sufijo;

void esperar(int ms) {
    QEventLoop bucle;
    QTimer::singleShot(ms, &bucle, &QEventLoop::quit);
    bucle.exec();
}

void capturar(const QString& nombre) {
    esperar(400);
    const QString ruta = QDir(carpeta_salida).filePath(nombre + "-" + sufijo + ".png");
    QGuiApplication::primaryScreen()->grabWindow(0).save(ruta);
    std::cout << ruta.toStdString() << std::endl;
}

// Runs `escena` while a modal dialog is open: the dialog is grabbed and then closed.
void capturar_modal(const QString& nombre, const std::function<void()>& abrir) {
    QTimer::singleShot(300, [nombre] {
        capturar(nombre);
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    abrir();
}

negocio::Operador instalar(const QString& tipo) {
    negocio::instalar(QStringLiteral("Bar Casa Pepe S.L."), QStringLiteral("B12345678"),
                      QStringLiteral("Calle Mayor 1, Valencia"), QStringLiteral("Ana García"), QStringLiteral("1234"),
                      tipo);
    return negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
}

ticket::Documento recibo(const negocio::Operador& op) {
    ventas::abrir_caja(100.0, op);
    const auto id = ventas::abrir_cuenta();
    const auto productos = negocio::productos();
    ventas::anadir_linea(id, productos.at(0)["referencia"].texto(), 2, std::nullopt);
    ventas::anadir_linea(id, productos.at(3)["referencia"].texto(), 1, std::nullopt);
    ventas::anadir_linea(id, productos.at(5)["referencia"].texto(), 1, std::nullopt);
    const auto r = ventas::cobrar(id, 20.0, 0.0, std::nullopt, false, false, op);
    util::Json d = ventas::_datos_venta(r["idfactura"].get<std::int64_t>(), 20.0, 0.0);
    d["qr"] = "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345678&numserie=T2025-000001"
              "&fecha=01-03-2025&importe=12.50";
    return ticket::venta_datos(d);
}

void escenas_base(VentanaPrincipal& v) {
    // First run, with a type chosen and the fields half filled.
    auto* b = static_cast<BienvenidaVista*>(v.vista(QStringLiteral("bienvenida")));
    capturar(QStringLiteral("bienvenida"));
    b->elegir_tipo(QStringLiteral("bar"));
    b->nombre->setText(QStringLiteral("Bar Casa Pepe S.L."));
    b->admin->setText(QStringLiteral("Ana García"));
    b->pin->setText(QStringLiteral("1234"));
    capturar(QStringLiteral("bienvenida-rellena"));

    const negocio::Operador op = instalar(QStringLiteral("bar"));
    negocio::crear_empleado(QStringLiteral("Luis Martínez"), QStringLiteral("5678"));
    negocio::crear_empleado(QStringLiteral("Marta <b>Ruiz</b>"), QStringLiteral("4321"));
    v.ir(QStringLiteral("menu"));
    capturar(QStringLiteral("menu-bar"));
    QTimer::singleShot(200, [] {
        if (auto* d = qobject_cast<DialogoIdentificar*>(QApplication::activeModalWidget())) {
            d->bots.value(QStringLiteral("emp-luis-martinez"))->click();
            d->pulsar(QStringLiteral("5"));
            d->pulsar(QStringLiteral("6"));
        }
    });
    capturar_modal(QStringLiteral("identificar"), [&] { v.con_operador(false, [] {}); });
    v.operador = op;
    v.pintar_operador();
    capturar(QStringLiteral("menu-bar-admin"));

    capturar_modal(QStringLiteral("dialogo-teclado"), [&] {
        comun::Dialogo d(&v, QStringLiteral("Cobrar"), 460);
        auto* total = comun::etiqueta(QStringLiteral("Total: 12,50 €"), {.nombre = "titulo"});
        d.anadir(total);
        auto* entregado = new QLineEdit(QStringLiteral("20"));
        entregado->setProperty("clase", "activo");
        d.anadir(comun::campo(QStringLiteral("Entregado"), entregado));
        d.anadir(new comun::Teclado({"7", "8", "9", "4", "5", "6", "1", "2", "3", ",", "0", "⌫"},
                                    {.alto = 60, .tecla_c_abajo = true}));
        d.boton(QStringLiteral("Cancelar"));
        d.boton(QStringLiteral("Confirmar cobro"), [] {}, true);
        d.exec();
    });

    const ticket::Documento doc = recibo(op);
    for (int ancho : {80, 58}) {
        capturar_modal(QStringLiteral("papel-%1mm").arg(ancho), [&] {
            comun::Dialogo d(&v, QStringLiteral("Ticket · papel de %1 mm").arg(ancho), ancho == 58 ? 400 : 520);
            d.anadir(papel::vista(doc, ancho));
            d.boton(QStringLiteral("Cerrar"), [&d] { d.accept(); }, true);
            d.exec();
        });
    }
    capturar_modal(QStringLiteral("confirmar"), [&] {
        comun::alerta(QStringLiteral("Cobrado T2025-000001. Cambio: 7,50 €"));
        comun::confirmar(&v, QStringLiteral("¿Cerrar el programa del TPV?"), QStringLiteral("Cerrar"));
    });
}

// The bar's room with tables free, just opened, waiting to be served and waiting to be paid.
void escena_sala(VentanaPrincipal& v, const negocio::Operador& op) {
    const auto productos = negocio::productos();
    const auto zona = negocio::zonas().at(0);
    const auto servida = ventas::abrir_cuenta(std::nullopt, zona.mesas.at(0).id, op);
    const auto l = ventas::anadir_linea(servida, productos.at(0)["referencia"].texto(), 3, std::nullopt);
    hosteleria::enviar(servida);
    hosteleria::servir(l, op);
    hosteleria::datos(servida, 3.0, std::nullopt, op);
    const auto pendiente = ventas::abrir_cuenta(std::nullopt, zona.mesas.at(2).id, op);
    ventas::anadir_linea(pendiente, productos.at(4)["referencia"].texto(), 2, std::nullopt);
    ventas::anadir_linea(pendiente, productos.at(6)["referencia"].texto(), 1, std::nullopt);
    hosteleria::datos(pendiente, 4.0, std::nullopt, op);
    ventas::abrir_cuenta(std::nullopt, zona.mesas.at(3).id);
    const auto barra = ventas::abrir_cuenta();
    ventas::anadir_linea(barra, productos.at(1)["referencia"].texto(), 2, std::nullopt);
    v.ir(QStringLiteral("sala"));
    capturar(QStringLiteral("sala"));
}

// A salon's day with the appointments of three professionals, then one opened in its dialog.
void escena_agenda(VentanaPrincipal& v, QTemporaryDir& datos) {
    db::cerrar();
    qputenv("TAMISET_TPV_DATOS", datos.filePath(QStringLiteral("peluqueria")).toUtf8());
    db::abrir();
    instalar(QStringLiteral("peluqueria"));
    const QString luis = negocio::crear_agente(QStringLiteral("Luis Martínez"));
    const QString marta = negocio::crear_agente(QStringLiteral("Marta Ruiz"));
    const QString pro = negocio::agentes().at(2).codagente;  // "Profesional 1"
    QString corte, tinte, barba;
    for (const auto& p : negocio::productos()) {
        const QString d = p["descripcion"].texto();
        if (d == u"Corte") corte = p["referencia"].texto();
        if (d == u"Tinte") tinte = p["referencia"].texto();
        if (d == u"Barba") barba = p["referencia"].texto();
    }
    const QString hoy = util::hoy_texto() + u' ';
    const auto cita = [&](const char* hora, int minutos, const char* nombre, const QString& ag, const QString& ref) {
        return citas::guardar_cita({.inicio = hoy + QString::fromUtf8(hora), .duracion = static_cast<double>(minutos),
                                    .codagente = ag, .nombre_cliente = QString::fromUtf8(nombre), .referencia = ref});
    };
    const auto cobrada = cita("09:30", 30, "Carmen López", luis, corte);
    cita("10:30", 90, "Rosa Pérez", luis, tinte);
    const auto senal = cita("10:00", 45, "Lucía Gómez", marta, corte);
    cita("12:15", 15, "Jorge", marta, barba);
    cita("11:00", 60, "Pilar Sánchez", pro, tinte);
    cita("13:00", 30, "Sin cita previa", {}, corte);
    db::ejecutar(QStringLiteral("UPDATE tpv_cita SET estado = 'hecha' WHERE id = ?"), {cobrada});
    db::ejecutar(QStringLiteral("UPDATE tpv_cita SET pago_estado = 'pendiente', senal = 10 WHERE id = ?"), {senal});
    v.ir(QStringLiteral("agenda"));
    capturar(QStringLiteral("agenda"));
    auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
    for (const db::Fila& c : citas::citas_del_dia(util::hoy_texto()))
        if (c["id"].entero() == senal) capturar_modal(QStringLiteral("agenda-cita"), [&] { a->dialogo_cita(c); });
    capturar_modal(QStringLiteral("agenda-cita-nueva"),
                   [&] { a->dialogo_cita(agenda::cita_nueva(util::hoy_texto(), 16 * 60, marta)); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "uso: capturas CARPETA SUFIJO" << std::endl;
        return 2;
    }
    QTemporaryDir datos;
    qputenv("TAMISET_TPV_DATOS", datos.filePath(QStringLiteral("datos")).toUtf8());
    db::abrir();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tamiset TPV"));
    carpeta_salida = QString::fromLocal8Bit(argv[1]);
    sufijo = QString::fromLocal8Bit(argv[2]);
    tema::cargar(app);
    int codigo = 0;
    QTimer::singleShot(0, [&] {
        try {
            VentanaPrincipal v;
            v.showMaximized();
            v.setGeometry(QGuiApplication::primaryScreen()->geometry());  // Xvfb has no window manager
            esperar(300);
            escenas_base(v);
            escena_sala(v, *v.operador);
            escena_agenda(v, datos);
        } catch (const std::exception& e) {
            std::cerr << "capturas: " << e.what() << std::endl;
            codigo = 1;
        }
        app.quit();
    });
    app.exec();
    db::cerrar();
    return codigo;
}
