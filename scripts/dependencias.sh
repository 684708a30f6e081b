#!/usr/bin/env bash
# Instala, com apt, os pacotes do Debian 12 que a compilação e os testes usam.
# Rápido e silencioso quando tudo já está instalado.
set -euo pipefail

# Para compilar e usar o programa (scripts/iniciar.sh). ca-certificates:
# o espelho e a Minha Receita são HTTPS; xdg-utils: o programa de mesa abre
# o navegador com xdg-open; python3-zxcvbn: a lista das senhas mais usadas,
# que a compilação embute no programa (tools/senhas-comuns.sh); libexpat1-dev:
# as listagens WebDAV do compartilhamento da Receita.
PACOTES=(
  g++ cmake make pkg-config ccache ca-certificates xdg-utils python3-zxcvbn
  libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libzip-dev
  libsqlite3-dev libssl-dev libutf8proc-dev libcli11-dev libisal-dev libxlsxwriter-dev zlib1g-dev
  libexpat1-dev
)
# Só para os testes e as medições (--testes).
if [ "${1:-}" = "--testes" ]; then
  PACOTES+=(
    googletest libgtest-dev zip unzip sqlite3 isal curl openssl
    wrk nginx
    # o compartilhamento WebDAV dos testes (mod_dav, mod_dav_fs, mod_auth_basic)
    apache2
    # o enlace lento de bench/mesa-rede.mjs onde o kernel não tem netem
    vde2
    nodejs chromium
    # sanitizadores e fuzzing (scripts/sanitizadores.sh): clang, os runtimes do
    # ASan/UBSan/TSan/libFuzzer e o llvm-symbolizer
    clang libclang-rt-14-dev llvm-14
    # empacotamento e testes de instalação: strip, cpack -G DEB (dpkg-shlibdeps),
    # a unidade do systemd, o site do nginx e a raiz Debian mínima de tools/
    binutils dpkg-dev file systemd debootstrap desktop-file-utils
    # o programa para Windows (scripts/windows.sh): MinGW-w64, o instalador
    # NSIS, o Wine que roda os testes, a zlib do Debian para MinGW e o tclsh
    # que monta a amálgama do SQLite a partir do pacote-fonte (dpkg-dev acima
    # desempacota os pacotes-fonte)
    g++-mingw-w64-x86-64-posix nsis wine64 libz-mingw-w64-dev tcl
  )
fi

faltando=()
for p in "${PACOTES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    faltando+=("$p")
  fi
done

if [ "${#faltando[@]}" -gt 0 ]; then
  echo "instalando: ${faltando[*]}" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # Pacotes de serviço (nginx, apache2) não são iniciados ao instalar: os
  # testes rodam os seus próprios, com configuração particular.
  politica=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    politica=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$politica" >/dev/null
    $SUDO chmod 755 "$politica"
    trap '$SUDO rm -f "$politica"' EXIT
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "${faltando[@]}" >/dev/null
fi

# Ferramentas de teste do navegador (só o registro npm é alcançável; o
# navegador é o chromium do Debian, nada é baixado pelo playwright). Ficam em
# build/navegador/node_modules, fora das fontes: package.json e
# package-lock.json de tests/navegador são copiados para lá, e a instalação é
# refeita quando eles mudam.
raiz="$(cd "$(dirname "$0")/.." && pwd)"
nav="$raiz/tests/navegador"
destino="$raiz/build/navegador"
if [ "${1:-}" = "--testes" ] && [ -f "$nav/package.json" ]; then
  mkdir -p "$destino"
  mudou=0
  for f in package.json package-lock.json; do
    if [ -f "$nav/$f" ] && ! cmp -s "$nav/$f" "$destino/$f"; then
      cp "$nav/$f" "$destino/$f"
      mudou=1
    fi
  done
  if [ "$mudou" = 1 ] || [ ! -d "$destino/node_modules/playwright-core" ]; then
    if [ -f "$destino/package-lock.json" ]; then
      (cd "$destino" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
    else
      (cd "$destino" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --silent)
    fi
  fi
fi
