#!/usr/bin/env bash
# Makes assets/inter-latin.woff2 and assets/inter-latin-ext.woff2 from Debian's Inter:
# the weights the style sheet draws most (regular, semi-bold and bold), each file one WOFF2
# collection of those weights. The first holds Latin; the second Latin and Latin Extended:
# the toolkit cannot pick a file by character range, and whichever of the two it draws a
# weight with, every Latin letter is there. Of the layout features only kerning and the
# composition, locale and mark positioning of accented letters are kept: the screens ask for no
# others, and each shaped size and weight sets up every lookup the file has.
# Also assets/dejavu-sans-mono.woff2, the receipt preview's fixed-pitch face (regular and bold,
# the characters a receipt can print) from Debian's DejaVu, for systems without it (Windows).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/dependencias.sh fonts-inter fonts-dejavu-core python3-fonttools python3-brotli woff2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 - "$tmp" <<'PY'
import sys
from fontTools import subset
from fontTools.ttLib import TTFont, TTCollection

salida = sys.argv[1]
PESOS = ["Regular", "SemiBold", "Bold"]  # 500 falls back to Regular, 650 to SemiBold

def rangos(*tramos):
    r = []
    for t in tramos:
        a, b = t if isinstance(t, tuple) else (t, t)
        r.extend(range(a, b + 1))
    return r

# The usual split of web fonts, plus the few symbols the screens draw (⌫, arrows, check marks,
# the dots of a table's state: ● taken, ○ free).
LATIN = rangos((0x0000, 0x00FF), 0x0131, (0x0152, 0x0153), (0x02BB, 0x02BC), 0x02C6, 0x02DA, 0x02DC,
               (0x2000, 0x206F), 0x2074, 0x20AC, 0x2122, (0x2190, 0x21FF), 0x2212, 0x2215,
               (0x2300, 0x23FF), (0x25A0, 0x25FF), (0x2700, 0x27BF), 0xFEFF, 0xFFFD)
LATIN_EXT = rangos((0x0100, 0x024F), 0x0259, (0x1E00, 0x1EFF), 0x2020, (0x20A0, 0x20AB), (0x20AD, 0x20CF),
                   0x2113, (0x2C60, 0x2C7F), (0xA720, 0xA7FF))

# One collection of the given font files, each cut down to `unicodes`.
def coleccion(nombre, archivos, unicodes):
    caras = []
    for archivo in archivos:
        f = TTFont(archivo)
        opciones = subset.Options()
        opciones.layout_features = ["kern", "ccmp", "locl", "mark", "mkmk"]
        opciones.name_IDs = ["*"]
        opciones.notdef_outline = True
        s = subset.Subsetter(opciones)
        s.populate(unicodes=unicodes)
        s.subset(f)
        caras.append(f)
    c = TTCollection()
    c.fonts = caras
    c.save(f"{salida}/{nombre}.ttc")

INTER = [f"/usr/share/fonts/opentype/inter/Inter-{peso}.otf" for peso in PESOS]
coleccion("inter-latin", INTER, LATIN)
coleccion("inter-latin-ext", INTER, LATIN + LATIN_EXT)
# The receipt's code page (Latin-1, the euro sign, box drawing and blocks) and the preview's
# own marks (the ellipsis, the scissors of the cut line).
coleccion("dejavu-sans-mono",
          [f"/usr/share/fonts/truetype/dejavu/{a}.ttf" for a in ("DejaVuSansMono", "DejaVuSansMono-Bold")],
          rangos((0x0020, 0x007E), (0x00A0, 0x00FF), 0x0131, 0x0192, 0x2017, 0x2026, 0x20AC, (0x2500, 0x25A0), 0x2702))
PY

for nombre in inter-latin inter-latin-ext dejavu-sans-mono; do
  woff2_compress "$tmp/$nombre.ttc" >/dev/null
  cp "$tmp/$nombre.woff2" "assets/$nombre.woff2"
done
cp /usr/share/doc/fonts-inter/copyright assets/inter-LICENCIA.txt
cp /usr/share/doc/fonts-dejavu-core/copyright assets/dejavu-LICENCIA.txt
ls -l assets/inter-latin.woff2 assets/inter-latin-ext.woff2 assets/dejavu-sans-mono.woff2
