// The views of the page and the switch between them. Each view is a
// <section id="vista-{nome}"> of index.html plus a module that registers it
// here with what to do when it is shown. The address keeps the view in
// "?vista={nome}" so a reload or a link lands on the same view.

import { $, sessao } from './comum.js';

const vistas = new Map(); // nome -> { mostrar(parametros), disponivel() }
const ouvintes = new Map(); // nome -> [fn(parametros)] of feature modules
let atual = '';
const PADRAO = 'fila';

// `disponivel()` decides, once the session is known, whether the view may be
// shown (an unavailable view falls back to the queue). `mostrar(parametros)`
// is called each time the view becomes visible, with the address's query.
export function registrarVista(nome, { mostrar, disponivel = () => true }) {
  vistas.set(nome, { mostrar, disponivel });
}

// Lets a feature module act each time the view `nome` is shown (after the
// view's own mostrar), without the view knowing it.
export function aoMostrarVista(nome, fn) {
  if (!ouvintes.has(nome)) ouvintes.set(nome, []);
  ouvintes.get(nome).push(fn);
}

export function vistaAtual() {
  return atual;
}

function parametrosDaUrl() {
  return new URLSearchParams(window.location.search);
}

export function vistaDaUrl() {
  const pedida = parametrosDaUrl().get('vista') || PADRAO;
  return vistas.has(pedida) ? pedida : PADRAO;
}

// Shows `nome` (with extra query parameters `extras`), hiding the others.
// `empurrar` records the change in the browser history.
const TITULOS = { fila: 'Fila de revisão', pesquisas: 'Pesquisas', acessos: 'Acessos', relatorio: 'Relatório' };

export function mostrarVista(nome, empurrar, extras = {}) {
  let vista = vistas.get(nome);
  if (!vista || !vista.disponivel(sessao)) {
    nome = PADRAO;
    vista = vistas.get(nome);
  }
  atual = nome;
  // The window's title names the view, so the tab and a screen reader say
  // where the person is.
  const aba = document.querySelector(`.aba[data-vista="${nome}"]`);
  const titulo = TITULOS[nome] || (aba && aba.textContent.trim()) || '';
  document.title = titulo ? `${titulo} · Quorvi SDR` : 'Quorvi SDR';
  for (const v of vistas.keys()) {
    const secao = $('vista-' + v);
    if (secao) secao.hidden = v !== nome;
  }
  for (const aba of document.querySelectorAll('.aba')) {
    const ativa = aba.dataset.vista === nome;
    aba.classList.toggle('aba-ativa', ativa);
    if (ativa) aba.setAttribute('aria-current', 'page');
    else aba.removeAttribute('aria-current');
  }
  if (empurrar) {
    const url = new URL(window.location.href);
    url.search = '';
    url.searchParams.set('vista', nome);
    for (const [k, v] of Object.entries(extras)) url.searchParams.set(k, v);
    window.history.pushState({ vista: nome }, '', url);
  }
  // A view opened by the person (a tab, "Ver fila", "Abrir"): the keyboard
  // goes to its heading instead of falling to the page's body with the
  // control that was hidden.
  if (empurrar) {
    const foco = document.activeElement;
    const cabeca = $('vista-' + nome) && $('vista-' + nome).querySelector('h1');
    if (cabeca && (!foco || foco === document.body || !foco.offsetParent)) {
      cabeca.tabIndex = -1;
      cabeca.focus({ preventScroll: true });
    }
  }
  const parametros = parametrosDaUrl();
  vista.mostrar(parametros);
  for (const fn of ouvintes.get(nome) || []) {
    try {
      fn(parametros);
    } catch (e) {
      console.error(`extensão da vista ${nome} falhou:`, e);
    }
  }
}

export function ligarVistas() {
  // Tabs and in-page links to a view switch without reloading the page.
  document.addEventListener('click', (ev) => {
    const link = ev.target.closest && ev.target.closest('a.aba[data-vista], a[data-vista-link]');
    if (!link || ev.ctrlKey || ev.metaKey || ev.shiftKey || ev.button !== 0) return;
    ev.preventDefault();
    mostrarVista(link.dataset.vista || link.dataset.vistaLink, true);
  });
  window.addEventListener('popstate', () => mostrarVista(vistaDaUrl(), false));
}
