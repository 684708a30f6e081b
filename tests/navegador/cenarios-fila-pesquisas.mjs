// Searches run by the hosted platform itself, from the browser: the admin
// starts one from the new-search form (activities listed from the
// platform's own table, no desktop program anywhere); while it runs a seller
// signed in on another browser starts hers, reads her place in the queue and
// whose search is running; then both finish into the library, hers marked as
// hers. The loopback mirror holds the establishments files until the test
// lets them go, so the first search runs for as long as the test needs.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  FERRAMENTAS, abrirNavegador, capturar, esperar, esperarTexto, iniciarTela, lerJson, pastaTemporaria, portaLivre,
} from './apoio.mjs';
import { escolherAtividade } from './cenarios.mjs';

const ADMIN_EMAIL = 'gestao@exemplo.com.br';
const ADMIN_SENHA = 'Gestao-da-equipe-2026';
const VENDEDORA_EMAIL = 'vendedora@exemplo.com.br';
const VENDEDORA_SENHA = 'Liga-para-clientes-77';

// A loopback mirror of `pasta` whose establishments files are answered only
// once soltar() is called; every file asked for is counted.
async function espelhoComPortao(pasta) {
  let preso = true;
  const esperando = [];
  const pedidos = [];
  const responder = (res, nome) => {
    const arquivo = path.join(pasta, path.basename(nome));
    if (!fs.existsSync(arquivo)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('nao encontrado');
      return;
    }
    const dados = fs.readFileSync(arquivo);
    res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': dados.length });
    res.end(dados);
  };
  const servidor = http.createServer((req, res) => {
    const nome = decodeURIComponent(new URL(req.url, 'http://x').pathname.split('/').pop() || '');
    if (!nome) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('sem indice');
      return;
    }
    pedidos.push(nome);
    if (preso && nome.startsWith('Estabelecimentos')) esperando.push(() => responder(res, nome));
    else responder(res, nome);
  });
  await new Promise((r) => servidor.listen(0, '127.0.0.1', r));
  return {
    base: `http://127.0.0.1:${servidor.address().port}`,
    pedidos,
    esperando: () => esperando.length,
    soltar() {
      preso = false;
      for (const f of esperando.splice(0)) f();
    },
    async fechar() {
      servidor.closeAllConnections?.();
      await new Promise((r) => servidor.close(() => r()));
    },
  };
}

async function entrar(p, url, email, senha) {
  await p.goto(url + '/login.html');
  await p.fill('#email', email);
  await p.fill('#senha', senha);
  await p.click('#entrar');
  await p.waitForURL(url + '/');
}

async function pedirPesquisa(p, nome, limite) {
  await p.fill('#p-nome', nome);
  await p.fill('#p-limite', String(limite));
  await escolherAtividade(p, 'vigilância', '8011101');
  await p.click('#p-iniciar');
}

async function filaNaPlataforma(ctx) {
  const gerador = path.join(FERRAMENTAS, 'gerar-registro');
  if (!fs.existsSync(gerador)) return `gerar-registro ausente em ${FERRAMENTAS}`;
  const arquivos = pastaTemporaria('quorvi-registro-');
  ctx.limpar(() => fs.rmSync(arquivos, { recursive: true, force: true }));
  const gerado = spawnSync(gerador, ['--saida', arquivos, '--escala', 'teste'], { encoding: 'utf8' });
  assert.equal(gerado.status, 0, `gerar-registro falhou: ${gerado.stderr}`);
  const espelho = await espelhoComPortao(arquivos);
  ctx.limpar(() => espelho.fechar());

  const pasta = pastaTemporaria();
  ctx.limpar(() => fs.rmSync(pasta, { recursive: true, force: true }));
  const tela = await iniciarTela(pasta, {
    QUORVI_ADMIN_EMAIL: ADMIN_EMAIL, QUORVI_ADMIN_SENHA: ADMIN_SENHA, QUORVI_ESPELHO: espelho.base,
  });
  ctx.limpar(() => tela.parar());
  // The activity table is read at start, before anyone asks.
  await esperar(() => fs.existsSync(path.join(pasta, 'cache', '2026-09-14', 'Cnaes.zip')), 'a tabela de CNAE lida na partida', 20000);
  // No desktop program: the page looks for one where nothing listens.
  const semAgente = `http://127.0.0.1:${await portaLivre()}`;
  const vista = `${tela.url}/?vista=pesquisas&agente=${encodeURIComponent(semAgente)}`;

  const navAdmin = await abrirNavegador();
  ctx.limpar(() => navAdmin.fechar());
  const admin = await navAdmin.pagina();
  await entrar(admin, tela.url, ADMIN_EMAIL, ADMIN_SENHA);
  const criada = await admin.evaluate(async ([email, senha]) => {
    const r = await fetch('/api/usuarios', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email, senha }),
    });
    return r.status;
  }, [VENDEDORA_EMAIL, VENDEDORA_SENHA]);
  assert.equal(criada, 201);

  await admin.goto(vista);
  await esperarTexto(admin.locator('#agente-selo'), 'Não encontrado');
  // The form runs the search here unless the person picks the program.
  assert.equal(await admin.locator('#p-onde').isVisible(), true);
  assert.equal(await admin.locator('input[name="onde"][value="plataforma"]').isChecked(), true);
  await esperarTexto(admin.locator('#form-onde'), 'Roda aqui na plataforma');
  await pedirPesquisa(admin, 'Vigilância da gestão', 5);
  await esperarTexto(admin.locator('#form-msg'), 'Pesquisa iniciada');
  await esperarTexto(admin.locator('#job-estado'), 'Lendo o cadastro para “Vigilância da gestão”');
  await esperarTexto(admin.locator('#job-dono'), 'Pedida por você');
  await esperar(() => espelho.esperando() > 0, 'a primeira pesquisa esperando o espelho', 20000);

  // The seller, on her own browser, while the admin's search runs.
  const navVendedora = await abrirNavegador();
  ctx.limpar(() => navVendedora.fechar());
  const vendedora = await navVendedora.pagina();
  await entrar(vendedora, tela.url, VENDEDORA_EMAIL, VENDEDORA_SENHA);
  await vendedora.goto(vista);
  await esperarTexto(vendedora.locator('#job-dono'), `Pedida por ${ADMIN_EMAIL}`);
  // The form stays usable while another search runs.
  assert.equal(await vendedora.locator('#p-iniciar').isDisabled(), false);
  await pedirPesquisa(vendedora, 'Vigilância da vendedora', 3);
  await esperarTexto(vendedora.locator('#form-msg'), 'entrou na fila na posição 1');
  const minhaNaFila = vendedora.locator('#job-fila-lista li').first();
  await esperarTexto(minhaNaFila, '1º · “Vigilância da vendedora”');
  await esperarTexto(minhaNaFila, 'sua pesquisa');
  await capturar(vendedora, 'plataforma-fila-de-pesquisas', { tela: true });
  // The admin's page shows whose search waits.
  await esperarTexto(admin.locator('#job-fila-lista li').first(), `de ${VENDEDORA_EMAIL}`, 10000);
  const indiceArquivo = path.join(pasta, 'pesquisas', 'indice.json');
  assert.equal(lerJson(indiceArquivo).pesquisas.length, 1, 'a pesquisa na fila ainda não tem entrada');

  espelho.soltar();
  // Hers runs right after the admin's and ends in the library, opened.
  const linha = vendedora.locator('#lista-pesquisas .pesquisa', { hasText: 'Vigilância da vendedora' });
  await esperarTexto(linha, 'Pronta', 120000);
  await esperarTexto(linha, 'Pedida por você');
  await esperarTexto(vendedora.locator('#job-estado'), 'concluída', 30000);
  await esperarTexto(vendedora.locator('#job-dono'), 'Pedida por você');
  assert.equal(await vendedora.locator('#job-fila').isVisible(), false);
  const daGestao = vendedora.locator('#lista-pesquisas .pesquisa', { hasText: 'Vigilância da gestão' });
  await esperarTexto(daGestao, 'Pronta');
  await esperarTexto(daGestao, `Pedida por ${ADMIN_EMAIL}`);
  await capturar(vendedora, 'plataforma-fila-concluida', { tela: true });

  const indice = lerJson(indiceArquivo);
  const porNome = Object.fromEntries(indice.pesquisas.map((e) => [e.nome, e]));
  assert.equal(porNome['Vigilância da vendedora'].dono, VENDEDORA_EMAIL);
  assert.equal(porNome['Vigilância da gestão'].dono, ADMIN_EMAIL);
  assert.equal(porNome['Vigilância da vendedora'].situacao, 'pronta');
  assert.equal(indice.aberta, porNome['Vigilância da vendedora'].id);
  // One download of each file served both searches.
  const contagem = new Map();
  for (const nome of espelho.pedidos) contagem.set(nome, (contagem.get(nome) || 0) + 1);
  for (const [nome, n] of contagem) assert.equal(n, 1, `${nome} pedido ${n} vezes`);
  assert.deepEqual(admin.falhasDeScript, [], 'erros de script na página da gestão');
  assert.deepEqual(vendedora.falhasDeScript, [], 'erros de script na página da vendedora');
}

export const cenarios = [
  { nome: 'plataforma: pesquisas na própria plataforma, em fila, de duas pessoas', executar: filaNaPlataforma },
];
