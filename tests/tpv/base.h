#pragma once
// Fixture: every test gets its own data folder and a freshly opened database.

#include "tpv/db.h"
#include "tpv/util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QTemporaryDir>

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
