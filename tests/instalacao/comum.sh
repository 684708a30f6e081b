# Helpers of the installation tests (sourced). Every test works in its own
# temporary folder, removed at the end with whatever it started.

set -euo pipefail

TMP_TESTE="$(mktemp -d)"
PIDS_TESTE=()
terminar() {
  local p
  for p in "${PIDS_TESTE[@]:-}"; do
    [ -n "$p" ] && kill -TERM "$p" 2>/dev/null || true
  done
  for p in "${PIDS_TESTE[@]:-}"; do
    [ -n "$p" ] && wait "$p" 2>/dev/null || true
  done
  rm -rf "$TMP_TESTE"
}
trap terminar EXIT

falhar() {
  echo "FALHA: $*" >&2
  exit 1
}

# A TCP port free on 127.0.0.1 right now.
porta_livre() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits (up to $2 seconds) until file $1 holds the text $3.
esperar_texto() {
  local arquivo="$1" limite="$2" texto="$3" i
  for ((i = 0; i < limite * 10; i++)); do
    grep -qF -- "$texto" "$arquivo" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Waits (up to $2 seconds) until something accepts on 127.0.0.1:$1.
esperar_porta() {
  local porta="$1" limite="$2" i
  for ((i = 0; i < limite * 10; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.1/$porta") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
