// The list page, its table and date widgets, and the charged-tickets screen.
#include "tpv/ui/listas.h"

#include "tpv/ui/cobro.h"
#include "tpv/ventas.h"

#include <nlohmann/json.hpp>

#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tpv::ui::listas {

namespace {
const QDate FECHA_MINIMA(2000, 1, 1);
}  // namespace

QString _texto(const util::Json& v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString(); }
std::optional<QString> _cota(const QString& fecha) {
    return fecha.isEmpty() ? std::nullopt : std::optional<QString>(fecha);
}

// --- page base and table widgets ----------------------------------------------------

_Pagina::_Pagina(VentanaPrincipal* app_, const QString& titulo) : QWidget(nullptr), app(app_) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(20, 16, 20, 16);
    lay->setSpacing(12);
    cab = new QHBoxLayout;
    cab->addWidget(comun::etiqueta(titulo, {.nombre = QStringLiteral("titulo"), .ajustar = false}));
    cab->addStretch(1);
    lay->addLayout(cab);
    cuerpo = new QVBoxLayout;
    cuerpo->setSpacing(12);
    lay->addLayout(cuerpo, 1);
}

void _Pagina::limpiar() { comun::vaciar(cuerpo); }

QTableWidget* tabla(const QStringList& cabeceras) {
    auto* t = new QTableWidget(0, static_cast<int>(cabeceras.size()));
    t->setHorizontalHeaderLabels(cabeceras);
    t->verticalHeader()->setVisible(false);
    t->setShowGrid(false);
    t->setAlternatingRowColors(true);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionMode(QAbstractItemView::NoSelection);
    t->setFocusPolicy(Qt::NoFocus);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    t->horizontalHeader()->setStretchLastSection(true);
    t->verticalHeader()->setDefaultSectionSize(58);
    return t;
}

void celda(QTableWidget* t, int r, int c, const QString& texto, bool num) {
    auto* item = new QTableWidgetItem(texto);
    if (num) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    t->setItem(r, c, item);
}

QWidget* acciones(std::initializer_list<QPushButton*> botones) {
    auto* w = new QWidget;
    auto* lay = new QHBoxLayout(w);
    lay->setContentsMargins(4, 0, 4, 0);
    for (QPushButton* b : botones)
        if (b) lay->addWidget(b);
    lay->addStretch(1);
    return w;
}

QDateEdit* fecha_edit(const QString& valor) {
    auto* e = new QDateEdit;
    comun::con_calendario(e);
    e->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    e->setSpecialValueText(QStringLiteral("—"));
    e->setMinimumDate(FECHA_MINIMA);
    e->setMinimumWidth(150);  // room for the whole date and the calendar arrow
    const QDate d = QDate::fromString(valor, QStringLiteral("yyyy-MM-dd"));
    e->setDate(d.isValid() && d >= FECHA_MINIMA ? d : FECHA_MINIMA);
    return e;
}

QString valor_fecha(const QDateEdit* e) {
    if (e->date() == e->minimumDate()) return {};
    return QLocale::c().toString(e->date(), QStringLiteral("yyyy-MM-dd"));
}

QString fdia(const QString& ymd) {
    QStringList partes = ymd.left(10).split(u'-');
    std::reverse(partes.begin(), partes.end());
    return partes.join(u'/');
}

QString plural(long long n, const QString& uno, const QString& varios) {
    return QString::number(n) + u' ' + (n == 1 ? uno : varios);
}

QString _clave(const QString& texto) {
    QString ascii;
    for (const QChar c : texto.normalized(QString::NormalizationForm_D))
        if (c.unicode() < 128) ascii += c;
    return ascii.toLower().simplified();
}

QWidget* _datos(const std::vector<std::optional<Dato>>& filas) {
    auto* w = new QWidget;
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(16);
    g->setVerticalSpacing(6);
    int r = 0;
    for (const auto& f : filas) {
        if (!f) continue;
        QLabel* etiqueta = comun::etiqueta(f->etiqueta, {.nota = !f->negrita, .ajustar = false});
        QLabel* valor = comun::etiqueta(f->valor, {.ajustar = false});
        valor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (f->negrita) {
            etiqueta->setStyleSheet(QStringLiteral("font-weight: 700;"));
            valor->setStyleSheet(QStringLiteral("font-weight: 700;"));
        }
        g->addWidget(etiqueta, r, 0);
        g->addWidget(valor, r, 1);
        ++r;
    }
    return w;
}

// --- charged tickets -------------------------------------------------------------------------

TicketsVista::TicketsVista(VentanaPrincipal* app_) : _Pagina(app_, QStringLiteral("Tickets")) {
    cab->insertWidget(0, comun::boton(QStringLiteral("← Volver al TPV"), [this] { app->ir(QStringLiteral("tpv")); }));
    desde = hasta = util::hoy_texto();
}

void TicketsVista::mostrar(const Opciones&) { pintar(); }

bool TicketsVista::_varios() const { return desde.isEmpty() || desde != hasta; }

void TicketsVista::pintar() {
    limpiar();
    tabla_ventas = nullptr;
    btn_mas = nullptr;
    cargados = 0;
    total = 0;
    const util::Json r = ventas::ventas(_cota(desde), _cota(hasta), 0, PAGINA);

    QDateEdit* f_desde = fecha_edit(desde);
    QDateEdit* f_hasta = fecha_edit(hasta);
    const QString hoy = util::hoy_texto();
    cuerpo->addLayout(comun::fila({
        comun::campo(QStringLiteral("Desde"), f_desde),
        comun::campo(QStringLiteral("Hasta"), f_hasta),
        comun::boton(QStringLiteral("Buscar"),
                     [this, f_desde, f_hasta] { _filtrar(valor_fecha(f_desde), valor_fecha(f_hasta)); }),
        comun::boton(QStringLiteral("Hoy"), [this, hoy] { _filtrar(hoy, hoy); }),
        comun::boton(QStringLiteral("Todo el histórico"), [this] { _filtrar(QString(), QString()); }),
        comun::stretch,
    }));

    total = r["total"].get<long long>();
    QString resumen = plural(total, QStringLiteral("ticket"), QStringLiteral("tickets")) + QStringLiteral(" · ") +
                      util::eur(r["importe"].get<double>());
    if (desde.isEmpty() && hasta.isEmpty()) resumen += QStringLiteral(" · todo el histórico");
    cuerpo->addWidget(comun::etiqueta(resumen, {.nota = true}));

    if (total == 0) {
        cuerpo->addWidget(comun::etiqueta(QStringLiteral("No hay tickets en esas fechas."), {.nota = true}));
        cuerpo->addStretch(1);
        return;
    }
    tabla_ventas = tabla({_varios() ? QStringLiteral("Fecha") : QStringLiteral("Hora"), QStringLiteral("Ticket"),
                          QStringLiteral("Detalle"), QStringLiteral("Pago"), QStringLiteral("Total"), QString()});
    cuerpo->addWidget(tabla_ventas, 1);
    btn_mas = comun::boton(QStringLiteral("Cargar más"), [this] {
        // The rows shown stay whatever happens to the next page.
        comun::hecho([this] { _mas(); });
    });
    cuerpo->addWidget(btn_mas, 0, Qt::AlignLeft);
    _anadir_filas(r["ventas"]);
}

void TicketsVista::_anadir_filas(const util::Json& filas) {
    // A charge made since the first page moves the older ones down by one place: rows
    // already shown are recognised by their id (descending) and not added twice.
    std::int64_t ultimo = cargados ? tabla_ventas->item(cargados - 1, 1)->data(Qt::UserRole).toLongLong() : 0;
    for (const util::Json& x : filas) {
        Venta v{x["id"].get<std::int64_t>(), x["idfactura"].get<std::int64_t>(), _texto(x["codigo"]),
                _texto(x["rectifica"])};
        if (cargados && v.id >= ultimo) continue;
        const int r = cargados++;
        tabla_ventas->setRowCount(cargados);
        const QString hora = _texto(x["hora"]);
        celda(tabla_ventas, r, 0, _varios() ? fdia(_texto(x["fecha"])) + u' ' + hora : hora);
        celda(tabla_ventas, r, 1, v.codigo);
        tabla_ventas->item(r, 1)->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(v.id));
        celda(tabla_ventas, r, 2, v.rectifica.isEmpty() ? QStringLiteral("Mostrador") : "Rectifica " + v.rectifica);
        const double efectivo = x["efectivo"].get<double>(), tarjeta = x["tarjeta"].get<double>();
        celda(tabla_ventas, r, 3,
              tarjeta != 0 && efectivo != 0 ? QStringLiteral("Mixto")
              : tarjeta != 0                ? QStringLiteral("Tarjeta")
                                            : QStringLiteral("Efectivo"));
        celda(tabla_ventas, r, 4, util::eur(x["total"].get<double>()), true);
        QPushButton* anular = nullptr;
        if (v.rectifica.isEmpty()) {
            anular = comun::boton(QStringLiteral("Anular"), [this, v] { rectificar(v); }, {.clase = QStringLiteral("peligro")});
            anular->setObjectName(QStringLiteral("anular"));
            anular->setToolTip(QStringLiteral("Anula el ticket entero o parte con una factura rectificativa"));
        }
        tabla_ventas->setCellWidget(r, 5,
                                    acciones({comun::boton(QStringLiteral("Ver"), [this, v] { comun::hecho([&] { ver(v); }); }),
                                              comun::boton(QStringLiteral("Reimprimir"), [this, v] { reimprimir(v); }),
                                              anular}));
        ultimo = v.id;
    }
    if (btn_mas) btn_mas->setVisible(cargados < total && !filas.empty());
}

void TicketsVista::_filtrar(const QString& d, const QString& h) {
    desde = d;
    hasta = h;
    comun::hecho([this] { pintar(); });
}

void TicketsVista::_mas() {
    if (!tabla_ventas) return;
    _anadir_filas(ventas::ventas(_cota(desde), _cota(hasta), cargados, PAGINA)["ventas"]);
}

void TicketsVista::ver(const Venta& venta) { cobro::ver_ticket(app, ventas::doc_ticket(venta.idfactura)); }

void TicketsVista::reimprimir(const Venta& venta) {
    if (comun::hecho([&] { ventas::reimprimir(venta.id, app->operador); }))
        comun::alerta("Copia de " + venta.codigo + " enviada a la impresora");
}

void TicketsVista::rectificar(const Venta& venta) {
    app->con_operador(true, [this, venta] {
        std::optional<bool> hecho_ok = comun::ejecutar([&] {
            DialogoRectificar d(app, venta);
            return d.exec() != 0;
        });
        if (hecho_ok && *hecho_ok) comun::hecho([this] { pintar(); });
    });
}

}  // namespace tpv::ui::listas
