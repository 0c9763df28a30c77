#pragma once
// The main window: top bar with clock and notices, the stack of screens and the
// services every screen uses (switching screens, the operator and its sign-in gate,
// the floating notice), plus the top-bar tick, the drive watch and the update check.

#include "tpv/copias.h"
#include "tpv/facturas.h"
#include "tpv/negocio.h"
#include "tpv/util.h"

#include <QMainWindow>
#include <QSet>
#include <QVariant>

#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace tpv::ui {

namespace comun {
class Alerta;
}

// Named options of `ir`, handed unchanged to the screen's `mostrar`.
struct Opciones {
    bool nuevo = false;                     // "tpv": an empty ticket
    std::optional<std::int64_t> idcuenta{};  // "tpv": that ticket
    std::optional<QString> seccion{};        // "config": that section
    std::optional<QDate> dia{};              // "agenda": that day
};

// The screen protocol: `mostrar` runs each time the screen is entered, `pintar` repaints it
// from fresh data. A screen that needs neither does not derive from it.
class Pantalla {
public:
    virtual ~Pantalla() = default;
    virtual void mostrar(const Opciones& o) = 0;
    virtual void pintar() = 0;
};

using Unidad = copias::Unidad;

// Brings the update check's result from its thread to the window's.
class AvisosVersion : public QObject {
    Q_OBJECT
signals:
    // A record (version, notas, url, sha256) as a map, or an invalid value for none.
    void version(const QVariant& info);
};

class VentanaPrincipal : public QMainWindow {
    Q_OBJECT
public:
    VentanaPrincipal();
    // Stops a read of the drive list under way (its lsblk killed and reaped) and waits for it.
    ~VentanaPrincipal() override;

signals:
    // Once, when the window's first frame is out.
    void pintada();

public:

    // --- services for the screens ---------------------------------------------------
    // Enters a screen by name and runs its `mostrar` with the options (failures become a notice).
    void ir(const QString& nombre, const Opciones& o = {});
    // Repaints the current screen.
    void refrescar();
    bool es_admin() const;
    // Runs `fn` once the operator qualifies, after a PIN sign-in when needed; not at all when cancelled.
    void con_operador(bool solo_admin, const std::function<void()>& fn);
    // Ends the operator's turn and goes back to the menu.
    void cambiar_usuario();
    // Brings the operator button and the start menu up to date with `operador`.
    void pintar_operador();
    void alerta(const QString& msg);
    // Makes a backup copy under `carpeta` (a drive, any folder) on a worker thread while the window
    // waits alive; the new file's path, or none once the failure has been told.
    std::optional<QString> hacer_copia(const QString& carpeta);

    // --- tick, drive watch and update check --------------------------------------------
    // Clock, business name and the notices of the top bar.
    void tic();
    // The drive watch's tick: starts a read of the drive list on a worker unless one is under
    // way; its list reaches `_al_leer_unidades` on the window's thread. A read that fails or
    // hangs (and is abandoned) gives nothing, and the next tick tries again.
    void _vigilar_pendrives();
    // What the watch does with a list read: the first one is taken as connected at start;
    // later, drives new since the last list are offered a copy.
    void _al_leer_unidades(const std::vector<Unidad>& actuales);
    bool leyendo_unidades() const { return _leyendo; }
    // Starts the update check in the background and returns at once.
    void buscar_version();
    void _version_nueva(const QVariant& info);

    // --- state -----------------------------------------------------------------------------
    negocio::Op operador;
    QPushButton* btn_menu;
    QLabel* empresa;
    QLabel* reloj;
    QLabel* aviso_imp;
    QLabel* aviso_vf;
    QLabel* aviso_version;
    QLabel* aviso_copia;
    // The computer's clock behind the last invoice: charging is refused until it is put right.
    QLabel* aviso_reloj;
    // "+N": the notices that do not fit; a tap brings the next one into view.
    QLabel* aviso_mas;
    QPushButton* btn_op;
    QStackedWidget* pila;
    // Every screen by name, in stack order; null until the screen is built (see `vista`).
    std::vector<std::pair<QString, QWidget*>> vistas;
    std::optional<QString> actual;
    QTimer* t_reloj;
    QTimer* t_pendrive;
    QSet<QString> _unidades;
    // The drives of the last list read; none before the first one arrives.
    std::optional<std::vector<Unidad>> pendrives;
    // How long a read of the drive list may hang before it is abandoned.
    std::chrono::milliseconds espera_unidades{copias::ESPERA_UNIDADES};
    std::vector<Unidad> _pendrives_nuevos;
    // Asked for each drive just plugged in; true makes the copy.
    std::function<bool(const QString& nombre)> preguntar_copia;
    AvisosVersion* _avisos;
    std::optional<QVariantMap> version_nueva;

    // The named screen, built on first use; null for a name that is no screen.
    QWidget* vista(const QString& nombre);
    // The key of the settings section that shows the update card.
    static constexpr const char* SECCION_ACTUALIZAR = "version";

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    // --- services of modules wired in here, one call each ----------------------------------
    // Whether a queued document has waited unprinted for more than `segundos`.
    virtual bool _hay_pendientes_antiguas(int segundos);
    // The VeriFactu notice of the top bar, if any.
    virtual std::optional<QString> _aviso_verifactu();
    // The backup reminder, if any.
    virtual std::optional<QString> _aviso_copia();
    // What a charge would be refused with because the clock is behind the last invoice or till.
    virtual std::optional<facturas::AvisoReloj> _aviso_reloj();
    // The read of the drive list, run on the watch's worker: none when it failed, and at once
    // once it is asked to stop.
    using LecturaUnidades = std::function<std::optional<std::vector<Unidad>>(std::stop_token)>;
    virtual LecturaUnidades _lector_unidades();
    // The backup copy under `carpeta` as a job for a worker thread, returning the new file's path;
    // the job holds nothing of the window.
    virtual std::function<QString()> _copia_en(const QString& carpeta);
    // Starts the background update check, which calls `al_terminar` once from its thread.
    virtual void _comprobar_version(std::function<void(const QVariant&)> al_terminar);
    // The settings screen's current section, and the update it offers to install.
    virtual std::optional<QString> _seccion_config();
    virtual void _ofrecer_actualizacion(const QVariantMap& info);

private:
    // A tap on the clock's notice: its sentence, or an administrator's confirmation of the clock.
    void _confirmar_reloj();
    // Shows in the top bar what fits whole at the window's width: every notice, else one of them
    // and "+N", the operator button with or without "Cambiar usuario"; the business name takes
    // what is left.
    void _repartir_barra();
    // The notices that have something to say, most urgent first.
    std::vector<QLabel*> _avisos_activos() const;
    QWidget* _barra = nullptr;
    std::size_t _aviso_delante = 0;  // which active notice "+N" brought into view
    void _crear_vistas();
    // The named screen when it has been built, else null; builds nothing.
    QWidget* _construida(const QString& nombre) const;
    // Builds the next screen not built yet and queues itself for the one after.
    void _construir_siguiente();
    // The drive list and the other screens, once: after the first frame, or after
    // ESPERA_SIN_CUADRO_MS for a window not painted by then.
    void _tras_el_primer_cuadro();
    static constexpr int ESPERA_SIN_CUADRO_MS = 300;
    bool _tras_el_cuadro_hecho = false;
    bool _pintada = false;
    comun::Alerta* _alerta;
    bool _leyendo = false;  // a read of the drive list is under way
    std::jthread _lectura;
};

// Clock text of the top bar: "Lun, 3 feb, 09:05".
QString texto_reloj(const QDateTime& t);

}  // namespace tpv::ui
