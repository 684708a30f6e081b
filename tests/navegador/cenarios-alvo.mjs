// A search's targeting in a seller's words, and "never the same company
// twice" in the desk: the new-search form's "Mais filtros" (a municipality
// picked by name, dates, contact, type of company, regime, a customer list
// sent from the computer) recorded in the search's entry; the desk showing
// where a company was already reviewed, its mark, and the queue hiding those.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  capturar, csvResultado, esperar, esperarTexto, iniciarEspelho, lerJson, pastaTemporaria, zipCnaes,
  zipUmMembro,
} from './apoio.mjs';
import { EMPRESA_GAUCHA, TABELA_CNAES, contarLinhas, escolherAtividade, linha, prepararCenario } from './cenarios.mjs';

const A = { ...EMPRESA_GAUCHA, cnpj: '11222333000181', razao_social: 'ÁGUIA SEGURANÇA LTDA' };
const B = { ...EMPRESA_GAUCHA, cnpj: '22333444000190', razao_social: 'BASTIÃO VIGILÂNCIA LTDA' };
const C = { ...EMPRESA_GAUCHA, cnpj: '33444555000101', razao_social: 'CASTELO PORTARIA LTDA' };

// A library of two searches: "Segurança no RS" reviewed A (apta, with a note)
// and B (descartada); "Vigilância RS 2", open, holds A, B and C, none reviewed.
function bibliotecaComMemoria() {
  const pasta = pastaTemporaria();
  const raiz = path.join(pasta, 'pesquisas');
  const entrada = (id, nome, empresas) => ({
    id, nome, uf: 'RS', limite: 50, cnaes: ['8011101'], portes: ['03', '05'], empresas,
    situacao: 'pronta', criado_em: '2026-10-01T12:00:00+00:00',
  });
  const primeira = '20261001090000-rs-seguranca-no-rs';
  const segunda = '20261002090000-rs-vigilancia-rs-2';
  for (const [id, empresas] of [[primeira, [A, B]], [segunda, [A, B, C]]]) {
    fs.mkdirSync(path.join(raiz, id), { recursive: true });
    fs.writeFileSync(path.join(raiz, id, 'seguranca-rs.csv'), csvResultado(empresas));
  }
  fs.writeFileSync(path.join(raiz, primeira, 'revisao.json'), JSON.stringify({
    [A.cnpj]: { status: 'apta', nota: 'ligar em março', atualizado_em: '2026-10-01T15:00:00+00:00' },
    [B.cnpj]: { status: 'descartada', nota: '', atualizado_em: '2026-10-01T15:01:00+00:00' },
  }, null, 2));
  fs.writeFileSync(path.join(raiz, 'indice.json'), JSON.stringify({
    aberta: segunda,
    pesquisas: [entrada(segunda, 'Vigilância RS 2', 3), entrada(primeira, 'Segurança no RS', 2)],
  }, null, 2));
  return pasta;
}

async function memoriaNaMesa(ctx) {
  const pasta = bibliotecaComMemoria();
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/');
  await contarLinhas(p, 3);

  // The two companies reviewed in the other search carry a mark; C does not.
  await esperarTexto(linha(p, A.cnpj).locator('.marca-memoria'), 'já revisada');
  await esperarTexto(linha(p, B.cnpj).locator('.marca-memoria'), 'já revisada');
  assert.equal(await linha(p, C.cnpj).locator('.marca-memoria').count(), 0);

  // The detail says where, how and with what note, before anything else.
  await linha(p, A.cnpj).click();
  await esperarTexto(p.locator('#memoria-detalhe'), 'já revisada em Segurança no RS: Apta — ligar em março');
  await linha(p, C.cnpj).click();
  await esperar(async () => (await p.locator('#memoria-detalhe').count()) === 0, 'C sem memória');
  await capturar(p, 'mesa-memoria');

  // The queue can hide them, and the choice outlives a reload.
  await esperarTexto(p.locator('#memoria-esconder-caixa'), '(2)');
  await p.check('#memoria-esconder');
  await contarLinhas(p, 1);
  assert.equal(await linha(p, C.cnpj).count(), 1);
  await p.reload();
  await contarLinhas(p, 1);
  await p.uncheck('#memoria-esconder');
  await contarLinhas(p, 3);
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// The register's municipality table, Latin-1 like the real one.
function zipMunicipios(tabela) {
  const texto = tabela.map(([c, n]) => `"${c}";"${n}"\n`).join('');
  return zipUmMembro('F.K03200$Z.D60914.MUNICCSV', Buffer.from(texto, 'latin1'));
}

async function filtrosDoFormulario(ctx) {
  // The mirror serves the two code tables the form asks for and holds every
  // register file open: a started search stays "lendo" while the test reads
  // its entry.
  const arquivos = pastaTemporaria('quorvi-espelho-');
  ctx.limpar(() => fs.rmSync(arquivos, { recursive: true, force: true }));
  fs.writeFileSync(path.join(arquivos, 'Cnaes.zip'), zipCnaes(TABELA_CNAES));
  fs.writeFileSync(path.join(arquivos, 'Municipios.zip'),
    zipMunicipios([['8801', 'PORTO ALEGRE'], ['0969', 'PORTO VELHO'], ['8969', 'CAXIAS DO SUL']]));
  const espelho = await iniciarEspelho({
    pasta: arquivos, reter: (nome) => nome !== 'Cnaes.zip' && nome !== 'Municipios.zip',
  });
  ctx.limpar(() => espelho.fechar());
  const pasta = pastaTemporaria();
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true, pasta, ambiente: { QUORVI_ESPELHO: espelho.base },
  });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/?vista=pesquisas');

  await p.fill('#p-nome', 'Vigilância POA');
  await escolherAtividade(p, 'vigilância', '8011101');
  await p.click('#p-filtros > summary');

  // A municipality by its name, accents and case as the seller types them,
  // picked with the keyboard: the focus stays in the box while the arrows
  // move the active suggestion, and Enter takes it.
  const busca = p.locator('#p-municipio-busca');
  await busca.fill('pôrto');
  const opcoes = p.locator('#p-municipio-opcoes [role="option"]');
  await p.locator('#p-municipio-opcoes .opcao[data-codigo="8801"]').waitFor();
  assert.equal(await opcoes.count(), 2);
  assert.equal(await p.locator('#p-municipio-opcoes [role="option"] button').count(), 0,
    'nada clicável dentro de uma opção');
  // In the order of their names: Porto Alegre, then Porto Velho.
  assert.deepEqual(await opcoes.evaluateAll((os) => os.map((o) => o.dataset.codigo)), ['8801', '0969']);
  await busca.press('ArrowDown');
  await busca.press('ArrowDown');
  await busca.press('ArrowUp');
  assert.equal(await busca.getAttribute('aria-activedescendant'), await opcoes.nth(0).getAttribute('id'));
  assert.equal(await p.evaluate(() => document.activeElement.id), 'p-municipio-busca');
  await busca.press('Enter');
  await esperarTexto(p.locator('#p-municipios .chip[data-codigo="8801"]'), 'PORTO ALEGRE');
  assert.equal(await busca.inputValue(), '');
  assert.equal(await busca.getAttribute('aria-expanded'), 'false');
  // Both pickers say which suggestions are chosen already; Escape closes.
  await busca.fill('pôrto');
  await p.locator('#p-municipio-opcoes .opcao[data-codigo="0969"]').waitFor();
  assert.deepEqual(await opcoes.evaluateAll((os) => os.map((o) => [o.dataset.codigo, o.getAttribute('aria-selected')])),
    [['8801', 'true'], ['0969', 'false']]);
  await busca.press('Escape');
  assert.equal(await p.locator('#p-municipio-opcoes').isHidden(), true);
  await busca.fill('');
  await p.fill('#p-cnae-busca', 'vigilância');
  await p.locator('#p-cnae-opcoes .opcao[data-codigo="8011101"]').waitFor();
  assert.equal(await p.locator('#p-cnae-opcoes .opcao[data-codigo="8011101"]').getAttribute('aria-selected'), 'true');
  await p.fill('#p-cnae-busca', '');

  // A range that ends before it begins is refused in words, before any request.
  await p.fill('#p-abertura-desde', '2021-01-01');
  await p.fill('#p-abertura-ate', '2015-12-31');
  await p.click('#p-iniciar');
  await esperarTexto(p.locator('#form-erro'), 'A data inicial de abertura vem depois da final.');
  await p.fill('#p-abertura-desde', '2015-01-01');
  await p.fill('#p-capital-min', '1000');
  await p.fill('#p-capital-max', '1500,50');
  await p.check('#p-com-telefone');
  await p.check('input[name="natureza"][value="2062"]');
  await p.check('input[name="simples"][value="nenhum"]');
  await p.check('#p-pular-revisadas');

  // A file with no CNPJ at all is refused in a sentence, with no server code.
  const vazio = path.join(arquivos, 'sem-cnpj.csv');
  fs.writeFileSync(vazio, 'Nome\nSó nomes\n');
  await p.setInputFiles('#p-exclusao-arquivo', vazio);
  await esperarTexto(p.locator('#p-exclusao-msg'), 'Nenhuma linha do arquivo tem um CNPJ válido.');
  assert.ok(!(await p.locator('#p-exclusao-msg').textContent()).includes('('), 'sem o código do servidor');

  // A customer list from the computer, one formatted CNPJ and one line without.
  const csv = path.join(arquivos, 'clientes.csv');
  fs.writeFileSync(csv, 'Nome;CNPJ\nCliente;12.345.678/0001-95\nSem;—\n');
  await p.setInputFiles('#p-exclusao-arquivo', csv);
  await esperarTexto(p.locator('#p-exclusao-msg'), 'Lista “clientes” guardada: 1 empresa, 1 linha sem CNPJ válido.');
  const lista = p.locator('#p-exclusoes input[name="exclusao"]');
  assert.equal(await lista.count(), 1);
  assert.equal(await lista.isChecked(), true, 'a lista enviada já vem marcada');
  await esperarTexto(p.locator('#p-filtros-conta'), '(10 em uso)');
  await capturar(p, 'nova-pesquisa-filtros');

  await p.click('#p-iniciar');
  await esperarTexto(p.locator('#job-estado'), 'Lendo o cadastro');
  const entrada = lerJson(path.join(pasta, 'pesquisas', 'indice.json')).pesquisas[0];
  const id = await lista.getAttribute('value');
  assert.deepEqual(
    Object.fromEntries(Object.entries(entrada).filter(([k]) => !['id', 'criado_em'].includes(k))),
    {
      nome: 'Vigilância POA', uf: 'RS', limite: 50, cnaes: ['8011101'], portes: ['03', '05'],
      empresas: 0, situacao: 'lendo', municipios: ['8801'], abertura_desde: '2015-01-01',
      abertura_ate: '2015-12-31', com_telefone: true, capital_min: 1000, capital_max: 1500.5,
      naturezas: ['2062'], simples: ['nenhum'], pular_revisadas: true, excluir: [id],
      competencia: '2026-09-14',
    });

  // "Nova a partir desta" puts the whole request back into the form, names
  // included, so nothing is typed again.
  await p.fill('#p-capital-min', '');
  await p.uncheck('#p-com-telefone');
  const nova = p.locator('#lista-pesquisas .pesquisa').first().locator('button[data-acao="nova-a-partir"]');
  await nova.click();
  await esperarTexto(p.locator('#form-msg'), 'Formulário preenchido com a pesquisa “Vigilância POA”.');
  assert.equal(await p.evaluate(() => document.activeElement.id), 'p-nome');
  assert.equal(await p.inputValue('#p-nome'), 'Vigilância POA');
  assert.equal(await p.inputValue('#p-limite'), '50');
  await esperarTexto(p.locator('#p-cnaes .chip[data-codigo="8011101"]'), 'Atividades de vigilância e segurança privada');
  await esperarTexto(p.locator('#p-municipios .chip[data-codigo="8801"]'), 'PORTO ALEGRE');
  assert.equal(await p.inputValue('#p-abertura-desde'), '2015-01-01');
  assert.equal(await p.inputValue('#p-abertura-ate'), '2015-12-31');
  assert.equal(await p.inputValue('#p-capital-min'), '1.000');
  assert.equal(await p.inputValue('#p-capital-max'), '1.500,5');
  assert.equal(await p.isChecked('#p-com-telefone'), true);
  assert.equal(await p.isChecked('input[name="natureza"][value="2062"]'), true);
  assert.equal(await p.isChecked('input[name="simples"][value="nenhum"]'), true);
  assert.equal(await p.isChecked('#p-pular-revisadas'), true);
  assert.equal(await lista.isChecked(), true);
  await esperarTexto(p.locator('#p-filtros-conta'), '(10 em uso)');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// Customer lists kept by the library: pasted, renamed in place and deleted
// at the second click; a deleted list is no longer offered.
async function listasDeExclusao(ctx) {
  const pasta = pastaTemporaria();
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/?vista=pesquisas');
  await p.click('#p-filtros > summary');

  // Pasted, as people copy them from a spreadsheet: punctuation, blanks.
  await p.click('#p-colar > summary');
  await p.fill('#p-colar-nome', 'Clientes do CRM');
  await p.fill('#p-colar-texto', '12.345.678/0001-95\n  11222333000181 \n\nnão é cnpj\n');
  await p.click('#p-colar-guardar');
  await esperarTexto(p.locator('#p-exclusao-msg'), 'Lista “Clientes do CRM” guardada: 2 empresas, 1 linha sem CNPJ válido.');
  assert.equal(await p.inputValue('#p-colar-texto'), '');
  const linhas = p.locator('#p-exclusoes .lista-exclusao');
  assert.equal(await linhas.count(), 1);
  await esperarTexto(linhas.first(), 'Pular a lista “Clientes do CRM” (2 empresas)');
  assert.equal(await linhas.first().locator('input[name="exclusao"]').isChecked(), true);

  // Renamed in place; Escape leaves it as it was, Enter renames.
  await linhas.first().locator('button[data-acao="renomear"]').click();
  const campo = p.getByLabel('Novo nome da lista');
  assert.equal(await p.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Novo nome da lista');
  await campo.fill('Outro nome');
  await campo.press('Escape');
  await esperarTexto(linhas.first(), '“Clientes do CRM”');
  await linhas.first().locator('button[data-acao="renomear"]').click();
  await p.getByLabel('Novo nome da lista').fill('Clientes 2026');
  await p.getByLabel('Novo nome da lista').press('Enter');
  await esperarTexto(p.locator('#p-exclusao-msg'), 'Lista renomeada para “Clientes 2026”.');
  await esperarTexto(linhas.first(), 'Pular a lista “Clientes 2026” (2 empresas)');
  const idLista = await linhas.first().getAttribute('data-id');
  const pastaListas = path.join(pasta, 'pesquisas', 'exclusoes');
  assert.equal(lerJson(path.join(pastaListas, `${idLista}.json`)).nome, 'Clientes 2026');

  // Deleted at the second click, with the first saying what it does.
  const apagar = linhas.first().locator('button[data-acao="apagar"]');
  await apagar.click();
  await esperarTexto(p.locator('#p-exclusao-msg'), 'Clique em “Apagar mesmo” para apagar a lista “Clientes 2026”.');
  assert.equal(await linhas.count(), 1);
  await apagar.click();
  await esperarTexto(p.locator('#p-exclusao-msg'), 'Lista “Clientes 2026” apagada. As próximas pesquisas não a usam mais.');
  assert.equal(await linhas.count(), 0);
  assert.deepEqual(fs.readdirSync(pastaListas).filter((n) => n.startsWith(idLista)), []);
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'mesa: empresas já revisadas em outra pesquisa', executar: memoriaNaMesa },
  { nome: 'nova pesquisa: mais filtros e lista de clientes', executar: filtrosDoFormulario },
  { nome: 'nova pesquisa: listas de exclusão coladas, renomeadas e apagadas', executar: listasDeExclusao },
];
