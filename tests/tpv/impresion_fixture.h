#pragma once
// A printing backend of the test's own in place of the real one: it lists the
// printers it is given, names a default one and records every job it takes.

#include "base.h"

#include "tpv/impresion.h"
#include "tpv/ticket.h"
#include "tpv/ventas.h"

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace tpv::pruebas {

class ConImpresoras : public ConBaseDeDatos {
protected:
    struct Falso {
        std::mutex m;
        std::vector<impresion::ImpresoraSistema> impresoras;
        QString defecto;
        std::vector<std::pair<QString, QByteArray>> trabajos;
        // Printers whose jobs fail, with the failure's message.
        std::vector<std::pair<QString, QString>> rotas;
        int consultas = 0;
        // Runs while a job is being sent, as a person's tap would during a slow send.
        std::function<void()> durante_envio;
    };

    void SetUp() override {
        ConBaseDeDatos::SetUp();
        impresion::_vaciar_cache();
        auto f = falso_;
        backend_ = std::make_shared<const impresion::Sistema>(impresion::Sistema{
            [f] {
                std::lock_guard g(f->m);
                ++f->consultas;
                return f->impresoras;
            },
            [f] {
                std::lock_guard g(f->m);
                return f->defecto;
            },
            [f](const QString& nombre, const QByteArray& datos) {
                if (f->durante_envio) f->durante_envio();
                std::lock_guard g(f->m);
                for (const auto& [rota, mensaje] : f->rotas)
                    if (rota == nombre) throw impresion::ErrorImpresora(mensaje);
                f->trabajos.emplace_back(nombre, datos);
            },
        });
        impresion::fijar_sistema([b = backend_] { return b; });
    }
    void TearDown() override {
        impresion::fijar_sistema({});
        impresion::_vaciar_cache();
        ConBaseDeDatos::TearDown();
    }

    void romper(const QString& impresora, const QString& mensaje) {
        std::lock_guard g(falso_->m);
        falso_->rotas.emplace_back(impresora, mensaje);
    }
    void arreglar() {
        std::lock_guard g(falso_->m);
        falso_->rotas.clear();
    }
    std::vector<std::pair<QString, QByteArray>> trabajos() {
        std::lock_guard g(falso_->m);
        return falso_->trabajos;
    }

    // A small document saying `texto` over a rule (as wide as the paper), optionally for a given printer.
    static ticket::Documento documento(const QString& texto, const std::optional<QString>& impresora = std::nullopt) {
        return {{ticket::_texto(texto), ticket::SEP()}, true, false, impresora};
    }
    static std::int64_t encolar(const QString& texto, const QString& destino = QStringLiteral("ticket"),
                                const std::optional<QString>& impresora = std::nullopt) {
        return ventas::encolar(destino, documento(texto, impresora));
    }

    std::shared_ptr<Falso> falso_ = std::make_shared<Falso>();
    impresion::SistemaPtr backend_;
};

}  // namespace tpv::pruebas
