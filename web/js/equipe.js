// A sales team on one search: who made each review and when (GET
// /api/revisoes: "por Maria, há 2 h" in the detail), a company's history (GET
// /api/historico), the companies assigned to each seller (GET
// /api/atribuicoes; "Minhas" and "Revisadas por …" filter the queue), and for
// administrators the assignment (POST /api/atribuir) and the team's board
// (GET /api/painel).
//
// It also guards the queue's reviews against overwriting anyone: the
// "atualizado_em" of each stored review the page has seen goes as "antes"
// with every review; a 409 answer is shown with both reviews side by side and
// the person decides which stays.

import { $, api, el, formatarInstante, limpar, mensagem, mostrarErro, rotuloStatus, sessao } from './comum.js';
import {
  registrarAcaoDetalhe, registrarBarraFila, registrarFiltroFila, registrarGuardaRevisao, registrarMarcaLinha,
} from './extensoes.js';

const estado = {
  pesquisa: '',       // the search the maps below belong to
  revisoes: {},       // cnpj -> { status, nota, atualizado_em, por }
  atribuicoes: {},    // cnpj -> e-mail
  filtro: '',         // '' | 'minhas' | 'por:<e-mail>'
  pedido: 0,          // the newest reading, so an older answer never wins
  pronta: Promise.resolve(),
  historicos: new Map(), // cnpj -> [entries], as last read
  historicoAberto: false,
  leituraHistorico: 0,   // the newest history reading
  fila: null,
};

// "maria.souza@empresa.com.br" -> "Maria Souza"; "local" stays as it is.
function nomeLegivel(email) {
  const texto = String(email || '');
  if (!texto) return 'alguém';
  if (texto === 'local') return 'você (modo local)';
  const parte = texto.split('@')[0];
  const palavras = parte.split(/[._+-]+/).filter(Boolean);
  if (!palavras.length) return texto;
  return palavras.map((p) => p.charAt(0).toLocaleUpperCase('pt-BR') + p.slice(1)).join(' ');
}

// "agora", "há 5 min", "há 2 h", "há 3 dias".
function haQuanto(iso, agora = Date.now()) {
  const t = new Date(iso).getTime();
  if (!iso || Number.isNaN(t)) return '';
  const minutos = Math.floor(Math.max(0, agora - t) / 60000);
  if (minutos < 1) return 'agora';
  if (minutos < 60) return `há ${minutos} min`;
  const horas = Math.floor(minutos / 60);
  if (horas < 24) return `há ${horas} h`;
  const dias = Math.floor(horas / 24);
  return dias === 1 ? 'há 1 dia' : `há ${dias} dias`;
}

// "por Maria, há 2 h"
function autoria(r) {
  if (!r || !r.por) return '';
  const quando = haQuanto(r.atualizado_em || r.em);
  return `por ${nomeLegivel(r.por)}${quando ? `, ${quando}` : ''}`;
}

function pesquisaDe(fila) {
  const p = fila && fila.pacote() && fila.pacote().pesquisa;
  return p && typeof p.id === 'string' ? p.id : '';
}

function consulta(pesquisa) {
  return pesquisa ? `?pesquisa=${encodeURIComponent(pesquisa)}` : '';
}

async function carregar(fila) {
  const pedido = ++estado.pedido;
  const pesquisa = pesquisaDe(fila);
  let revisoes = {};
  let atribuicoes = {};
  try {
    const [r, a] = await Promise.all([
      api('GET', '/api/revisoes' + consulta(pesquisa)),
      api('GET', '/api/atribuicoes' + consulta(pesquisa)),
    ]);
    if (r && r.revisoes && typeof r.revisoes === 'object') revisoes = r.revisoes;
    if (a && typeof a === 'object' && !Array.isArray(a)) atribuicoes = a;
  } catch (e) {
    // No search open, or no library: the queue works without the team.
  }
  if (pedido !== estado.pedido) return;
  if (pesquisa !== estado.pesquisa) estado.historicos = new Map();
  estado.pesquisa = pesquisa;
  estado.revisoes = revisoes;
  estado.atribuicoes = atribuicoes;
  atualizarFiltro();
  fila.redesenhar();
}

// The "antes" of a review of `cnpj`: the time of the stored review this page
// knows ("" for none). Waits for the reading in progress, so a review made
// right after the queue arrives is not taken for an overwrite.
async function antesDe(cnpj) {
  await estado.pronta;
  const r = estado.revisoes[cnpj];
  return r ? String(r.atualizado_em || '') : '';
}

// The stored review as the server answered it (after a review or a conflict).
function registrarGuardada(cnpj, revisao) {
  if (!revisao || typeof revisao !== 'object') return;
  estado.revisoes[cnpj] = revisao;
  estado.historicos.delete(cnpj);
  // The detail was drawn before the answer came: its lines are brought up to date.
  const caixa = $('equipe-detalhe');
  if (caixa && caixa.dataset.cnpj === cnpj) preencherDetalhe(caixa, cnpj);
}

// ---------------------------------------------------------------- conflict

// Shows the stored review beside the one the person tried to save, with the
// two ways out: keep the stored one, or save theirs over it.
function mostrarConflito({ nome, guardada, minha, gravarMinha, voltar = () => {} }) {
  const caixa = $('conflito');
  limpar(caixa);
  // Who and when are on the stored side, in the page's own words; the
  // server's message carries the raw instant.
  caixa.appendChild(el('p', 'Outra pessoa revisou esta empresa enquanto você a via. Escolha qual revisão fica.',
    'conflito-titulo'));
  const lados = el('div', null, 'conflito-lados');
  const bloco = (titulo, r, quem) => {
    const b = el('div', null, 'conflito-lado');
    b.appendChild(el('strong', titulo));
    b.appendChild(el('p', `${rotuloStatus(r.status)}${quem ? ` — ${quem}` : ''}`));
    b.appendChild(el('p', String(r.nota || '').trim() || '(sem nota)', 'conflito-nota'));
    return b;
  };
  const gravada = bloco('Gravada', guardada, autoria(guardada));
  gravada.id = 'conflito-gravada';
  const sua = bloco('A sua', minha, '');
  sua.id = 'conflito-sua';
  lados.append(gravada, sua);
  caixa.appendChild(lados);
  const botoes = el('div', null, 'conflito-botoes');
  const manter = el('button', 'Manter a gravada', 'botao botao-pequeno');
  manter.type = 'button';
  manter.id = 'conflito-manter';
  manter.addEventListener('click', () => {
    esconderConflito();
    mensagem($('revisao-msg'), `${nome}: ficou a revisão gravada.`, 'ok');
    voltar();
  });
  const gravar = el('button', 'Gravar a minha', 'botao botao-pequeno botao-primario');
  gravar.type = 'button';
  gravar.id = 'conflito-gravar';
  gravar.addEventListener('click', () => {
    esconderConflito();
    voltar();
    gravarMinha();
  });
  botoes.append(manter, gravar);
  caixa.appendChild(botoes);
  caixa.hidden = false;
}

function esconderConflito() {
  const caixa = $('conflito');
  if (!caixa) return;
  limpar(caixa);
  caixa.hidden = true;
}

registrarGuardaRevisao({
  membros: async (cnpj) => ({ antes: await antesDe(cnpj) }),
  gravada: registrarGuardada,
  conflito: mostrarConflito,
  esconder: esconderConflito,
});

// ---------------------------------------------------------------- queue filter

function revisores() {
  const todos = new Set();
  for (const r of Object.values(estado.revisoes)) if (r && r.por && r.status !== 'nova') todos.add(r.por);
  return [...todos].sort();
}

function atualizarFiltro() {
  const seletor = $('equipe-filtro');
  if (!seletor) return;
  const valor = estado.filtro;
  limpar(seletor);
  const opcao = (v, texto) => {
    const o = el('option', texto);
    o.value = v;
    seletor.appendChild(o);
  };
  opcao('', 'Todas as empresas');
  if (!sessao.local) opcao('minhas', 'Minhas (atribuídas a mim)');
  for (const email of revisores()) opcao(`por:${email}`, `Revisadas por ${nomeLegivel(email)}`);
  const existe = [...seletor.options].some((o) => o.value === valor);
  estado.filtro = existe ? valor : '';
  seletor.value = estado.filtro;
  const admin = !sessao.local && sessao.admin;
  for (const id of ['equipe-atribuir', 'equipe-painel']) {
    const b = $(id);
    if (b) b.hidden = !admin || !estado.pesquisa;
  }
}

registrarBarraFila({
  montar({ barra, fila }) {
    estado.fila = fila;
    const rotulo = el('label', null, 'equipe-filtro-rotulo filtro-rotulo');
    rotulo.htmlFor = 'equipe-filtro';
    rotulo.appendChild(el('span', 'Pessoa', 'filtro-rotulo-texto'));
    const seletor = document.createElement('select');
    seletor.id = 'equipe-filtro';
    seletor.className = 'equipe-filtro';
    seletor.addEventListener('change', () => {
      estado.filtro = seletor.value;
      fila.redesenhar();
    });
    rotulo.appendChild(seletor);
    barra.appendChild(rotulo);

    const atribuir = el('button', 'Atribuir…', 'botao botao-pequeno');
    atribuir.type = 'button';
    atribuir.id = 'equipe-atribuir';
    atribuir.hidden = true;
    atribuir.addEventListener('click', () => abrirAtribuicao(fila));
    const painel = el('button', 'Painel da equipe', 'botao botao-pequeno');
    painel.type = 'button';
    painel.id = 'equipe-painel';
    painel.hidden = true;
    painel.addEventListener('click', () => abrirPainel());
    barra.append(atribuir, painel);
    atualizarFiltro();
  },
  aoCarregar({ fila }) {
    estado.pronta = carregar(fila);
  },
});

registrarFiltroFila({
  oculta(empresa) {
    const cnpj = String(empresa.cnpj || '');
    if (estado.filtro === 'minhas') return estado.atribuicoes[cnpj] !== sessao.email;
    if (estado.filtro.startsWith('por:')) {
      const r = estado.revisoes[cnpj];
      return !r || r.status === 'nova' || r.por !== estado.filtro.slice(4);
    }
    return false;
  },
});

registrarMarcaLinha({
  marcar(empresa) {
    const dono = estado.atribuicoes[String(empresa.cnpj || '')];
    if (!dono) return null;
    const m = el('span', nomeLegivel(dono).split(' ')[0], 'marca-responsavel');
    m.title = `Atribuída a ${dono}`;
    return m;
  },
});

// ---------------------------------------------------------------- detail

async function lerHistorico(cnpj, alvo) {
  // Only the newest reading is shown: one started before a review may end after it.
  const vez = ++estado.leituraHistorico;
  let lista = estado.historicos.get(cnpj);
  if (!lista) {
    try {
      const r = await api('GET', `/api/historico?cnpj=${encodeURIComponent(cnpj)}` +
        (estado.pesquisa ? `&pesquisa=${encodeURIComponent(estado.pesquisa)}` : ''));
      if (vez !== estado.leituraHistorico) return;
      lista = Array.isArray(r && r.historico) ? r.historico : [];
      estado.historicos.set(cnpj, lista);
    } catch (e) {
      if (vez !== estado.leituraHistorico) return;
      limpar(alvo);
      alvo.appendChild(el('li', e.message));
      return;
    }
  }
  limpar(alvo);
  if (!lista.length) alvo.appendChild(el('li', 'Nenhuma mudança registrada.'));
  for (const h of lista) {
    const nota = String(h.nota || '').trim();
    const li = el('li', `${formatarInstante(h.em)} — ${nomeLegivel(h.por)}: ${rotuloStatus(h.status)}` +
      (nota ? ` — ${nota}` : '') + (h.origem ? ' (trazida de uma pesquisa anterior)' : ''));
    li.title = String(h.por || '');
    alvo.appendChild(li);
  }
}

// "Apta por Maria Souza, há 2 h · responsável: João", and the history when open.
function preencherDetalhe(caixa, cnpj) {
  const r = estado.revisoes[cnpj];
  const dono = estado.atribuicoes[cnpj];
  const linha = [];
  if (r && r.por && r.status !== 'nova') linha.push(`${rotuloStatus(r.status)} ${autoria(r)}`);
  else if (r && r.por) linha.push(`Voltou a Nova ${autoria(r)}`);
  if (dono) linha.push(`responsável: ${nomeLegivel(dono)}`);
  const autor = caixa.querySelector('#equipe-autoria');
  autor.textContent = linha.join(' · ');
  autor.hidden = linha.length === 0;
  const detalhes = caixa.querySelector('#equipe-historico');
  if (detalhes.open) lerHistorico(cnpj, detalhes.querySelector('ol'));
}

registrarAcaoDetalhe({
  desenhar({ empresa, painel }) {
    const cnpj = String(empresa.cnpj || '');
    const caixa = el('div', null, 'equipe-detalhe');
    caixa.id = 'equipe-detalhe';
    caixa.dataset.cnpj = cnpj;
    const autor = el('p', '', 'equipe-autoria');
    autor.id = 'equipe-autoria';
    caixa.appendChild(autor);

    const detalhes = document.createElement('details');
    detalhes.id = 'equipe-historico';
    detalhes.appendChild(el('summary', 'Histórico desta empresa'));
    const lista = el('ol', null, 'equipe-historico-lista');
    detalhes.appendChild(lista);
    detalhes.open = estado.historicoAberto;
    detalhes.addEventListener('toggle', () => {
      estado.historicoAberto = detalhes.open;
      if (detalhes.open) lerHistorico(cnpj, lista);
    });
    caixa.appendChild(detalhes);
    painel.appendChild(caixa);
    preencherDetalhe(caixa, cnpj);
  },
});

// ---------------------------------------------------------------- admin

function dialogo(id, titulo) {
  let d = $(id);
  if (!d) {
    d = document.createElement('dialog');
    d.id = id;
    d.className = 'equipe-dialogo';
    document.body.appendChild(d);
  }
  limpar(d);
  const cabeca = el('h2', titulo);
  cabeca.id = `${id}-titulo`;
  d.setAttribute('aria-labelledby', cabeca.id);
  d.appendChild(cabeca);
  const corpo = el('div', null, 'equipe-dialogo-corpo');
  d.appendChild(corpo);
  const erro = el('div', null, 'caixa-erro');
  erro.id = `${id}-erro`;
  erro.setAttribute('role', 'alert');
  erro.hidden = true;
  d.appendChild(erro);
  const rodape = el('div', null, 'equipe-dialogo-rodape');
  const fechar = el('button', 'Fechar', 'botao botao-pequeno');
  fechar.type = 'button';
  fechar.addEventListener('click', () => d.close());
  rodape.appendChild(fechar);
  d.appendChild(rodape);
  if (!d.open) d.showModal();
  return { d, corpo, erro, rodape };
}

async function abrirAtribuicao(fila) {
  const { d, corpo, erro, rodape } = dialogo('dialogo-atribuir', 'Atribuir empresas');
  let usuarios = [];
  try {
    usuarios = await api('GET', '/api/usuarios');
  } catch (e) {
    mostrarErro(erro, e.message);
    return;
  }
  const selecionada = fila.selecionada();
  const visiveis = fila.visiveis();
  const escopo = el('fieldset', null, 'equipe-escopo');
  escopo.appendChild(el('legend', 'Quais empresas'));
  const radio = (valor, texto, marcado, desativado) => {
    const l = el('label', null, 'caixa-marcar');
    const i = document.createElement('input');
    i.type = 'radio';
    i.name = 'equipe-escopo';
    i.value = valor;
    i.checked = marcado;
    i.disabled = desativado;
    l.append(i, el('span', texto));
    escopo.appendChild(l);
  };
  radio('selecionada', selecionada ? `A empresa aberta: ${selecionada.razao_social || selecionada.cnpj}` : 'A empresa aberta (nenhuma)',
    !!selecionada, !selecionada);
  radio('lista', `As ${visiveis.length} empresas da lista, em rodízio entre as pessoas marcadas`, !selecionada, !visiveis.length);
  corpo.appendChild(escopo);

  const pessoas = el('fieldset', null, 'equipe-pessoas');
  pessoas.appendChild(el('legend', 'Para quem'));
  for (const u of Array.isArray(usuarios) ? usuarios : []) {
    const l = el('label', null, 'caixa-marcar');
    const i = document.createElement('input');
    i.type = 'checkbox';
    i.value = u.email;
    i.dataset.email = u.email;
    l.append(i, el('span', `${nomeLegivel(u.email)} (${u.email})`));
    pessoas.appendChild(l);
  }
  corpo.appendChild(pessoas);

  const enviar = async (para) => {
    const qual = d.querySelector('input[name="equipe-escopo"]:checked');
    const cnpjs = qual && qual.value === 'selecionada' && selecionada
      ? [selecionada.cnpj] : visiveis.map((e) => e.cnpj);
    if (!cnpjs.length) return;
    try {
      const mapa = await api('POST', '/api/atribuir', { pesquisa: estado.pesquisa, cnpjs, para });
      if (mapa && typeof mapa === 'object') estado.atribuicoes = mapa;
      d.close();
      fila.redesenhar();
    } catch (e) {
      mostrarErro(erro, e.message);
    }
  };
  const tirar = el('button', 'Tirar o responsável', 'botao botao-pequeno');
  tirar.type = 'button';
  tirar.addEventListener('click', () => enviar([]));
  const ok = el('button', 'Atribuir', 'botao botao-pequeno botao-primario');
  ok.type = 'button';
  ok.id = 'atribuir-confirmar';
  ok.addEventListener('click', () => {
    const para = [...pessoas.querySelectorAll('input:checked')].map((i) => i.value);
    if (!para.length) {
      mostrarErro(erro, 'Marque ao menos uma pessoa.', pessoas.querySelector('input'));
      return;
    }
    enviar(para);
  });
  rodape.prepend(tirar, ok);
}

async function abrirPainel() {
  const { corpo, erro } = dialogo('dialogo-painel', 'Painel da equipe');
  let painel;
  try {
    painel = await api('GET', '/api/painel' + consulta(estado.pesquisa));
  } catch (e) {
    mostrarErro(erro, e.message);
    return;
  }
  const tabela = el('table', null, 'tabela equipe-painel-tabela');
  tabela.id = 'painel-equipe';
  const cabeca = el('tr');
  for (const t of ['Pessoa', 'Atribuídas', 'Revisadas', 'Aptas', 'Hoje', 'Nesta semana']) cabeca.appendChild(el('th', t));
  const thead = el('thead');
  thead.appendChild(cabeca);
  tabela.appendChild(thead);
  const tbody = el('tbody');
  for (const v of (painel && Array.isArray(painel.vendedores)) ? painel.vendedores : []) {
    const tr = el('tr');
    tr.dataset.email = v.email;
    const nome = el('td', nomeLegivel(v.email));
    nome.title = v.email;
    tr.appendChild(nome);
    for (const k of ['atribuidas', 'revisadas', 'aptas', 'hoje', 'semana']) tr.appendChild(el('td', String(v[k] ?? 0)));
    tbody.appendChild(tr);
  }
  tabela.appendChild(tbody);
  // Six columns do not fit a phone: the table scrolls sideways in its own
  // box, which the keyboard can reach and scroll too.
  const rolavel = el('div', null, 'rolavel');
  rolavel.tabIndex = 0;
  rolavel.setAttribute('role', 'region');
  rolavel.setAttribute('aria-label', 'Painel da equipe, tabela');
  rolavel.appendChild(tabela);
  corpo.appendChild(rolavel);
}
