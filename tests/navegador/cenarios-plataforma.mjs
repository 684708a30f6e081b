// The platform exchange from the browser: the platform's page (a hosted
// quorvi-tela with an administrator) drives a local agent (a second
// quorvi-tela in local mode reading the loopback register mirror) to a search
// that the agent uploads and the page opens; the words when no agent is
// there; and the desktop's "Publicar" of a ready search, its password sent
// once and kept nowhere.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  abrirNavegador, capturar, csvResultado, esperar, esperarTexto, iniciarEspelho, iniciarTela, lerJson, pastaTemporaria,
  portaLivre, zipCnaes,
} from './apoio.mjs';
import {
  EMPRESA_GAUCHA, TABELA_CNAES, contarLinhas, escolherAtividade, espelhoDeRegistro, pastaComFila,
} from './cenarios.mjs';

const ADMIN_EMAIL = 'gestao@exemplo.com.br';
const ADMIN_SENHA = 'senha-da-gestao-123';
const ADMIN = { QUORVI_ADMIN_EMAIL: ADMIN_EMAIL, QUORVI_ADMIN_SENHA: ADMIN_SENHA };

// A server of its own in a temporary folder, stopped and removed with the
// scenario.
async function servidor(ctx, pasta, ambiente) {
  ctx.limpar(() => fs.rmSync(pasta, { recursive: true, force: true }));
  const tela = await iniciarTela(pasta, ambiente);
  ctx.limpar(() => tela.parar());
  return tela;
}

async function navegador(ctx, largura, altura) {
  const n = await abrirNavegador(largura, altura);
  ctx.limpar(() => n.fechar());
  return n;
}

async function entrar(p, url) {
  await p.goto(url + '/login.html');
  await p.fill('#email', ADMIN_EMAIL);
  await p.fill('#senha', ADMIN_SENHA);
  await p.click('#entrar');
  await p.waitForURL(url + '/');
}

// The library index of a server's folder (empty before its first search).
function indice(pasta) {
  const arquivo = path.join(pasta, 'pesquisas', 'indice.json');
  return fs.existsSync(arquivo) ? lerJson(arquivo) : { aberta: '', pesquisas: [] };
}

// Every value the page keeps in its storage, as one text.
async function armazenado(p) {
  return p.evaluate(() => JSON.stringify([{ ...window.localStorage }, { ...window.sessionStorage }]));
}

// ------------------------------------------------------------------ the agent drives a search

async function agenteAtePesquisaEnviada(ctx) {
  const espelho = await espelhoDeRegistro(ctx);
  if (typeof espelho === 'string') return espelho;
  const plataforma = await servidor(ctx, pastaTemporaria(), { ...ADMIN, QUORVI_ESPELHO: espelho.base });
  const agente = await servidor(ctx, pastaTemporaria(), { QUORVI_LOCAL: '1', QUORVI_ESPELHO: espelho.base });
  const nav = await navegador(ctx);
  const p = await nav.pagina();
  const aoAgente = [];
  p.on('request', (r) => {
    if (r.url().startsWith(agente.url)) aoAgente.push(r);
  });

  await entrar(p, plataforma.url);
  // Where the desktop program sends people, with the agent's test port.
  await p.goto(`${plataforma.url}/?vista=pesquisas&agente=${encodeURIComponent(agente.url)}`);
  assert.equal(await p.locator('#vista-pesquisas').isVisible(), true);
  await esperarTexto(p.locator('#agente-selo'), 'Conectado');
  await esperarTexto(p.locator('#agente-texto'), agente.url);
  assert.equal(await p.locator('#agente-ausente').isVisible(), false);
  assert.equal(await p.locator('#form-onde').isVisible(), true);
  await capturar(p, 'plataforma-agente', { tela: true });

  // The platform runs searches itself unless the person picks the program.
  await p.check('input[name="onde"][value="agente"]');
  await esperarTexto(p.locator('#form-onde'), 'Roda no Quorvi SDR do seu computador');
  await p.fill('#p-nome', 'Vigilância RS pelo agente');
  await p.fill('#p-limite', '5');
  await escolherAtividade(p, 'vigilância', '8011101');
  await p.click('#p-iniciar');
  await esperarTexto(p.locator('#form-msg'), 'Pesquisa iniciada no seu computador');
  await esperarTexto(p.locator('#agente-job-estado'), '“Vigilância RS pelo agente”');
  await capturar(p, 'plataforma-agente-andamento', { tela: true });

  // The start went to the agent with this page's origin and a token that
  // the page keeps nowhere, and no cookie of the platform went with it.
  const pedido = aoAgente.find((r) => r.method() === 'POST' && r.url() === `${agente.url}/api/agente/pesquisar`);
  assert.ok(pedido, 'a página pediu a pesquisa ao agente');
  const corpo = JSON.parse(pedido.postData());
  assert.equal(corpo.plataforma, plataforma.url);
  assert.match(corpo.token, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(corpo.nome, 'Vigilância RS pelo agente');
  assert.equal(corpo.uf, 'RS');
  assert.equal(corpo.limite, 5);
  assert.deepEqual(corpo.cnaes, ['8011101']);
  for (const r of aoAgente) assert.equal((await r.allHeaders()).cookie, undefined, `cookie enviado a ${r.url()}`);
  assert.ok(!(await armazenado(p)).includes(corpo.token), 'o token não fica guardado');
  assert.ok(!(await p.content()).includes(corpo.token), 'o token não fica na página');

  // The page follows the job until the upload, then opens the new search.
  await p.waitForURL((u) => u.searchParams.get('vista') === 'fila', { timeout: 240000 });
  const naPlataforma = indice(plataforma.pasta);
  const recebida = naPlataforma.pesquisas.find((e) => e.nome === 'Vigilância RS pelo agente');
  assert.ok(recebida, 'a plataforma recebeu a pesquisa');
  assert.equal(recebida.situacao, 'pronta');
  assert.equal(naPlataforma.aberta, recebida.id);
  await esperarTexto(p.locator('#fila-pesquisa'), 'Vigilância RS pelo agente');
  await contarLinhas(p, recebida.empresas);
  const noAgente = indice(agente.pasta).pesquisas[0];
  assert.equal(noAgente.nome, 'Vigilância RS pelo agente');
  assert.equal(noAgente.empresas, recebida.empresas);
  const job = await p.evaluate(async (u) => (await fetch(u + '/api/agente')).json(), agente.url);
  assert.equal(job.job.plataforma_id, recebida.id);
  assert.equal(job.job.erro, '');

  // Back in the library: the finished job says so and offers its queue.
  await p.click('.aba[data-vista="pesquisas"]');
  await esperarTexto(p.locator('#agente-job-estado'), 'Pesquisa recebida pela plataforma');
  assert.equal(await p.locator('#form-msg').textContent(), '');
  assert.equal(await p.locator('#agente-abrir').isVisible(), true);
  await esperarTexto(p.locator(`#lista-pesquisas [data-id="${recebida.id}"]`), 'Aberta');
  await capturar(p, 'plataforma-agente-concluida', { tela: true });
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ no agent

async function agenteAusente(ctx) {
  // A mirror with the activity table only, for the form's picker.
  const arquivos = pastaTemporaria('quorvi-espelho-');
  ctx.limpar(() => fs.rmSync(arquivos, { recursive: true, force: true }));
  fs.writeFileSync(path.join(arquivos, 'Cnaes.zip'), zipCnaes(TABELA_CNAES));
  const espelho = await iniciarEspelho({ pasta: arquivos });
  ctx.limpar(() => espelho.fechar());
  // The platform has the Linux build only.
  const downloads = pastaTemporaria('quorvi-downloads-');
  ctx.limpar(() => fs.rmSync(downloads, { recursive: true, force: true }));
  fs.writeFileSync(path.join(downloads, 'Quorvi-SDR-linux'), 'programa');
  const plataforma = await servidor(ctx, pastaComFila([EMPRESA_GAUCHA]), {
    ...ADMIN, QUORVI_ESPELHO: espelho.base, QUORVI_PASTA_DOWNLOADS: downloads,
  });
  const nada = `http://127.0.0.1:${await portaLivre()}`;
  const nav = await navegador(ctx);
  const p = await nav.pagina();
  await entrar(p, plataforma.url);

  // An address of another machine is not taken: the default one is used.
  await p.goto(`${plataforma.url}/?vista=pesquisas&agente=${encodeURIComponent('https://exemplo.com.br')}`);
  await esperarTexto(p.locator('#agente-texto'), 'http://127.0.0.1:8765');

  // The page looks once, at each address the program may use, and says so
  // plainly; switching views or coming back to the tab asks nothing more.
  const procuras = [];
  p.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname === '/api/agente' && u.origin !== plataforma.url) procuras.push(u.origin);
  });
  await p.goto(`${plataforma.url}/?vista=pesquisas&agente=${encodeURIComponent(nada)}`);
  await esperarTexto(p.locator('#agente-selo'), 'Não encontrado');
  await esperarTexto(p.locator('#agente-texto'),
    `Nenhum Quorvi SDR respondeu neste computador (procurado em ${nada} e http://127.0.0.1:8765)`);
  assert.deepEqual(procuras, [nada, 'http://127.0.0.1:8765']);
  await p.click('.aba[data-vista="fila"]');
  await p.click('.aba[data-vista="pesquisas"]');
  await p.evaluate(() => {
    document.dispatchEvent(new Event('visibilitychange'));
    window.dispatchEvent(new Event('focus'));
  });
  await esperarTexto(p.locator('#agente-selo'), 'Não encontrado');
  assert.deepEqual(procuras, [nada, 'http://127.0.0.1:8765'], 'sem procurar de novo sozinha');
  await p.click('#agente-procurar');
  await esperar(() => procuras.length === 4, 'Procurar agora procura outra vez');
  await esperarTexto(p.locator('#agente-selo'), 'Não encontrado');
  assert.equal(await p.locator('#agente-ausente').isVisible(), true);
  // Only the builds the platform has are offered; the one it lacks is said in
  // words, with the command that makes it, and is no button to click.
  await esperarTexto(p.locator('#agente-downloads .agente-falta'),
    'Windows: ainda não disponível nesta plataforma (quem cuida dela o monta com bash scripts/windows.sh)');
  const links = await p.locator('#agente-downloads a:visible').evaluateAll((as) => as.map((a) => [a.textContent, a.getAttribute('href')]));
  assert.deepEqual(links, [['Linux', '/downloads/Quorvi-SDR-linux']]);
  // macOS cannot be built here: words, not a link that fails.
  await esperarTexto(p.locator('#agente-downloads'), 'macOS: em breve');
  await esperarTexto(p.locator('#agente-ausente'), 'chmod +x Quorvi-SDR-linux');
  assert.equal(new URL(p.url()).pathname, '/');
  await capturar(p, 'plataforma-agente-ausente', { tela: true });
  await p.setViewportSize({ width: 390, height: 844 });
  await capturar(p, 'plataforma-agente-ausente-390x844', { alvo: p.locator('#agente') });
  await p.setViewportSize({ width: 1366, height: 860 });

  // A start without the agent says what to do, and nothing is created.
  await p.check('input[name="onde"][value="agente"]');
  await p.fill('#p-nome', 'Sem agente');
  await escolherAtividade(p, 'vigilância', '8011101');
  await p.click('#p-iniciar');
  await esperarTexto(p.locator('#form-erro'), 'O Quorvi SDR não está aberto neste computador.');
  assert.equal(indice(plataforma.pasta).pesquisas.length, 1);

  // Another address: only this computer's; then an agent started late is
  // found at the address given.
  await p.locator('.agente-endereco summary').click();
  await p.fill('#agente-endereco', 'http://192.168.0.10:8765');
  await p.click('#agente-usar');
  await esperarTexto(p.locator('#agente-endereco-msg'), 'Use o endereço do programa neste computador');
  const agente = await servidor(ctx, pastaTemporaria(), { QUORVI_LOCAL: '1' });
  await p.fill('#agente-endereco', agente.url + '/');
  await p.click('#agente-usar');
  await esperarTexto(p.locator('#agente-selo'), 'Conectado');
  await esperarTexto(p.locator('#agente-texto'), agente.url);
  assert.equal(await p.evaluate(() => window.localStorage.getItem('quorvi.agente')), agente.url);
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ publishing from the desktop

// A desktop library with two ready searches: one that a run made (it says
// its activities) and one imported from a result file (none).
const ID_RUN = '20260920100500-rs-vigilancia-no-rs';
const ID_ARQUIVO = '20260919090000-rs-importada';

function bibliotecaDaMesa() {
  const pasta = pastaTemporaria();
  const raiz = path.join(pasta, 'pesquisas');
  const entrada = (id, nome, cnaes) => ({
    id, nome, uf: 'RS', limite: 50, cnaes, portes: ['03', '05'], empresas: 2, situacao: 'pronta',
    criado_em: '2026-09-20T13:05:00+00:00',
  });
  for (const id of [ID_RUN, ID_ARQUIVO]) {
    fs.mkdirSync(path.join(raiz, id), { recursive: true });
    fs.writeFileSync(path.join(raiz, id, 'seguranca-rs.csv'),
      csvResultado([EMPRESA_GAUCHA, { ...EMPRESA_GAUCHA, cnpj: '22333444000172' }]));
  }
  fs.writeFileSync(path.join(raiz, 'indice.json'), JSON.stringify({
    aberta: ID_RUN,
    pesquisas: [entrada(ID_RUN, 'Vigilância no RS', ['8011101']), entrada(ID_ARQUIVO, 'Importada', [])],
  }, null, 2));
  return pasta;
}

async function publicar(ctx) {
  const plataforma = await servidor(ctx, pastaTemporaria(), ADMIN);
  const mesa = await servidor(ctx, bibliotecaDaMesa(), { QUORVI_LOCAL: '1' });
  const nada = `http://127.0.0.1:${await portaLivre()}`;
  const nav = await navegador(ctx);
  const p = await nav.pagina();
  const envios = [];
  p.on('request', (r) => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/publicar') envios.push(JSON.parse(r.postData()));
  });
  await p.goto(mesa.url + '/?vista=pesquisas');
  const cartao = p.locator(`#lista-pesquisas [data-id="${ID_RUN}"]`);
  await esperarTexto(cartao, 'Pronta');
  // A search without activities (imported from a result file) is offered
  // too: its package takes the activities of its rows.
  await esperarTexto(p.locator(`#lista-pesquisas [data-id="${ID_ARQUIVO}"]`), 'Pronta');
  assert.equal(await p.locator(`#lista-pesquisas [data-id="${ID_ARQUIVO}"] button[data-acao="publicar"]`).count(), 1);
  await cartao.locator('button[data-acao="publicar"]').click();
  assert.equal(await p.locator('#publicar').isVisible(), true);
  await esperarTexto(p.locator('#publicar-pesquisa'), '“Vigilância no RS” · 2 empresas');

  // A wrong password: the platform's refusal in words, the field emptied.
  await p.fill('#pub-url', plataforma.url);
  await p.fill('#pub-email', ADMIN_EMAIL);
  await p.fill('#pub-senha', 'senha-errada-000');
  await p.click('#pub-enviar');
  await esperarTexto(p.locator('#publicar-erro'), 'E-mail ou senha da plataforma incorretos.');
  assert.equal(await p.inputValue('#pub-senha'), '');
  assert.equal(envios.length, 1);
  assert.equal(envios[0].senha, 'senha-errada-000');
  assert.equal(indice(plataforma.pasta).pesquisas.length, 0);

  // Nothing listening at the address.
  await p.fill('#pub-url', nada);
  await p.fill('#pub-senha', ADMIN_SENHA);
  await p.click('#pub-enviar');
  await esperarTexto(p.locator('#publicar-erro'), 'Não foi possível falar com a plataforma: ');
  // A missing password is asked for before anything is sent.
  await p.click('#pub-enviar');
  await esperarTexto(p.locator('#publicar-erro'), 'Informe a senha do seu acesso à plataforma.');
  assert.equal(envios.length, 2);

  // The right password: the platform's answer, and the search is there.
  await p.fill('#pub-url', plataforma.url + '/');
  await p.fill('#pub-senha', ADMIN_SENHA);
  await p.click('#pub-enviar');
  await esperarTexto(p.locator('#publicar-ok'), 'Publicada. A plataforma recebeu “Vigilância no RS” com 2 empresas.');
  assert.equal(await p.locator('#publicar-erro').isVisible(), false);
  const abrir = p.locator('#publicar-ok a');
  assert.equal(await abrir.getAttribute('href'), `${plataforma.url}/?vista=pesquisas`);
  assert.equal(await abrir.getAttribute('target'), '_blank');
  assert.equal(await abrir.getAttribute('rel'), 'noopener noreferrer');
  const recebida = indice(plataforma.pasta).pesquisas;
  assert.equal(recebida.length, 1);
  assert.equal(recebida[0].nome, 'Vigilância no RS');
  assert.deepEqual(recebida[0].cnaes, ['8011101']);
  assert.equal(recebida[0].empresas, 2);
  await capturar(p, 'publicar');

  // The password went once per try and stays nowhere: not in the fields,
  // not in the page's storage; the address is remembered.
  assert.equal(envios.length, 3);
  assert.equal(await p.inputValue('#pub-senha'), '');
  const campos = await p.locator('input').evaluateAll((is) => is.map((i) => i.value));
  assert.ok(!campos.some((v) => v.includes(ADMIN_SENHA) || v.includes('senha-errada')));
  const guardado = await armazenado(p);
  assert.ok(!guardado.includes(ADMIN_SENHA) && !guardado.includes('senha-errada'), guardado);
  assert.ok(!(await p.content()).includes(ADMIN_SENHA));
  assert.equal(await p.evaluate(() => window.localStorage.getItem('quorvi.plataforma')), plataforma.url + '/');
  await p.click('#pub-fechar');
  assert.equal(await p.locator('#publicar').isVisible(), false);
  // The card says where and when it went.
  await esperarTexto(cartao.locator('.pesquisa-publicada'),
    `em ${new URL(plataforma.url).host}`);
  assert.match(await cartao.locator('.pesquisa-publicada').textContent(),
    /^Publicada em \d{2}\/\d{2}\/\d{4}, \d{2}:\d{2} em 127\.0\.0\.1:\d+$/);

  // The next time, the address is there already.
  await cartao.locator('button[data-acao="publicar"]').click();
  assert.equal(await p.inputValue('#pub-url'), plataforma.url + '/');
  assert.equal(await p.inputValue('#pub-senha'), '');

  // The platform keeps the search of origin, and this library where it went:
  // sending it there again is said first and needs a second click.
  assert.equal(recebida[0].origem, ID_RUN);
  const local = indice(mesa.pasta).pesquisas.find((e) => e.id === ID_RUN);
  assert.equal(local.publicacoes.length, 1);
  assert.equal(local.publicacoes[0].url, plataforma.url);
  assert.equal(local.publicacoes[0].plataforma_id, recebida[0].id);
  await p.fill('#pub-email', ADMIN_EMAIL);
  await p.fill('#pub-senha', ADMIN_SENHA);
  await p.click('#pub-enviar');
  await esperarTexto(p.locator('#publicar-aviso'), 'Esta pesquisa já foi publicada nesta plataforma em');
  assert.equal(envios.length, 3, 'nothing is sent at the first click');
  // Identifiers are unique to the second: the copy must land in another one.
  await p.waitForTimeout(1100);
  await p.click('#pub-enviar');
  await esperarTexto(p.locator('#publicar-ok'), 'Publicada.');
  assert.equal(envios.length, 4);
  assert.equal(indice(plataforma.pasta).pesquisas.length, 2);
  await p.click('#pub-fechar');
  await esperarTexto(cartao.locator('.pesquisa-publicada'), '(2 envios)');
  await cartao.locator('button[data-acao="publicar"]').click();
  await p.click('#pub-fechar');

  // The imported search goes too, with the activities found in its rows.
  await p.locator(`#lista-pesquisas [data-id="${ID_ARQUIVO}"] button[data-acao="publicar"]`).click();
  await p.fill('#pub-email', ADMIN_EMAIL);
  await p.fill('#pub-senha', ADMIN_SENHA);
  await p.click('#pub-enviar');
  await esperarTexto(p.locator('#publicar-ok'), 'Publicada. A plataforma recebeu “Importada” com 2 empresas.');
  const importada = indice(plataforma.pasta).pesquisas[0];
  assert.equal(importada.nome, 'Importada');
  assert.deepEqual(importada.cnaes, ['8011101']);
  assert.equal(indice(plataforma.pasta).pesquisas.length, 3);
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'plataforma: a página conduz o agente local até a pesquisa enviada e aberta', executar: agenteAtePesquisaEnviada },
  { nome: 'plataforma: agente ausente, downloads e outro endereço', executar: agenteAusente },
  { nome: 'plataforma: publicar uma pesquisa pronta do programa de mesa', executar: publicar },
];
