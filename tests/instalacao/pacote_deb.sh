#!/usr/bin/env bash
# The Debian package: cpack builds it from the build folder; dpkg-deb shows
# the programs and pages under /opt/quorvi-sdr, the command on the PATH, the
# desktop entry, the service (its unit accepted by systemd-analyze verify),
# the root-only settings file and computed library dependencies. The
# launcher, run from the unpacked package with an empty HOME, serves the
# packaged pages in local mode, stops on SIGTERM and writes nothing under
# the installation root.
#
#   pacote_deb.sh PASTA_DE_BUILD RAIZ_DO_REPOSITORIO
source "$(dirname "$0")/comum.sh"
build="$1" raiz="$2"

cd "$TMP_TESTE"
cpack -G DEB -B "$TMP_TESTE/pacote" --config "$build/CPackConfig.cmake" > cpack.log 2>&1 ||
  falhar "cpack: $(tail -20 cpack.log)"
deb="$(ls pacote/quorvi-sdr_*_amd64.deb)"

dpkg-deb --info "$deb" > info.txt
grep -q '^ Package: quorvi-sdr$' info.txt || falhar "nome do pacote: $(cat info.txt)"
depende="$(sed -n 's/^ Depends: //p' info.txt)"
for lib in libc6 libcurl4 libzip4 libsqlite3-0 libssl3 libutf8proc2 libisal2 libstdc++6; do
  case ", $depende," in
    *", $lib "*|*", $lib,"*) ;;
    *) falhar "dependencia $lib ausente de: $depende" ;;
  esac
done
dpkg-deb --info "$deb" conffiles | grep -qx '/etc/quorvi-sdr/plataforma.env' ||
  falhar "plataforma.env nao e conffile"

dpkg-deb --contents "$deb" > conteudo.txt
tem() { grep -qE -- "$1" conteudo.txt || falhar "falta no pacote: $1"; }
for prog in quorvi-sdr quorvi-tela quorvi-prospeccao; do
  tem "^-rwxr-xr-x root/root .* \./opt/quorvi-sdr/bin/$prog$"
done
tem ' \./usr/bin/quorvi-sdr -> /opt/quorvi-sdr/bin/quorvi-sdr$'
tem ' \./opt/quorvi-sdr/data -> /var/lib/quorvi-sdr$'
tem ' \./opt/quorvi-sdr/web/downloads/Quorvi-SDR-linux$'
tem ' \./usr/share/applications/quorvi-sdr\.desktop$'
tem ' \./lib/systemd/system/quorvi-tela\.service$'
tem '^-rw------- root/root .* \./etc/quorvi-sdr/plataforma\.env$'
# Every page of the web folder, whatever it holds now.
while IFS= read -r -d '' f; do
  tem " \./opt/quorvi-sdr/web/${f#./}$"
done < <(cd "$raiz/web" && find . -path ./downloads -prune -o -type f ! -name '.*' -print0)

if command -v desktop-file-validate >/dev/null; then
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/applications/quorvi-sdr.desktop > entrada.desktop
  desktop-file-validate entrada.desktop || falhar "entrada de menu invalida"
fi

# The package unpacked into a folder of its own: /opt/quorvi-sdr becomes
# $r/opt/quorvi-sdr, which the programs find as their installation root.
r="$TMP_TESTE/raiz"
mkdir -p "$r"
dpkg-deb -x "$deb" "$r"
grep -q '^Exec=/opt/quorvi-sdr/bin/quorvi-sdr$' "$r/usr/share/applications/quorvi-sdr.desktop" ||
  falhar "a entrada de menu nao inicia o programa de mesa"

sed "s#/opt/quorvi-sdr/#$r/opt/quorvi-sdr/#g" "$r/lib/systemd/system/quorvi-tela.service" > quorvi-tela.service
systemd-analyze verify "$TMP_TESTE/quorvi-tela.service" > verify.txt 2>&1 ||
  falhar "systemd-analyze verify recusou a unidade: $(cat verify.txt)"

touch marco
sleep 1
mkdir -p casa falso
printf '#!/bin/sh\nprintf "%%s" "$1" > "$HOME/aberto"\n' > falso/xdg-open
chmod +x falso/xdg-open
porta="$(porta_livre)"
env -i HOME="$TMP_TESTE/casa" PATH="$TMP_TESTE/falso:/usr/bin:/bin" PORT="$porta" \
  "$r/opt/quorvi-sdr/bin/quorvi-sdr" > sdr.out 2> sdr.err &
pid=$!
PIDS_TESTE+=($pid)
esperar_texto sdr.out 60 "tela em http://127.0.0.1:$porta" || falhar "programa de mesa nao subiu: $(cat sdr.err)"
curl -s "http://127.0.0.1:$porta/" | cmp -s - "$raiz/web/index.html" || falhar "GET / nao serviu as paginas do pacote"
modo="$(curl -s "http://127.0.0.1:$porta/api/modo")"
[ "$modo" = '{"local": true}' ] || falhar "/api/modo: $modo"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || falhar "programa de mesa terminou com $status ao SIGTERM: $(cat sdr.err)"
[ -d casa/Quorvi-SDR ] || falhar "pasta Quorvi-SDR nao criada na casa"
escritos="$(find "$r" -newer marco)"
[ -z "$escritos" ] || falhar "escrito na raiz de instalacao: $escritos"

echo "pacote: $(stat -c %s "$deb") bytes; $depende"
