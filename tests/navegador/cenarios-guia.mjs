// The README's guide for people, walked through as it is written: the sample
// register of the start command (a file:// folder), a first search from the
// form, its queue with a company reviewed and its detail, the export of the
// approved ones, the run report, and the same desk at a phone's width. Each
// step checks what the guide says the person sees. The pictures of the guide
// (docs/imagens/guia-*.png) are these screenshots: tools/capturas-guia.sh
// runs this file with QUORVI_CAPTURAS pointing there.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { capturar, esperar, esperarTexto, FERRAMENTAS, lerJson, pastaTemporaria } from './apoio.mjs';
import { contarLinhas, escolherAtividade, prepararCenario } from './cenarios.mjs';

// The sample of the start command: gerar-registro's default size in the
// competence folder a mirror would have.
function amostraLocal(ctx) {
  const gerador = path.join(FERRAMENTAS, 'gerar-registro');
  if (!fs.existsSync(gerador)) return `gerar-registro ausente em ${FERRAMENTAS}`;
  const raiz = pastaTemporaria('quorvi-amostra-');
  ctx.limpar(() => fs.rmSync(raiz, { recursive: true, force: true }));
  const gerado = spawnSync(gerador, ['--saida', path.join(raiz, '2026-09-14')], { encoding: 'utf8' });
  assert.equal(gerado.status, 0, `gerar-registro falhou: ${gerado.stderr}`);
  return raiz;
}

async function guiaDoComecoAoFim(ctx) {
  const amostra = amostraLocal(ctx);
  if (amostra.startsWith('gerar-registro')) return amostra;
  const pasta = pastaTemporaria();
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true, pasta, largura: 1366, altura: 768, ambiente: { QUORVI_ESPELHO: `file://${amostra}` },
  });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/');

  // "Pesquisas" → the form: a name, the state, how many companies, an activity.
  await p.click('.aba[data-vista="pesquisas"]');
  await p.fill('#p-nome', 'Vigilância no RS');
  await p.selectOption('#p-uf', 'RS');
  await p.fill('#p-limite', '30');
  await escolherAtividade(p, 'vigilância', '8011101');
  await capturar(p, 'guia-nova-pesquisa', { alvo: p.locator('#form-pesquisa') });
  await p.click('#p-iniciar');

  // The search runs in the background and ends "Pronta", open in the desk.
  await esperarTexto(p.locator('#job-estado'), 'concluída', 120000);
  const cartao = p.locator('#lista-pesquisas .pesquisa').first();
  await esperarTexto(cartao, 'Pronta');
  const entrada = lerJson(path.join(pasta, 'pesquisas', 'indice.json')).pesquisas[0];
  assert.equal(entrada.situacao, 'pronta');
  assert.ok(entrada.empresas >= 10, `empresas: ${entrada.empresas}`);
  await p.evaluate(() => window.scrollTo(0, 0));
  await capturar(p, 'guia-biblioteca', { tela: true });

  // "Ver fila": the companies, one picked, its contact and fit in the detail.
  await cartao.locator('button', { hasText: 'Ver fila' }).click();
  await contarLinhas(p, entrada.empresas);
  await p.uncheck('#avancar');
  const primeira = p.locator('.linha-empresa').first();
  await primeira.click();
  await esperar(async () => (await p.locator('#detalhe-nome').textContent()).trim().length > 0, 'detalhe aberto');
  await p.locator('#lista-empresas').focus();
  await p.keyboard.press('a');
  await esperar(async () => (await primeira.textContent()).includes('Apta'), 'primeira empresa apta');
  await capturar(p, 'guia-fila', { tela: true });

  // The approved companies go to a spreadsheet; the export buttons count them.
  await esperarTexto(p.locator('#exportar-xlsx .exportar-conta'), '1');
  const [baixado] = await Promise.all([p.waitForEvent('download'), p.click('#exportar-xlsx')]);
  assert.match(baixado.suggestedFilename(), /^aptas-vigilancia-no-rs-\d{8}-\d{6}\.xlsx$/);

  // The report of the run: what was read, from where, and for which search.
  await p.click('.aba[data-vista="pesquisas"]');
  await cartao.locator('button', { hasText: 'Relatório' }).click();
  await esperarTexto(p.locator('#vista-relatorio'), 'Pesquisa: Vigilância no RS (RS)');
  await esperarTexto(p.locator('#vista-relatorio'), 'de uma pasta local desta máquina');
  await capturar(p, 'guia-relatorio', { tela: true });

  // The same desk on a phone.
  const celular = await navegador.contexto.newPage();
  await celular.setViewportSize({ width: 390, height: 844 });
  await celular.goto(tela.url + '/');
  await contarLinhas(celular, entrada.empresas);
  await celular.locator('.linha-empresa').nth(1).click();
  await esperar(async () => (await celular.locator('#detalhe-nome').textContent()).trim().length > 0,
    'detalhe no celular');
  await capturar(celular, 'guia-celular', { tela: true });
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'guia: primeira pesquisa, revisão, planilha e relatório, como o README conta', executar: guiaDoComecoAoFim },
];
