#!/usr/bin/env bash
# Instala, com apt, os pacotes do Debian 12 que a compilação e os testes usam.
# Rápido e silencioso quando tudo já está instalado.
set -euo pipefail

PACOTES=(
  g++ cmake make pkg-config
  libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libzip-dev zip unzip
  libsqlite3-dev sqlite3 libssl-dev libutf8proc-dev libcli11-dev libisal-dev isal
  googletest libgtest-dev
  nodejs chromium
)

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
  $SUDO apt-get install -y -qq --no-install-recommends "${faltando[@]}" >/dev/null
fi

# Ferramentas de teste do navegador (só o registro npm é alcançável).
raiz="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" = "--testes" ] && [ ! -d "$raiz/tests/navegador/node_modules/playwright-core" ]; then
  (cd "$raiz/tests/navegador" && npm install --no-audit --no-fund --silent >/dev/null)
fi
