#!/usr/bin/env bash
# Prepara tudo (pacotes, compilação) e roda todos os testes: unidade,
# integração (executáveis reais em portas locais), instalação e navegador
# (Chromium real, um arquivo de cenários por entrada do ctest, ao lado dos
# outros testes); o programa para Windows, seu instalador e seus testes sob o
# Wine (scripts/windows.sh; pulado com aviso só sem as ferramentas); os
# contratos das travas conferidos pelo clang em todas as fontes
# (scripts/travas.sh); depois, com clang, os mesmos testes de unidade e integração
# sob ASan e UBSan, cada alvo de fuzzing por $QUORVI_FUZZ_SEGUNDOS (20)
# segundos e os testes do código com threads sob TSan
# (scripts/sanitizadores.sh).
#
# Ao fim (também numa falha) mostra o tempo de cada passo, e o guarda em
# build/tempos-testar.txt. QUORVI_JOBS (2) é o paralelismo da compilação e do
# ctest.
#
# `scripts/testar.sh rapido`: o laço curto de quem muda o código: compila
# (g++, build/) e roda só os testes de unidade e de integração (rótulos do
# ctest), sem pacotes, navegador, Windows nem sanitizadores.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
cd "$raiz"
jobs="${QUORVI_JOBS:-2}"
modo="${1:-tudo}"
case "$modo" in
  tudo|rapido) ;;
  *) echo "uso: scripts/testar.sh [rapido]" >&2; exit 2 ;;
esac

tempos=()
inicio_total=$SECONDS
# Runs one step and notes how long it took.
passo() {
  local nome="$1" t0=$SECONDS estado=0
  shift
  echo "== $nome" >&2
  "$@" || estado=$?
  tempos+=("$(printf '%-32s %5d s%s' "$nome" $((SECONDS - t0)) "$([ $estado -eq 0 ] || echo '  FALHOU')")")
  return $estado
}
mostrar_tempos() {
  {
    echo "tempos de scripts/testar.sh:"
    printf '  %s\n' "${tempos[@]}"
    printf '  %-32s %5d s\n' "total" $((SECONDS - inicio_total))
  } | tee "$raiz/build/tempos-testar.txt" >&2 2>/dev/null || true
}
mkdir -p build
# The tests' temporary folders on a memory file system when there is one:
# on a busy disk the thousands of small files they write and remove cost more
# than the tests themselves. Readable by others as /tmp's folders are: the
# share the tests start (Apache) serves files from there.
pasta_tmp=""
if [ -d /dev/shm ] && [ -w /dev/shm ] && pasta_tmp="$(mktemp -d /dev/shm/quorvi-testes.XXXXXX)"; then
  chmod 755 "$pasta_tmp"
  export TMPDIR="$pasta_tmp"
fi
fim() {
  mostrar_tempos
  if [ -n "$pasta_tmp" ]; then rm -rf "$pasta_tmp"; fi
}
trap fim EXIT

configurar() {
  # Configured once; a later run only builds.
  [ -f build/CMakeCache.txt ] ||
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_TESTES=ON >/dev/null
}
if [ "$modo" = rapido ]; then
  passo "configuracao" configurar
  passo "compilacao" cmake --build build -j"$jobs" --target testes_unidade testes_integracao
  passo "testes (unidade, integracao)" \
    ctest --test-dir build --output-on-failure --timeout 900 -j"$jobs" -L 'unidade|integracao'
  exit 0
fi

passo "dependencias" bash scripts/dependencias.sh --testes
passo "configuracao" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_TESTES=ON >/dev/null
passo "compilacao" cmake --build build -j"$jobs"
passo "testes (ctest)" ctest --test-dir build --output-on-failure --timeout 900 -j"$jobs"
# The Windows programs, their installer and their tests under Wine; skipped
# with a message only when the cross tools are missing.
passo "windows (MinGW, NSIS, Wine)" bash scripts/windows.sh
# The lock contracts over every source (clang -fsyntax-only
# -Werror=thread-safety), quicker than any sanitizer build.
passo "travas (clang, thread-safety)" bash scripts/travas.sh

# Every sanitizer step runs even when an earlier one failed, so one run shows
# all that fails.
falhos=()
for s in asan fuzz tsan; do
  passo "sanitizadores $s" bash scripts/sanitizadores.sh "$s" || falhos+=("$s")
done
if [ "${#falhos[@]}" -gt 0 ]; then
  echo "sanitizadores: falharam os passos: ${falhos[*]}" >&2
  exit 1
fi
