// "Copias de seguridad": copies of the database on removable drives or in any folder, and
// the restore of a copy, always after an administrator's sign-in.
#include "tpv/ui/config.h"

#include "tpv/copias.h"
#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/tema.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tpv::ui {

namespace {

// Every date of the section: "05-03-2025 14:07".
QString fecha_copia(const QDateTime& f) { return f.toString(QStringLiteral("dd-MM-yyyy HH:mm")); }

QString nombre_de(const QString& ruta) { return QFileInfo(ruta).fileName(); }

// The question before a restore (a copy that would take invoices away never gets this far).
// A copy of another business says so first: restoring it puts another tax ID on every ticket.
QString pregunta_restaurar(const copias::Resumen& c) {
    QString t;
    if (!c.nif_actual.isEmpty() && util::limpiar_nif(c.nif) != util::limpiar_nif(c.nif_actual))
        t = QStringLiteral("Atención: esta copia es de otro negocio (") +
            (c.nif.isEmpty() ? QStringLiteral("sin NIF") : QStringLiteral("NIF ") + c.nif) +
            QStringLiteral("; el de este TPV es ") + c.nif_actual + QStringLiteral(").\n\n");
    t += QStringLiteral("¿Restaurar la copia del ") + fecha_copia(c.fecha) + QStringLiteral("?\n\n") + c.negocio +
         QStringLiteral(" · NIF ") + c.nif + QStringLiteral(" · ") + QString::number(c.facturas) +
         QStringLiteral(" facturas");
    return t + QStringLiteral("\n\nLos datos actuales se sustituyen (se guarda antes una copia automática en este "
                              "ordenador).");
}

}  // namespace

void ConfigVista::_copias() {
    const std::optional<std::int64_t> dias = copias::dias_sin_copia();
    const QString carpeta = QString::fromUtf8(copias::CARPETA);

    QVBoxLayout* t = _tarjeta(QStringLiteral("Copias de seguridad"));
    t->addWidget(comun::etiqueta(QStringLiteral("Se copia la base de datos (ventas, facturas, citas, clientes y "
                                                "configuración) a un pendrive. Nunca se borra ni se cambia nada de lo "
                                                "que haya en el pendrive: solo se añade una carpeta «") +
                                     carpeta + QStringLiteral("» con las copias."),
                                 {.nota = true}));
    // A stored date the service cannot read counts as no copy, as it does for the reminder.
    QString estado = QStringLiteral("Nunca se ha hecho copia de seguridad");
    if (dias) {
        const QDateTime ultima = QDateTime::fromString(db::leer(db::clave::ultima_copia), Qt::ISODate);
        estado = QStringLiteral("Última copia: ") + fecha_copia(ultima) + QStringLiteral(" (hace ") +
                 QString::number(*dias) + QStringLiteral(" días)");
    }
    QLabel* linea = comun::etiqueta(estado);
    linea->setObjectName(QStringLiteral("estadoCopia"));
    linea->setStyleSheet(QStringLiteral("font-weight: 700; color: ") +
                         (!dias || *dias >= copias::DIAS_AVISO ? tema::ERR : tema::OK) + u';');
    t->addWidget(linea);
    t->addWidget(comun::etiqueta(QStringLiteral("Al conectar un pendrive, el TPV te pregunta si quieres hacer la copia "
                                                "(en cualquier pantalla menos en plena venta)."),
                                 {.nota = true}));

    // The drive watch's last list: reading it here would hold the window on a hung drive.
    const std::vector<copias::Unidad> unidades = app->pendrives.value_or(std::vector<copias::Unidad>{});
    t = _tarjeta(QStringLiteral("Pendrives conectados"));
    if (!app->pendrives)
        t->addWidget(comun::etiqueta(QStringLiteral("Buscando pendrives…"), {.nota = true}));
    else if (unidades.empty())
        t->addWidget(comun::etiqueta(QStringLiteral("No hay ningún pendrive conectado."), {.nota = true}));
    for (const copias::Unidad& u : unidades) {
        // The drive's copies are read off the window's thread; the row says so until they arrive.
        QLabel* cuenta = comun::etiqueta(u.nombre + QStringLiteral(" · buscando copias…"), {.ajustar = false});
        QPointer<QHBoxLayout> fila = comun::fila(
            {cuenta, comun::stretch,
             comun::boton(QStringLiteral("Hacer copia aquí"), [this, r = u.ruta] { _copiar_en(r); },
                          {.clase = QStringLiteral("primario"), .alto = comun::ALTO_TACTIL})});
        t->addLayout(fila);
        using Lista = std::vector<copias::Resumen>;
        comun::en_otro_hilo<Lista>(
            cuenta, [r = u.ruta] { return copias::leer_copias_en(r); },
            [this, cuenta, fila, nombre = u.nombre](comun::Desenlace<Lista> d) {
                const std::optional<Lista>& hay = d.valor;
                if (!hay) {
                    cuenta->setText(nombre + QStringLiteral(" · no se pueden leer sus copias"));
                    return;
                }
                cuenta->setText(nombre + QStringLiteral(" · ") + QString::number(hay->size()) + QStringLiteral(" copias"));
                if (!hay->empty() && fila)
                    fila->addWidget(comun::boton(QStringLiteral("Restaurar…"), [this, hay = *hay] { _elegir_copia(hay); },
                                                 {.alto = comun::ALTO_TACTIL}));
            });
    }
    t->addLayout(comun::fila(
        {comun::boton(QStringLiteral("Copiar en otra carpeta…"), [this] { _copiar_carpeta(); }, {.alto = comun::ALTO_TACTIL}), comun::stretch}));

    t = _tarjeta(QStringLiteral("Restaurar una copia"));
    t->addWidget(comun::etiqueta(QStringLiteral("Sustituye los datos de este TPV por los de una copia. Antes se guarda "
                                                "automáticamente lo que hay ahora en este ordenador, por si te "
                                                "equivocas."),
                                 {.nota = true}));
    t->addLayout(comun::fila({comun::boton(QStringLiteral("Elegir fichero de copia…"), [this] { _restaurar_fichero(); },
                                           {.clase = QStringLiteral("peligro"), .alto = comun::ALTO_TACTIL}),
                              comun::stretch}));
}

void ConfigVista::_copiar_en(const QString& carpeta) {
    // Copies hold every sale and the staff's PINs: only an administrator makes one.
    app->con_operador(true, [&] {
        const std::optional<QString> ruta = app->hacer_copia(carpeta);
        if (!ruta) return;
        comun::alerta(QStringLiteral("Copia hecha: ") + nombre_de(*ruta));
        app->tic();
        pintar();
    });
}

void ConfigVista::_copiar_carpeta() {
    app->con_operador(true, [&] {
        const QString carpeta = comun::elegir_carpeta(this, QStringLiteral("Carpeta donde guardar la copia"));
        if (!carpeta.isEmpty()) _copiar_en(carpeta);
    });
}

void ConfigVista::_elegir_copia(const std::vector<copias::Resumen>& hay) {
    app->con_operador(true, [&] {
        comun::Dialogo d(app, QStringLiteral("Restaurar desde el pendrive"), 560);
        QString elegida;
        for (std::size_t i = 0; i < std::min<std::size_t>(15, hay.size()); ++i) {
            const copias::Resumen& c = hay[i];
            d.anadir(comun::fila(
                {comun::etiqueta(fecha_copia(c.fecha) + QStringLiteral(" · ") + c.negocio + QStringLiteral(" · ") +
                                     QString::number(c.facturas) + QStringLiteral(" facturas"),
                                 {.ajustar = false}),
                 comun::stretch,
                 comun::boton(QStringLiteral("Restaurar"),
                              [&d, &elegida, r = c.ruta] {
                                  elegida = r;
                                  d.accept();
                              },
                              {.clase = QStringLiteral("peligro"), .alto = comun::ALTO_TACTIL})}));
        }
        d.boton(QStringLiteral("Cancelar"));
        // The question comes after the list has closed, never on top of it.
        if (d.exec() == QDialog::Accepted && !elegida.isEmpty()) _restaurar(elegida);
    });
}

void ConfigVista::_restaurar_fichero() {
    app->con_operador(true, [&] {
        const QString ruta = comun::elegir_archivo(this, QStringLiteral("Copia de seguridad"),
                                                   QStringLiteral("Copia del TPV (*.sqlite3)"));
        if (!ruta.isEmpty()) _restaurar(ruta);
    });
}

namespace {

// The job's own share of the copy, let go when the job ends: its work folder is gone once the
// window has the outcome and its own share ends, not whenever the worker's thread is taken down.
copias::Traida de_la_tarea(copias::Traida&& t) { return std::move(t); }

}  // namespace

void ConfigVista::_restaurar(const QString& ruta) {
    app->con_operador(true, [&] {
        // Reading the chosen file, checking it against the whole history and swapping it in each
        // run on a worker: the window stays alive, and its wait notice keeps taps (a sale) away.
        const auto traida = comun::ejecutar(
            [&] { return comun::esperar(QStringLiteral("Leyendo la copia…"), [ruta] { return copias::traer(ruta); }); });
        if (!traida) return;
        const auto info = comun::ejecutar([&] {
            return comun::esperar(QStringLiteral("Comprobando la copia…"), [t = *traida]() mutable {
                return copias::validar(de_la_tarea(std::move(t)));
            });
        });
        if (!info) return;
        if (!comun::confirmar(this, pregunta_restaurar(*info), QStringLiteral("Restaurar"))) return;
        const auto previa = comun::ejecutar([&] {
            return comun::esperar(QStringLiteral("Restaurando la copia…"),
                                  [t = *traida, op = app->operador]() mutable {
                                      return copias::restaurar(de_la_tarea(std::move(t)), op);
                                  });
        });
        if (!previa) return;
        comun::alerta(QStringLiteral("Copia restaurada. Lo que había está guardado en ") + nombre_de(*previa) +
                      QStringLiteral("\nLos tickets y comandas que la copia tenía por imprimir no se imprimirán."));
        app->operador.reset();
        app->pintar_operador();
        app->ir(QStringLiteral("menu"));
    });
}

}  // namespace tpv::ui
