/*
 * Collects the business type, the fiscal data and the owner's PIN, then turns them into an
 * installed business with its administrator signed in. The constructor lays out the page and
 * connects the buttons; a tap on a type goes to elegir_tipo, which stores the key that empezar
 * later hands to negocio::instalar. empezar itself checks only that a type is chosen and that both
 * PINs match, and passes the other fields as typed. Signing in, repainting the operator and moving
 * to the menu follow only once the installation has succeeded.
 */
#include "tpv/ui/bienvenida.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/tema.h"
#include "tpv/ui/ventana.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tpv::ui {

namespace {

// A key that TIPOS() does not list is returned as it is, so its button still has a text.
QString etiqueta_tipo(const QString& clave) {
    for (const auto& [k, v] : negocio::TIPOS())
        if (k == clave) return v;
    return clave;
}

QLineEdit* edit(const QString& ejemplo = {}) {
    auto* e = new QLineEdit;
    e->setPlaceholderText(ejemplo);
    return e;
}

}  // namespace

BienvenidaVista::BienvenidaVista(VentanaPrincipal* app_) : app(app_) {
    // On a short screen the card keeps its height and the page scrolls: squeezed, the fields
    // would be cut. "Empezar" stays below the scrolling part, always in sight.
    auto* fuera = new QVBoxLayout(this);
    fuera->setContentsMargins(0, 0, 0, 0);
    fuera->setSpacing(0);
    auto* scroll = new QScrollArea;
    // The page takes the size of the viewport when there is room; the layout can then centre the
    // card in a window larger than it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    fuera->addWidget(scroll, 1);
    auto* pagina = new QWidget;
    auto* lay = new QVBoxLayout(pagina);
    lay->setAlignment(Qt::AlignCenter);
    auto* tarjeta = new QFrame;
    tarjeta->setObjectName(QStringLiteral("tarjeta"));
    tarjeta->setFixedWidth(640);
    // The fixed vertical policy holds the card at the height its contents ask for, so a short
    // viewport has to scroll instead of squeezing it.
    tarjeta->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* col = new QVBoxLayout(tarjeta);
    col->setContentsMargins(28, 26, 28, 26);
    col->setSpacing(12);
    lay->addWidget(tarjeta);

    auto* marca = new QLabel;
    marca->setPixmap(tema::logo(48));
    col->addWidget(marca, 0, Qt::AlignHCenter);
    col->addWidget(comun::etiqueta(QStringLiteral("Bienvenida a tu TPV"), {.nombre = "titulo"}));
    col->addWidget(comun::etiqueta(
        QStringLiteral("¿Qué tipo de negocio tienes? El TPV se ajusta a él y te deja artículos de ejemplo."),
        {.nota = true}));

    auto* tipos = new QHBoxLayout;
    tipos->setSpacing(8);
    // The first text is the key that TIPOS(), botones_tipo and elegir_tipo share; the second only
    // names an icon, so two types may show the same one.
    const std::pair<const char*, const char*> iconos[] = {
        {"peluqueria", "agenda"}, {"bar", "mesas"}, {"restaurante", "mesas"}, {"comercio", "articulos"}};
    for (const auto& [clave, icono] : iconos) {
        const QString k = QString::fromUtf8(clave);
        auto* b = new QPushButton(etiqueta_tipo(k));
        b->setIcon(tema::icono(QString::fromUtf8(icono), tema::ACCENT, 26));
        b->setIconSize(QSize(26, 26));
        b->setMinimumHeight(64);
        b->setCursor(Qt::PointingHandCursor);
        // k is captured by value because the tap comes long after the loop has ended.
        connect(b, &QPushButton::clicked, this, [this, k] { comun::hecho([&] { elegir_tipo(k); }); });
        tipos->addWidget(b);
        botones_tipo.insert(k, b);
    }
    col->addLayout(tipos);

    col->addWidget(comun::etiqueta(
        QStringLiteral("Estos datos salen en los tickets. Podrás cambiarlos después en Configuración."), {.nota = true}));
    nombre = edit(QStringLiteral("Ej.: Nombre de tu negocio S.L."));
    nif = edit(QString::fromLatin1(util::NIF_EJEMPLO));
    dir_ = edit(QStringLiteral("Calle Mayor 1, Madrid"));
    admin = edit(QStringLiteral("Tu nombre"));
    pin = edit();
    pin2 = edit();
    for (QLineEdit* p : {pin, pin2}) {
        p->setEchoMode(QLineEdit::Password);
        p->setMaxLength(6);
    }
    col->addWidget(comun::campo(QStringLiteral("Nombre fiscal del negocio"), nombre));
    col->addLayout(comun::fila({comun::campo(QStringLiteral("NIF"), nif), comun::campo(QStringLiteral("Dirección"), dir_)}));
    col->addWidget(comun::etiqueta(QStringLiteral("Administrador (tú)"), {.nombre = "subtitulo"}));
    col->addWidget(comun::campo(QStringLiteral("Nombre"), admin));
    col->addLayout(comun::fila({comun::campo(QStringLiteral("PIN (4 a 6 números)"), pin),
                                comun::campo(QStringLiteral("Repite el PIN"), pin2)}));
    scroll->setWidget(pagina);

    auto* pie = new QHBoxLayout;
    pie->setContentsMargins(0, 10, 0, 14);
    // empezar guards only the installation; this outer hecho catches what the later steps throw,
    // such as the sign-in.
    QPushButton* empezar_ = comun::boton(QStringLiteral("Empezar"), [this] { comun::hecho([this] { empezar(); }); },
                                         {.clase = "primario", .alto = 46});
    empezar_->setObjectName(QStringLiteral("empezar"));
    empezar_->setFixedWidth(640);  // the card's width, right under it
    pie->addWidget(empezar_, 0, Qt::AlignHCenter);
    fuera->addLayout(pie);
}

// Both the stored key and the mark are replaced: after "bar" and then "comercio", tipo holds
// "comercio" and the button of "bar" has lost "sel".
void BienvenidaVista::elegir_tipo(const QString& clave) {
    tipo = clave;
    for (auto it = botones_tipo.begin(); it != botones_tipo.end(); ++it)
        comun::poner_clase(it.value(), it.key() == clave ? std::optional<QString>(QStringLiteral("sel")) : std::nullopt);
}

void BienvenidaVista::empezar() {
    if (!tipo || tipo->isEmpty()) {
        comun::alerta(QStringLiteral("Elige el tipo de negocio"));
        return;
    }
    if (pin->text() != pin2->text()) {
        comun::alerta(QStringLiteral("Los dos PIN no coinciden"));
        return;
    }
    // A failed installation stops here with its notice shown; the fields keep their text, so the
    // owner can correct it and try again.
    if (!comun::hecho([this] {
            negocio::instalar(nombre->text(), nif->text(), dir_->text(), admin->text(), pin->text(), *tipo);
        }))
        return;
    // It has to follow instalar, and the operator must be set before pintar_operador and the menu.
    app->operador = negocio::identificar(QStringLiteral("admin"), pin->text());
    app->pintar_operador();
    comun::alerta(QStringLiteral("Listo: tu TPV tiene artículos de ejemplo. Cámbialos en Artículos."));
    app->ir(QStringLiteral("menu"));
}

}  // namespace tpv::ui
