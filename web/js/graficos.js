// Small inline SVG pictures of a search's queue: the companies by review
// status as one stacked bar, and "top N" lists (municipalities, sizes) as
// horizontal bars. Drawn with DOM calls and textContent only. Each picture
// carries its numbers as an accessible label and as visible text, so colour
// is never the only carrier.

import { STATUS_ROTULO, el, statusDe } from './comum.js';

const SVG = 'http://www.w3.org/2000/svg';
const ORDEM_STATUS = ['apta', 'revisar', 'descartada', 'nova'];
const PLURAL = { apta: 'aptas', revisar: 'a revisar', descartada: 'descartadas', nova: 'novas' };

function svg(tag, atributos = {}) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(atributos)) e.setAttribute(k, String(v));
  return e;
}

function contarStatus(empresas) {
  const contas = { apta: 0, revisar: 0, descartada: 0, nova: 0 };
  for (const e of empresas) contas[statusDe(e)] += 1;
  return contas;
}

// The `n` most frequent values of `campo`, most frequent first (ties by
// name); the rest summed as "outros".
export function maisFrequentes(empresas, campo, n = 5) {
  const contas = new Map();
  for (const e of empresas) {
    const v = String(e[campo] || '').trim() || 'não informado';
    contas.set(v, (contas.get(v) || 0) + 1);
  }
  const ordenados = [...contas].sort((a, b) => b[1] - a[1] || a[0].localeCompare(b[0], 'pt-BR'));
  const topo = ordenados.slice(0, n).map(([rotulo, valor]) => ({ rotulo, valor }));
  const resto = ordenados.slice(n).reduce((s, [, v]) => s + v, 0);
  if (resto > 0) topo.push({ rotulo: 'outros', valor: resto });
  return topo;
}

// The status bar with its legend: a <figure> holding the SVG and the counts.
export function figuraStatus(empresas) {
  const contas = contarStatus(empresas);
  const total = empresas.length;
  const descricao = `${total} empresas: ` + ORDEM_STATUS.map((s) => `${contas[s]} ${PLURAL[s]}`).join(', ');
  const figura = el('figure', null, 'grafico grafico-status');
  const imagem = svg('svg', { viewBox: '0 0 100 8', preserveAspectRatio: 'none', role: 'img', 'aria-label': descricao });
  const titulo = svg('title');
  titulo.textContent = descricao;
  imagem.appendChild(titulo);
  imagem.appendChild(svg('rect', { x: 0, y: 0, width: 100, height: 8, rx: 1.5, class: 'grafico-fundo' }));
  let x = 0;
  for (const s of ORDEM_STATUS) {
    if (!contas[s] || !total) continue;
    const largura = (contas[s] / total) * 100;
    imagem.appendChild(svg('rect', { x, y: 0, width: largura, height: 8, class: 'grafico-' + s }));
    x += largura;
  }
  figura.appendChild(imagem);
  const legenda = el('figcaption', null, 'grafico-legenda');
  for (const s of ORDEM_STATUS) {
    const item = el('span', null, 'legenda-item');
    item.dataset.status = s;
    item.appendChild(el('span', null, 'legenda-cor grafico-' + s));
    item.appendChild(el('span', `${STATUS_ROTULO[s]} ${contas[s]}`));
    legenda.appendChild(item);
  }
  figura.appendChild(legenda);
  return figura;
}

// Horizontal bars of [{ rotulo, valor }] under a heading. Each name has a
// line of its own above its bar, so a long one ("SANTANA DO LIVRAMENTO",
// "Empresa de pequeno porte") is read whole and never runs into the bars;
// only a name longer than the picture is cut, whole on hover.
const LARGURA = 300;
const ROTULO_MAXIMO = 50; // characters that fit the picture's width at its font

export function figuraBarras(titulo, itens) {
  const figura = el('figure', null, 'grafico grafico-barras');
  figura.appendChild(el('figcaption', titulo, 'grafico-titulo'));
  const maximo = Math.max(1, ...itens.map((i) => i.valor));
  const altura = 30;
  const imagem = svg('svg', {
    viewBox: `0 0 ${LARGURA} ${itens.length * altura}`, role: 'img', width: '100%',
    'aria-label': `${titulo}: ` + itens.map((i) => `${i.rotulo} ${i.valor}`).join(', '),
  });
  itens.forEach((item, n) => {
    const y = n * altura;
    const rotulo = svg('text', { x: 0, y: y + 11, class: 'grafico-rotulo' });
    rotulo.textContent = item.rotulo.length > ROTULO_MAXIMO ? item.rotulo.slice(0, ROTULO_MAXIMO - 1) + '…' : item.rotulo;
    const dica = svg('title');
    dica.textContent = `${item.rotulo}: ${item.valor}`;
    rotulo.appendChild(dica);
    imagem.appendChild(rotulo);
    const largura = Math.max(1, (item.valor / maximo) * (LARGURA - 50));
    imagem.appendChild(svg('rect', { x: 0, y: y + 15, width: largura, height: 10, rx: 2, class: 'grafico-barra' }));
    const valor = svg('text', { x: largura + 6, y: y + 24, class: 'grafico-valor' });
    valor.textContent = String(item.valor);
    imagem.appendChild(valor);
  });
  figura.appendChild(imagem);
  return figura;
}
