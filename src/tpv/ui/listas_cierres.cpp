// Parked tickets, the closings list, and the X report and Z closing dialogs.
#include "tpv/ui/listas.h"

#include "tpv/ticket.h"
#include "tpv/ui/cobro.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QDateEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <map>

namespace tpv::ui::listas {

namespace {
// Null and any other non-number read as 0. Where "no figure" must look different from zero, the
// caller has to test is_number itself, as the closings table does with the descuadre.
double numero(const util::Json& v) { return v.is_number() ? v.get<double>() : 0.0; }
}  // namespace

// --- parked tickets --------------------------------------------------------------------------

AplazadosVista::AplazadosVista(VentanaPrincipal* app_) : Pagina(app_, QStringLiteral("Cuentas aplazadas")) {
    // Index 0 puts the button ahead of what the base page already placed in the header row.
    cab->insertWidget(0, comun::boton(QStringLiteral("← Volver al TPV"), [this] { app->ir(QStringLiteral("tpv")); }));
    buscar = new QLineEdit;
    buscar->setPlaceholderText(QStringLiteral("Buscar por nombre"));
    // A clear button a finger hits, shown while there is something to clear (the field's own
    // cross is 10 px).
    auto* borrar = comun::boton(QStringLiteral("×"), [this] { buscar->clear(); });
    borrar->setObjectName(QStringLiteral("borrarBusqueda"));
    borrar->setStyleSheet(QStringLiteral("font-size: 22px;"));
    borrar->setMinimumWidth(comun::ALTO_TACTIL);
    borrar->setToolTip(QStringLiteral("Borrar la búsqueda"));
    // Tapping the cross leaves the focus in the search field, so typing can go on at once.
    borrar->setFocusPolicy(Qt::NoFocus);
    QSizePolicy sitio = borrar->sizePolicy();
    sitio.setRetainSizeWhenHidden(true);  // the field keeps its width
    borrar->setSizePolicy(sitio);
    // The field starts empty and textChanged has not fired yet, so the first state is set by hand.
    borrar->hide();
    // Typing and the clear button both arrive here through textChanged, which is why the button's
    // own handler only clears the field and asks for no repaint.
    connect(buscar, &QLineEdit::textChanged, this, [this, borrar](const QString& texto) {
        borrar->setVisible(!texto.isEmpty());
        comun::hecho([this] { pintar(); });
    });
    // Placed in the page's own layout, not in `cuerpo`: pintar() empties the body on each
    // keystroke and would take the field away while it is being typed in.
    static_cast<QVBoxLayout*>(layout())->insertLayout(1, comun::fila({buscar, borrar}));
}

// The options are ignored and the search text is left as it was, so coming back to the page shows
// the list still filtered by it.
void AplazadosVista::mostrar(const Opciones&) { pintar(); }

// Asks for the parked tickets anew, gathers them by person and builds one card for each person.
// The groups live only during this call, so whatever a button needs later is copied into its
// handler.
void AplazadosVista::pintar() {
    limpiar();
    const QString busca = _clave(buscar->text());
    struct Grupo {
        QString nombre;
        std::vector<util::Json> tickets;
    };
    // Grouping by key joins different spellings of a name: "José Pérez" and "jose  perez" both
    // give "jose perez" and share a card. Tickets with no name share a card too.
    std::map<QString, Grupo> grupos;  // by name key, which also gives their order
    std::vector<std::int64_t> mostradas;
    for (const util::Json& t : ventas::cuentas_apartadas()) {
        const QString nota = _texto(t["nota"]);
        const QString clave = _clave(nota);
        // The search text goes through the same key as the names, so accents and capitals do not
        // matter, and part of a name is enough. Text that leaves an empty key filters nothing.
        if (!busca.isEmpty() && !clave.contains(busca)) continue;
        // Only the first ticket of a key creates the group, so the card is headed with that
        // ticket's spelling; later ones just join it.
        auto [it, nuevo] = grupos.try_emplace(clave);
        if (nuevo) it->second.nombre = nota;
        it->second.tickets.push_back(t);
        mostradas.push_back(t["id"].get<std::int64_t>());
    }
    const auto n = static_cast<long long>(mostradas.size());
    QString resumen;
    // The amount is asked once for all the tickets shown, not added up from the cards, and only
    // when there is at least one. Two people with three tickets between them read "2 personas · 3
    // tickets · …".
    if (n > 0)
        resumen = plural(static_cast<long long>(grupos.size()), QStringLiteral("persona"), QStringLiteral("personas")) +
                  QStringLiteral(" · ") + plural(n, QStringLiteral("ticket"), QStringLiteral("tickets")) +
                  QStringLiteral(" · ") + util::eur(ventas::a_pagar_cuentas(mostradas).importe) +
                  QStringLiteral(" pendientes");
    else
        resumen = busca.isEmpty() ? QStringLiteral("No hay cuentas aplazadas.")
                                  : QStringLiteral("Nadie con ese nombre tiene cuentas aplazadas.");
    cuerpo->addWidget(comun::etiqueta(resumen, {.nota = true}));

    auto* contenedor = new QWidget;
    auto* lista = new QVBoxLayout(contenedor);
    lista->setContentsMargins(0, 0, 0, 0);
    lista->setSpacing(12);
    for (const auto& [clave, g] : grupos) {
        auto* tarjeta = new QFrame;
        tarjeta->setObjectName(QStringLiteral("tarjeta"));
        auto* tl = new QVBoxLayout(tarjeta);
        tl->setContentsMargins(16, 14, 16, 14);
        std::vector<std::int64_t> ids;
        for (const util::Json& t : g.tickets) ids.push_back(t["id"].get<std::int64_t>());
        // What charging them together asks for, their deposits taken off.
        const ventas::APagar junto = ventas::a_pagar_cuentas(ids);
        QLabel* nombre = comun::etiqueta(g.nombre, {.ajustar = false});
        nombre->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 700;"));
        // Stays null for a person with a single ticket, which is charged by opening it.
        QPushButton* todos = nullptr;
        // `ids` and `junto` are captured by value because the press comes after this loop's
        // variables are gone. The charge therefore starts from the same figures the card shows.
        if (g.tickets.size() > 1)
            todos = comun::boton(QStringLiteral("Cobrar todos"), [this, ids, junto] { cobrar_todos(ids, junto); },
                                 {.clase = QStringLiteral("primario")});
        tl->addLayout(comun::fila({nombre,
                                   comun::etiqueta(plural(static_cast<long long>(g.tickets.size()), QStringLiteral("ticket"),
                                                          QStringLiteral("tickets")) +
                                                       QStringLiteral(" · ") + util::eur(junto.importe),
                                                   {.nota = true, .ajustar = false}),
                                   comun::stretch, todos}));
        for (const util::Json& t : g.tickets) {
            const QString creado = _texto(t["creado"]);
            const QString resumen_t = _texto(t["resumen"]);
            // Characters 11 to 15 of the timestamp are the hour and minute: "2024-03-05 14:30:00"
            // gives "05/03/2024 14:30".
            QString linea = fdia(creado) + u' ' + creado.mid(11, 5) + QStringLiteral(" · ") +
                            (resumen_t.isEmpty() ? QStringLiteral("—") : resumen_t);
            // A null amount reads as 0 here, so the mention is left out both when nothing was
            // recorded and when the amount is zero. The same goes for the deposit below.
            if (numero(t["cobrado"]) != 0) linea += QStringLiteral(" · Ya cobrado ") + util::eur(numero(t["cobrado"]));
            if (numero(t["senal"]) != 0)
                linea += QStringLiteral(" · Pagado por Bizum (reserva): ") + util::eur(numero(t["senal"]));
            QLabel* importe = comun::etiqueta(util::eur(numero(t["total"])), {.ajustar = false});
            importe->setStyleSheet(QStringLiteral("font-weight: 700;"));
            // Taken out of the record because `t` belongs to the local groups, which no longer
            // exist when the button is pressed.
            const std::int64_t id = t["id"].get<std::int64_t>();
            QHBoxLayout* fila = comun::fila({comun::etiqueta(linea), importe,
                                             comun::boton(QStringLiteral("Abrir"),
                                                          [this, id] { app->ir(QStringLiteral("tpv"), {.idcuenta = id}); },
                                                          {.clase = QStringLiteral("primario")})});
            fila->setStretch(0, 1);  // the wrapping text takes the spare width, not a blank stretch
            tl->addLayout(fila);
        }
        lista->addWidget(tarjeta);
    }
    // With few cards the blank goes below them instead of stretching them over the height.
    lista->addStretch(1);
    auto* scroll = new QScrollArea;
    // Makes the container follow the width of the scroll area, so that the long ticket lines wrap
    // to it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(contenedor);
    cuerpo->addWidget(scroll, 1);
}

// `importe` already has the deposits taken off, so they are added back to give the dialog the full
// sum, with the deposit passed apart as `senal`: 35.00 to pay and 10.00 of deposit open it with
// 45.00 and 10.00. Rounding removes the binary residue of adding two doubles.
void AplazadosVista::cobrar_todos(const std::vector<std::int64_t>& ids, const ventas::APagar& junto) {
    cobro::DialogoCobro d(app, app->operador, util::redondear(junto.importe + junto.bizum, 2),
                          {.ids = ids, .senal = junto.bizum});
    // Both parameters belong to the handler of the button pressed, and the repaint takes that
    // button off the page, so do not read them after it. A cancelled charge leaves the cards as
    // they are.
    if (d.exec() == QDialog::Accepted) comun::hecho([this] { pintar(); });
}

// --- closings ----------------------------------------------------------------------------------

CierresVista::CierresVista(VentanaPrincipal* app_) : Pagina(app_, QStringLiteral("Cierres de caja")) {
    // Both ends of the range are still empty here, so the fields start out showing "—".
    f_desde = fecha_edit(desde);
    f_hasta = fecha_edit(hasta);
    btn_imprimir = comun::boton(
        QStringLiteral("Imprimir listado"),
        [this] {
            const QString d = desde, h = hasta;
            const long long n = cierres_mostrados;
            if (comun::hecho([&] { ventas::imprimir_cierres(_cota(d), _cota(h)); })) {
                const QString que = "Listado de " + plural(n, QStringLiteral("cierre"), QStringLiteral("cierres"));
                comun::alerta(comun::aviso_impresion(que, que + " enviado a la impresora"));
            }
        },
        {.clase = QStringLiteral("primario")});
    // Between the title and the body the repaints empty.
    static_cast<QVBoxLayout*>(layout())->insertLayout(1, comun::fila({
        // Picking a date does not filter by itself; the fields are read only when "Buscar" is
        // pressed.
        comun::campo(QStringLiteral("Desde"), f_desde),
        comun::campo(QStringLiteral("Hasta"), f_hasta),
        comun::boton(QStringLiteral("Buscar"), [this] { _filtrar(valor_fecha(f_desde), valor_fecha(f_hasta)); }),
        comun::boton(QStringLiteral("Todos"), [this] { _filtrar(QString(), QString()); }),
        btn_imprimir,
        comun::stretch,
    }));
    tabla_cierres = tabla({QStringLiteral("Cierre"), QStringLiteral("Cerrado por"), QStringLiteral("Ventas"),
                           QStringLiteral("Efectivo"), QStringLiteral("Tarjeta"), QStringLiteral("Total"),
                           QStringLiteral("Descuadre"), QString()});
    // Replaces the default row height of `tabla`, as each closing's row holds a button that has to
    // fit with its cell's padding.
    tabla_cierres->verticalHeader()->setDefaultSectionSize(ALTO_FILA_ACCIONES);
    tabla_cierres->hide();
    // Kept outside the body so that limpiar() does not take the table away; pintar() only changes
    // its rows and visibility.
    fijo(tabla_cierres, 1);
}

void CierresVista::mostrar(const Opciones&) { pintar(); }

// The range is stored before repainting because pintar() reads it from the members. Two empty
// texts mean every closing.
void CierresVista::_filtrar(const QString& d, const QString& h) {
    desde = d;
    hasta = h;
    comun::hecho([this] { pintar(); });
}

void CierresVista::pintar() {
    // Asked first: a refusal leaves the rows shown before.
    const util::Json lista = ventas::cierres(_cota(desde), _cota(hasta));
    limpiar();
    poner_fecha(f_desde, desde);
    poner_fecha(f_hasta, hasta);
    const long long n = static_cast<long long>(lista.size());
    cierres_mostrados = n;
    btn_imprimir->setEnabled(n > 0);
    QTableWidget* t = tabla_cierres;
    t->setRowCount(0);  // the rows and their buttons go
    t->setVisible(n > 0);
    // With no rows the hidden table leaves its place to this message in the body; with rows the
    // body stays empty.
    if (n == 0) {
        cuerpo->addWidget(comun::etiqueta(QStringLiteral("No hay cierres en esas fechas."), {.nota = true}));
        cuerpo->addStretch(1);
        return;
    }
    // One row more than the closings, for the totals: three closings take rows 0 to 2 and the
    // totals row 3.
    t->setRowCount(static_cast<int>(n) + 1);
    int r = 0;
    for (const util::Json& c : lista) {
        const QString cierre = _texto(c["cierre"]);
        const QString por = _texto(c["cerrado_por"]);
        celda(t, r, 0, fdia(cierre) + u' ' + cierre.mid(11, 5));
        celda(t, r, 1, por.isEmpty() ? QStringLiteral("—") : por);
        celda(t, r, 2, QString::number(c["ventas"].get<long long>()), true);
        celda(t, r, 3, util::eur(numero(c["efectivo"])), true);
        celda(t, r, 4, util::eur(numero(c["tarjeta"])), true);
        celda(t, r, 5, util::eur(numero(c["total"])), true);
        // A closing without a descuadre shows "—"; going through `numero` would make it look like
        // an exact count of zero.
        const util::Json& desc = c["descuadre"];
        celda(t, r, 6, desc.is_number() ? util::eur(desc.get<double>()) : QStringLiteral("—"), true);
        // Negative differences are red and positive ones yellow: -2.50 is red, 2.50 yellow. Zero
        // keeps the table's own colour.
        if (desc.is_number() && desc.get<double>() != 0)
            t->item(r, 6)->setForeground(desc.get<double>() < 0 ? QColor(Qt::red) : QColor(Qt::yellow));
        const std::int64_t id = c["id"].get<std::int64_t>();
        t->setCellWidget(r, 7, acciones({comun::boton(QStringLiteral("Reimprimir"), [this, id] {
                             if (comun::hecho([&] { ventas::reimprimir_cierre(id, app->operador); }))
                                 comun::alerta(comun::aviso_impresion(QStringLiteral("Cierre"),
                                                                      QStringLiteral("Cierre enviado a la impresora")));
                         })}));
        ++r;
    }
    // The totals row as the printed listing adds it.
    const util::Json suma = ticket::totales_cierres(lista);
    // After the loop `r` equals `n`, the extra row. Its columns 1 and 7 stay empty, having no
    // person to name and nothing to reprint.
    celda(t, r, 0, plural(n, QStringLiteral("cierre"), QStringLiteral("cierres")));
    celda(t, r, 2, QString::number(suma["ventas"].get<long long>()), true);
    celda(t, r, 3, util::eur(numero(suma["efectivo"])), true);
    celda(t, r, 4, util::eur(numero(suma["tarjeta"])), true);
    celda(t, r, 5, util::eur(numero(suma["total"])), true);
    celda(t, r, 6, util::eur(numero(suma["descuadre"])), true);
}

// --- X report and Z closing -------------------------------------------------------------------

namespace {
// The takings of a shift summary by payment method, between the count and the closing row;
// Bizum only when there was some.
std::vector<std::optional<Dato>> cobrado(const util::Json& r, const QString& cuenta, const Dato& cierre) {
    // Shared by the X report and the Z closing, which differ in the label of the count and in the
    // last row: the total billed in one, the cash expected in the other. Without Bizum an absent
    // entry holds its place, and `_datos` skips it.
    const double bizum = numero(r["bizum"]);
    return {Dato{cuenta, QString::number(r["ventas"].get<long long>())},
            Dato{QStringLiteral("Efectivo"), util::eur(numero(r["efectivo"]))},
            Dato{QStringLiteral("Tarjeta"), util::eur(numero(r["tarjeta"]))},
            bizum != 0 ? std::optional<Dato>(Dato{QStringLiteral("Bizum (reservas)"), util::eur(bizum)}) : std::nullopt,
            cierre};
}
}  // namespace

DialogoCierreX::DialogoCierreX(VentanaPrincipal* app_)
    : comun::Dialogo(app_, QStringLiteral("Cierre X · no cierra la caja"), 520), app(app_) {
    // All the sections below come from this single query, so they describe the same moment; the
    // dialog does not refresh while it is open.
    const util::Json x = ventas::consultar_cierre_x(app->operador);
    anadir(comun::etiqueta("Desde la apertura (" + _texto(x["apertura"]) + ") hasta ahora.", {.nota = true}));
    anadir(comun::etiqueta(QStringLiteral("Facturado"), {.nombre = QStringLiteral("subtitulo")}));
    anadir(_datos(cobrado(x, QStringLiteral("Tickets"),
                          {QStringLiteral("Total facturado"), util::eur(numero(x["total"])), true})));
    // One row per rate, with the base and the tax shown as "base + cuota". The block is left out
    // when nothing was taxed.
    if (!x["iva"].empty()) {
        std::vector<std::optional<Dato>> iva;
        for (const util::Json& g : x["iva"])
            iva.push_back(Dato{"IVA " + util::cant_es(numero(g["iva"])) + " %",
                               util::eur(numero(g["base"])) + " + " + util::eur(numero(g["cuota"]))});
        anadir(_datos(iva));
    }
    anadir(_datos({Dato{QStringLiteral("Fondo inicial"), util::eur(numero(x["inicial"]))},
                   Dato{QStringLiteral("Efectivo que debe haber"), util::eur(numero(x["esperado"])), true}}));
    anadir(comun::etiqueta(QStringLiteral("Pendiente de cobrar"), {.nombre = QStringLiteral("subtitulo")}));
    const long long aplazados = x["aplazados"]["tickets"].get<long long>();
    // Either source is enough to show the block. Open accounts get a row each under their name,
    // while parked tickets share one with their count, such as "Aplazados (3)". The total is the
    // service's own figure, not a sum made here.
    if (!x["abiertas"].empty() || aplazados != 0) {
        std::vector<std::optional<Dato>> pendiente;
        for (const util::Json& c : x["abiertas"])
            pendiente.push_back(Dato{_texto(c["nombre"]), util::eur(numero(c["total"]))});
        if (aplazados != 0)
            pendiente.push_back(Dato{"Aplazados (" + QString::number(aplazados) + ")",
                                     util::eur(numero(x["aplazados"]["total"]))});
        pendiente.push_back(Dato{QStringLiteral("Total pendiente"), util::eur(numero(x["pendiente"])), true});
        anadir(_datos(pendiente));
    } else {
        anadir(comun::etiqueta(QStringLiteral("Nada pendiente: todo está cobrado."), {.nota = true}));
    }
    // Qt makes the buttons of a dialog autoDefault, so one holding the focus would answer to
    // Enter. Turning it off keeps Enter from closing the report by that way.
    boton(QStringLiteral("Cerrar"))->setAutoDefault(false);
    boton(QStringLiteral("Imprimir"), [this] { imprimir(); }, true);
}

// Only the operator is passed, not the figures on screen. If printing fails the dialog stays open
// to try again; otherwise it closes after the notice.
void DialogoCierreX::imprimir() {
    if (!comun::hecho([this] { ventas::imprimir_cierre_x(app->operador); })) return;
    comun::alerta(comun::aviso_impresion(QStringLiteral("Cierre X"), QStringLiteral("Cierre X enviado a la impresora")));
    accept();
}

DialogoCierreZ::DialogoCierreZ(VentanaPrincipal* app_)
    : comun::Dialogo(app_, QStringLiteral("Cerrar caja"), 460), app(app_) {
    // The dialog needs an open till. Throwing from the constructor means it never comes to exist
    // without one, so whoever creates it must handle the TpvError.
    const auto caja = ventas::caja_abierta();
    if (!caja) throw TpvError(QStringLiteral("No hay ninguna caja abierta"));
    const util::Json r = ventas::resumen_caja(*caja);
    // Used twice: shown as the expected cash and as the basis for the count proposed in the field.
    const double esperado = numero(r["esperado"]);
    anadir(_datos(cobrado(r, QStringLiteral("Ventas"),
                          {QStringLiteral("Efectivo esperado en caja"), util::eur(esperado), true})));
    // Digits and a decimal comma only, as the amount is typed back.
    contado = new QLineEdit(util::num_es(ventas::contado_propuesto(esperado)).remove(u'.'));
    contado->setAlignment(Qt::AlignRight);
    contado->setProperty("clase", QStringLiteral("importe"));
    anadir(comun::campo(QStringLiteral("Efectivo contado"), contado));
    // As in the X report, Enter must not press this button just because it has the focus.
    boton(QStringLiteral("Cancelar"))->setAutoDefault(false);
    boton(QStringLiteral("Cerrar caja"), [this] { cerrar(); }, true);
}

// Runs each time the dialog is shown, not just once on construction, so the wait starts when the
// dialog really appears.
void DialogoCierreZ::showEvent(QShowEvent* e) {
    comun::Dialogo::showEvent(e);
    comun::tragar_lo_siguiente(comun::MS_TRAS_CAMBIO, true);
}

// Checks first, closing last: the operator, then the confirmation, then the service. Stopping at
// any of these leaves the dialog open with the typed amount still in the field.
void DialogoCierreZ::cerrar() {
    // Must come before the closing call, which dereferences the operator.
    if (!app->operador) {
        comun::alerta(QStringLiteral("Solo el administrador puede hacer esto"));
        return;
    }
    if (!cobro::confirmar_adelanto(this, app->operador)) return;
    // The amount goes as typed and is not parsed here. An empty result means the till was not
    // closed, so neither the notice nor accept() may follow.
    const auto r = comun::ejecutar([this] { return ventas::cerrar_caja(contado->text(), *app->operador); });
    if (!r) return;
    // The difference is the one the closing itself returned, not one worked out from the expected
    // cash shown above, which was read when the dialog was created.
    comun::alerta("Caja cerrada. Descuadre: " + util::eur(numero((*r)["descuadre"])));
    accept();
}

}  // namespace tpv::ui::listas
