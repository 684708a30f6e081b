// The register as it is today, in the browser: a company whose CNPJ has
// letters, shown and searched the way people write it and reviewed like any
// other; and the competence of a new search, picked in the form from the
// folders the mirror lists and shown in the library.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { capturar, esperar, esperarTexto, FERRAMENTAS, lerJson, pastaTemporaria } from './apoio.mjs';
import {
  EMPRESA_GAUCHA, contarLinhas, escolherAtividade, linha, pastaComFila, prepararCenario, revisoesEmDisco,
} from './cenarios.mjs';

const LETRAS = { ...EMPRESA_GAUCHA, cnpj: '12ABC34501DE35', razao_social: 'NOVA LETRAS LTDA' };

// A mirror folder (file://) whose index lists three competences; only the
// newest holds a register (a small sample from gerar-registro), and the one
// the activity search reads holds its Cnaes.zip.
function espelhoComCompetencias(ctx) {
  const gerador = path.join(FERRAMENTAS, 'gerar-registro');
  if (!fs.existsSync(gerador)) return `gerar-registro ausente em ${FERRAMENTAS}`;
  const raiz = pastaTemporaria('quorvi-competencias-');
  ctx.limpar(() => fs.rmSync(raiz, { recursive: true, force: true }));
  const nova = path.join(raiz, '2026-10-12');
  const gerado = spawnSync(gerador, ['--saida', nova, '--escala', 'teste'], { encoding: 'utf8' });
  assert.equal(gerado.status, 0, `gerar-registro falhou: ${gerado.stderr}`);
  fs.mkdirSync(path.join(raiz, '2026-09-14'));
  fs.copyFileSync(path.join(nova, 'Cnaes.zip'), path.join(raiz, '2026-09-14', 'Cnaes.zip'));
  fs.mkdirSync(path.join(raiz, '2026-08'));
  fs.mkdirSync(path.join(raiz, 'outros'));
  return raiz;
}

async function cnpjComLetrasECompetencia(ctx) {
  const espelho = espelhoComCompetencias(ctx);
  if (espelho.startsWith('gerar-registro')) return espelho;
  const pasta = pastaComFila([EMPRESA_GAUCHA, LETRAS]);
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true, pasta, ambiente: { QUORVI_ESPELHO: `file://${espelho}` },
  });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/');
  await contarLinhas(p, 2);

  // Shown as people write it, found however it is typed.
  await esperarTexto(linha(p, LETRAS.cnpj), '12.ABC.345/01DE-35');
  for (const termo of ['12.abc.345', '01de-35', '12ABC34501DE35', ' 12 abc ']) {
    await p.fill('#filtro-texto', termo);
    await contarLinhas(p, 1);
    assert.equal(await linha(p, LETRAS.cnpj).count(), 1, termo);
  }
  await p.fill('#filtro-texto', '11.222.333');
  await contarLinhas(p, 1);
  assert.equal(await linha(p, EMPRESA_GAUCHA.cnpj).count(), 1);
  await p.fill('#filtro-texto', '');
  await contarLinhas(p, 2);

  // Reviewed like any other company.
  await linha(p, LETRAS.cnpj).click();
  await esperarTexto(p.locator('#detalhe-cnpj'), '12.ABC.345/01DE-35');
  await p.keyboard.press('a');
  await esperar(() => (revisoesEmDisco(pasta)[LETRAS.cnpj] || {}).status === 'apta', 'revisão gravada');
  await capturar(p, 'fila-cnpj-letras');

  // The form offers the mirror's competences, newest first and chosen.
  const consulta = p.waitForResponse((r) => new URL(r.url()).pathname === '/api/competencias');
  await p.click('.aba[data-vista="pesquisas"]');
  assert.deepEqual(await (await consulta).json(),
    { competencias: ['2026-10-12', '2026-09-14', '2026-08'], padrao: '2026-10-12' });
  await p.locator('#p-competencia-campo').waitFor({ state: 'visible' });
  const opcoes = p.locator('#p-competencia option');
  assert.deepEqual(await opcoes.evaluateAll((os) => os.map((o) => [o.value, o.textContent])),
    [['2026-10-12', '12/10/2026 (mais recente)'], ['2026-09-14', '14/09/2026'], ['2026-08', '08/2026']]);
  assert.equal(await p.locator('#p-competencia').inputValue(), '2026-10-12');

  // The search reads the chosen competence, and the library says which.
  await p.fill('#p-nome', 'Outubro');
  await p.fill('#p-limite', '5');
  await escolherAtividade(p, 'vigilância', '8011101');
  await capturar(p, 'nova-pesquisa-competencia', { alvo: p.locator('#form-pesquisa') });
  const envio = p.waitForRequest((r) => r.method() === 'POST' && new URL(r.url()).pathname === '/api/pesquisas');
  await p.click('#p-iniciar');
  assert.equal(JSON.parse((await envio).postData()).competencia, '2026-10-12');
  await esperarTexto(p.locator('#job-estado'), 'concluída', 120000);
  const cartao = p.locator('#lista-pesquisas .pesquisa').first();
  await esperarTexto(cartao, 'Outubro');
  await esperarTexto(cartao, 'Pronta', 60000);
  await esperarTexto(cartao, 'Cadastro de 12/10/2026');
  const entrada = lerJson(path.join(pasta, 'pesquisas', 'indice.json')).pesquisas[0];
  assert.equal(entrada.competencia, '2026-10-12');
  assert.equal(entrada.situacao, 'pronta', JSON.stringify(entrada));
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'cadastro de hoje: CNPJ com letras na fila e competência escolhida no formulário', executar: cnpjComLetrasECompetencia },
];
