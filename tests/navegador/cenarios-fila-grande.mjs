// A queue of 5,000 companies: the list keeps only the rows in view in the
// page, and scrolling, searching, sorting and reviewing with the keyboard
// work over the whole queue as they do over fifty; the queue comes
// gzip-compressed and, read again unchanged, as a 304; it is asked for once
// a load, as the page starts, and not by a page that opens elsewhere.
import assert from 'node:assert/strict';
import { capturar, esperar, esperarTexto } from './apoio.mjs';
import { EMPRESA_GAUCHA, linha, pastaAberta, pastaComFila, prepararCenario, revisoesEmDisco } from './cenarios.mjs';

const N = 5000;
const MUNICIPIOS = ['PORTO ALEGRE', 'CANOAS', 'CAXIAS DO SUL', 'PELOTAS', 'SANTA MARIA'];

function cnpjDe(i) {
  return String(10000000000000 + i * 1013).padStart(14, '0');
}

// Names that sort in another order than the queue's: "EMPRESA 4999" comes
// first in the queue's reverse, and one company has a name of its own.
const MUITAS = Array.from({ length: N }, (_, i) => ({
  ...EMPRESA_GAUCHA,
  cnpj: cnpjDe(i),
  razao_social: i === 3210 ? 'ÁGUIA DOURADA VIGILÂNCIA LTDA'
    : `EMPRESA ${String(N - i).padStart(4, '0')} SEGURANÇA PATRIMONIAL E VIGILÂNCIA ARMADA DO RIO GRANDE DO SUL LTDA`,
  municipio: MUNICIPIOS[i % MUNICIPIOS.length],
  telefone: `(51) 3${String(2220000 + i).padStart(7, '0')}`,
  email: `contato${i}@empresa${i}.com.br`,
}));

async function linhasNaPagina(p) {
  return p.locator('#lista-empresas .linha-empresa').count();
}

// The companies whose rows are drawn, in the order of the page.
async function cnpjsDesenhados(p) {
  return p.locator('#lista-empresas .linha-empresa').evaluateAll((trs) => trs.map((t) => t.dataset.cnpj));
}

// The row of `cnpj` is drawn and wholly inside the window, below the sticky bars.
async function linhaEmVista(p, cnpj) {
  return p.evaluate((c) => {
    const tr = document.querySelector(`.linha-empresa[data-cnpj="${c}"]`);
    if (!tr) return false;
    const r = tr.getBoundingClientRect();
    const cabecalho = document.querySelector('#tabela-empresas thead th').getBoundingClientRect();
    return r.top >= cabecalho.bottom - 1 && r.bottom <= window.innerHeight + 1;
  }, cnpj);
}

async function selecionada(p) {
  return p.locator('.linha-empresa.linha-selecionada').getAttribute('data-cnpj');
}

async function filaGrande(ctx) {
  const pasta = pastaComFila(MUITAS);
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta, largura: 1366, altura: 800 });
  const p = await navegador.pagina();
  const respostas = [];
  p.on('response', (r) => {
    if (new URL(r.url()).pathname === '/api/empresas') respostas.push(r);
  });
  await p.goto(tela.url + '/');
  await esperarTexto(p.locator('[data-conta="total"]'), String(N), 20000);
  await esperarTexto(p.locator('#fila-contagem'), `${N} de ${N}`);

  // Only the rows in view (and a few around them) are in the page.
  const desenhadas = await linhasNaPagina(p);
  assert.ok(desenhadas > 10 && desenhadas < 120, `linhas na página: ${desenhadas}`);
  assert.equal(await p.getAttribute('#tabela-empresas', 'aria-rowcount'), String(N + 1));
  assert.deepEqual((await cnpjsDesenhados(p)).slice(0, 3), [cnpjDe(0), cnpjDe(1), cnpjDe(2)]);
  const primeira = await respostas[0].allHeaders();
  assert.equal(primeira['content-encoding'], 'gzip', 'a fila vem comprimida');
  assert.ok(primeira.etag, 'a fila vem com etiqueta');
  await capturar(p, 'fila-5000-topo', { tela: true });

  // Scrolling to the middle and to the end draws those rows, at their place.
  const altura = await p.locator('#lista-empresas .linha-empresa').first().evaluate((tr) => tr.getBoundingClientRect().height);
  await p.evaluate((h) => {
    const corpo = document.getElementById('lista-empresas');
    window.scrollTo(0, corpo.getBoundingClientRect().top + window.scrollY + 2500 * h);
  }, altura);
  await esperar(async () => (await cnpjsDesenhados(p)).includes(cnpjDe(2500)), 'linha 2500 desenhada');
  const meio = await p.evaluate(() => {
    const cabecalho = document.querySelector('#tabela-empresas thead th').getBoundingClientRect().bottom;
    const el = document.elementFromPoint(100, cabecalho + 5);
    const tr = el && el.closest('.linha-empresa');
    const linhas = [...document.querySelectorAll('.linha-empresa')];
    return {
      indice: tr ? Number(tr.getAttribute('aria-rowindex')) - 2 : -1,
      diagnostico: `y=${window.scrollY} cabecalho=${cabecalho} em ${el && el.tagName}.${el && el.className} ` +
        `linhas ${linhas[0]?.getAttribute('aria-rowindex')}..${linhas.at(-1)?.getAttribute('aria-rowindex')} ` +
        `primeira em ${linhas[0]?.getBoundingClientRect().top}`,
    };
  });
  assert.ok(Math.abs(meio.indice - 2500) <= 25, `no meio da lista está a linha ${meio.indice}: ${meio.diagnostico}`);
  assert.ok(await linhasNaPagina(p) < 120);
  await capturar(p, 'fila-5000-meio', { tela: true });
  await p.keyboard.press('End');
  await esperar(async () => (await cnpjsDesenhados(p)).includes(cnpjDe(N - 1)), 'última linha desenhada');
  // End scrolls the page with the browser's own animation: the last row is
  // drawn as soon as the window nears it, and comes into view when it stops.
  await esperar(() => linhaEmVista(p, cnpjDe(N - 1)), 'a última linha está em vista');
  // Home pressed while End's animation still runs is taken over by it: the
  // page must be at rest first (the same position over several frames).
  await p.evaluate(() => new Promise((pronto) => {
    let ultima = -1;
    let iguais = 0;
    const olhar = () => {
      iguais = window.scrollY === ultima ? iguais + 1 : 0;
      ultima = window.scrollY;
      if (iguais >= 5) pronto();
      else requestAnimationFrame(olhar);
    };
    requestAnimationFrame(olhar);
  }));
  await p.keyboard.press('Home');
  await esperar(async () => (await cnpjsDesenhados(p))[0] === cnpjDe(0), 'de volta ao topo');

  // Search over the whole queue, by name and by CNPJ digits.
  await p.fill('#filtro-texto', 'aguia dourada');
  await esperarTexto(p.locator('#fila-contagem'), `1 de ${N}`);
  assert.deepEqual(await cnpjsDesenhados(p), [cnpjDe(3210)]);
  await p.fill('#filtro-texto', cnpjDe(4321).slice(0, 12));
  await esperarTexto(p.locator('#fila-contagem'), `1 de ${N}`);
  assert.deepEqual(await cnpjsDesenhados(p), [cnpjDe(4321)]);
  await p.fill('#filtro-texto', '');
  await esperarTexto(p.locator('#fila-contagem'), `${N} de ${N}`);

  // Sorting by name: the company of its own first, then the queue reversed.
  await p.click('#tabela-empresas th[data-ordem="razao_social"] button');
  await esperar(async () => (await cnpjsDesenhados(p))[0] === cnpjDe(3210), 'ordem por nome');
  assert.deepEqual((await cnpjsDesenhados(p)).slice(1, 3), [cnpjDe(N - 1), cnpjDe(N - 2)]);
  await p.click('#tabela-empresas th[data-ordem="razao_social"] button');
  await p.click('#tabela-empresas th[data-ordem="razao_social"] button');
  await esperar(async () => (await cnpjsDesenhados(p))[0] === cnpjDe(0), 'ordem da pesquisa de novo');

  // Keyboard review at pace: 40 companies approved one after the other, the
  // next one always drawn and in view, then 60 steps down with the arrow.
  await p.keyboard.press('j');
  await esperar(async () => (await selecionada(p)) === cnpjDe(0), 'primeira escolhida');
  for (let i = 0; i < 40; i += 1) await p.keyboard.press('a');
  await esperar(async () => (await selecionada(p)) === cnpjDe(40), 'a 41.ª escolhida depois de 40 aptas');
  assert.equal(await linhaEmVista(p, cnpjDe(40)), true, 'a escolhida está em vista');
  await esperarTexto(p.locator('[data-conta="apta"]'), '40');
  for (let i = 0; i < 60; i += 1) await p.keyboard.press('ArrowDown');
  await esperar(async () => (await selecionada(p)) === cnpjDe(100), 'a 101.ª escolhida pelas setas');
  assert.equal(await linhaEmVista(p, cnpjDe(100)), true, 'a escolhida pelas setas está em vista');
  const focada = await p.evaluate(() => document.activeElement && document.activeElement.dataset.cnpj);
  assert.equal(focada, cnpjDe(100), 'o teclado fica na linha escolhida');
  await p.keyboard.press('r');
  await esperar(async () => (await selecionada(p)) === cnpjDe(101), 'avançou depois de Revisar');
  await esperarTexto(p.locator('#detalhe-nome'), MUITAS[101].razao_social);
  assert.ok(await linhasNaPagina(p) < 120);
  await capturar(p, 'fila-5000-revisao', { tela: true });

  // Every review reached the file.
  await esperar(() => {
    const r = revisoesEmDisco(pasta);
    return Object.keys(r).length === 41 && r[cnpjDe(39)]?.status === 'apta' && r[cnpjDe(100)]?.status === 'revisar';
  }, 'as 41 revisões no arquivo', 20000);
  assert.ok(pastaAberta(pasta));

  // The status filter over the whole queue, and a row chosen by the mouse.
  await p.click('.contagem[data-status="apta"]');
  await esperarTexto(p.locator('#fila-contagem'), `40 de ${N}`);
  assert.equal(await linhasNaPagina(p), 40, 'uma lista curta é desenhada inteira');
  await p.click('.contagem[data-status=""]');
  await p.evaluate(() => window.scrollTo(0, 0));
  await esperar(async () => (await cnpjsDesenhados(p)).includes(cnpjDe(2)), 'o topo desenhado de novo');
  await linha(p, cnpjDe(2)).click();
  await esperarTexto(p.locator('#detalhe-nome'), MUITAS[2].razao_social);

  // The reviews changed the queue the browser keeps: the next reading brings
  // it whole; read again unchanged, only the headers of a 304 come over the
  // wire (the browser shows the kept answer) and the page draws it the same.
  const trazidos = () => p.evaluate(() => performance.getEntriesByType('resource')
    .filter((e) => new URL(e.name).pathname === '/api/empresas').map((e) => e.transferSize));
  await p.reload();
  await esperarTexto(p.locator('[data-conta="apta"]'), '40', 20000);
  await esperar(async () => (await trazidos()).length > 0, 'a fila lida de novo');
  const inteira = (await trazidos())[0];
  assert.ok(inteira > 100000, `a fila mudou desde a primeira leitura: ${inteira} bytes`);
  await p.reload();
  await esperarTexto(p.locator('[data-conta="apta"]'), '40', 20000);
  await esperar(async () => (await trazidos()).length > 0, 'a fila lida de novo');
  const revalidada = (await trazidos())[0];
  assert.ok(revalidada < 2000, `a fila sem mudança volta como 304: ${revalidada} bytes`);
  // The queue asked for at the start of the page is the one drawn: one
  // reading a load, never a second one behind it.
  await new Promise((r) => setTimeout(r, 500));
  assert.equal((await trazidos()).length, 1, 'uma leitura da fila por carga');

  // A page that opens on the library does not ask for the queue until the
  // queue is shown.
  await p.goto(tela.url + '/?vista=pesquisas');
  await esperar(async () => p.locator('#vista-pesquisas').isVisible(), 'a biblioteca à vista');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal((await trazidos()).length, 0, 'a biblioteca não lê a fila');
  await p.click('a.aba[data-vista="fila"]');
  await esperarTexto(p.locator('[data-conta="apta"]'), '40', 20000);
  assert.equal((await trazidos()).length, 1);
  assert.deepEqual(p.falhasDeScript, []);
}

export const cenarios = [
  { nome: 'fila de 5.000 empresas: lista virtual, busca, ordem e revisão pelo teclado', executar: filaGrande },
];
