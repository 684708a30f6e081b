// Company enrichment from the browser, against bin/servicos-falsos standing
// in for Minha Receita and Zondra: one company revalidated (differences
// highlighted, partners, activities) and searched on the web (links that
// open in a new tab, addresses that are no http(s) shown as text), the row
// marks, and both whole-search passes to their end with a failure told in
// words.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  capturar, esperar, esperarTexto, iniciarServicosFalsos, pastaTemporaria,
} from './apoio.mjs';
import {
  EMPRESA_GAUCHA, contarLinhas, linha, pastaAberta, pastaComFila, prepararCenario,
} from './cenarios.mjs';

// ------------------------------------------------------------------ fixtures

const GAUCHA = EMPRESA_GAUCHA; // (51) 3222-1234, "Ativa", 8011101
const LEOPOLDO = {
  ...EMPRESA_GAUCHA,
  cnpj: '22333444000172',
  razao_social: 'VIGILÂNCIA LEOPOLDENSE LTDA',
  nome_fantasia: '',
  municipio: 'SÃO LEOPOLDO',
  telefone: '(51) 3592-1000',
  socio_nome: 'MARIA CONCEIÇÃO',
};
// Minha Receita answers 500 for this one.
const PELOTAS = {
  ...EMPRESA_GAUCHA,
  cnpj: '33444555000163',
  razao_social: 'ESCOLTA PELOTENSE EIRELI',
  nome_fantasia: '',
  municipio: 'PELOTAS',
  socio_nome: '',
  socio_qualificacao: '',
};
const FILA = [GAUCHA, LEOPOLDO, PELOTAS];

// The register now: another phone and a longer name (both differ; a name
// that differs only in its accents would not), same activity and status, two partners, one secondary activity.
const RECEITA_GAUCHA = {
  cnpj: GAUCHA.cnpj,
  razao_social: 'SEGURANCA GAUCHA SERVICOS LTDA',
  ddd_telefone_1: '5199998888',
  cnae_fiscal: 8011101,
  descricao_situacao_cadastral: 'ATIVA',
  data_situacao_cadastral: '2005-11-03',
  data_inicio_atividade: '1999-02-01',
  capital_social: 150000.5,
  opcao_pelo_simples: false,
  opcao_pelo_mei: false,
  qsa: [
    { nome_socio: 'CARLA DE TAL', qualificacao_socio: 'Sócia', data_entrada_sociedade: '2012-01-10' },
    { nome_socio: 'BRUNO DE TAL', qualificacao_socio: 'Administrador', data_entrada_sociedade: '2010-05-03' },
  ],
  cnaes_secundarios: [
    { codigo: 8020001, descricao: 'Atividades de monitoramento de sistemas de segurança eletrônico' },
    { codigo: 0, descricao: '' },
  ],
};
const RECEITA_LEOPOLDO = {
  cnpj: LEOPOLDO.cnpj,
  razao_social: 'Vigilância Leopoldense Ltda',
  ddd_telefone_1: '5135921000',
  cnae_fiscal: 8011101,
  descricao_situacao_cadastral: 'ATIVA',
  qsa: null,
};

const hit = (title, url, snippet = '') => ({ title, url, snippet });
const resposta = (...results) => ({ results, provider: 'falso', error: null });

// Zondra: the first rule whose "contem" is in the query answers.
const REGRAS_ZONDRA = [
  { contem: '"BRUNO TAL"', resposta: resposta(hit('Bruno de Tal - Diretor - Segurança Gaúcha | LinkedIn', 'https://br.linkedin.com/in/brunodetal', 'Diretor na Segurança Gaúcha')) },
  { contem: 'GAÚCHA LTDA" PORTO ALEGRE', resposta: resposta(hit('Segurança Gaúcha — vigilância em Porto Alegre', 'https://www.seguranca-gaucha.com.br/', '<b>Vigilância</b> patrimonial 24h')) },
  // A hit whose address would run script if it became a link.
  { contem: 'GAÚCHA LTDA" funcionários', resposta: resposta(hit('Segurança Gaúcha contrata vigilantes', 'javascript:window.__invadido=1', 'Mais de 120 funcionários em Porto Alegre')) },
  { contem: 'SEGURANÇA GAÚCHA site:linkedin.com/company', resposta: resposta(hit('Segurança Gaúcha | LinkedIn', 'https://www.linkedin.com/company/seguranca-gaucha')) },
  {
    contem: 'SEGURANÇA GAÚCHA (site:instagram.com',
    resposta: resposta(
      hit('Segurança Gaúcha (@segurancagaucha) • Instagram', 'https://www.instagram.com/segurancagaucha/'),
      hit('Segurança Gaúcha - Facebook', 'https://www.facebook.com/segurancagaucha'),
    ),
  },
];

function pastaServicos() {
  const pasta = pastaTemporaria('quorvi-servicos-');
  fs.mkdirSync(path.join(pasta, 'receita'));
  fs.writeFileSync(path.join(pasta, 'receita', `${GAUCHA.cnpj}.json`), JSON.stringify(RECEITA_GAUCHA));
  fs.writeFileSync(path.join(pasta, 'receita', `${LEOPOLDO.cnpj}.json`), JSON.stringify(RECEITA_LEOPOLDO));
  fs.writeFileSync(path.join(pasta, 'receita', `${PELOTAS.cnpj}.json`), '{"erro": "falha do servidor"}');
  fs.writeFileSync(path.join(pasta, 'receita', `${PELOTAS.cnpj}.status`), '500');
  fs.writeFileSync(path.join(pasta, 'zondra.json'), JSON.stringify(REGRAS_ZONDRA));
  return pasta;
}

const secao = (p, tipo) => p.locator(`#enriquecimento-${tipo}`);
const acao = (p, tipo) => p.locator(`#detalhe-acoes button[data-tipo="${tipo}"]`);
const passada = (p, tipo) => p.locator(`.passada[data-passada="${tipo}"]`);

// ------------------------------------------------------------------ scenario

async function enriquecerEmpresaEPesquisa(ctx) {
  const respostas = pastaServicos();
  ctx.limpar(() => fs.rmSync(respostas, { recursive: true, force: true }));
  const servicos = await iniciarServicosFalsos(respostas);
  ctx.limpar(() => servicos.parar());
  const pasta = pastaComFila(FILA);
  // A tall window, so the detail shows a whole record in its screenshots.
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true,
    pasta,
    largura: 1366,
    altura: 1300,
    ambiente: {
      QUORVI_FONTE: servicos.base, ZONDRA_URL: servicos.base, QUORVI_RITMO_REVALIDAR: '0', QUORVI_RITMO_ZONDRA: '3',
    },
  });
  const p = await navegador.pagina();
  const consultas = [];
  p.on('request', (r) => {
    const u = new URL(r.url());
    if (['/api/revalidar', '/api/zondra'].includes(u.pathname)) consultas.push(u.pathname + u.search);
  });
  const perguntasAoServico = () => consultas.filter((c) => c.includes('atualizar=1'));
  const marcas = p.waitForResponse((r) => new URL(r.url()).pathname === '/api/enriquecimento');
  await p.goto(tela.url + '/');
  await contarLinhas(p, 3);
  await marcas;
  await p.uncheck('#avancar');
  const registros = pastaAberta(pasta);

  // Opening the revalidation shows what is stored: nothing yet (the marks
  // say so, so nothing is even read), an invitation, and no question to
  // the service.
  await linha(p, GAUCHA.cnpj).click();
  await acao(p, 'revalidacao').click();
  assert.equal(await acao(p, 'revalidacao').getAttribute('aria-expanded'), 'true');
  await esperarTexto(secao(p, 'revalidacao'), 'Esta empresa ainda não foi conferida na Minha Receita.');
  assert.deepEqual(consultas, []);
  assert.equal(fs.existsSync(path.join(registros, 'revalidacao')), false);

  // The lookup: what changed, queue value beside the register's, highlighted.
  await secao(p, 'revalidacao').getByRole('button', { name: 'Consultar a Minha Receita agora' }).click();
  const divergentes = secao(p, 'revalidacao').locator('tr.divergente');
  await esperar(async () => (await divergentes.count()) === 2, 'duas divergências');
  const telefone = secao(p, 'revalidacao').locator('tr.divergente[data-campo="telefone"]');
  assert.equal(await telefone.locator('.valor-local').textContent(), '(51) 3222-1234');
  assert.equal(await telefone.locator('.valor-atual').textContent(), '(51) 9999-8888');
  const razao = secao(p, 'revalidacao').locator('tr.divergente[data-campo="razao_social"]');
  assert.equal(await razao.locator('.valor-local').textContent(), 'SEGURANÇA GAÚCHA LTDA');
  assert.equal(await razao.locator('.valor-atual').textContent(), 'SEGURANCA GAUCHA SERVICOS LTDA');
  const fundo = await telefone.locator('.valor-atual').evaluate((e) => getComputedStyle(e).backgroundColor);
  assert.notEqual(fundo, 'rgba(0, 0, 0, 0)', 'o valor atual que diverge fica destacado');
  await esperarTexto(secao(p, 'revalidacao'), '2 dados da fila mudaram na Receita');
  await esperarTexto(secao(p, 'revalidacao').locator('.registro-situacao'), 'ATIVA');
  const socios = await secao(p, 'revalidacao').locator('.socios li').allTextContents();
  assert.deepEqual(socios, ['CARLA DE TAL — Sócia · desde 10/01/2012', 'BRUNO DE TAL — Administrador · desde 03/05/2010']);
  await esperarTexto(secao(p, 'revalidacao').locator('.atividades'), '8020-0/01 Atividades de monitoramento');
  assert.equal(await secao(p, 'revalidacao').locator('.atividades li').count(), 1, 'a atividade de código 0 fica de fora');
  await esperarTexto(secao(p, 'revalidacao'), 'R$ 150.000,50');
  await esperarTexto(secao(p, 'revalidacao'), 'Consultada em');
  assert.deepEqual(perguntasAoServico(), [`/api/revalidar?cnpj=${GAUCHA.cnpj}&atualizar=1`]);
  assert.ok(fs.existsSync(path.join(registros, 'revalidacao', `${GAUCHA.cnpj}.json`)));
  // The row is marked; the others are not.
  await esperarTexto(linha(p, GAUCHA.cnpj).locator('.marca-revalidacao'), 'Receita');
  assert.equal(await linha(p, LEOPOLDO.cnpj).locator('.marca-enriquecimento').count(), 0);
  await capturar(p, 'enriquecimento-revalidacao', { alvo: secao(p, 'revalidacao') });

  // The web search: an invitation first, then the record. Its people are
  // the register's partners, administrator first.
  await acao(p, 'zondra').click();
  await esperarTexto(secao(p, 'zondra'), 'Ainda não há pesquisa web desta empresa.');
  await secao(p, 'zondra').getByRole('button', { name: 'Pesquisar na web agora' }).click();
  const site = secao(p, 'zondra').locator('[data-parte="site"] a.acerto-titulo');
  await site.waitFor();
  assert.equal(await site.getAttribute('href'), 'https://www.seguranca-gaucha.com.br/');
  assert.equal(await site.textContent(), 'Segurança Gaúcha — vigilância em Porto Alegre');
  // The snippet's markup is text.
  await esperarTexto(secao(p, 'zondra').locator('[data-parte="site"]'), '<b>Vigilância</b> patrimonial 24h');
  assert.equal(await secao(p, 'zondra').locator('b').count(), 0);
  // Staff signal; the hit's javascript: address stays text.
  const quadro = secao(p, 'zondra').locator('[data-parte="quadro"]');
  await esperarTexto(quadro, 'A web menciona funcionários ou colaboradores');
  await esperarTexto(quadro.locator('.link-inerte'), 'Segurança Gaúcha contrata vigilantes');
  assert.equal(await p.locator('#detalhe a[href^="javascript"]').count(), 0);
  // Networks and people.
  const redes = await secao(p, 'zondra').locator('.redes li').evaluateAll((lis) => lis.map((li) => [
    li.querySelector('.rede-nome').textContent, li.querySelector('a').getAttribute('href')]));
  assert.deepEqual(redes, [
    ['LinkedIn', 'https://www.linkedin.com/company/seguranca-gaucha'],
    ['Instagram', 'https://www.instagram.com/segurancagaucha/'],
    ['Facebook', 'https://www.facebook.com/segurancagaucha'],
  ]);
  const perfis = secao(p, 'zondra').locator('.perfis li');
  assert.equal(await perfis.count(), 2);
  await esperarTexto(perfis.nth(0), 'BRUNO DE TAL — Administrador');
  assert.equal(await perfis.nth(0).locator('a').getAttribute('href'), 'https://br.linkedin.com/in/brunodetal');
  await esperarTexto(perfis.nth(1), 'CARLA DE TAL — Sócia');
  await esperarTexto(perfis.nth(1), 'Perfil não encontrado.');
  // Every link to the web opens in a new tab that gets no hold on the page.
  const links = await p.locator('#detalhe-extensoes a').evaluateAll((as) => as.map((a) => [a.target, a.rel, a.protocol]));
  assert.ok(links.length >= 6, `links: ${links.length}`);
  for (const [target, rel, protocolo] of links) {
    assert.equal(target, '_blank');
    assert.equal(rel, 'noopener noreferrer');
    assert.ok(['http:', 'https:'].includes(protocolo), protocolo);
  }
  await esperarTexto(linha(p, GAUCHA.cnpj).locator('.marca-zondra'), 'Web');
  assert.equal(await p.evaluate(() => window.__invadido), undefined);
  await capturar(p, 'enriquecimento-pesquisa-web', { alvo: secao(p, 'zondra') });

  // Moving on keeps both panels open and only reads what is stored.
  const antes = perguntasAoServico().length;
  await linha(p, LEOPOLDO.cnpj).click();
  await esperarTexto(secao(p, 'revalidacao'), 'ainda não foi conferida');
  await esperarTexto(secao(p, 'zondra'), 'Ainda não há pesquisa web');
  assert.equal(perguntasAoServico().length, antes, 'ler não consulta o serviço');

  // A failing lookup is told in words and leaves no record.
  await linha(p, PELOTAS.cnpj).click();
  await secao(p, 'revalidacao').getByRole('button', { name: 'Consultar a Minha Receita agora' }).click();
  await esperarTexto(secao(p, 'revalidacao').locator('.caixa-erro'),
    'A Minha Receita não deu uma resposta utilizável: o serviço Minha Receita respondeu HTTP 500');
  assert.equal(fs.existsSync(path.join(registros, 'revalidacao', `${PELOTAS.cnpj}.json`)), false);

  // The whole-search revalidation: the two without a record; one fails.
  await p.locator('.enriquecer > summary').click();
  await esperarTexto(passada(p, 'revalidacao').locator('.passada-conta'), '1 de 3 empresas conferidas na Minha Receita.');
  await passada(p, 'revalidacao').getByRole('button', { name: 'Revalidar as que faltam' }).click();
  await esperarTexto(passada(p, 'revalidacao').locator('.passada-fim'),
    'Concluída: 1 empresa de 2; 1 não deu certo', 30000);
  await esperarTexto(passada(p, 'revalidacao').locator('.caixa-erro'),
    `Último erro — ESCOLTA PELOTENSE EIRELI (33.444.555/0001-63): o serviço Minha Receita respondeu HTTP 500 (Internal Server Error).`);
  await esperarTexto(passada(p, 'revalidacao').locator('.passada-conta'), '2 de 3 empresas');
  await esperarTexto(linha(p, LEOPOLDO.cnpj).locator('.marca-revalidacao'), 'Receita');
  assert.equal(await linha(p, PELOTAS.cnpj).locator('.marca-revalidacao').count(), 0);
  // The company shown now reads the record the pass wrote for it (the menu
  // is closed first: with the queue's toolbar full it opens over the rows).
  await p.locator('.enriquecer > summary').click();
  await linha(p, LEOPOLDO.cnpj).click();
  await esperarTexto(secao(p, 'revalidacao'), 'Telefone, atividade, situação e razão social da fila conferem com a Receita.');
  await esperarTexto(secao(p, 'revalidacao'), 'A Receita não lista sócios desta empresa.');

  // Redoing all: three companies this time.
  await p.locator('.enriquecer > summary').click();
  await passada(p, 'revalidacao').getByRole('button', { name: 'Revalidar todas de novo' }).click();
  await esperarTexto(passada(p, 'revalidacao').locator('.passada-fim'), 'Concluída: 2 empresas de 3', 30000);

  // The web-search pass, one company every 3 s: its progress shows on the
  // bar and on the closed menu's button, then the end.
  await passada(p, 'zondra').getByRole('button', { name: 'Pesquisar as que faltam' }).click();
  await esperar(async () => passada(p, 'zondra').locator('.passada-progresso').isVisible(), 'barra da pesquisa web');
  await esperarTexto(passada(p, 'zondra').locator('.passada-andamento'), 'Pesquisando:');
  await esperarTexto(p.locator('.enriquecer-resumo'), 'Web');
  const barra = passada(p, 'zondra').locator('[role="progressbar"]');
  assert.ok(Number(await barra.getAttribute('aria-valuenow')) <= 100);
  await capturar(p, 'enriquecimento-passadas', { tela: true });
  await esperarTexto(passada(p, 'zondra').locator('.passada-fim'), 'Concluída: 2 empresas de 2.', 30000);
  assert.equal(await passada(p, 'zondra').locator('.passada-progresso').isVisible(), false);
  assert.equal(await p.locator('.enriquecer-resumo').textContent(), '');
  for (const e of FILA) await esperarTexto(linha(p, e.cnpj).locator('.marca-zondra'), 'Web');
  assert.equal(fs.readdirSync(path.join(registros, 'zondra')).filter((n) => n.endsWith('.json')).length, 3);
  await capturar(p, 'enriquecimento-fila', { tela: true });

  // At phone width the records stay readable below the company.
  // The menu is closed by its button, as a person would before the list.
  if (await p.locator('.enriquecer[open]').count()) await p.locator('.enriquecer > summary').click();
  await p.setViewportSize({ width: 390, height: 844 });
  await linha(p, GAUCHA.cnpj).click();
  await esperarTexto(secao(p, 'zondra'), 'Segurança Gaúcha | LinkedIn');
  await capturar(p, 'enriquecimento-390x844', { alvo: p.locator('#detalhe-conteudo') });
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'enriquecimento: revalidar e pesquisar na web uma empresa e a pesquisa inteira', executar: enriquecerEmpresaEPesquisa },
];
