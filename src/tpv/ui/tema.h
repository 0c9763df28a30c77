#pragma once
// The application's one dark look: palette, tile colours, the style sheet,
// fonts, icons and the logo.

#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

class QApplication;

namespace tpv::ui::tema {

// --- palette ------------------------------------------------------------------
// Colour texts, pasted as they are into the sheet and into screens' own snippets.
inline const QString BG = QStringLiteral("#0b1017");
inline const QString BG2 = QStringLiteral("#0e141d");
inline const QString CARD = QStringLiteral("#121a24");
inline const QString CARD2 = QStringLiteral("#17212d");
inline const QString LINE = QStringLiteral("#223040");
inline const QString LINE2 = QStringLiteral("#2c3b4e");
inline const QString FG = QStringLiteral("#e8edf3");
inline const QString MUTED = QStringLiteral("#8d9bad");
inline const QString DIM = QStringLiteral("#5d6b7c");
inline const QString ACCENT = QStringLiteral("#f97316");
inline const QString MARCA1 = QStringLiteral("#ef4444");
inline const QString MARCA2 = QStringLiteral("#f97316");
inline const QString OK = QStringLiteral("#22c55e");
inline const QString ERR = QStringLiteral("#f87171");
inline const QString WARN = QStringLiteral("#fbbf24");
inline const QString SEL = QStringLiteral("rgba(249,115,22,0.14)");

// Start-menu tile colour per icon name, in display order.
const std::vector<std::pair<QString, QString>>& COLOR_TILE();
// The tile colour of an icon name; ACCENT for a name the table lacks.
QString color_tile(const QString& icono);

// --- style sheet and start-up -------------------------------------------------------
// The application style sheet, built once on first use (it names check.svg of the assets).
const QString& QSS();
// Fonts, default font, sheet, window icon, the Spanish locale and the toolkit's Spanish texts;
// missing files are skipped quietly.
void cargar(QApplication& app);

// Reads the two Inter files (unpacking them into the cache when needed) and sets up the
// program's font configuration with their faces. Call it before the toolkit's first font
// lookup; `cargar` registers whatever it could not put there.
void preparar_fuentes();
// Adds a font file to the application's fonts; the ids of the fonts added, none for a missing
// or unreadable file. A WOFF2 file is registered from its unpacked copy, all of its faces.
QList<int> registrar_fuente(const QString& ruta);
// The path of the font file inside a WOFF2 file, as kept in the data folder's "cache" (unpacked
// now when there is no sound copy yet); nothing when it cannot be unpacked or kept here.
std::optional<QString> _copia_desempaquetada(const QString& ruta);
// Fontconfig's description of each face of an unpacked copy, one text per face, as kept beside it
// in "<copy>.caras" (made now when missing or unsound); empty without fontconfig or when the copy
// cannot be read.
QStringList _caras(const QString& copia);
// Registers the program's own font files (assets), as prepared by `preparar_fuentes`.
void _registrar_fuentes_propias();

// The data folder's "cache", where the theme keeps what it makes once to spare it at later
// starts (the fonts' copies and descriptions, the drawings). Throws without a data folder.
QString _cache();
// Writes a file of the cache whole or not at all, owner-only like the rest of the data folder,
// creating the cache folder (owner-only) when missing. False when it could not: a file not
// kept only costs making it again at the next start.
bool _guardar_en_cache(const QString& ruta, const QByteArray& datos);

// --- colours ---------------------------------------------------------------------
// A stable colour for a text (one of 360 hues), the same on every machine: "#rrggbb".
QString color_de(const QString& texto);
// `color` at opacity `alfa` as "rgba(r,g,b,a)", the opacity in its shortest form.
QString mezcla(const QString& color, double alfa);

// --- icons and logo ----------------------------------------------------------------
// Symbol table of the sprite: name → (attributes after the id, body). Read once;
// throws std::runtime_error when the sprite cannot be read.
const std::map<QString, std::pair<QString, QString>>& _simbolos();
// The symbols of a sprite text; the first symbol of a name wins.
std::map<QString, std::pair<QString, QString>> _simbolos_de(const QString& svg);
// The sprite's symbol painted in `color`, rendered at twice `tam`; cached. A name the
// sprite lacks gives a transparent icon.
QIcon icono(const QString& nombre, const QString& color = FG, int tam = 22);
// The logo as a pixmap that lays out as tam × tam (device pixel ratio 2).
QPixmap logo(int tam = 30);

// The image kept under `clave` (window's thread): from the cache of drawings, read once from the
// data folder's cache, or else made now by `dibujar` and kept, and written to the cache a second
// later together with whatever else was new. The key names everything the drawing depends on
// besides the SVG assets, whose change makes every drawing again.
QImage dibujo(const QString& clave, const std::function<QImage()>& dibujar);
// Writes the new drawings to the cache now.
void _guardar_dibujos();
// Drops the drawings held in memory: the next one asked for reads the cache again.
void _olvidar_dibujos();

}  // namespace tpv::ui::tema
