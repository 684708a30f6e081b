#!/usr/bin/env bash
# O programa para Windows x64: compila as bibliotecas para MinGW-w64 a partir
# dos pacotes-fonte do Debian 12 (uma vez por pasta de build), os três
# programas (.exe) com cmake/mingw-w64.cmake, o instalador NSIS
# build/downloads/Quorvi-SDR-Setup.exe e, sem --sem-testes, roda os testes
# do Windows sob o wine64 (tests/windows/testar.sh).
#
# Sem as ferramentas (MinGW-w64, makensis, wine64) o passo é pulado com uma
# mensagem; com elas, qualquer falha faz o script falhar.
#
# Tudo fica em build/windows/: fontes/ (apt-get source), deps/ (include/ e
# lib/ das bibliotecas), obj/ (o build do cmake) e bin/ (os .exe).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
cd "$raiz"
jobs="${QUORVI_JOBS:-2}"
MINGW=x86_64-w64-mingw32

# Versões fixas: as do Debian 12. Outra versão disponível no apt não é usada.
SQLITE=3.40.1-2+deb12u2
UTF8PROC=2.8.0-1
LIBZIP=1.7.3-1
XLSXWRITER=1.1.4-2
EXPAT=2.5.0-1+deb12u2

wine64_programa() {
  if command -v wine64 >/dev/null; then command -v wine64
  elif [ -x /usr/lib/wine/wine64 ]; then echo /usr/lib/wine/wine64
  fi
}

faltando=()
command -v "$MINGW-g++-posix" >/dev/null || faltando+=("g++-mingw-w64-x86-64-posix")
command -v makensis >/dev/null || faltando+=("nsis")
[ -n "$(wine64_programa)" ] || faltando+=("wine64")
[ -f "/usr/$MINGW/lib/libz.a" ] || faltando+=("libz-mingw-w64-dev")
command -v dpkg-source >/dev/null || faltando+=("dpkg-dev")
command -v tclsh >/dev/null || faltando+=("tcl")
if [ "${#faltando[@]}" -gt 0 ]; then
  echo "windows: PULADO: faltam os pacotes ${faltando[*]} (scripts/dependencias.sh --testes os instala)" >&2
  exit 0
fi

inicio=$SECONDS
trap 'echo "windows: passo inteiro em $((SECONDS - inicio)) s" >&2' EXIT
pasta="$raiz/build/windows"
fontes="$pasta/fontes"
deps="$pasta/deps"
mkdir -p "$fontes" "$deps/include" "$deps/lib"
CC_MINGW="$MINGW-gcc-posix"
CCACHE=""
if command -v ccache >/dev/null; then CCACHE=ccache; fi

# --- Fontes do Debian -----------------------------------------------------------
# apt-get source precisa de uma entrada deb-src; ela é acrescentada (uma vez)
# com o mesmo espelho e as mesmas chaves das entradas deb do sistema.
garantir_deb_src() {
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  local SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "windows: acrescentando as fontes do Debian 12 (deb-src) ao apt" >&2
  $SUDO tee /etc/apt/sources.list.d/debian-fontes.sources >/dev/null <<'FIM'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
FIM
  $SUDO apt-get update -qq >&2
}

# Unpacks source package $1 at version $2 into fontes/ (once); echoes its folder.
fonte() {
  local pacote="$1" versao="$2"
  local upstream="${versao%-*}"
  upstream="${upstream#*:}"
  local dir="$fontes/$pacote-$upstream"
  if [ ! -f "$dir/.extraido" ]; then
    garantir_deb_src
    rm -rf "$dir"
    (cd "$fontes" && apt-get source -qq "$pacote=$versao" >/dev/null 2>"$fontes/$pacote.log") || {
      cat "$fontes/$pacote.log" >&2
      echo "windows: apt-get source $pacote=$versao falhou" >&2
      return 1
    }
    touch "$dir/.extraido"
  fi
  echo "$dir"
}

# Configures, builds and installs a CMake project $1 into deps/ (static only).
cmake_dep() {
  local src="$1" obj="$2"
  shift 2
  cmake -S "$src" -B "$obj" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/mingw-w64.cmake" -DQUORVI_WINDOWS_RAIZ="$deps" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" \
    -DCMAKE_C_COMPILER_LAUNCHER="$CCACHE" -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
  nice cmake --build "$obj" -j"$jobs" >/dev/null
  cmake --install "$obj" >/dev/null
}

dep_sqlite() {
  local src
  src="$(fonte sqlite3 "$SQLITE")"
  # The amalgamation (one sqlite3.c) is made by the host's tclsh from the
  # tree, then compiled alone: the library without its shell and tests.
  if [ ! -f "$pasta/sqlite-amalgama/sqlite3.c" ]; then
    rm -rf "$pasta/sqlite-amalgama"
    mkdir -p "$pasta/sqlite-amalgama"
    (cd "$pasta/sqlite-amalgama" && "$src/configure" --disable-tcl >/dev/null &&
       nice make -j"$jobs" sqlite3.c >/dev/null)
  fi
  local a="$pasta/sqlite-amalgama"
  nice $CCACHE "$CC_MINGW" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_OMIT_LOAD_EXTENSION \
    -c "$a/sqlite3.c" -o "$a/sqlite3.o"
  rm -f "$deps/lib/libsqlite3.a"
  "$MINGW-ar" rcs "$deps/lib/libsqlite3.a" "$a/sqlite3.o"
  cp "$a/sqlite3.h" "$a/sqlite3ext.h" "$deps/include/"
}

dep_utf8proc() {
  local src
  src="$(fonte utf8proc "$UTF8PROC")"
  nice $CCACHE "$CC_MINGW" -O2 -DUTF8PROC_STATIC -c "$src/utf8proc.c" -o "$pasta/utf8proc.o"
  rm -f "$deps/lib/libutf8proc.a"
  "$MINGW-ar" rcs "$deps/lib/libutf8proc.a" "$pasta/utf8proc.o"
  cp "$src/utf8proc.h" "$deps/include/"
}

dep_libzip() {
  local src
  src="$(fonte libzip "$LIBZIP")"
  # Deflate and store only (the register and the exports need no more); the
  # Windows backend for files, CNG for the (unused) encryption.
  cmake_dep "$src" "$pasta/obj-libzip" -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF \
    -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}

dep_xlsxwriter() {
  local src
  src="$(fonte libxlsxwriter "$XLSXWRITER")"
  cmake_dep "$src" "$pasta/obj-xlsxwriter" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
    -DUSE_SYSTEM_MINIZIP=OFF -DUSE_DTOA_LIBRARY=ON
}

dep_expat() {
  local src
  src="$(fonte expat "$EXPAT")"
  # The release tarball has the library at its top; a git tree under expat/.
  # Without DTD support: the WebDAV listings refuse any document type, and
  # Debian's patches test XML_DTD with "== 1", which CMake's header leaves
  # empty.
  if [ -f "$src/expat/CMakeLists.txt" ]; then src="$src/expat"; fi
  cmake_dep "$src" "$pasta/obj-expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_FUZZERS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_DTD=OFF
}

# Header-only libraries: the host's own headers (the same versions the Linux
# build uses), seen through links so no other host header is reachable.
dep_cabecalhos() {
  ln -sfn /usr/include/boost "$deps/include/boost"
  ln -sfn /usr/include/nlohmann "$deps/include/nlohmann"
  ln -sfn /usr/include/CLI "$deps/include/CLI"
}

# Each library is built once per build folder: the stamp names the versions.
carimbo="$deps/.versoes"
versoes="sqlite $SQLITE utf8proc $UTF8PROC libzip $LIBZIP xlsxwriter $XLSXWRITER expat $EXPAT"
if [ "$(cat "$carimbo" 2>/dev/null)" != "$versoes" ]; then
  t0=$SECONDS
  echo "windows: compilando as bibliotecas para MinGW-w64 ($versoes)" >&2
  dep_cabecalhos
  dep_sqlite
  dep_utf8proc
  dep_libzip
  dep_xlsxwriter
  dep_expat
  echo "$versoes" >"$carimbo"
  echo "windows: bibliotecas prontas em $((SECONDS - t0)) s" >&2
fi

# --- The programs -------------------------------------------------------------
t0=$SECONDS
cmake -S "$raiz" -B "$pasta/obj" -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/mingw-w64.cmake" \
  -DQUORVI_WINDOWS_RAIZ="$deps" -DCMAKE_BUILD_TYPE=Release -DQUORVI_TESTES=OFF \
  -DQUORVI_BIN_DIR="$pasta/bin" >/dev/null
nice cmake --build "$pasta/obj" -j"$jobs" --target quorvi-sdr quorvi-tela quorvi-prospeccao
echo "windows: programas compilados em $((SECONDS - t0)) s" >&2

# --- The installer --------------------------------------------------------------
# Beside the Linux download, in build/downloads/, the folder the server of a
# source tree serves.
t0=$SECONDS
instalador="$raiz/build/downloads/Quorvi-SDR-Setup.exe"
mkdir -p "$(dirname "$instalador")"
makensis -V2 -DBIN="$pasta/bin" -DWEB="$raiz/web" -DSAIDA="$instalador" \
  -DVERSAO="$(sed -n 's/^set(QUORVI_VERSAO "\([^"]*\)".*/\1/p' "$raiz/cmake/Instalacao.cmake")" \
  "$raiz/pacote/windows/instalador.nsi" >/dev/null
echo "windows: instalador $(du -k "$instalador" | cut -f1) KiB em $((SECONDS - t0)) s" >&2

# --- The tests under Wine -------------------------------------------------------
if [ "${1:-}" != "--sem-testes" ]; then
  for p in gerar-registro quorvi-prospeccao; do
    if [ ! -x "$raiz/bin/$p" ]; then
      echo "windows: falta bin/$p do Linux (cmake --build build --target $p)" >&2
      exit 1
    fi
  done
  t0=$SECONDS
  bash "$raiz/tests/windows/testar.sh" "$raiz/bin" "$pasta/bin" "$instalador" "$pasta"
  echo "windows: testes sob o Wine em $((SECONDS - t0)) s" >&2
fi
