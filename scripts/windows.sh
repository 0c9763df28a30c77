#!/usr/bin/env bash
# Cross-builds the point of sale and its service tests for 64-bit Windows, from Debian's own
# source packages, with Debian's MinGW-w64 compilers.
#
# The libraries are built once into a cache folder outside the repository, TPV_WINDOWS_CACHE
# (default /work/cache/windows), and reused by later runs; a library whose stamp file
# ("<cache>/hecho/<name>") is missing is built again. The program and the tests go to
# build/windows in the repository.
#
#   scripts/windows.sh            libraries (when missing), program and service tests
#   scripts/windows.sh bibliotecas  only the libraries
#   scripts/windows.sh comprobar    exits 0 when the cache holds every library, 1 otherwise
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
CACHE=${TPV_WINDOWS_CACHE:-/work/cache/windows}
# The machine is shared: a few jobs at most.
TRABAJOS=${TPV_WINDOWS_TRABAJOS:-6}
export TPV_WINDOWS_CACHE=$CACHE
FUENTES=$CACHE/fuentes
OBRA=$CACHE/obra
PREFIJO=$CACHE/prefijo
QT=$CACHE/qt
HECHO=$CACHE/hecho
TOOLCHAIN=$raiz/scripts/mingw.cmake
MINGW=x86_64-w64-mingw32
BIBLIOTECAS=(json sqlite openssl curl qrencode brotli woff2 googletest qt qt-pantallas qtsvg)
# Qt SVG's upstream source, for mirrors that do not serve Debian's qt6-svg source package: the
# tarball named by TPV_QTSVG_FUENTE, accepted only with this checksum (the v6.4.2 tag).
QTSVG_TAR_SHA256=b7f5c33044bc14926e9d7f3de46591e84ea943bb937592a5258fdfbd7f392cc6
if [ "${1:-}" = comprobar ]; then
  for b in "${BIBLIOTECAS[@]}"; do [ -f "$HECHO/$b" ] || exit 1; done
  exit 0
fi
mkdir -p "$FUENTES" "$OBRA" "$PREFIJO" "$HECHO"
# Only the cross libraries are visible to pkg-config.
export PKG_CONFIG_LIBDIR=$PREFIJO/lib/pkgconfig PKG_CONFIG_PATH=
unset PKG_CONFIG_SYSROOT_DIR

registro() { printf '[windows %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

# --- Packages --------------------------------------------------------------------------------
bash "$raiz/scripts/dependencias.sh" \
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools \
  wine64 nsis dpkg-dev tcl x11-apps imagemagick xvfb xauth

# apt-get source needs a source entry for the archive the machine already uses.
fuentes_apt() {
  if grep -rqs '^\(Types: *deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  registro "añadiendo entradas deb-src"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && grep -q 'debian' "$f" || continue
    sed 's/^Types: *deb$/Types: deb-src/' "$f" >"/etc/apt/sources.list.d/fuentes-$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb .*debian' /etc/apt/sources.list; then
    grep '^deb .*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' >/etc/apt/sources.list.d/fuentes.list
  fi
  apt-get update -qq
}

# Version $2 of source package $1 fetched by hand into folder $3 from whichever archive's pool
# serves it, each file checked against the SHA-256 of the package's record, then unpacked: for a
# mirror whose security archive lists a version whose files it does not serve.
desde_el_pool() {
  local paquete=$1 v=$2 carpeta=$3 registro dir base suma nombre bien
  registro=$(apt-cache showsrc "$paquete" | awk -v v="$v" '/^Package:/ {p = 0} /^Version:/ {p = ($2 == v)} p')
  dir=$(awk '/^Directory:/ {print $2; exit}' <<<"$registro")
  [ -n "$dir" ] || return 1
  for base in $(apt-get indextargets --format '$(REPO_URI)' 'Created-By: Sources' | sort -u); do
    rm -rf "${carpeta:?}"/*
    bien=1
    while read -r suma nombre; do
      if ! curl -sfL -o "$carpeta/$nombre" "$base$dir/$nombre" ||
         [ "$(sha256sum "$carpeta/$nombre" | cut -d' ' -f1)" != "$suma" ]; then
        bien=0
        break
      fi
    done < <(awk '/^Checksums-Sha256:/ {c = 1; next} /^[^ ]/ {c = 0} c {print $1, $3}' <<<"$registro")
    [ "$bien" = 1 ] && (cd "$carpeta" && dpkg-source -x ./*.dsc >/dev/null) && return 0
  done
  return 1
}

# The unpacked source of a Debian source package, in FUENTES/<package>/<dir>; prints the dir.
# Versions are tried newest first: a mirror may lack the files of one of them.
fuente() {
  local paquete=$1 carpeta=$FUENTES/$1 v
  if [ ! -f "$carpeta/.lista" ]; then
    fuentes_apt
    rm -rf "$carpeta" && mkdir -p "$carpeta"
    local versiones
    versiones=$(apt-cache showsrc "$paquete" | awk '/^Version:/ {print $2}' | sort -V -r -u)
    for v in $versiones; do
      if (cd "$carpeta" && apt-get source -qq "$paquete=$v" >"$carpeta/.registro" 2>&1) ||
         desde_el_pool "$paquete" "$v" "$carpeta" >>"$carpeta/.registro" 2>&1; then
        touch "$carpeta/.lista"
        break
      fi
      # Source files the mirror lacks: the package's own upstream tarball is enough when it came.
      local orig
      orig=$(ls "$carpeta"/"${paquete}"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)
      if [ -n "$orig" ] && ! ls "$carpeta"/*.debian.tar.* >/dev/null 2>&1; then
        registro "$paquete $v: sin la parte de Debian en el espejo; se usa el código original"
        (cd "$carpeta" && mkdir -p "$paquete-orig" && tar -xf "$orig" -C "$paquete-orig" --strip-components=1)
        touch "$carpeta/.lista"
        break
      fi
      rm -rf "${carpeta:?}"/* 
    done
    [ -f "$carpeta/.lista" ] || { registro "no se pudo obtener el código de $paquete"; cat "$carpeta/.registro" >&2; return 1; }
  fi
  find "$carpeta" -mindepth 1 -maxdepth 1 -type d | head -1
}

# Qt SVG from the upstream tarball named by TPV_QTSVG_FUENTE, checked against its checksum and
# unpacked into the cache (never into the repository); prints the source folder.
fuente_qtsvg_tarball() {
  local tar=${TPV_QTSVG_FUENTE:-} carpeta=$FUENTES/qtsvg-tar
  if [ -z "$tar" ] || [ ! -f "$tar" ]; then
    registro "el espejo no sirve el código de qt6-svg: indica su tarball con TPV_QTSVG_FUENTE"
    return 1
  fi
  if [ ! -f "$carpeta/.lista" ]; then
    local suma
    suma=$(sha256sum "$tar" | cut -d' ' -f1)
    if [ "$suma" != "$QTSVG_TAR_SHA256" ]; then
      registro "$tar no es el código de Qt SVG 6.4.2 esperado (sha256 $suma)"
      return 1
    fi
    rm -rf "$carpeta" && mkdir -p "$carpeta"
    tar -xf "$tar" -C "$carpeta"
    touch "$carpeta/.lista"
  fi
  find "$carpeta" -mindepth 1 -maxdepth 1 -type d | head -1
}

hecho() { [ -f "$HECHO/$1" ]; }
marcar() { touch "$HECHO/$1"; registro "$1 listo"; }

cmake_cruzado() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIJO" -DCMAKE_PREFIX_PATH="$PREFIJO" "$@"
}

# --- Libraries -------------------------------------------------------------------------------
construir_sqlite() {
  hecho sqlite && return
  local src o=$OBRA/sqlite
  src=$(fuente sqlite3)
  rm -rf "$o" && mkdir -p "$o" && cd "$o"
  # The amalgamation is generated by a host build (tclsh), then compiled alone for Windows,
  # with the options Debian builds its library with.
  "$src/configure" --disable-tcl >/dev/null
  make -s sqlite3.c >/dev/null
  local opciones
  opciones=$(sed -n '/^export CFLAGS += -O2/,/^$/p' "$src/debian/rules" | grep -o -- '-DSQLITE_[A-Z0-9_]*\(=[0-9]*\)\?' | tr '\n' ' ')
  # shellcheck disable=SC2086
  $MINGW-gcc-posix -O2 -fno-strict-aliasing $opciones -shared sqlite3.c -o libsqlite3-0.dll \
    -Wl,--out-implib,libsqlite3.dll.a
  mkdir -p "$PREFIJO/bin" "$PREFIJO/lib/pkgconfig" "$PREFIJO/include"
  cp libsqlite3-0.dll "$PREFIJO/bin/" && cp libsqlite3.dll.a "$PREFIJO/lib/"
  cp sqlite3.h "$src/src/sqlite3ext.h" "$PREFIJO/include/" 2>/dev/null || cp sqlite3.h "$PREFIJO/include/"
  marcar sqlite
}

construir_openssl() {
  hecho openssl && return
  local src o=$OBRA/openssl
  src=$(fuente openssl)
  rm -rf "$o" && mkdir -p "$o" && cd "$o"
  perl "$src/Configure" mingw64 shared no-tests --prefix="$PREFIJO" --libdir=lib \
    CC=$MINGW-gcc-posix AR=$MINGW-ar RANLIB=$MINGW-ranlib RC=$MINGW-windres >/dev/null
  make -s -j"$TRABAJOS" build_sw >/dev/null
  make -s install_sw >/dev/null
  marcar openssl
}

construir_curl() {
  hecho curl && return
  local src o=$OBRA/curl
  src=$(fuente curl)
  rm -rf "$o"
  cmake_cruzado -S "$src" -B "$o" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$PREFIJO" -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON \
    -DENABLE_MANUAL=OFF >/dev/null
  cmake --build "$o" -j"$TRABAJOS" >/dev/null && cmake --install "$o" >/dev/null
  marcar curl
}

construir_qrencode() {
  hecho qrencode && return
  local src o=$OBRA/qrencode
  src=$(fuente qrencode)
  rm -rf "$o"
  cmake_cruzado -S "$src" -B "$o" -DBUILD_SHARED_LIBS=ON -DWITH_TOOLS=NO -DWITHOUT_PNG=ON >/dev/null
  cmake --build "$o" -j"$TRABAJOS" >/dev/null && cmake --install "$o" >/dev/null
  marcar qrencode
}

construir_brotli() {
  hecho brotli && return
  local src o=$OBRA/brotli
  src=$(fuente brotli)
  rm -rf "$o"
  cmake_cruzado -S "$src" -B "$o" -DBUILD_SHARED_LIBS=ON -DBROTLI_DISABLE_TESTS=ON >/dev/null
  cmake --build "$o" -j"$TRABAJOS" >/dev/null && cmake --install "$o" >/dev/null
  marcar brotli
}

construir_woff2() {
  hecho woff2 && return
  local src o=$OBRA/woff2
  src=$(fuente woff2)
  rm -rf "$o"
  cmake_cruzado -S "$src" -B "$o" -DBUILD_SHARED_LIBS=ON -DCANONICAL_PREFIXES=ON >/dev/null
  cmake --build "$o" -j"$TRABAJOS" --target woff2dec >/dev/null
  # Only the decoder: install its pieces by hand (the whole install wants the tools too).
  cmake --install "$o" >/dev/null 2>&1 || true
  mkdir -p "$PREFIJO/bin" "$PREFIJO/lib/pkgconfig" "$PREFIJO/include/woff2"
  cp "$o"/libwoff2common.dll "$o"/libwoff2dec.dll "$PREFIJO/bin/"
  cp "$o"/libwoff2common.dll.a "$o"/libwoff2dec.dll.a "$PREFIJO/lib/"
  cp "$src"/include/woff2/*.h "$PREFIJO/include/woff2/"
  cp "$o"/libwoff2common.pc "$o"/libwoff2dec.pc "$PREFIJO/lib/pkgconfig/"
  marcar woff2
}

construir_googletest() {
  hecho googletest && return
  local src o=$OBRA/googletest
  src=$(fuente googletest)
  rm -rf "$o"
  cmake_cruzado -S "$src" -B "$o" -DBUILD_SHARED_LIBS=OFF -DINSTALL_GTEST=ON >/dev/null
  cmake --build "$o" -j"$TRABAJOS" >/dev/null && cmake --install "$o" >/dev/null
  marcar googletest
}

# Header-only: the host's copy serves.
construir_json() {
  hecho json && return
  mkdir -p "$PREFIJO/include" "$PREFIJO/share/cmake"
  cp -r /usr/include/nlohmann "$PREFIJO/include/"
  cp -r /usr/share/cmake/nlohmann_json "$PREFIJO/share/cmake/"
  marcar json
}

# Qt built in place (install prefix = build folder), only the modules and plugins the program
# loads; its host tools come from Debian's own Qt of the same version.
QT_HOST=(-DQT_HOST_PATH=/usr -DQt6HostInfo_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo
         -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)
construir_qt() {
  hecho qt && return
  local src
  src=$(fuente qt6-base)
  mkdir -p "$QT"
  if [ ! -f "$QT/build.ninja" ]; then
    # Without the tablet header Debian's source lacks; OpenGL stays on: the Windows platform
    # plugin does not build without it.
    cmake -G Ninja -S "$src" -B "$QT" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$QT" \
      "${QT_HOST[@]}" -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
      -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_tabletevent=OFF -DINPUT_opengl=desktop \
      -DINPUT_openssl=no -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
      -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF >/dev/null
  fi
  # What the services and their tests link; the screens' modules come with Qt SVG below.
  ninja -C "$QT" -j"$TRABAJOS" Core Test >/dev/null
  marcar qt
}

# The screens: Qt Gui, Widgets, the platform, style and image plugins, and Qt SVG.
construir_qtsvg() {
  hecho qtsvg && return
  local src o=$OBRA/qtsvg
  if ! src=$(fuente qt6-svg 2>/dev/null); then
    src=$(fuente_qtsvg_tarball)
  fi
  if ! hecho qt-pantallas; then
    ninja -C "$QT" -j"$TRABAJOS" Gui Widgets EntryPointImplementation QWindowsIntegrationPlugin \
      QOffscreenIntegrationPlugin QJpegPlugin QWindowsVistaStylePlugin >/dev/null
    marcar qt-pantallas
  fi
  rm -rf "$o"
  cmake -G Ninja -S "$src" -B "$o" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$QT" "${QT_HOST[@]}" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF >/dev/null
  ninja -C "$o" -j"$TRABAJOS" Svg QSvgPlugin QSvgIconPlugin >/dev/null
  marcar qtsvg
}

inicio=$(date +%s)
construir_json
construir_sqlite
construir_openssl
construir_curl
construir_qrencode
construir_brotli
construir_woff2
construir_googletest
construir_qt
construir_qtsvg
registro "bibliotecas listas en $(( $(date +%s) - inicio )) s"
[ "${1:-}" = bibliotecas ] && exit 0

# --- Program and service tests ---------------------------------------------------------------
OBRA_TPV=$raiz/build/windows
registro "programa y pruebas de servicios en $OBRA_TPV"
cmake -G Ninja -S "$raiz" -B "$OBRA_TPV" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  "${QT_HOST[@]}" -DCMAKE_PREFIX_PATH="$QT;$PREFIJO" -DQT_ADDITIONAL_PACKAGES_PREFIX_PATH="$OBRA/qtsvg" \
  -DOPENSSL_ROOT_DIR="$PREFIJO" -DTPV_BENCH=OFF >/dev/null
objetivos=(pruebas_servicios)
grep -q '^tamiset-tpv:' <(ninja -C "$OBRA_TPV" -t targets all 2>/dev/null) && objetivos+=(tamiset-tpv pruebas_pantallas ventana_minima prueba_ruta capturas)
grep -q '^ruta_actualizacion:' <(ninja -C "$OBRA_TPV" -t targets all 2>/dev/null) && objetivos+=(ruta_actualizacion)
cmake --build "$OBRA_TPV" -j"$TRABAJOS" --target "${objetivos[@]}"

# The DLLs the programs load, beside them: the libraries', the compiler's runtime, Qt's plugins
# and Spanish translations (Debian's qt6-translations-l10n), with a qt.conf that points Qt there.
copiar_dlls() {
  local destino=$1
  # libqrencode's own install puts its DLL beside its import library.
  cp -u "$PREFIJO"/bin/*.dll "$PREFIJO"/lib/*.dll "$destino/"
  cp -u /usr/lib/gcc/$MINGW/12-posix/libstdc++-6.dll /usr/lib/gcc/$MINGW/12-posix/libgcc_s_seh-1.dll \
    /usr/$MINGW/lib/libwinpthread-1.dll "$destino/"
  cp -u "$QT"/bin/Qt6Core.dll "$QT"/bin/Qt6Test.dll "$destino/"
  if [ -f "$OBRA_TPV/tamiset-tpv.exe" ]; then
    # Qt SVG, built against Qt built in place, lands in Qt's own folders.
    cp -u "$QT"/bin/Qt6Gui.dll "$QT"/bin/Qt6Widgets.dll "$QT"/bin/Qt6Svg.dll "$destino/"
    mkdir -p "$destino"/platforms "$destino"/imageformats "$destino"/styles "$destino"/iconengines \
      "$destino"/translations
    cp -u "$QT"/plugins/platforms/qwindows.dll "$QT"/plugins/platforms/qoffscreen.dll "$destino/platforms/"
    cp -u "$QT"/plugins/imageformats/qjpeg.dll "$QT"/plugins/imageformats/qsvg.dll "$destino/imageformats/"
    cp -u "$QT"/plugins/styles/qwindowsvistastyle.dll "$destino/styles/"
    cp -u "$QT"/plugins/iconengines/qsvgicon.dll "$destino/iconengines/"
    cp -u /usr/share/qt6/translations/qtbase_es.qm "$destino/translations/"
    printf '[Paths]\nPrefix = .\nPlugins = .\nTranslations = translations\n' >"$destino/qt.conf"
  fi
}
copiar_dlls "$OBRA_TPV"
copiar_dlls "$OBRA_TPV/tests"
registro "listo: $(cd "$OBRA_TPV" && ls *.exe tests/*.exe 2>/dev/null | tr '\n' ' ')"

# The installer, when the program was built: the program, its DLLs, plugins and assets.
if [ -f "$OBRA_TPV/tamiset-tpv.exe" ]; then
  version=$(sed -n 's/^project(TamisetTPV VERSION \([0-9.]*\).*/\1/p' "$raiz/CMakeLists.txt")
  paquete=$OBRA_TPV/paquete
  rm -rf "$paquete" && mkdir -p "$paquete"
  (cd "$OBRA_TPV" && cp -r tamiset-tpv.exe ./*.dll qt.conf platforms imageformats styles iconengines translations \
    "$paquete/")
  rm -f "$paquete/Qt6Test.dll"  # the tests' alone
  cp -rL "$raiz/assets" "$paquete/"
  makensis -V1 -DORIGEN="$paquete" -DSALIDA="$OBRA_TPV/TamisetTPV-$version-instalar.exe" -DVERSION="$version" \
    "$raiz/scripts/instalador.nsi"
  registro "instalador: $OBRA_TPV/TamisetTPV-$version-instalar.exe"
fi

# The update route (tests/actualizacion.sh): the program's package with the route's test program
# in its place, as this version and as the next, and the route's release server, which runs on
# this side (a native build of that one program).
if [ -f "$OBRA_TPV/tests/actualizacion_siguiente.exe" ] && [ -d "$OBRA_TPV/paquete" ]; then
  read -r version siguiente <"$OBRA_TPV/tests/versiones_actualizacion.txt"
  ruta=$OBRA_TPV/ruta-actualizacion
  instalador_de_ruta() { # test program, version
    rm -rf "$ruta/paquete" && mkdir -p "$ruta" && cp -r "$OBRA_TPV/paquete" "$ruta/paquete"
    cp "$OBRA_TPV/tests/$1.exe" "$ruta/paquete/tamiset-tpv.exe"
    cp "$OBRA_TPV/tests/Qt6Test.dll" "$ruta/paquete/"
    makensis -V1 -DORIGEN="$ruta/paquete" -DSALIDA="$ruta/TamisetTPV-$2-instalar.exe" -DVERSION="$2" \
      "$raiz/scripts/instalador.nsi"
  }
  instalador_de_ruta actualizacion "$version"
  instalador_de_ruta actualizacion_siguiente "$siguiente"
  registro "instaladores de la ruta de actualización: $(cd "$ruta" && ls ./*.exe | tr '\n' ' ')"
fi
# The servers the Windows stage runs on the Linux side (releases, the agency's stand-in), native.
if [ -f "$OBRA_TPV/tamiset-tpv.exe" ]; then
  env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH cmake -G Ninja -S "$raiz" -B "$OBRA_TPV/linux" \
    -DCMAKE_BUILD_TYPE=Release -DTPV_BENCH=OFF >/dev/null
  env -u PKG_CONFIG_LIBDIR -u PKG_CONFIG_PATH cmake --build "$OBRA_TPV/linux" -j"$TRABAJOS" \
    --target servidor_versiones servidor_aeat
fi
