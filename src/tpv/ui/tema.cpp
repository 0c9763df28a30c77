/*
 * Builds the application's look and hands it to Qt: cargar sets the font, style sheet, window icon
 * and Spanish texts on a QApplication that must already exist. The sheet is assembled from a list
 * of rules whose order decides ties, using the palette, COLOR_TILE and mezcla. Icons and the logo
 * are SVG assets rendered to images through dibujo, which keeps them under a text key. Icons add a
 * parse of the sprite into a symbol table and a second cache of finished QIcons. _guardar_en_cache
 * writes files of the data folder's cache whole.
 */
#include "tpv/ui/tema.h"

#include "tpv/db.h"
#include "tpv/ui_rutas.h"
#include "tpv/util.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QHash>
#include <QIconEngine>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QSaveFile>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QTranslator>

#include <optional>
#include <stdexcept>

namespace tpv::ui::tema {

namespace {

QString ruta_asset(const QString& nombre) { return QDir(ui_rutas::ASSETS()).filePath(nombre); }

// An SVG drawn into a transparent image of `tam` pixels.
QImage pintar_svg(QSvgRenderer& svg, const QSize& tam) {
    QImage im(tam, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before painting or the
    // see-through parts would show garbage.
    im.fill(Qt::transparent);
    QPainter p(&im);
    // Without a target rectangle the drawing is stretched over the whole image, so the caller's
    // size should have the proportions of the SVG.
    svg.render(&p);
    return im;
}

// The logo in `tam` pixels; kept with the drawings.
QImage logo_dibujado(const QSize& tam) {
    // The size is part of the key, as in "logo:60x60", so each size is kept as a drawing of its
    // own.
    return dibujo(QStringLiteral("logo:%1x%2").arg(tam.width()).arg(tam.height()), [&tam] {
        QSvgRenderer svg(ruta_asset(QStringLiteral("logo.svg")));
        return pintar_svg(svg, tam);
    });
}

// The logo drawn at whatever size is asked for, when it is asked for (the window system asks for
// the window icon only once the window is shown; the offscreen platform never). Handing the file
// to QIcon instead would load the toolkit's SVG icon plugin at start-up.
class IconoLogo : public QIconEngine {
public:
    void paint(QPainter* p, const QRect& rect, QIcon::Mode modo, QIcon::State estado) override {
        const qreal escala = p->device() ? p->device()->devicePixelRatio() : 1.0;  // sharp on dense screens
        // Draws in device pixels and then marks the ratio: a 32 × 32 rectangle at scale 1.5 gets a
        // 48 × 48 image that still covers 32 × 32 on screen.
        QPixmap pm = pixmap(rect.size() * escala, modo, estado);
        pm.setDevicePixelRatio(escala);
        p->drawPixmap(rect, pm);
    }
    // Mode and state are ignored, so a disabled or selected icon looks the same as a normal one.
    QPixmap pixmap(const QSize& tam, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(logo_dibujado(tam));
    }
    // QIcon clones its engine when a shared icon is changed and owns the copy. The engine has no
    // fields, so a new one is equal to this one.
    QIconEngine* clone() const override { return new IconoLogo; }
};

// Turns selector and declaration pairs into one sheet. Between selectors of equal weight the later
// rule wins, so moving an entry can change the look even when its text stays the same.
QString construir_qss() {
    // Forward slashes are needed on Windows too, because a backslash inside a style sheet's url()
    // is read as an escape.
    const QString check = QDir::fromNativeSeparators(ruta_asset(QStringLiteral("check.svg")));
    const QString flecha = QDir::fromNativeSeparators(ruta_asset(QStringLiteral("flecha.svg")));
    const QString flecha_arriba = QDir::fromNativeSeparators(ruta_asset(QStringLiteral("flecha-arriba.svg")));
    // Selectors such as [clase="sel"] match a dynamic property of the widget. Qt evaluates them
    // when it polishes the widget, so a property changed later shows only after the style is
    // applied again. The last declaration of an entry carries no semicolon, as the loop at the end
    // adds it.
    QList<std::pair<QString, QString>> reglas = {
        {"*", "font-family: 'Inter'; font-size: 15px; color: " + FG},
        {"QMainWindow, QWidget#raiz, QDialog, QScrollArea, QScrollArea > QWidget > QWidget, "
         "QStackedWidget > QWidget",
         "background: " + BG},
        {"QWidget#barra", "background: #0d131b; border-bottom: 1px solid " + LINE},
        {"QLabel", "background: transparent"},
        {"QLabel#nota, QLabel.nota", "color: " + MUTED},
        {"QLabel#titulo", "font-size: 24px; font-weight: 700"},
        {"QLabel#subtitulo", "font-size: 13px; font-weight: 600; color: " + MUTED + "; letter-spacing: 1px"},
        {"QLabel#reloj", "color: " + MUTED + "; font-size: 14px"},
        {"QLabel#empresa", "font-size: 16px; font-weight: 650"},
        {"QLabel#avisoImp", "color: " + WARN +
                                "; background: rgba(251,191,36,0.12); border-radius: 12px; padding: 5px 10px; "
                                "font-weight: 600"},
        {"QLabel#avisoVf", "color: " + ERR +
                               "; background: rgba(248,113,113,0.12); border-radius: 12px; padding: 5px 10px; "
                               "font-weight: 600"},
        {"QLabel#avisoMas", "color: " + FG +
                                "; background: rgba(255,255,255,0.08); border-radius: 12px; padding: 5px 10px; "
                                "font-weight: 600"},
        {"QLabel#alerta",
         "background: #f8fafc; color: #0b1017; border-radius: 10px; padding: 11px 18px; font-weight: 600"},
        {"QFrame#tarjeta, QFrame#tk", "background: " + CARD + "; border: 1px solid " + LINE + "; border-radius: 12px"},
        {"QPushButton", "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1f2a37, stop:1 " + CARD2 +
                            "); border: 1px solid " + LINE2 +
                            "; border-radius: 9px; padding: 8px 14px; font-weight: 500"},
        {"QPushButton:hover", "border-color: #3b4d64; background: #1d2835"},
        {"QPushButton:pressed", "padding-top: 9px; padding-bottom: 7px"},
        {"QPushButton:disabled", "color: " + DIM + "; border-color: " + LINE + "; background: " + CARD},
        {"QPushButton[clase=\"primario\"]", "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 " + MARCA1 +
                                                ", stop:1 " + MARCA2 + "); color: white; border: 0; font-weight: 650"},
        {"QPushButton[clase=\"primario\"]:disabled", "background: " + CARD2 + "; color: " + MUTED},
        {"QPushButton[clase=\"peligro\"]",
         "color: " + ERR + "; border-color: rgba(248,113,113,0.45); background: transparent"},
        {"QPushButton[clase=\"peligro\"]:hover", "background: rgba(248,113,113,0.12)"},
        {"QPushButton[clase=\"sel\"]", "background: " + SEL + "; border-color: " + ACCENT},
        {"QPushButton[clase=\"tecla\"]", "font-size: 22px; font-weight: 650; min-height: 46px; background: #1d2835"},
        {"QPushButton[clase=\"tecla-op\"]",
         "font-size: 21px; font-weight: 650; min-height: 46px; color: #fdba74; "
         "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2f3440, stop:1 #242833)"},
        {"QPushButton[clase=\"tecla-c\"]", "font-size: 16px; color: " + ERR + "; background: #1d2835"},
        {"QPushButton[clase=\"barra\"]", "background: transparent"},
        {"QPushButton[clase=\"hueco\"]", "background: transparent; border: 0; border-top: 1px solid " + LINE +
                                             "; border-radius: 0; min-height: 0; padding: 0"},
        {"QPushButton[clase=\"hueco\"]:hover", "background: rgba(255,255,255,0.04)"},
        {"QLineEdit, QComboBox, QSpinBox, QDateEdit, QTimeEdit, QPlainTextEdit, QDoubleSpinBox",
         "background: " + BG2 + "; border: 1px solid " + LINE2 +
             "; border-radius: 9px; padding: 8px 12px; min-height: 26px; selection-background-color: " + ACCENT},
        {"QLineEdit:focus, QComboBox:focus, QDateEdit:focus, QTimeEdit:focus, QPlainTextEdit:focus, "
         "QSpinBox:focus",
         "border-color: " + ACCENT},
        {"QLineEdit[clase=\"importe\"]", "font-size: 22px; font-weight: 600"},
        {"QLineEdit[clase=\"activo\"]", "font-size: 22px; font-weight: 600; border: 2px solid " + ACCENT},
        // The arrow inside the field's own border and rounded corner, which the focus colours whole;
        // the entries as a list a finger can hit (48 px, the common tap height).
        {"QComboBox", "combobox-popup: 0"},
        {"QComboBox::drop-down, QDateEdit::drop-down",
         "subcontrol-origin: padding; subcontrol-position: center right; width: 24px; border: 0; "
         "background: transparent"},
        {"QComboBox::down-arrow, QDateEdit::down-arrow", "image: url(\"" + flecha + "\"); width: 14px; height: 14px"},
        {"QComboBox QAbstractItemView",
         "background: " + CARD2 + "; border: 1px solid " + LINE2 + "; selection-background-color: " + SEL},
        {"QComboBox QAbstractItemView::item", "min-height: 48px; padding: 0 12px"},
        // The number and date boxes a finger high; a number box's arrows are each a square a finger
        // wide, less at the left and more at the right, the text between them.
        {"QSpinBox, QDoubleSpinBox, QDateEdit, QTimeEdit", "min-height: 30px"},
        {"QSpinBox, QDoubleSpinBox", "padding-left: 4px; padding-right: 4px"},
        {"QSpinBox::up-button, QDoubleSpinBox::up-button",
         "subcontrol-origin: border; subcontrol-position: center right; width: 48px; height: 48px; border: 0; "
         "border-left: 1px solid " +
             LINE2 + "; border-top-right-radius: 9px; border-bottom-right-radius: 9px; background: transparent"},
        {"QSpinBox::down-button, QDoubleSpinBox::down-button",
         "subcontrol-origin: border; subcontrol-position: center left; width: 48px; height: 48px; border: 0; "
         "border-right: 1px solid " +
             LINE2 + "; border-top-left-radius: 9px; border-bottom-left-radius: 9px; background: transparent"},
        {"QSpinBox::up-arrow, QDoubleSpinBox::up-arrow", "image: url(\"" + flecha_arriba + "\"); width: 12px; height: 12px"},
        {"QSpinBox::down-arrow, QDoubleSpinBox::down-arrow", "image: url(\"" + flecha + "\"); width: 12px; height: 12px"},
        {"QCheckBox", "spacing: 10px; min-height: 30px"},
        {"QCheckBox::indicator",
         "width: 20px; height: 20px; border: 1px solid " + LINE2 + "; border-radius: 6px; background: " + BG2},
        {"QCheckBox::indicator:checked",
         "background: " + ACCENT + "; border-color: " + ACCENT + "; image: url(\"" + check + "\")"},
        {"QTableView", "background: " + CARD +
                             "; border: 0; gridline-color: transparent; alternate-background-color: #141c27; "
                             "selection-background-color: rgba(249,115,22,0.22); selection-color: white"},
        {"QTableView::item", "padding: 8px; border-top: 1px solid rgba(255,255,255,0.04)"},
        {"QTableView::item:selected", "background: " + SEL + "; color: white"},
        {"QHeaderView::section", "background: " + CARD2 + "; color: " + MUTED + "; border: 0; border-bottom: 1px solid " +
                                     LINE +
                                     "; padding: 8px; font-size: 12px; font-weight: 600; text-transform: uppercase"},
        {"QScrollBar:vertical", "background: transparent; width: 10px"},
        {"QScrollBar::handle:vertical", "background: " + LINE2 + "; border-radius: 5px; min-height: 30px"},
        {"QScrollBar:horizontal", "background: transparent; height: 10px"},
        {"QScrollBar::handle:horizontal", "background: " + LINE2 + "; border-radius: 5px; min-width: 30px"},
        {"QScrollBar::add-line, QScrollBar::sub-line", "width: 0; height: 0"},
        // Left to the platform's style, the track beside the handle is dithered on Windows.
        {"QScrollBar::add-page, QScrollBar::sub-page", "background: none"},
        {"QListWidget",
         "background: " + CARD + "; border: 1px solid " + LINE + "; border-radius: 12px; padding: 6px; outline: 0"},
        {"QListWidget::item", "padding: 9px 10px; border-radius: 8px"},
        {"QListWidget::item:selected", "background: " + SEL + "; color: #fdba74"},
        {"QToolTip", "background: " + CARD2 + "; border: 1px solid " + LINE2},
        // A dialog keeps its own edge where no window manager draws a frame (a kiosk session).
        {"QDialog", "border: 1px solid #3b4d64"},
        // The standard file dialog's views, lists and buttons in the same dark look.
        {"QFileDialog QListView, QFileDialog QTreeView",
         "background: " + BG2 + "; border: 1px solid " + LINE2 + "; selection-background-color: " + SEL +
             "; selection-color: " + FG},
        {"QFileDialog QToolButton", "background: " + CARD2 + "; border: 1px solid " + LINE2 +
                                        "; border-radius: 7px; padding: 5px; min-width: 36px; min-height: 36px"},
        {"QMenu", "background: " + CARD2 + "; border: 1px solid " + LINE2 + "; padding: 4px"},
        {"QMenu::item", "padding: 8px 18px; border-radius: 6px"},
        {"QMenu::item:selected", "background: " + SEL + "; color: #fdba74"},
        // Date pop-ups: the month on a card, weekday headers in a tone that reads on it.
        {"QCalendarWidget QWidget#qt_calendar_navigationbar", "background: " + CARD2},
        {"QCalendarWidget QToolButton",
         "background: transparent; border: 0; color: " + FG + "; font-size: 16px; font-weight: 600; "
                                                             "padding: 6px 10px; min-width: 40px; min-height: 36px"},
        {"QCalendarWidget QToolButton:hover", "background: rgba(255,255,255,0.06); border-radius: 8px"},
        {"QCalendarWidget QToolButton::menu-indicator", "image: none; width: 0"},
        {"QCalendarWidget QSpinBox", "min-height: 0; padding: 4px 8px; font-size: 16px"},
        {"QCalendarWidget QAbstractItemView",
         "background: " + CARD + "; alternate-background-color: " + CARD2 + "; color: " + FG +
             "; selection-background-color: " + ACCENT + "; selection-color: white; outline: 0; font-size: 15px"},
        {"QCalendarWidget QAbstractItemView:disabled", "color: " + DIM},
        // Start-menu tiles, after the buttons' rules so that theirs win a tie (a pressed tile
        // keeps its padding).
        {"QPushButton[clase=\"tile\"], QPushButton[clase=\"tile-destacado\"]",
         "background: " + CARD + "; border: 1px solid " + LINE +
             "; border-radius: 12px; text-align: left; padding: 14px 16px"},
        {"QPushButton[clase=\"tile-destacado\"]",
         "background: qlineargradient(x1:0,y1:0,x2:1,y2:1,stop:0 rgba(239,68,68,0.16),stop:1 " + CARD +
             "); border-color: rgba(249,115,22,0.35)"},
        {"QPushButton[clase=\"tile\"]:hover, QPushButton[clase=\"tile-destacado\"]:hover",
         "background: " + CARD2 + "; border-color: " + mezcla(ACCENT, 0.55)},
        {"QLabel#tileTitulo", "font-size: 16px; font-weight: 650"},
        {"QLabel#tileAyuda", "color: " + MUTED + "; font-size: 13px"},
        {"QLabel#tileAviso", "color: " + WARN + "; font-weight: 600; font-size: 13px"},
    };
    // Appended last so that each tone's border beats the general tile hover, which weighs the
    // same, while that rule's background stays in force. For "tpv" the border becomes
    // rgba(249,115,22,0.55).
    for (const auto& [icono, color] : COLOR_TILE())
        reglas.append({"QPushButton[tono=\"" + icono + "\"]:hover", "border-color: " + mezcla(color, 0.55)});
    QString qss;
    // The pair "QLabel" and "background: transparent" comes out as "QLabel { background:
    // transparent; }" on a line of its own.
    for (const auto& [selector, declaraciones] : reglas)
        qss += selector + " { " + declaraciones + "; }\n";
    return qss;
}

}  // namespace

// A vector rather than a map, because the order of the entries carries meaning. It is built on the
// first call and lives until the program ends, so the reference can be kept.
const std::vector<std::pair<QString, QString>>& COLOR_TILE() {
    static const std::vector<std::pair<QString, QString>> t = {
        {"tpv", "#f97316"},       {"aplazados", "#fbbf24"}, {"agenda", "#a78bfa"},    {"ventas", "#22c55e"},
        {"cierre", "#94a3b8"},    {"informe", "#94a3b8"},   {"articulos", "#60a5fa"}, {"familias", "#e879f9"},
        {"empleados", "#fb923c"}, {"cierres", "#818cf8"},   {"config", "#cbd5e1"},    {"diseno", "#f472b6"},
        {"verifactu", "#34d399"}, {"salir", "#f87171"},     {"registro", "#cbd5e1"},  {"impresion", "#cbd5e1"},
        {"usuario", "#fbbf24"},   {"mesas", "#2dd4bf"},     {"stock", "#fbbf24"},
    };
    return t;
}

QString color_tile(const QString& icono) {
    for (const auto& [nombre, color] : COLOR_TILE())
        if (nombre == icono) return color;
    return ACCENT;
}

const QString& QSS() {
    // Later calls return this same text, so a change to the tile table or palette needs a restart
    // to show.
    static const QString qss = construir_qss();
    return qss;
}

void cargar(QApplication& app) {
    // A missing or unreadable font file is skipped: the toolkit substitutes a family.
    _registrar_fuentes_propias();
    QFont fuente(QStringLiteral("Inter"));
    // The same 15 px as the sheet's "*" rule, so text measured with the default font agrees with
    // styled text.
    fuente.setPixelSize(15);
    QApplication::setFont(fuente);
    app.setStyleSheet(QSS());
    // QIcon takes ownership of the engine. Nothing is rendered until some size is asked for.
    QApplication::setWindowIcon(QIcon(new IconoLogo));
    // Day and month names of the date fields and calendars in Spanish. Stored and parsed values
    // never read this: they go through util and QLocale::c().
    QLocale::setDefault(QLocale(QLocale::Spanish, QLocale::Spain));
    // The toolkit's own texts (file dialogs, standard buttons, calendars) in Spanish too.
    auto* qt_es = new QTranslator(&app);
    // QLocale() is the default set just above, so this looks for the Spanish qtbase file; run
    // before setDefault, it would follow the system's language. Installing does not pass
    // ownership: the application is the translator's parent, and one that failed to load is
    // deleted at once.
    if (qt_es->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt_es);
    else
        delete qt_es;
}

// Hashes the text by hand because Qt's own hash may be seeded differently in each run. "ab" goes
// 97, then (97 * 31 + 98) % 360 = 225, which is the hue in degrees; an empty text gives hue 0.
// Saturation and lightness are fixed, so colours differ in hue alone. Reducing at each step keeps
// n below 360, far from overflow.
QString color_de(const QString& texto) {
    int n = 0;
    // Going through UCS-4 counts a character outside the basic plane, such as an emoji, as one
    // step instead of two surrogates.
    for (char32_t c : texto.toUcs4()) n = static_cast<int>((n * 31 + static_cast<long long>(c)) % 360);
    return QColor::fromHslF(n / 360.0f, 0.7f, 0.58f).name();
}

// "#22c55e" at 0.14 gives "rgba(34,197,94,0.14)". The colour must be one QColor can parse, a
// "#rrggbb" text or a colour name; anything else, SEL's "rgba(...)" form included, comes out as
// black.
QString mezcla(const QString& color, double alfa) {
    const QColor c(color);
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::fromStdString(util::repr(alfa)));
}

const std::map<QString, std::pair<QString, QString>>& _simbolos() {
    // Filled only after a complete read, so a call that throws leaves it empty and the next call
    // tries the file again.
    static std::optional<std::map<QString, std::pair<QString, QString>>> tabla;
    if (tabla) return *tabla;
    QFile f(ruta_asset(QStringLiteral("iconos.svg")));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("No se puede leer iconos.svg: " + f.errorString().toStdString());
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString texto = utf8(f.readAll());
    // The flag reflects the decoding just done, so the check must follow it. Without it, bad bytes
    // would pass silently as replacement characters inside the drawings.
    if (utf8.hasError()) throw std::runtime_error("iconos.svg no es UTF-8");
    tabla = _simbolos_de(texto);
    return *tabla;
}

// A plain scan rather than a regular expression: it runs at start-up, where compiling one costs
// more than reading the whole sprite.
std::map<QString, std::pair<QString, QString>> _simbolos_de(const QString& svg) {
    static const QString APERTURA = QStringLiteral("<symbol id=\"i-"), CIERRE = QStringLiteral("</symbol>");
    // Names are made of lowercase ASCII letters and hyphens. A symbol whose id holds a digit or a
    // capital is left out of the table.
    const auto es_letra_del_nombre = [](QChar c) { return (c >= u'a' && c <= u'z') || c == u'-'; };
    std::map<QString, std::pair<QString, QString>> t;
    qsizetype desde = 0;
    // Cuts each symbol in a single pass. From <symbol id="i-caja" viewBox="0 0 24
    // 24"><path/></symbol> it stores "caja" with the attributes ' viewBox="0 0 24 24"', leading
    // space included, and the body "<path/>".
    for (qsizetype i; (i = svg.indexOf(APERTURA, desde)) >= 0;) {
        // Moves on before any check, so a rejected name cannot make the loop find the same opening
        // again.
        desde = i + 1;
        const qsizetype nombre = i + APERTURA.size();
        qsizetype fin_nombre = nombre;
        while (fin_nombre < svg.size() && es_letra_del_nombre(svg[fin_nombre])) ++fin_nombre;
        // The name must be non-empty and end exactly at the closing quote; otherwise the search
        // goes on from the next opening.
        if (fin_nombre == nombre || fin_nombre >= svg.size() || svg[fin_nombre] != u'"') continue;
        // The first ">" ends the tag, so an attribute value in the sprite must not contain that
        // character.
        const qsizetype fin_etiqueta = svg.indexOf(u'>', fin_nombre + 1);
        // A missing tag end is passed on as -1 instead of searching from position 0, which could
        // find the close of an earlier symbol. With no close ahead, no later symbol can be
        // complete either, so the scan stops and keeps what it has.
        const qsizetype cierre = fin_etiqueta < 0 ? -1 : svg.indexOf(CIERRE, fin_etiqueta + 1);
        if (cierre < 0) break;
        // try_emplace leaves an existing entry alone, which is how the first symbol of a repeated
        // name wins.
        t.try_emplace(svg.mid(nombre, fin_nombre - nombre), svg.mid(fin_nombre + 1, fin_etiqueta - fin_nombre - 1),
                      svg.mid(fin_etiqueta + 1, cierre - fin_etiqueta - 1));
        // Continues after the closing tag, so nothing within a body is taken for another symbol.
        desde = cierre + CIERRE.size();
    }
    return t;
}

// Looks in two places before drawing: the hash of finished QIcons here, then the images kept by
// dibujo. The sprite is needed only when the drawing has to be made, and if it cannot be read the
// exception leaves before anything is put in the hash.
QIcon icono(const QString& nombre, const QString& color, int tam) {
    // Never destroyed: icons may be held by widgets until the very end.
    static auto& cache = *new QHash<QString, QIcon>();
    // The zero characters keep the three parts apart, so different combinations cannot run
    // together into the same key. Colour and size belong in it because both change the pixels.
    const QString clave = nombre + QChar(0) + color + QChar(0) + QString::number(tam);
    if (auto it = cache.constFind(clave); it != cache.constEnd()) return *it;

    // The prefix keeps icons apart from the "logo:" drawings held in the same store.
    const QImage im = dibujo(QStringLiteral("icono:") + clave, [&] {
        const auto& simbolos = _simbolos();
        const auto s = simbolos.find(nombre);
        // An unknown name still gets a valid view box with an empty body, which renders as a fully
        // transparent image instead of failing.
        const QString atributos = s != simbolos.end() ? s->second.first : QStringLiteral(R"( viewBox="0 0 24 24")");
        const QString cuerpo = s != simbolos.end() ? s->second.second : QString();
        // The attributes bring their own leading space from _simbolos_de, so they can follow the
        // namespace directly.
        QString svg = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg")") + atributos + ">" + cuerpo + "</svg>";
        // The SVG is rendered on its own, with no surrounding element to inherit a colour from, so
        // the colour is written into the text before parsing.
        svg.replace(QStringLiteral("currentColor"), color);
        QSvgRenderer render(svg.toUtf8());
        return pintar_svg(render, QSize(2 * tam, 2 * tam));
    });
    const QPixmap pm = QPixmap::fromImage(im);
    // The pixmap keeps a ratio of 1, so for a size of 22 the icon holds 44 × 44 pixels, which are
    // scaled down to the widget's icon size.
    QIcon ic(pm);
    cache.insert(clave, ic);
    return ic;
}

QPixmap logo(int tam) {
    QPixmap pm = QPixmap::fromImage(logo_dibujado(QSize(2 * tam, 2 * tam)));
    // Without the ratio a logo of 30 would lay out as 60 × 60, the size it was drawn at.
    pm.setDevicePixelRatio(2);
    return pm;
}

// Only composes the path; the folder itself appears with the first write through
// _guardar_en_cache.
QString _cache() { return QDir(db::carpeta_datos()).filePath(QStringLiteral("cache")); }

bool _guardar_en_cache(const QString& ruta, const QByteArray& datos) {
    const QDir carpeta = QFileInfo(ruta).dir();
    // The folder must exist before the file is opened, because QSaveFile creates its temporary
    // file beside the target. Permissions are set only on a folder made here; an existing one
    // keeps its own.
    if (!carpeta.exists()) {
        if (!carpeta.mkpath(QStringLiteral("."))) return false;
        QFile::setPermissions(carpeta.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QSaveFile f(ruta);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // Set before any data is written, so the contents are not exposed under wider default
    // permissions in the meantime.
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // commit puts the temporary file in the target's place. After a short write it is not reached:
    // the temporary file is discarded when f is destroyed, and any earlier copy stays as it was.
    return f.write(datos) == datos.size() && f.commit();
}

}  // namespace tpv::ui::tema
