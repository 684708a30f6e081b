#!/usr/bin/env bash
# Prepara tudo (pacotes, compilação) e roda todos os testes: unidade,
# integração (executáveis reais em portas locais) e navegador (Chromium real);
# depois, com clang, os mesmos testes de unidade e integração sob ASan e
# UBSan, cada alvo de fuzzing por $QUORVI_FUZZ_SEGUNDOS (20) segundos e os
# testes do job e das travas sob TSan (scripts/sanitizadores.sh).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
cd "$raiz"

bash scripts/dependencias.sh --testes
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_TESTES=ON >/dev/null
cmake --build build -j2
ctest --test-dir build --output-on-failure --timeout 900 -j2
bash scripts/sanitizadores.sh asan fuzz tsan
