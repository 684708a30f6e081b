// Note drafts of the review queue: notes typed and not saved yet, kept per
// company and per search in the browser's storage, so moving to another
// company or reloading the page does not lose them (the reviews file stores
// no note without a status). A draft goes with the next status given to its
// company.

import { NOTA_MAXIMO, cortar } from './comum.js';

// Drafts of one search: `${PREFIXO}${id}` -> {cnpj: texto}.
const PREFIXO = 'quorvi.rascunhos.';

const estado = {
  chave: '',          // storage key of the open search's drafts
  mapa: new Map(),    // CNPJ -> note typed and not saved yet
};

// Takes the drafts of the search `id` from the browser's storage, when
// another search was open before (the drafts in memory belong to it).
export function abrirRascunhos(id) {
  const chave = PREFIXO + (typeof id === 'string' ? id : '');
  if (chave === estado.chave) return;
  estado.chave = chave;
  estado.mapa = new Map();
  try {
    const guardados = JSON.parse(window.localStorage.getItem(chave) || '{}');
    if (guardados && typeof guardados === 'object') {
      for (const [cnpj, texto] of Object.entries(guardados)) {
        if (typeof texto === 'string' && texto.trim()) estado.mapa.set(cnpj, cortar(texto, NOTA_MAXIMO));
      }
    }
  } catch (e) {
    // unreadable storage: no drafts
  }
}

function guardar() {
  try {
    if (estado.mapa.size === 0) window.localStorage.removeItem(estado.chave);
    else window.localStorage.setItem(estado.chave, JSON.stringify(Object.fromEntries(estado.mapa)));
  } catch (e) {
    // a browser that keeps nothing: the drafts live as long as the page
  }
}

export function temRascunho(cnpj) {
  return estado.mapa.has(cnpj);
}

// The draft of `cnpj`, or undefined.
export function rascunhoDe(cnpj) {
  return estado.mapa.get(cnpj);
}

// Sets the draft of `cnpj`; undefined takes it away.
export function definirRascunho(cnpj, texto) {
  if (texto === undefined) estado.mapa.delete(cnpj);
  else estado.mapa.set(cnpj, texto);
  guardar();
}
