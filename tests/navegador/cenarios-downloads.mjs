// The number of downloads at once in the new-search form: offered only when
// the server's QUORVI_DOWNLOADS leaves the choice to the request, and the
// value chosen is the one the job uses (seen from the mirror: the files it
// asks for at once while the first one it needs is held open).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { capturar, esperar, esperarTexto, iniciarEspelho, pastaTemporaria, zipCnaes } from './apoio.mjs';
import { escolherAtividade, prepararCenario, TABELA_CNAES } from './cenarios.mjs';

// A mirror that answers Cnaes.zip (the activity search needs it) and holds
// every other request open, so a started job stays on its first downloads.
async function espelhoPreso(ctx) {
  const arquivos = pastaTemporaria('quorvi-espelho-');
  ctx.limpar(() => fs.rmSync(arquivos, { recursive: true, force: true }));
  fs.writeFileSync(path.join(arquivos, 'Cnaes.zip'), zipCnaes(TABELA_CNAES));
  const espelho = await iniciarEspelho({ pasta: arquivos, reter: (nome) => nome !== 'Cnaes.zip' });
  ctx.limpar(() => espelho.fechar());
  return espelho;
}

// Opens the library view and waits for the page to have asked the server
// whether the form may offer the choice.
async function abrirBiblioteca(p, url) {
  const consulta = p.waitForResponse((r) => new URL(r.url()).pathname === '/api/downloads');
  await p.goto(url + '/?vista=pesquisas');
  const resposta = await consulta;
  assert.equal(resposta.status(), 200);
  return resposta.json();
}

// Fills the form and starts the search; gives the body of POST /api/pesquisas.
async function iniciar(p, nome) {
  await p.fill('#p-nome', nome);
  await escolherAtividade(p, 'vigilância', '8011101');
  const envio = p.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/pesquisas');
  await p.click('#p-iniciar');
  const corpo = JSON.parse((await envio).postData());
  await esperarTexto(p.locator('#form-msg'), 'Pesquisa iniciada');
  return corpo;
}

// The register files the job asked for (the activity search's Cnaes.zip
// aside), once it has asked for `n` of them and a moment later, to see that
// no more follow. The connections race: the order is not theirs to keep.
async function pedidosDoJob(espelho, n) {
  const doJob = () => espelho.pedidos.filter((nome) => nome !== 'Cnaes.zip');
  await esperar(() => doJob().length >= n, `${n} arquivos pedidos ao espelho`, 30000);
  await new Promise((r) => setTimeout(r, 1500));
  return doJob();
}

async function downloadsFixosNoServidor(ctx) {
  const espelho = await espelhoPreso(ctx);
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true,
    pasta: pastaTemporaria(),
    ambiente: { QUORVI_ESPELHO: espelho.base, QUORVI_DOWNLOADS: '2' },
  });
  const p = await navegador.pagina();
  const resposta = await abrirBiblioteca(p, tela.url);
  assert.deepEqual(resposta, { downloads: 2, fixo: true, minimo: 1, maximo: 8 });
  assert.equal(await p.locator('#p-downloads-campo').isVisible(), false, 'sem escolha quando o servidor fixa');

  const corpo = await iniciar(p, 'Downloads fixos');
  assert.equal('downloads' in corpo, false, `o pedido não leva downloads: ${JSON.stringify(corpo)}`);
  // The server's two: the municipalities table in hand and the next one.
  assert.deepEqual((await pedidosDoJob(espelho, 2)).sort(), ['Municipios.zip', 'Qualificacoes.zip']);
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

async function downloadsEscolhidosNoFormulario(ctx) {
  const espelho = await espelhoPreso(ctx);
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true, pasta: pastaTemporaria(), ambiente: { QUORVI_ESPELHO: espelho.base },
  });
  const p = await navegador.pagina();
  const resposta = await abrirBiblioteca(p, tela.url);
  assert.deepEqual(resposta, { downloads: 1, fixo: false, minimo: 1, maximo: 8 });
  const campo = p.locator('#p-downloads');
  await campo.waitFor();
  assert.equal(await campo.inputValue(), '1', 'padrão 1');
  assert.equal(await p.getAttribute('#p-downloads', 'min'), '1');
  assert.equal(await p.getAttribute('#p-downloads', 'max'), '8');
  await esperarTexto(p.locator('#p-downloads-dica'), 'cache vazio');
  // The label names the field for assistive technology.
  assert.equal(await p.getByLabel('Downloads simultâneos').count(), 1);

  // Out of range: the form says so and sends nothing.
  let enviados = 0;
  p.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/pesquisas') enviados += 1;
  });
  await p.fill('#p-nome', 'Downloads escolhidos');
  await escolherAtividade(p, 'vigilância', '8011101');
  for (const ruim of ['9', '0', '2.5']) {
    await campo.fill(ruim);
    await p.click('#p-iniciar');
    await esperarTexto(p.locator('#form-erro'), 'Downloads simultâneos: um número inteiro de 1 a 8.');
  }
  assert.equal(enviados, 0, 'nenhum pedido com valor fora da faixa');

  await campo.fill('3');
  await capturar(p, 'nova-pesquisa-downloads', { alvo: p.locator('#form-pesquisa') });
  const envio = p.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/pesquisas');
  await p.click('#p-iniciar');
  const corpo = JSON.parse((await envio).postData());
  await esperarTexto(p.locator('#form-msg'), 'Pesquisa iniciada');
  assert.equal(corpo.downloads, 3);
  // Three at once, the next ones in the order the run reads: the table in
  // hand, the last table and the first establishments file.
  assert.deepEqual((await pedidosDoJob(espelho, 3)).sort(),
    ['Estabelecimentos1.zip', 'Municipios.zip', 'Qualificacoes.zip']);
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'downloads: QUORVI_DOWNLOADS fixa o número e o formulário não oferece', executar: downloadsFixosNoServidor },
  { nome: 'downloads: o formulário oferece de 1 a 8 e o job usa o escolhido', executar: downloadsEscolhidosNoFormulario },
];
