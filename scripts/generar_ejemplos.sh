#!/usr/bin/env bash
# Makes the example pictures assets/ejemplos/<key>.png of every example category and
# product: one glyph of Debian's Noto Color Emoji font on a tile in the theme's colours.
set -euo pipefail
cd "$(dirname "$0")/.."

PAQUETES=(fonts-noto-color-emoji python3-pil)
faltan=()
for p in "${PAQUETES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltan+=("$p")
done
if [ ${#faltan[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${faltan[@]}"
fi

rm -rf assets/ejemplos
mkdir -p assets/ejemplos
/usr/bin/python3 - <<'PY'
import colorsys
from PIL import Image, ImageDraw, ImageFont

# Picture key (the name as the catalogue turns it into a file name) → emoji.
EMOJIS = {
    # hair salon
    "servicios": "\u2702", "productos": "\U0001F6CD", "corte": "\U0001F487", "corte-y-peinado": "\U0001F488",
    "tinte": "\U0001F3A8", "barba": "\U0001F9D4", "champu": "\U0001F9F4", "mascarilla": "\U0001F9D6",
    # bar and restaurant
    "bebidas": "\U0001F379", "tapas": "\U0001FAD2", "cana": "\U0001F37A", "copa-de-vino": "\U0001F377",
    "refresco": "\U0001F964", "cafe": "\u2615", "agua": "\U0001F4A7", "tortilla": "\U0001F373",
    "patatas-bravas": "\U0001F35F", "calamares": "\U0001F991", "entrantes": "\U0001F364",
    "principales": "\U0001F37D", "postres": "\U0001F368", "ensalada-mixta": "\U0001F957",
    "croquetas": "\U0001F9C6", "entrecot": "\U0001F969", "pasta": "\U0001F35D", "pescado-del-dia": "\U0001F41F",
    "tarta-de-queso": "\U0001F370", "flan": "\U0001F36E",
    # shop
    "alimentacion": "\U0001F6D2", "lacteos": "\U0001F9C0", "yogures": "\U0001F963",
    "frutas": "\U0001F353", "drogueria": "\U0001F9FC", "leche-entera-1-l": "\U0001F95B",
    "yogur-natural-pack-4": "\U0001F963", "yogur-griego-pack-4": "\U0001F944", "manzanas": "\U0001F34E",
    "platanos": "\U0001F34C", "detergente-3-l": "\U0001F9F4", "papel-higienico-12-rollos": "\U0001F9FB",
}

LADO = 160
fuente = ImageFont.truetype("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", 109)

def tono(clave):
    # The same stable hue the screens give a name.
    n = 0
    for c in clave:
        n = (n * 31 + ord(c)) % 360
    return n / 360

def mezcla(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))

CARD = (0x12, 0x1A, 0x24)
for clave, emoji in EMOJIS.items():
    r, g, b = colorsys.hls_to_rgb(tono(clave), 0.58, 0.7)
    color = (round(r * 255), round(g * 255), round(b * 255))
    arriba, abajo = mezcla(CARD, color, 0.38), mezcla(CARD, color, 0.14)
    fondo = Image.new("RGB", (LADO, LADO))
    d = ImageDraw.Draw(fondo)
    for y in range(LADO):
        d.line([(0, y), (LADO, y)], fill=mezcla(arriba, abajo, y / (LADO - 1)))
    glifo = Image.new("RGBA", (136, 128), (0, 0, 0, 0))
    ImageDraw.Draw(glifo).text((0, 0), emoji, font=fuente, embedded_color=True)
    glifo = glifo.crop(glifo.getbbox()).resize((96, 96), Image.LANCZOS)
    fondo.paste(glifo, ((LADO - 96) // 2, (LADO - 96) // 2), glifo)
    fondo.quantize(colors=128, method=Image.Quantize.MEDIANCUT).save(f"assets/ejemplos/{clave}.png", optimize=True)
PY

{
  echo "Las imágenes de ejemplo de esta carpeta están hechas por scripts/generar_ejemplos.sh"
  echo "con glifos de la fuente Noto Color Emoji (paquete Debian fonts-noto-color-emoji),"
  echo "sobre un fondo de colores propios. Licencia de los glifos: SIL Open Font License 1.1."
  echo
  cat /usr/share/doc/fonts-noto-color-emoji/copyright
} > assets/ejemplos/LICENCIA.txt
du -sh assets/ejemplos
