#!/usr/bin/env bash
# The lock contracts (comum/travas.h) checked over every source, whatever the
# compiler of the build: clang's thread-safety analysis run alone
# (-fsyntax-only, nothing is compiled or linked) with the build's own flags,
# taken from the compile commands of a configuration of its own in
# build-travas/ (clang, no batches, no precompiled headers, so each source is
# read as itself). Any warning of the analysis fails the step and is shown.
#
#   scripts/travas.sh [fonte...]   only the sources named (paths from the root)
#
# QUORVI_JOBS (2) sources are read at a time.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
cd "$raiz"
pasta=build-travas
jobs="${QUORVI_JOBS:-2}"

if [ ! -f "$pasta/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$pasta" -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
    -DQUORVI_UNITY=OFF -DQUORVI_TESTES=ON -DQUORVI_FUZZ=ON -DQUORVI_DOWNLOAD_LINUX=OFF >/dev/null
else
  # Sources added or removed since the last run are picked up.
  cmake "$pasta" >/dev/null
fi

python3 - "$raiz" "$pasta/compile_commands.json" "$jobs" "$@" <<'PY'
import json, os, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

raiz, comandos, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
pedidas = {os.path.abspath(os.path.join(raiz, f)) for f in sys.argv[4:]}
pastas = tuple(os.path.join(raiz, p, "") for p in ("src", "tests", "bench", "tools"))

def analise(entrada):
    args = shlex.split(entrada["command"]) if "command" in entrada else list(entrada["arguments"])
    saida = []
    pular = False
    for a in args:
        if pular:
            pular = False
            continue
        if a == "-o":
            pular = True
            continue
        if a == "-c":
            continue
        saida.append(a)
    # Only the analysis speaks: the build's other warnings are the build's.
    saida += ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]
    r = subprocess.run(saida, cwd=entrada["directory"], capture_output=True, text=True)
    return entrada["file"], r.returncode, r.stdout + r.stderr

entradas = [e for e in json.load(open(comandos))
            if os.path.abspath(e["file"]).startswith(pastas)
            and (not pedidas or os.path.abspath(e["file"]) in pedidas)]
if not entradas:
    sys.exit("travas: nenhuma fonte em " + comandos)
falhas = 0
with ThreadPoolExecutor(max_workers=jobs) as pool:
    for arquivo, estado, texto in pool.map(analise, entradas):
        if estado != 0 or texto.strip():
            falhas += 1
            print(texto, end="", file=sys.stderr)
print(f"travas: {len(entradas)} fontes, {falhas} com avisos", file=sys.stderr)
sys.exit(1 if falhas else 0)
PY
