#!/usr/bin/env bash
# Refaz as figuras do guia do README (docs/imagens/guia-*.png): roda no
# Chromium o cenário do guia (tests/navegador/cenarios-guia.mjs) sobre os
# executáveis de bin/, que precisam estar compilados, guardando as capturas
# de tela em docs/imagens.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
cd "$raiz"
bash scripts/dependencias.sh --testes
mkdir -p docs/imagens
cd tests/navegador
QUORVI_BIN="$raiz/bin" QUORVI_RAIZ="$raiz" QUORVI_CAPTURAS="$raiz/docs/imagens" \
  node executar.mjs --arquivo cenarios-guia.mjs
