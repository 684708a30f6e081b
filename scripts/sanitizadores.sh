#!/usr/bin/env bash
# The sanitizer part of the test command (scripts/testar.sh runs it after the
# plain build's tests). Steps, run in the order given:
#
#   asan   build-asan/ (clang, ASan + UBSan, also instrumented for libFuzzer):
#          the unit and integration tests; a report from any process, the
#          servers the tests start included, fails the step
#   fuzz   every libFuzzer target for QUORVI_FUZZ_SEGUNDOS (20) seconds
#   tsan   build-tsan/ (clang, TSan): the threaded code's unit tests
#          (testes_tsan, CTest label "tsan"): the search job, the downloads ahead, the inflate
#          thread, the whole-search enrichment passes, the locks of the review
#          queue and of the accounts, the upload token table, and a server
#          built in-process under parallel clients
#
# Only the targets these runs need are built, at -O1 with line tables, so the
# extra builds stay small; ccache serves repeated builds. These builds make no
# download or package (QUORVI_DOWNLOAD_LINUX=OFF) and no benchmarks. Both are
# clang builds, so the lock annotations (comum/travas.h) are checked there.
#   configurar-asan, configurar-tsan   configure only (used by tools/fuzzar.sh)
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
cd "$raiz"

# Runs a command and says how long it took (the test command's step times
# split into build and runs).
medir() {
  local nome="$1" t0=$SECONDS e=0
  shift
  "$@" || e=$?
  echo "   ($nome: $((SECONDS - t0)) s)" >&2
  return $e
}

configurar() {
  local pasta="$1" sanitizadores="$2" fuzz="$3"
  if [ -f "$pasta/CMakeCache.txt" ]; then return 0; fi
  CC=clang CXX=clang++ cmake -S . -B "$pasta" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
    -DQUORVI_TESTES=ON "-DQUORVI_SANITIZADORES=$sanitizadores" "-DQUORVI_FUZZ=$fuzz" \
    -DQUORVI_DOWNLOAD_LINUX=OFF -DQUORVI_BENCH=OFF \
    "-DQUORVI_BIN_DIR=$raiz/$pasta/bin" >/dev/null
}

# Fails (and shows them) when the runs left sanitizer reports in files.
conferir_relatos() {
  local pasta="$1"
  if compgen -G "$pasta/relato*" >/dev/null; then
    echo "relatos dos sanitizadores em $pasta:" >&2
    for f in "$pasta"/relato*; do echo "== $f" >&2; cat "$f" >&2; done
    return 1
  fi
}

asan() {
  configurar build-asan "address,undefined" ON
  medir "asan: compilacao" nice cmake --build build-asan -j2 --target testes_unidade testes_integracao
  local relatos="$raiz/build-asan/relatos"
  rm -rf "$relatos"
  local estado=0
  (export QUORVI_RELATOS="$relatos"; source scripts/ambiente-sanitizadores.sh
   ctest --test-dir build-asan --output-on-failure --timeout 900 -j2 -L 'unidade|integracao') ||
    estado=1
  conferir_relatos "$relatos" || estado=1
  return $estado
}

fuzz() {
  configurar build-asan "address,undefined" ON
  medir "fuzz: compilacao" nice cmake --build build-asan -j2 --target fuzz
  ctest --test-dir build-asan --output-on-failure -j2 -L fuzz
}

tsan() {
  configurar build-tsan thread OFF
  medir "tsan: compilacao" nice cmake --build build-tsan -j2 --target testes_tsan
  local relatos="$raiz/build-tsan/relatos" estado=0
  rm -rf "$relatos"
  # The tests of the threaded code's files carry the label "tsan"
  # (tests/CMakeLists.txt); each runs as a process of its own.
  (export QUORVI_RELATOS="$relatos"; source scripts/ambiente-sanitizadores.sh
   ctest --test-dir build-tsan --output-on-failure --timeout 900 -j2 -L tsan) || estado=1
  conferir_relatos "$relatos" || estado=1
  return $estado
}

[ $# -gt 0 ] || set -- asan fuzz tsan
if [ $# -eq 1 ]; then
  case "$1" in
    asan|fuzz|tsan) "$1" ;;
    configurar-asan) configurar build-asan "address,undefined" ON ;;
    configurar-tsan) configurar build-tsan thread OFF ;;
    *) echo "passo desconhecido: $1" >&2; exit 2 ;;
  esac
  exit 0
fi
# Several steps: each in a process of its own (so any failing command ends
# it), all of them even when an earlier one failed, so one run shows all
# that fails; the status is non-zero when any step failed.
falhos=()
for passo in "$@"; do
  bash "$0" "$passo" || falhos+=("$passo")
done
if [ "${#falhos[@]}" -gt 0 ]; then
  echo "sanitizadores: falharam os passos: ${falhos[*]}" >&2
  exit 1
fi
