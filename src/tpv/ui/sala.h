#pragma once
// The room view of bars and restaurants: a tab per zone, a tile per table showing it free
// or occupied, and the bottom bar with the quick bar sale, the open bar tickets and the lists.

#include "tpv/hosteleria.h"
#include "tpv/ui/ventana.h"

#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;
class QTimer;

namespace tpv::ui {

namespace sala {
// How long a ticket has been open, as the tile shows it: "menos de 1 min", "25 min"; empty for none.
QString _tiempo(std::optional<std::int64_t> segundos);
// Grid columns for a room this many pixels wide: one per 170 px, at least 2; 0 px counts as 1000.
int columnas(int ancho);
}  // namespace sala

// One table of the room: a green tile when free, amber with total, state and details when occupied.
class BotonMesa : public QPushButton {
    Q_OBJECT
public:
    BotonMesa(const hosteleria::MesaSala& mesa, std::function<void(std::int64_t)> fn);
    std::int64_t idmesa;
    bool ocupada;
};

class SalaVista : public QWidget, public Pantalla {
    Q_OBJECT
public:
    explicit SalaVista(VentanaPrincipal* app);
    // Paints and starts the 15 s refresh, which runs only while the view is shown.
    void mostrar(const Opciones& o = {}) override;
    void pintar() override;
    // Opens the table's ticket (a new one when the table is free) on the sale screen.
    void abrir_mesa(std::int64_t idmesa);

    VentanaPrincipal* app;
    std::optional<std::int64_t> zona_sel;
    QHBoxLayout* pestanas;
    QScrollArea* scroll;
    QHBoxLayout* barras;
    QTimer* t;

protected:
    void hideEvent(QHideEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
};

}  // namespace tpv::ui
