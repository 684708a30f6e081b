#!/usr/bin/env bash
# Gera a fonte C++ com as senhas mais usadas que as senhas novas não podem
# repetir (src/prospeccao/acesso/senhas.h).
#
# A lista vem do pacote Debian python3-zxcvbn (licença MIT, instalado por
# scripts/dependencias.sh): o seu arquivo frequency_lists.py traz, na chave
# "passwords", 30 000 senhas vazadas em ordem de frequência, separadas por
# vírgulas numa única linha. Ficam as primeiras N (10 000), uma por linha,
# dentro de um literal de texto cru; a compilação chama este script (veja o
# CMakeLists.txt da raiz), de modo que nada da lista é copiado à mão.
#
# Uso: tools/senhas-comuns.sh ORIGEM DESTINO [N]
set -euo pipefail

origem="$1"
destino="$2"
quantas="${3:-10000}"

if [ ! -r "$origem" ]; then
  echo "senhas-comuns: $origem não existe; instale o pacote python3-zxcvbn (scripts/dependencias.sh)" >&2
  exit 1
fi

lista="$(mktemp)"
trap 'rm -f "$lista"' EXIT
# A linha "passwords": "a,b,...".split(","): o texto entre as aspas, sem o escape
# de apóstrofo do Python, uma senha por linha.
sed -n 's/^ *"passwords": *"\(.*\)"\.split(",") *, *$/\1/p' "$origem" \
  | sed "s/\\\\'/'/g" | tr "," "\n" | sed -n "1,${quantas}p" > "$lista"

linhas="$(wc -l < "$lista")"
if [ "$linhas" -ne "$quantas" ]; then
  echo "senhas-comuns: esperava $quantas senhas em $origem, achei $linhas" >&2
  exit 1
fi
if grep -q ')senhas"' "$lista"; then
  echo "senhas-comuns: uma senha fecharia o literal" >&2
  exit 1
fi

temporario="$destino.tmp"
{
  echo "// Gerado por tools/senhas-comuns.sh a partir de $origem; não edite."
  echo "#include <string_view>"
  echo "namespace prospeccao::acesso {"
  echo "extern const std::string_view SENHAS_COMUNS_TEXTO;"
  echo "const std::string_view SENHAS_COMUNS_TEXTO = R\"senhas("
  cat "$lista"
  echo ")senhas\";"
  echo "}  // namespace prospeccao::acesso"
} > "$temporario"
mv "$temporario" "$destino"
