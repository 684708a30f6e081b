// Reviewing with the keyboard in the queue: ↓ ↑ or j k move, a r d n give a
// status, Enter writes the note, u or Ctrl+Z undoes, / searches, ? shows the
// shortcuts. Typing in a field is never taken for a shortcut, and the
// letters that change a review (a r d n u) act only from the list (a row, or
// nothing focused), never on a button, link or menu. The person can turn
// the single letters off ("quorvi.atalhos" = "nao" in the browser).

import { $ } from './comum.js';
import { vistaAtual } from './vistas.js';

const TECLAS_STATUS = { a: 'apta', r: 'revisar', d: 'descartada', n: 'nova' };
const LETRAS = new Set(['a', 'r', 'd', 'n', 'j', 'k', 'u']);
const CHAVE_LETRAS = 'quorvi.atalhos';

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
  // A letter that changes a review acts only from the list: on a button or
  // a link it would change a company the person is not looking at.
  const fora = alvo.closest && alvo.closest('a, button, summary, details, input, select, label, dialog');
  if (LETRAS.has(tecla) && !$('atalhos-letras').checked) return;
  if ((TECLAS_STATUS[tecla] || tecla === 'u') && fora) return;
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
  const letras = $('atalhos-letras');
  try {
    letras.checked = window.localStorage.getItem(CHAVE_LETRAS) !== 'nao';
  } catch (e) {
    letras.checked = true;
  }
  letras.addEventListener('change', () => {
    try {
      window.localStorage.setItem(CHAVE_LETRAS, letras.checked ? 'sim' : 'nao');
    } catch (e) {
      // not kept: it holds for this page
    }
  });
  document.addEventListener('keydown', teclado);
}
