// The pages and states a person meets, checked by axe-core (WCAG 2.1 A and
// AA and its best practices) at a laptop's 1366x768 and a phone's 390x844:
// the desk with a company open, the shortcuts, the library with a ready and
// a failed search, the search form with its filters open and a refused
// value, the report, the sign-in page, the accounts, the team's dialogs and
// the platform's panel of the desktop program. Every violation is listed
// with the state and the elements it was found on.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  abrirNavegador, arquivoDeModulo, capturar, csvResultado, esperar, esperarTexto, iniciarTela, pastaTemporaria,
} from './apoio.mjs';
import { EMPRESA_GAUCHA, contarLinhas, linha, prepararCenario } from './cenarios.mjs';

const TAMANHOS = [[1366, 768], [390, 844]];
const AXE = fs.readFileSync(arquivoDeModulo('axe-core/axe.min.js'), 'utf8');
const REGRAS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];

// Runs axe over the page as it stands and gives one line per violation:
// the state, the rule, its words and where it was seen.
async function auditar(p, estado) {
  if (!(await p.evaluate(() => typeof window.axe === 'object'))) await p.addScriptTag({ content: AXE });
  const violacoes = await p.evaluate(async (tags) => {
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return r.violations.map((v) => ({
      id: v.id, ajuda: v.help, onde: v.nodes.slice(0, 4).map((n) => n.target.join(' ')),
      detalhe: v.nodes[0] ? v.nodes[0].failureSummary.split('\n').slice(1, 2).join(' ').trim() : '',
    }));
  }, REGRAS);
  return violacoes.map((v) => `${estado}: ${v.id} (${v.ajuda}) em ${v.onde.join(', ')} — ${v.detalhe}`);
}

const EMPRESAS = Array.from({ length: 6 }, (_, i) => ({
  ...EMPRESA_GAUCHA,
  cnpj: ['11222333000181', '22333444000190', '33444555000101', '44555666000112', '55666777000123',
    '66777888000134'][i],
  razao_social: `EMPRESA ${'ABCDEF'[i]} VIGILÂNCIA LTDA`,
}));
const ID_ABERTA = '20260920100500-rs-seguranca-no-rs';
const ID_RODADA = '20260921090000-rs-vigilancia-rs';
const ID_FALHA = '20260922090000-rs-escolta-rs';
const RELATORIO = [
  '# Rodada de vigilância no RS', '', '## O que foi testado', '', '- Estabelecimentos lidos: 9', '',
  '## Amostra', '', '| CNPJ | Razão social |', '| --- | --- |', '| 11222333000181 | EMPRESA A |', '',
].join('\n');

// A library of three searches: the open one, a finished run with its
// report, and one whose download failed.
function pastaDaBiblioteca() {
  const pasta = pastaTemporaria();
  const raiz = path.join(pasta, 'pesquisas');
  for (const id of [ID_ABERTA, ID_RODADA]) {
    fs.mkdirSync(path.join(raiz, id), { recursive: true });
    fs.writeFileSync(path.join(raiz, id, 'seguranca-rs.csv'), csvResultado(EMPRESAS));
  }
  fs.writeFileSync(path.join(raiz, ID_RODADA, 'relatorio.md'), RELATORIO);
  fs.mkdirSync(path.join(raiz, ID_FALHA), { recursive: true });
  const entrada = (id, nome, n) => ({
    id, nome, uf: 'RS', limite: 50, cnaes: ['8011101'], portes: ['03'], empresas: n, situacao: 'pronta',
    criado_em: `${id.slice(0, 4)}-${id.slice(4, 6)}-${id.slice(6, 8)}T12:00:00+00:00`,
  });
  fs.writeFileSync(path.join(raiz, 'indice.json'), JSON.stringify({
    aberta: ID_ABERTA,
    pesquisas: [
      { ...entrada(ID_FALHA, 'Escolta RS', 0), situacao: 'lendo', erro: 'nao baixou Estabelecimentos3.zip' },
      entrada(ID_RODADA, 'Vigilância RS', EMPRESAS.length),
      entrada(ID_ABERTA, 'Segurança no RS', EMPRESAS.length),
    ],
  }, null, 2));
  return pasta;
}

const GESTAO = { QUORVI_ADMIN_EMAIL: 'gestao@exemplo.com.br', QUORVI_ADMIN_SENHA: 'senha-da-gestao-123' };

async function mesaLocal(ctx, largura, altura, achados) {
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta: pastaDaBiblioteca(), largura, altura });
  const p = await navegador.pagina();
  const tam = `${largura}x${altura}`;

  await p.goto(tela.url + '/');
  await contarLinhas(p, EMPRESAS.length);
  await linha(p, EMPRESAS[1].cnpj).click();
  await esperarTexto(p.locator('#detalhe'), EMPRESAS[1].razao_social);
  achados.push(...await auditar(p, `${tam} mesa com empresa aberta`));
  await capturar(p, `acessibilidade-mesa-${tam}`, { tela: true });

  // A phone has no keyboard shortcuts to show.
  if (largura > 700) {
    await p.click('#atalhos-botao');
    await p.locator('#atalhos').waitFor();
    achados.push(...await auditar(p, `${tam} atalhos`));
    await p.click('#atalhos-botao');
  }

  await p.goto(tela.url + '/?vista=pesquisas');
  await esperarTexto(p.locator(`#lista-pesquisas [data-id="${ID_FALHA}"]`), 'Interrompida');
  await esperarTexto(p.locator(`#lista-pesquisas [data-id="${ID_RODADA}"]`), 'Vigilância RS');
  achados.push(...await auditar(p, `${tam} biblioteca`));
  await capturar(p, `acessibilidade-biblioteca-${tam}`, { tela: true });

  await p.click('#p-filtros > summary');
  await p.fill('#p-nome', '');
  await p.click('#p-iniciar');
  await p.locator('#form-erro').waitFor();
  achados.push(...await auditar(p, `${tam} nova pesquisa com filtros e erro`));
  await capturar(p, `acessibilidade-nova-pesquisa-${tam}`, { tela: true });

  await p.goto(`${tela.url}/?vista=relatorio&id=${ID_RODADA}`);
  await esperarTexto(p.locator('#relatorio-texto h2'), 'Rodada de vigilância no RS');
  achados.push(...await auditar(p, `${tam} relatório`));
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

async function plataforma(ctx, largura, altura, achados) {
  const { tela, navegador } = await prepararCenario(ctx, { pasta: pastaDaBiblioteca(), ambiente: GESTAO, largura, altura });
  const p = await navegador.pagina();
  const { QUORVI_ADMIN_EMAIL: email, QUORVI_ADMIN_SENHA: senha } = GESTAO;
  const tam = `${largura}x${altura}`;

  await p.goto(tela.url + '/login.html');
  await p.locator('#entrar').waitFor();
  achados.push(...await auditar(p, `${tam} entrada`));
  await p.fill('#email', email);
  await p.fill('#senha', senha);
  await p.click('#entrar');
  await p.waitForURL(tela.url + '/');
  await contarLinhas(p, EMPRESAS.length);

  await p.click('#equipe-painel');
  await p.locator('#dialogo-painel #painel-equipe').waitFor();
  achados.push(...await auditar(p, `${tam} painel da equipe`));
  await p.locator('#dialogo-painel').getByRole('button', { name: 'Fechar' }).click();
  await p.click('#equipe-atribuir');
  await p.locator('#dialogo-atribuir input[name="equipe-escopo"]').first().waitFor();
  achados.push(...await auditar(p, `${tam} atribuir empresas`));
  await p.keyboard.press('Escape');

  await p.goto(tela.url + '/?vista=acessos');
  await p.getByRole('button', { name: `Redefinir senha de ${email}` }).waitFor();
  achados.push(...await auditar(p, `${tam} acessos`));

  // Nothing listens at the agent's address: the panel says so.
  await p.goto(`${tela.url}/?vista=pesquisas&agente=${encodeURIComponent('http://127.0.0.1:9')}`);
  await p.locator('#agente-ausente').waitFor();
  achados.push(...await auditar(p, `${tam} painel do programa`));
  await capturar(p, `acessibilidade-agente-${tam}`, { tela: true });
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

async function semViolacoes(ctx) {
  const achados = [];
  for (const [largura, altura] of TAMANHOS) {
    await mesaLocal(ctx, largura, altura, achados);
    await plataforma(ctx, largura, altura, achados);
  }
  assert.deepEqual(achados, [], `violações de acessibilidade:\n${achados.join('\n')}`);
}

// A refused value marks its field aria-invalid (described by the error
// box) and gives it the keyboard, in view; the mark leaves when the box
// shows another error or none.
const ERROS_DO_FORMULARIO = [
  // [what the person does, field at fault, words]
  [async (p) => { await p.fill('#p-nome', ''); }, 'p-nome', 'Dê um nome à pesquisa.'],
  [async (p) => { await p.fill('#p-nome', 'Vigilância'); await p.fill('#p-limite', '0'); }, 'p-limite',
    'O limite deve ser um número inteiro de 1 a 5.000.'],
  [async (p) => { await p.fill('#p-limite', '50'); }, 'p-cnae-busca', 'Escolha ao menos uma atividade.'],
  [async (p) => {
    await p.fill('#p-cnae-busca', 'vigil');
    await p.locator('#p-cnae-opcoes .opcao[data-codigo="8011101"]').click();
    for (const c of await p.locator('input[name="porte"]').all()) await c.uncheck();
  }, 'porte', 'Escolha ao menos um porte.'],
  // The filters folded again: they open to show the field.
  [async (p) => {
    await p.locator('input[name="porte"][value="03"]').check();
    await p.click('#p-filtros > summary');
    await p.fill('#p-capital-min', 'cem mil');
    await p.click('#p-filtros > summary');
  }, 'p-capital-min', 'Capital social: escreva só o valor em reais'],
  [async (p) => { await p.fill('#p-capital-min', '200.000'); await p.fill('#p-capital-max', '100.000'); },
    'p-capital-min', 'O capital mínimo é maior que o máximo.'],
  [async (p) => {
    await p.fill('#p-capital-min', ''); await p.fill('#p-capital-max', '');
    await p.fill('#p-abertura-desde', '2020-01-01'); await p.fill('#p-abertura-ate', '2019-01-01');
  }, 'p-abertura-desde', 'A data inicial de abertura vem depois da final.'],
];

async function campoComErro(p, esperado, texto, onde) {
  await esperarTexto(p.locator('#form-erro'), texto);
  const estado = await p.evaluate(() => {
    const a = document.activeElement;
    const r = a.getBoundingClientRect();
    return {
      foco: a.id || a.name, descrito: (a.getAttribute('aria-describedby') || '').split(' '),
      invalidos: [...document.querySelectorAll('[aria-invalid="true"]')].map((e) => e.id || e.name),
      aVista: r.bottom > 0 && r.top < window.innerHeight,
    };
  });
  assert.equal(estado.foco, esperado, `${onde}: foco no campo com erro`);
  assert.deepEqual(estado.invalidos, [esperado], `${onde}: só o campo com erro marcado`);
  assert.ok(estado.descrito.includes('form-erro'), `${onde}: o campo descrito pelo erro`);
  assert.ok(estado.aVista, `${onde}: o campo à vista`);
}

// One server of the desktop program over `pasta`, and a browser at each
// size in turn: fazer(page, width, height, server) runs in each.
async function emCadaTamanho(ctx, pasta, fazer) {
  ctx.limpar(() => fs.rmSync(pasta, { recursive: true, force: true }));
  const tela = await iniciarTela(pasta, { QUORVI_LOCAL: '1' });
  ctx.limpar(() => tela.parar());
  for (const [largura, altura] of TAMANHOS) {
    const navegador = await abrirNavegador(largura, altura);
    ctx.limpar(() => navegador.fechar());
    const p = await navegador.pagina();
    await fazer(p, largura, altura, tela);
    assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
    await navegador.fechar();
  }
}

async function errosNosCampos(ctx) {
  await emCadaTamanho(ctx, pastaDaBiblioteca(), async (p, largura, altura, tela) => {
    await p.route('**/api/cnaes?*', (r) => r.fulfill({
      contentType: 'application/json', body: JSON.stringify([{ codigo: '8011101', descricao: 'Vigilância' }]),
    }));
    await p.route('**/api/pesquisas', (r) => (r.request().method() !== 'POST' ? r.continue()
      : r.fulfill({ status: 400, contentType: 'application/json', body: '{"erro": "parado pelo teste"}' })));
    await p.goto(tela.url + '/?vista=pesquisas');
    await p.locator('#p-iniciar').waitFor();
    for (const [fazer, campo, texto] of ERROS_DO_FORMULARIO) {
      await fazer(p);
      await p.click('#p-iniciar');
      await campoComErro(p, campo, texto, `${largura} px, ${texto}`);
    }
    assert.equal(await p.locator('#p-filtros').getAttribute('open'), '', 'os filtros abertos para o campo');
    // All fixed: the server's own refusal names no field, and no mark stays.
    await p.fill('#p-abertura-ate', '2021-01-01');
    await p.click('#p-iniciar');
    await esperarTexto(p.locator('#form-erro'), 'parado pelo teste');
    assert.equal(await p.locator('[aria-invalid="true"]').count(), 0, 'nenhum campo marcado');
    assert.equal(await p.locator('[data-erro-em]').count(), 0);
    assert.equal(await p.locator('#p-abertura-desde').getAttribute('aria-describedby'), null);
  });
}

// The sign-in page and the team's assignment say where the fault is, too.
async function errosNaEntradaENaEquipe(ctx) {
  const { tela, navegador } = await prepararCenario(ctx, {
    pasta: pastaDaBiblioteca(), ambiente: GESTAO, largura: 390, altura: 844,
  });
  const p = await navegador.pagina();
  const { QUORVI_ADMIN_EMAIL: email, QUORVI_ADMIN_SENHA: senha } = GESTAO;
  await p.goto(tela.url + '/login.html');
  await p.fill('#email', email);
  await p.click('#entrar');
  await esperarTexto(p.locator('#erro'), 'Informe o e-mail e a senha.');
  assert.equal(await p.evaluate(() => document.activeElement.id), 'senha');
  assert.equal(await p.locator('#senha').getAttribute('aria-invalid'), 'true');
  assert.equal(await p.locator('#email').getAttribute('aria-invalid'), null);
  await p.fill('#senha', senha);
  await p.click('#entrar');
  await p.waitForURL(tela.url + '/');
  await contarLinhas(p, EMPRESAS.length);
  await p.click('#equipe-atribuir');
  const dialogo = p.locator('#dialogo-atribuir');
  await dialogo.locator('input[name="equipe-escopo"]').first().waitFor();
  await p.click('#atribuir-confirmar');
  await esperarTexto(dialogo.locator('.caixa-erro'), 'Marque ao menos uma pessoa.');
  const marcado = await p.evaluate(() => {
    const a = document.activeElement;
    return { tipo: a.type, invalido: a.getAttribute('aria-invalid'), dentro: !!a.closest('#dialogo-atribuir'),
      descrito: a.getAttribute('aria-describedby') };
  });
  assert.deepEqual(marcado, { tipo: 'checkbox', invalido: 'true', dentro: true, descrito: 'dialogo-atribuir-erro' });
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// Moving through a long queue with the arrow keys keeps the chosen
// company's detail in view: beside the list on a laptop, brought up from
// below the list on a phone (where the list's row then leaves the screen).
async function setasMostramODetalhe(ctx) {
  const fila = Array.from({ length: 40 }, (_, i) => ({
    ...EMPRESA_GAUCHA, cnpj: String(10000000000000 + i * 1111).padStart(14, '0'),
    razao_social: `EMPRESA ${String(i + 1).padStart(2, '0')} SEGURANÇA LTDA`,
  }));
  const pasta = pastaTemporaria();
  fs.writeFileSync(path.join(pasta, 'seguranca-rs.csv'), csvResultado(fila));
  await emCadaTamanho(ctx, pasta, async (p, largura, altura, tela) => {
    await p.goto(tela.url + '/');
    await contarLinhas(p, fila.length);
    for (let passo = 1; passo <= 4; passo += 1) {
      await p.keyboard.press('ArrowDown');
      const escolhida = p.locator('.linha-empresa[aria-current="true"]');
      await esperar(async () => (await escolhida.count()) === 1, 'uma linha escolhida');
      const cnpj = await escolhida.getAttribute('data-cnpj');
      const nome = fila.find((e) => e.cnpj === cnpj).razao_social;
      await esperarTexto(p.locator('#detalhe-nome'), nome);
      const vista = await p.evaluate(() => {
        const r = document.getElementById('detalhe-nome').getBoundingClientRect();
        return { topo: Math.round(r.top), fundo: Math.round(r.bottom), altura: window.innerHeight,
          foco: document.activeElement.getAttribute('aria-current') };
      });
      assert.ok(vista.topo >= 0 && vista.fundo <= vista.altura,
        `${largura} px, ${passo}ª seta: o nome da empresa no detalhe à vista (${JSON.stringify(vista)})`);
      assert.equal(vista.foco, 'true', 'o foco fica na linha, para a próxima seta');
    }
    if (largura > 1000) {
      assert.ok(await p.locator('.linha-empresa[aria-current="true"]').isVisible());
    }
    await capturar(p, `acessibilidade-setas-${largura}x${altura}`, { tela: true });
  });
}

// A running search as the library's summary tells it, poll by poll: the
// files change within a phase, then the phase, then the end.
const LINHAS_DA_PESQUISA = [
  ['baixando Estabelecimentos1.zip'],
  ['Estabelecimentos1.zip: 10 linhas, 2 matrizes no filtro', 'baixando Estabelecimentos2.zip'],
  [],
  ['Estabelecimentos2.zip: 10 linhas, 1 matrizes no filtro', 'baixando Empresas0.zip'],
  [],
  ['3 empresas em /tmp/pesquisa'],
];

// What the live regions of the job's box say while a search runs: its
// state once, each phase once, the end once; nothing again at every poll.
async function andamentoDito(ctx) {
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true, pasta: pastaDaBiblioteca(), largura: 390, altura: 844,
  });
  const p = await navegador.pagina();
  let respostas = 0;
  await p.route('**/api/pesquisas', async (r) => {
    if (r.request().method() !== 'GET') return r.continue();
    const resumo = await (await r.fetch()).json();
    const passo = Math.min(respostas, LINHAS_DA_PESQUISA.length - 1);
    respostas += 1;
    const fim = passo === LINHAS_DA_PESQUISA.length - 1;
    resumo.job = { id: 'pesquisa-em-curso', rodando: !fim, log: LINHAS_DA_PESQUISA.slice(0, passo + 1).flat() };
    return r.fulfill({ contentType: 'application/json', body: JSON.stringify(resumo) });
  });
  // Every write into a live region of the job's box, in order.
  await p.addInitScript(() => {
    window.__ditos = [];
    const vivo = '[aria-live], [role="status"], [role="alert"]';
    new MutationObserver((mudancas) => {
      for (const m of mudancas) {
        const no = m.target.nodeType === 1 ? m.target : m.target.parentElement;
        const regiao = no && no.closest(vivo);
        if (!regiao || !regiao.closest('#job')) continue;
        window.__ditos.push([regiao.id || regiao.className, regiao.textContent]);
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await p.goto(tela.url + '/?vista=pesquisas');
  await esperarTexto(p.locator('#job-estado'), 'Última pesquisa concluída.', 30000);
  assert.ok(respostas >= LINHAS_DA_PESQUISA.length);
  const ditos = await p.evaluate(() => window.__ditos);
  const de = (regiao) => ditos.filter(([r]) => r === regiao).map(([, t]) => t);
  assert.deepEqual(de('job-estado'), ['Lendo o cadastro…', 'Última pesquisa concluída.'], JSON.stringify(ditos));
  assert.deepEqual(de('job-aviso'),
    ['Etapa 2 de 5: Estabelecimentos.', 'Etapa 3 de 5: Empresas.', ''], JSON.stringify(ditos));
  assert.equal(ditos.length, 5, JSON.stringify(ditos));
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'acessibilidade: nenhuma violação nas páginas e estados de uso, em 1366 px e no celular', executar: semViolacoes },
  { nome: 'acessibilidade: o erro de um formulário marca o campo e leva o foco a ele', executar: errosNosCampos },
  { nome: 'acessibilidade: entrada e atribuição apontam o campo que falta', executar: errosNaEntradaENaEquipe },
  { nome: 'acessibilidade: as setas na fila mantêm o detalhe à vista, também no celular', executar: setasMostramODetalhe },
  { nome: 'acessibilidade: o andamento da pesquisa dito uma vez por etapa, e o fim', executar: andamentoDito },
];
