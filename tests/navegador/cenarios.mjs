// The browser scenarios. Each starts its own server and its own Chromium
// profile and registers their cleanups on ctx.limpar.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  abrirNavegador, capturar, csvResultado, esperar, esperarTexto, FERRAMENTAS, iniciarEspelho,
  iniciarTela, lerJson, pastaTemporaria, zipCnaes,
} from './apoio.mjs';

// ------------------------------------------------------------------ fixtures

export const EMPRESA_GAUCHA = {
  cnpj: '11222333000181',
  razao_social: 'SEGURANÇA GAÚCHA LTDA',
  nome_fantasia: 'Gaúcha Vigilância',
  cnae: '8011101',
  cnae_descricao: 'Atividades de vigilância e segurança privada',
  situacao: 'Ativa',
  data_situacao: '03/11/2005',
  data_inicio: '01/02/1999',
  capital_social: '150000,00',
  porte: 'Empresa de pequeno porte',
  uf: 'RS',
  municipio: 'PORTO ALEGRE',
  endereco: 'RUA DOS ANDRADAS, 1234, SALA 5, CENTRO',
  telefone: '(51) 3222-1234',
  email: 'contato@gaucha.com.br',
  socio_nome: 'JOÃO DA SILVA',
  socio_qualificacao: 'Sócio-Administrador',
  aderencia: 'alta',
  aderencia_motivo: 'Vigilância privada de porte compatível',
  produto: 'Quorvi Pessoval',
};

// Quotes and commas in the address force CSV quoting; the share capital has
// a value but no source, so it must show no provenance.
const EMPRESA_SAO_JOSE = {
  ...EMPRESA_GAUCHA,
  cnpj: '22333444000172',
  razao_social: 'VIGILÂNCIA SÃO JOSÉ S/A',
  nome_fantasia: '',
  municipio: 'SÃO LEOPOLDO',
  endereco: 'AV. "SETE DE SETEMBRO", 100',
  email: '',
  socio_nome: 'MARIA CONCEIÇÃO',
  semFonte: ['capital_social'],
};

// Markup in the data must show as text and never run.
const EMPRESA_MARCACAO = {
  ...EMPRESA_GAUCHA,
  cnpj: '33444555000163',
  razao_social: '<b>GUARDIÕES</b> & CIA',
  nome_fantasia: '<img src=x onerror="window.__invadido=1">',
  municipio: 'SANTA MARIA',
  aderencia: 'baixa',
  aderencia_motivo: 'Sem telefone conhecido',
};

// A row whose CNPJ is not 14 digits: the queue holds it, so the server takes
// it past the queue check and refuses it with "cnpj invalido".
const EMPRESA_CNPJ_TORTO = {
  ...EMPRESA_GAUCHA,
  cnpj: '44.555.666/0001-54',
  razao_social: 'PROTEÇÃO PATRIMONIAL DO SUL EIRELI',
  municipio: 'PELOTAS',
};

const FILA = [EMPRESA_GAUCHA, EMPRESA_SAO_JOSE, EMPRESA_MARCACAO, EMPRESA_CNPJ_TORTO];

export const TABELA_CNAES = [
  ['4120400', 'Construção de edifícios'],
  ['8011101', 'Atividades de vigilância e segurança privada'],
  ['8012900', 'Atividades de transporte de valores'],
  ['8020001', 'Atividades de monitoramento de sistemas de segurança eletrônico'],
  ['8020002', 'Outras atividades de serviços de segurança'],
];

// A server folder whose initial CSV is `empresas`: the library imports it as
// its first, open search ("Segurança no RS").
export function pastaComFila(empresas) {
  const pasta = pastaTemporaria();
  fs.writeFileSync(path.join(pasta, 'seguranca-rs.csv'), csvResultado(empresas));
  return pasta;
}

export function pastaAberta(pasta) {
  const indice = lerJson(path.join(pasta, 'pesquisas', 'indice.json'));
  assert.ok(indice.aberta, 'o índice deveria ter uma pesquisa aberta');
  return path.join(pasta, 'pesquisas', indice.aberta);
}

export function revisoesEmDisco(pasta) {
  const arquivo = path.join(pastaAberta(pasta), 'revisao.json');
  return fs.existsSync(arquivo) ? lerJson(arquivo) : {};
}

export async function prepararCenario(ctx, { local, ambiente = {}, pasta, largura, altura }) {
  const tela = await iniciarTela(pasta, { ...(local ? { QUORVI_LOCAL: '1' } : {}), ...ambiente });
  ctx.limpar(() => fs.rmSync(pasta, { recursive: true, force: true }));
  ctx.limpar(() => tela.parar());
  const navegador = await abrirNavegador(largura, altura);
  ctx.limpar(() => navegador.fechar());
  return { tela, navegador };
}

export function linha(pagina, cnpj) {
  return pagina.locator(`.linha-empresa[data-cnpj="${cnpj}"]`);
}

export async function contarLinhas(pagina, n) {
  await esperar(async () => (await pagina.locator('.linha-empresa').count()) === n, `${n} linhas na fila`);
}

// ------------------------------------------------------------------ (a) local mode

async function filaModoLocal(ctx) {
  const pasta = pastaComFila(FILA);
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/');
  await contarLinhas(p, 4);
  // This walk-through stays on each company it reviews.
  await p.uncheck('#avancar');

  // Header and queue summary.
  await esperarTexto(p.locator('#usuario'), 'Modo local');
  assert.equal(await p.locator('#sair').isVisible(), false, 'sem botão Sair no modo local');
  assert.equal(await p.locator('#aba-acessos').isVisible(), false, 'sem Acessos para quem não é gestão');
  await esperarTexto(p.locator('#fila-pesquisa'), 'Segurança no RS');
  await esperarTexto(p.locator('#fila-competencia'), '14/09/2026');
  await esperarTexto(p.locator('[data-conta="total"]'), '4');
  await esperarTexto(p.locator('[data-conta="nova"]'), '4');

  // Data with markup is shown as text, and nothing in it runs.
  await linha(p, EMPRESA_MARCACAO.cnpj).click();
  assert.equal(await p.locator('#detalhe-nome').textContent(), '<b>GUARDIÕES</b> & CIA');
  await esperarTexto(p.locator('#detalhe'), '<img src=x onerror="window.__invadido=1">');
  assert.equal(await p.locator('#detalhe b, #detalhe img, #lista-empresas b, #lista-empresas img').count(), 0);
  assert.equal(await p.evaluate(() => window.__invadido), undefined, 'o atributo da fixture não pode rodar');

  // Every field with its provenance; a value without a source has none.
  await linha(p, EMPRESA_GAUCHA.cnpj).click();
  const razao = p.locator('#campos tr[data-campo="razao_social"]');
  await esperarTexto(razao, 'SEGURANÇA GAÚCHA LTDA');
  await esperarTexto(razao, 'Empresas*.zip (14/09/2026)');
  await esperarTexto(razao, 'Público');
  await esperarTexto(p.locator('#campos tr[data-campo="socio_nome"]'), 'Socios*.zip');
  const aderencia = p.locator('#campos tr[data-campo="aderencia"]');
  await esperarTexto(aderencia, 'Inferência');
  await esperarTexto(aderencia, 'regra-local:aderencia-pessoval-rs');
  assert.equal(await p.locator('#campos tr').count(), 20, 'os 20 campos no detalhe');
  await esperarTexto(p.locator('#detalhe-fontes'), 'https://espelho.exemplo.com.br/arquivos/2026-09-14/Estabelecimentos*.zip');
  await linha(p, EMPRESA_SAO_JOSE.cnpj).click();
  await esperarTexto(p.locator('#campos tr[data-campo="capital_social"]'), 'sem procedência');
  await esperarTexto(p.locator('#campos tr[data-campo="endereco"]'), 'AV. "SETE DE SETEMBRO", 100');
  await esperarTexto(p.locator('#campos tr[data-campo="email"]'), '—');

  // Text filter ignores accents and case.
  await p.fill('#filtro-texto', 'sao jose');
  await contarLinhas(p, 1);
  await esperarTexto(p.locator('#lista-empresas'), 'VIGILÂNCIA SÃO JOSÉ S/A');
  await p.fill('#filtro-texto', '');
  await contarLinhas(p, 4);

  // The note counter stops at 500 characters (accented letters count one).
  await linha(p, EMPRESA_GAUCHA.cnpj).click();
  await p.fill('#nota', 'á'.repeat(510));
  await esperarTexto(p.locator('#nota-contador'), '500/500');
  assert.equal(Array.from(await p.inputValue('#nota')).length, 500);

  // A review: status and note go to the open search's reviews file.
  const nota = '  Ligar na segunda — falar com o sócio João  ';
  await p.fill('#nota', nota);
  await p.click('.botao-status[data-status="apta"]');
  await esperarTexto(p.locator('#revisao-msg'), 'Revisão salva.');
  await esperarTexto(linha(p, EMPRESA_GAUCHA.cnpj), 'Apta');
  await esperarTexto(p.locator('[data-conta="apta"]'), '1');
  await esperarTexto(p.locator('[data-conta="nova"]'), '3');
  const revisoes = revisoesEmDisco(pasta);
  assert.deepEqual(Object.keys(revisoes), [EMPRESA_GAUCHA.cnpj]);
  assert.equal(revisoes[EMPRESA_GAUCHA.cnpj].status, 'apta');
  assert.equal(revisoes[EMPRESA_GAUCHA.cnpj].nota, nota.trim());

  // Another company shows its own (empty) note; a note alone needs a status.
  await linha(p, EMPRESA_SAO_JOSE.cnpj).click();
  assert.equal(await p.inputValue('#nota'), '');
  assert.equal(await p.locator('#salvar-nota').isDisabled(), true);
  await p.click('.botao-status[data-status="descartada"]');
  await esperarTexto(p.locator('#revisao-msg'), 'Revisão salva.');
  await p.fill('#nota', 'Empresa fechou a filial');
  await p.click('#salvar-nota');
  await esperar(() => revisoesEmDisco(pasta)[EMPRESA_SAO_JOSE.cnpj]?.nota === 'Empresa fechou a filial',
    'nota salva sem mudar o status');
  assert.equal(revisoesEmDisco(pasta)[EMPRESA_SAO_JOSE.cnpj].status, 'descartada');
  // Back to "nova" removes the stored review.
  await p.click('.botao-status[data-status="nova"]');
  await esperarTexto(p.locator('#revisao-msg'), 'Revisão desfeita.');
  assert.equal(revisoesEmDisco(pasta)[EMPRESA_SAO_JOSE.cnpj], undefined);

  // A refusal of the server is shown in words, without its short code.
  await linha(p, EMPRESA_CNPJ_TORTO.cnpj).click();
  await p.click('.botao-status[data-status="revisar"]');
  await esperarTexto(p.locator('#revisao-erro'), 'O CNPJ desta empresa não tem a forma de um CNPJ (14 caracteres)');
  assert.ok(!(await p.locator('#revisao-erro').textContent()).includes('cnpj invalido'));
  assert.equal(await p.locator('#revisao-erro').isVisible(), true);

  // Status filter, by the count cards.
  await p.click('.contagem[data-status="apta"]');
  await contarLinhas(p, 1);
  await p.click('.contagem[data-status=""]');
  await contarLinhas(p, 4);

  // The review survives a reload: it comes from the server.
  await p.reload();
  await contarLinhas(p, 4);
  await esperarTexto(linha(p, EMPRESA_GAUCHA.cnpj), 'Apta');

  // The export link gives the approved company alone, with its note.
  const href = await p.getAttribute('#exportar', 'href');
  assert.equal(href, '/api/aptas.csv');
  const csv = await p.evaluate(async (h) => (await fetch(h)).text(), href);
  const linhas = csv.split('\r\n');
  assert.equal(linhas[0], 'cnpj,razao_social,municipio,cnae,porte,telefone,email,socio_nome,nota');
  assert.equal(linhas.length, 3, `uma empresa apta e o fim de linha: ${JSON.stringify(csv)}`);
  assert.ok(linhas[1].startsWith(`${EMPRESA_GAUCHA.cnpj},SEGURANÇA GAÚCHA LTDA,PORTO ALEGRE,`), linhas[1]);
  assert.ok(linhas[1].endsWith(nota.trim()), linhas[1]);
  assert.equal(linhas[2], '');

  await linha(p, EMPRESA_GAUCHA.cnpj).click();
  await capturar(p, 'fila');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ (b) hosted mode

const ADMIN_EMAIL = 'gestao@exemplo.com.br';
const ADMIN_SENHA = 'senha-da-gestao-123';

async function entrar(p, url, email, senha) {
  await p.goto(url + '/login.html');
  await p.fill('#email', email);
  await p.fill('#senha', senha);
  await p.click('#entrar');
}

async function modoHospedado(ctx) {
  const pasta = pastaComFila(FILA);
  const { tela, navegador } = await prepararCenario(ctx, {
    local: false, pasta, ambiente: { QUORVI_ADMIN_EMAIL: ADMIN_EMAIL, QUORVI_ADMIN_SENHA: ADMIN_SENHA },
  });
  const p = await navegador.pagina();

  // Nobody signed in: the page sends the browser to the sign-in page.
  await p.goto(tela.url + '/');
  await p.waitForURL('**/login.html');
  await capturar(p, 'login');

  // A wrong password shows the server's text and sets no session.
  await entrar(p, tela.url, ADMIN_EMAIL, 'senha-errada-000');
  await esperarTexto(p.locator('#erro'), 'E-mail ou senha incorretos.');
  assert.equal(new URL(p.url()).pathname, '/login.html');
  await p.fill('#senha', '');
  await p.click('#entrar');
  await esperarTexto(p.locator('#erro'), 'Informe o e-mail e a senha.');

  // The administrator signs in (e-mail typed in capitals, with blanks).
  await entrar(p, tela.url, `  ${ADMIN_EMAIL.toUpperCase()} `, ADMIN_SENHA);
  await p.waitForURL(tela.url + '/');
  await esperarTexto(p.locator('#usuario'), ADMIN_EMAIL);
  assert.equal(await p.locator('#sair').isVisible(), true);
  assert.equal(await p.locator('#aba-acessos').isVisible(), true);
  await contarLinhas(p, 4);

  // A review in hosted mode.
  await linha(p, EMPRESA_MARCACAO.cnpj).click();
  await p.fill('#nota', 'Rever o porte');
  await p.click('.botao-status[data-status="revisar"]');
  await esperarTexto(p.locator('#revisao-msg'), 'Revisão salva.');
  assert.deepEqual(revisoesEmDisco(pasta)[EMPRESA_MARCACAO.cnpj].status, 'revisar');
  assert.deepEqual(revisoesEmDisco(pasta)[EMPRESA_MARCACAO.cnpj].nota, 'Rever o porte');

  // Accesses: the list, the server's refusals, a new ordinary user.
  await p.click('.aba[data-vista="acessos"]');
  await esperarTexto(p.locator('#lista-usuarios'), ADMIN_EMAIL);
  await esperarTexto(p.locator('#lista-usuarios'), 'Gestão');
  assert.ok(p.url().endsWith('?vista=acessos'));
  await p.fill('#u-email', 'vendas@exemplo');
  await p.fill('#u-senha', 'senha-longa-1');
  await p.click('#form-usuario button[type="submit"]');
  await esperarTexto(p.locator('#usuario-erro'), 'Informe um e-mail válido.');
  await p.fill('#u-email', 'Ana@Exemplo.com.br');
  await p.fill('#u-senha', 'curta');
  await p.click('#form-usuario button[type="submit"]');
  await esperarTexto(p.locator('#usuario-erro'), 'A senha precisa ter pelo menos 8 caracteres.');
  await p.fill('#u-senha', 'senha-da-equipe-1');
  await p.click('#form-usuario button[type="submit"]');
  await esperarTexto(p.locator('#usuario-msg'), 'Acesso criado para ana@exemplo.com.br.');
  assert.equal(await p.locator('#usuario-erro').isVisible(), false);
  await esperarTexto(p.locator('#lista-usuarios'), 'ana@exemplo.com.br');
  const usuarios = lerJson(path.join(pasta, 'usuarios.json')).usuarios;
  const ana = usuarios.find((u) => u.email === 'ana@exemplo.com.br');
  assert.equal(ana.papel, 'usuario');
  assert.ok(ana.senha.startsWith('pbkdf2$') && !ana.senha.includes('senha-da-equipe-1'));
  await p.fill('#u-email', 'ana@exemplo.com.br');
  await p.fill('#u-senha', 'outra-senha-1');
  await p.click('#form-usuario button[type="submit"]');
  await esperarTexto(p.locator('#usuario-erro'), 'Esse e-mail já tem acesso.');
  await capturar(p, 'acessos');

  // Signing out goes back to the sign-in page, and the queue is closed.
  await p.click('#sair');
  await p.waitForURL('**/login.html');
  await p.goto(tela.url + '/');
  await p.waitForURL('**/login.html');

  // An ordinary user has no accesses view, even when asking for it.
  await entrar(p, tela.url, 'ana@exemplo.com.br', 'senha-da-equipe-1');
  await p.waitForURL(tela.url + '/');
  await esperarTexto(p.locator('#usuario'), 'ana@exemplo.com.br');
  await p.goto(tela.url + '/?vista=acessos');
  await contarLinhas(p, 4);
  assert.equal(await p.locator('#aba-acessos').isVisible(), false);
  assert.equal(await p.locator('#vista-acessos').isVisible(), false);
  assert.equal(await p.locator('#vista-fila').isVisible(), true);

  // A session lost while the page is open: the next call leads to sign-in.
  await navegador.contexto.clearCookies();
  await p.click('.aba[data-vista="pesquisas"]');
  await p.waitForURL('**/login.html');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ (c) library

const EMPRESAS_SC = [
  { ...EMPRESA_GAUCHA, cnpj: '55666777000145', razao_social: 'CATARINENSE VIGILÂNCIA LTDA', uf: 'SC', municipio: 'FLORIANÓPOLIS' },
  { ...EMPRESA_GAUCHA, cnpj: '66777888000136', razao_social: 'ESCOLTA JOINVILLE ME', uf: 'SC', municipio: 'JOINVILLE' },
];

const ID_RS = '20260920100500-rs-seguranca-no-rs';
const ID_SC = '20260921090000-sc-vigilancia-em-sc';
const ID_PR = '20260922080000-pr-curitiba';

// A library with three searches: RS (open), SC (ready, not open) and PR, left
// in "lendo" by a process that stopped during its run.
function pastaBiblioteca() {
  const pasta = pastaTemporaria();
  const raiz = path.join(pasta, 'pesquisas');
  for (const [id, empresas] of [[ID_RS, FILA], [ID_SC, EMPRESAS_SC]]) {
    fs.mkdirSync(path.join(raiz, id), { recursive: true });
    fs.writeFileSync(path.join(raiz, id, 'seguranca-rs.csv'), csvResultado(empresas));
  }
  fs.mkdirSync(path.join(raiz, ID_PR), { recursive: true });
  const entrada = (id, nome, uf, empresas, situacao, cnaes) => ({
    id, nome, uf, limite: 50, cnaes, portes: ['03', '05'], empresas, situacao,
    criado_em: `${id.slice(0, 4)}-${id.slice(4, 6)}-${id.slice(6, 8)}T12:00:00+00:00`,
  });
  const indice = {
    aberta: ID_RS,
    pesquisas: [
      entrada(ID_PR, 'Curitiba', 'PR', 0, 'lendo', ['8011101']),
      entrada(ID_SC, 'Vigilância em SC', 'SC', 2, 'pronta', ['8011101', '8020001']),
      entrada(ID_RS, 'Segurança no RS', 'RS', 4, 'pronta', []),
    ],
  };
  fs.writeFileSync(path.join(raiz, 'indice.json'), JSON.stringify(indice, null, 2));
  return pasta;
}

export async function escolherAtividade(p, texto, codigo) {
  await p.fill('#p-cnae-busca', texto);
  const opcao = p.locator(`#p-cnae-opcoes .opcao[data-codigo="${codigo}"]`);
  await opcao.waitFor();
  await opcao.click();
  await p.locator(`#p-cnaes .chip[data-codigo="${codigo}"]`).waitFor();
}

async function biblioteca(ctx) {
  const pasta = pastaBiblioteca();
  // The mirror: Cnaes.zip is refused until the test lets it through (the
  // activity search answers 503 meanwhile); every other register file is held
  // open, so a started search stays running for as long as the test needs.
  const arquivos = pastaTemporaria('quorvi-espelho-');
  ctx.limpar(() => fs.rmSync(arquivos, { recursive: true, force: true }));
  fs.writeFileSync(path.join(arquivos, 'Cnaes.zip'), zipCnaes(TABELA_CNAES));
  let cnaesLiberado = false;
  const espelho = await iniciarEspelho({
    pasta: arquivos,
    liberado: (nome) => nome !== 'Cnaes.zip' || cnaesLiberado,
    reter: (nome) => nome !== 'Cnaes.zip',
  });
  ctx.limpar(() => espelho.fechar());
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true, pasta, ambiente: { QUORVI_ESPELHO: espelho.base },
  });
  const indicePath = path.join(pasta, 'pesquisas', 'indice.json');

  const p = await navegador.pagina();
  const criacoes = [];
  p.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/pesquisas') criacoes.push(r);
  });
  await p.goto(tela.url + '/?vista=pesquisas');
  assert.equal(await p.locator('#vista-pesquisas').isVisible(), true, '?vista=pesquisas abre a biblioteca');
  await esperar(async () => (await p.locator('#lista-pesquisas .pesquisa').count()) === 3, 'três pesquisas');

  // The list: open search marked; a search left reading by a stopped
  // process shows as interrupted and cannot be opened.
  const linhaRs = p.locator(`#lista-pesquisas [data-id="${ID_RS}"]`);
  const linhaSc = p.locator(`#lista-pesquisas [data-id="${ID_SC}"]`);
  const linhaPr = p.locator(`#lista-pesquisas [data-id="${ID_PR}"]`);
  await esperarTexto(linhaRs, 'Aberta');
  await esperarTexto(linhaSc, 'Vigilância em SC');
  await esperarTexto(linhaSc, '8011-1/01, 8020-0/01');
  await esperarTexto(linhaSc, 'Pronta');
  await esperarTexto(linhaPr, 'Interrompida');
  assert.equal(await linhaPr.locator('button', { hasText: 'Abrir' }).count(), 0);
  // The server settled it when it started: the entry says why, in words.
  const pr = JSON.parse(fs.readFileSync(indicePath, 'utf8')).pesquisas.find((e) => e.id === ID_PR);
  assert.equal(pr.situacao, 'sem resultado');
  await esperarTexto(linhaPr, pr.erro);
  assert.equal(await p.locator('#job').isVisible(), false, 'sem job até começar uma pesquisa');

  // Form validation: each missing piece is named, and nothing is sent.
  const erroForm = p.locator('#form-erro');
  await p.click('#p-iniciar');
  await esperarTexto(erroForm, 'Dê um nome à pesquisa.');
  await p.fill('#p-nome', '   Vigilância   na Serra  ');
  await p.click('#p-iniciar');
  await esperarTexto(erroForm, 'Escolha ao menos uma atividade.');
  await p.fill('#p-limite', '5001');
  await p.click('#p-iniciar');
  await esperarTexto(erroForm, 'O limite deve ser um número inteiro de 1 a 5.000.');
  await p.fill('#p-limite', '25');
  assert.equal(criacoes.length, 0, 'o formulário inválido não chega ao servidor');

  // Activity search: the server's 503 text, then, once the mirror answers,
  // the suggestions, chosen as chips.
  await p.fill('#p-cnae-busca', 'vigil');
  await esperarTexto(p.locator('#p-cnae-msg'), 'A tabela de CNAE não está disponível.');
  cnaesLiberado = true;
  await escolherAtividade(p, 'vigilância', '8011101');
  await escolherAtividade(p, 'SEGURANÇA', '8020002');
  await escolherAtividade(p, 'transporte de val', '8012900');
  assert.equal(await p.locator('#p-cnaes .chip').count(), 3);
  await p.locator('#p-cnaes .chip[data-codigo="8020002"] .chip-tirar').click();
  assert.deepEqual(await p.locator('#p-cnaes .chip').evaluateAll((cs) => cs.map((c) => c.dataset.codigo)),
    ['8011101', '8012900']);
  await p.fill('#p-cnae-busca', 'vi');
  await esperarTexto(p.locator('#p-cnae-msg'), 'Digite ao menos 3 letras.');
  await p.fill('#p-cnae-busca', '');

  await p.uncheck('input[name="porte"][value="03"]');
  await p.uncheck('input[name="porte"][value="05"]');
  await p.click('#p-iniciar');
  await esperarTexto(erroForm, 'Escolha ao menos um porte.');
  assert.equal(criacoes.length, 0);
  await p.check('input[name="porte"][value="01"]');
  await p.check('input[name="porte"][value="05"]');
  await p.selectOption('#p-uf', 'SC');

  // A second page, loaded while no job runs.
  const outra = await navegador.pagina();
  await outra.goto(tela.url + '/?vista=pesquisas');
  await esperar(async () => (await outra.locator('#lista-pesquisas .pesquisa').count()) === 3, 'outra página pronta');

  // Start: the job panel, the new entry first in "lendo", the index on disk.
  await p.click('#p-iniciar');
  await esperarTexto(p.locator('#job-estado'), 'Lendo o cadastro para “Vigilância na Serra”');
  assert.equal(await erroForm.isVisible(), false);
  assert.equal(await p.locator('#p-iniciar').isDisabled(), true);
  await esperar(async () => (await p.locator('#lista-pesquisas .pesquisa').count()) === 4, 'a nova pesquisa na lista');
  const primeira = p.locator('#lista-pesquisas .pesquisa').first();
  await esperarTexto(primeira, 'Vigilância na Serra');
  await esperarTexto(primeira, 'Lendo');
  const nova = lerJson(indicePath).pesquisas[0];
  assert.equal(nova.nome, 'Vigilância na Serra');
  assert.equal(nova.uf, 'SC');
  assert.equal(nova.limite, 25);
  assert.deepEqual(nova.cnaes, ['8011101', '8012900']);
  assert.deepEqual(nova.portes, ['01', '05']);
  assert.equal(nova.situacao, 'lendo');
  assert.equal(await p.locator('#p-cnaes .chip').count(), 0, 'o formulário fica limpo');
  await capturar(p, 'pesquisas');

  // The other page tries a start while the job runs: 409 and its text.
  await outra.fill('#p-nome', 'Outra busca');
  await escolherAtividade(outra, 'vigil', '8011101');
  await outra.click('#p-iniciar');
  await esperarTexto(outra.locator('#form-erro'), 'Já há uma pesquisa lendo o cadastro. Espere ela terminar para começar outra.');
  assert.ok(!(await outra.locator('#form-erro').textContent()).includes('pesquisa em andamento'));
  await esperarTexto(outra.locator('#job-estado'), 'Lendo o cadastro');
  assert.equal(lerJson(indicePath).pesquisas.length, 4, 'a recusa não cria pesquisa');

  // Opening another search shows its queue. The cards are drawn again at
  // every poll while the job runs, so the button is never still for long:
  // a person's click, like this one, does not wait for it to be.
  await linhaSc.locator('button', { hasText: 'Abrir' }).click({ force: true });
  await p.waitForURL((u) => u.searchParams.get('vista') === 'fila');
  await contarLinhas(p, 2);
  await esperarTexto(p.locator('#fila-pesquisa'), 'Vigilância em SC');
  await esperarTexto(p.locator('#lista-empresas'), 'CATARINENSE VIGILÂNCIA LTDA');
  assert.equal(lerJson(indicePath).aberta, ID_SC);
  await p.click('.aba[data-vista="pesquisas"]');
  await esperarTexto(linhaSc, 'Aberta');
  assert.equal(await linhaRs.locator('button', { hasText: 'Abrir' }).isEnabled(), true);
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
  assert.deepEqual(outra.falhasDeScript, [], 'erros de script na outra página');
}

// ------------------------------------------------------------------ (d) a real search

// A small sample register from gerar-registro behind a loopback mirror
// (`opcoes` of iniciarEspelho besides the folder), cleaned up with the
// scenario; a text saying why when the generator is not built.
export async function espelhoDeRegistro(ctx, opcoes = {}) {
  const gerador = path.join(FERRAMENTAS, 'gerar-registro');
  if (!fs.existsSync(gerador)) return `gerar-registro ausente em ${FERRAMENTAS}`;
  const arquivos = pastaTemporaria('quorvi-registro-');
  ctx.limpar(() => fs.rmSync(arquivos, { recursive: true, force: true }));
  const gerado = spawnSync(gerador, ['--saida', arquivos, '--escala', 'teste'], { encoding: 'utf8' });
  assert.equal(gerado.status, 0, `gerar-registro falhou: ${gerado.stderr}`);
  const espelho = await iniciarEspelho({ pasta: arquivos, ...opcoes });
  ctx.limpar(() => espelho.fechar());
  return espelho;
}

// A whole search from the form: a small sample register from gerar-registro
// served by a loopback mirror, followed by the job polling to "pronta", then
// its queue. Skipped when the generator is not built.
async function pesquisaCompleta(ctx) {
  const espelho = await espelhoDeRegistro(ctx);
  if (typeof espelho === 'string') return espelho;

  // No initial CSV: the library starts empty and nothing is open.
  const pasta = pastaTemporaria();
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true, pasta, ambiente: { QUORVI_ESPELHO: espelho.base },
  });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/');
  await esperarTexto(p.locator('#fila-vazia'), 'Nenhuma pesquisa aberta');
  await p.click('.aba[data-vista="pesquisas"]');
  await esperarTexto(p.locator('#pesquisas-vazia'), 'Nenhuma pesquisa ainda');

  await p.fill('#p-nome', 'Segurança RS — amostra');
  await p.fill('#p-limite', '5');
  await escolherAtividade(p, 'vigilância', '8011101');
  await p.click('#p-iniciar');
  await esperarTexto(p.locator('#job-estado'), 'Lendo o cadastro');

  // The page follows the job by itself until it ends.
  await esperarTexto(p.locator('#job-estado'), 'concluída', 120000);
  assert.equal(await p.locator('#job-erro').isVisible(), false, await p.locator('#job-erro').textContent());
  assert.ok((await p.locator('#job-log').textContent()).trim().length > 0, 'o registro da pesquisa aparece');
  const linhaNova = p.locator('#lista-pesquisas .pesquisa').first();
  await esperarTexto(linhaNova, 'Pronta');
  await esperarTexto(linhaNova, 'Aberta');
  const entrada = lerJson(path.join(pasta, 'pesquisas', 'indice.json')).pesquisas[0];
  assert.equal(entrada.situacao, 'pronta');
  assert.ok(entrada.empresas >= 1 && entrada.empresas <= 5, `empresas: ${entrada.empresas}`);
  await esperarTexto(linhaNova.locator('.pesquisa-empresas'), String(entrada.empresas));
  await capturar(p, 'pesquisa-pronta');

  // Its queue: the companies of the run, with the register's provenance.
  await linhaNova.locator('button', { hasText: 'Ver fila' }).click();
  await contarLinhas(p, entrada.empresas);
  await esperarTexto(p.locator('#fila-pesquisa'), 'Segurança RS — amostra');
  await esperarTexto(p.locator('#fila-competencia'), '14/09/2026');
  await p.locator('.linha-empresa').first().click();
  await esperarTexto(p.locator('#campos tr[data-campo="cnpj"]'), 'Estabelecimentos*.zip (14/09/2026)');
  await esperarTexto(p.locator('#campos tr[data-campo="uf"]'), 'RS');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ registry

export const cenarios = [
  { nome: 'modo local: fila, revisão, arquivo de revisões e exportação', executar: filaModoLocal },
  { nome: 'modo hospedado: entrada, revisão, acessos e saída', executar: modoHospedado },
  { nome: 'biblioteca: formulário, atividades, 409 e abrir pesquisa', executar: biblioteca },
  { nome: 'pesquisa completa: espelho local, acompanhamento até pronta, fila', executar: pesquisaCompleta },
];
