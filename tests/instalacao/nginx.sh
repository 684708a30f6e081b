#!/usr/bin/env bash
# The nginx site of the hosted platform: nginx -t accepts it as shipped (with
# a test certificate), and, run on loopback ports in front of a hosted
# quorvi-tela, it terminates TLS, sends X-Forwarded-Proto (so the session
# cookie comes back Secure even when the client claims plain http),
# redirects plain http to https and lets a 20 MiB package body through.
#
#   nginx.sh RAIZ_DO_REPOSITORIO PASTA_BIN
# The machine's own nginx configuration is never read or touched: nginx runs
# with a private prefix, configuration, error log and pid file.
source "$(dirname "$0")/comum.sh"
raiz="$1" bin="$2"
site="$raiz/pacote/nginx-quorvi-sdr.conf"
command -v nginx >/dev/null || falhar "nginx ausente (scripts/dependencias.sh instala)"

cd "$TMP_TESTE"
mkdir -p tls dados temp
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 \
  -keyout tls/plataforma.key -out tls/plataforma.crt 2>/dev/null

# The private main configuration around a site file.
principal() {
  local site_arquivo="$1"
  {
    [ "$(id -u)" -eq 0 ] && echo "user root root;"
    cat <<CONF
worker_processes 1;
pid $TMP_TESTE/nginx.pid;
error_log $TMP_TESTE/erro.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $TMP_TESTE/temp/corpo;
  proxy_temp_path $TMP_TESTE/temp/proxy;
  fastcgi_temp_path $TMP_TESTE/temp/fastcgi;
  uwsgi_temp_path $TMP_TESTE/temp/uwsgi;
  scgi_temp_path $TMP_TESTE/temp/scgi;
  include $site_arquivo;
}
CONF
  } > nginx.conf
}

# 1. The site as shipped, only the certificate paths changed.
sed -e "s#/etc/ssl/quorvi-sdr/#$TMP_TESTE/tls/#" "$site" > site-enviado.conf
principal "$TMP_TESTE/site-enviado.conf"
nginx -t -q -p "$TMP_TESTE" -e "$TMP_TESTE/erro.log" -c "$TMP_TESTE/nginx.conf" ||
  falhar "nginx -t recusou o site: $(cat erro.log)"

# 2. The same site on loopback ports in front of a hosted server.
p_tela="$(porta_livre)" p_tls="$(porta_livre)" p_http="$(porta_livre)"
env -u QUORVI_LOCAL QUORVI_ADMIN_EMAIL=gestao@exemplo.com.br QUORVI_ADMIN_SENHA=senha-de-teste \
  "$bin/quorvi-tela" --host 127.0.0.1 --porta "$p_tela" --web "$raiz/web" \
  --pesquisas dados/pesquisas --cache dados/cache --csv dados/seguranca-rs.csv \
  --revisao dados/revisao.json > tela.out 2> tela.err &
PIDS_TESTE+=($!)
esperar_texto tela.out 60 "tela em http://127.0.0.1:$p_tela" || falhar "quorvi-tela nao subiu: $(cat tela.err)"

sed -e "s#/etc/ssl/quorvi-sdr/#$TMP_TESTE/tls/#" \
    -e "s#listen 443 ssl http2;#listen 127.0.0.1:$p_tls ssl http2;#" \
    -e "s#listen 80;#listen 127.0.0.1:$p_http;#" \
    -e "/listen \[::\]/d" \
    -e "s#http://127.0.0.1:8765#http://127.0.0.1:$p_tela#" "$site" > site-local.conf
grep -q "127.0.0.1:$p_tela" site-local.conf || falhar "proxy_pass do site mudou de forma"
principal "$TMP_TESTE/site-local.conf"
nginx -p "$TMP_TESTE" -e "$TMP_TESTE/erro.log" -c "$TMP_TESTE/nginx.conf" -g "daemon off;" &
PIDS_TESTE+=($!)
esperar_porta "$p_tls" 30 || falhar "nginx nao subiu: $(cat erro.log)"

url="https://127.0.0.1:$p_tls"
# Sign-in through TLS; the client's own X-Forwarded-Proto is replaced.
curl -sk -D cab.txt -o corpo.txt -H 'X-Forwarded-Proto: http' -H 'Content-Type: application/json' \
  --data '{"email": "gestao@exemplo.com.br", "senha": "senha-de-teste"}' "$url/api/login"
grep -q '^HTTP/[0-9.]* 200' cab.txt || falhar "login pelo nginx: $(cat cab.txt corpo.txt)"
grep -qi '^set-cookie: quorvi_sessao=.*; Max-Age=1209600; Secure' cab.txt ||
  falhar "cookie sem Secure atras do TLS: $(cat cab.txt)"
cookie="$(sed -n 's/^[Ss]et-[Cc]ookie: \(quorvi_sessao=[^;]*\);.*/\1/p' cab.txt)"
sessao="$(curl -sk -H "Cookie: $cookie" "$url/api/sessao")"
[ "$sessao" = '{"email": "gestao@exemplo.com.br", "admin": true, "local": false}' ] ||
  falhar "sessao pelo nginx: $sessao"

# Plain http is sent to https.
loc="$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$p_http/login.html")"
case "$loc" in
  "301 https://127.0.0.1/login.html"*) ;;
  *) falhar "http nao redireciona para https: $loc" ;;
esac

# A body of exactly 20 MiB, the largest search package, goes through nginx
# whole: the signed-in import reads all of it and refuses it as a package
# (400 from the server, not 413 or 502 from nginx). One larger than the site
# allows is refused by nginx itself (413).
head -c 20971520 /dev/zero > pacote.zip
status="$(curl -sk -o resposta.txt -w '%{http_code}' -H "Cookie: $cookie" \
  -H 'Content-Type: application/zip' --data-binary @pacote.zip "$url/api/pesquisas/importar")"
[ "$status" = 400 ] && grep -q '^{"erro": ' resposta.txt ||
  falhar "pacote de 20 MiB nao chegou inteiro ao servidor: $status $(cat resposta.txt)"
head -c 23068672 /dev/zero > grande.zip
status="$(curl -sk -o /dev/null -w '%{http_code}' --data-binary @grande.zip "$url/api/pesquisas/importar")"
[ "$status" = 413 ] || falhar "corpo de 22 MiB deveria parar no nginx: $status"

echo "nginx: site aceito por nginx -t; TLS, X-Forwarded-Proto, redirecionamento e limite de corpo conferidos"
