#pragma once
// The sale screen: ticket table with its footer, keypad and display, the action column,
// the closed-register card and the catalogue of categories and products.

#include "tpv/db.h"
#include "tpv/hosteleria.h"
#include "tpv/util.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/ventana.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QFontMetrics;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QTableWidget;
class QVBoxLayout;

namespace tpv::ui {

namespace venta {

// The on-screen keypad in reading order, four columns.
const QStringList& TECLAS();
// Keypad text to a quantity as util::cantidad reads it; empty or unreadable text gives 0.
double _num(const QString& s);
// The widgets side by side at the left of a row.
QHBoxLayout* _fila(std::initializer_list<QWidget*> ws);
// A card frame of fixed width and its layout.
std::pair<QFrame*, QVBoxLayout*> _tarjeta(int ancho);
// A button action that runs through the error display, so nothing escapes the click.
inline comun::Accion seguro(comun::Accion fn) {
    return [fn = std::move(fn)] { comun::hecho(fn); };
}
// A square with the picture, or the first letter on a tint of `color` when there is none.
QLabel* icono_letra(const QString& texto, const std::optional<QString>& imagen, const QString& color, int tam);
// A ticket line's name with its marks (the professional, the kitchen note, the state last) as
// `ancho` pixels show it: whole when it fits, else the name ends in "…" before the marks, and
// only when not even they fit do the notes give way; the state stays whole while it fits.
QString descripcion_en(const QString& nombre, const QStringList& marcas, const QFontMetrics& fm, int ancho);

}  // namespace venta

// The weight of one product sold by the kilogram, typed on its keypad or the keyboard.
class DialogoPeso : public comun::Dialogo {
    Q_OBJECT
public:
    using AlAceptar = std::function<void(const db::Fila&, double)>;
    DialogoPeso(QWidget* app, const db::Fila& producto, AlAceptar al_aceptar = {});
    double kilos() const;
    void pulsar(const QString& k);
    void aceptar();
    bool _teclas(QKeyEvent* e);

    db::Fila producto;
    AlAceptar al_aceptar;
    QString texto;
    QLabel* visor;
    QLabel* importe;
};

class VentaVista : public QWidget, public Pantalla {
    Q_OBJECT
public:
    explicit VentaVista(VentanaPrincipal* app);
    ~VentaVista() override;

    // --- opening and repainting -------------------------------------------------------------
    void mostrar(const Opciones& o = {}) override;
    // An open, empty ticket: the oldest reusable one, else a new one.
    std::int64_t _ticket_vacio();
    void pintar() override;
    // The marked line of the ticket as last painted.
    const util::Json* _sel() const;
    // The description of row `fila` as its cell shows it now.
    QString _descripcion_vista(int fila) const;
    void _pintar_caja_cerrada();
    // The banner over the screen while the clock is behind the last invoice: said before a charge is tried.
    void _pintar_aviso_reloj();
    void _pintar_botones();
    void _pintar_catalogo();
    // Con subcategorías (comercio) se entra en ella; «Volver» sube un nivel.
    void elegir_familia(const QString& cod, bool subir = false);
    // Columns of the product grid for the width the products can use now.
    int _columnas() const;
    // Height of a product tile for the height the products can use now.
    int _alto_productos() const;

    // --- keypad, keyboard and lines -----------------------------------------------------------
    void anadir(const db::Fila& p);
    void _anadir_cantidad(const db::Fila& p, double cant);
    void tocar_fila(int r, int _c);
    void tecla(const QString& k);
    void aplicar(const QString& campo_);
    void anular_linea();
    void dialogo_nombre();

    // --- code entry and weighing ------------------------------------------------------------
    void escanear(const QString& codigo);
    void dialogo_codigo();
    // Weighs the product and adds it; a cancelled weighing repaints the ticket as it was.
    void dialogo_peso(const db::Fila& p);

    // --- charging ----------------------------------------------------------------------------------
    void cobrar_total();
    void empezar_parcial();
    void dividir();
    void todo_lo_que_queda();
    void parcial_menos();
    void cancelar_parcial();
    // The picked units times their prices, to the cent.
    double _total_parcial() const;
    void cobrar_parcial();
    void tras_cobro_parcial();
    void ver_cobrados();

    // --- open and parked tickets --------------------------------------------------------------
    void nuevo_ticket();
    void imprimir_cuenta();
    void dialogo_abiertos();
    void dialogo_apartar();
    void quitar_aplazado();
    void borrar_cuenta();

    // --- bars and restaurants -------------------------------------------------------------------
    void enviar();
    void servir();
    void dialogo_nota();
    void dialogo_datos();
    // (zone name, table) of the free tables; with `sin`, every table but that one.
    std::vector<std::pair<QString, hosteleria::MesaSala>> _mesas_libres(std::optional<std::int64_t> sin = std::nullopt);
    void dialogo_trasladar();
    void dialogo_pasar_a_mesa();

    // --- state ------------------------------------------------------------------------------------
    VentanaPrincipal* app;
    std::optional<std::int64_t> idcuenta;
    std::unique_ptr<util::Json> cuenta;  // null until the first repaint
    std::optional<std::int64_t> linea_sel;
    QString buffer;
    std::optional<QString> familia_sel;
    QString agente_sel;
    std::optional<std::map<std::int64_t, double>> parcial;
    int persona = 0;
    std::optional<QString> nivel_fam;

    // --- widgets -----------------------------------------------------------------------------------
    QLabel* aviso_reloj;
    QWidget* caja_cerrada;
    QFrame* tk;
    QTableWidget* tabla;
    QLabel* tk_nombre;
    QLabel* tk_op;
    QLabel* tk_cobrado;
    comun::Teclado* pad;
    QLabel* visor_txt;
    QLabel* visor_num;
    QWidget* botones;
    QGridLayout* bv;
    QScrollArea* fams_area;
    QVBoxLayout* fams;
    QComboBox* prof;
    QWidget* fila_prof;
    QScrollArea* prods_area;
    QWidget* prods_w;
    QGridLayout* prods;
    QWidget* catalogo;

private:
    // Shows a stock warning once per ticket: the same warning after every tap on the same
    // product would only cover the keypad.
    void _avisar_stock(const QString& aviso);
    std::optional<std::int64_t> _avisos_de;  // the ticket the warnings below were shown on
    QSet<QString> _avisados;
    // What the action column and the catalogue show now, so that a repaint that would
    // build the same widgets again leaves them in place.
    QString _forma_botones;
    std::vector<db::Valor> _forma_catalogo;
    // Width each ticket row needs in the number columns (0, 2 and 3), as last measured.
    std::vector<std::array<int, 4>> _anchos_filas;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    // A catalogue column grown or shrunk (the window, the professional's row, the clock banner)
    // fits its tiles again.
    bool eventFilter(QObject* o, QEvent* e) override;
};

}  // namespace tpv::ui
