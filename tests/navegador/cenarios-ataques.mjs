// Pages of another origin against the hosted platform: the administrator is
// signed in, and a page on another port of the same machine (same site, so
// the browser sends the session cookie with its requests) submits a form that
// would create an access. It is refused with 403 and nothing changes. (An
// image of such a page that asks for a refresh is refused the same way, by
// its Sec-Fetch-Site; the browser hides that answer from the page, so the
// integration tests check it on the wire.)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { abrirNavegador, iniciarTela, pastaTemporaria } from './apoio.mjs';

const ADMIN_EMAIL = 'gestao@exemplo.com.br';
const ADMIN_SENHA = 'senha-da-gestao-123';

// A page server on a free loopback port that answers every request with
// `html`. Gives { url, parar() }.
async function paginaDeOutraOrigem(html) {
  const servidor = http.createServer((_, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  await new Promise((r) => servidor.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${servidor.address().port}`,
    parar: () => new Promise((r) => servidor.close(r)),
  };
}

async function formularioDeOutraOrigem(ctx) {
  const pasta = pastaTemporaria();
  ctx.limpar(() => fs.rmSync(pasta, { recursive: true, force: true }));
  const tela = await iniciarTela(pasta, { QUORVI_ADMIN_EMAIL: ADMIN_EMAIL, QUORVI_ADMIN_SENHA: ADMIN_SENHA });
  ctx.limpar(() => tela.parar());

  // A text/plain form whose one field, name "=" value, reads as a JSON body.
  const campo = '{"email": "intruso@exemplo.com", "senha": "senha-do-intruso", "x": "';
  const html = `<!doctype html><meta charset="utf-8">
<form id="f" method="POST" action="${tela.url}/api/usuarios" enctype="text/plain">
<input type="hidden" name='${campo}' value='"}'></form>
<script>setTimeout(() => document.getElementById('f').submit(), 300);</script>`;
  const outra = await paginaDeOutraOrigem(html);
  ctx.limpar(() => outra.parar());

  const navegador = await abrirNavegador();
  ctx.limpar(() => navegador.fechar());
  const p = await navegador.pagina();
  await p.goto(tela.url + '/login.html');
  await p.fill('#email', ADMIN_EMAIL);
  await p.fill('#senha', ADMIN_SENHA);
  await p.click('#entrar');
  await p.waitForURL(tela.url + '/');

  const formulario = p.waitForResponse((r) => r.url() === tela.url + '/api/usuarios' && r.request().method() === 'POST');
  await p.goto(outra.url + '/');
  const rf = await formulario;
  assert.equal(rf.status(), 403, 'o formulário de outra origem não cria acesso');
  assert.deepEqual(await rf.json(), { erro: 'origem nao permitida' });
  const enviados = await rf.request().allHeaders();
  assert.match(enviados.cookie || '', /quorvi_sessao=/, 'o navegador mandou o cookie: só a origem impediu');

  // The same administrator on the platform's own page still creates accesses.
  await p.goto(tela.url + '/');
  const lista = await p.evaluate(async () => (await fetch('/api/usuarios')).json());
  assert.deepEqual(lista.map((u) => u.email), [ADMIN_EMAIL]);
  const criado = await p.evaluate(async () => {
    const r = await fetch('/api/usuarios', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'vendas@exemplo.com.br', senha: 'senha-do-time-1' }),
    });
    return r.status;
  });
  assert.equal(criado, 201);
}

export const cenarios = [
  { nome: 'ataques: formulário de outra origem contra a plataforma entrada', executar: formularioDeOutraOrigem },
];
