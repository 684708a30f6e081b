// A sales team on the hosted platform, each person in a browser of their
// own: a seller reviews her queue while the administrator opens another
// search; every review lands in the search it was made in, the desk shows
// who reviewed and the company's history, two people on one company see a
// conflict instead of overwriting each other, and the administrator assigns
// companies that the seller finds under "Minhas".
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  abrirNavegador, capturar, csvResultado, esperar, esperarTexto, iniciarTela, lerJson, pastaTemporaria,
} from './apoio.mjs';
import { EMPRESA_GAUCHA, contarLinhas, linha } from './cenarios.mjs';

const ADMIN_EMAIL = 'gestao@exemplo.com.br';
const ADMIN_SENHA = 'senha-da-gestao-123';
const MARIA_EMAIL = 'maria.souza@exemplo.com.br';
const MARIA_SENHA = 'Vendas-de-inverno-2026!';

const ID_RS = '20260920100500-rs-seguranca-no-rs';
const ID_SC = '20260921090000-sc-vigilancia-em-sc';

const RS = [
  { ...EMPRESA_GAUCHA, cnpj: '11222333000181', razao_social: 'SEGURANÇA GAÚCHA LTDA' },
  { ...EMPRESA_GAUCHA, cnpj: '22333444000172', razao_social: 'VIGILÂNCIA SÃO JOSÉ S/A' },
  { ...EMPRESA_GAUCHA, cnpj: '33444555000163', razao_social: 'GUARDIÕES & CIA' },
];
const SC = [
  { ...EMPRESA_GAUCHA, cnpj: '55666777000145', razao_social: 'CATARINENSE VIGILÂNCIA LTDA', uf: 'SC' },
  { ...EMPRESA_GAUCHA, cnpj: '66777888000136', razao_social: 'ESCOLTA JOINVILLE ME', uf: 'SC' },
];

// A library of two ready searches, RS open.
function pastaComDuasPesquisas() {
  const pasta = pastaTemporaria();
  const raiz = path.join(pasta, 'pesquisas');
  for (const [id, empresas] of [[ID_RS, RS], [ID_SC, SC]]) {
    fs.mkdirSync(path.join(raiz, id), { recursive: true });
    fs.writeFileSync(path.join(raiz, id, 'seguranca-rs.csv'), csvResultado(empresas));
  }
  const entrada = (id, nome, uf, empresas) => ({
    id, nome, uf, limite: 50, cnaes: [], portes: ['03', '05'], empresas, situacao: 'pronta',
    criado_em: `${id.slice(0, 4)}-${id.slice(4, 6)}-${id.slice(6, 8)}T12:00:00+00:00`,
  });
  const indice = {
    aberta: ID_RS,
    pesquisas: [entrada(ID_SC, 'Vigilância em SC', 'SC', 2), entrada(ID_RS, 'Segurança no RS', 'RS', 3)],
  };
  fs.writeFileSync(path.join(raiz, 'indice.json'), JSON.stringify(indice, null, 2));
  return pasta;
}

function revisoesDe(pasta, id) {
  const arquivo = path.join(pasta, 'pesquisas', id, 'revisao.json');
  return fs.existsSync(arquivo) ? lerJson(arquivo) : {};
}

function historicoDe(pasta, id) {
  const arquivo = path.join(pasta, 'pesquisas', id, 'historico.jsonl');
  if (!fs.existsSync(arquivo)) return [];
  return fs.readFileSync(arquivo, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// The seller's account, made by the administrator over HTTP.
async function criarVendedora(url) {
  const login = await fetch(url + '/api/login', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: ADMIN_EMAIL, senha: ADMIN_SENHA }),
  });
  assert.equal(login.status, 200);
  const cookie = login.headers.get('set-cookie').split(';')[0];
  const r = await fetch(url + '/api/usuarios', {
    method: 'POST', headers: { 'Content-Type': 'application/json', Cookie: cookie },
    body: JSON.stringify({ email: MARIA_EMAIL, senha: MARIA_SENHA }),
  });
  assert.equal(r.status, 201, await r.text());
}

async function entrar(p, url, email, senha) {
  await p.goto(url + '/login.html');
  await p.fill('#email', email);
  await p.fill('#senha', senha);
  await p.click('#entrar');
  await p.waitForURL(url + '/');
}

async function revisar(p, cnpj, status, nota = '') {
  await linha(p, cnpj).click();
  await p.fill('#nota', nota);
  await p.click(`.botao-status[data-status="${status}"]`);
}

async function abrirNaBiblioteca(p, id) {
  await p.click('.aba[data-vista="pesquisas"]');
  const botao = p.locator(`#lista-pesquisas [data-id="${id}"] button`, { hasText: 'Abrir' });
  await botao.click();
  await p.waitForURL((u) => !u.searchParams.get('vista') || u.searchParams.get('vista') === 'fila');
}

async function equipeNaMesa(ctx) {
  const pasta = pastaComDuasPesquisas();
  ctx.limpar(() => fs.rmSync(pasta, { recursive: true, force: true }));
  const tela = await iniciarTela(pasta, { QUORVI_ADMIN_EMAIL: ADMIN_EMAIL, QUORVI_ADMIN_SENHA: ADMIN_SENHA });
  ctx.limpar(() => tela.parar());
  await criarVendedora(tela.url);
  const navMaria = await abrirNavegador(1366, 860);
  ctx.limpar(() => navMaria.fechar());
  const navGestao = await abrirNavegador(1366, 860);
  ctx.limpar(() => navGestao.fechar());
  const maria = await navMaria.pagina();
  const gestao = await navGestao.pagina();

  // Both signed in, both on RS.
  await entrar(maria, tela.url, MARIA_EMAIL, MARIA_SENHA);
  await entrar(gestao, tela.url, ADMIN_EMAIL, ADMIN_SENHA);
  await contarLinhas(maria, 3);
  await contarLinhas(gestao, 3);
  await maria.uncheck('#avancar');
  await gestao.uncheck('#avancar');
  await esperarTexto(maria.locator('#fila-pesquisa'), 'Segurança no RS');

  // She approves the first company; the administrator opens SC meanwhile.
  await revisar(maria, RS[0].cnpj, 'apta', 'Ligar segunda');
  await esperarTexto(maria.locator('#revisao-msg'), 'Revisão salva.');
  await abrirNaBiblioteca(gestao, ID_SC);
  await contarLinhas(gestao, 2);
  await esperarTexto(gestao.locator('#fila-pesquisa'), 'Vigilância em SC');

  // Her next review still goes to RS, her screen stays on RS, even after a reload.
  await revisar(maria, RS[1].cnpj, 'descartada', 'Fechou as portas');
  await esperarTexto(maria.locator('#revisao-msg'), 'Revisão salva.');
  assert.equal(await maria.locator('#revisao-erro').isVisible(), false);
  await revisar(gestao, SC[0].cnpj, 'revisar', 'Ver porte');
  await esperarTexto(gestao.locator('#revisao-msg'), 'Revisão salva.');
  await maria.reload();
  await contarLinhas(maria, 3);
  await esperarTexto(maria.locator('#fila-pesquisa'), 'Segurança no RS');
  assert.deepEqual(Object.keys(revisoesDe(pasta, ID_RS)).sort(), [RS[0].cnpj, RS[1].cnpj]);
  assert.equal(revisoesDe(pasta, ID_RS)[RS[1].cnpj].nota, 'Fechou as portas');
  assert.deepEqual(Object.keys(revisoesDe(pasta, ID_SC)), [SC[0].cnpj]);
  assert.equal(lerJson(path.join(pasta, 'pesquisas', 'indice.json')).aberta, ID_RS);

  // Who reviewed, and the company's history.
  await linha(maria, RS[0].cnpj).click();
  await esperarTexto(maria.locator('#equipe-autoria'), 'Apta por Maria Souza, agora');
  await maria.locator('#equipe-historico summary').click();
  await esperarTexto(maria.locator('#equipe-historico li'), 'Maria Souza: Apta — Ligar segunda');
  assert.deepEqual(historicoDe(pasta, ID_RS).map((h) => [h.por, h.cnpj, h.status]),
    [[MARIA_EMAIL, RS[0].cnpj, 'apta'], [MARIA_EMAIL, RS[1].cnpj, 'descartada']]);
  await capturar(maria, 'equipe-historico', { tela: true });

  // Conflict: the administrator comes back to RS and has it on screen; she
  // changes the third company; he, not knowing, gives it another status.
  await abrirNaBiblioteca(gestao, ID_RS);
  await contarLinhas(gestao, 3);
  await linha(gestao, RS[2].cnpj).click();
  await revisar(maria, RS[2].cnpj, 'apta', 'Ela ligou');
  await esperarTexto(maria.locator('#revisao-msg'), 'Revisão salva.');
  // Her history stayed open: it shows the change once the server has it.
  await esperarTexto(maria.locator('#equipe-historico li'), 'Maria Souza: Apta — Ela ligou');
  await revisar(gestao, RS[2].cnpj, 'descartada', 'Fora do perfil');
  await esperarTexto(gestao.locator('#conflito'), 'Outra pessoa revisou esta empresa');
  await esperarTexto(gestao.locator('#conflito-gravada'), 'Apta');
  await esperarTexto(gestao.locator('#conflito-gravada'), 'Ela ligou');
  await esperarTexto(gestao.locator('#conflito-gravada'), 'por Maria Souza');
  await esperarTexto(gestao.locator('#conflito-sua'), 'Descartada');
  await esperarTexto(gestao.locator('#conflito-sua'), 'Fora do perfil');
  // Nothing was overwritten, and the desk shows what is stored.
  assert.equal(revisoesDe(pasta, ID_RS)[RS[2].cnpj].status, 'apta');
  await esperarTexto(gestao.locator('#detalhe-status'), 'Apta');
  await capturar(gestao, 'equipe-conflito', { tela: true });
  // He decides for his own, having seen hers.
  await gestao.click('#conflito-gravar');
  await esperarTexto(gestao.locator('#revisao-msg'), 'Revisão salva.');
  assert.equal(await gestao.locator('#conflito').isVisible(), false);
  await esperar(() => revisoesDe(pasta, ID_RS)[RS[2].cnpj].status === 'descartada', 'a revisão dele gravada');
  assert.deepEqual(historicoDe(pasta, ID_RS).filter((h) => h.cnpj === RS[2].cnpj).map((h) => [h.por, h.status]),
    [[MARIA_EMAIL, 'apta'], [ADMIN_EMAIL, 'descartada']]);
  // Both changes in the company's history, oldest first, on his desk.
  await gestao.locator('#equipe-historico summary').click();
  await esperarTexto(gestao.locator('#equipe-historico li').nth(1), 'Gestao: Descartada — Fora do perfil');
  await esperarTexto(gestao.locator('#equipe-historico li').nth(0), 'Maria Souza: Apta — Ela ligou');
  await esperarTexto(gestao.locator('#equipe-autoria'), 'Descartada por Gestao, agora');

  // Assignment: the administrator gives the second company to Maria; she
  // finds it under "Minhas", and the board counts her work.
  await linha(gestao, RS[1].cnpj).click();
  await gestao.click('#equipe-atribuir');
  await gestao.locator('#dialogo-atribuir input[name="equipe-escopo"][value="selecionada"]').check();
  await gestao.locator(`#dialogo-atribuir input[data-email="${MARIA_EMAIL}"]`).check();
  await gestao.click('#atribuir-confirmar');
  await esperar(async () => !(await gestao.locator('#dialogo-atribuir').isVisible()), 'o diálogo fechado');
  await gestao.click('#equipe-painel');
  const linhaMaria = gestao.locator(`#painel-equipe tr[data-email="${MARIA_EMAIL}"]`);
  await esperarTexto(linhaMaria, 'Maria Souza');
  assert.deepEqual(await linhaMaria.locator('td').allTextContents(), ['Maria Souza', '1', '2', '1', '3', '3']);
  await capturar(gestao, 'equipe-painel', { tela: true });
  await gestao.keyboard.press('Escape');

  await maria.reload();
  await contarLinhas(maria, 3);
  await maria.selectOption('#equipe-filtro', 'minhas');
  await contarLinhas(maria, 1);
  assert.equal(await linha(maria, RS[1].cnpj).count(), 1);
  await maria.selectOption('#equipe-filtro', `por:${ADMIN_EMAIL}`);
  await contarLinhas(maria, 1);
  assert.equal(await linha(maria, RS[2].cnpj).count(), 1);
  // Only administrators assign.
  assert.equal(await maria.locator('#equipe-atribuir').isVisible(), false);

  assert.deepEqual(maria.falhasDeScript, [], 'erros de script na página da vendedora');
  assert.deepEqual(gestao.falhasDeScript, [], 'erros de script na página da gestão');
}

export const cenarios = [
  { nome: 'equipe: vendedora revisa enquanto a gestão abre outra pesquisa; histórico, conflito e atribuição', executar: equipeNaMesa },
];
