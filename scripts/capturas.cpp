// Takes screenshots of the screens on a real display (run under Xvfb by capturas.sh):
// each scene is built on a fresh data folder, shown, grabbed from the screen and saved as PNG.
#include "tpv/actualizar.h"
#include "tpv/citas.h"
#include "tpv/copias.h"
#include "tpv/db.h"
#include "tpv/hosteleria.h"
#include "tpv/impresion.h"
#include "tpv/negocio.h"
#include "tpv/ticket.h"
#include "tpv/ui/agenda.h"
#include "tpv/ui/bienvenida.h"
#include "tpv/ui/cobro.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/config.h"
#include "tpv/ui/identificar.h"
#include "tpv/ui/listas.h"
#include "tpv/ui/papel.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/venta.h"
#include "tpv/ui/ventana.h"
#include "tpv/ui_rutas.h"
#include "tpv/ventas.h"
#include "tpv/verifactu.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QScrollArea>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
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

// The screen the scenes are laid out on: the size named by the suffix ("1366x768"), else the
// display's own.
QRect pantalla() {
    const QStringList partes = sufijo.split(u'x');
    if (partes.size() == 2 && partes[0].toInt() > 0 && partes[1].toInt() > 0)
        return {0, 0, partes[0].toInt(), partes[1].toInt()};
    return QGuiApplication::primaryScreen()->geometry();
}

void capturar(const QString& nombre) {
    esperar(400);
    const QString ruta = QDir(carpeta_salida).filePath(nombre + "-" + sufijo + ".png");
#ifdef _WIN32
    // Wine's screen reads back black: the shown windows are drawn onto the screen's picture
    // instead, the active one last.
    QImage imagen(pantalla().size(), QImage::Format_RGB32);
    imagen.fill(Qt::black);
    QPainter pintor(&imagen);
    QWidgetList ventanas;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != QApplication::activeModalWidget()) ventanas << w;
    if (QWidget* modal = QApplication::activeModalWidget()) ventanas << modal;
    for (QWidget* w : ventanas) pintor.drawPixmap(w->geometry().topLeft(), w->grab());
    pintor.end();
    imagen.save(ruta);
#else
    QGuiApplication::primaryScreen()->grabWindow(0).save(ruta);
#endif
    std::cout << ruta.toStdString() << std::endl;
}

// Runs `escena` while a modal dialog is open: the dialog is grabbed and then closed.
void capturar_modal(const QString& nombre, const std::function<void()>& abrir) {
    // A slow start (the first under Wine) may show the dialog late: wait for it, then grab.
    auto intentar = std::make_shared<std::function<void(int)>>();
    *intentar = [nombre, intentar](int restantes) {
        QTimer::singleShot(restantes == 300 ? 300 : 100, [nombre, intentar, restantes] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w && restantes > 0) return (*intentar)(restantes - 1);
            capturar(nombre);
            if ((w = QApplication::activeModalWidget())) w->close();
            *intentar = nullptr;
        });
    };
    (*intentar)(300);
    abrir();
}

negocio::Operador instalar(const QString& tipo) {
    negocio::instalar(QStringLiteral("Bar Casa Pepe S.L."), QStringLiteral("B12345674"),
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
    d["qr"] = "https://prewww2.aeat.es/wlpl/TIKE-CONT/ValidarQR?nif=B12345674&numserie=T2025-000001"
              "&fecha=01-03-2025&importe=12.50";
    return ticket::venta_datos(d);
}

negocio::Operador escenas_base(VentanaPrincipal& v) {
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
    negocio::crear_empleado(QStringLiteral("María de los Ángeles Fernández-Villaverde"), QStringLiteral("8765"));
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
    return op;
}

// The ticket lists and closings, on the shift the receipt scene opened.
void escenas_listas(VentanaPrincipal& v, const negocio::Operador& op) {
    const auto productos = negocio::productos();
    // Paid in cash, by card, or half and half.
    auto vender = [&](int n, int pago) {
        const auto id = ventas::abrir_cuenta();
        for (int i = 0; i < n; ++i)
            ventas::anadir_linea(id, productos.at(i)["referencia"].texto(), 1 + i % 2, std::nullopt);
        const double total = ventas::total_cuenta(id);
        const double tarjeta = pago == 0 ? 0.0 : pago == 1 ? total : util::redondear(total / 2, 2);
        return ventas::cobrar(id, 100.0, tarjeta, std::nullopt, false, false, op);
    };
    for (int i = 0; i < 7; ++i) vender(1 + i % 4, i % 3);
    auto* tickets = static_cast<listas::TicketsVista*>(v.vista(QStringLiteral("ventas")));
    const auto primera = ventas::ventas(std::nullopt, std::nullopt, 0, 1)["ventas"][0];
    ventas::rectificar(primera["id"].get<std::int64_t>(), std::nullopt, QString(), op);
    v.ir(QStringLiteral("ventas"));
    capturar(QStringLiteral("tickets-hoy"));
    tickets->_filtrar(QString(), QString());
    capturar(QStringLiteral("tickets-historico"));

    const auto venta = ventas::ventas(std::nullopt, std::nullopt, 0, 3)["ventas"][2];
    const listas::Venta v2{venta["id"].get<std::int64_t>(), venta["idfactura"].get<std::int64_t>(),
                           QString::fromStdString(venta["codigo"].get<std::string>()), QString()};
    QTimer::singleShot(150, [] {
        if (auto* d = qobject_cast<listas::DialogoRectificar*>(QApplication::activeModalWidget())) {
            d->poner(d->lineas.at(0), 1);
            d->motivo->setText(QStringLiteral("Error de precio"));
        }
    });
    capturar_modal(QStringLiteral("rectificar"), [&] {
        listas::DialogoRectificar d(&v, v2);
        d.exec();
    });

    for (const char* nombre : {"José Pérez", "Ana Gil", "jose perez"}) {
        const auto id = ventas::abrir_cuenta();
        ventas::anadir_linea(id, productos.at(2)["referencia"].texto(), 2, std::nullopt);
        ventas::apartar(id, QString::fromUtf8(nombre));
    }
    v.ir(QStringLiteral("aplazados"));
    capturar(QStringLiteral("aplazados"));

    capturar_modal(QStringLiteral("cierre-x"), [&] {
        listas::DialogoCierreX d(&v);
        d.exec();
    });
    capturar_modal(QStringLiteral("cierre-z"), [&] {
        listas::DialogoCierreZ d(&v);
        d.exec();
    });
    ventas::cerrar_caja(QStringLiteral("120"), op);
    v.ir(QStringLiteral("cierres"));
    capturar(QStringLiteral("cierres"));
}

// The payment dialog with 20 € typed on a ticket of 12,50 €, and what follows the charge.
void escenas_cobro(VentanaPrincipal& v, const negocio::Operador& op) {
    // With VeriFactu on the after-charge dialog carries the invoice's QR code.
    db::ajustar(QStringLiteral("vf_activo"), true);
    db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Tamiset");
    db::ajustar(QStringLiteral("vf_fabricante_nif"), "B87654323");
    const auto id = ventas::abrir_cuenta();
    ventas::anadir_linea(id, negocio::productos().at(0)["referencia"].texto(), 1, std::nullopt, 12.5);
    cobro::DialogoCobro d(&v, op, ventas::total_cuenta(id), {.idcuenta = id});
    capturar_modal(QStringLiteral("cobro"), [&] {
        QTimer::singleShot(100, [&d] {
            d.pulsar(QStringLiteral("2"));
            d.pulsar(QStringLiteral("0"));
        });
        d.exec();
    });
    d.imprimir->setChecked(false);
    d.cobrar();
    capturar_modal(QStringLiteral("cobrado"), [&] { cobro::mostrar_cobrado(&v, d); });
    capturar_modal(QStringLiteral("ver-ticket"), [&] {
        cobro::DialogoCobrado c(&v, *d.resultado, false);
        QTimer::singleShot(50, [&c] {
            c.ver_ticket();  // grabbed and closed over the after-charge dialog
            c.close();
        });
        c.exec();
    });
    // A name with emoji on the paper: the printer's characters in the printer's columns.
    const QString cafe = negocio::crear_producto(QStringLiteral("Café ☕ con leche 🥛"),
                                                 negocio::productos().at(0)["codfamilia"].texto(), QStringLiteral("IVA10"), 2.2);
    const auto otra = ventas::abrir_cuenta();
    ventas::anadir_linea(otra, cafe, 1, std::nullopt);
    const auto r = ventas::cobrar(otra, 5.0, 0.0, std::nullopt, false, false, op);
    const ticket::Documento doc = ticket::venta_datos(ventas::_datos_venta(r["idfactura"].get<std::int64_t>(), 5.0, 0.0));
    capturar_modal(QStringLiteral("ver-ticket-emoji"), [&] { cobro::ver_ticket(&v, doc, true); });
}

// A fresh data folder of the business type, signed in as its administrator.
negocio::Operador negocio_nuevo(VentanaPrincipal& v, const QString& tipo) {
    db::cerrar();
    static QTemporaryDir carpetas;
    static int n = 0;
    qputenv("TAMISET_TPV_DATOS", carpetas.filePath(QStringLiteral("datos-%1").arg(++n)).toUtf8());
    db::abrir();
    const negocio::Operador op = instalar(tipo);
    v.operador = op;
    v.pintar_operador();
    return op;
}

// The sale screen with a ticket of several lines, one of them marked, and the units picked for
// a split charge; a bar's ticket sits on a table with lines sent, served and noted.
void escena_venta(VentanaPrincipal& v, const QString& tipo) {
    const negocio::Operador op = negocio_nuevo(v, tipo);
    const bool bar = tipo == u"bar";
    v.ir(QStringLiteral("tpv"), {.nuevo = true});
    capturar("venta-caja-cerrada-" + tipo);
    ventas::abrir_caja(100.0, op);
    if (bar)
        v.ir(QStringLiteral("tpv"), {.idcuenta = ventas::abrir_cuenta(std::nullopt, negocio::zonas().at(0).mesas.at(0).id, op)});
    else
        v.ir(QStringLiteral("tpv"), {.nuevo = true});
    auto* s = static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")));
    // A name of 100 characters among the products shown.
    negocio::crear_producto(QStringLiteral("Champú reparador de cabello muy dañado con aceite de argán y extracto de "
                                           "romero, bote grande de 750 ml"),
                            negocio::productos().back()["codfamilia"].texto(), QStringLiteral("IVA21"), 9.95);
    const auto productos = negocio::productos();
    std::vector<std::int64_t> lineas;
    for (std::size_t i = 0; i < productos.size() && i < 9; ++i)
        lineas.push_back(ventas::anadir_linea(*s->idcuenta, productos[i]["referencia"].texto(),
                                              productos[i]["peso"].entero() ? 0.755 : double(i % 3 + 1), std::nullopt));
    if (bar) {
        hosteleria::nota_linea(lineas.at(1), QStringLiteral("sin cebolla"), op);
        hosteleria::enviar(*s->idcuenta);
        hosteleria::servir(lineas.at(0), op);
        for (std::size_t i : {2, 5})  // a second round, not sent yet
            ventas::anadir_linea(*s->idcuenta, productos.at(i)["referencia"].texto(), 1, std::nullopt);
    }
    if (!productos.empty()) s->elegir_familia(productos.back()["codfamilia"].texto());
    s->pintar();
    s->tocar_fila(1, 0);
    capturar("venta-" + tipo);
    // Picking units to charge apart (person by person in a bar): two taps on the first line, one on the third.
    if (bar)
        s->dividir();
    else
        s->empezar_parcial();
    s->tocar_fila(0, 0);
    s->tocar_fila(0, 0);
    s->tocar_fila(2, 0);
    capturar("venta-parcial-" + tipo);
    s->cancelar_parcial();
    if (bar) {
        capturar_modal(QStringLiteral("venta-bar-datos"), [&] { s->dialogo_datos(); });
        s->tocar_fila(static_cast<int>(ventas::cuenta(*s->idcuenta)["lineas"].size()) - 1, 0);
        capturar_modal(QStringLiteral("venta-bar-trasladar"), [&] { s->dialogo_trasladar(); });
        // A ticket parked at the counter, put on a table.
        const auto aparcada = ventas::abrir_cuenta(std::nullopt, std::nullopt, op);
        ventas::anadir_linea(aparcada, productos.at(2)["referencia"].texto(), 2, std::nullopt);
        ventas::apartar(aparcada, QStringLiteral("Lucía Gómez"));
        v.ir(QStringLiteral("tpv"), {.idcuenta = aparcada});
        capturar(QStringLiteral("venta-bar-aplazada"));
        capturar_modal(QStringLiteral("venta-bar-pasar-mesa"), [&] { s->dialogo_pasar_a_mesa(); });
    } else {
        // Another customer's ticket left open, then the list of open tickets and parking.
        const auto otra = ventas::abrir_cuenta(std::nullopt, std::nullopt, op);
        for (std::size_t i = 0; i < productos.size() && i < 3; ++i)
            ventas::anadir_linea(otra, productos[i]["referencia"].texto(), 1, std::nullopt);
        s->pintar();
        capturar_modal(QStringLiteral("venta-abiertos"), [&] { s->dialogo_abiertos(); });
        capturar_modal(QStringLiteral("venta-aplazar"), [&] { s->dialogo_apartar(); });
        // A scan at the end of a long ticket.
        QString ean;
        for (const auto& p : productos)
            if (ean.isEmpty() && p["codbarras"].texto().size() == 13) ean = p["codbarras"].texto();
        for (int i = 0; i < 25; ++i)
            ventas::anadir_linea(*s->idcuenta, productos.at(0)["referencia"].texto(), 1, std::nullopt, std::nullopt, false);
        s->pintar();
        if (!ean.isEmpty()) s->escanear(ean);
        capturar(QStringLiteral("venta-escaneo"));
        // The first level of subcategories.
        for (const auto& f : negocio::familias())
            if (f["descripcion"].texto() == u"Alimentación") s->elegir_familia(f["codfamilia"].texto());
        capturar(QStringLiteral("venta-comercio-subcategorias"));
    }
}

// The code of the category named `nombre`.
QString familia(const QString& nombre) {
    for (const auto& f : negocio::familias())
        if (f["descripcion"].texto() == nombre) return f["codfamilia"].texto();
    return {};
}

// A salon's services scrolled to their last row, then another category and back; and the
// service editor with its minutes in the agenda.
void escena_venta_peluqueria(VentanaPrincipal& v) {
    const negocio::Operador op = negocio_nuevo(v, QStringLiteral("peluqueria"));
    const QString servicios = familia(QStringLiteral("Servicios"));
    for (const char* nombre : {"Mechas", "Peinado", "Lavado y secado", "Recogido de novia", "Alisado"})
        negocio::crear_producto(QString::fromUtf8(nombre), servicios, QStringLiteral("IVA21"), 18.0);
    ventas::abrir_caja(100.0, op);
    v.ir(QStringLiteral("tpv"), {.nuevo = true});
    auto* s = static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")));
    s->nivel_fam.reset();  // the shop's level before, in another data folder
    s->elegir_familia(servicios);
    capturar(QStringLiteral("venta-peluqueria"));
    s->prods_area->verticalScrollBar()->setValue(s->prods_area->verticalScrollBar()->maximum());
    capturar(QStringLiteral("venta-peluqueria-abajo"));
    s->elegir_familia(familia(QStringLiteral("Productos")));
    capturar(QStringLiteral("venta-peluqueria-productos"));
    s->elegir_familia(servicios);
    capturar(QStringLiteral("venta-peluqueria-vuelta"));
    auto* c = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("articulos")});
    capturar(QStringLiteral("config-articulos-peluqueria"));
    const db::Fila p = negocio::productos().at(0);
    capturar_modal(QStringLiteral("config-editor-peluqueria"), [&] { c->_editar_producto(p); });
}

// The settings sections of catalogue and premises, and the product editor (the bar of the base scenes).
void escenas_config(VentanaPrincipal& v) {
    auto* c = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
    // A name of 100 characters and a zone of twelve tables.
    negocio::crear_producto(QStringLiteral("Bocadillo de jamón ibérico de bellota con tomate rallado, aceite de oliva "
                                           "virgen extra y pan de cristal").left(100),
                            negocio::familias().front()["codfamilia"].texto(), QStringLiteral("IVA10"), 7.5);
    const auto terraza = negocio::crear_zona(QStringLiteral("Terraza"));
    for (int i = 1; i <= 12; ++i) negocio::crear_mesa(terraza, QStringLiteral("T%1").arg(i));
    for (const char* seccion : {"articulos", "familias", "mesas"}) {
        v.ir(QStringLiteral("config"), {.seccion = QString::fromUtf8(seccion)});
        capturar(QStringLiteral("config-") + QString::fromUtf8(seccion));
    }
    const db::Fila p = negocio::productos().at(0);
    capturar_modal(QStringLiteral("config-editor"), [&] { c->_editar_producto(p); });
}

// The printing card with a queue held back by a printer error, the ticket design with a header
// in its previews, and the VeriFactu section with records sent, rejected and waiting.
void escenas_ajustes(VentanaPrincipal& v) {
    const negocio::Operador op = negocio_nuevo(v, QStringLiteral("bar"));
    auto* c = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
    auto sistema = std::make_shared<impresion::Sistema>();
    sistema->lista = [] {
        return std::vector<impresion::ImpresoraSistema>{
            {QStringLiteral("EPSON TM-T20III"), 80}, {QStringLiteral("POS-58 Cocina"), 58}, {QStringLiteral("Barra"), 0}};
    };
    sistema->predeterminada = [] { return QStringLiteral("EPSON TM-T20III"); };
    sistema->enviar = [](const QString&, const QByteArray&) {
        throw impresion::ErrorImpresora(QStringLiteral("La impresora no tiene papel"));
    };
    impresion::fijar_sistema([sistema] { return sistema; });
    impresion::corregir_ancho(QStringLiteral("Barra"), 58);
    impresion::imprimir_prueba(QStringLiteral("EPSON TM-T20III"));
    impresion::imprimir_prueba(QStringLiteral("POS-58 Cocina"));
    impresion::imprimir_pendientes();
    esperar(1100);  // the queue state counts what waits from before this second
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("ticket")});
    for (int i = 0; i < 100 && c->_buscando_impresoras; ++i) esperar(50);  // the printers, read off the window's thread
    capturar(QStringLiteral("config-ticket"));
    c->scroll->verticalScrollBar()->setValue(c->scroll->verticalScrollBar()->maximum());
    capturar(QStringLiteral("config-impresion"));
    impresion::fijar_sistema({});

    db::ajustar(QStringLiteral("cabecera"), "¡Feliz Navidad! 🎄\nAbierto todos los días");
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("diseno")});
    capturar(QStringLiteral("config-diseno"));
    c->scroll->verticalScrollBar()->setValue(c->scroll->verticalScrollBar()->maximum());
    capturar(QStringLiteral("config-diseno-previa"));

    db::ajustar(QStringLiteral("vf_activo"), true);
    db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
    db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999997");
    ventas::abrir_caja(100.0, op);
    const QString ref = negocio::productos().at(0)["referencia"].texto();
    for (int i = 0; i < 5; ++i) {
        const auto id = ventas::abrir_cuenta();
        ventas::anadir_linea(id, ref, 1, std::nullopt);
        ventas::cobrar(id, 20.0, 0.0, std::nullopt, false, false, op);
    }
    const QString hora = util::ahora_texto();
    db::ejecutar(QStringLiteral("UPDATE vf_registro SET estado = 'enviado', enviado_en = ? WHERE id <= 2"), {hora});
    db::ejecutar(QStringLiteral("UPDATE vf_registro SET estado = 'rechazado', enviado_en = ?, codigo_error = '1104', "
                                "descripcion_error = 'El NIF del emisor no está identificado' WHERE id = 3"),
                 {hora});
    db::ejecutar(QStringLiteral("UPDATE vf_registro SET estado = 'aceptado_errores', enviado_en = ?, "
                                "descripcion_error = 'La fecha de expedición es anterior a la del registro previo' "
                                "WHERE id = 4"),
                 {hora});
    db::ajustar(QStringLiteral("vf_envio"),
                util::Json{{"ultimo_envio", util::ahora().toSecsSinceEpoch() - 240},
                           {"ultimo_error", "No se pudo conectar con la Agencia Tributaria"},
                           {"proximo_envio", 0}});
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("verifactu")});
    capturar(QStringLiteral("config-verifactu"));
    c->scroll->verticalScrollBar()->setValue(c->scroll->verticalScrollBar()->maximum());
    capturar(QStringLiteral("config-verifactu-abajo"));

    // A certificate of the business that runs out in 20 days, made with the openssl tool.
    QTemporaryDir pki;
    const auto openssl = [&](const QStringList& argumentos) {
        QProcess p;
        p.setWorkingDirectory(pki.path());
        p.start(QStringLiteral("openssl"), argumentos);
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    if (openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 "c.key", "-out", "c.pem", "-days", "20", "-subj", "/CN=BAR CASA PEPE SL/serialNumber=IDCES-B12345674"}) &&
        openssl({"pkcs12", "-export", "-inkey", "c.key", "-in", "c.pem", "-passout", "pass:clave", "-out", "c.p12"})) {
        QFile f(pki.filePath(QStringLiteral("c.p12")));
        f.open(QIODevice::ReadOnly);
        verifactu::guardar_certificado(f.readAll(), QStringLiteral("clave"));
        c->pintar();
        esperar(200);
        for (auto* l : c->scroll->widget()->findChildren<QLabel*>())
            if (l->text() == u"Certificado digital") c->scroll->verticalScrollBar()->setValue(l->parentWidget()->y());
        capturar(QStringLiteral("config-verifactu-certificado"));
    }

    // The switch and the environment leave their entries in the audit log, with who did it.
    db::ajustar(QStringLiteral("vf_sim"), "https://127.0.0.1:9/sim");  // without openssl the simulator stands in
    verifactu::desactivar(op);
    verifactu::activar(op);
    verifactu::cambiar_modo(QStringLiteral("produccion"), op);
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("registro")});
    capturar(QStringLiteral("config-registro-verifactu"));
}

// Backups (after a copy into a folder; the refusal once a sale made the copy older, then the
// restore question of a copy whose business has another tax ID) and the version card without update access and with a newer version known.
void escenas_mantenimiento(VentanaPrincipal& v, QTemporaryDir& datos) {
    auto* c = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("copias")});
    capturar(QStringLiteral("config-copias-nunca"));

    // A USB drive through a stand-in lsblk (drives count only under /media); the window's own offer is declined.
    v.preguntar_copia = [](const QString&) { return false; };
    const QString punto = QStringLiteral("/media/..") + datos.filePath(QStringLiteral("KINGSTON"));
    QDir().mkpath(punto);
    QDir().mkpath(datos.filePath(QStringLiteral("bin")));
    QFile lsblk(datos.filePath(QStringLiteral("bin/lsblk")));
    lsblk.open(QIODevice::WriteOnly);
    lsblk.write("#!/bin/sh\necho '{\"blockdevices\": [{\"rm\": true, \"children\": [{\"mountpoint\": \"" +
                punto.toUtf8() + "\", \"size\": 8000000000, \"label\": \"KINGSTON\"}]}]}'\n");
    lsblk.close();
    lsblk.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", datos.filePath(QStringLiteral("bin")).toUtf8() + ':' + qgetenv("PATH"));
    copias::hacer_copia(punto);
    const QString copia = copias::hacer_copia(punto);
    // The drive watch reads the list off the window's thread: the drive shows once it has.
    for (int i = 0; i < 100 && !(v.pendrives && !v.pendrives->empty()); ++i) {
        v._vigilar_pendrives();
        esperar(100);
    }
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("copias")});
    capturar(QStringLiteral("config-copias"));
    capturar_modal(QStringLiteral("config-copias-pendrive"), [&] { c->_elegir_copia(copias::copias_en(punto)); });
    if (!ventas::caja_abierta()) ventas::abrir_caja(100.0, *v.operador);
    const auto cuenta = ventas::abrir_cuenta();
    ventas::anadir_linea(cuenta, negocio::productos().at(0)["referencia"].texto(), 1, std::nullopt);
    ventas::cobrar(cuenta, 20.0, 0.0, std::nullopt, false, false, v.operador);
    c->_restaurar(copia);
    capturar(QStringLiteral("config-copias-rechazada"));
    const QString nueva = copias::hacer_copia(punto);
    db::ejecutar(QStringLiteral("UPDATE empresa SET cifnif = 'A58818501'"));
    capturar_modal(QStringLiteral("config-copias-restaurar"), [&] { c->_restaurar(nueva); });
    db::ejecutar(QStringLiteral("UPDATE empresa SET cifnif = 'B12345674'"));

    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("version")});
    capturar(QStringLiteral("config-version"));
    // As the start-up check reports it: the top-bar notice and the section's offer.
    v._version_nueva(mapa_info({QStringLiteral("0.3.0"), QStringLiteral("Cobros más rápidos y copias en segundo plano"),
                                QStringLiteral("asset:TamisetTPV.AppImage"), QString(64, u'0')}));
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("version")});
    capturar(QStringLiteral("config-version-nueva"));
    v._version_nueva(QVariant());
    c->_info_act.reset();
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
    // A long lunch served by the employee with the longest name.
    const negocio::Operador luis = negocio::identificar(QStringLiteral("emp-luis-martinez"), QStringLiteral("5678"));
    const auto larga = ventas::abrir_cuenta(std::nullopt, zona.mesas.at(5).id, luis);
    ventas::anadir_linea(larga, productos.at(2)["referencia"].texto(), 12, std::nullopt);
    hosteleria::datos(larga, 12.0, std::nullopt, luis);
    db::ejecutar(QStringLiteral("UPDATE tpv_cuenta SET creado = datetime(creado, '-135 minutes') WHERE id = ?"),
                 {larga});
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
    cita("13:00", 45, "Elena Martín", {}, tinte);  // at the same time as the walk-in
    const auto senal = cita("10:00", 45, "Lucía Gómez", marta, corte);
    cita("12:15", 15, "Jorge", marta, barba);
    cita("11:00", 60, "Pilar Sánchez", pro, tinte);
    cita("13:00", 30, "Sin cita previa", {}, corte);
    cita("20:30", 90, "Nuria Vidal", marta, tinte);  // past closing time: the rows reach 22:00
    db::ejecutar(QStringLiteral("UPDATE tpv_cita SET estado = 'hecha' WHERE id = ?"), {cobrada});
    db::ejecutar(QStringLiteral("UPDATE tpv_cita SET pago_estado = 'pendiente', senal = 10 WHERE id = ?"), {senal});
    v.ir(QStringLiteral("agenda"));
    capturar(QStringLiteral("agenda"));
    auto* a = static_cast<AgendaVista*>(v.vista(QStringLiteral("agenda")));
    a->scroll->verticalScrollBar()->setValue(a->scroll->verticalScrollBar()->maximum());
    capturar(QStringLiteral("agenda-tarde"));
    for (const db::Fila& c : citas::citas_del_dia(util::hoy_texto()))
        if (c["id"].entero() == senal) capturar_modal(QStringLiteral("agenda-cita"), [&] { a->dialogo_cita(c); });
    capturar_modal(QStringLiteral("agenda-cita-nueva"),
                   [&] { a->dialogo_cita(agenda::cita_nueva(util::hoy_texto(), 16 * 60, marta)); });
}

// A window whose top bar has three notices to show.
class VentanaConAvisos : public VentanaPrincipal {
protected:
    bool _hay_pendientes_antiguas(int) override { return true; }
    std::optional<QString> _aviso_verifactu() override {
        return QStringLiteral("VeriFactu: 1 factura rechazada por Hacienda. Mira Configuración → VeriFactu.");
    }
    std::optional<QString> _aviso_copia() override {
        return QStringLiteral("Hace 9 días que no haces copia de seguridad");
    }
};

// Notices over dialogs, the top bar's notices, the calendar, the time of an appointment, the
// file dialog and a destructive question.
void escenas_avisos(QTemporaryDir& datos) {
    db::cerrar();
    qputenv("TAMISET_TPV_DATOS", datos.filePath(QStringLiteral("avisos")).toUtf8());
    db::abrir();
    const negocio::Operador op = instalar(QStringLiteral("comercio"));
    VentanaConAvisos w;
    w.setGeometry(pantalla());
    w.show();
    w.operador = op;
    w.pintar_operador();
    w.ir(QStringLiteral("menu"));
    capturar(QStringLiteral("barra-avisos"));

    w.operador.reset();
    w.pintar_operador();
    QTimer::singleShot(150, [] {
        if (auto* d = qobject_cast<DialogoIdentificar*>(QApplication::activeModalWidget())) {
            for (const char* k : {"1", "1", "1", "1"}) d->pulsar(QString::fromUtf8(k));
            comun::alerta(QStringLiteral("Usuario o PIN incorrecto"));
        }
    });
    capturar_modal(QStringLiteral("aviso-sobre-dialogo"), [&] { w.con_operador(false, [] {}); });
    w.findChild<comun::Alerta*>()->hide();
    w.operador = op;
    w.pintar_operador();

    w.ir(QStringLiteral("ventas"));
    esperar(300);  // laid out, so the pop-up opens under its field
    for (auto* e : w.vista(QStringLiteral("ventas"))->findChildren<QDateEdit*>()) {
        e->setDate(e->minimumDate());  // an open bound, "—"
        const QPoint flecha(e->width() - 10, e->height() / 2);
        QMouseEvent pulsar(QEvent::MouseButtonPress, flecha, e->mapToGlobal(flecha), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
        QApplication::sendEvent(e, &pulsar);
        capturar(QStringLiteral("calendario"));
        if (e->calendarWidget()) e->calendarWidget()->window()->hide();
        break;
    }

    auto* hora = new SelectorHora(QTime(10, 0));
    hora->setParent(&w);
    hora->hide();
    capturar_modal(QStringLiteral("hora-cita"), [&] { hora->elegir(); });

    capturar_modal(QStringLiteral("fichero"), [&] {
        QFileDialog f(&w, QStringLiteral("Elige una imagen"), QDir::homePath(),
                      QStringLiteral("Imágenes (*.png *.jpg *.jpeg *.webp)"));
        f.setOption(QFileDialog::DontUseNativeDialog);
        f.exec();
    });
    capturar_modal(QStringLiteral("confirmar-borrar"), [&] {
        comun::confirmar(&w, QStringLiteral("¿Borrar esta cuenta entera?"), QStringLiteral("Borrar"));
    });
}

// The computer's clock set back past the last invoice: the notice at start-up and the sale
// screen's banner; set forward, and put right after an invoice dated ahead: the questions.
void escena_reloj(QTemporaryDir& datos) {
    db::cerrar();
    qputenv("TAMISET_TPV_DATOS", datos.filePath(QStringLiteral("reloj")).toUtf8());
    db::abrir();
    const negocio::Operador op = instalar(QStringLiteral("bar"));
    util::fijar_reloj([] { return QDateTime(QDate(2026, 12, 18), QTime(13, 37)); });
    recibo(op);
    util::fijar_reloj([] { return QDateTime(QDate(2000, 1, 1), QTime(9, 0)); });
    {
        VentanaPrincipal w;
        w.setGeometry(pantalla());
        w.show();
        esperar(300);
        capturar(QStringLiteral("reloj-arranque"));
        w.operador = op;
        w.pintar_operador();
        w.findChild<comun::Alerta*>()->hide();
        w.ir(QStringLiteral("tpv"), {.nuevo = true});
        capturar(QStringLiteral("reloj-venta"));

        // Set a year forward: the date in words before the charge; then put right after one
        // invoice dated ahead: the administrator's question. Both closed unanswered.
        util::fijar_reloj([] { return QDateTime(QDate(2027, 12, 19), QTime(12, 0)); });
        auto cobrar = [&](const QString& nombre) {
            const auto id = ventas::abrir_cuenta();
            ventas::anadir_linea(id, negocio::productos().at(0)["referencia"].texto(), 1, std::nullopt);
            w.tic();  // the top bar as the clock reads now
            cobro::DialogoCobro d(&w, op, ventas::total_cuenta(id), {.idcuenta = id});
            d.show();
            esperar(200);
            capturar_modal(nombre, [&] { d.cobrar(); });
        };
        cobrar(QStringLiteral("reloj-adelantado"));
        const auto id = ventas::abrir_cuenta();
        ventas::anadir_linea(id, negocio::productos().at(0)["referencia"].texto(), 1, std::nullopt);
        ventas::cobrar(id, 50.0, 0.0, std::nullopt, false, false, op, QDate(2027, 12, 19));
        util::fijar_reloj([] { return QDateTime(QDate(2026, 12, 19), QTime(11, 5)); });
        cobrar(QStringLiteral("reloj-corregido"));
    }
    util::fijar_reloj({});
}

// Fingers and eyes: the first run, the sign-in among several staff, the settings lists and the
// audit log, a drop-down with the focus and open, the buttons of dialogs and rows, names with
// emoji, the parked tickets' search and the file dialog over a folder of pictures.
void escenas_tactiles() {
    VentanaPrincipal v;
    v.showMaximized();
    v.setGeometry(pantalla());  // Xvfb has no window manager
    esperar(300);
    capturar(QStringLiteral("tactil-bienvenida"));

    negocio::Operador op = negocio_nuevo(v, QStringLiteral("peluqueria"));
    int pin = 5000;
    for (const char* nombre : {"Juan Encargado", "Rosa María Pérez", "Luis Martínez", "Pilar Gómez Ruiz", "Nuria 🌸 Sol"})
        negocio::crear_empleado(QString::fromUtf8(nombre), QString::number(++pin));
    negocio::encargado(QStringLiteral("emp-juan-encargado"), true);
    v.operador.reset();
    v.pintar_operador();
    capturar_modal(QStringLiteral("tactil-identificar"), [&] { v.con_operador(false, [] {}); });
    v.operador = op;
    v.pintar_operador();

    auto* c = static_cast<ConfigVista*>(v.vista(QStringLiteral("config")));
    const QString fam = negocio::familias().front()["codfamilia"].texto();
    negocio::crear_producto(QStringLiteral("Champú 🌿 de romero y ortiga"), fam, QStringLiteral("IVA21"), 12.5);
    negocio::crear_producto(QStringLiteral("Mechas balayage con matiz"), fam, QStringLiteral("IVA21"), 65.0);
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("articulos")});
    capturar(QStringLiteral("tactil-articulos"));
    if (auto* combo = c->findChild<QComboBox*>()) {
        combo->setFocus();
        capturar(QStringLiteral("tactil-desplegable-foco"));
        combo->showPopup();
        capturar(QStringLiteral("tactil-desplegable-abierto"));
        combo->hidePopup();
    }
    c->scroll->verticalScrollBar()->setValue(c->scroll->verticalScrollBar()->maximum());
    capturar(QStringLiteral("tactil-articulos-lista"));
    // One category with a picture and one without.
    negocio::guardar_imagen(QStringLiteral("familias"), negocio::familias().front()["codfamilia"].texto(), std::nullopt);
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("familias")});
    capturar(QStringLiteral("tactil-familias"));
    negocio::anotar(QStringLiteral("precio"),
                    QStringLiteral("«Mechas balayage con matiz»: de 60,00 € a 65,00 €, subida de la tarifa de "
                                   "otoño pedida por la encargada"),
                    65.0, op);
    negocio::anotar(QStringLiteral("borrar-cuenta"),
                    QStringLiteral("Cuenta #12 de la mesa Terraza 3 con 4 líneas: 2 cañas, 1 ración de calamares, "
                                   "1 agua; el cliente se fue sin pedir"),
                    18.4, op);
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("registro")});
    if (auto* t = c->findChild<QTableWidget*>()) t->selectRow(0);
    capturar(QStringLiteral("tactil-registro"));

    // A folder of pictures and documents to choose from.
    QTemporaryDir casa;
    QDir(casa.path()).mkpath(QStringLiteral("Fotos del bar"));
    QDir(casa.path()).mkpath(QStringLiteral("Documentos"));
    for (const QString& n : QDir(ui_rutas::ASSETS() + QStringLiteral("/ejemplos")).entryList({QStringLiteral("*.png")}))
        QFile::copy(ui_rutas::ASSETS() + QStringLiteral("/ejemplos/") + n, casa.filePath(n));
    QFile grande(casa.filePath(QStringLiteral("carta de verano.jpg")));
    if (grande.open(QIODevice::WriteOnly)) grande.write(QByteArray(1205000, 'x'));
    grande.close();
    const QByteArray casa_antes = qgetenv("HOME");
    qputenv("HOME", casa.path().toUtf8());
    const QString ref = negocio::productos().front()["referencia"].texto();
    capturar_modal(QStringLiteral("tactil-fichero"), [&] { _guardar_imagen(QStringLiteral("productos"), ref, c); });
    qputenv("HOME", casa_antes);

    op = negocio_nuevo(v, QStringLiteral("bar"));
    v.ir(QStringLiteral("config"), {.seccion = QStringLiteral("mesas")});
    capturar(QStringLiteral("tactil-mesas"));
    ventas::abrir_caja(100.0, op);
    const auto productos = negocio::productos();
    for (int i = 0; i < 4; ++i) {
        const auto id = ventas::abrir_cuenta();
        ventas::anadir_linea(id, productos.at(i)["referencia"].texto(), 1 + i % 2, std::nullopt);
        ventas::cobrar(id, 50.0, 0.0, std::nullopt, false, false, op);
    }
    v.ir(QStringLiteral("ventas"));
    capturar(QStringLiteral("tactil-tickets"));
    for (const char* nombre : {"José 😀 Pérez", "Ana Gil"}) {
        const auto id = ventas::abrir_cuenta();
        ventas::anadir_linea(id, productos.at(2)["referencia"].texto(), 2, std::nullopt);
        ventas::apartar(id, QString::fromUtf8(nombre));
    }
    v.ir(QStringLiteral("aplazados"));
    static_cast<listas::AplazadosVista*>(v.vista(QStringLiteral("aplazados")))->buscar->setText(QStringLiteral("jo"));
    capturar(QStringLiteral("tactil-aplazados"));

    const QString cana = negocio::crear_producto(QStringLiteral("Caña 🍺 de barril"), productos.front()["codfamilia"].texto(),
                                                 QStringLiteral("IVA10"), 2.2);
    const auto cuenta = ventas::abrir_cuenta(std::nullopt, negocio::zonas().at(0).mesas.at(0).id, op);
    ventas::anadir_linea(cuenta, cana, 2, std::nullopt);
    ventas::anadir_linea(cuenta, productos.at(1)["referencia"].texto(), 1, std::nullopt);
    v.ir(QStringLiteral("tpv"), {.idcuenta = cuenta});
    auto* s = static_cast<VentaVista*>(v.vista(QStringLiteral("tpv")));
    capturar(QStringLiteral("tactil-venta-bar"));
    s->tocar_fila(0, 0);
    capturar_modal(QStringLiteral("tactil-trasladar"), [&] { s->dialogo_trasladar(); });
    capturar_modal(QStringLiteral("tactil-aplazar"), [&] { s->dialogo_apartar(); });
    capturar_modal(QStringLiteral("tactil-cobro"), [&] {
        cobro::DialogoCobro d(&v, op, ventas::total_cuenta(cuenta), {.idcuenta = cuenta});
        d.exec();
    });
}
}  // namespace

// The notice after a restore, last of all: a restore signs the operator out.
void escena_restaurada(VentanaPrincipal& v, QTemporaryDir& datos) {
    v.operador = negocio::identificar(QStringLiteral("admin"), QStringLiteral("1234"));
    const QString copia = copias::hacer_copia(datos.filePath(QStringLiteral("carpeta")));
    QTimer::singleShot(300, [] {
        if (auto* caja = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            for (QAbstractButton* b : caja->buttons())
                if (b->text() == QStringLiteral("Restaurar")) b->click();
    });
    static_cast<ConfigVista*>(v.vista(QStringLiteral("config")))->_restaurar(copia);
    capturar(QStringLiteral("config-copias-restaurada"));
}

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
            // A third argument "avisos" takes only the notices' and standard dialogs' scenes, "reloj"
            // only the clock set back, "tactil" only the scenes of tap targets and fitting names,
            // "ajustes" only the settings of printing, receipt design and VeriFactu, "principales" only first run, start menu, payment, settings and the sale screen (the
            // scenes that need no Linux tools, for the Windows program under Wine).
            if (argc > 3 && QString::fromLocal8Bit(argv[3]) == u"tactil") {
                escenas_tactiles();
                app.quit();
                return;
            }
            if (argc > 3 && QString::fromLocal8Bit(argv[3]) == u"avisos") {
                escenas_avisos(datos);
                app.quit();
                return;
            }
            if (argc > 3 && QString::fromLocal8Bit(argv[3]) == u"reloj") {
                escena_reloj(datos);
                app.quit();
                return;
            }
            VentanaPrincipal v;
            v.showMaximized();
            v.setGeometry(pantalla());  // Xvfb has no window manager
            esperar(300);
            const negocio::Operador op = escenas_base(v);
            if (argc > 3 && QString::fromLocal8Bit(argv[3]) == u"ajustes") {
                escenas_ajustes(v);
                v.hide();
                app.quit();
                return;
            }
            if (argc > 3 && QString::fromLocal8Bit(argv[3]) == u"principales") {
                escenas_cobro(v, op);
                escenas_config(v);
                escena_venta(v, QStringLiteral("comercio"));
                escena_venta(v, QStringLiteral("bar"));
                v.hide();
                app.quit();
                return;
            }
            escenas_cobro(v, op);
            escenas_listas(v, op);
            escenas_config(v);
            escenas_mantenimiento(v, datos);
            escena_sala(v, *v.operador);
            escenas_ajustes(v);
            escena_venta(v, QStringLiteral("comercio"));
            escena_venta(v, QStringLiteral("bar"));
            escena_venta_peluqueria(v);
            escena_agenda(v, datos);
            escena_restaurada(v, datos);
            v.hide();
            escenas_avisos(datos);
            escena_reloj(datos);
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
