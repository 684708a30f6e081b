#!/usr/bin/env bash
# Runs the Linux desktop download inside a minimal Debian root made with
# debootstrap (variant minbase: no development packages, none of the
# program's libraries), to show that the file carries what it needs.
#
#   tools/testar-download-debian.sh [SUITE]     (default: bookworm)
#
# The download is taken from build/downloads/ (QUORVI_BUILD names another
# build folder).
#
# An older suite (bullseye, glibc 2.31) shows that the carried libc and
# loader make it independent of the system's glibc. Needs root, debootstrap
# and the Debian mirror of this machine's apt sources (or ESPELHO_DEBIAN).
# Takes a few minutes; the root is removed at the end.
set -euo pipefail

suite="${1:-bookworm}"
raiz_repo="$(cd "$(dirname "$0")/.." && pwd)"
download="${QUORVI_BUILD:-$raiz_repo/build}/downloads/Quorvi-SDR-linux"
[ -f "$download" ] || { echo "falta $download: rode o build" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "precisa de root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "falta debootstrap (scripts/dependencias.sh)" >&2; exit 1; }

espelho="${ESPELHO_DEBIAN:-}"
if [ -z "$espelho" ]; then
  espelho="$(sed -n 's/^URIs: *\([^ ]*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)"
fi
if [ -z "$espelho" ]; then
  espelho="$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)"
fi
[ -n "$espelho" ] || { echo "espelho Debian desconhecido: defina ESPELHO_DEBIAN" >&2; exit 1; }

r="$(mktemp -d /var/tmp/quorvi-debian-XXXXXX)"
pid=""
limpar() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
  umount "$r/proc" 2>/dev/null || true
  rm -rf --one-file-system "$r"
}
trap limpar EXIT

echo "debootstrap $suite (minbase) em $r"
debootstrap --variant=minbase "$suite" "$r" "$espelho" > "$r.log" 2>&1 ||
  { tail -20 "$r.log" >&2; rm -f "$r.log"; exit 1; }
rm -f "$r.log"

libc="$(chroot "$r" dpkg-query -W -f '${Version}' libc6)"
dev="$(chroot "$r" dpkg-query -W -f '${Package}\n' | grep -E -- '-dev$' || true)"
[ -z "$dev" ] || { echo "a raiz tem pacotes de desenvolvimento: $dev" >&2; exit 1; }
for lib in libcurl.so.4 libzip.so.4 libsqlite3.so.0 libisal.so.2 libutf8proc.so.2; do
  if chroot "$r" sh -c "ls /usr/lib/*/$lib /lib/*/$lib" >/dev/null 2>&1; then
    echo "a raiz já tem $lib: o teste não provaria nada" >&2
    exit 1
  fi
done

mount -t proc proc "$r/proc"
mkdir -p "$r/root/vazia" "$r/root/casa"
cp "$download" "$r/root/vazia/Quorvi-SDR-linux"
chmod 755 "$r/root/vazia/Quorvi-SDR-linux"
porta="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
chroot "$r" /usr/bin/env -i HOME=/root/casa PATH=/usr/bin:/bin PORT="$porta" \
  sh -c 'cd /root/vazia && exec ./Quorvi-SDR-linux' > "$r/root/saida" 2> "$r/root/erros" &
pid=$!

for ((i = 0; i < 600; i++)); do
  grep -q "tela em http://127.0.0.1:$porta" "$r/root/saida" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$r/root/erros" >&2; exit 1; }
  sleep 0.1
done
grep -q "tela em" "$r/root/saida" || { echo "não subiu: $(cat "$r/root/erros")" >&2; exit 1; }

curl -s "http://127.0.0.1:$porta/" | cmp -s - "$raiz_repo/web/index.html" ||
  { echo "GET / não serviu index.html" >&2; exit 1; }
modo="$(curl -s "http://127.0.0.1:$porta/api/modo")"
[ "$modo" = '{"local": true}' ] || { echo "/api/modo: $modo" >&2; exit 1; }

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || { echo "terminou com $status: $(cat "$r/root/erros")" >&2; exit 1; }
echo "ok: Debian $suite (libc6 $libc, sem pacotes -dev): o download subiu, serviu / e /api/modo e parou com 0 no SIGTERM"
