#pragma once
// The sales shop of ventas_fixture.h, plus a look into copy files through a
// connection of their own; and the shop as restores find it.

#include "ventas_fixture.h"

#include "tpv/copias.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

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

class Restaurar : public ConCopias {
protected:
    void SetUp() override {
        ConCopias::SetUp();
        abrir_caja();
    }

    static void cobrar(int veces) {
        for (int i = 0; i < veces; ++i)
            ventas::cobrar(ticket({{"CAFE", 1}}), QStringLiteral("5"), QString(), std::nullopt, false, false);
    }

    QString copia_valida(const QString& nombre) {
        const QString hecha = copias::hacer_copia(ruta(QStringLiteral("usb")));
        const QString destino = ruta(nombre);
        EXPECT_TRUE(QFile::rename(hecha, destino));
        return destino;
    }

    QString vivo() const { return ruta(QStringLiteral("datos/tpv.sqlite3")); }
    QString seguridad() const { return ruta(QStringLiteral("datos/copias-automaticas")); }

    // The live database as it is on disk, main file and write-ahead log.
    QByteArray foto() const { return contenido(vivo()) + contenido(vivo() + "-wal"); }

    // Every file of a folder with its bytes.
    static std::map<QString, QByteArray> foto_de(const QString& carpeta) {
        std::map<QString, QByteArray> r;
        for (const QString& n : QDir(carpeta).entryList(QDir::Files | QDir::Hidden | QDir::System))
            r[n] = contenido(carpeta + "/" + n);
        return r;
    }

    // The live data as a first start on another computer leaves it: no sales at all.
    void nuevo_ordenador() {
        db::cerrar();
        for (const char* f : {"", "-wal", "-shm"}) QFile::remove(vivo() + f);
        db::abrir();
    }

    // The work folders a restore or validation made and left in the data folder.
    QStringList restos() const { return QDir(ruta(QStringLiteral("datos"))).entryList({"obra-*"}, QDir::AllEntries); }
};

// A restaurant with VeriFactu on, as the owner runs it.
class RestaurarConVerifactu : public Restaurar {
protected:
    void SetUp() override {
        Restaurar::SetUp();
        db::ajustar(QStringLiteral("tipo"), "restaurante");
        db::ajustar(QStringLiteral("vf_activo"), true);
        db::ajustar(QStringLiteral("vf_fabricante_nombre"), "Programas Tamiset SL");
        db::ajustar(QStringLiteral("vf_fabricante_nif"), "B99999997");
    }

    // One charged ticket, printed with its QR; its invoice number.
    static QString cobrar_una() {
        return QString::fromStdString(
            ventas::cobrar(ticket({{"MENU", 1}}), QStringLiteral("5"), QString(), std::nullopt, true, false)["codigo"]
                .get<std::string>());
    }
};

}  // namespace tpv::pruebas
