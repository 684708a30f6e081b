// Mends found trying the whole product, seen in the browser: the exports
// offered only with an approved company and under a readable name; a note
// typed on a company still "nova" kept as a draft of this browser (across a
// reload) until a status takes it, and the list's marks of notes and drafts;
// no keyboard hints at phone widths; the whole-search passes with "Parar",
// shown only on their own search, their reasons in words and no service
// address; the enrichment panel that asks for no record it knows is not
// there; and the platform's page that looks for the desktop program less
// and less often, then stops until the person comes back.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  abrirNavegador, capturar, csvResultado, esperar, esperarTexto, iniciarServicosFalsos, iniciarTela,
  pastaTemporaria, portaLivre,
} from './apoio.mjs';
import {
  EMPRESA_GAUCHA, contarLinhas, linha, pastaAberta, pastaComFila, prepararCenario, revisoesEmDisco,
} from './cenarios.mjs';

const ESCOLTA = { ...EMPRESA_GAUCHA, cnpj: '22333444000172', razao_social: 'ESCOLTA SUL LTDA', nome_fantasia: '' };
const GUARDA = { ...EMPRESA_GAUCHA, cnpj: '33444555000163', razao_social: 'GUARDA NORTE LTDA', nome_fantasia: '' };
const VIGIA = { ...EMPRESA_GAUCHA, cnpj: '44555666000172', razao_social: 'VIGIA PAMPA LTDA', nome_fantasia: '' };
const QUATRO = [EMPRESA_GAUCHA, ESCOLTA, GUARDA, VIGIA];

const CHAVE_RASCUNHOS = 'quorvi.rascunhos.';

// ------------------------------------------------------------------ queue

async function exportarRascunhosECelular(ctx) {
  const pasta = pastaComFila([EMPRESA_GAUCHA, ESCOLTA, GUARDA]);
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/');
  await contarLinhas(p, 3);
  await p.uncheck('#avancar');

  // No approved company: the exports are shown, not offered.
  for (const id of ['#exportar-xlsx', '#exportar']) {
    assert.equal(await p.getAttribute(id, 'aria-disabled'), 'true', id);
    assert.equal(await p.getAttribute(id, 'href'), null, id);
  }

  // A note on a company still "nova": "Salvar nota" keeps it as a draft of
  // this browser; the reviews file stays as it was.
  await linha(p, EMPRESA_GAUCHA.cnpj).click();
  await p.fill('#nota', 'Ligar depois das 14h');
  await p.locator('#nota').press('Control+Enter');
  await esperarTexto(p.locator('#revisao-msg'), 'Nota guardada como rascunho neste navegador');
  assert.deepEqual(revisoesEmDisco(pasta), {});
  await esperar(async () => (await linha(p, EMPRESA_GAUCHA.cnpj).locator('.marca-rascunho').count()) === 1, 'marca de rascunho');

  // A reload keeps it: the editor, the mark and the words.
  await p.reload();
  await contarLinhas(p, 3);
  await esperar(async () => (await linha(p, EMPRESA_GAUCHA.cnpj).locator('.marca-rascunho').count()) === 1, 'marca depois de recarregar');
  await linha(p, EMPRESA_GAUCHA.cnpj).click();
  assert.equal(await p.inputValue('#nota'), 'Ligar depois das 14h');
  await esperarTexto(p.locator('#nota-dica'), 'guardado neste navegador');
  await capturar(p, 'arremates-rascunho', { tela: true });

  // The status takes the note with it: the draft goes, the row marks a note.
  await p.click('.botao-status[data-status="apta"]');
  await esperar(() => revisoesEmDisco(pasta)[EMPRESA_GAUCHA.cnpj]?.nota === 'Ligar depois das 14h', 'nota gravada com o status');
  await esperar(async () => (await linha(p, EMPRESA_GAUCHA.cnpj).locator('.marca-nota').count()) === 1, 'marca de nota');
  assert.equal(await linha(p, EMPRESA_GAUCHA.cnpj).locator('.marca-rascunho').count(), 0);
  assert.equal(await linha(p, ESCOLTA.cnpj).locator('.marca-nota, .marca-rascunho').count(), 0);
  const rascunhos = await p.evaluate((prefixo) => Object.keys(window.localStorage).filter((k) => k.startsWith(prefixo)), CHAVE_RASCUNHOS);
  assert.deepEqual(rascunhos, []);

  // One approved company: both exports offered, under the search's name.
  const id = path.basename(pastaAberta(pasta));
  const nome = `aptas-seguranca-no-rs-${id.slice(0, 8)}-${id.slice(8, 14)}`;
  assert.equal(await p.getAttribute('#exportar', 'href'), '/api/aptas.csv');
  assert.equal(await p.getAttribute('#exportar-xlsx', 'href'), '/api/aptas.xlsx');
  assert.equal(await p.getAttribute('#exportar', 'aria-disabled'), 'false');
  assert.equal(await p.getAttribute('#exportar', 'download'), `${nome}.csv`);
  assert.equal(await p.getAttribute('#exportar-xlsx', 'download'), `${nome}.xlsx`);
  await capturar(p, 'arremates-fila', { tela: true });

  // Phone width: no keyboard to hint at.
  assert.equal(await p.locator('.botao-status[data-status="apta"] kbd').isVisible(), true);
  await p.setViewportSize({ width: 390, height: 844 });
  assert.equal(await p.locator('.botao-status[data-status="apta"] kbd').isVisible(), false);
  assert.equal(await p.locator('#desfazer kbd').isVisible(), false);
  assert.equal(await p.getAttribute('#nota', 'placeholder'), 'Observações');
  await capturar(p, 'arremates-celular', { tela: true });
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ passes

const ID_A = '20260920100500-rs-alfa';
const ID_B = '20260921100500-rs-beta';

// A library of two ready searches of four companies each; Alfa is open.
function bibliotecaDeDuas() {
  const pasta = pastaTemporaria();
  const raiz = path.join(pasta, 'pesquisas');
  const entrada = (id, nome) => ({
    id, nome, uf: 'RS', limite: 50, cnaes: ['8011101'], portes: ['03', '05'], empresas: 4, situacao: 'pronta',
    criado_em: '2026-09-20T13:05:00+00:00',
  });
  for (const id of [ID_A, ID_B]) {
    fs.mkdirSync(path.join(raiz, id), { recursive: true });
    fs.writeFileSync(path.join(raiz, id, 'seguranca-rs.csv'), csvResultado(QUATRO));
  }
  fs.writeFileSync(path.join(raiz, 'indice.json'), JSON.stringify({
    aberta: ID_A, pesquisas: [entrada(ID_B, 'Beta'), entrada(ID_A, 'Alfa')],
  }, null, 2));
  return pasta;
}

const passada = (p, tipo) => p.locator(`.passada[data-passada="${tipo}"]`);
const secao = (p, tipo) => p.locator(`#enriquecimento-${tipo}`);
const acao = (p, tipo) => p.locator(`#detalhe-acoes button[data-tipo="${tipo}"]`);

async function abrirFila(p, url) {
  const marcas = p.waitForResponse((r) => new URL(r.url()).pathname === '/api/enriquecimento');
  await p.goto(url + '/');
  await contarLinhas(p, 4);
  await marcas;
}

async function abrirPesquisa(p, url, id) {
  const r = await p.evaluate(async (corpo) => (await fetch('/api/pesquisas/abrir', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: corpo,
  })).status, JSON.stringify({ id }));
  assert.equal(r, 200);
  await abrirFila(p, url);
}

async function passadasEPaineis(ctx) {
  const respostas = pastaTemporaria('quorvi-servicos-');
  ctx.limpar(() => fs.rmSync(respostas, { recursive: true, force: true }));
  fs.mkdirSync(path.join(respostas, 'receita'));
  for (const e of QUATRO) {
    fs.writeFileSync(path.join(respostas, 'receita', `${e.cnpj}.json`),
      JSON.stringify({ cnpj: e.cnpj, razao_social: e.razao_social, descricao_situacao_cadastral: 'ATIVA' }));
  }
  const servicos = await iniciarServicosFalsos(respostas);
  ctx.limpar(() => servicos.parar());
  // Zondra is not running at its address.
  const semZondra = `http://127.0.0.1:${await portaLivre()}`;
  const pasta = bibliotecaDeDuas();
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true,
    pasta,
    ambiente: { QUORVI_FONTE: servicos.base, ZONDRA_URL: semZondra, QUORVI_RITMO_REVALIDAR: '1.5' },
  });
  const p = await navegador.pagina();
  const leituras = [];
  const recusas = [];
  p.on('request', (r) => {
    const u = new URL(r.url());
    if (['/api/revalidar', '/api/zondra'].includes(u.pathname)) leituras.push(u.pathname + u.search);
  });
  p.on('response', (r) => {
    if (r.status() === 404) recusas.push(r.url());
  });
  await abrirFila(p, tela.url);
  await p.uncheck('#avancar');

  // Opening a panel of a company without a record asks nothing: the marks
  // say there is none.
  await linha(p, EMPRESA_GAUCHA.cnpj).click();
  await acao(p, 'revalidacao').click();
  await esperarTexto(secao(p, 'revalidacao'), 'Esta empresa ainda não foi conferida na Minha Receita.');
  await acao(p, 'zondra').click();
  await esperarTexto(secao(p, 'zondra'), 'Ainda não há pesquisa web desta empresa.');
  await linha(p, ESCOLTA.cnpj).click();
  await esperarTexto(secao(p, 'revalidacao'), 'ainda não foi conferida');
  assert.deepEqual(leituras, []);
  assert.deepEqual(recusas, [], 'nenhum 404 no console');

  // Zondra away: said in words, without its address.
  await secao(p, 'zondra').getByRole('button', { name: 'Pesquisar na web agora' }).click();
  await esperarTexto(secao(p, 'zondra').locator('.caixa-erro'), 'não está respondendo');
  assert.ok(!(await secao(p, 'zondra').textContent()).includes('127.0.0.1'), 'sem o endereço do serviço');

  // The whole-search revalidation, one company every 1.5 s: its button
  // counts the companies checked.
  await p.locator('.enriquecer > summary').click();
  await passada(p, 'revalidacao').getByRole('button', { name: 'Revalidar as que faltam' }).click();
  const parar = passada(p, 'revalidacao').locator('button[data-acao="parar"]');
  await esperar(() => parar.isVisible(), 'botão Parar');
  await esperar(async () => /^ · Receita [1-3]\/4$/.test(await p.locator('.enriquecer-resumo').textContent()), 'Receita n/4');
  await capturar(p, 'arremates-passada-rodando', { tela: true });

  // Another search opened while it runs: its progress is not shown there;
  // the block says a pass runs elsewhere and can stop it.
  await abrirPesquisa(p, tela.url, ID_B);
  await p.locator('.enriquecer > summary').click();
  await esperarTexto(passada(p, 'revalidacao').locator('.passada-alheia'), 'rodando em outra pesquisa');
  assert.equal(await passada(p, 'revalidacao').locator('.passada-progresso').isVisible(), false);
  assert.equal(await p.locator('.enriquecer-resumo').textContent(), '');
  assert.equal(await passada(p, 'revalidacao').getByRole('button', { name: 'Revalidar as que faltam' }).isDisabled(), true);
  await capturar(p, 'arremates-passada-alheia', { tela: true });
  await passada(p, 'revalidacao').locator('button[data-acao="parar"]').click();
  await esperar(async () => !(await passada(p, 'revalidacao').locator('.passada-alheia').isVisible()), 'passada parada', 15000);
  // Its end belongs to Alfa: nothing of it here.
  assert.equal(await passada(p, 'revalidacao').locator('.passada-fim').textContent(), '');
  assert.equal(fs.existsSync(path.join(pasta, 'pesquisas', ID_B, 'revalidacao')), false);

  // Back on Alfa: stopped between two companies, the reason in words.
  await abrirPesquisa(p, tela.url, ID_A);
  await p.locator('.enriquecer > summary').click();
  const fim = await esperarTexto(passada(p, 'revalidacao').locator('.passada-fim'), 'parada a pedido');
  const feitas = fs.readdirSync(path.join(pasta, 'pesquisas', ID_A, 'revalidacao')).filter((n) => n.endsWith('.json')).length;
  assert.ok(feitas >= 1 && feitas < 4, `registros: ${feitas}`);
  assert.ok(fim.startsWith(`Parou em ${feitas} de 4`), fim);

  // The web-search pass with Zondra away stops at once, in words.
  await passada(p, 'zondra').getByRole('button', { name: 'Pesquisar as que faltam' }).click();
  const fimWeb = await esperarTexto(passada(p, 'zondra').locator('.passada-fim'), 'Parou em 1 de 4');
  assert.ok(fimWeb.includes('não está respondendo'), fimWeb);
  assert.ok(!(await passada(p, 'zondra').textContent()).includes('127.0.0.1'), 'sem o endereço do serviço');
  await capturar(p, 'arremates-passadas-fim', { alvo: p.locator('.enriquecer-painel') });
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ the platform looks for the program

const ADMIN = { QUORVI_ADMIN_EMAIL: 'gestao@exemplo.com.br', QUORVI_ADMIN_SENHA: 'senha-da-gestao-123' };

async function procuraDoProgramaUmaVez(ctx) {
  const pasta = pastaComFila([EMPRESA_GAUCHA]);
  ctx.limpar(() => fs.rmSync(pasta, { recursive: true, force: true }));
  const plataforma = await iniciarTela(pasta, ADMIN);
  ctx.limpar(() => plataforma.parar());
  const nav = await abrirNavegador();
  ctx.limpar(() => nav.fechar());
  const p = await nav.pagina();
  await p.goto(plataforma.url + '/login.html');
  await p.fill('#email', ADMIN.QUORVI_ADMIN_EMAIL);
  await p.fill('#senha', ADMIN.QUORVI_ADMIN_SENHA);
  await p.click('#entrar');
  await p.waitForURL(plataforma.url + '/');

  const nada = `http://127.0.0.1:${await portaLivre()}`;
  let tentativas = 0;
  let falhas = 0;
  p.on('request', (r) => { if (r.url().startsWith(nada)) tentativas += 1; });
  p.on('requestfailed', (r) => { if (r.url().startsWith(nada)) falhas += 1; });
  // The page's clock runs ten minutes here in a few seconds.
  await p.clock.install();
  await p.goto(`${plataforma.url}/?vista=pesquisas&agente=${encodeURIComponent(nada)}`);
  await esperarTexto(p.locator('#agente-selo'), 'Não encontrado');
  for (let i = 0; i < 40; i += 1) {
    await p.clock.runFor(15000);
    await esperar(() => falhas === tentativas, 'a procura em curso termina');
  }
  // Each try is a refused connection on the console: one, and no more by
  // itself, even when the page comes back into view.
  assert.equal(tentativas, 1, `tentativas: ${tentativas}`);
  await esperarTexto(p.locator('#agente-texto'), 'a página não procura de novo sozinha');
  await p.evaluate(() => {
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await p.clock.runFor(15000);
  assert.equal(tentativas, 1, 'sem nova procura ao voltar à página');
  await p.click('#agente-procurar');
  await esperar(() => tentativas === 2 && falhas === 2, 'procura pelo botão');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'arremates: exportar só com aptas, rascunho de nota guardado no navegador, celular sem teclas', executar: exportarRascunhosECelular },
  { nome: 'arremates: passadas com Parar, só na sua pesquisa, painéis sem 404 nem endereço de serviço', executar: passadasEPaineis },
  { nome: 'arremates: a plataforma procura o programa uma vez e só de novo a pedido', executar: procuraDoProgramaUmaVez },
];
