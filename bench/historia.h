#pragma once
// Sales history written in bulk through the real schema, for the benchmarks that need
// a large database: closed shifts, invoices with their lines, tickets and charges, and
// optionally their printed receipts.

#include "tpv/db.h"

#include <sqlite3.h>

#include <QDate>

#include <string>

namespace tpv::banco {

inline void mandar(sqlite3* c, const char* sql) { db::ejecutar_script(c, sql); }

// A prepared statement bound and run in one call.
class Sentencia {
public:
    Sentencia(sqlite3* c, const char* sql) : c_(c) {
        if (sqlite3_prepare_v3(c, sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) != SQLITE_OK)
            throw db::ErrorBD(sqlite3_errcode(c), sqlite3_errmsg(c));
    }
    ~Sentencia() { sqlite3_finalize(st_); }
    Sentencia(const Sentencia&) = delete;
    Sentencia& operator=(const Sentencia&) = delete;

    template <class... T>
    void operator()(const T&... valores) {
        int i = 1;
        (ligar(i++, valores), ...);
        const int rc = sqlite3_step(st_);
        sqlite3_reset(st_);
        if (rc != SQLITE_DONE) throw db::ErrorBD(rc, sqlite3_errmsg(c_));
    }

private:
    void ligar(int i, long long v) { sqlite3_bind_int64(st_, i, v); }
    void ligar(int i, int v) { sqlite3_bind_int64(st_, i, v); }
    void ligar(int i, double v) { sqlite3_bind_double(st_, i, v); }
    void ligar(int i, const std::string& v) {
        sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void ligar(int i, const char* v) { sqlite3_bind_text(st_, i, v, -1, SQLITE_TRANSIENT); }

    sqlite3* c_;
    sqlite3_stmt* st_ = nullptr;
};

inline constexpr int FACTURAS_POR_TURNO = 300;

// The day of shift `turno` (from 1): one shift a day from 1 January 2020.
inline std::string dia_del_turno(int turno) {
    return QDate(2020, 1, 1).addDays(turno - 1).toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

// `n` charged invoices of `lineas` lines each, FACTURAS_POR_TURNO per closed shift, in one
// transaction; with `recibo` each charge also leaves its printed receipt in the queue.
inline void historial(int n, int lineas, const std::string& recibo = {}) {
    sqlite3* c = db::con();
    mandar(c, "BEGIN IMMEDIATE");
    Sentencia caja(c, "INSERT INTO tpv_caja (id, apertura, cierre, inicial, efectivo_contado, nick, cerrado_por) "
                      "VALUES (?, ?, ?, 100, 100, 'ana', 'ana')");
    Sentencia factura(c, "INSERT INTO facturas (idfactura, codigo, codserie, numero, ejercicio, fecha, hora, "
                         "codcliente, nombrecliente, neto, totaliva, total, codpago) "
                         "VALUES (?, ?, 'S', ?, '2025', ?, '12:00:00', '1', 'Contado', ?, ?, ?, 'CONT')");
    Sentencia linea(c, "INSERT INTO lineas_factura (idfactura, referencia, descripcion, cantidad, pvpunitario, "
                       "pvptotal, codimpuesto, iva, importe) VALUES (?, ?, ?, ?, ?, ?, 'IVA10', 10, 2.2)");
    Sentencia cuenta(c, "INSERT INTO tpv_cuenta (id, idcaja, abierta, idfactura, creado) VALUES (?, ?, 0, ?, ?)");
    Sentencia cobro(c, "INSERT INTO tpv_cobro (idcuenta, idcaja, idfactura, efectivo, entregado, creado) "
                       "VALUES (?, ?, ?, ?, ?, ?)");
    Sentencia impreso(c, "INSERT INTO tpv_impresion (destino, documento, creado, impreso, intentos) "
                         "VALUES ('ticket', ?, ?, ?, 1)");
    std::string dia;
    for (int k = 1; k <= n; ++k) {
        const int turno = (k - 1) / FACTURAS_POR_TURNO + 1;
        if ((k - 1) % FACTURAS_POR_TURNO == 0) {
            dia = dia_del_turno(turno);
            caja(turno, dia + " 08:00:00", dia + " 22:00:00");
        }
        const std::string momento = dia + " 12:00:00";
        factura(k, "F2025S" + std::to_string(k), k, dia, 10.0, 1.0, 11.0);
        for (int i = 0; i < lineas; ++i)
            linea(k, "P" + std::to_string(i), "Producto " + std::to_string(i), 1.0, 2.0, 2.0);
        cuenta(k, turno, k, momento);
        cobro(k, turno, k, 11.0, 20.0, momento);
        if (!recibo.empty()) impreso(recibo, momento, momento);
    }
    Sentencia secuencia(c, "INSERT INTO secuencias (codserie, ejercicio, numero) VALUES ('S', '2025', ?)");
    secuencia(n);
    mandar(c, "COMMIT");
}

}  // namespace tpv::banco
