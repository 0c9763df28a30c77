// The catalogue of the sale screen: the category column with its levels and the product grid.
#include "tpv/ui/venta.h"

#include "tpv/negocio.h"
#include "tpv/ui/comun.h"
#include "tpv/ui/tema.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QFileInfo>
#include <QDateTime>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace tpv::ui {

namespace venta {

QLabel* icono_letra(const QString& texto, const std::optional<QString>& imagen, const QString& color, int tam) {
    auto* l = new QLabel;
    l->setFixedSize(tam, tam);
    l->setAlignment(Qt::AlignCenter);
    l->setTextFormat(Qt::PlainText);
    const auto ruta = negocio::ruta_imagen(imagen);
    if (ruta && !ruta->isEmpty()) {
        // Decoding and scaling a photo costs milliseconds; every repaint shows the same ones again.
        const QString clave = QStringLiteral("venta:%1:%2:%3").arg(tam).arg(QFileInfo(*ruta).lastModified().toMSecsSinceEpoch()).arg(*ruta);
        QPixmap px;
        if (!QPixmapCache::find(clave, &px)) {
            const QPixmap original(*ruta);
            if (original.width() > 0) {
                px = original.scaled(tam, tam, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
                QPixmapCache::insert(clave, px);
            }
        }
        if (px.width() > 0) {
            l->setPixmap(px);
            l->setStyleSheet(QStringLiteral("border-radius: 12px;"));
            return l;
        }
    }
    l->setText(texto.isEmpty() ? QString() : util::cortar(texto, 1).toUpper());
    l->setStyleSheet(QStringLiteral("border-radius: 12px; font-size: %1px; font-weight: 750; color: ").arg(tam / 2) +
                     color + "; background: " + tema::mezcla(color, 0.16) + ";");
    return l;
}

}  // namespace venta

namespace {

constexpr int LADO_PRODUCTO = 124;
constexpr int ESPACIO_PRODUCTOS = 8;
// A product tile's height less its picture (margins, the name's two lines, the price), and the
// lowest it gets; its picture at most.
constexpr int PRODUCTO_SIN_ICONO = 82;
constexpr int ALTO_MINIMO_PRODUCTO = 72;
constexpr int ICONO_PRODUCTO = 56;
// A category tile: its usual height, its height less its picture, the lowest it gets, its picture at most.
constexpr int ALTO_FAMILIA = 96;
constexpr int FAMILIA_SIN_ICONO = 46;
constexpr int ALTO_MINIMO_FAMILIA = 64;
constexpr int ICONO_FAMILIA = 50;
// A picture smaller than this is left out: the name and the price say it all.
constexpr int ICONO_MINIMO = 24;
constexpr int MAX_RUTA = 50;
// The category column is 140 px wide: inside its margins and a tile's, a name has about 94.
constexpr int ANCHO_NOMBRE_FAMILIA = 90;

// A tappable square that never takes the keyboard focus from the screen.
QPushButton* _baldosa(const std::function<void()>& fn) {
    auto* b = new QPushButton;
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, b, [fn] { comun::hecho(fn); });
    return b;
}

// The picture of a tile at `tam` px, in the layout of the tile; none when it would be too small to tell.
void poner_icono(QVBoxLayout* v, const QString& nombre, const std::optional<QString>& imagen, const QString& color, int tam) {
    if (tam < ICONO_MINIMO) return;
    QLabel* ic = venta::icono_letra(nombre, imagen, color, tam);
    ic->setAttribute(Qt::WA_TransparentForMouseEvents);
    v->addWidget(ic, 0, Qt::AlignHCenter);
}

// The height of tiles stacked `hueco` apart in `alto` px: near `usual` (one more of them rather
// than tiles a quarter taller), and as many whole ones as that gives, so that none is cut at the
// bottom before the column is scrolled.
int alto_que_encaja(int alto, int usual, int minimo, int hueco) {
    int n = std::max(1, (2 * (alto + hueco) + usual + hueco) / (2 * (usual + hueco)));
    if ((alto - (n - 1) * hueco) / n > usual * 5 / 4 && (alto - n * hueco) / (n + 1) >= minimo) ++n;
    return std::max(minimo, (alto - (n - 1) * hueco) / n);
}

// The smallest size a tile's name is drawn at to keep a word whole ("Alimentación").
constexpr int PX_NOMBRE_MINIMO = 12;

// A name label that keeps to two lines of its button's width: longer names end in "…". A word
// wider than the tile is drawn smaller, down to PX_NOMBRE_MINIMO, before it breaks.
QLabel* _nombre(const QString& nombre, int ancho) {
    QLabel* l = comun::etiqueta({}, {.ajustar = false});
    l->setAlignment(Qt::AlignCenter);
    l->ensurePolished();  // the style sheet's font, which the lines are measured in
    const auto palabra_mas_ancha = [&](const QFont& f) {
        int r = 0;
        for (const QString& p : nombre.split(u' ', Qt::SkipEmptyParts)) r = std::max(r, QFontMetrics(f).horizontalAdvance(p));
        return r;
    };
    QFont fuente = l->font();
    const int px_estilo = fuente.pixelSize();
    for (int px = px_estilo - 1; px >= PX_NOMBRE_MINIMO && palabra_mas_ancha(fuente) > ancho; --px) fuente.setPixelSize(px);
    if (fuente.pixelSize() != px_estilo) {
        l->setStyleSheet(QStringLiteral("font-size: %1px").arg(fuente.pixelSize()));
        l->ensurePolished();
    }
    const QString lineas = comun::en_lineas(nombre, l->font(), ancho, 2);
    l->setText(lineas);
    if (lineas.endsWith(u'…') && !nombre.endsWith(u'…')) l->setToolTip(nombre);
    l->setMaximumHeight(2 * l->fontMetrics().lineSpacing() + 2);
    l->setMaximumWidth(ancho);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

}  // namespace

int VentaVista::_columnas() const {
    // The visible width, not the grid widget's own: that never gets narrower than the
    // buttons it holds, so the columns would grow but never shrink.
    return std::max(1, (prods_area->viewport()->width() - 16) / (LADO_PRODUCTO + ESPACIO_PRODUCTOS));
}

int VentaVista::_alto_productos() const {
    return alto_que_encaja(prods_area->viewport()->height() - prods->contentsMargins().top(), LADO_PRODUCTO,
                           ALTO_MINIMO_PRODUCTO, ESPACIO_PRODUCTOS);
}

void VentaVista::_pintar_catalogo() {
    const db::Filas fs = negocio::familias();
    QSet<QString> codigos;
    for (const auto& f : fs) codigos.insert(f["codfamilia"].texto());
    std::map<QString, std::optional<QString>> madre_de;
    QSet<QString> con_hijas;
    std::map<QString, QString> nombre_de;
    for (const auto& f : fs) {
        const QString m = f["madre"].texto();
        madre_de[f["codfamilia"].texto()] = codigos.contains(m) ? std::optional<QString>(m) : std::nullopt;
        if (codigos.contains(m)) con_hijas.insert(m);
        nombre_de[f["codfamilia"].texto()] = f["descripcion"].texto();
    }
    // A level that is gone (the catalogue changed elsewhere) shows the top level.
    if (nivel_fam && !nivel_fam->isEmpty() && !codigos.contains(*nivel_fam)) nivel_fam.reset();
    const std::optional<QString> nivel = nivel_fam && !nivel_fam->isEmpty() ? nivel_fam : std::nullopt;
    QStringList ruta;
    for (std::optional<QString> cod = nivel; cod && ruta.size() < MAX_RUTA; cod = madre_de[*cod])
        ruta.prepend(nombre_de[*cod]);
    std::vector<const db::Fila*> mostradas;
    for (const auto& f : fs)
        if (madre_de[f["codfamilia"].texto()] == nivel) mostradas.push_back(&f);

    const db::Fila* elegida = nullptr;
    for (const auto& f : fs)
        if (!elegida && familia_sel && f["codfamilia"].texto() == *familia_sel) elegida = &f;
    std::vector<db::Fila> lista;
    for (const auto& p : negocio::productos())
        if (p["codfamilia"].texto_o_nulo() == familia_sel) lista.push_back(p);
    bool tiene_sub = false;
    for (const auto& f : fs) tiene_sub = tiene_sub || (familia_sel && f["madre"].texto() == *familia_sel);
    const QString color = tema::color_de(elegida ? (*elegida)["descripcion"].texto() : QString());
    const int columnas = _columnas();
    const int alto = _alto_productos();
    const int alto_columna = fams_area->viewport()->height();

    // Everything the widgets below are made of: when it is what they already show, they stay.
    // A new picture is stored under a new name, so its reference stands for its contents.
    std::vector<db::Valor> forma{nivel, ruta.join(QStringLiteral(" › ")), familia_sel, tiene_sub, color, columnas, alto, alto_columna,
                                 static_cast<long long>(mostradas.size())};
    for (const db::Fila* f : mostradas) {
        const QString cod = (*f)["codfamilia"].texto();
        forma.insert(forma.end(), {cod, (*f)["descripcion"], (*f)["imagen"], con_hijas.contains(cod)});
    }
    for (const auto& p : lista) {
        forma.push_back(static_cast<long long>(p.size()));
        forma.insert(forma.end(), p.valores().begin(), p.valores().end());
    }
    if (forma == _forma_catalogo && fams->count() > 0 && prods->count() > 0) return;
    _forma_catalogo = std::move(forma);

    comun::vaciar(fams);
    comun::vaciar(prods);
    if (nivel) {
        const QString volver_a = *nivel;
        auto* volver = comun::boton(QStringLiteral("‹ Volver"), {}, {.alto = 48});
        volver->setFocusPolicy(Qt::NoFocus);
        volver->setAutoDefault(false);
        connect(volver, &QPushButton::clicked, this,
                [this, volver_a] { comun::hecho([&] { elegir_familia(volver_a, true); }); });
        fams->addWidget(volver);
        fams->addWidget(
            comun::etiqueta(ruta.join(QStringLiteral(" › ")), {.nota = true, .ajustar = false, .recortar = true}));
    }
    // The tiles share what the way back leaves of the column's height.
    const QMargins mf = fams->contentsMargins();
    int libre = alto_columna - mf.top() - mf.bottom() - fams->spacing();  // the last gap, before the stretch
    for (int i = 0; i < fams->count(); ++i) {
        fams->itemAt(i)->widget()->ensurePolished();
        libre -= fams->itemAt(i)->widget()->sizeHint().height() + fams->spacing();
    }
    const int alto_familia = alto_que_encaja(libre, ALTO_FAMILIA, ALTO_MINIMO_FAMILIA, fams->spacing());
    for (const db::Fila* f : mostradas) {
        const QString cod = (*f)["codfamilia"].texto();
        const QString nombre = (*f)["descripcion"].texto();
        const QString color_f = tema::color_de(nombre);
        const bool sel = familia_sel && *familia_sel == cod;
        auto* b = _baldosa([this, cod] { elegir_familia(cod); });
        b->setFixedHeight(alto_familia);
        // Its height whole, inside the borders (the style sheet's sizes win over the widget's own).
        b->setStyleSheet(QStringLiteral("QPushButton { padding: 0; min-height: %1px; max-height: %1px; border-radius: 12px; background: ")
                             .arg(alto_familia - 2) +
                         (sel ? tema::mezcla(color_f, 0.14) : tema::CARD) +
                         "; border: 1px solid " + (sel ? color_f : tema::LINE) + "; }");
        auto* v = new QVBoxLayout(b);
        v->setSpacing(4);
        poner_icono(v, nombre, (*f)["imagen"].texto_o_nulo(), color_f,
                    std::min(alto_familia - FAMILIA_SIN_ICONO, ICONO_FAMILIA));
        v->addWidget(_nombre(con_hijas.contains(cod) ? nombre + " ›" : nombre, ANCHO_NOMBRE_FAMILIA));
        fams->addWidget(b);
    }
    fams->addStretch(1);

    if (lista.empty()) {
        prods->addWidget(comun::etiqueta(tiene_sub ? QStringLiteral("Elige una subcategoría de la izquierda.")
                                                   : QStringLiteral("No hay productos en esta categoría. Añádelos en Artículos."),
                                         {.nota = true}),
                         0, 0);
        return;
    }
    int i = 0;
    for (const auto& p : lista) {
        auto* b = _baldosa([this, p] { anadir(p); });
        b->setFixedSize(LADO_PRODUCTO, alto);
        b->setStyleSheet(QStringLiteral("QPushButton { padding: 0; min-height: %1px; max-height: %1px; border-radius: 12px; background: ")
                             .arg(alto - 4) +
                         tema::CARD + "; border: 1px solid " + tema::LINE + "; border-bottom: 3px solid " + color +
                         "; } QPushButton:hover { background: " + tema::CARD2 + "; }");
        auto* v = new QVBoxLayout(b);
        v->setContentsMargins(6, 8, 6, 8);  // the name's two lines are LADO_PRODUCTO - 12 wide
        v->setSpacing(4);
        const QString nombre = p["descripcion"].texto();
        poner_icono(v, nombre, p["imagen"].texto_o_nulo(), color, std::min(alto - PRODUCTO_SIN_ICONO, ICONO_PRODUCTO));
        v->addWidget(_nombre(nombre, LADO_PRODUCTO - 12));
        QLabel* precio = comun::etiqueta(util::eur(p["pvp"].real()) + (p["peso"].entero() != 0 ? "/kg" : ""),
                                         {.ajustar = false});
        precio->setAlignment(Qt::AlignCenter);
        precio->setStyleSheet(QStringLiteral("font-weight: 700;"));
        precio->setAttribute(Qt::WA_TransparentForMouseEvents);
        v->addWidget(precio);
        prods->addWidget(b, i / columnas, i % columnas);
        ++i;
    }
}

void VentaVista::elegir_familia(const QString& cod, bool subir) {
    const db::Filas fs = negocio::familias();
    const std::optional<QString> familia_antes = familia_sel, nivel_antes = nivel_fam;
    if (!subir) {
        familia_sel = cod;
        for (const auto& f : fs)
            if (f["madre"].texto() == cod) {
                nivel_fam = cod;
                break;
            }
    } else {
        familia_sel = cod;
        std::optional<QString> madre;
        for (const auto& f : fs)
            if (f["codfamilia"].texto() == cod) madre = f["madre"].texto();
        bool existe = false;
        for (const auto& f : fs) existe = existe || (madre && f["codfamilia"].texto() == *madre);
        nivel_fam = existe ? madre : std::nullopt;
    }
    _pintar_catalogo();
    // Another category's products, or another level's categories, start at their first row.
    if (familia_sel != familia_antes) prods_area->verticalScrollBar()->setValue(0);
    if (nivel_fam != nivel_antes) fams_area->verticalScrollBar()->setValue(0);
}

}  // namespace tpv::ui
