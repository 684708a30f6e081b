// The rows of the queue list in the page. A long list is virtual: above
// LINHAS_SEM_JANELA rows only the rows in view (and a few around them) are
// in the page, between two spacer rows as tall as the rows they stand for,
// so a queue of thousands scrolls, filters and reviews as fast as one of
// fifty. Every row of a virtual list has the same height (one line for the
// name, one for the CNPJ), measured on a drawn row.

import { $ } from './comum.js';
import { vistaAtual } from './vistas.js';

const LINHAS_SEM_JANELA = 300;
const FOLGA = 12; // rows drawn above and below the view

// The rows drawn: all of them, or (virtual) rows inicio..fim-1 of `lista`.
// `linhas` keeps the drawn rows by company, so scrolling reuses them; a full
// redraw starts it anew.
const janela = {
  lista: [], virtual: false, inicio: 0, fim: 0, altura: 0, linhas: new Map(), agendada: false,
  linha: () => document.createElement('tr'), // builds the row of a company
};

// `linha(empresa)` builds a company's row; the window follows scrolling and
// new widths from here on.
export function ligarJanela({ linha }) {
  janela.linha = linha;
  window.addEventListener('scroll', agendarJanela, { passive: true });
  window.addEventListener('resize', () => {
    janela.altura = 0;
    if (janela.virtual) desenharJanela(true);
  });
}

export function listaVirtual() {
  return janela.virtual;
}

// Draws `lista` anew (statuses, drafts and marks may have changed: every row
// is built again).
export function desenharLista(lista) {
  janela.lista = lista;
  janela.virtual = lista.length > LINHAS_SEM_JANELA;
  const tabela = $('tabela-empresas');
  tabela.classList.toggle('lista-virtual', janela.virtual);
  tabela.setAttribute('aria-rowcount', String(lista.length + 1));
  janela.linhas = new Map();
  desenharJanela(true);
}

function alturaLinha(corpo) {
  if (janela.altura > 0) return janela.altura;
  if (!janela.lista.length) return 0;
  const provisoria = janela.linha(janela.lista[0]);
  corpo.replaceChildren(provisoria);
  janela.altura = provisoria.getBoundingClientRect().height || 0;
  return janela.altura;
}

function espaco(altura) {
  const tr = document.createElement('tr');
  tr.className = 'linha-espaco';
  tr.setAttribute('aria-hidden', 'true');
  // One cell: a span over hidden columns would make a column of its own.
  const td = document.createElement('td');
  td.style.height = `${altura}px`;
  tr.appendChild(td);
  return tr;
}

// Draws the rows that are (or are about to be) in view; with `forcar`, even
// when they are the rows already drawn.
function desenharJanela(forcar = false) {
  const lista = janela.lista;
  const corpo = $('lista-empresas');
  let inicio = 0;
  let fim = lista.length;
  let altura = 0;
  if (janela.virtual) {
    altura = alturaLinha(corpo);
    if (altura > 0) {
      // The list's top as if the rows before the drawn ones were there.
      const topo = corpo.getBoundingClientRect().top;
      const primeira = Math.floor(Math.max(0, -topo) / altura);
      const cabem = Math.ceil(window.innerHeight / altura) + 1;
      inicio = Math.max(0, Math.min(primeira, lista.length - 1) - FOLGA);
      fim = Math.min(lista.length, primeira + cabem + FOLGA);
    } else {
      fim = Math.min(lista.length, 2 * FOLGA);
    }
  }
  if (!forcar && inicio === janela.inicio && fim === janela.fim) return;
  janela.inicio = inicio;
  janela.fim = fim;

  const focada = document.activeElement && document.activeElement.classList.contains('linha-empresa')
    ? document.activeElement : null;
  const linhas = new Map();
  const partes = [];
  if (janela.virtual) partes.push(espaco(inicio * altura));
  for (let i = inicio; i < fim; i += 1) {
    const e = lista[i];
    const tr = janela.linhas.get(e) || janela.linha(e);
    tr.setAttribute('aria-rowindex', String(i + 2));
    linhas.set(e, tr);
    partes.push(tr);
  }
  if (janela.virtual) partes.push(espaco((lista.length - fim) * altura));
  janela.linhas = linhas;
  corpo.replaceChildren(...partes);
  // A row taken out and put back loses the keyboard: it gets it again.
  if (focada && focada.isConnected && document.activeElement !== focada) focada.focus({ preventScroll: true });
}

function agendarJanela() {
  if (!janela.virtual || janela.agendada) return;
  janela.agendada = true;
  requestAnimationFrame(() => {
    janela.agendada = false;
    if (janela.virtual && vistaAtual() === 'fila') desenharJanela();
  });
}

// In a virtual list, scrolls the page so that the row of `cnpj` is drawn and
// in view, below the sticky toolbar and headings.
export function trazerParaVista(cnpj) {
  if (!janela.virtual) return;
  const i = janela.lista.findIndex((e) => e.cnpj === cnpj);
  const altura = janela.altura;
  if (i < 0 || !altura) return;
  const corpo = $('lista-empresas');
  const topoLinha = corpo.getBoundingClientRect().top + i * altura;
  // The headings stick below the toolbar (their cells do, not the thead).
  const cabecalho = $('tabela-empresas').querySelector('thead th').getBoundingClientRect();
  const limiteAlto = Math.max(0, Math.min(cabecalho.bottom, window.innerHeight / 2));
  if (topoLinha < limiteAlto) window.scrollBy(0, topoLinha - limiteAlto);
  else if (topoLinha + altura > window.innerHeight) window.scrollBy(0, topoLinha + altura - window.innerHeight);
  desenharJanela();
}
