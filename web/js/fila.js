// The review queue view: the companies of the open search (GET
// /api/empresas), counts per status, the status filter, the search box, the
// sortable list, the selection and the detail beside it. The search text and
// the sort keys of each company are worked out once per reading of the queue.
//
// Its parts by role: fila-rascunhos.js keeps the note drafts, fila-janela.js
// draws the rows (a virtual window over a long list), fila-envios.js sends
// the reviews in order with undo and conflicts, fila-teclado.js reviews at
// keyboard speed. The detail is drawn by detalhe.js; feature modules add
// marks to the rows, tools to the bar and guards to the reviews
// (extensoes.js).

import {
  $, api, el, formatarCnpj, formatarData, formatarInstante, mostrarErro, normalizarCnpj, rotuloStatus,
  selo, semAcento, statusDe,
} from './comum.js';
import { ajustarNota, desenharDetalhe, ligarDetalhe, limparDetalhe, rotuloAderencia, seloAderencia } from './detalhe.js';
import { tomarFilaCedo } from './cedo.js';
import { chamar } from './extensoes.js';
import {
  desfazerUltima, esconderConflito, esquecerDesfazer, ligarEnvios, oQueDesfaz, revisar, salvarNota,
} from './fila-envios.js';
import { desenharLista, ligarJanela, listaVirtual, trazerParaVista } from './fila-janela.js';
import { abrirRascunhos, definirRascunho, rascunhoDe, temRascunho } from './fila-rascunhos.js';
import { ligarTeclado } from './fila-teclado.js';
import { registrarVista } from './vistas.js';

const estado = {
  pacote: null,            // last GET /api/empresas answer
  selecionada: '',         // CNPJ of the company shown in the detail
  mostrada: '',            // CNPJ whose note is in the editor
  filtroStatus: '',
  ordem: { campo: '', direcao: 1 }, // '' keeps the search's own order
  visiveis: [],            // the list as drawn (filtered and sorted)
};

// Per reading of the queue: companies by CNPJ (the first record wins, as in
// the server), and per company its search text and sort keys.
const indice = { pacote: null, porCnpj: new Map() };
const buscaDe = new WeakMap();
const postoDe = new WeakMap();

// The sizes as sales people abbreviate them, for the narrow list column.
const PORTE_CURTO = { Microempresa: 'ME', 'Empresa de pequeno porte': 'EPP' };
const CHAVE_AVANCAR = 'quorvi.avancar';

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
  abrirRascunhos(pesquisaAberta());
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
  esquecerDesfazer();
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
  return temRascunho(e.cnpj) ? rascunhoDe(e.cnpj) : notaGuardada(e);
}

// The open search's identifier, named with every review so that it lands in
// the search it was made in whatever the server has open meanwhile; the
// drafts are kept under it too.
function pesquisaAberta() {
  const p = estado.pacote && estado.pacote.pesquisa;
  return p && typeof p.id === 'string' ? p.id : '';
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
  desenharLista(lista);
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
function nomeDeArquivo(prefixo, pesquisa) {
  if (!pesquisa || typeof pesquisa !== 'object') return prefixo;
  const nome = semAcento(pesquisa.nome).replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 60);
  const m = /^(\d{8})(\d{6})/.exec(String(pesquisa.id || ''));
  return [prefixo, nome, m ? `${m[1]}-${m[2]}` : ''].filter(Boolean).join('-');
}

function mostrarDetalhe(e) {
  const nova = estado.mostrada !== e.cnpj;
  estado.mostrada = e.cnpj;
  const i = estado.visiveis.findIndex((x) => x.cnpj === e.cnpj);
  desenharDetalhe(e, {
    nova,
    nota: notaDe(e),
    fila,
    posicao: i >= 0 ? `${i + 1} de ${estado.visiveis.length} na lista` : '',
    podeDesfazer: oQueDesfaz(),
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
  if (listaVirtual()) titulo.title = titulo.textContent;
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
  if (e.aderencia) ader.appendChild(seloAderencia(e, rotuloAderencia(e.aderencia)));
  tr.appendChild(ader);
  const st = document.createElement('td');
  st.appendChild(selo(rotuloStatus(statusDe(e)), 'status-' + statusDe(e)));
  if (e.aderencia) {
    // Phones hide the fit's column: the fit goes under the status instead.
    const marca = el('div', null, 'aderencia-celular');
    marca.appendChild(seloAderencia(e, `Aderência ${rotuloAderencia(e.aderencia).toLocaleLowerCase('pt-BR')}`));
    st.appendChild(marca);
  }
  if (temRascunho(e.cnpj)) {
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

// Moves the selection `passo` rows (arrows, j/k). Where the detail sits
// below the list (narrow screens) it is brought into view, as a tap on a
// row does: what the keys chose is what the person must read; the focus
// stays on the row for the next key.
function mover(passo) {
  const lista = estado.visiveis;
  if (!lista.length) return;
  const i = lista.findIndex((e) => e.cnpj === estado.selecionada);
  const j = i < 0 ? (passo > 0 ? 0 : lista.length - 1) : Math.min(lista.length - 1, Math.max(0, i + passo));
  selecionar(lista[j].cnpj, { focar: true, rolar: true });
}

// ---------------------------------------------------------------- focus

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
  ligarJanela({ linha: linhaEmpresa });
  ligarEnvios({
    empresa,
    empresas,
    selecionada: () => estado.selecionada,
    mostrada: () => estado.mostrada,
    esquecerNota: () => { estado.mostrada = ''; },
    visiveis: () => estado.visiveis.slice(),
    filtradas,
    desenhar: desenharFila,
    selecionar,
    focoNaRevisao,
    focarLinha: focarLinhaSelecionada,
    pesquisa: pesquisaAberta,
    mostrarStatus: (status) => {
      if (estado.filtroStatus && estado.filtroStatus !== status) estado.filtroStatus = '';
    },
    avancar: () => $('avancar').checked,
    recarregar: () => carregarFila(),
  });
  ligarTeclado({
    selecionada: () => estado.selecionada,
    mover,
    revisar,
    desfazer: desfazerUltima,
    focarLinha: focarLinhaSelecionada,
  });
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
