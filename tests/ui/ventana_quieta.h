#pragma once
// The main window without the drive watch, the update check and the other outside services, for
// tests and benchmarks that cycle through the screens.
#include "tpv/ui/ventana.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

namespace tpv::pruebas {

class VentanaQuieta : public ui::VentanaPrincipal {
protected:
    bool _hay_pendientes_antiguas(int) override { return false; }
    std::optional<QString> _aviso_verifactu() override { return std::nullopt; }
    std::optional<QString> _aviso_copia() override { return std::nullopt; }
    LecturaUnidades _lector_unidades() override {
        return [](std::stop_token) { return std::optional<std::vector<ui::Unidad>>(std::in_place); };
    }
    void _comprobar_version(std::function<void(const QVariant&)>) override {}
};

}  // namespace tpv::pruebas
