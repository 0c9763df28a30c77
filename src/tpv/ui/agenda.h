#pragma once
// The hair salon's day agenda: one column per professional plus "Sin asignar", 15-minute
// slots from 9:00 to 21:00 (reaching any appointment of the day outside them), and the
// appointment dialog that books, changes, cancels and collects an appointment.

#include "tpv/db.h"
#include "tpv/ui/ventana.h"

#include <QDate>
#include <QPointer>
#include <QPushButton>
#include <QTime>
#include <QWidget>

#include <optional>
#include <vector>

class QDateEdit;
class QScrollArea;

namespace tpv::ui {

namespace agenda {
inline constexpr int INICIO = 540;  // 9:00, start of the first slot, in minutes from midnight
inline constexpr int FIN = 1260;    // 21:00, end of the grid
inline constexpr int PASO = 15;     // one slot
inline constexpr int ALTO = 28;     // pixels of one slot row
inline const std::vector<int> DURACIONES = {15, 30, 45, 60, 90, 120};
// Style of an empty slot: transparent with a line on top and a faint overlay under the pointer.
extern const QString HUECO;

// Minutes since midnight as "HH:MM", hours not wrapped at 24: 555 → "09:15", 1500 → "25:00".
QString hhmm(int m);
// The record a tap on a free slot hands to the dialog: `inicio`, `codagente` and `duracion` 30.
db::Fila cita_nueva(const QString& ymd, int minuto, const QString& codagente);
}  // namespace agenda

// The time of an appointment for a finger: a button showing "HH:mm" that opens a grid of big
// hour keys and the four quarters of the hour.
class SelectorHora : public QPushButton {
    Q_OBJECT
public:
    explicit SelectorHora(const QTime& hora);
    QTime hora() const { return hora_; }
    void poner(const QTime& hora);
    // The grid: an hour key marks the hour, a quarter key sets the time and closes it.
    void elegir();

private:
    QTime hora_;
};

class AgendaVista : public QWidget, public Pantalla {
    Q_OBJECT
public:
    explicit AgendaVista(VentanaPrincipal* app);
    // Repaints the day last shown (or the day given in the options).
    void mostrar(const Opciones& o = {}) override;
    void pintar() override;
    void mover(int n);
    void hoy();
    void _cambio_fecha(const QDate& q);
    // An appointment block `filas` slots high: time and customer, service, "Cobrada"; a tap opens its dialog.
    QPushButton* _boton_cita(const db::Fila& ct, const std::optional<db::Fila>& prod, int filas);
    // The appointment dialog for a stored appointment or a new one (no `id`).
    void dialogo_cita(const db::Fila& ct);

    VentanaPrincipal* app;
    QDate dia;
    QDateEdit* fecha;
    QScrollArea* scroll;

private:
    // The grid taken out by the last paint, kept until the next one: a repaint may run while a
    // handler of one of its buttons is still on the stack (the dialog is opened from it).
    QPointer<QWidget> _anterior;
};

}  // namespace tpv::ui
