// Crash consistency: a child process charges tickets in a loop with VeriFactu on,
// this process kills it with SIGKILL at random instants and, after every kill,
// reopens the database as the program would and checks that nothing is half done.
//
//   prueba_caidas [--caidas N] [--segundos S] [--minimo M] [--semilla X]

#include "cadena_verifactu.h"

#include "tpv/db.h"
#include "tpv/negocio.h"
#include "tpv/util.h"
#include "tpv/ventas.h"
#include "tpv/verifactu.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QTemporaryDir>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tpv;

namespace {

using Reloj = std::chrono::steady_clock;

struct Producto {
    const char* referencia;
    const char* descripcion;
    double pvp;
    const char* codimpuesto;
    double stock;
    bool sin_stock;  // may be sold below zero
};

// Every product tracks its stock; the last ones may go below zero.
const Producto PRODUCTOS[] = {
    {"CANA", "Caña", 1.50, "IVA10", 100000, false},   {"CAFE", "Café", 1.20, "IVA10", 100000, false},
    {"TOST", "Tostada", 2.50, "IVA10", 100000, false}, {"PAN", "Pan", 0.91, "IVA4", 100000, false},
    {"CORTE", "Corte", 12.10, "IVA21", 0, true},       {"GEL", "Gel", 7.95, "IVA21", 0, true},
};

negocio::Operador admin() { return {QStringLiteral("ana"), QStringLiteral("Ana"), true, true, {}}; }

// --- the shop ------------------------------------------------------------------------

void preparar_negocio() {
    for (const char* sql : {
             "INSERT INTO impuestos VALUES ('IVA21', 'IVA 21%', 21), ('IVA10', 'IVA 10%', 10), "
             "('IVA4', 'IVA 4%', 4)",
             "INSERT INTO clientes (codcliente, nombre) VALUES ('1', 'Contado')",
             "INSERT INTO empresa (id, nombre, cifnif, direccion, codpostal, ciudad, telefono) "
             "VALUES (1, 'Tienda Rosa', 'B12345674', 'Calle Mayor 1', '46001', 'Valencia', '960000000')",
             "INSERT INTO usuarios (nick, nombre, admin) VALUES ('ana', 'Ana', 1)",
         })
        db::ejecutar(QString::fromUtf8(sql));
    for (const Producto& p : PRODUCTOS)
        db::ejecutar(QStringLiteral("INSERT INTO productos (referencia, descripcion, codimpuesto, pvp, controlstock, "
                                    "stock, ventasinstock) VALUES (?, ?, ?, ?, 1, ?, ?)"),
                     {p.referencia, p.descripcion, p.codimpuesto, p.pvp, p.stock, p.sin_stock});
    db::ajustar(QStringLiteral("vf_activo"), true);
    db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
    db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999997");
    ventas::abrir_caja(QStringLiteral("100"), admin());
}

// --- the child: charges without end ----------------------------------------------------

class Cajero {
public:
    explicit Cajero(unsigned semilla) : azar_(semilla) {}

    // What a restart finds: no open register after a kill between Z and opening, tickets left half built.
    void retomar() {
        if (!ventas::caja_abierta()) ventas::abrir_caja(QStringLiteral("100"), admin());
        for (const db::Fila& c : db::todos(QStringLiteral(
                 "SELECT id FROM tpv_cuenta c WHERE abierta = 1 AND apartada = 0 "
                 "AND EXISTS (SELECT 1 FROM tpv_cuenta_linea l WHERE l.idcuenta = c.id)")))
            pagar(c[0].entero());
    }

    // One piece of work; returns its letter in TRABAJOS. Its name is kept for the message of a failure.
    char paso() {
        const int r = entre(0, 99);
        if (r < 70) {
            accion = "cobro";
            pagar(ticket());
            return 'c';
        }
        if (r < 80) {
            accion = "cobro en dos partes";
            cobrar_en_dos(ticket());
            return 'd';
        }
        if (r < 88) {
            accion = "cobro de varias cuentas";
            std::vector<std::int64_t> ids;
            for (int i = entre(2, 3); i > 0; --i) ids.push_back(ticket());
            const double total = suma(ids);
            const double tarjeta = entre(0, 1) ? std::floor(total / 2) : 0.0;
            ventas::cobrar_varias(ids, std::ceil(total - tarjeta) + entre(0, 5), tarjeta, moneda(), moneda());
            return 'v';
        }
        if (r < 98) {
            accion = "rectificativa";
            return rectificar() ? 'r' : 'n';
        }
        accion = "cierre Z";
        const double contado = ventas::resumen_caja(*ventas::caja_abierta())["esperado"].get<double>();
        ventas::cerrar_caja(contado, admin());
        ventas::abrir_caja(QStringLiteral("100"), admin());
        return 'z';
    }

    const char* accion = "arranque";

private:
    int entre(int a, int b) { return std::uniform_int_distribution<int>(a, b)(azar_); }
    bool moneda() { return entre(0, 1) == 1; }

    std::int64_t ticket() {
        const std::int64_t id = ventas::abrir_cuenta();
        for (int i = entre(1, 4); i > 0; --i) {
            const Producto& p = PRODUCTOS[entre(0, std::size(PRODUCTOS) - 1)];
            const double cantidad = entre(0, 5) == 0 ? 0.5 : entre(1, 3);
            ventas::anadir_linea(id, QString::fromUtf8(p.referencia), cantidad, std::nullopt, std::nullopt,
                                 moneda());
        }
        return id;
    }

    static double suma(const std::vector<std::int64_t>& ids) {
        double total = 0;
        for (const std::int64_t id : ids) total += ventas::total_cuenta(id);
        return util::redondear(total, 2);
    }

    // The whole ticket in cash, by card or both.
    void pagar(std::int64_t id) {
        const double total = ventas::total_cuenta(id);
        const int forma = entre(0, 2);
        const double tarjeta = forma == 0 ? 0.0 : forma == 1 ? total : std::floor(total / 2);
        const double efectivo = forma == 1 ? 0.0 : std::ceil(total - tarjeta) + entre(0, 10);
        ventas::cobrar(id, efectivo, tarjeta, std::nullopt, moneda(), moneda());
    }

    // Some units first, the rest after: a ticket split between two payers.
    void cobrar_en_dos(std::int64_t id) {
        ventas::Seleccion parte;
        for (const db::Fila& l : ventas::_lineas(id))
            if (moneda()) parte.emplace_back(l["id"].entero(), std::min(1.0, l["cantidad"].real()));
        if (!parte.empty())
            ventas::cobrar(id, std::ceil(ventas::total_cuenta(id)) + 1, 0.0, parte, moneda(), false);
        if (!ventas::_lineas(id).empty()) pagar(id);
    }

    // A refund of a random earlier sale, whole or one unit of one line; false when the one drawn has none left.
    bool rectificar() {
        const auto mayor = db::uno(QStringLiteral("SELECT MAX(id) FROM tpv_cobro"));
        if (!mayor || (*mayor)[0].nulo()) return false;
        const auto cobro = db::uno(QStringLiteral("SELECT c.id FROM tpv_cobro c JOIN facturas f USING (idfactura) "
                                                  "WHERE c.id >= ? AND f.codserie = 'S' ORDER BY c.id LIMIT 1"),
                                   {entre(1, static_cast<int>((*mayor)[0].entero()))});
        if (!cobro) return false;
        const std::int64_t idcobro = (*cobro)[0].entero();
        std::optional<ventas::Seleccion> seleccion;
        if (moneda()) {
            for (const auto& l : ventas::lineas_venta(idcobro))
                if (l["restante"].get<double>() > 0) {
                    seleccion = ventas::Seleccion{{l["idlinea"].get<std::int64_t>(),
                                                   std::min(1.0, l["restante"].get<double>())}};
                    break;
                }
            if (!seleccion) return false;
        }
        try {
            ventas::rectificar(idcobro, seleccion, QStringLiteral("Devolución"), admin());
            return true;
        } catch (const TpvError& e) {
            if (e.texto() != QStringLiteral("Este ticket ya está rectificado entero")) throw;
            return false;
        }
    }

    std::mt19937 azar_;
};

// What the child tells the parent through a pipe: one letter once resumed, then one per piece of work done.
constexpr char LISTO = 'L';
const std::pair<char, const char*> TRABAJOS[] = {
    {'c', "cobros"}, {'d', "en dos partes"}, {'v', "de varias cuentas"}, {'r', "rectificativas"},
    {'n', "rectificativas sin nada que rectificar"}, {'z', "cierres Z"},
};

// Charges until killed. Returns only on a failure.
int hijo(unsigned semilla, int aviso) {
    Cajero cajero(semilla);
    try {
        db::abrir();
        cajero.retomar();
        for (char letra = LISTO;; letra = cajero.paso())
            if (write(aviso, &letra, 1) != 1) return 3;
    } catch (const TpvError& e) {
        std::fprintf(stderr, "hijo, %s: %s\n", cajero.accion, e.texto().toUtf8().constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hijo, %s: %s\n", cajero.accion, e.what());
    }
    return 2;
}

// --- the checks after a kill ----------------------------------------------------------------

using Stock = std::map<QString, double>;

struct Comprobacion {
    std::vector<QString> fallos;

    void fallo(const QString& texto) { fallos.push_back(texto); }
    // Every row of a query that must return none is a fault, told with its first column.
    void ninguna(const char* que, const char* sql) {
        for (const db::Fila& f : db::todos(QString::fromUtf8(sql)))
            fallo(QString::fromUtf8(que) + QStringLiteral(": ") + f[0].texto());
    }

    void base() {
        const db::Filas r = db::todos(QStringLiteral("PRAGMA integrity_check"));
        if (r.size() != 1 || r[0][0].texto() != QStringLiteral("ok"))
            fallo(QStringLiteral("integrity_check: ") + (r.empty() ? QString() : r[0][0].texto()));
        ninguna("clave ajena rota", "PRAGMA foreign_key_check");
    }

    void numeracion() {
        ninguna("números con hueco o repetidos",
                "SELECT codserie || ejercicio FROM facturas GROUP BY codserie, ejercicio "
                "HAVING MIN(numero) != 1 OR MAX(numero) != COUNT(*) OR COUNT(DISTINCT numero) != COUNT(*)");
        ninguna("contador que no sigue a la última factura",
                "SELECT s.codserie || s.ejercicio FROM secuencias s WHERE s.numero != "
                "(SELECT COALESCE(MAX(numero), 0) FROM facturas f WHERE f.codserie = s.codserie "
                "AND f.ejercicio = s.ejercicio)");
        ninguna("facturas sin contador",
                "SELECT DISTINCT codserie || ejercicio FROM facturas f WHERE NOT EXISTS (SELECT 1 FROM secuencias s "
                "WHERE s.codserie = f.codserie AND s.ejercicio = f.ejercicio)");
        ninguna("código que no es el de su número",
                "SELECT codigo FROM facturas WHERE codigo != 'F' || ejercicio || codserie || numero");
    }

    void cobros() {
        ninguna("factura sin líneas", "SELECT codigo FROM facturas f WHERE NOT EXISTS "
                                      "(SELECT 1 FROM lineas_factura l WHERE l.idfactura = f.idfactura)");
        ninguna("factura sin un cobro y solo uno",
                "SELECT codigo FROM facturas f WHERE (SELECT COUNT(*) FROM tpv_cobro c "
                "WHERE c.idfactura = f.idfactura) != 1");
        ninguna("cobro que no suma el total",
                "SELECT f.codigo FROM facturas f JOIN tpv_cobro c USING (idfactura) "
                "WHERE ABS(c.efectivo + c.tarjeta + c.bizum - f.total) > 0.005");
        ninguna("factura sin registro VeriFactu", "SELECT codigo FROM facturas f WHERE NOT EXISTS "
                                                  "(SELECT 1 FROM vf_registro r WHERE r.idfactura = f.idfactura)");
        ninguna("registro VeriFactu que no es el de su factura",
                "SELECT r.numserie FROM vf_registro r JOIN facturas f USING (idfactura) "
                "WHERE r.numserie != f.codigo OR r.fecha_expedicion != f.fecha OR r.importe_total != f.total");
    }

    // Each record's fingerprint recomputed from its stored values, each one chained to the one before.
    void cadena() {
        for (QString& f : pruebas::fallos_cadena()) fallo(std::move(f));
    }

    // What left the shelf is what the invoices sold less what they took back.
    void stock(const Stock& inicial) {
        for (const db::Fila& p : db::todos(QStringLiteral(
                 "SELECT p.referencia, p.stock, (SELECT COALESCE(SUM(l.cantidad), 0) FROM lineas_factura l "
                 "WHERE l.referencia = p.referencia) FROM productos p"))) {
            const double salido = inicial.at(p[0].texto()) - p[1].real();
            if (std::abs(salido - p[2].real()) > 1e-6)
                fallo(QStringLiteral("stock de %1: salieron %2, facturado %3")
                          .arg(p[0].texto())
                          .arg(salido)
                          .arg(p[2].real()));
        }
    }
};

// Opens the database as the program does after a crash; prints every fault and returns how many.
int comprobar(const Stock& inicial, int caida) {
    db::abrir();
    Comprobacion c;
    c.base();
    c.numeracion();
    c.cobros();
    c.cadena();
    c.stock(inicial);
    db::cerrar();
    for (const QString& f : c.fallos) std::printf("FALLO tras la caída %d: %s\n", caida, f.toUtf8().constData());
    return static_cast<int>(std::min<std::size_t>(c.fallos.size(), 100));
}

// --- the parent --------------------------------------------------------------------------------

struct Hijo {
    pid_t pid = -1;
    int salida = -1;  // read end of its stdout
};

// This process never opens the database nor grows: every piece of work runs in a copy of it, so
// copies stay cheap to make (under AddressSanitizer a grown process makes every fork slower).
// `trabajo` runs in a child process; its exit status, or -1 when it did not exit.
template <class F>
int en_proceso(F&& trabajo) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        const int r = trabajo();
        std::fflush(nullptr);
        _exit(r);
    }
    int estado = 0;
    waitpid(pid, &estado, 0);
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
}

// A copy of this process that charges until killed: no program start-up to wait for on every kill.
// It opens the database itself, as the program does when it starts.
Hijo lanzar(unsigned semilla) {
    int tubo[2];
    if (pipe(tubo) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    Hijo h;
    h.pid = fork();
    if (h.pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (h.pid == 0) {
        close(tubo[0]);
        _exit(hijo(semilla, tubo[1]));
    }
    close(tubo[1]);
    h.salida = tubo[0];
    return h;
}

// The next letter from the child; 0 when it ends or stays silent for a minute.
char leer(const Hijo& h) {
    pollfd p{h.salida, POLLIN, 0};
    char letra = 0;
    if (poll(&p, 1, 60000) <= 0 || read(h.salida, &letra, 1) != 1) return 0;
    return letra;
}

struct Opciones {
    int caidas = 300;
    int segundos = 150;
    int minimo = 100;
    unsigned semilla = std::random_device{}();
};

int padre(const Opciones& o) {
    // In memory where there is room: a kill loses no more there than on disk, and no sync slows the loop.
    QTemporaryDir carpeta(QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/caidas-XXXXXX")
                                                                    : QDir::tempPath() + QStringLiteral("/caidas-XXXXXX"));
    if (!carpeta.isValid()) return 2;
    qputenv("TAMISET_TPV_DATOS", carpeta.filePath(QStringLiteral("datos")).toUtf8());
    if (en_proceso([] {
            db::abrir();
            preparar_negocio();
            db::cerrar();
            return 0;
        }) != 0)
        return 2;
    Stock inicial;
    for (const Producto& p : PRODUCTOS) inicial[QString::fromUtf8(p.referencia)] = p.stock;

    std::printf("semilla %u\n", o.semilla);
    std::mt19937 azar(o.semilla);
    const auto fin = Reloj::now() + std::chrono::seconds(o.segundos);
    int caidas = 0, violaciones = 0, en_arranque = 0;
    std::map<char, int> hechos;
    double arranque_us = 200000, paso_us = 10000;  // running means
    auto media = [](double& m, Reloj::time_point desde) {
        m = 0.8 * m + 0.2 * std::chrono::duration<double, std::micro>(Reloj::now() - desde).count();
    };
    auto dormir = [&](double hasta_us) {
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, static_cast<int>(hasta_us))(azar)));
    };
    while (caidas < o.caidas && Reloj::now() < fin) {
        const auto inicio = Reloj::now();
        const Hijo h = lanzar(azar());
        // One kill in eight lands while the child opens the database and charges what the last one left.
        // The others after a few pieces of work, at a random point of the next one.
        if (std::uniform_int_distribution<int>(0, 7)(azar) == 0) {
            ++en_arranque;
            dormir(arranque_us);
        } else {
            bool vivo = leer(h) == LISTO;
            media(arranque_us, inicio);
            for (int n = std::uniform_int_distribution<int>(0, 3)(azar); vivo && n > 0; --n) {
                const auto desde = Reloj::now();
                const char letra = leer(h);
                vivo = letra != 0;
                ++hechos[letra];
                media(paso_us, desde);
            }
            if (!vivo) {
                kill(h.pid, SIGKILL);
                waitpid(h.pid, nullptr, 0);
                close(h.salida);
                std::printf("FALLO: el hijo dejó de trabajar (caída %d)\n", caidas + 1);
                ++violaciones;
                break;
            }
            dormir(1.5 * paso_us);
        }
        kill(h.pid, SIGKILL);
        int estado = 0;
        waitpid(h.pid, &estado, 0);
        // What it finished between the last read and the kill.
        for (char letra; read(h.salida, &letra, 1) == 1;)
            if (letra != LISTO) ++hechos[letra];
        close(h.salida);
        ++caidas;
        if (!WIFSIGNALED(estado) || WTERMSIG(estado) != SIGKILL) {
            std::printf("FALLO: el hijo terminó solo (caída %d, estado %d)\n", caidas, estado);
            ++violaciones;
            break;
        }
        const int fallos = en_proceso([&] { return comprobar(inicial, caidas); });
        if (fallos < 0) std::printf("FALLO: la comprobación tras la caída %d no terminó\n", caidas);
        violaciones += fallos < 0 ? 1 : fallos;
        if (violaciones > 20) break;
    }

    // Kills that always land before the first charge would prove nothing.
    const int pocas_facturas = en_proceso([&] {
        db::abrir();
        const db::Fila n = *db::uno(QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM facturas WHERE codserie = 'S'), (SELECT COUNT(*) FROM facturas "
            "WHERE codserie = 'R'), (SELECT COUNT(*) FROM tpv_caja)"));
        db::cerrar();
        std::printf("caídas: %d (%d al arrancar), violaciones: %d, facturas: %lld, rectificativas: %lld, "
                    "cajas: %lld\n",
                    caidas, en_arranque, violaciones, static_cast<long long>(n[0].entero()),
                    static_cast<long long>(n[1].entero()), static_cast<long long>(n[2].entero()));
        if (n[0].entero() >= caidas) return 0;
        std::printf("FALLO: menos facturas que caídas\n");
        return 1;
    });
    std::printf("trabajo hecho:");
    for (const auto& [letra, nombre] : TRABAJOS) std::printf(" %s %d,", nombre, hechos[letra]);
    std::printf("\n");
    if (caidas < o.minimo) std::printf("FALLO: solo %d caídas, menos de %d\n", caidas, o.minimo);
    return violaciones == 0 && caidas >= o.minimo && pocas_facturas == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Opciones o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string clave = argv[i];
        const long valor = std::stol(argv[i + 1]);
        if (clave == "--caidas")
            o.caidas = static_cast<int>(valor);
        else if (clave == "--segundos")
            o.segundos = static_cast<int>(valor);
        else if (clave == "--minimo")
            o.minimo = static_cast<int>(valor);
        else if (clave == "--semilla")
            o.semilla = static_cast<unsigned>(valor);
        else {
            std::fprintf(stderr, "opción desconocida: %s\n", clave.c_str());
            return 2;
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return padre(o);
}
