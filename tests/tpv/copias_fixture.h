#pragma once
// The sales shop of ventas_fixture.h, plus a look into copy files through a
// connection of their own.

#include "ventas_fixture.h"

#include "tpv/copias.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>

namespace tpv::pruebas {

class ConCopias : public ConVentas {
protected:
    // First column of the first row of `sql` on the file at `archivo` (empty when no row).
    static QString leer_copia(const QString& archivo, const char* sql) {
        sqlite3* c = nullptr;
        EXPECT_EQ(sqlite3_open_v2(archivo.toUtf8().constData(), &c, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        QString r;
        if (sqlite3_prepare_v2(c, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            r = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        else
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(c);
        sqlite3_finalize(st);
        sqlite3_close_v2(c);
        return r;
    }

    // Runs statements on the file at `archivo`, creating it when missing.
    static void escribir_en(const QString& archivo, const char* sql) {
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open_v2(archivo.toUtf8().constData(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                  nullptr),
                  SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(c, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close_v2(c);
    }

    static QByteArray contenido(const QString& archivo) {
        QFile f(archivo);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

}  // namespace tpv::pruebas
