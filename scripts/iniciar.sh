#!/usr/bin/env bash
# Prepara tudo e abre o programa de mesa. Na primeira vez, sem internet:
# gera o cadastro de amostra, roda uma prospecção sobre ele (base file://)
# e abre a fila com empresas reais da amostra. Novas pesquisas também leem a
# amostra (QUORVI_ESPELHO), até que se aponte para o espelho público.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
cd "$raiz"

bash scripts/dependencias.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Também o que as páginas oferecem para baixar: o download para Linux, que o
# build monta em build/downloads/ (fora das fontes) e o servidor serve de lá.
cmake --build build -j2 --target quorvi-sdr quorvi-tela quorvi-prospeccao gerar-registro \
  Quorvi-SDR-linux

casa="$HOME/Quorvi-SDR"
amostra="$raiz/data/amostra/arquivos"
competencia="2026-09-14"
if [ ! -s "$amostra/$competencia/Estabelecimentos1.zip" ]; then
  echo "gerando o cadastro de amostra em $amostra/$competencia"
  "$raiz/bin/gerar-registro" --saida "$amostra/$competencia"
fi
if [ ! -f "$casa/seguranca-rs.csv" ] && [ ! -f "$casa/pesquisas/indice.json" ]; then
  echo "primeira prospecção sobre a amostra"
  mkdir -p "$casa"
  "$raiz/bin/quorvi-prospeccao" --base "file://$amostra" --cache "$casa/cache" \
    --saida "$casa" || [ $? -eq 2 ]
fi

porta="${PORT:-8765}"
export PORT="$porta"
export QUORVI_ESPELHO="${QUORVI_ESPELHO:-file://$amostra}"
export QUORVI_PLATAFORMA="${QUORVI_PLATAFORMA:-http://127.0.0.1:$porta/}"
echo "abra http://127.0.0.1:$porta/ no navegador (Ctrl-C encerra)"
exec "$raiz/bin/quorvi-sdr"
