#pragma once
// Fixture: every test gets its own data folder and a freshly opened database.

#include "tpv/db.h"
#include "tpv/ui_rutas.h"
#include "tpv/util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QTemporaryDir>

#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tpv::pruebas {

class ConBaseDeDatos : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(carpeta_.isValid());
        qputenv("TAMISET_TPV_DATOS", carpeta_.filePath(QStringLiteral("datos")).toUtf8());
        db::abrir();
    }
    void TearDown() override {
        db::cerrar();
        util::fijar_reloj({});
    }
    QString ruta(const QString& nombre) const { return carpeta_.filePath(nombre); }

    QTemporaryDir carpeta_;
};

// Same, with an assets folder of its own holding an empty "ejemplos" folder.
class ConAssets : public ConBaseDeDatos {
protected:
    void SetUp() override {
        ConBaseDeDatos::SetUp();
        original_ = ui_rutas::ASSETS();
        ASSERT_TRUE(QDir().mkpath(ruta(QStringLiteral("assets/ejemplos"))));
        ui_rutas::fijar_assets(ruta(QStringLiteral("assets")));
    }
    void TearDown() override {
        ui_rutas::fijar_assets(original_);
        ConBaseDeDatos::TearDown();
    }

private:
    QString original_;
};

// Runs `accion` and returns the sentence of the TpvError it throws ("" when none).
template <class F>
QString frase_de(F&& accion) {
    try {
        accion();
    } catch (const TpvError& e) {
        return e.texto();
    }
    return {};
}

// Pins the clock at a local time given as "yyyy-MM-dd HH:mm:ss".
inline void fijar_hora(const QString& texto) {
    const QDateTime t = QDateTime::fromString(texto, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    util::fijar_reloj([t] { return t; });
}

}  // namespace tpv::pruebas
