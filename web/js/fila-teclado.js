// Reviewing with the keyboard in the queue: ↓ ↑ or j k move, a r d n give a
// status, Enter writes the note, u or Ctrl+Z undoes, / searches, ? shows the
// shortcuts. Typing in a field is never taken for a shortcut.

import { $ } from './comum.js';
import { vistaAtual } from './vistas.js';

const TECLAS_STATUS = { a: 'apta', r: 'revisar', d: 'descartada', n: 'nova' };

// { selecionada(), mover(passo), revisar(status), desfazer(), focarLinha() }
let mesa = null;

function editavel(alvo) {
  if (!alvo || !alvo.tagName) return false;
  if (alvo.tagName === 'INPUT') return !['checkbox', 'radio', 'button'].includes(alvo.type);
  return alvo.isContentEditable || ['TEXTAREA', 'SELECT'].includes(alvo.tagName);
}

function alternarAtalhos() {
  const painel = $('atalhos');
  painel.hidden = !painel.hidden;
  $('atalhos-botao').setAttribute('aria-expanded', painel.hidden ? 'false' : 'true');
}

function teclado(ev) {
  if (vistaAtual() !== 'fila' || ev.defaultPrevented) return;
  const alvo = ev.target;
  if (editavel(alvo)) {
    // From the search box, Enter or the down arrow goes to the list.
    if (alvo.id === 'filtro-texto' && (ev.key === 'Enter' || ev.key === 'ArrowDown')) {
      ev.preventDefault();
      if (!mesa.selecionada()) mesa.mover(1);
      else mesa.focarLinha();
    } else if (alvo.id === 'filtro-texto' && ev.key === 'Escape') {
      mesa.focarLinha();
    }
    return;
  }
  if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && ev.key.toLowerCase() === 'z') {
    ev.preventDefault();
    mesa.desfazer();
    return;
  }
  if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
  const tecla = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;
  // Links, buttons and the provenance marks keep Enter and Space for themselves.
  const controle = alvo.closest && alvo.closest('a, button, summary, details');
  switch (tecla) {
    case 'ArrowDown':
    case 'j':
      ev.preventDefault();
      mesa.mover(1);
      return;
    case 'ArrowUp':
    case 'k':
      ev.preventDefault();
      mesa.mover(-1);
      return;
    case 'Enter':
      if (controle || !mesa.selecionada()) return;
      ev.preventDefault();
      $('nota').focus();
      $('nota').setSelectionRange($('nota').value.length, $('nota').value.length);
      return;
    case 'u':
      ev.preventDefault();
      mesa.desfazer();
      return;
    case '/':
      ev.preventDefault();
      $('filtro-texto').focus();
      return;
    case '?':
      ev.preventDefault();
      alternarAtalhos();
      return;
    default:
      if (TECLAS_STATUS[tecla] && mesa.selecionada()) {
        ev.preventDefault();
        mesa.revisar(TECLAS_STATUS[tecla]);
      }
  }
}

export function ligarTeclado(m) {
  mesa = m;
  $('atalhos-botao').addEventListener('click', alternarAtalhos);
  document.addEventListener('keydown', teclado);
}
