#!/usr/bin/env bash
# Monta o download Quorvi-SDR-linux: o programa de mesa num arquivo só.
#
#   empacotar-linux.sh EXECUTAVEL PASTA_WEB INICIO SAIDA
#
# O arquivo é o script INICIO (pacote/iniciar-linux.sh) seguido de um tar.gz
# com bin/quorvi-sdr (sem símbolos de depuração), lib/ com todas as
# bibliotecas que o executável carrega (a libc e o carregador inclusive,
# para que rode também onde a glibc do sistema é mais antiga que a desta
# máquina) e web/ com tudo o que PASTA_WEB tem agora, menos downloads/.
# O tar é reprodutível (nomes em ordem, donos e datas fixos), e a versão que
# nomeia a pasta de extração é o começo do seu sha256.
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "uso: $0 EXECUTAVEL PASTA_WEB INICIO SAIDA" >&2
  exit 2
fi
exe="$1" web="$2" inicio="$3" saida="$4"

trabalho="$(mktemp -d)"
trap 'rm -rf "$trabalho"' EXIT
raiz="$trabalho/raiz"
mkdir -p "$raiz/bin" "$raiz/lib" "$raiz/web"

strip --strip-all -o "$raiz/bin/quorvi-sdr" "$exe"

# Bibliotecas: o fechamento que o carregador resolve nesta máquina. Cada uma
# é copiada (links seguidos) com o nome pelo qual é pedida.
carregador=""
while read -r linha; do
  case "$linha" in
    *"not found"*)
      echo "biblioteca ausente: $linha" >&2
      exit 1 ;;
    *" => /"*)
      nome="${linha%% =>*}"
      caminho="${linha#*=> }"
      caminho="${caminho%% (*}"
      cp -L "$caminho" "$raiz/lib/$nome" ;;
    /*)
      carregador="${linha%% (*}" ;;
  esac
done < <(ldd "$exe")
if [ -z "$carregador" ]; then
  echo "o executável não pede carregador: $exe" >&2
  exit 1
fi
cp -L "$carregador" "$raiz/lib/ld-linux-x86-64.so.2"
chmod 755 "$raiz/lib/ld-linux-x86-64.so.2"

# As páginas: o que a pasta web tiver (os módulos novos entram sozinhos),
# sem os próprios downloads nem arquivos ocultos.
(cd "$web" && find . -path ./downloads -prune -o -type f ! -name '.*' -print0) |
  (cd "$web" && xargs -0 -r cp --parents -t "$raiz/web")
if [ ! -f "$raiz/web/index.html" ]; then
  echo "a pasta web não tem index.html: $web" >&2
  exit 1
fi

tar -C "$raiz" --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
  --mode='u+rwX,go+rX,go-w' -cf - bin lib web | gzip -n -9 > "$trabalho/carga.tar.gz"
versao="$(sha256sum "$trabalho/carga.tar.gz" | cut -c1-16)"

# A carga começa na linha seguinte à última do script de início.
linha=$(( $(wc -l < "$inicio") + 1 ))
sed -e "s/@VERSAO@/$versao/" -e "s/@LINHA@/$linha/" "$inicio" > "$trabalho/inicio.sh"
if [ "$(wc -l < "$trabalho/inicio.sh")" -ne $((linha - 1)) ]; then
  echo "o script de início mudou de tamanho ao ser preenchido" >&2
  exit 1
fi

mkdir -p "$(dirname "$saida")"
cat "$trabalho/inicio.sh" "$trabalho/carga.tar.gz" > "$trabalho/pronto"
chmod 755 "$trabalho/pronto"
mv -f "$trabalho/pronto" "$saida"
echo "$saida: $(stat -c %s "$saida") bytes, versão $versao"
