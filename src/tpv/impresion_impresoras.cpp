// Printers: the paper width rules, the backend hook, the 30-second printer
// list and the printer and width chosen for each destination.
#include "tpv/db.h"
#include "tpv/impresion.h"
#include "tpv/util.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <mutex>
#include <set>

namespace tpv::impresion {

// --- paper width rules ---------------------------------------------------------------------

int ancho_por_decimas_mm(int d) {
    // Both ends count: 500 and 650 give 58, while 651 to 699 fall between the classes and give 0,
    // which callers take as "nothing detected".
    if (d >= 500 && d <= 650) return 58;
    if (d >= 700 && d <= 850) return 80;
    return 0;
}

int ancho_por_nombre(const QString& nombre) {
    // The leftmost match wins. "POS-80mm" gives 80, but "POS5890" gives 0, because the 58 is
    // followed by another digit and the 80 is not there as a separate number.
    const QRegularExpression patron(QStringLiteral("(?:^|[^0-9])(58|80)(?:mm)?(?:[^0-9]|$)"),
                                    QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = patron.match(nombre);
    if (!m.hasMatch()) return 0;
    return m.captured(1) == QLatin1String("58") ? 58 : 80;
}

// Widths outside both classes are ignored, so {580, 2100} gives 58, while {580, 800} leaves two
// classes in the set and gives 0.
int ancho_de_papeles(const std::vector<int>& papeles) {
    std::set<int> clases;
    for (const int d : papeles)
        if (const int a = ancho_por_decimas_mm(d)) clases.insert(a);
    return clases.size() == 1 ? *clases.begin() : 0;
}

// --- process-wide cache -----------------------------------------------------------------------

namespace {

struct Cache {
    std::mutex m;
    // Empty means that `sistema` falls back to `_sistema_real`.
    std::function<SistemaPtr()> gancho;
    SistemaPtr sistema;
    std::vector<ImpresoraSistema> lista;
    // Empty forces the next `_lista` to query the backend.
    std::optional<double> lista_t;  // seconds since the epoch, read after the query
    // Compared by pointer, so replacing the backend makes the kept list stale at once.
    SistemaPtr lista_de;
    // The default printer as last read, and from which backend: what the notices go by.
    QString defecto;
    // Null until `predeterminada` has run, which tells "not read yet" from "read, and there is
    // none".
    SistemaPtr defecto_de;
};

// Never destroyed: the printing thread may still use it while the program exits.
Cache& cache() {
    static Cache* c = new Cache;
    return *c;
}

double segundos_ahora() { return static_cast<double>(util::ahora().toMSecsSinceEpoch()) / 1000.0; }

constexpr double VIGENCIA_LISTA = 30.0;

util::Json anchos() { return db::leer(db::clave::anchos); }

// The forced width stored under a printer name, if any.
std::optional<int> forzado(const util::Json& anchos, const QString& nombre) {
    const auto it = anchos.find(nombre.toStdString());
    if (it == anchos.end() || !it->is_number()) return std::nullopt;
    return it->get<int>();
}

}  // namespace

SistemaPtr sistema() {
    std::function<SistemaPtr()> gancho;
    {
        std::lock_guard g(cache().m);
        // Copied under the lock but called after releasing it: `_sistema_real` takes the same
        // mutex, which is not recursive.
        gancho = cache().gancho;
    }
    return gancho ? gancho() : _sistema_real();
}

void fijar_sistema(std::function<SistemaPtr()> gancho) {
    std::lock_guard g(cache().m);
    cache().gancho = std::move(gancho);
}

SistemaPtr _sistema_real() {
    Cache& c = cache();
    {
        std::lock_guard g(c.m);
        if (c.sistema) return c.sistema;
    }
    // Built outside the lock; two first calls at once may both build, the last one stays.
#ifdef _WIN32
    auto nuevo = std::make_shared<const Sistema>(_windows(_spooler_windows()));
#else
    auto nuevo = std::make_shared<const Sistema>(Sistema{_linux_lista, _linux_predeterminada, _linux_enviar});
#endif
    std::lock_guard g(c.m);
    c.sistema = std::move(nuevo);
    return c.sistema;
}

void _vaciar_cache() {
    Cache& c = cache();
    std::lock_guard g(c.m);
    // The hook stays in place; only what was built or read is dropped.
    c.sistema.reset();
    c.lista.clear();
    c.lista_t.reset();
    c.lista_de.reset();
    c.defecto.clear();
    c.defecto_de.reset();
}

// --- printer list ----------------------------------------------------------------------------

std::vector<ImpresoraSistema> _lista() {
    const SistemaPtr s = sistema();
    Cache& c = cache();
    {
        std::lock_guard g(c.m);
        // Without a stored time the age is counted from 1970, far more than 30 s, so the list is
        // queried again.
        if (c.lista_de == s && segundos_ahora() - c.lista_t.value_or(0.0) <= VIGENCIA_LISTA) return c.lista;
    }
    // Queried without the lock, since it can take seconds and `sin_impresora` needs the same
    // mutex. If it throws, the previous list stays.
    std::vector<ImpresoraSistema> lista = s->lista();
    const double t = segundos_ahora();
    std::lock_guard g(c.m);
    c.lista = lista;
    c.lista_t = t;
    c.lista_de = s;
    return lista;
}

void refrescar() {
    std::lock_guard g(cache().m);
    // Only the time goes: the old list and its backend remain, so `sin_impresora` can still answer
    // until the next query.
    cache().lista_t.reset();
}

std::vector<Impresora> impresoras() {
    const util::Json a = anchos();
    std::vector<Impresora> r;
    for (const ImpresoraSistema& i : _lista()) {
        Impresora p;
        p.nombre = i.nombre;
        if (i.ancho != 0) p.detectado = i.ancho;
        p.corregido = forzado(a, i.nombre);
        // A stored 0 counts as no forced width. Detected 58 with 80 forced gives 80; nothing
        // detected and nothing forced also gives 80.
        p.ancho = p.corregido.value_or(0) != 0 ? *p.corregido : (i.ancho != 0 ? i.ancho : 80);
        r.push_back(std::move(p));
    }
    return r;
}

QString predeterminada() {
    const SistemaPtr s = sistema();
    QString d = s->predeterminada();
    Cache& c = cache();
    std::lock_guard g(c.m);
    c.defecto = d;
    c.defecto_de = s;
    return d;
}

void leer_impresoras() {
    _lista();
    predeterminada();
}

QString impresora_de(const QString& destino) {
    const db::AjusteTexto* a = db::clave::impresora(destino);
    // An unknown destination gives the same empty name as one with no printer chosen.
    return a ? db::leer(*a) : QString();
}

std::optional<QString> sin_impresora(const QString& destino) {
    if (!impresora_de(destino).isEmpty()) return std::nullopt;
    const SistemaPtr s = sistema();
    Cache& c = cache();
    std::lock_guard g(c.m);
    // A half counts as read only if it came from the current backend.
    const bool lista = c.lista_de == s, defecto = c.defecto_de == s;
    // A known default is enough, even if the list has not been read.
    if (defecto && !c.defecto.isEmpty()) return std::nullopt;
    if (lista && c.lista.empty()) return QStringLiteral("no hay ninguna impresora instalada");
    if (lista && defecto) return QStringLiteral("no hay ninguna impresora elegida");
    return std::nullopt;
}

void guardar_eleccion(const Eleccion& e) {
    // Checking every destination first also lets the transaction below dereference the key without
    // testing it.
    for (const auto& [destino, nombre] : e.impresoras)
        if (!db::clave::impresora(destino))
            throw TpvError(QStringLiteral("No se imprime nada en «") + destino + QStringLiteral("»"));
    db::tx([&] {
        for (const auto& [destino, nombre] : e.impresoras) db::guardar(*db::clave::impresora(destino), nombre);
        db::guardar(db::clave::cobro_imprimir, e.imprimir_al_cobrar);
        db::guardar(db::clave::cobro_cajon, e.cajon_al_cobrar);
    });
}

int ancho_de(const QString& nombre) {
    // This may query the backend when the list is over 30 s old. A printer missing from the list
    // still gets its stored width.
    for (const Impresora& i : impresoras())
        if (i.nombre == nombre) return i.ancho;
    const std::optional<int> f = forzado(anchos(), nombre);
    return f.value_or(0) != 0 ? *f : 80;
}

void corregir_ancho(const QString& nombre, std::optional<int> ancho) {
    util::Json a = anchos();
    // An absent width equals neither number, so it takes the erasing branch. The whole map is read
    // and written back, which keeps the other printers' widths.
    if (ancho == 58 || ancho == 80)
        a[nombre.toStdString()] = *ancho;
    else
        a.erase(nombre.toStdString());
    db::guardar(db::clave::anchos, a);
}

}  // namespace tpv::impresion
