#!/bin/sh
# Quorvi SDR para Linux: marque este arquivo como executável e execute-o.
#
# O arquivo é este script curto seguido de um pacote tar.gz com o programa de
# mesa, as páginas e todas as bibliotecas de que ele precisa, inclusive a libc
# e o carregador: o programa não depende das bibliotecas do sistema, só do
# núcleo Linux (x86-64) e de sh, tail, tar e gzip, que toda distribuição tem.
# Na primeira execução de cada versão o pacote é extraído para
# ~/.cache/quorvi-sdr/VERSAO; depois o programa é executado no lugar deste
# script (exec), de modo que sinais como Ctrl-C e SIGTERM chegam a ele.
set -eu
VERSAO=@VERSAO@
LINHA=@LINHA@

if [ -n "${XDG_CACHE_HOME:-}" ] && [ "${XDG_CACHE_HOME#/}" != "$XDG_CACHE_HOME" ]; then
  cache="$XDG_CACHE_HOME/quorvi-sdr"
elif [ -n "${HOME:-}" ]; then
  cache="$HOME/.cache/quorvi-sdr"
else
  cache=""
fi

extrair() {
  tail -n +"$LINHA" "$0" | tar -xzf - -C "$1"
}

pasta="$cache/$VERSAO"
if [ -z "$cache" ] || ! mkdir -p "$cache" 2>/dev/null; then
  # Sem pasta de cache utilizável: uma pasta particular nova a cada execução.
  pasta="$(mktemp -d "${TMPDIR:-/tmp}/quorvi-sdr.XXXXXX")"
  extrair "$pasta"
elif [ ! -d "$pasta" ]; then
  # Extraída ao lado e renomeada de uma vez: uma extração interrompida nunca
  # é tomada por completa, e duas execuções simultâneas não se atrapalham.
  tmp="$(mktemp -d "$cache/.$VERSAO.XXXXXX")"
  if ! extrair "$tmp"; then
    rm -rf "$tmp"
    echo "Quorvi SDR: não foi possível extrair o programa em $cache" >&2
    exit 1
  fi
  mv -T "$tmp" "$pasta" 2>/dev/null || rm -rf "$tmp"
  # Versões anteriores não servem mais (a porta é uma só: nenhuma delas
  # pode estar aberta junto com esta).
  for velha in "$cache"/*; do
    [ "$velha" = "$pasta" ] || rm -rf "$velha"
  done
fi

# O carregador que veio no pacote executa o programa com as bibliotecas do
# pacote; o programa acha suas páginas em "$pasta/web" (a pasta acima da do
# carregador, lib/).
exec "$pasta/lib/ld-linux-x86-64.so.2" --library-path "$pasta/lib" --argv0 "$0" \
  "$pasta/bin/quorvi-sdr"
