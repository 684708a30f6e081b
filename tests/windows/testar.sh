#!/usr/bin/env bash
# The Windows programs under wine64, against the Linux build of the same
# sources (scripts/windows.sh calls it after building both):
#   1. quorvi-prospeccao.exe over the sample register (file://) writes the
#      CSV, the SQLite database and the report the Linux build writes (the
#      collection times aside), into a folder with a space and accents;
#   2. quorvi-tela.exe in local mode serves the page, and Chromium on this
#      side completes a review and a spreadsheet export against it
#      (tela-wine.mjs);
#   3. the installer runs silently (/S), the installed program starts and
#      serves its page, and the uninstaller removes it.
#
#   tests/windows/testar.sh <bin do Linux> <bin do Windows> <Quorvi-SDR-Setup.exe> <pasta de trabalho>
set -euo pipefail
aqui="$(cd "$(dirname "$0")" && pwd)"
raiz="$(cd "$aqui/../.." && pwd)"
bin_linux="$1"
bin_windows="$2"
instalador="$3"
trabalho="$4"

wine64="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
# A prefix of the build folder's own (made once, ~half a minute); no Mono or
# Gecko is asked for.
export WINEPREFIX="$trabalho/prefixo"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe="
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  t0=$SECONDS
  "$wine64" wineboot --init >/dev/null 2>&1
  "$wineserver" -w
  echo "windows: prefixo do wine criado em $((SECONDS - t0)) s" >&2
fi
usuario="$(id -un)"
perfil="$WINEPREFIX/drive_c/users/$usuario"

# A Linux path as Windows sees it under Wine (drive Z: is "/").
windows() { printf 'Z:%s' "${1//\//\\}"; }

teste="$(mktemp -d "$trabalho/teste.XXXXXX")"
processos=()
limpar() {
  for p in "${processos[@]}"; do kill "$p" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$teste"
}
trap limpar EXIT

porta_livre() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits for `url` to answer 200 (at most $2 seconds) while process $3 runs.
esperar_url() {
  local url="$1" limite="$2" pid="$3" t0=$SECONDS
  until curl -fsS -o /dev/null "$url" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "windows: o programa terminou antes de responder em $url" >&2
      return 1
    fi
    if [ $((SECONDS - t0)) -ge "$limite" ]; then
      echo "windows: $url não respondeu em $limite s" >&2
      return 1
    fi
    sleep 0.3
  done
}

falhar() {
  echo "windows: FALHOU: $*" >&2
  exit 1
}

# --- 1. The command over the sample register --------------------------------
competencia="2026-09-14"
arquivos="$teste/arquivos"
"$bin_linux/gerar-registro" --saida "$arquivos/$competencia" >/dev/null
# The register's address is written in the provenance: on Windows it names
# the same folder through drive Z:.
base_linux="file://$arquivos"
base_windows="file:///$(windows "$arquivos" | tr '\\' /)"
como_no_linux() { sed -e "s|$base_windows|$base_linux|g"; }
casa="$teste/João Silva/Quorvi SDR"
mkdir -p "$casa" "$teste/linux"

estado_linux=0
"$bin_linux/quorvi-prospeccao" --base "file://$arquivos" --cache "$teste/linux/cache" \
  --saida "$teste/linux" >"$teste/linux.out" 2>"$teste/linux.err" || estado_linux=$?
estado_windows=0
t0=$SECONDS
"$wine64" "$bin_windows/quorvi-prospeccao.exe" --base "$base_windows" \
  --cache "$(windows "$casa/cache")" --saida "$(windows "$casa")" \
  >"$teste/windows.out" 2>"$teste/windows.err" || estado_windows=$?
echo "windows: quorvi-prospeccao.exe sob o Wine em $((SECONDS - t0)) s" >&2
if [ "$estado_windows" -ne "$estado_linux" ]; then
  cat "$teste/windows.err" >&2
  falhar "quorvi-prospeccao.exe terminou com $estado_windows; no Linux, $estado_linux"
fi

# The collection times (ISO instants) and the run's durations differ
# between two runs; everything else must be the same bytes.
sem_horas() {
  sed -E -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})/<instante>/g' \
         -e 's/[0-9]+([.,][0-9]+)? ?(s|ms|min)\b/<duração>/g' "$1"
}
for arquivo in seguranca-rs.csv relatorio.md; do
  [ -s "$teste/linux/$arquivo" ] || falhar "o Linux não gravou $arquivo"
  [ -s "$casa/$arquivo" ] || falhar "quorvi-prospeccao.exe não gravou $arquivo em $casa"
  if ! diff <(sem_horas "$teste/linux/$arquivo") <(sem_horas "$casa/$arquivo" | como_no_linux) \
       >"$teste/diff"; then
    head -20 "$teste/diff" >&2
    falhar "$arquivo do Windows difere do Linux"
  fi
done
# The CSV ends its lines the same way on both (CR LF).
cmp -s <(tr -cd '\r' <"$teste/linux/seguranca-rs.csv" | wc -c) \
       <(tr -cd '\r' <"$casa/seguranca-rs.csv" | wc -c) || falhar "fins de linha do CSV diferem"
[ -s "$casa/seguranca-rs.sqlite" ] || falhar "quorvi-prospeccao.exe não gravou seguranca-rs.sqlite"
if ! diff <(sqlite3 "$teste/linux/seguranca-rs.sqlite" .dump | sem_horas /dev/stdin) \
          <(sqlite3 "$casa/seguranca-rs.sqlite" .dump | sem_horas /dev/stdin | como_no_linux) \
          >"$teste/diff"; then
  head -20 "$teste/diff" >&2
  falhar "o banco SQLite do Windows difere do Linux"
fi
linhas=$(($(wc -l <"$casa/seguranca-rs.csv") - 1))
echo "windows: CSV ($linhas empresas), SQLite e relatório iguais aos do Linux" >&2

# --- 2. The page of the Windows server, in Chromium ---------------------------
porta="$(porta_livre)"
QUORVI_LOCAL=1 QUORVI_ESPELHO="$base_windows" \
  "$wine64" "$bin_windows/quorvi-tela.exe" --host 127.0.0.1 --porta "$porta" \
  --web "$(windows "$raiz/web")" --csv "$(windows "$casa/seguranca-rs.csv")" \
  --revisao "$(windows "$casa/revisao.json")" --pesquisas "$(windows "$casa/pesquisas")" \
  --cache "$(windows "$casa/cache")" >"$teste/tela.out" 2>"$teste/tela.err" &
processos+=($!)
esperar_url "http://127.0.0.1:$porta/api/modo" 60 "${processos[-1]}" || {
  cat "$teste/tela.err" >&2
  falhar "quorvi-tela.exe não abriu"
}
(cd "$raiz/tests/navegador" && node "$aqui/tela-wine.mjs" "http://127.0.0.1:$porta" "$casa") ||
  { cat "$teste/tela.err" >&2; falhar "a página servida por quorvi-tela.exe"; }
kill "${processos[-1]}" 2>/dev/null || true
"$wineserver" -k 2>/dev/null || true

# --- 3. The installer ---------------------------------------------------------
instalado="$perfil/AppData/Local/Programs/Quorvi SDR"
atalho="$perfil/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quorvi SDR.lnk"
rm -rf "$instalado" "$atalho" "$perfil/Quorvi-SDR"
"$wine64" "$instalador" /S
"$wineserver" -w
for f in bin/quorvi-sdr.exe bin/quorvi-tela.exe bin/quorvi-prospeccao.exe web/index.html Desinstalar.exe; do
  [ -f "$instalado/$f" ] || falhar "o instalador não pôs $f em $instalado"
done
[ ! -e "$instalado/web/downloads" ] || falhar "o instalador levou web/downloads"
[ -f "$atalho" ] || falhar "o instalador não criou a entrada do menu Iniciar"

# The installed launcher: its data folder in the profile, its page served.
# The platform's address must be a web address (the settings are checked at
# start); Wine's own browser launcher is turned off, so no browser is opened
# here.
porta="$(porta_livre)"
PORT="$porta" QUORVI_PLATAFORMA="http://127.0.0.1:9/" QUORVI_ESPELHO="http://127.0.0.1:9/arquivos" \
  WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winebrowser.exe=" \
  "$wine64" "$instalado/bin/quorvi-sdr.exe" >"$teste/sdr.out" 2>"$teste/sdr.err" &
processos+=($!)
esperar_url "http://127.0.0.1:$porta/" 60 "${processos[-1]}" || {
  cat "$teste/sdr.err" >&2
  falhar "o programa instalado não abriu"
}
pagina="$(curl -fsS "http://127.0.0.1:$porta/")" || falhar "a página do programa instalado"
grep -q 'Quorvi SDR' <<<"$pagina" || falhar "a página do programa instalado não é a do Quorvi SDR"
modo="$(curl -fsS "http://127.0.0.1:$porta/api/modo")" || falhar "/api/modo do programa instalado"
grep -q '"local": *true' <<<"$modo" || falhar "o programa instalado não está no modo local: $modo"
[ -d "$perfil/Quorvi-SDR" ] || falhar "a pasta de dados %USERPROFILE%\\Quorvi-SDR"
kill "${processos[-1]}" 2>/dev/null || true
"$wineserver" -k 2>/dev/null || true

"$wine64" "$instalado/Desinstalar.exe" /S
"$wineserver" -w
[ ! -e "$instalado" ] || falhar "o desinstalador deixou $instalado"
[ ! -e "$atalho" ] || falhar "o desinstalador deixou a entrada do menu Iniciar"
[ -d "$perfil/Quorvi-SDR" ] || falhar "o desinstalador apagou os dados do usuário"
echo "windows: instalador, programa instalado e desinstalador conferidos" >&2
