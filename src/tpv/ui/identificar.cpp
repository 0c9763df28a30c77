/*
 * Signs a member of staff in by name tile and PIN. A tile sets elegido through elegir, which drops
 * the digits typed so far; the keypad and the keyboard both reach pulsar, which edits pin,
 * repaints and calls entrar by itself once a known PIN length is reached. entrar hands the user
 * and the PIN to negocio::identificar, and only after its success are operador filled and the
 * dialog accepted. The selected tile, the caption and the marks are derived from elegido and pin,
 * so code that changes either must call pintar afterwards.
 */
#include "tpv/ui/identificar.h"

#include "tpv/ui/comun.h"
#include "tpv/ui/tema.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tpv::ui {

namespace {
constexpr int ANCHO_TILE = 124;
// The margins set on each tile's column are 8 on either side, so the name has 124 - 16 = 108
// pixels; changing those margins means changing this too.
constexpr int ANCHO_NOMBRE = ANCHO_TILE - 2 * 8;  // inside the tile's margins
}  // namespace

DialogoIdentificar::DialogoIdentificar(QWidget* padre, bool solo_admin_)
    : comun::Dialogo(padre, solo_admin_ ? QStringLiteral("Administrador") : QStringLiteral("¿Quién eres?"), 560),
      solo_admin(solo_admin_) {
    for (auto& u : negocio::usuarios_tpv())
        if (!solo_admin || u.admin) usuarios.push_back(std::move(u));
    // With a single candidate there is nothing to choose: the keypad starts enabled and the PIN
    // can be typed at once.
    if (usuarios.size() == 1) elegido = usuarios.front();

    auto* rejilla = new QWidget;
    auto* grid = new QGridLayout(rejilla);
    grid->setSpacing(8);
    for (int i = 0; i < static_cast<int>(usuarios.size()); ++i) {
        const negocio::UsuarioTpv& u = usuarios[static_cast<std::size_t>(i)];
        auto* b = new QPushButton;
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumSize(ANCHO_TILE, 104);
        b->setFocusPolicy(Qt::NoFocus);
        // Buttons in a dialog are auto-default, so Enter could press a tile; _teclas gives that
        // key to entrar instead.
        b->setAutoDefault(false);
        auto* col = new QVBoxLayout(b);
        col->setContentsMargins(8, 8, 8, 8);
        auto* inicial = new QLabel(util::cortar(u.nombre, 1).toUpper());
        inicial->setTextFormat(Qt::PlainText);
        inicial->setFixedSize(46, 46);
        inicial->setAlignment(Qt::AlignCenter);
        inicial->setStyleSheet(QStringLiteral("border-radius: 23px; font-size: 19px; font-weight: 700; color: white; "
                                              "background: qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 ") +
                               tema::MARCA1 + QStringLiteral(",stop:1 ") + tema::MARCA2 + QStringLiteral(");"));
        col->addWidget(inicial, 0, Qt::AlignHCenter);
        // Two lines at most inside the tile, however long the name: the tiles keep one width.
        QLabel* nombre = comun::etiqueta({}, {.ajustar = false});
        nombre->setAlignment(Qt::AlignCenter);
        // The style sheet's font is applied here, since en_lineas measures the name with it; an
        // unpolished label could be measured with another font and break at the wrong place.
        nombre->ensurePolished();
        nombre->setText(comun::en_lineas(u.nombre, nombre->font(), ANCHO_NOMBRE, 2));
        nombre->setToolTip(u.nombre);
        col->addWidget(nombre, 0, Qt::AlignHCenter);
        if (u.admin) col->addWidget(comun::etiqueta(QStringLiteral("Administrador"), {.nota = true}), 0, Qt::AlignHCenter);
        connect(b, &QPushButton::clicked, this, [this, u] { elegir(u); });
        grid->addWidget(b, i / 4, i % 4);
        bots.insert(u.usuario, b);
    }
    // Every tile as tall as the tallest needs: a name on two lines and the role under it, whole.
    int alto = 104;
    for (QPushButton* b : std::as_const(bots)) {
        for (QLabel* l : b->findChildren<QLabel*>()) l->ensurePolished();
        alto = std::max(alto, b->layout()->totalSizeHint().height());
    }
    for (QPushButton* b : std::as_const(bots)) b->setMinimumHeight(alto);

    // The keypad beside the tiles, not under them: two rows of staff still leave the top bar in
    // sight on a 768 px screen.
    auto* lados = new QHBoxLayout;
    lados->setSpacing(24);
    lados->addWidget(rejilla, 0, Qt::AlignTop);
    auto* pin_col = new QVBoxLayout;
    pin_col->setSpacing(12);
    lados->addLayout(pin_col);
    anadir(lados);

    texto = comun::etiqueta(QStringLiteral("Toca tu nombre."), {.nota = true});
    texto->setAlignment(Qt::AlignCenter);
    pin_col->addWidget(texto);

    puntos = new QHBoxLayout;
    puntos->setAlignment(Qt::AlignCenter);
    puntos->setSpacing(12);
    for (int i = 0; i < 6; ++i) {
        auto* m = new QLabel;
        m->setFixedSize(16, 16);
        marcas << m;
        puntos->addWidget(m);
    }
    pin_col->addLayout(puntos);

    teclado = new comun::Teclado({"1", "2", "3", "4", "5", "6", "7", "8", "9", "C", "0", "⌫"}, {.alto = 58});
    teclado->setMaximumWidth(300);
    teclado->setMinimumWidth(240);  // beside the tiles it must not give up its width to them
    connect(teclado, &comun::Teclado::tecla, this, [this](const QString& k) { comun::hecho([&] { pulsar(k); }); });
    auto* fila_teclado = new QHBoxLayout;
    fila_teclado->addWidget(teclado);
    pin_col->addLayout(fila_teclado);
    pin_col->addStretch(1);

    boton(QStringLiteral("Cancelar"));
    boton(QStringLiteral("Entrar"), [this] { comun::hecho([this] { entrar(); }); }, true);
    teclas = [this](QKeyEvent* e) { return _teclas(e); };
    pintar();
}

// Digits typed for one person must not count for the next, so choosing a tile, even the same one
// again, empties the PIN.
void DialogoIdentificar::elegir(const negocio::UsuarioTpv& u) {
    elegido = u;
    pin.clear();
    pintar();
}

std::optional<long long> DialogoIdentificar::_largo() const {
    if (!elegido) return std::nullopt;
    return elegido->pin_largo;
}

// A known length caps the typing; unknown or 0 falls back to 6, the number of marks made in the
// constructor.
int DialogoIdentificar::limite() const {
    const auto l = _largo();
    return l && *l ? static_cast<int>(*l) : 6;
}

void DialogoIdentificar::pintar() {
    for (auto it = bots.begin(); it != bots.end(); ++it)
        comun::poner_clase(it.value(), elegido && elegido->usuario == it.key() ? std::optional<QString>(QStringLiteral("sel"))
                                                                               : std::nullopt);
    texto->setText(elegido ? QStringLiteral("PIN de ") + elegido->nombre : QStringLiteral("Toca tu nombre."));
    const auto l = _largo();
    // For a PIN of known length the marks show that length. Otherwise at least four show, and a
    // fifth and a sixth appear as those digits are typed.
    const int n = l && *l ? static_cast<int>(*l) : std::max<int>(4, static_cast<int>(pin.size()));
    for (int i = 0; i < marcas.size(); ++i) {
        marcas[i]->setVisible(i < n);
        const bool lleno = i < pin.size();
        marcas[i]->setStyleSheet(QStringLiteral("border-radius: 8px; border: 2px solid ") +
                                 (lleno ? tema::ACCENT : tema::DIM) + QStringLiteral("; background: ") +
                                 (lleno ? tema::ACCENT : QStringLiteral("transparent")) + QStringLiteral(";"));
    }
    teclado->setEnabled(elegido.has_value());
}

QList<QLabel*> DialogoIdentificar::marcas_visibles() const {
    QList<QLabel*> r;
    // isHidden looks at the mark's own flag, whereas isVisible would be false for all of them
    // until the dialog itself is shown.
    for (QLabel* m : marcas)
        if (!m->isHidden()) r << m;
    return r;
}

void DialogoIdentificar::pulsar(const QString& k) {
    if (k == u"⌫")
        pin.chop(1);
    else if (k == u"C")
        pin.clear();
    else if (pin.size() < limite())
        pin += k;
    pintar();
    const auto l = _largo();
    // With pin_largo 4 and 123 typed, one more digit makes four and signs in without a press on
    // Entrar. When the length is unknown this does not fire and the user has to confirm.
    if (l && *l && pin.size() == *l) {
        entrar();
        // The habitual tap on "Entrar" or Enter that follows must not land on the next screen.
        if (result() == QDialog::Accepted) comun::tragar_lo_siguiente();
    }
}

void DialogoIdentificar::entrar() {
    if (!elegido) {
        comun::alerta(QStringLiteral("Elige quién eres"));
        return;
    }
    if (pin.isEmpty()) return;
    negocio::Operador op;
    try {
        op = negocio::identificar(elegido->usuario, pin);
    } catch (const TpvError& e) {
        // A refused PIN is wiped and the person stays chosen, so the next attempt starts from the
        // first digit.
        pin.clear();
        pintar();
        comun::alerta(e.texto());
        return;
    }
    // The tiles already leave out other staff; this second test uses the right carried by the
    // operator just identified.
    if (solo_admin && !op.admin) {
        comun::alerta(QStringLiteral("Esto es solo para el administrador"));
        return;
    }
    operador = op;
    accept();
}

bool DialogoIdentificar::_teclas(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        comun::hecho([this] { entrar(); });
        return true;
    }
    const auto k = comun::tecla_de(e);
    // A comma from tecla_de is no PIN key. Before a person is chosen these keys are left
    // unhandled, just as the keypad is disabled then.
    if (k && *k != u"," && elegido) {
        comun::hecho([&] { pulsar(*k); });
        return true;
    }
    return false;
}

}  // namespace tpv::ui
