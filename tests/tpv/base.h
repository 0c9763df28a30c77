#pragma once
// Fixture: every test gets its own data folder and a freshly opened database.

#include "tpv/db.h"
#include "tpv/ui_rutas.h"
#include "tpv/util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/syscall.h>
#endif
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#endif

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

// Every stored setting as one text, to check that a refused save changed none.
inline QString todos_los_ajustes() {
    return (*db::uno(QStringLiteral("SELECT group_concat(clave || '=' || valor, ';') FROM "
                                    "(SELECT * FROM ajustes ORDER BY clave)")))[0]
        .texto();
}

// Waits until `condicion` holds, within `limite`: a bound for a loaded machine, never a pause
// standing in for the condition. Whether it holds.
template <class F>
bool esperar_a(F&& condicion, std::chrono::milliseconds limite = std::chrono::seconds(60)) {
    const auto fin = std::chrono::steady_clock::now() + limite;
    while (!condicion()) {
        if (std::chrono::steady_clock::now() >= fin) return condicion();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The calling thread's id in the system, for `esperar_que_duerma`.
inline long hilo_actual() {
#ifdef __linux__
    return ::syscall(SYS_gettid);
#else
    return 0;
#endif
}

// Waits until thread `hilo` of this process sleeps on a timer, as SQLite's wait for a lock does;
// where the system does not show it, a moment stands in for it. Whether it was seen asleep.
inline bool esperar_que_duerma(long hilo) {
#ifdef __linux__
    return esperar_a([hilo] {
        QFile f(QStringLiteral("/proc/self/task/%1/wchan").arg(hilo));
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("nanosleep");
    }, std::chrono::seconds(20));
#else
    (void)hilo;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
#endif
}

// Pins the clock at a local time given as "yyyy-MM-dd HH:mm:ss".
inline void fijar_hora(const QString& texto) {
    const QDateTime t = QDateTime::fromString(texto, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    util::fijar_reloj([t] { return t; });
}

// A claim (column `reservado`) as a program that made it `segundos` seconds ago by the clock in
// force stored it; negative for one made with the clock ahead.
inline QString reserva_de_hace(qint64 segundos) {
    return util::texto_con_huso(util::ahora().addSecs(-segundos).toUTC());
}

#ifndef _WIN32
// Copies of this test program standing for other programs on the same database: each runs
// `cuerpo` with its number once released, and ends with what it returns (100 on an exception).
// Close the database before making them; each copy opens its own.
class Programas {
public:
    Programas(int n, const std::function<int(int)>& cuerpo) {
        int tubo[2];
        if (pipe(tubo) != 0) return;
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                close(tubo[1]);
                char c;
                (void)!read(tubo[0], &c, 1);  // all start when the pipe closes
                int codigo = 100;
                try {
                    codigo = cuerpo(i);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "programa %d: %s\n", i, e.what());
                }
                _exit(codigo);
            }
            if (pid > 0) pids_.push_back(pid);
        }
        close(tubo[0]);
        soltar_ = tubo[1];
    }
    Programas(const Programas&) = delete;
    Programas& operator=(const Programas&) = delete;
    ~Programas() { esperar(); }

    // Starts them all at once.
    void soltar() {
        if (soltar_ >= 0) close(soltar_);
        soltar_ = -1;
    }
    // Their exit codes, in order; -1 for one that did not end by itself.
    std::vector<int> esperar() {
        soltar();
        std::vector<int> codigos;
        for (const pid_t pid : pids_) {
            int estado = 0;
            codigos.push_back(waitpid(pid, &estado, 0) == pid && WIFEXITED(estado) ? WEXITSTATUS(estado) : -1);
        }
        if (!pids_.empty()) codigos_ = codigos;
        pids_.clear();
        return codigos_;
    }

private:
    std::vector<pid_t> pids_;
    std::vector<int> codigos_;
    int soltar_ = -1;
};
#endif

}  // namespace tpv::pruebas
