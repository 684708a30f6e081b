#!/usr/bin/env bash
# Runs one libFuzzer target for a while, over its seed corpus in
# tests/fuzz/sementes/<alvo>/ and a working corpus that persists between runs.
#
#   tools/fuzzar.sh <alvo> [segundos]     segundos 0 or absent: until Ctrl-C
#   tools/fuzzar.sh --lista               the targets
#
# QUORVI_FUZZ_SEGUNDOS sets the budget of the test command's runs (20).
# Without --binario the target is built in build-asan/ (clang, ASan + UBSan +
# libFuzzer; the same build scripts/testar.sh uses), and new inputs go to
# build-asan/fuzz/<alvo>/corpus. A crash is kept there as crash-* and the
# script ends with libFuzzer's non-zero status. Extra libFuzzer flags may
# follow the seconds (for example -jobs=2 -workers=2).
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
sementes="$raiz/tests/fuzz/sementes"

binario=""
trabalho=""
while [ $# -gt 0 ]; do
  case "$1" in
    --binario) binario="$2"; shift 2 ;;
    --trabalho) trabalho="$2"; shift 2 ;;
    --lista)
      for f in "$raiz"/tests/fuzz/fuzz_*.cpp; do basename "$f" .cpp | sed 's/^fuzz_//'; done
      exit 0 ;;
    *) break ;;
  esac
done
alvo="${1:?uso: tools/fuzzar.sh <alvo> [segundos] [opcoes do libFuzzer] (--lista: os alvos)}"
shift
# The test command's budget (ctest passes --binario) or, by hand, no limit.
if [ -n "$binario" ]; then segundos="${QUORVI_FUZZ_SEGUNDOS:-20}"; else segundos=0; fi
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then segundos="$1"; shift; fi
if [ ! -f "$raiz/tests/fuzz/fuzz_$alvo.cpp" ]; then
  echo "alvo desconhecido: $alvo" >&2
  exit 2
fi

if [ -z "$binario" ]; then
  bash "$raiz/scripts/sanitizadores.sh" configurar-asan
  nice cmake --build "$raiz/build-asan" -j2 --target "fuzz_$alvo"
  binario="$raiz/build-asan/fuzz/fuzz_$alvo"
fi
trabalho="${trabalho:-$raiz/build-asan/fuzz/$alvo}"
mkdir -p "$trabalho/corpus"

opcoes=(-timeout=30 -rss_limit_mb=4096 -print_final_stats=1 -close_fd_mask=2
        "-artifact_prefix=$trabalho/")
[ "$segundos" != 0 ] && opcoes+=("-max_total_time=$segundos")
[ -f "$sementes/$alvo.dict" ] && opcoes+=("-dict=$sementes/$alvo.dict")

source "$raiz/scripts/ambiente-sanitizadores.sh"
exec "$binario" "${opcoes[@]}" "$@" "$trabalho/corpus" "$sementes/$alvo"
