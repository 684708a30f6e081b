// The review desk as a sales person uses it: 50 companies reviewed with the
// keyboard alone and the approved ones taken to a spreadsheet; the list's
// order and search; a running search's progress and its failure in words; the
// activity picker by code; the library's pictures and the run report.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  capturar, csvResultado, esperar, esperarTexto, lerJson, lerPlanilha, pastaTemporaria,
} from './apoio.mjs';
import {
  EMPRESA_GAUCHA, contarLinhas, escolherAtividade, espelhoDeRegistro, linha, pastaAberta, pastaComFila,
  prepararCenario, revisoesEmDisco,
} from './cenarios.mjs';

// ------------------------------------------------------------------ fixtures

const NOMES = ['ÁGUIA', 'BASTIÃO', 'CASTELO', 'DEFESA', 'ESCUDO', 'FORTALEZA', 'GUARDIÃO', 'HORIZONTE',
  'ÍNDIGO', 'JAGUAR'];
const MUNICIPIOS = ['PORTO ALEGRE', 'CANOAS', 'CAXIAS DO SUL', 'PELOTAS', 'SANTA MARIA', 'GRAVATAI'];
const PORTES = ['Empresa de pequeno porte', 'Demais', 'Microempresa'];

// Fifty companies of one search; the first CNPJ starts with a zero, which a
// spreadsheet must keep.
const CINQUENTA = Array.from({ length: 50 }, (_, i) => ({
  ...EMPRESA_GAUCHA,
  cnpj: i === 0 ? '01222333000181' : String(10000000000000 + i * 1013),
  razao_social: `${NOMES[(i * 3) % NOMES.length]} SEGURANÇA ${String(i + 1).padStart(2, '0')} LTDA`,
  nome_fantasia: '',
  municipio: MUNICIPIOS[(i * 7) % MUNICIPIOS.length],
  porte: PORTES[i % PORTES.length],
  telefone: `(51) 3${String(2220000 + i).padStart(7, '0')}`,
  email: `contato${i}@empresa${i}.com.br`,
  capital_social: `${(i + 1) * 10000},00`,
  endereco: `RUA DOS ANDRADAS, ${100 + i}, CENTRO, 900100${String(i).padStart(2, '0')}`,
}));

// The status each company gets by key, after the first (which gets "a").
function teclaDe(i) {
  if (i % 5 === 0) return 'd';
  if (i % 5 === 1) return 'r';
  return 'a';
}
const STATUS_DA_TECLA = { a: 'apta', r: 'revisar', d: 'descartada', n: 'nova' };

async function selecionada(p) {
  return p.locator('.linha-empresa.linha-selecionada').getAttribute('data-cnpj');
}

async function esperarSelecao(p, cnpj) {
  await esperar(async () => (await selecionada(p)) === cnpj, `empresa ${cnpj} escolhida`);
}

async function textosDaColuna(p, coluna) {
  return p.locator(`#lista-empresas tr td:nth-child(${coluna})`).allTextContents();
}

// The answer of `caminho` fetched by the page itself (same session), as bytes.
async function baixarNaPagina(p, caminho) {
  const base64 = await p.evaluate(async (c) => {
    const r = await fetch(c);
    const bytes = new Uint8Array(await r.arrayBuffer());
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s);
  }, caminho);
  return Buffer.from(base64, 'base64');
}

// ------------------------------------------------------------------ keyboard review

async function revisaoPeloTeclado(ctx) {
  const pasta = pastaComFila(CINQUENTA);
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta, largura: 1366, altura: 768 });
  await navegador.contexto.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: tela.url });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/');
  await contarLinhas(p, 50);
  await esperarTexto(p.locator('#fila-contagem'), '50 de 50');
  assert.equal(await p.isChecked('#avancar'), true, 'avançar sozinho vem ligado');

  // The first company by keyboard: contact first, formatted for people.
  await p.keyboard.press('j');
  await esperarSelecao(p, CINQUENTA[0].cnpj);
  await esperarTexto(p.locator('#detalhe-nome'), 'SEGURANÇA 01 LTDA');
  await esperarTexto(p.locator('#detalhe-cnpj'), '01.222.333/0001-81');
  const tel = p.locator('#contato a[href^="tel:"]');
  assert.equal(await tel.textContent(), '(51) 3222-0000');
  assert.equal(await tel.getAttribute('href'), 'tel:+555132220000');
  assert.equal(await p.locator('#contato a[href^="mailto:"]').getAttribute('href'), 'mailto:contato0@empresa0.com.br');
  await esperarTexto(p.locator('#contato'), 'CEP 90010-000');
  await esperarTexto(p.locator('#contato'), 'JOÃO DA SILVA — Sócio-Administrador');
  await esperarTexto(p.locator('#campos tr[data-campo="capital_social"] .valor-texto'), 'R$ 10.000,00');
  // Provenance is one small closed mark per value, opened on demand.
  const marca = p.locator('#campos tr[data-campo="razao_social"] details.procedencia');
  assert.equal(await marca.getAttribute('open'), null);
  assert.equal(await marca.locator('.procedencia-corpo').isVisible(), false);
  await marca.locator('summary').click();
  await esperarTexto(marca.locator('.procedencia-corpo'), 'Empresas*.zip (14/09/2026)');
  assert.equal(await marca.locator('.procedencia-corpo').isVisible(), true);
  await capturar(p, 'detalhe-procedencia', { tela: true });
  await marca.locator('summary').click();
  // The copy button copies what the person reads.
  await p.locator('#contato button[aria-label="Copiar telefone"]').click();
  await esperarTexto(p.locator('#copia-msg'), 'Telefone copiado.');
  assert.equal(await p.evaluate(() => navigator.clipboard.readText()), '(51) 3222-0000');
  await linha(p, CINQUENTA[0].cnpj).focus();

  // A note typed before any status is kept (moving away and back) and saved
  // with the status that follows.
  await p.keyboard.press('Enter');
  assert.equal(await p.evaluate(() => document.activeElement.id), 'nota');
  await p.keyboard.type('Ligar às 9h, falar com João');
  await p.keyboard.press('Escape');
  assert.equal(await p.evaluate(() => document.activeElement.dataset.cnpj), CINQUENTA[0].cnpj);
  await esperarTexto(p.locator('#nota-dica'), 'ainda não gravada');
  await p.keyboard.press('ArrowDown');
  await esperarSelecao(p, CINQUENTA[1].cnpj);
  assert.equal(await p.inputValue('#nota'), '');
  await p.keyboard.press('k');
  await esperarSelecao(p, CINQUENTA[0].cnpj);
  assert.equal(await p.inputValue('#nota'), 'Ligar às 9h, falar com João');

  // Fifty companies, one key each, the list advancing by itself.
  await p.keyboard.press('a');
  await esperarSelecao(p, CINQUENTA[1].cnpj);
  for (let i = 1; i < 50; i += 1) {
    await p.keyboard.press(teclaDe(i));
    if (i < 49) await esperarSelecao(p, CINQUENTA[i + 1].cnpj);
  }
  await esperarSelecao(p, CINQUENTA[49].cnpj); // the end of the list stays put
  const esperados = Object.fromEntries(CINQUENTA.map((e, i) => [e.cnpj, i === 0 ? 'apta' : STATUS_DA_TECLA[teclaDe(i)]]));
  await esperar(() => Object.keys(revisoesEmDisco(pasta)).length === 50, 'as 50 revisões gravadas', 30000);
  await esperarTexto(p.locator('#revisao-msg'), 'Revisão salva.');
  const emDisco = revisoesEmDisco(pasta);
  for (const [cnpj, status] of Object.entries(esperados)) assert.equal(emDisco[cnpj].status, status, cnpj);
  assert.equal(emDisco[CINQUENTA[0].cnpj].nota, 'Ligar às 9h, falar com João');
  const aptas = Object.values(esperados).filter((s) => s === 'apta').length;
  await esperarTexto(p.locator('[data-conta="apta"]'), String(aptas));
  await esperarTexto(p.locator('[data-conta="nova"]'), '0');
  await esperarTexto(p.locator('#exportar-xlsx .exportar-conta'), String(aptas));

  // Undo, newest first: the last two companies go back to "nova".
  await p.keyboard.press('u');
  await esperar(() => revisoesEmDisco(pasta)[CINQUENTA[49].cnpj] === undefined, 'a última desfeita');
  await esperarTexto(p.locator('#revisao-msg'), 'voltou a Nova');
  await p.keyboard.press('Control+z');
  await esperar(() => revisoesEmDisco(pasta)[CINQUENTA[48].cnpj] === undefined, 'a penúltima desfeita');
  await esperarSelecao(p, CINQUENTA[48].cnpj);
  await esperarTexto(p.locator('[data-conta="nova"]'), '2');
  await esperarTexto(p.locator('#detalhe-status'), 'Nova');
  // ...and are reviewed again.
  await p.keyboard.press('a');
  await esperarSelecao(p, CINQUENTA[49].cnpj);
  await p.keyboard.press('a');
  await esperar(() => revisoesEmDisco(pasta)[CINQUENTA[49].cnpj]?.status === 'apta', 'a última de novo');
  await esperar(() => revisoesEmDisco(pasta)[CINQUENTA[48].cnpj]?.status === 'apta', 'a penúltima de novo');
  esperados[CINQUENTA[48].cnpj] = 'apta';
  esperados[CINQUENTA[49].cnpj] = 'apta';
  const aptasFinal = Object.values(esperados).filter((s) => s === 'apta').length;
  await esperarTexto(p.locator('[data-conta="apta"]'), String(aptasFinal));
  await capturar(p, 'fila-1366x768', { tela: true });

  // The spreadsheet of the approved companies, opened and read cell by cell.
  assert.equal(await p.getAttribute('#exportar-xlsx', 'href'), '/api/aptas.xlsx');
  const { celulas, folha } = lerPlanilha(await baixarNaPagina(p, '/api/aptas.xlsx'));
  assert.deepEqual(['A1', 'B1', 'N1', 'U1', 'V1'].map((c) => celulas[c].valor),
    ['CNPJ', 'Razão social', 'Telefone', 'Status', 'Nota']);
  assert.ok(folha.includes(`<autoFilter ref="A1:W${aptasFinal + 1}"/>`), 'filtros na linha de títulos');
  assert.ok(/<pane [^>]*ySplit="1"[^>]*state="frozen"/.test(folha), 'títulos congelados');
  assert.equal(celulas[`A${aptasFinal + 2}`], undefined, 'só as aptas');
  const aptasEmOrdem = CINQUENTA.filter((e) => esperados[e.cnpj] === 'apta');
  aptasEmOrdem.forEach((e, i) => {
    const l = i + 2;
    assert.deepEqual(celulas[`A${l}`], { tipo: 's', valor: e.cnpj }, `CNPJ como texto na linha ${l}`);
    assert.equal(celulas[`B${l}`].valor, e.razao_social);
    assert.deepEqual(celulas[`N${l}`], { tipo: 's', valor: e.telefone }, `telefone como texto na linha ${l}`);
    assert.equal(celulas[`U${l}`].valor, 'apta');
  });
  assert.equal(celulas.A2.valor, '01222333000181');
  assert.equal(celulas.V2.valor, 'Ligar às 9h, falar com João');
  assert.equal(Number(celulas.I2.valor), 10000, 'capital como número');
  // The CSV export is what it always was.
  const csv = await (await baixarNaPagina(p, '/api/aptas.csv')).toString('utf8');
  assert.equal(csv.split('\r\n')[0], 'cnpj,razao_social,municipio,cnae,porte,telefone,email,socio_nome,nota');
  assert.equal(csv.split('\r\n').length, aptasFinal + 2);

  // At phone width the queue still works with the same keys.
  await p.setViewportSize({ width: 390, height: 844 });
  await p.click('.contagem[data-status="revisar"]');
  await esperarTexto(p.locator('#fila-contagem'), `${Object.values(esperados).filter((s) => s === 'revisar').length} de 50`);
  await p.locator('.linha-empresa').first().click();
  await capturar(p, 'fila-390x844', { tela: true });
  await capturar(p, 'fila-390x844-inteira');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ order and search

async function ordemEBusca(ctx) {
  const pasta = pastaComFila(CINQUENTA);
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/');
  await contarLinhas(p, 50);

  // Each column sorts: ascending, descending, then the search's own order.
  const municipio = p.locator('#tabela-empresas th[data-ordem="municipio"]');
  await municipio.locator('button').click();
  assert.equal(await municipio.getAttribute('aria-sort'), 'ascending');
  let valores = await textosDaColuna(p, 2);
  assert.deepEqual(valores, valores.slice().sort((a, b) => a.localeCompare(b, 'pt-BR')));
  assert.equal(valores[0], 'CANOAS');
  await municipio.locator('button').click();
  assert.equal(await municipio.getAttribute('aria-sort'), 'descending');
  valores = await textosDaColuna(p, 2);
  assert.equal(valores[0], 'SANTA MARIA');
  await municipio.locator('button').click();
  assert.equal(await municipio.getAttribute('aria-sort'), 'none');
  assert.equal(await p.locator('.linha-empresa').first().getAttribute('data-cnpj'), CINQUENTA[0].cnpj);

  // Names sort as people read them: the accent does not push ÁGUIA to the end.
  await p.locator('#tabela-empresas th[data-ordem="razao_social"] button').click();
  const nomes = await p.locator('#lista-empresas .linha-titulo').allTextContents();
  assert.ok(nomes[0].startsWith('ÁGUIA'), nomes[0]);
  assert.ok(nomes[49].startsWith('JAGUAR'), nomes[49]);
  // Size, by its order of magnitude (ME, EPP, Demais), not by its letters.
  await p.locator('#tabela-empresas th[data-ordem="porte"] button').click();
  valores = await textosDaColuna(p, 3);
  assert.equal(valores[0], 'ME');
  assert.equal(valores[49], 'Demais');

  // The search box: by words without accents, by CNPJ digits; "N de 50".
  const canoas = CINQUENTA.filter((e) => e.municipio === 'CANOAS').length;
  await p.fill('#filtro-texto', 'canoas');
  await contarLinhas(p, canoas);
  await esperarTexto(p.locator('#fila-contagem'), `${canoas} de 50`);
  await p.fill('#filtro-texto', 'guardiao seguranca');
  await contarLinhas(p, CINQUENTA.filter((e) => e.razao_social.startsWith('GUARDIÃO')).length);
  await p.fill('#filtro-texto', '01.222.333');
  await contarLinhas(p, 1);
  await p.fill('#filtro-texto', '');
  await contarLinhas(p, 50);

  // The detail follows the filter: a company it hides is no longer shown.
  const alvo = CINQUENTA.find((e) => e.municipio === 'PELOTAS');
  await linha(p, alvo.cnpj).click();
  await esperarTexto(p.locator('#detalhe-nome'), alvo.razao_social);
  await p.fill('#filtro-texto', 'canoas');
  await contarLinhas(p, canoas);
  assert.equal(await p.locator('#detalhe-conteudo').isVisible(), false);
  assert.equal(await p.locator('#detalhe-vazio').isVisible(), true);
  // A status filter that hides it does the same, and counts follow.
  await p.fill('#filtro-texto', '');
  await linha(p, alvo.cnpj).click();
  await p.keyboard.press('r');
  await p.click('.contagem[data-status="apta"]');
  await esperarTexto(p.locator('#fila-contagem'), '0 de 50');
  await esperarTexto(p.locator('#fila-vazia'), 'Nenhuma empresa corresponde ao filtro.');
  assert.equal(await p.locator('#detalhe-conteudo').isVisible(), false);
  await p.click('.contagem[data-status="revisar"]');
  await contarLinhas(p, 1);
  await esperar(() => revisoesEmDisco(pasta)[alvo.cnpj]?.status === 'revisar', 'revisão gravada');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ progress and failure

// A search over a generated register whose mirror holds Estabelecimentos3.zip:
// the page shows the phase and the files read out of those the run may read;
// then the mirror goes away and the search fails, shown as failed, in words.
async function andamentoEFalha(ctx) {
  const espelho = await espelhoDeRegistro(ctx, { reter: (nome) => nome === 'Estabelecimentos3.zip' });
  if (typeof espelho === 'string') return espelho;
  const pasta = pastaTemporaria();
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true, pasta, ambiente: { QUORVI_ESPELHO: espelho.base }, largura: 1366, altura: 768,
  });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/?vista=pesquisas');
  await esperarTexto(p.locator('#pesquisas-vazia'), 'Nenhuma pesquisa ainda');

  await p.fill('#p-nome', 'Vigilância RS por código');
  await p.fill('#p-limite', '200');
  // A stale complaint goes once an activity is chosen.
  await p.click('#p-iniciar');
  await esperarTexto(p.locator('#form-erro'), 'Escolha ao menos uma atividade.');
  // The picker finds activities by code, with or without punctuation.
  await p.fill('#p-cnae-busca', '80.11-1');
  await p.locator('#p-cnae-opcoes .opcao[data-codigo="8011101"]').waitFor();
  await esperarTexto(p.locator('#p-cnae-opcoes'), '8011-1/01');
  await capturar(p, 'atividade-por-codigo', { tela: true });
  await escolherAtividade(p, '8011', '8011101');
  assert.equal(await p.locator('#form-erro').isVisible(), false, 'o erro antigo some');
  assert.equal(await p.locator('#p-cnae-msg').textContent(), '');
  await p.fill('#p-cnae-busca', '8');
  await esperarTexto(p.locator('#p-cnae-msg'), 'ao menos 2 dígitos');
  await p.fill('#p-cnae-busca', '');

  await p.click('#p-iniciar');
  await esperarTexto(p.locator('#form-msg'), 'Pesquisa iniciada. Acompanhe o andamento acima.');
  await esperarTexto(p.locator('#job-estado'), 'Lendo o cadastro');
  // Estabelecimentos1 and 2 read, the third on its way: 2 of at most 29.
  await esperarTexto(p.locator('#job-fase'), 'Estabelecimentos: arquivo 3 de até 9', 30000);
  await esperarTexto(p.locator('#job-arquivos'), '2 de até 29 arquivos lidos');
  assert.equal(await p.locator('#job-barra').getAttribute('aria-valuenow'), '7');
  assert.equal(await p.locator('#job-fases [aria-current="step"]').textContent(), 'Estabelecimentos');
  assert.equal(await p.locator('#job-fases .fase-feita').count(), 1);
  await esperar(async () => /^há \d+ s$/.test(await p.locator('#job-tempo').textContent()), 'tempo decorrido');
  assert.ok(/\d+ matrizes no filtro/.test(await p.locator('#job-numeros').textContent()));
  const cartao = p.locator('#lista-pesquisas .pesquisa').first();
  await esperarTexto(cartao, 'Lendo o cadastro');
  assert.equal(await cartao.locator('button', { hasText: 'Abrir' }).count(), 0);
  await capturar(p, 'pesquisa-andamento', { tela: true });

  // The mirror goes away: after its retries the run gives up.
  await espelho.fechar();
  await esperarTexto(p.locator('#job-estado'), 'falhou', 90000);
  await esperarTexto(p.locator('#job-erro'), 'Não foi possível baixar Estabelecimentos3.zip');
  assert.equal(await p.locator('#form-msg').textContent(), '', 'o aviso de início sai com o fim da pesquisa');
  assert.equal(await p.locator('#job-progresso').isVisible(), false);
  assert.equal(await p.locator('#job-tempo').textContent(), '', 'o tempo decorrido para com a pesquisa');
  await esperarTexto(cartao, 'Falhou');
  await esperarTexto(cartao.locator('.caixa-erro'), 'a conexão foi recusada; confira o endereço e se o servidor está no ar.');
  // The sentence alone: no code of the server, no library text beside it.
  for (const caixa of [p.locator('#job-erro'), cartao.locator('.caixa-erro')]) {
    const texto = await caixa.textContent();
    assert.ok(!/nao baixou|\(|Couldn't|Failed/.test(texto), texto);
  }
  assert.equal(await cartao.locator('button', { hasText: 'Abrir' }).count(), 0, 'sem Abrir numa pesquisa sem linhas');
  assert.ok(!(await cartao.textContent()).includes('Sem resultado'), 'falhou não é "sem resultado"');
  assert.equal(await p.locator('#p-iniciar').isDisabled(), false);
  await capturar(p, 'pesquisa-falhou', { tela: true });
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ report and pictures

const ID_IMPORTADA = '20260920100500-rs-seguranca-no-rs';
const ID_RODADA = '20260921090000-rs-vigilancia-rs';

const RELATORIO = [
  '# Prova de conceito: segurança no RS',
  '',
  '- Competência do arquivo: 2026-09-14',
  '- Empresas gravadas: 4',
  '',
  '## O que foi testado',
  '',
  'O host oficial `arquivos.receitafederal.gov.br` respondeu 404. <script>window.__invadido=1</script>',
  '',
  '## Precisão da amostra de 10',
  '',
  '| CNPJ | Razão social | CNAE | Município |',
  '| --- | --- | --- | --- |',
  '| 11222333000181 | <img src=x onerror="window.__invadido=2"> | 8011101 | PORTO ALEGRE |',
  '| 22333444000172 | ESCOLTA SUL | 8012900 | CANOAS |',
  '',
].join('\n');

// Two searches: one imported from a CSV (open, no report) and one a run
// made, with its report and some reviews.
function pastaComRelatorio() {
  const pasta = pastaTemporaria();
  const raiz = path.join(pasta, 'pesquisas');
  const importada = CINQUENTA.slice(0, 6);
  const rodada = CINQUENTA.slice(10, 22);
  fs.mkdirSync(path.join(raiz, ID_IMPORTADA), { recursive: true });
  fs.writeFileSync(path.join(raiz, ID_IMPORTADA, 'seguranca-rs.csv'), csvResultado(importada));
  fs.mkdirSync(path.join(raiz, ID_RODADA), { recursive: true });
  fs.writeFileSync(path.join(raiz, ID_RODADA, 'seguranca-rs.csv'), csvResultado(rodada));
  fs.writeFileSync(path.join(raiz, ID_RODADA, 'relatorio.md'), RELATORIO);
  const revisoes = {};
  rodada.slice(0, 5).forEach((e, i) => {
    revisoes[e.cnpj] = { status: i < 3 ? 'apta' : 'descartada', nota: '', atualizado_em: '2026-09-21T10:00:00+00:00' };
  });
  fs.writeFileSync(path.join(raiz, ID_RODADA, 'revisao.json'), JSON.stringify(revisoes, null, 2));
  const entrada = (id, nome, n, cnaes) => ({
    id, nome, uf: 'RS', limite: 50, cnaes, portes: ['03', '05'], empresas: n, situacao: 'pronta',
    criado_em: `${id.slice(0, 4)}-${id.slice(4, 6)}-${id.slice(6, 8)}T12:00:00+00:00`,
  });
  fs.writeFileSync(path.join(raiz, 'indice.json'), JSON.stringify({
    aberta: ID_IMPORTADA,
    pesquisas: [entrada(ID_RODADA, 'Vigilância RS', rodada.length, ['8011101']),
      entrada(ID_IMPORTADA, 'Segurança no RS', importada.length, [])],
  }, null, 2));
  return { pasta, rodada };
}

async function relatorioEGraficos(ctx) {
  const { pasta, rodada } = pastaComRelatorio();
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta, largura: 1366, altura: 768 });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/?vista=pesquisas');
  const cartao = p.locator(`#lista-pesquisas [data-id="${ID_RODADA}"]`);

  // The pictures, drawn from that search's queue without opening it.
  await cartao.locator('.grafico-status').waitFor();
  await esperarTexto(cartao.locator('.grafico-legenda'), 'Apta 3');
  await esperarTexto(cartao.locator('.grafico-legenda'), 'Descartada 2');
  await esperarTexto(cartao.locator('.grafico-legenda'), `Nova ${rodada.length - 5}`);
  assert.equal(await cartao.locator('svg[role="img"]').first().getAttribute('aria-label'),
    `${rodada.length} empresas: 3 aptas, 0 a revisar, 2 descartadas, ${rodada.length - 5} novas`);
  await cartao.locator('summary', { hasText: 'Municípios e portes' }).click();
  const municipios = await cartao.locator('.grafico-barras svg').first().getAttribute('aria-label');
  const maisComum = [...new Set(rodada.map((e) => e.municipio))]
    .map((m) => [m, rodada.filter((e) => e.municipio === m).length]).sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0]))[0];
  assert.ok(municipios.startsWith(`Municípios com mais empresas: ${maisComum[0]} ${maisComum[1]}`), municipios);
  assert.equal(await cartao.locator('.grafico-barras svg rect').count() > 0, true);
  assert.equal(fs.existsSync(path.join(pastaAberta(pasta), 'revisao.json')), false, 'ler os gráficos não abre nada');
  assert.equal(lerJson(path.join(pasta, 'pesquisas', 'indice.json')).aberta, ID_IMPORTADA);
  await capturar(p, 'biblioteca-1366x768', { tela: true });

  // The report: formatted, and whatever markup it holds stays text.
  await cartao.locator('button', { hasText: 'Relatório' }).click();
  await p.waitForURL((u) => u.searchParams.get('vista') === 'relatorio' && u.searchParams.get('id') === ID_RODADA);
  const texto = p.locator('#relatorio-texto');
  await esperarTexto(texto.locator('h2'), 'Prova de conceito: segurança no RS');
  assert.deepEqual(await texto.locator('h3').allTextContents(), ['O que foi testado', 'Precisão da amostra de 10']);
  assert.equal(await texto.locator('li').count(), 2);
  await esperarTexto(texto.locator('li').nth(1), 'Empresas gravadas: 4');
  assert.equal(await texto.locator('code').textContent(), 'arquivos.receitafederal.gov.br');
  assert.deepEqual(await texto.locator('thead th').allTextContents(), ['CNPJ', 'Razão social', 'CNAE', 'Município']);
  assert.equal(await texto.locator('tbody tr').count(), 2);
  assert.equal(await texto.locator('tbody tr').first().locator('td').nth(1).textContent(),
    '<img src=x onerror="window.__invadido=2">');
  await esperarTexto(texto.locator('p'), '<script>window.__invadido=1</script>');
  assert.equal(await texto.locator('script, img').count(), 0);
  assert.equal(await p.evaluate(() => window.__invadido), undefined);
  await esperarTexto(p.locator('#relatorio-pesquisa'), 'Vigilância RS');
  await capturar(p, 'relatorio-1366x768', { tela: true });
  await p.setViewportSize({ width: 390, height: 844 });
  await capturar(p, 'relatorio-390x844', { tela: true });
  await p.setViewportSize({ width: 1366, height: 768 });

  // Back to the library; a search without a report says why, in words.
  await p.click('.voltar');
  await p.waitForURL((u) => u.searchParams.get('vista') === 'pesquisas');
  await p.locator(`#lista-pesquisas [data-id="${ID_IMPORTADA}"] button`, { hasText: 'Relatório' }).click();
  await esperarTexto(p.locator('#relatorio-erro'), 'não tem relatório');
  assert.equal(await texto.isVisible(), false);
  await p.goBack();
  await p.waitForURL((u) => u.searchParams.get('vista') === 'pesquisas');
  await p.setViewportSize({ width: 390, height: 844 });
  await cartao.locator('.grafico-status').waitFor();
  await capturar(p, 'biblioteca-390x844', { tela: true });
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'mesa: 50 empresas pelo teclado, avançar, desfazer, nota antes do status, planilha', executar: revisaoPeloTeclado },
  { nome: 'mesa: ordenar por coluna, busca, "N de 50" e detalhe que some com o filtro', executar: ordemEBusca },
  { nome: 'mesa: pesquisa em andamento com progresso, atividade por código, falha em palavras', executar: andamentoEFalha },
  { nome: 'mesa: gráficos da biblioteca e relatório da rodada', executar: relatorioEGraficos },
];
