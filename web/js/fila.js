// The review queue view: the companies of the open search (GET
// /api/empresas), counts per status, the status filter, the search box, the
// sortable list, and the review at keyboard speed (POST /api/revisao).
//
// A long list is virtual: above LINHAS_SEM_JANELA rows only the rows in view
// (and a few around them) are in the page, between two spacer rows as tall
// as the rows they stand for, so a queue of thousands scrolls, filters and
// reviews as fast as one of fifty. Every row of a virtual list has the same
// height (one line for the name, one for the CNPJ). The search text and the
// sort keys of each company are worked out once per reading of the queue.
//
// A review is applied to the page at once and sent in order behind the
// others; a refusal puts the company back as it was and says why. Notes
// typed and not yet saved are drafts, kept per company and per search in the
// browser's storage (moving away or reloading does not lose them; the
// reviews file stores no note without a status), and go with the next status
// given to that company. The list marks companies with a note or a draft.
// The last changes can be undone, newest first. The detail is drawn by detalhe.js; feature
// modules add marks to the rows and tools to the bar (extensoes.js).

import {
  $, NOTA_MAXIMO, STATUS_ROTULO, api, cortar, el, formatarCnpj, formatarData, formatarInstante,
  limpar, mensagem, mostrarErro, normalizarCnpj, rotuloStatus, selo, semAcento, statusDe,
} from './comum.js';
import { ajustarNota, desenharDetalhe, ligarDetalhe, limparDetalhe } from './detalhe.js';
import { antesDe, esconderConflito, mostrarConflito, registrarGuardada } from './equipe.js';
import { tomarFilaCedo } from './cedo.js';
import { chamar } from './extensoes.js';
import { registrarVista, vistaAtual } from './vistas.js';

const estado = {
  pacote: null,            // last GET /api/empresas answer
  selecionada: '',         // CNPJ of the company shown in the detail
  mostrada: '',            // CNPJ whose note is in the editor
  filtroStatus: '',
  ordem: { campo: '', direcao: 1 }, // '' keeps the search's own order
  rascunhos: new Map(),    // CNPJ -> note typed and not saved yet
  chaveRascunhos: '',      // storage key of the open search's drafts
  desfazer: [],            // changes to take back, newest last
  envios: Promise.resolve(),
  visiveis: [],            // the list as drawn (filtered and sorted)
};

// The rows in the page: all of them, or (virtual) rows inicio..fim-1 of
// estado.visiveis. `linhas` keeps the drawn rows by company, so scrolling
// reuses them; a full redraw starts it anew.
const janela = { virtual: false, inicio: 0, fim: 0, altura: 0, linhas: new Map(), agendada: false };
const LINHAS_SEM_JANELA = 300;
const FOLGA = 12; // rows drawn above and below the view

// Per reading of the queue: companies by CNPJ (the first record wins, as in
// the server), and per company its search text and sort keys.
const indice = { pacote: null, porCnpj: new Map() };
const buscaDe = new WeakMap();
const postoDe = new WeakMap();

const DESFAZER_MAXIMO = 50;
// The sizes as sales people abbreviate them, for the narrow list column.
const PORTE_CURTO = { Microempresa: 'ME', 'Empresa de pequeno porte': 'EPP' };
const CHAVE_AVANCAR = 'quorvi.avancar';
// Drafts of one search: `${PREFIXO_RASCUNHOS}${id}` -> {cnpj: texto}.
const PREFIXO_RASCUNHOS = 'quorvi.rascunhos.';

// What feature modules may use of the queue (given to every queue hook).
export const fila = {
  pacote: () => estado.pacote,
  empresas,
  selecionada: () => empresa(estado.selecionada),
  visiveis: () => estado.visiveis.slice(),
  selecionar: (cnpj) => selecionar(cnpj, {}),
  recarregar: () => carregarFila(),
  redesenhar: () => desenharFila(),
};

export async function carregarFila() {
  try {
    // Kept by the browser and revalidated: an unchanged queue comes back as
    // a 304 without its body.
    estado.pacote = await api('GET', '/api/empresas', undefined, { cache: 'no-cache', pedido: tomarFilaCedo() });
    mostrarErro($('aviso-global'), '');
  } catch (e) {
    if (e.status === 401) return;
    mostrarErro($('aviso-global'), e.message);
    estado.pacote = { competencia: '', coletado_em: '', empresas: [], total: 0 };
  }
  lerRascunhos();
  chamar('barraFila', 'aoCarregar', { barra: $('fila-barra-extensoes'), fila });
  desenharFila();
  prepararEmOcio();
}

// Once the queue is drawn, the search texts and the name and city ranks are
// worked out while the page is idle, so the first search or sort of a long
// queue is as quick as the ones after it.
function prepararEmOcio() {
  const pacote = estado.pacote;
  const fazer = () => {
    if (estado.pacote !== pacote) return;
    for (const e of empresas()) alvoBusca(e);
    postos('razao_social');
    postos('municipio');
  };
  if (window.requestIdleCallback) window.requestIdleCallback(fazer, { timeout: 3000 });
  else setTimeout(fazer, 300);
}

// Forgets the selection and the undo list (another search was opened).
export function esquecerSelecao() {
  estado.selecionada = '';
  estado.mostrada = '';
  estado.desfazer = [];
}

// ---------------------------------------------------------------- drafts

function chaveDaPesquisa() {
  const p = estado.pacote && estado.pacote.pesquisa;
  return PREFIXO_RASCUNHOS + (p && typeof p.id === 'string' ? p.id : '');
}

// Takes the drafts of the search now open from the browser's storage, when
// another search was open before (the drafts in memory belong to it).
function lerRascunhos() {
  const chave = chaveDaPesquisa();
  if (chave === estado.chaveRascunhos) return;
  estado.chaveRascunhos = chave;
  estado.rascunhos = new Map();
  try {
    const guardados = JSON.parse(window.localStorage.getItem(chave) || '{}');
    if (guardados && typeof guardados === 'object') {
      for (const [cnpj, texto] of Object.entries(guardados)) {
        if (typeof texto === 'string' && texto.trim()) estado.rascunhos.set(cnpj, cortar(texto, NOTA_MAXIMO));
      }
    }
  } catch (e) {
    // unreadable storage: no drafts
  }
}

// Writes the drafts of the open search to the browser's storage.
function guardarRascunhos() {
  try {
    if (estado.rascunhos.size === 0) window.localStorage.removeItem(estado.chaveRascunhos);
    else window.localStorage.setItem(estado.chaveRascunhos, JSON.stringify(Object.fromEntries(estado.rascunhos)));
  } catch (e) {
    // a browser that keeps nothing: the drafts live as long as the page
  }
}

function definirRascunho(cnpj, texto) {
  if (texto === undefined) estado.rascunhos.delete(cnpj);
  else estado.rascunhos.set(cnpj, texto);
  guardarRascunhos();
}

function empresas() {
  return (estado.pacote && Array.isArray(estado.pacote.empresas)) ? estado.pacote.empresas : [];
}

function empresa(cnpj) {
  if (!cnpj) return null;
  if (indice.pacote !== estado.pacote) {
    indice.pacote = estado.pacote;
    indice.porCnpj = new Map();
    for (const e of empresas()) if (!indice.porCnpj.has(e.cnpj)) indice.porCnpj.set(e.cnpj, e);
  }
  return indice.porCnpj.get(cnpj) || null;
}

function notaGuardada(e) {
  return String((e && e.revisao && e.revisao.nota) || '');
}

// The note the person sees for a company: the unsaved draft, or the stored one.
function notaDe(e) {
  return estado.rascunhos.has(e.cnpj) ? estado.rascunhos.get(e.cnpj) : notaGuardada(e);
}

// ---------------------------------------------------------------- filter and order

// What the search box looks in: the texts without accents, and the digits
// of the CNPJ, phone and activity code.
function alvoBusca(e) {
  let alvo = buscaDe.get(e);
  if (!alvo) {
    alvo = {
      texto: semAcento([e.razao_social, e.nome_fantasia, e.municipio, e.socio_nome, e.email,
        e.cnae_descricao, e.porte].join(' ')),
      digitos: [e.cnpj, e.telefone, e.cnae].map((v) => String(v || '').replace(/\D/g, '')),
      cnpj: String(e.cnpj || '').toUpperCase(),
    };
    buscaDe.set(e, alvo);
  }
  return alvo;
}

function filtradas() {
  const status = estado.filtroStatus;
  const termo = semAcento($('filtro-texto').value.trim());
  const termoDigitos = termo.replace(/\D/g, '');
  // A piece of a CNPJ, formatted or not, letters included ("12.abc.345").
  const termoCnpj = normalizarCnpj($('filtro-texto').value);
  const buscaCnpj = termoCnpj.length >= 3 && /^[0-9A-Z]+$/.test(termoCnpj) && /\d/.test(termoCnpj);
  const porDigitos = termoDigitos.length >= 3 && !/[a-z]/.test(termo);
  const lista = empresas().filter((e) => {
    if (status && statusDe(e) !== status) return false;
    if (chamar('filtrosFila', 'oculta', e, fila).some((oculta) => oculta === true)) return false;
    if (!termo) return true;
    const alvo = alvoBusca(e);
    if (alvo.texto.includes(termo)) return true;
    if (buscaCnpj && alvo.cnpj.includes(termoCnpj)) return true;
    return porDigitos && alvo.digitos.some((d) => d.includes(termoDigitos));
  });
  return ordenar(lista);
}

const POSTOS = {
  porte: ['Microempresa', 'Empresa de pequeno porte', 'Demais', 'Não informado'],
  aderencia: ['alta', 'media', 'baixa'],
  status: ['nova', 'revisar', 'apta', 'descartada'],
};
const comparador = new Intl.Collator('pt-BR', { sensitivity: 'base', numeric: true });

function chave(e, campo) {
  if (campo === 'status') return POSTOS.status.indexOf(statusDe(e));
  const v = String(e[campo] || '');
  if (POSTOS[campo]) {
    const i = POSTOS[campo].findIndex((p) => semAcento(p) === semAcento(v));
    return i >= 0 ? i : POSTOS[campo].length;
  }
  return v;
}

// Each company's place in the whole queue sorted ascending by `campo` (equal
// keys share a place; an empty text has none, -1). Worked out once per field
// and reading of the queue, so a sort compares numbers only; the status
// changes with each review and is read afresh.
function postos(campo) {
  const todas = empresas();
  const primeira = todas[0];
  const feitos = primeira && postoDe.get(primeira);
  if (feitos && feitos.has(campo)) return (e) => postoDe.get(e).get(campo);
  const chaves = todas.map((e) => ({ e, k: chave(e, campo) }));
  const numerico = typeof (chaves[0] && chaves[0].k) === 'number';
  chaves.sort((a, b) => {
    if (a.k === '' || b.k === '') return (a.k === '') - (b.k === '');
    return numerico ? a.k - b.k : comparador.compare(a.k, b.k);
  });
  let posto = -1;
  for (let i = 0; i < chaves.length; i += 1) {
    const { e, k } = chaves[i];
    if (k !== '' && (i === 0 || chaves[i - 1].k === '' ||
        (numerico ? k !== chaves[i - 1].k : comparador.compare(k, chaves[i - 1].k) !== 0))) posto += 1;
    if (!postoDe.has(e)) postoDe.set(e, new Map());
    postoDe.get(e).set(campo, k === '' ? -1 : posto);
  }
  return (e) => postoDe.get(e).get(campo);
}

function ordenar(lista) {
  const { campo, direcao } = estado.ordem;
  if (!campo) return lista;
  const posicao = new Map(empresas().map((e, i) => [e, i]));
  const posto = campo === 'status' ? (e) => chave(e, campo) : postos(campo);
  const chaves = new Map(lista.map((e) => [e, posto(e)]));
  return lista.slice().sort((a, b) => {
    const ka = chaves.get(a);
    const kb = chaves.get(b);
    // Empty values go last whatever the direction.
    if (ka === -1 && kb !== -1) return 1;
    if (kb === -1 && ka !== -1) return -1;
    const c = ka - kb;
    return c !== 0 ? c * direcao : posicao.get(a) - posicao.get(b);
  });
}

// A click on a column header: ascending, then descending, then the search's
// own order again.
function trocarOrdem(campo) {
  const o = estado.ordem;
  if (o.campo !== campo) estado.ordem = { campo, direcao: 1 };
  else if (o.direcao === 1) estado.ordem = { campo, direcao: -1 };
  else estado.ordem = { campo: '', direcao: 1 };
  desenharFila();
}

// ---------------------------------------------------------------- drawing

function desenharFila() {
  const pacote = estado.pacote || {};
  const pesquisa = pacote.pesquisa;
  $('fila-pesquisa').textContent = pesquisa && pesquisa.nome ? pesquisa.nome : (pesquisa === null ? 'nenhuma' : '—');
  $('fila-competencia').textContent = pacote.competencia ? formatarData(pacote.competencia) : '—';
  $('fila-coletado').textContent = pacote.coletado_em ? formatarInstante(pacote.coletado_em) : '—';
  $('fila-coletado').title = pacote.coletado_em || '';

  const contas = { total: 0, nova: 0, apta: 0, revisar: 0, descartada: 0 };
  for (const e of empresas()) {
    contas.total += 1;
    contas[statusDe(e)] += 1;
  }
  for (const alvo of document.querySelectorAll('[data-conta]')) {
    alvo.textContent = String(contas[alvo.dataset.conta]);
  }
  for (const b of document.querySelectorAll('.contagem')) {
    const ativa = b.dataset.status === estado.filtroStatus;
    b.classList.toggle('contagem-ativa', ativa);
    b.setAttribute('aria-pressed', ativa ? 'true' : 'false');
  }
  $('exportar-xlsx').querySelector('.exportar-conta').textContent = String(contas.apta);
  ajustarExportacao(contas.apta, pesquisa);

  for (const th of document.querySelectorAll('#tabela-empresas th[data-ordem]')) {
    const ativa = th.dataset.ordem === estado.ordem.campo;
    th.setAttribute('aria-sort', ativa ? (estado.ordem.direcao === 1 ? 'ascending' : 'descending') : 'none');
  }

  const lista = filtradas();
  estado.visiveis = lista;
  // The detail follows the list: a company the filter hides is not shown.
  if (estado.selecionada && !lista.some((e) => e.cnpj === estado.selecionada)) estado.selecionada = '';

  const focoNaLista = document.activeElement && document.activeElement.classList.contains('linha-empresa');
  const tabela = $('tabela-empresas');
  janela.virtual = lista.length > LINHAS_SEM_JANELA;
  tabela.classList.toggle('lista-virtual', janela.virtual);
  tabela.setAttribute('aria-rowcount', String(lista.length + 1));
  // Statuses, drafts and marks may have changed: every row is drawn anew.
  janela.linhas = new Map();
  desenharJanela(true);
  const corpo = $('lista-empresas');
  const tabulavel = corpo.querySelector('.linha-selecionada') || corpo.querySelector('.linha-empresa');
  if (tabulavel) tabulavel.tabIndex = 0;
  if (focoNaLista && tabulavel) tabulavel.focus({ preventScroll: true });

  $('fila-contagem').textContent = `${lista.length} de ${contas.total}`;
  const vazio = $('fila-vazia');
  if (empresas().length === 0) {
    vazio.textContent = pesquisa === null
      ? 'Nenhuma pesquisa aberta. Abra ou comece uma em Pesquisas.'
      : 'A fila está vazia.';
    vazio.hidden = false;
  } else if (lista.length === 0) {
    vazio.textContent = 'Nenhuma empresa corresponde ao filtro.';
    vazio.hidden = false;
  } else {
    vazio.hidden = true;
  }

  const atual = empresa(estado.selecionada);
  if (atual) mostrarDetalhe(atual);
  else {
    estado.mostrada = '';
    limparDetalhe();
  }
}

// The export links: inactive while no company is "apta" (the files would
// hold their header only); the CSV gets a readable name of its search.
function ajustarExportacao(aptas, pesquisa) {
  const vazio = aptas === 0;
  for (const [id, caminho] of [['exportar-xlsx', '/api/aptas.xlsx'], ['exportar', '/api/aptas.csv'],
    ['exportar-excel', '/api/aptas-excel.csv']]) {
    const a = $(id);
    if (a.dataset.titulo === undefined) a.dataset.titulo = a.title;
    if (vazio) a.removeAttribute('href');
    else a.setAttribute('href', caminho);
    a.setAttribute('aria-disabled', vazio ? 'true' : 'false');
    a.classList.toggle('botao-inativo', vazio);
    a.title = vazio ? 'Nenhuma empresa apta ainda: marque ao menos uma como Apta para baixar.' : a.dataset.titulo;
  }
  const nome = nomeDeArquivo('aptas', pesquisa);
  $('exportar-xlsx').setAttribute('download', `${nome}.xlsx`);
  $('exportar').setAttribute('download', `${nome}.csv`);
  $('exportar-excel').setAttribute('download', `${nome}-excel.csv`);
}

// "aptas-seguranca-no-rs-20260301-093456": the search's name with its
// accents folded (readable in any downloads folder) and the moment of the
// search, so exports of two searches do not overwrite each other.
export function nomeDeArquivo(prefixo, pesquisa) {
  if (!pesquisa || typeof pesquisa !== 'object') return prefixo;
  const nome = semAcento(pesquisa.nome).replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 60);
  const m = /^(\d{8})(\d{6})/.exec(String(pesquisa.id || ''));
  return [prefixo, nome, m ? `${m[1]}-${m[2]}` : ''].filter(Boolean).join('-');
}

// The height of one row of a virtual list, measured on a drawn row (all
// rows of a virtual list are alike); measured again after a resize.
function alturaLinha(corpo) {
  if (janela.altura > 0) return janela.altura;
  const lista = estado.visiveis;
  if (!lista.length) return 0;
  const provisoria = linhaEmpresa(lista[0]);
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
  const lista = estado.visiveis;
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
    const tr = janela.linhas.get(e) || linhaEmpresa(e);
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
function trazerParaVista(cnpj) {
  if (!janela.virtual) return;
  const i = estado.visiveis.findIndex((e) => e.cnpj === cnpj);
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

function mostrarDetalhe(e) {
  const nova = estado.mostrada !== e.cnpj;
  estado.mostrada = e.cnpj;
  const i = estado.visiveis.findIndex((x) => x.cnpj === e.cnpj);
  const ultima = estado.desfazer[estado.desfazer.length - 1];
  desenharDetalhe(e, {
    nova,
    nota: notaDe(e),
    fila,
    posicao: i >= 0 ? `${i + 1} de ${estado.visiveis.length} na lista` : '',
    podeDesfazer: ultima ? `${ultima.nome} voltar a ${rotuloStatus(ultima.status)}` : '',
  });
}

function linhaEmpresa(e) {
  const tr = document.createElement('tr');
  tr.className = 'linha-empresa';
  tr.tabIndex = -1;
  tr.dataset.cnpj = e.cnpj || '';
  if (e.cnpj === estado.selecionada) {
    tr.classList.add('linha-selecionada');
    tr.setAttribute('aria-current', 'true');
  }

  const nome = document.createElement('td');
  const titulo = el('div', e.razao_social || '(sem razão social)', 'linha-titulo');
  // A virtual list cuts long names; the whole name shows on hover.
  if (janela.virtual) titulo.title = titulo.textContent;
  nome.appendChild(titulo);
  const sub = el('div', null, 'linha-sub');
  sub.appendChild(el('span', formatarCnpj(e.cnpj), 'cnpj'));
  if (e.nome_fantasia) sub.appendChild(document.createTextNode(' · ' + e.nome_fantasia));
  nome.appendChild(sub);
  tr.appendChild(nome);
  tr.appendChild(el('td', e.municipio || '', 'col-opcional'));
  const porte = el('td', PORTE_CURTO[e.porte] || e.porte || '', 'col-opcional');
  if (PORTE_CURTO[e.porte]) porte.title = e.porte;
  tr.appendChild(porte);
  const ader = el('td', null, 'col-aderencia');
  if (e.aderencia) ader.appendChild(selo(e.aderencia, 'aderencia-' + semAcento(e.aderencia)));
  tr.appendChild(ader);
  const st = document.createElement('td');
  st.appendChild(selo(rotuloStatus(statusDe(e)), 'status-' + statusDe(e)));
  if (estado.rascunhos.has(e.cnpj)) {
    const r = el('span', '✎', 'marca marca-rascunho');
    r.title = 'Rascunho de nota, ainda não gravado na pesquisa';
    r.setAttribute('aria-label', 'rascunho de nota');
    st.appendChild(r);
  } else if (notaGuardada(e).trim()) {
    const n = el('span', '✉', 'marca marca-nota');
    n.title = `Nota: ${notaGuardada(e)}`;
    n.setAttribute('aria-label', 'tem nota');
    st.appendChild(n);
  }
  // The per-row marks slot: feature modules mark companies here.
  const marcas = el('span', null, 'marcas');
  for (const m of chamar('marcasLinha', 'marcar', e, fila)) {
    if (m instanceof Node) marcas.appendChild(m);
    else if (m) marcas.appendChild(el('span', String(m), 'marca'));
  }
  if (marcas.childElementCount) st.appendChild(marcas);
  tr.appendChild(st);

  tr.addEventListener('click', () => selecionar(e.cnpj, { focar: true, rolar: true }));
  return tr;
}

// Shows `cnpj` in the detail. `focar` puts the keyboard on its row (the
// list keeps the focus while the person reviews); `rolar` brings the detail
// into view on narrow screens, where it sits below the list.
function selecionar(cnpj, { focar = false, rolar = false } = {}) {
  // A conflict shown belongs to the company it was about.
  if (cnpj !== estado.selecionada) esconderConflito();
  estado.selecionada = cnpj;
  trazerParaVista(cnpj);
  let linha = null;
  for (const tr of document.querySelectorAll('.linha-empresa')) {
    const sim = tr.dataset.cnpj === cnpj;
    tr.classList.toggle('linha-selecionada', sim);
    tr.tabIndex = sim ? 0 : -1;
    if (sim) {
      tr.setAttribute('aria-current', 'true');
      linha = tr;
    } else {
      tr.removeAttribute('aria-current');
    }
  }
  const e = empresa(cnpj);
  if (!e) {
    estado.mostrada = '';
    limparDetalhe();
    return;
  }
  mostrarDetalhe(e);
  if (linha) {
    if (focar) linha.focus({ preventScroll: true });
    linha.scrollIntoView({ block: 'nearest' });
  }
  if (rolar && window.matchMedia('(max-width: 1000px)').matches) {
    $('detalhe').scrollIntoView({ block: 'start' });
  }
}

// Moves the selection `passo` rows (arrows, j/k).
function mover(passo) {
  const lista = estado.visiveis;
  if (!lista.length) return;
  const i = lista.findIndex((e) => e.cnpj === estado.selecionada);
  const j = i < 0 ? (passo > 0 ? 0 : lista.length - 1) : Math.min(lista.length - 1, Math.max(0, i + passo));
  selecionar(lista[j].cnpj, { focar: true });
}

// ---------------------------------------------------------------- reviews

function avancar() {
  return $('avancar').checked;
}

// The open search's identifier, named with every review so that it lands in
// the search it was made in whatever the server has open meanwhile.
function pesquisaAberta() {
  const p = estado.pacote && estado.pacote.pesquisa;
  return p && typeof p.id === 'string' ? p.id : '';
}

// Sends one review behind the others. "antes" is read when its turn comes,
// so a change queued behind another of the same company carries the time
// the first one was stored with.
function enviar(cnpj, status, nota) {
  const pesquisa = pesquisaAberta();
  const envio = estado.envios.then(async () => {
    const corpo = { cnpj, status, nota, antes: await antesDe(cnpj) };
    if (pesquisa) corpo.pesquisa = pesquisa;
    const r = await api('POST', '/api/revisao', corpo);
    if (r && r.revisao) registrarGuardada(cnpj, r.revisao);
    return r;
  });
  estado.envios = envio.catch(() => {});
  return envio;
}

// Someone else changed the company since this page read it (409): the
// company shows the stored review, and the person sees both and chooses.
// True when `erro` was such a refusal.
function conflito(e, minha, erro) {
  const guardada = erro && erro.status === 409 && erro.dados && erro.dados.revisao;
  if (!guardada || typeof guardada !== 'object') return false;
  registrarGuardada(e.cnpj, guardada);
  e.revisao = { status: String(guardada.status || 'nova'), nota: String(guardada.nota || '') };
  if (minha.nota && minha.nota !== e.revisao.nota) definirRascunho(e.cnpj, minha.nota);
  desenharFila();
  selecionar(e.cnpj, {});
  mensagem($('revisao-msg'), '');
  const nome = e.razao_social || formatarCnpj(e.cnpj);
  mostrarConflito({
    nome,
    guardada,
    minha,
    gravarMinha: () => regravar(e.cnpj, minha),
  });
  return true;
}

// "Gravar a minha" of a conflict: the person's review over the stored one
// they have now seen.
async function regravar(cnpj, minha) {
  const e = empresa(cnpj);
  if (!e) return;
  const anterior = { status: statusDe(e), nota: notaGuardada(e) };
  e.revisao = { status: minha.status, nota: minha.nota };
  definirRascunho(cnpj);
  desenharFila();
  mensagem($('revisao-msg'), 'Salvando…');
  try {
    await enviar(cnpj, minha.status, minha.nota);
    mensagem($('revisao-msg'), `Revisão salva. ${e.razao_social || formatarCnpj(cnpj)}: ${rotuloStatus(minha.status)}.`, 'ok');
  } catch (erro) {
    if (erro.status === 401) return;
    e.revisao = anterior;
    if (conflito(e, minha, erro)) return;
    desenharFila();
    mensagem($('revisao-msg'), '');
    mostrarErro($('revisao-erro'), erro.message);
  }
}

// The company after `cnpj` in the list as it was drawn before a change
// (`antes`), among those the list still shows; at the end of the list the
// company itself when still shown, else the last one before it.
function proximaDepois(cnpj, antes) {
  const depois = new Set(filtradas().map((e) => e.cnpj));
  const i = antes.findIndex((e) => e.cnpj === cnpj);
  for (let j = i + 1; j < antes.length; j += 1) if (depois.has(antes[j].cnpj)) return antes[j].cnpj;
  if (depois.has(cnpj)) return cnpj;
  for (let j = i - 1; j >= 0; j -= 1) if (depois.has(antes[j].cnpj)) return antes[j].cnpj;
  return '';
}

// Gives the selected company `status` (the note in the editor goes with it)
// and, when auto-advance is on, moves to the next company of the list.
async function revisar(status) {
  const e = empresa(estado.selecionada);
  if (!e || !STATUS_ROTULO[status]) return;
  const focar = focoNaRevisao();
  const anterior = { status: statusDe(e), nota: notaGuardada(e) };
  const digitada = estado.mostrada === e.cnpj ? $('nota').value : notaDe(e);
  const nota = status === 'nova' ? '' : cortar(digitada.trim(), NOTA_MAXIMO);
  const rascunho = estado.rascunhos.get(e.cnpj);
  const antes = estado.visiveis.slice();

  e.revisao = { status, nota };
  // "nova" stores nothing: a typed note stays a draft instead of being lost.
  if (status !== 'nova' || !digitada.trim()) definirRascunho(e.cnpj);
  else definirRascunho(e.cnpj, digitada);
  const desfazer = { cnpj: e.cnpj, nome: e.razao_social || formatarCnpj(e.cnpj), ...anterior };
  estado.desfazer.push(desfazer);
  if (estado.desfazer.length > DESFAZER_MAXIMO) estado.desfazer.shift();

  const alvo = avancar() ? proximaDepois(e.cnpj, antes) : e.cnpj;
  desenharFila();
  if (alvo) selecionar(alvo, { focar });
  mensagem($('revisao-msg'), 'Salvando…');
  mostrarErro($('revisao-erro'), '');
  esconderConflito();
  try {
    await enviar(e.cnpj, status, nota);
    const nome = desfazer.nome;
    const restam = empresas().filter((x) => statusDe(x) === 'nova').length;
    const fim = restam === 0 && status !== 'nova'
      ? ' Todas as empresas foram revisadas: a “Planilha das aptas” fica no alto da fila.' : '';
    mensagem($('revisao-msg'), status === 'nova'
      ? `Revisão desfeita. ${nome} voltou a Nova.`
      : `Revisão salva. ${nome}: ${rotuloStatus(status)}.${fim}`, 'ok');
  } catch (erro) {
    if (erro.status === 401) return;
    if (conflito(e, { status, nota }, erro)) {
      const i = estado.desfazer.lastIndexOf(desfazer);
      if (i >= 0) estado.desfazer.splice(i, 1);
      return;
    }
    e.revisao = { status: anterior.status, nota: anterior.nota };
    if (rascunho !== undefined) definirRascunho(e.cnpj, rascunho);
    else if (digitada.trim() && digitada.trim() !== anterior.nota.trim()) definirRascunho(e.cnpj, digitada);
    const i = estado.desfazer.lastIndexOf(desfazer);
    if (i >= 0) estado.desfazer.splice(i, 1);
    selecionar(e.cnpj, { focar });
    desenharFila();
    mensagem($('revisao-msg'), '');
    mostrarErro($('revisao-erro'), `${e.razao_social || formatarCnpj(e.cnpj)}: ${erro.message}`);
    if (erro.erro === 'cnpj fora da fila') carregarFila();
  }
}

// Saves the note in the editor with the company's current status.
async function salvarNota() {
  const e = empresa(estado.selecionada);
  if (!e) return;
  const status = statusDe(e);
  if (status === 'nova') {
    // The reviews file keeps notes only with a status: the note stays a
    // draft of this browser until one is chosen.
    const texto = $('nota').value;
    if (texto.trim()) definirRascunho(e.cnpj, texto);
    desenharFila();
    mensagem($('revisao-msg'), texto.trim()
      ? 'Nota guardada como rascunho neste navegador. Ela é gravada na pesquisa quando você escolher um status (Apta, Revisar ou Descartada).'
      : 'Escreva a nota antes de salvar.', texto.trim() ? 'ok' : 'erro');
    focarLinhaSelecionada();
    return;
  }
  const anterior = notaGuardada(e);
  const nota = cortar($('nota').value.trim(), NOTA_MAXIMO);
  e.revisao = { status, nota };
  definirRascunho(e.cnpj);
  estado.desfazer.push({ cnpj: e.cnpj, nome: e.razao_social || formatarCnpj(e.cnpj), status, nota: anterior });
  desenharFila();
  mensagem($('revisao-msg'), 'Salvando…');
  mostrarErro($('revisao-erro'), '');
  try {
    await enviar(e.cnpj, status, nota);
    mensagem($('revisao-msg'), 'Nota salva.', 'ok');
  } catch (erro) {
    if (erro.status === 401) return;
    estado.desfazer.pop();
    if (conflito(e, { status, nota }, erro)) return;
    e.revisao = { status, nota: anterior };
    definirRascunho(e.cnpj, nota);
    desenharFila();
    mensagem($('revisao-msg'), '');
    mostrarErro($('revisao-erro'), erro.message);
  }
}

// Takes back the newest change: the company gets its former status and note.
async function desfazerUltima() {
  const d = estado.desfazer.pop();
  if (!d) {
    mensagem($('revisao-msg'), 'Nada para desfazer.');
    return;
  }
  const e = empresa(d.cnpj);
  if (!e) return;
  const focar = focoNaRevisao();
  const agora = { status: statusDe(e), nota: notaGuardada(e) };
  e.revisao = { status: d.status, nota: d.status === 'nova' ? '' : d.nota };
  definirRascunho(e.cnpj);
  estado.mostrada = '';
  // The company comes back into view even when the filter would hide it.
  if (estado.filtroStatus && estado.filtroStatus !== d.status) estado.filtroStatus = '';
  desenharFila();
  selecionar(e.cnpj, { focar });
  mensagem($('revisao-msg'), 'Desfazendo…');
  mostrarErro($('revisao-erro'), '');
  try {
    await enviar(e.cnpj, d.status, d.status === 'nova' ? '' : d.nota);
    mensagem($('revisao-msg'), `Desfeito: ${d.nome} voltou a ${rotuloStatus(d.status)}.`, 'ok');
  } catch (erro) {
    if (erro.status === 401) return;
    if (conflito(e, { status: d.status, nota: d.status === 'nova' ? '' : d.nota }, erro)) return;
    e.revisao = agora;
    estado.desfazer.push(d);
    desenharFila();
    mensagem($('revisao-msg'), '');
    mostrarErro($('revisao-erro'), erro.message);
  }
}

// ---------------------------------------------------------------- keyboard

function focoNaRevisao() {
  const a = document.activeElement;
  return !a || a === document.body || a.classList.contains('linha-empresa') || !!a.closest('.revisao, .barra-fila');
}

function focarLinhaSelecionada() {
  if (estado.selecionada) trazerParaVista(estado.selecionada);
  const tr = document.querySelector('.linha-empresa.linha-selecionada') || document.querySelector('.linha-empresa');
  if (!tr) return;
  tr.focus({ preventScroll: true });
  tr.scrollIntoView({ block: 'nearest' });
}

function editavel(alvo) {
  if (!alvo || !alvo.tagName) return false;
  if (alvo.tagName === 'INPUT') return !['checkbox', 'radio', 'button'].includes(alvo.type);
  return alvo.isContentEditable || ['TEXTAREA', 'SELECT'].includes(alvo.tagName);
}

const TECLAS_STATUS = { a: 'apta', r: 'revisar', d: 'descartada', n: 'nova' };

function teclado(ev) {
  if (vistaAtual() !== 'fila' || ev.defaultPrevented) return;
  const alvo = ev.target;
  if (editavel(alvo)) {
    // From the search box, Enter or the down arrow goes to the list.
    if (alvo.id === 'filtro-texto' && (ev.key === 'Enter' || ev.key === 'ArrowDown')) {
      ev.preventDefault();
      if (!estado.selecionada) mover(1);
      else focarLinhaSelecionada();
    } else if (alvo.id === 'filtro-texto' && ev.key === 'Escape') {
      focarLinhaSelecionada();
    }
    return;
  }
  if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && ev.key.toLowerCase() === 'z') {
    ev.preventDefault();
    desfazerUltima();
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
      mover(1);
      return;
    case 'ArrowUp':
    case 'k':
      ev.preventDefault();
      mover(-1);
      return;
    case 'Enter':
      if (controle || !estado.selecionada) return;
      ev.preventDefault();
      $('nota').focus();
      $('nota').setSelectionRange($('nota').value.length, $('nota').value.length);
      return;
    case 'u':
      ev.preventDefault();
      desfazerUltima();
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
      if (TECLAS_STATUS[tecla] && estado.selecionada) {
        ev.preventDefault();
        revisar(TECLAS_STATUS[tecla]);
      }
  }
}

function alternarAtalhos() {
  const painel = $('atalhos');
  painel.hidden = !painel.hidden;
  $('atalhos-botao').setAttribute('aria-expanded', painel.hidden ? 'false' : 'true');
}

// ---------------------------------------------------------------- wiring

export function ligarFila() {
  ligarDetalhe({
    aoStatus: (status) => revisar(status),
    aoSalvarNota: () => salvarNota(),
    aoDesfazer: () => desfazerUltima(),
    aoDigitarNota: (texto) => {
      const e = empresa(estado.selecionada);
      if (!e) return;
      if (texto.trim() === notaGuardada(e).trim()) definirRascunho(e.cnpj);
      else definirRascunho(e.cnpj, texto);
      ajustarNota(e);
    },
    aoSairDaNota: () => focarLinhaSelecionada(),
  });
  $('filtro-texto').addEventListener('input', desenharFila);
  for (const b of document.querySelectorAll('.contagem')) {
    b.addEventListener('click', () => {
      estado.filtroStatus = b.dataset.status;
      desenharFila();
    });
  }
  for (const th of document.querySelectorAll('#tabela-empresas th[data-ordem]')) {
    th.querySelector('button').addEventListener('click', () => trocarOrdem(th.dataset.ordem));
  }
  const caixa = $('avancar');
  caixa.checked = window.localStorage.getItem(CHAVE_AVANCAR) !== 'nao';
  caixa.addEventListener('change', () => window.localStorage.setItem(CHAVE_AVANCAR, caixa.checked ? 'sim' : 'nao'));
  $('atalhos-botao').addEventListener('click', alternarAtalhos);
  $('detalhe-voltar').addEventListener('click', () => focarLinhaSelecionada());
  // The sticky toolbar's height places the detail and the list's headings
  // below it, whatever it wraps to.
  const barra = $('barra-fila');
  const medir = () => {
    const fixa = getComputedStyle(barra).position === 'sticky';
    document.documentElement.style.setProperty('--barra', `${fixa ? barra.offsetHeight : 0}px`);
  };
  new ResizeObserver(medir).observe(barra);
  window.addEventListener('resize', medir);
  // A virtual list draws the rows that scrolling brings into view; a new
  // width or zoom may change the rows' height.
  window.addEventListener('scroll', agendarJanela, { passive: true });
  window.addEventListener('resize', () => {
    janela.altura = 0;
    if (janela.virtual) desenharJanela(true);
  });
  document.addEventListener('keydown', teclado);
  // The note's placeholder names keys; phones get it without them.
  const nota = $('nota');
  const completo = nota.placeholder;
  const celular = window.matchMedia('(max-width: 700px)');
  const ajustarDica = () => { nota.placeholder = celular.matches ? 'Observações' : completo; };
  celular.addEventListener('change', ajustarDica);
  ajustarDica();
  chamar('barraFila', 'montar', { barra: $('fila-barra-extensoes'), fila });
  registrarVista('fila', { mostrar: () => carregarFila() });
}
