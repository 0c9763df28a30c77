// The whole schema and the columns added since the first release.
#include "tpv/db.h"
#include "tpv/util.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tpv::db {

const char* const ESQUEMA = R"SQL(
CREATE TABLE IF NOT EXISTS ajustes (
    clave TEXT PRIMARY KEY,
    valor TEXT
);
CREATE TABLE IF NOT EXISTS empresa (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    nombre TEXT NOT NULL DEFAULT '',
    nombrecorto TEXT NOT NULL DEFAULT '',
    cifnif TEXT NOT NULL DEFAULT '',
    direccion TEXT NOT NULL DEFAULT '',
    codpostal TEXT NOT NULL DEFAULT '',
    ciudad TEXT NOT NULL DEFAULT '',
    telefono TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS agentes (
    codagente TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    baja TEXT
);
CREATE TABLE IF NOT EXISTS usuarios (
    nick TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    admin INTEGER NOT NULL DEFAULT 0,
    encargado INTEGER NOT NULL DEFAULT 0,
    pin_hash TEXT,
    pin_largo INTEGER,
    codagente TEXT REFERENCES agentes (codagente),
    activo INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS impuestos (
    codimpuesto TEXT PRIMARY KEY,
    descripcion TEXT NOT NULL,
    iva REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS familias (
    codfamilia TEXT PRIMARY KEY,
    descripcion TEXT NOT NULL,
    imagen TEXT,
    madre TEXT REFERENCES familias (codfamilia)
);
CREATE TABLE IF NOT EXISTS productos (
    referencia TEXT PRIMARY KEY,
    descripcion TEXT NOT NULL,
    codfamilia TEXT REFERENCES familias (codfamilia),
    codimpuesto TEXT NOT NULL REFERENCES impuestos (codimpuesto),
    pvp REAL NOT NULL DEFAULT 0,
    imagen TEXT,
    duracion INTEGER,
    reservable INTEGER NOT NULL DEFAULT 0,
    sevende INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS clientes (
    codcliente TEXT PRIMARY KEY,
    nombre TEXT NOT NULL,
    cifnif TEXT NOT NULL DEFAULT '',
    telefono TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    direccion TEXT NOT NULL DEFAULT '',
    observaciones TEXT NOT NULL DEFAULT '',
    alta TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS secuencias (
    codserie TEXT NOT NULL,
    ejercicio TEXT NOT NULL,
    numero INTEGER NOT NULL,
    PRIMARY KEY (codserie, ejercicio)
);
CREATE TABLE IF NOT EXISTS facturas (
    idfactura INTEGER PRIMARY KEY,
    codigo TEXT NOT NULL UNIQUE,
    codserie TEXT NOT NULL,
    numero INTEGER NOT NULL,
    ejercicio TEXT NOT NULL,
    fecha TEXT NOT NULL,
    hora TEXT NOT NULL,
    codcliente TEXT REFERENCES clientes (codcliente),
    nombrecliente TEXT NOT NULL DEFAULT '',
    cifnif TEXT NOT NULL DEFAULT '',
    neto REAL NOT NULL DEFAULT 0,
    totaliva REAL NOT NULL DEFAULT 0,
    total REAL NOT NULL DEFAULT 0,
    codpago TEXT NOT NULL DEFAULT 'CONT',
    codagente TEXT,
    nick TEXT,
    idfacturarect INTEGER REFERENCES facturas (idfactura),
    codigorect TEXT,
    observaciones TEXT NOT NULL DEFAULT '',
    UNIQUE (codserie, ejercicio, numero)
);
CREATE TABLE IF NOT EXISTS lineas_factura (
    idlinea INTEGER PRIMARY KEY,
    idfactura INTEGER NOT NULL REFERENCES facturas (idfactura),
    referencia TEXT,
    descripcion TEXT NOT NULL,
    cantidad REAL NOT NULL,
    pvpunitario REAL NOT NULL,
    pvptotal REAL NOT NULL,
    codimpuesto TEXT,
    iva REAL NOT NULL,
    idlinearect INTEGER REFERENCES lineas_factura (idlinea)
);
CREATE TABLE IF NOT EXISTS tpv_caja (
    id INTEGER PRIMARY KEY,
    apertura TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    cierre TEXT,
    inicial REAL NOT NULL DEFAULT 0,
    efectivo_contado REAL,
    nick TEXT,
    cerrado_por TEXT
);
CREATE TABLE IF NOT EXISTS tpv_cita (
    id INTEGER PRIMARY KEY,
    inicio TEXT NOT NULL,
    duracion INTEGER NOT NULL,
    codagente TEXT,
    nombre_cliente TEXT NOT NULL,
    telefono TEXT NOT NULL DEFAULT '',
    referencia TEXT,
    estado TEXT NOT NULL DEFAULT 'pendiente',
    origen TEXT NOT NULL DEFAULT 'tpv',
    codigo TEXT UNIQUE,
    pago_estado TEXT,
    senal REAL,
    pago_limite TEXT,
    creado TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS tpv_cuenta (
    id INTEGER PRIMARY KEY,
    idcita INTEGER REFERENCES tpv_cita (id),
    idcaja INTEGER REFERENCES tpv_caja (id),
    abierta INTEGER NOT NULL DEFAULT 1,
    apartada INTEGER NOT NULL DEFAULT 0,
    nota TEXT,
    origen TEXT,
    idfactura INTEGER,
    creado TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS tpv_cuenta_linea (
    id INTEGER PRIMARY KEY,
    idcuenta INTEGER NOT NULL REFERENCES tpv_cuenta (id) ON DELETE CASCADE,
    referencia TEXT NOT NULL,
    descripcion TEXT NOT NULL,
    cantidad REAL NOT NULL,
    pvp REAL NOT NULL,
    codagente TEXT
);
CREATE TABLE IF NOT EXISTS tpv_cobro (
    id INTEGER PRIMARY KEY,
    idcuenta INTEGER NOT NULL REFERENCES tpv_cuenta (id),
    idcaja INTEGER NOT NULL REFERENCES tpv_caja (id),
    idfactura INTEGER NOT NULL REFERENCES facturas (idfactura),
    efectivo REAL NOT NULL DEFAULT 0,
    entregado REAL NOT NULL DEFAULT 0,
    tarjeta REAL NOT NULL DEFAULT 0,
    bizum REAL NOT NULL DEFAULT 0,
    creado TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS tpv_impresion (
    id INTEGER PRIMARY KEY,
    destino TEXT NOT NULL,
    documento TEXT NOT NULL,
    creado TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    impreso TEXT,
    error TEXT,
    intentos INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tpv_registro (
    id INTEGER PRIMARY KEY,
    fecha TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    nick TEXT,
    nombre TEXT,
    accion TEXT NOT NULL,
    detalle TEXT NOT NULL DEFAULT '',
    importe REAL
);
CREATE TABLE IF NOT EXISTS vf_registro (
    id INTEGER PRIMARY KEY,
    idfactura INTEGER NOT NULL UNIQUE REFERENCES facturas (idfactura),
    nif TEXT NOT NULL,
    numserie TEXT NOT NULL,
    fecha_expedicion TEXT NOT NULL,
    tipo TEXT NOT NULL,
    importe_total REAL NOT NULL,
    huella TEXT NOT NULL,
    huella_anterior TEXT,
    fecha_hora_gen TEXT NOT NULL,
    xml TEXT NOT NULL,
    estado TEXT NOT NULL DEFAULT 'pendiente',
    codigo_error TEXT,
    descripcion_error TEXT,
    csv TEXT,
    intentos INTEGER NOT NULL DEFAULT 0,
    enviado_en TEXT,
    creado TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS tpv_zona (
    id INTEGER PRIMARY KEY,
    nombre TEXT NOT NULL,
    orden INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tpv_mesa (
    id INTEGER PRIMARY KEY,
    idzona INTEGER NOT NULL REFERENCES tpv_zona (id),
    nombre TEXT NOT NULL,
    orden INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS tpv_movimiento_stock (
    id INTEGER PRIMARY KEY,
    referencia TEXT NOT NULL,
    tipo TEXT NOT NULL,
    cantidad REAL NOT NULL,
    antes REAL NOT NULL,
    despues REAL NOT NULL,
    nick TEXT,
    nota TEXT,
    fecha TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
-- The charges' count and amount per day, kept by the database itself with every row
-- written, changed or removed, so totals over any range of days never scan the charges.
CREATE TABLE IF NOT EXISTS tpv_cobro_dia (
    dia TEXT PRIMARY KEY,
    cobros INTEGER NOT NULL,
    importe REAL NOT NULL
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS t_cobro_dia_alta AFTER INSERT ON tpv_cobro BEGIN
    INSERT INTO tpv_cobro_dia (dia, cobros, importe) VALUES (substr(NEW.creado, 1, 10), 1, NEW.efectivo + NEW.tarjeta)
        ON CONFLICT (dia) DO UPDATE SET cobros = cobros + 1, importe = importe + excluded.importe;
END;
CREATE TRIGGER IF NOT EXISTS t_cobro_dia_baja AFTER DELETE ON tpv_cobro BEGIN
    UPDATE tpv_cobro_dia SET cobros = cobros - 1, importe = importe - (OLD.efectivo + OLD.tarjeta)
        WHERE dia = substr(OLD.creado, 1, 10);
END;
CREATE TRIGGER IF NOT EXISTS t_cobro_dia_cambio AFTER UPDATE OF creado, efectivo, tarjeta ON tpv_cobro BEGIN
    UPDATE tpv_cobro_dia SET cobros = cobros - 1, importe = importe - (OLD.efectivo + OLD.tarjeta)
        WHERE dia = substr(OLD.creado, 1, 10);
    INSERT INTO tpv_cobro_dia (dia, cobros, importe) VALUES (substr(NEW.creado, 1, 10), 1, NEW.efectivo + NEW.tarjeta)
        ON CONFLICT (dia) DO UPDATE SET cobros = cobros + 1, importe = importe + excluded.importe;
END;
CREATE INDEX IF NOT EXISTS i_cita_inicio ON tpv_cita (inicio);
CREATE INDEX IF NOT EXISTS i_cobro_caja ON tpv_cobro (idcaja);
CREATE INDEX IF NOT EXISTS i_cobro_creado ON tpv_cobro (creado);
CREATE INDEX IF NOT EXISTS i_linea_cuenta ON tpv_cuenta_linea (idcuenta);
CREATE INDEX IF NOT EXISTS i_lineafac_factura ON lineas_factura (idfactura);
CREATE INDEX IF NOT EXISTS i_impresion_pend ON tpv_impresion (impreso);
CREATE INDEX IF NOT EXISTS i_impresion_espera ON tpv_impresion (creado) WHERE impreso IS NULL;
CREATE INDEX IF NOT EXISTS i_vf_estado ON vf_registro (estado);
CREATE INDEX IF NOT EXISTS i_cobro_factura ON tpv_cobro (idfactura);
CREATE INDEX IF NOT EXISTS i_cobro_cuenta ON tpv_cobro (idcuenta);
CREATE INDEX IF NOT EXISTS i_cuenta_abierta ON tpv_cuenta (abierta, apartada);
CREATE INDEX IF NOT EXISTS i_factura_rect ON facturas (idfacturarect);
CREATE INDEX IF NOT EXISTS i_caja_cierre ON tpv_caja (cierre);
)SQL";

const std::vector<Migracion> MIGRACIONES = {
    {"usuarios", "pin_largo", "INTEGER"},
    {"familias", "destino", "TEXT NOT NULL DEFAULT 'ticket'"},
    {"productos", "codbarras", "TEXT"},
    {"productos", "peso", "INTEGER NOT NULL DEFAULT 0"},
    {"productos", "codbalanza", "TEXT"},
    {"productos", "controlstock", "INTEGER NOT NULL DEFAULT 0"},
    {"productos", "stock", "REAL NOT NULL DEFAULT 0"},
    {"productos", "stockmin", "REAL NOT NULL DEFAULT 0"},
    {"productos", "ventasinstock", "INTEGER NOT NULL DEFAULT 0"},
    {"tpv_cuenta", "idmesa", "INTEGER"},
    {"tpv_cuenta", "responsable", "TEXT"},
    {"tpv_cuenta", "comensales", "INTEGER"},
    {"tpv_cuenta", "nota_cocina", "TEXT"},
    {"tpv_cuenta_linea", "destino", "TEXT NOT NULL DEFAULT 'ticket'"},
    {"tpv_cuenta_linea", "enviada", "INTEGER NOT NULL DEFAULT 0"},
    {"tpv_cuenta_linea", "nota_cocina", "TEXT"},
    {"tpv_cuenta_linea", "servida", "TEXT"},
    // The invoice's instant with its UTC offset: local date and time alone repeat an hour each autumn.
    {"facturas", "emitida", "TEXT"},
    // The line's amount with VAT as charged, to the cent: the invoice's total is their sum.
    {"lineas_factura", "importe", "REAL"},
    // When a program claimed the row or record it is sending (db::Reserva).
    {"tpv_impresion", "reservado", "TEXT"},
    {"vf_registro", "reservado", "TEXT"},
};

namespace {

// Data an earlier release wrote in a form this one no longer uses, brought to this one's form.
// Print rows it left marked as being sent go back to the queue: the claim they keep, in the
// local time it wrote, counts as run out.
const char* const PUESTA_AL_DIA = "UPDATE tpv_impresion SET impreso = NULL WHERE impreso = 'enviando'";

// Tables the database keeps from others: filled from what is already there the first
// time they are made, and kept by their triggers from then on.
struct Derivada {
    const char* tabla;
    const char* relleno;
};
const Derivada DERIVADAS[] = {
    {"tpv_cobro_dia",
     "INSERT INTO tpv_cobro_dia (dia, cobros, importe) "
     "SELECT substr(creado, 1, 10), COUNT(*), SUM(efectivo + tarjeta) FROM tpv_cobro GROUP BY 1"},
};

bool existe_tabla(sqlite3* c, const char* tabla) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st, 1, tabla, -1, SQLITE_STATIC);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw ErrorBD(rc, sqlite3_errmsg(c));
    return rc == SQLITE_ROW;
}

bool tiene_columna(sqlite3* c, const std::string& tabla, const std::string& columna) {
    // Table names come only from the constant list above.
    const std::string sql = "PRAGMA table_info(" + tabla + ")";
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr);
    bool encontrada = false;
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            const auto* nombre = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));  // "name"
            if (nombre && columna == nombre) encontrada = true;
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) throw ErrorBD(rc, sqlite3_errmsg(c));
    return encontrada;
}

// One statement on a connection, finalized however the scope is left.
class Sentencia {
public:
    Sentencia(sqlite3* c, const char* sql) : c_(c) {
        if (sqlite3_prepare_v2(c, sql, -1, &st_, nullptr) != SQLITE_OK) fallo(sqlite3_errcode(c));
    }
    ~Sentencia() { sqlite3_finalize(st_); }
    Sentencia(const Sentencia&) = delete;
    Sentencia& operator=(const Sentencia&) = delete;

    void con(int i, std::int64_t v) { comprobar(sqlite3_bind_int64(st_, i, v)); }
    void con(int i, double v) { comprobar(sqlite3_bind_double(st_, i, v)); }
    // The next row; false at the end, when the statement is ready to run again.
    bool fila() {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        sqlite3_reset(st_);
        if (rc != SQLITE_DONE) fallo(rc);
        return false;
    }
    std::int64_t entero(int i) const { return sqlite3_column_int64(st_, i); }
    double real(int i) const { return sqlite3_column_double(st_, i); }
    bool nulo(int i) const { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
    // Runs a statement that gives no rows.
    void correr() {
        while (fila()) {
        }
    }

private:
    void comprobar(int rc) {
        if (rc != SQLITE_OK) fallo(rc);
    }
    [[noreturn]] void fallo(int rc) { throw ErrorBD(rc, sqlite3_errmsg(c_)); }

    sqlite3* c_;
    sqlite3_stmt* st_ = nullptr;
};

// --- amounts of the lines written before each line kept its own ------------------------------
// Those invoices were issued from the net side: per rate, the base is the lines' net sum to the
// cent and the tax that sum times the rate, to the cent; the total is the bases plus the taxes.
// Each line's amount worked out alone from its net amount misses that total by a cent now and
// then, so the lines of each rate share that rate's base plus tax: each starts from its own net
// amount with VAT, and the cents the rate still lacks go one by one to the lines whose rounding
// left them furthest from it.

struct LineaAntigua {
    std::int64_t idlinea = 0;
    double neto = 0.0;  // pvptotal
    double iva = 0.0;
    std::optional<double> importe;  // stored; none for a line of an earlier release
};

// An amount to the cent as a whole number of cents, so that sharing them out is exact.
std::int64_t centimos(double importe) { return static_cast<std::int64_t>(std::nearbyint(importe * 100)); }

// The amounts (idlinea, amount) of the lines of one invoice that lack theirs; `total` is the
// invoice's stored total.
std::vector<std::pair<std::int64_t, double>> importes_antiguos(const std::vector<LineaAntigua>& lineas,
                                                               std::optional<double> total) {
    struct Tipo {
        double iva;
        double neto = 0.0;  // plain sum in line order, as the invoice was issued
        std::int64_t importe = 0;  // in cents: base plus tax
    };
    std::vector<Tipo> tipos;
    for (const LineaAntigua& l : lineas) {
        auto t = std::find_if(tipos.begin(), tipos.end(), [&](const Tipo& x) { return x.iva == l.iva; });
        if (t == tipos.end()) t = tipos.insert(tipos.end(), Tipo{l.iva});
        t->neto += l.neto;
    }
    std::int64_t suma = 0;
    for (Tipo& t : tipos) {
        t.importe = centimos(util::redondear(t.neto, 2)) + centimos(util::redondear(t.neto * t.iva / 100, 2));
        suma += t.importe;
    }
    // The stored total has the last word: a difference goes to the rate with the most.
    if (!tipos.empty() && total && suma != centimos(*total)) {
        auto mayor = std::max_element(tipos.begin(), tipos.end(), [](const Tipo& a, const Tipo& b) {
            return std::llabs(a.importe) < std::llabs(b.importe);
        });
        mayor->importe += centimos(*total) - suma;
    }

    std::vector<std::pair<std::int64_t, double>> r;
    for (const Tipo& t : tipos) {
        struct Parte {
            std::int64_t idlinea;
            std::int64_t centimos;
            double resto;  // exact amount less its cents: how far rounding moved it
        };
        std::vector<Parte> partes;
        std::int64_t falta = t.importe;
        for (const LineaAntigua& l : lineas) {
            if (l.iva != t.iva) continue;
            if (l.importe) {
                falta -= centimos(*l.importe);
                continue;
            }
            const double exacto = l.neto * (100 + l.iva) / 100;
            const std::int64_t c = centimos(util::redondear(exacto, 2));
            partes.push_back({l.idlinea, c, exacto * 100 - static_cast<double>(c)});
            falta -= c;
        }
        if (partes.empty()) continue;
        // A free line stays free while another can take the cents.
        std::vector<Parte*> toman;
        for (Parte& p : partes)
            if (p.centimos != 0 || p.resto != 0) toman.push_back(&p);
        if (toman.empty())
            for (Parte& p : partes) toman.push_back(&p);
        const std::int64_t paso = falta < 0 ? -1 : 1;
        std::stable_sort(toman.begin(), toman.end(),
                         [paso](const Parte* a, const Parte* b) { return a->resto * paso > b->resto * paso; });
        const auto n = static_cast<std::int64_t>(toman.size());
        for (std::int64_t i = 0; i < n; ++i)
            toman[static_cast<std::size_t>(i)]->centimos += falta / n + (i < std::llabs(falta) % n ? paso : 0);
        for (const Parte& p : partes) r.emplace_back(p.idlinea, static_cast<double>(p.centimos) / 100);
    }
    return r;
}

// Gives every line without an amount the one its invoice's stored figures call for.
void rellenar_importes(sqlite3* c) {
    std::vector<std::int64_t> facturas;
    {
        Sentencia s(c, "SELECT DISTINCT idfactura FROM lineas_factura WHERE importe IS NULL");
        while (s.fila()) facturas.push_back(s.entero(0));
    }
    Sentencia lineas(c, "SELECT l.idlinea, l.pvptotal, l.iva, l.importe, f.total FROM lineas_factura l "
                        "LEFT JOIN facturas f ON f.idfactura = l.idfactura WHERE l.idfactura = ? ORDER BY l.idlinea");
    Sentencia poner(c, "UPDATE lineas_factura SET importe = ? WHERE idlinea = ?");
    std::vector<LineaAntigua> ls;
    for (const std::int64_t id : facturas) {
        lineas.con(1, id);
        ls.clear();
        std::optional<double> total;
        while (lineas.fila()) {
            ls.push_back({lineas.entero(0), lineas.real(1), lineas.real(2),
                          lineas.nulo(3) ? std::nullopt : std::optional<double>(lineas.real(3))});
            if (!lineas.nulo(4)) total = lineas.real(4);
        }
        for (const auto& [idlinea, importe] : importes_antiguos(ls, total)) {
            poner.con(1, importe);
            poner.con(2, idlinea);
            poner.correr();
        }
    }
}

// Work on the data itself, run with every upgrade; its name is part of the fingerprint, so a
// file brought up to date before it was added gets it too.
constexpr const char* RELLENOS = "lineas_factura.importe de sus facturas";

// A fingerprint of the schema and its migrations, as the settings value it is kept in.
const std::string& huella_esquema() {
    static const std::string huella = [] {
        std::uint64_t h = util::FNV_INICIO;
        const auto mezclar = [&h](const char* texto) {
            h = util::fnv1a({texto, std::strlen(texto) + 1}, h);  // the final NUL separates
        };
        mezclar(ESQUEMA);
        for (const Migracion& m : MIGRACIONES) {
            mezclar(m.tabla);
            mezclar(m.columna);
            mezclar(m.definicion);
        }
        mezclar(RELLENOS);
        mezclar(PUESTA_AL_DIA);
        char texto[24];
        std::snprintf(texto, sizeof texto, "\"%016llx\"", static_cast<unsigned long long>(h));
        return std::string(texto);
    }();
    return huella;
}

}  // namespace

bool esquema_al_dia(sqlite3* c) {
    sqlite3_stmt* st = nullptr;
    bool igual = false;
    if (sqlite3_prepare_v2(c, "SELECT valor FROM ajustes WHERE clave = 'huella_esquema'", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const auto* valor = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        igual = valor && huella_esquema() == valor;
    }
    sqlite3_finalize(st);
    if (!igual) return false;
    // An earlier release, started on this file since, writes its lines without their amount: its
    // last invoice tells, found through the keys however long the history.
    try {
        Sentencia s(c, "SELECT 1 FROM lineas_factura WHERE idfactura = (SELECT MAX(idfactura) FROM facturas) "
                       "AND importe IS NULL LIMIT 1");
        return !s.fila();
    } catch (const ErrorBD&) {
        return false;
    }
}

void preparar(sqlite3* c) {
    // In one write transaction, so that another process preparing the same file at the
    // same moment waits and then finds every table and column already there.
    const bool propia = sqlite3_get_autocommit(c) != 0;
    if (propia) ejecutar_script(c, "BEGIN IMMEDIATE");
    try {
        std::vector<const Derivada*> nuevas;
        for (const Derivada& d : DERIVADAS)
            if (!existe_tabla(c, d.tabla)) nuevas.push_back(&d);
        ejecutar_script(c, ESQUEMA);
        for (const Derivada* d : nuevas) ejecutar_script(c, d->relleno);
        for (const Migracion& m : MIGRACIONES) {
            if (tiene_columna(c, m.tabla, m.columna)) continue;
            try {
                ejecutar_script(c, std::string("ALTER TABLE ") + m.tabla + " ADD COLUMN " + m.columna + " " +
                                       m.definicion);
            } catch (const ErrorBD&) {
                // Added meanwhile by a connection that did not wait for this transaction.
                if (!tiene_columna(c, m.tabla, m.columna)) throw;
            }
        }
        rellenar_importes(c);
        ejecutar_script(c, PUESTA_AL_DIA);
        ejecutar_script(c, "INSERT INTO ajustes (clave, valor) VALUES ('huella_esquema', '" + huella_esquema() +
                               "') ON CONFLICT (clave) DO UPDATE SET valor = excluded.valor");
        if (propia) ejecutar_script(c, "COMMIT");
    } catch (...) {
        if (propia) sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void rehacer_derivadas(sqlite3* c) {
    for (const Derivada& d : DERIVADAS)
        ejecutar_script(c, std::string("DELETE FROM ") + d.tabla + "; " + d.relleno);
}

}  // namespace tpv::db
