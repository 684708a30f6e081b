// The form of a new search in the library view: name, state, limit, the
// activity picker (GET /api/cnaes), the sizes and, when this server lets the
// request choose it (GET /api/downloads), the number of downloads at once.
// By default POST
// /api/pesquisas starts this server's background job; a feature module may
// send the search elsewhere instead (definirDestino: the platform's page
// hands it to the local agent).

import {
  $, UFS, api, comprimento, el, formatarCnae, limpar, mensagem, mostrarErro, semAcento, sessao,
} from './comum.js';
import { aplicarResumo, carregarPesquisas, travarInicio } from './pesquisas.js';
import { aoMostrarVista } from './vistas.js';

const ATIVIDADES_MAXIMO = 15; // the most activities a search accepts
const ESPERA_BUSCA_MS = 300;  // debounce of the activity search

const estado = {
  atividades: new Map(), // chosen activities: code -> description
  busca: { temporizador: 0, seq: 0 },
  // The range of downloads at once the request may choose; null while the
  // server has not said it may (its setting decides, or it was not asked).
  downloads: null,
  downloadsPerguntado: false,
};

// This server runs the search: the answer is the library summary with the
// job running.
const DESTINO_SERVIDOR = {
  aplica: () => true,
  async iniciar(pedido) {
    try {
      aplicarResumo(await api('POST', '/api/pesquisas', pedido));
    } catch (e) {
      if (e.status === 409) carregarPesquisas();
      throw e;
    }
    return 'Pesquisa iniciada. Acompanhe o andamento acima.';
  },
};
let destino = DESTINO_SERVIDOR;

// Where a validated request goes: { aplica(), iniciar(pedido) }, iniciar
// giving the words of success or throwing FalhaApi (or an Error in words).
// When `aplica()` is false at submit time, this server runs it.
export function definirDestino(novo) {
  destino = novo || DESTINO_SERVIDOR;
}

export function ligarNovaPesquisa() {
  const uf = $('p-uf');
  for (const sigla of UFS) {
    const o = el('option', sigla);
    o.value = sigla;
    if (sigla === 'RS') o.selected = true;
    uf.appendChild(o);
  }
  $('form-pesquisa').addEventListener('submit', (ev) => {
    ev.preventDefault();
    iniciarPesquisa();
  });
  const busca = $('p-cnae-busca');
  busca.addEventListener('input', () => agendarBusca());
  busca.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') fecharOpcoes();
    if (ev.key === 'ArrowDown') {
      const primeira = $('p-cnae-opcoes').querySelector('button');
      if (primeira) {
        ev.preventDefault();
        primeira.focus();
      }
    }
    if (ev.key === 'Enter') {
      // Enter in the search box picks the first suggestion instead of
      // submitting the whole form.
      ev.preventDefault();
      const primeira = $('p-cnae-opcoes').querySelector('button');
      if (primeira) primeira.click();
    }
  });
  document.addEventListener('click', (ev) => {
    if (!ev.target.closest || !ev.target.closest('.busca-cnae')) fecharOpcoes();
  });
  aoMostrarVista('pesquisas', () => {
    if (!estado.downloadsPerguntado) perguntarDownloads();
  });
}

// Only this program's own job takes the number (a search started from the
// platform runs on the user's computer, under that program's setting), and
// only when the server's QUORVI_DOWNLOADS does not fix it for every search.
// The setting cannot change while the server runs: asked once per page.
async function perguntarDownloads() {
  if (!sessao.local) return;
  estado.downloadsPerguntado = true;
  let resposta;
  try {
    resposta = await api('GET', '/api/downloads');
  } catch (e) {
    estado.downloadsPerguntado = false; // asked again the next time the view is shown
    return;
  }
  const minimo = Number(resposta && resposta.minimo);
  const maximo = Number(resposta && resposta.maximo);
  const livre = resposta && resposta.fixo === false && Number.isInteger(minimo) &&
    Number.isInteger(maximo) && minimo >= 1 && maximo >= minimo;
  estado.downloads = livre ? { minimo, maximo } : null;
  const campo = $('p-downloads');
  if (livre) {
    campo.min = String(minimo);
    campo.max = String(maximo);
  }
  $('p-downloads-campo').hidden = !livre;
}

function agendarBusca() {
  window.clearTimeout(estado.busca.temporizador);
  estado.busca.temporizador = window.setTimeout(buscarCnae, ESPERA_BUSCA_MS);
}

// A code or its beginning, with or without punctuation ("8011", "80.11-1"):
// the server looks it up by code from two digits on.
function consultaDeCodigo(q) {
  return /^[\d\s.\-/]+$/.test(q) && q.replace(/\D/g, '').length >= 2;
}

async function buscarCnae() {
  const q = $('p-cnae-busca').value.trim();
  const msg = $('p-cnae-msg');
  const seq = ++estado.busca.seq;
  if (!consultaDeCodigo(q) && comprimento(semAcento(q)) < 3) {
    fecharOpcoes();
    mensagem(msg, q ? 'Digite ao menos 3 letras. Para buscar pelo código, ao menos 2 dígitos.' : '');
    return;
  }
  mensagem(msg, 'Buscando…');
  try {
    const lista = await api('GET', '/api/cnaes?q=' + encodeURIComponent(q));
    if (seq !== estado.busca.seq) return; // a newer search answers instead
    mostrarOpcoes(Array.isArray(lista) ? lista : []);
    mensagem(msg, Array.isArray(lista) && lista.length ? '' : 'Nenhuma atividade encontrada.');
  } catch (e) {
    if (seq !== estado.busca.seq || e.status === 401) return;
    fecharOpcoes();
    mensagem(msg, e.message, 'erro');
  }
}

function mostrarOpcoes(lista) {
  const ul = $('p-cnae-opcoes');
  limpar(ul);
  for (const item of lista) {
    if (!item || typeof item !== 'object') continue;
    const codigo = String(item.codigo || '');
    const descricao = String(item.descricao || '');
    const li = document.createElement('li');
    li.setAttribute('role', 'option');
    const b = el('button', null, 'opcao');
    b.type = 'button';
    b.dataset.codigo = codigo;
    b.appendChild(el('span', formatarCnae(codigo), 'opcao-codigo'));
    b.appendChild(el('span', descricao, 'opcao-descricao'));
    if (estado.atividades.has(codigo)) {
      b.classList.add('opcao-escolhida');
      li.setAttribute('aria-selected', 'true');
    }
    b.addEventListener('click', () => escolherAtividade(codigo, descricao));
    b.addEventListener('keydown', (ev) => {
      if (ev.key === 'ArrowDown' && li.nextElementSibling) {
        ev.preventDefault();
        li.nextElementSibling.querySelector('button').focus();
      } else if (ev.key === 'ArrowUp') {
        ev.preventDefault();
        if (li.previousElementSibling) li.previousElementSibling.querySelector('button').focus();
        else $('p-cnae-busca').focus();
      } else if (ev.key === 'Escape') {
        fecharOpcoes();
        $('p-cnae-busca').focus();
      }
    });
    li.appendChild(b);
    ul.appendChild(li);
  }
  ul.hidden = ul.childElementCount === 0;
  $('p-cnae-busca').setAttribute('aria-expanded', ul.hidden ? 'false' : 'true');
}

function fecharOpcoes() {
  const ul = $('p-cnae-opcoes');
  ul.hidden = true;
  limpar(ul);
  $('p-cnae-busca').setAttribute('aria-expanded', 'false');
}

function escolherAtividade(codigo, descricao) {
  if (!estado.atividades.has(codigo)) {
    if (estado.atividades.size >= ATIVIDADES_MAXIMO) {
      mensagem($('p-cnae-msg'), `Escolha no máximo ${ATIVIDADES_MAXIMO} atividades.`, 'erro');
      return;
    }
    estado.atividades.set(codigo, descricao);
  }
  desenharAtividades();
  fecharOpcoes();
  $('p-cnae-busca').value = '';
  // A choice answers the earlier complaints: no activity, or a failed search.
  mensagem($('p-cnae-msg'), '');
  if ($('form-erro').textContent.includes('atividade')) mostrarErro($('form-erro'), '');
  $('p-cnae-busca').focus();
}

function desenharAtividades() {
  const caixa = $('p-cnaes');
  limpar(caixa);
  for (const [codigo, descricao] of estado.atividades) {
    const chip = el('span', null, 'chip');
    chip.dataset.codigo = codigo;
    chip.appendChild(el('span', formatarCnae(codigo), 'chip-codigo'));
    chip.appendChild(el('span', descricao, 'chip-texto'));
    const tirar = el('button', '×', 'chip-tirar');
    tirar.type = 'button';
    tirar.setAttribute('aria-label', `Remover ${formatarCnae(codigo)} ${descricao}`);
    tirar.addEventListener('click', () => {
      estado.atividades.delete(codigo);
      desenharAtividades();
    });
    chip.appendChild(tirar);
    caixa.appendChild(chip);
  }
}

// The checks the server makes too, so the user learns at once what to fix.
// `downloads` is null when the form does not offer the choice.
function validarFormulario(nome, limite, portes, downloads) {
  if (!nome) return 'Dê um nome à pesquisa.';
  if (comprimento(nome) > 80) return 'O nome pode ter até 80 caracteres.';
  if (!/^\d+$/.test(limite) || Number(limite) < 1 || Number(limite) > 5000) {
    return 'O limite deve ser um número inteiro de 1 a 5.000.';
  }
  if (estado.atividades.size === 0) return 'Escolha ao menos uma atividade.';
  if (portes.length === 0) return 'Escolha ao menos um porte.';
  if (downloads !== null) {
    const { minimo, maximo } = estado.downloads;
    if (!/^\d+$/.test(downloads) || Number(downloads) < minimo || Number(downloads) > maximo) {
      return `Downloads simultâneos: um número inteiro de ${minimo} a ${maximo}.`;
    }
  }
  return '';
}

async function iniciarPesquisa() {
  const nome = $('p-nome').value.replace(/\s+/g, ' ').trim();
  const uf = $('p-uf').value;
  const limite = $('p-limite').value.trim();
  const portes = Array.from(document.querySelectorAll('input[name="porte"]:checked')).map((c) => c.value);
  const alvo = destino.aplica() ? destino : DESTINO_SERVIDOR;
  const escolheDownloads = alvo === DESTINO_SERVIDOR && estado.downloads !== null;
  const downloads = escolheDownloads ? $('p-downloads').value.trim() : null;
  const erro = validarFormulario(nome, limite, portes, downloads);
  mostrarErro($('form-erro'), erro);
  mensagem($('form-msg'), '');
  if (erro) return;

  const pedido = { nome, uf, limite: Number(limite), cnaes: Array.from(estado.atividades.keys()), portes };
  if (escolheDownloads) pedido.downloads = Number(downloads);
  travarInicio('envio', 'Iniciando…');
  try {
    const feito = await alvo.iniciar(pedido);
    travarInicio('envio', '');
    mensagem($('form-msg'), feito, 'ok');
    $('p-nome').value = '';
    estado.atividades.clear();
    desenharAtividades();
  } catch (e) {
    travarInicio('envio', '');
    if (e.status === 401) return;
    mostrarErro($('form-erro'), e.message);
  }
}
