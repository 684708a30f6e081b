// Month to month in the browser: a refreshed search open in the desk marks
// the companies new this month and those that changed, filters by each, and
// lists the reviewed companies that left with their last review; the
// library's "Atualizar" starts the refresh of a search and "Abertas
// recentemente" a search of the companies opened in the last days.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  capturar, csvResultado, esperar, esperarTexto, iniciarEspelho, lerJson, pastaTemporaria,
} from './apoio.mjs';
import { EMPRESA_GAUCHA, contarLinhas, linha, prepararCenario } from './cenarios.mjs';

const FICA = { ...EMPRESA_GAUCHA, cnpj: '30000001000191', razao_social: 'FICA VIGILÂNCIA LTDA' };
const FONE = { ...EMPRESA_GAUCHA, cnpj: '30000004000191', razao_social: 'FONE SEGURANÇA LTDA', telefone: '(51) 3333-5555' };
const NOVA = { ...EMPRESA_GAUCHA, cnpj: '30000005000191', razao_social: 'NOVA PORTARIA LTDA' };
const FECHA = { ...EMPRESA_GAUCHA, cnpj: '30000002000191', razao_social: 'FECHA GUARDA LTDA' };

const ORIGEM = '20261001090000-rs-vigilancia-poa';
const NOVA_ID = '20261101090000-rs-vigilancia-poa';

function entrada(id, empresas, extras = {}) {
  return {
    id, nome: 'Vigilância POA', uf: 'RS', limite: 50, cnaes: ['8011101'], portes: ['03', '05'], empresas,
    situacao: 'pronta', criado_em: '2026-10-01T12:00:00+00:00', municipios: ['8801'], ...extras,
  };
}

// A library with a search and its refresh, open, as the server leaves them:
// the refresh's result, its carried reviews and its "diferencas.json".
function bibliotecaAtualizada() {
  const pasta = pastaTemporaria();
  const raiz = path.join(pasta, 'pesquisas');
  const escrever = (id, nome, conteudo) => {
    fs.mkdirSync(path.join(raiz, id), { recursive: true });
    fs.writeFileSync(path.join(raiz, id, nome), conteudo);
  };
  escrever(ORIGEM, 'seguranca-rs.csv', csvResultado([FICA, FECHA, FONE]));
  escrever(NOVA_ID, 'seguranca-rs.csv', csvResultado([FICA, FONE, NOVA]));
  escrever(NOVA_ID, 'revisao.json', JSON.stringify({
    [FICA.cnpj]: { status: 'apta', nota: 'ligar segunda', atualizado_em: '2026-10-02T10:00:00+00:00' },
  }));
  escrever(NOVA_ID, 'diferencas.json', JSON.stringify({
    origem: ORIGEM,
    competencias: ['2026-08-14', '2026-09-14'],
    novas: [NOVA.cnpj],
    sairam: [{ cnpj: FECHA.cnpj, motivo: 'BAIXADA em 03/10/2026' }],
    mudaram: [{ cnpj: FONE.cnpj, campos: [{ campo: 'telefone', antes: '(51) 3333-4444', depois: '(51) 3333-5555' }] }],
    revisadas_que_sairam: [{
      cnpj: FECHA.cnpj, razao_social: FECHA.razao_social, motivo: 'BAIXADA em 03/10/2026', status: 'revisar',
      nota: 'retornar', atualizado_em: '2026-10-03T10:00:00+00:00',
    }],
    revisoes_transportadas: 1,
  }));
  fs.writeFileSync(path.join(raiz, 'indice.json'), JSON.stringify({
    aberta: NOVA_ID,
    pesquisas: [
      entrada(NOVA_ID, 3, { competencia: '2026-09-14', origem: ORIGEM, competencia_origem: '2026-08-14' }),
      entrada(ORIGEM, 3, { competencia: '2026-08-14' }),
    ],
  }, null, 2));
  return pasta;
}

async function marcasNaMesa(ctx) {
  const pasta = bibliotecaAtualizada();
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/');
  await contarLinhas(p, 3);

  await esperarTexto(linha(p, NOVA.cnpj).locator('.marca-nova-mes'), 'nova este mês');
  await esperarTexto(linha(p, FONE.cnpj).locator('.marca-mudou'), 'mudou');
  assert.equal(await linha(p, FONE.cnpj).locator('.marca-mudou').getAttribute('title'),
    'Telefone: (51) 3333-4444 → (51) 3333-5555');
  // The changes are told in the detail too, as the desk writes them, and a
  // company new this month says so; the filter is named beside its select.
  await linha(p, FONE.cnpj).click();
  await esperarTexto(p.locator('#atualizacao-detalhe'), 'Mudou no cadastro desde 14/08/2026:');
  assert.deepEqual(await p.locator('#atualizacao-detalhe li').allTextContents(),
    ['Telefone: (51) 3333-4444 → (51) 3333-5555']);
  await capturar(p, 'mesa-atualizacao-detalhe');
  await linha(p, NOVA.cnpj).click();
  await esperarTexto(p.locator('#atualizacao-detalhe'),
    'Empresa nova este mês: não estava na pesquisa anterior desde 14/08/2026.');
  await linha(p, FICA.cnpj).click();
  await esperar(async () => (await p.locator('#atualizacao-detalhe').count()) === 0, 'sem mudança no detalhe');
  assert.equal(await p.getByLabel('Mudança no mês').getAttribute('id'), 'atualizacao-filtro');
  assert.equal(await linha(p, FICA.cnpj).locator('.marca-atualizacao').count(), 0);
  // The carried review shows as the desk's own.
  await esperar(async () => (await linha(p, FICA.cnpj).textContent()).includes('Apta'), 'FICA apta');

  // The filter keeps one kind at a time, and "Todas" brings the queue back.
  await p.selectOption('#atualizacao-filtro', 'novas');
  await contarLinhas(p, 1);
  assert.equal(await linha(p, NOVA.cnpj).count(), 1);
  await p.selectOption('#atualizacao-filtro', 'mudaram');
  await contarLinhas(p, 1);
  assert.equal(await linha(p, FONE.cnpj).count(), 1);
  await esperarTexto(p.locator('#atualizacao-filtro option[value="novas"]'), 'Nova este mês (1)');
  await p.selectOption('#atualizacao-filtro', '');
  await contarLinhas(p, 3);

  // The reviewed company that closed, with its last review.
  await esperarTexto(p.locator('#atualizacao-sairam > summary'), 'Saíram (1)');
  await p.click('#atualizacao-sairam > summary');
  const saiu = p.locator(`#atualizacao-sairam-lista li[data-cnpj="${FECHA.cnpj}"]`);
  await esperarTexto(saiu, 'FECHA GUARDA LTDA');
  await esperarTexto(saiu.locator('.saiu-motivo'), 'BAIXADA em 03/10/2026');
  await esperarTexto(saiu.locator('.saiu-revisao'), 'última revisão: Revisar — retornar');
  await capturar(p, 'mesa-atualizacao');

  // Opening the earlier search: no marks, no filter.
  await p.goto(tela.url + '/?vista=pesquisas');
  await p.locator(`li.pesquisa[data-id="${ORIGEM}"] button:has-text("Abrir")`).click();
  await esperar(async () => lerJson(path.join(pasta, 'pesquisas', 'indice.json')).aberta === ORIGEM,
    'pesquisa anterior aberta');
  await p.goto(tela.url + '/');
  await contarLinhas(p, 3);
  await esperar(async () => await p.locator('#atualizacao-barra').isHidden(), 'barra escondida');
  assert.equal(await p.locator('.marca-atualizacao').count(), 0);
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// A mirror that holds every register file: a started search stays "lendo"
// while the test reads its entry.
async function espelhoRetido(ctx) {
  const arquivos = pastaTemporaria('quorvi-espelho-');
  ctx.limpar(() => fs.rmSync(arquivos, { recursive: true, force: true }));
  const espelho = await iniciarEspelho({ pasta: arquivos, reter: () => true });
  ctx.limpar(() => espelho.fechar());
  return espelho;
}

function cartao(p, id) {
  return p.locator(`li.pesquisa[data-id="${id}"]`);
}

async function atualizarPelaBiblioteca(ctx) {
  const espelho = await espelhoRetido(ctx);
  const pasta = bibliotecaAtualizada();
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true, pasta, ambiente: { QUORVI_ESPELHO: espelho.base },
  });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/?vista=pesquisas');
  // The refresh says where it came from.
  await esperarTexto(p.locator('.atualizacao-origem'), 'atualização de 2026-08-14 para 2026-09-14');
  const antiga = cartao(p, ORIGEM);
  await antiga.locator('button[data-acao="atualizar"]').click();
  await esperarTexto(p.locator('#job-estado'), 'Lendo o cadastro');
  const nova = lerJson(path.join(pasta, 'pesquisas', 'indice.json')).pesquisas[0];
  assert.equal(nova.situacao, 'lendo');
  assert.equal(nova.nome, 'Vigilância POA');
  assert.deepEqual(nova.municipios, ['8801']);
  assert.equal(nova.origem, ORIGEM);
  assert.equal(nova.competencia_origem, '2026-08-14');
  assert.equal(nova.competencia, '2026-09-14');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// `n` days before today where the page is (the browser's time zone, not
// this process's: near midnight the two are on different days).
function diasAntes(n) {
  const hoje = new Intl.DateTimeFormat('en-CA', { timeZone: 'America/Sao_Paulo' }).format(new Date());
  const [a, m, d] = hoje.split('-').map(Number);
  return new Date(Date.UTC(a, m - 1, d - n)).toISOString().slice(0, 10);
}

async function abertasRecentemente(ctx) {
  const espelho = await espelhoRetido(ctx);
  const pasta = bibliotecaAtualizada();
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true, pasta, ambiente: { QUORVI_ESPELHO: espelho.base },
  });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/?vista=pesquisas');
  const antiga = cartao(p, ORIGEM);
  assert.equal(await antiga.locator('.abertas-dias').inputValue(), '30');
  await antiga.locator('.abertas-dias').fill('45');
  await antiga.locator('button[data-acao="abertas"]').click();
  await esperarTexto(p.locator('#job-estado'), 'Lendo o cadastro');
  const nova = lerJson(path.join(pasta, 'pesquisas', 'indice.json')).pesquisas[0];
  assert.equal(nova.nome, 'Abertas em 45 dias: Vigilância POA');
  assert.equal(nova.uf, 'RS');
  assert.deepEqual(nova.cnaes, ['8011101']);
  assert.equal(nova.abertura_desde, diasAntes(45));
  assert.equal(nova.origem, undefined);
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'mesa: marcas e filtro de uma pesquisa atualizada, e as que saíram', executar: marcasNaMesa },
  { nome: 'biblioteca: Atualizar refaz a pesquisa com a origem registrada', executar: atualizarPelaBiblioteca },
  { nome: 'biblioteca: Abertas recentemente nos últimos dias', executar: abertasRecentemente },
];
