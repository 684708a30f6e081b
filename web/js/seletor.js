// A search box with suggestions to pick from, in the combobox pattern: the
// keyboard stays in the box; ↓ and ↑ move the active suggestion (announced
// through aria-activedescendant), Enter picks it (the first when none is
// active, and never submits the form), Escape closes the list; a click picks
// too. The suggestions are options of a listbox, not buttons inside them,
// and the ones already chosen carry aria-selected. The search is asked
// ESPERA_MS after the last key, and an older answer never replaces a newer.

import { limpar, mensagem } from './comum.js';

const ESPERA_MS = 300;

// caixa: the input (role=combobox, aria-controls = lista's id); lista: the
// <ul role=listbox>; msg: the element for the search's words.
// curta(q): the words asking for more text, or '' when `q` can be searched
// ('' for an empty box too: then nothing is said).
// buscar(q): a promise of the suggestions. opcao(item): { codigo, partes:
// [[texto, classe], ...] } or null to skip the item. escolhida(codigo):
// whether it is chosen already. escolher(item, codigo): the pick.
// nenhuma: the words for an empty answer.
export function criarSeletor({ caixa, lista, msg, curta, buscar, opcao, escolhida, escolher, nenhuma }) {
  const estado = { temporizador: 0, seq: 0, ativa: -1, itens: [] };

  function opcoes() {
    return Array.from(lista.querySelectorAll('[role="option"]'));
  }

  function ativar(i) {
    const todas = opcoes();
    estado.ativa = todas.length ? Math.max(-1, Math.min(todas.length - 1, i)) : -1;
    todas.forEach((li, j) => li.classList.toggle('opcao-ativa', j === estado.ativa));
    const atual = todas[estado.ativa];
    if (atual) {
      caixa.setAttribute('aria-activedescendant', atual.id);
      atual.scrollIntoView({ block: 'nearest' });
    } else {
      caixa.removeAttribute('aria-activedescendant');
    }
  }

  function fechar() {
    lista.hidden = true;
    limpar(lista);
    estado.itens = [];
    estado.ativa = -1;
    caixa.removeAttribute('aria-activedescendant');
    caixa.setAttribute('aria-expanded', 'false');
  }

  function mostrar(itens) {
    limpar(lista);
    estado.itens = [];
    for (const item of itens) {
      const o = item && typeof item === 'object' ? opcao(item) : null;
      if (!o) continue;
      const li = document.createElement('li');
      li.setAttribute('role', 'option');
      li.id = `${lista.id}-${estado.itens.length}`;
      li.className = 'opcao';
      li.dataset.codigo = o.codigo;
      for (const [texto, classe] of o.partes) {
        const s = document.createElement('span');
        s.className = classe;
        s.textContent = texto;
        li.appendChild(s);
      }
      const ja = escolhida(o.codigo);
      li.setAttribute('aria-selected', ja ? 'true' : 'false');
      if (ja) li.classList.add('opcao-escolhida');
      const indice = estado.itens.length;
      // mousedown keeps the focus in the box; the click picks.
      li.addEventListener('mousedown', (ev) => ev.preventDefault());
      li.addEventListener('click', () => escolherItem(indice));
      estado.itens.push({ item, codigo: o.codigo });
      lista.appendChild(li);
    }
    lista.hidden = estado.itens.length === 0;
    caixa.setAttribute('aria-expanded', lista.hidden ? 'false' : 'true');
    ativar(-1);
  }

  function escolherItem(i) {
    const escolha = estado.itens[i];
    if (!escolha) return;
    if (escolher(escolha.item, escolha.codigo) === false) return;
    fechar();
    caixa.value = '';
    caixa.focus();
  }

  async function pesquisar() {
    const q = caixa.value.trim();
    const seq = ++estado.seq;
    const falta = q ? curta(q) : '';
    if (!q || falta) {
      fechar();
      mensagem(msg, falta);
      return;
    }
    mensagem(msg, 'Buscando…');
    try {
      const itens = await buscar(q);
      if (seq !== estado.seq) return; // a newer search answers instead
      const achadas = Array.isArray(itens) ? itens : [];
      mostrar(achadas);
      mensagem(msg, estado.itens.length ? '' : nenhuma);
    } catch (e) {
      if (seq !== estado.seq || e.status === 401) return;
      fechar();
      mensagem(msg, e.message, 'erro');
    }
  }

  function agendar() {
    window.clearTimeout(estado.temporizador);
    estado.temporizador = window.setTimeout(pesquisar, ESPERA_MS);
  }

  caixa.addEventListener('input', agendar);
  caixa.addEventListener('keydown', (ev) => {
    const abertas = estado.itens.length;
    if (ev.key === 'Escape') {
      if (!lista.hidden) ev.preventDefault();
      fechar();
    } else if (ev.key === 'ArrowDown' && abertas) {
      ev.preventDefault();
      ativar(estado.ativa + 1);
    } else if (ev.key === 'ArrowUp' && abertas) {
      ev.preventDefault();
      ativar(estado.ativa - 1);
    } else if (ev.key === 'Enter') {
      // Enter in the box picks instead of submitting the whole form.
      ev.preventDefault();
      if (abertas) escolherItem(Math.max(0, estado.ativa));
    }
  });
  caixa.addEventListener('blur', () => {
    // A pick by click keeps the focus (mousedown above): leaving closes.
    window.setTimeout(() => { if (document.activeElement !== caixa) fechar(); }, 0);
  });

  return { fechar, pesquisar };
}
