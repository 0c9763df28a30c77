#pragma once
// The administrators' settings screen: a list of sections on the left and, on the right,
// a scrolling pane of cards rebuilt whole from fresh data on every paint.
//
// Adding a section: one row in `SECCIONES` (config.cpp) naming its builder, the builder's
// declaration below, and its body in its own file `config_<key>.cpp`. Helpers only that
// section needs stay in an unnamed namespace of that file.

#include "tpv/impresion.h"
#include "tpv/ui/ventana.h"

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QDateEdit;
class QListWidget;
class QScrollArea;
class QTableWidget;
class QVBoxLayout;

namespace tpv::db {
class Fila;
}
namespace tpv::actualizar {
struct Info;
}

namespace tpv::ui {

// Largest picture file the image import takes, in bytes.
inline constexpr qint64 IMAGEN_MAX = 2097152;
// Largest side of a picture, in pixels: a small file can hold a picture far too large to open.
inline constexpr int IMAGEN_LADO = 5000;

// Picks a picture file, checks it, copies it into the data folder and records it as the picture
// of the product or category `codigo` of `tabla_` ("productos" or "familias"). False when
// cancelled or refused (a refusal shows its notice).
bool _guardar_imagen(const QString& tabla_, const QString& codigo, QWidget* padre);
// The checking and copying part of `_guardar_imagen`, for a file already chosen.
void importar_imagen(const QString& tabla_, const QString& codigo, const QString& origen);

// Largest client certificate file the import takes, in bytes.
inline constexpr qint64 CERT_MAX = 51200;

// Reads a client certificate file (at most CERT_MAX bytes, counted on what is read) and stores it
// with its password. TpvError for a file that is no certificate file; the certificate's own
// refusals as verifactu::ErrorVerifactu.
void importar_certificado(const QString& origen, const QString& clave);

// The update-info record (version, notas, url, sha256) as the window and `_info_act` keep it.
QVariantMap mapa_info(const actualizar::Info& info);

// One row of the section list as a business type sees it.
struct FilaSeccion {
    QString clave;
    QString etiqueta;
    QString icono;
};

class ConfigVista : public QWidget, public Pantalla {
    Q_OBJECT
public:
    explicit ConfigVista(VentanaPrincipal* app);

    // --- frame ------------------------------------------------------------------------
    // The sections the current business type sees, in table order (asked afresh each call).
    static std::vector<FilaSeccion> secciones();
    // Entry from the main window: rebuilds the list and opens `o.seccion` ("ticket" by default).
    void mostrar(const Opciones& o) override;
    // Opens a section; one this business does not show opens "ticket".
    void ir(const QString& seccion);
    // Rebuilds the current section's pane; sends non-administrators to the menu.
    void pintar() override;
    // Appends a card, titled when `titulo` is not empty; returns its layout.
    QVBoxLayout* _tarjeta(const QString& titulo = {});
    // Runs a change; on success shows `ok` and repaints. A refusal shows its sentence and keeps
    // the pane (and what was typed) as it is.
    bool _hacer(const std::function<void()>& fn, const QString& ok = QStringLiteral("Guardado"));

    // --- catalogue and premises --------------------------------------------------------
    void _articulos();
    // The editor of one product; saves every field in one transaction.
    void _editar_producto(const db::Fila& p);
    void _familias();
    void _mesas();
    void _stock();

    // --- staff, business data, printing, design, VeriFactu and maintenance ----------------
    void _empleados();
    void _ticket();
    void _impresion();  // the printing card of "ticket"
    // Its parts: the choices over the printers read, and the state of the print queue.
    void _impresoras_leidas(QVBoxLayout* t, const std::vector<impresion::Impresora>& lista, const QString& defecto);
    void _cola_de_impresion(QVBoxLayout* t);
    void _diseno();
    void _verifactu();
    // Sends the pending VeriFactu records now and shows how many went.
    void _enviar_ahora();
    // Picks a certificate file and imports it with the password `clave`.
    void _subir_cert(const QString& clave);
    void _registro();
    void _construir_registro();
    // The audit log's rows fitted to their text, the table to its rows.
    void _ajustar_registro();
    void _copias();
    // Backups and restore: every action asks for an administrator first.
    void _copiar_en(const QString& carpeta);
    void _copiar_carpeta();
    // The list of a drive's copies read on the last paint; the one picked goes to `_restaurar`.
    void _elegir_copia(const std::vector<copias::Resumen>& hay);
    void _restaurar_fichero();
    // Validates, asks (saying first when the copy is of another business), restores, signs out.
    void _restaurar(const QString& ruta);
    void _version();
    void _buscar();
    void _instalar();

    VentanaPrincipal* app;
    QString seccion = QStringLiteral("ticket");
    QListWidget* nav;
    QScrollArea* scroll;
    QVBoxLayout* v = nullptr;  // the current pane's layout

    // Kept by sections between paints.
    std::optional<QVariantMap> _info_act;  // the last update-check result
    // The system's printers and its default one, read off the window's thread (the printing
    // system can take seconds to answer) for the printing card's next paint, which takes them.
    struct ImpresorasLeidas {
        std::vector<impresion::Impresora> lista;
        QString defecto;
    };
    std::optional<ImpresorasLeidas> _impresoras;
    bool _buscando_impresoras = false;
    QString _reg_desde, _reg_hasta;        // the audit log's date range
    // The audit log's filter row and table, built on its first paint and moved into each new
    // pane: date fields and a table built anew at every paint left memory behind in the toolkit.
    QWidget* _reg_lista = nullptr;
    QDateEdit* _reg_f_desde = nullptr;
    QDateEdit* _reg_f_hasta = nullptr;
    QTableWidget* _reg_tabla = nullptr;

private:
    QObject* _sin_rueda;  // keeps the wheel off unfocused value fields
    // Takes what sections keep between paints out of `panel` before it goes, hidden here.
    void _rescatar(QWidget* panel);
    // A card saying the section arrives in a later version.
    void _provisional();
};

// The whole section table, in list order, with each section's builder.
struct Seccion {
    const char* clave;
    const char* etiqueta;
    const char* icono;
    void (ConfigVista::*construir)();
};
extern const std::vector<Seccion> SECCIONES;

}  // namespace tpv::ui
