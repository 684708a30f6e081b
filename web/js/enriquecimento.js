// Company enrichment in the queue: the "Revalidar" (Minha Receita) and
// "Pesquisa web" (Zondra) actions of the company detail with the records
// they show, and a mark on each row of a company that has a record.
//
// Showing a record only reads what is stored (GET /api/revalidar?cnpj=...,
// GET /api/zondra?cnpj=...); the outside service is asked only when the
// person asks for it (atualizar=1). A panel left open stays open from
// company to company, so a person reviewing the list sees each company's
// record as they move. Which companies have records comes from GET
// /api/enriquecimento, read with the queue and as whole-search passes go.

import { api, el, formatarInstante, limpar, mostrarErro, semEnderecoDeServico } from './comum.js';
import { registrarAcaoDetalhe, registrarBarraFila, registrarMarcaLinha } from './extensoes.js';
import { desenharPesquisaWeb } from './registro-pesquisa-web.js';
import { desenharRevalidacao } from './registro-revalidacao.js';

const TIPOS = {
  revalidacao: {
    rota: '/api/revalidar',
    botao: 'Revalidar',
    titulo: 'Revalidação na Minha Receita',
    semRegistro: 'sem consulta',
    convite: 'Esta empresa ainda não foi conferida na Minha Receita.',
    consultar: 'Consultar a Minha Receita agora',
    refazer: 'Consultar de novo',
    consultando: 'Consultando a Minha Receita…',
    feitoEm: 'Consultada em',
    servico: 'A Minha Receita',
    marca: { texto: 'Receita', titulo: 'Conferida na Minha Receita' },
    desenhar: desenharRevalidacao,
  },
  zondra: {
    rota: '/api/zondra',
    botao: 'Pesquisa web',
    titulo: 'Pesquisa web',
    semRegistro: 'sem pesquisa web',
    convite: 'Ainda não há pesquisa web desta empresa.',
    consultar: 'Pesquisar na web agora',
    refazer: 'Pesquisar de novo',
    consultando: 'Pesquisando na web… (de 4 a 8 buscas, uma depois da outra)',
    feitoEm: 'Pesquisada em',
    servico: 'O serviço de pesquisa web',
    marca: { texto: 'Web', titulo: 'Pesquisada na web' },
    desenhar: desenharPesquisaWeb,
  },
};

const estado = {
  fila: null,
  registrados: { revalidacao: new Set(), zondra: new Set() },
  // Whether `registrados` holds an answer for the open search: then a
  // company outside it has no record, and opening its panel asks nothing.
  registradosLidos: false,
  abertos: new Set(),   // kinds whose panel is open
  // `${tipo}:${cnpj}` -> { fase, registro, erro }; fase is "lendo",
  // "consultando", "pronto", "sem" (no record yet) or "erro".
  registros: new Map(),
  atual: null,          // { cnpj, painel } of the company the detail shows
  ouvintes: [],         // told when the sets of companies with records change
};

const chave = (tipo, cnpj) => `${tipo}:${cnpj}`;

// The companies that have a record of `tipo`.
export function registrados(tipo) {
  return estado.registrados[tipo];
}

// `fn()` is called whenever the companies with records change.
export function aoMudarRegistrados(fn) {
  estado.ouvintes.push(fn);
}

function avisarMudanca() {
  for (const fn of estado.ouvintes) fn();
  redesenharFila();
}

// Forgets the records read so far (a whole-search pass has written new
// ones); lookups in progress keep their place.
export function esquecerRegistros(tipo) {
  for (const [k, v] of estado.registros) {
    if (k.startsWith(tipo + ':') && v.fase !== 'consultando') estado.registros.delete(k);
  }
  carregarAbertos();
  redesenharPainel();
}

// Reads the stored record of every open panel of the company shown that has
// not been read yet.
function carregarAbertos() {
  const atual = estado.atual;
  if (!atual) return;
  for (const tipo of estado.abertos) {
    const info = estado.registros.get(chave(tipo, atual.cnpj));
    // A record that a pass wrote after this page read "nothing yet".
    if (info && info.fase === 'sem' && estado.registrados[tipo].has(atual.cnpj)) {
      estado.registros.delete(chave(tipo, atual.cnpj));
    }
    if (!estado.registros.has(chave(tipo, atual.cnpj))) lerGuardado(tipo, atual.cnpj);
  }
}

// Shows the stored record of one company: read when the marks say there is
// one (or are not known yet); otherwise the invitation at once, without a
// request that could only answer "no record".
function lerGuardado(tipo, cnpj) {
  if (estado.registradosLidos && !estado.registrados[tipo].has(cnpj)) {
    estado.registros.set(chave(tipo, cnpj), { fase: 'sem' });
    redesenharPainel();
    return;
  }
  carregar(tipo, cnpj, false);
}

// Reads which companies have records; redraws the queue when that changed.
export async function atualizarRegistrados() {
  let resposta;
  try {
    resposta = await api('GET', '/api/enriquecimento');
  } catch (e) {
    return; // the marks wait for the next reading; the queue shows its own errors
  }
  let mudou = false;
  for (const tipo of Object.keys(TIPOS)) {
    const novos = new Set(Array.isArray(resposta[tipo]) ? resposta[tipo].map(String) : []);
    const velhos = estado.registrados[tipo];
    if (novos.size !== velhos.size || [...novos].some((c) => !velhos.has(c))) mudou = true;
    estado.registrados[tipo] = novos;
  }
  estado.registradosLidos = true;
  if (mudou) avisarMudanca();
}

// Redraws list and detail. The detail's actions and panel are drawn anew:
// the keyboard goes back to the same control.
function redesenharFila() {
  if (!estado.fila) return;
  const ativo = document.activeElement;
  const foco = ativo && ativo.closest && ativo.closest('#detalhe') && ativo.dataset ? ativo.dataset.foco : '';
  estado.fila.redesenhar();
  if (foco) {
    const alvo = document.querySelector(`#detalhe [data-foco="${CSS.escape(foco)}"]`);
    if (alvo) alvo.focus({ preventScroll: true });
  }
}

// ---------------------------------------------------------------- reading and lookups

function falhaEmPalavras(tipo, e) {
  if (e.status === 503) {
    return 'O serviço de pesquisa web (Zondra) não está respondendo. Verifique se ele está ligado e tente de novo.';
  }
  if (e.status === 502) {
    return `${TIPOS[tipo].servico} não deu uma resposta utilizável: ${semEnderecoDeServico(e.erro)}. Tente de novo em instantes.`;
  }
  return e.message;
}

// Reads the stored record of one company, or (atualizar) asks the service.
async function carregar(tipo, cnpj, atualizar) {
  const k = chave(tipo, cnpj);
  const anterior = estado.registros.get(k);
  estado.registros.set(k, { fase: atualizar ? 'consultando' : 'lendo', registro: anterior && anterior.registro });
  redesenharPainel();
  let novo;
  try {
    const registro = await api('GET', `${TIPOS[tipo].rota}?cnpj=${encodeURIComponent(cnpj)}${atualizar ? '&atualizar=1' : ''}`);
    novo = { fase: 'pronto', registro };
  } catch (e) {
    if (e.status === 401) return;
    if (!atualizar && e.status === 404 && e.erro === TIPOS[tipo].semRegistro) novo = { fase: 'sem' };
    else novo = { fase: 'erro', erro: falhaEmPalavras(tipo, e), registro: anterior && anterior.registro };
  }
  estado.registros.set(k, novo);
  // The row's mark follows what the reading found.
  if (novo.fase === 'pronto' && !estado.registrados[tipo].has(cnpj)) {
    estado.registrados[tipo].add(cnpj);
    avisarMudanca();
  } else if (novo.fase === 'sem' && estado.registrados[tipo].has(cnpj)) {
    estado.registrados[tipo].delete(cnpj);
    avisarMudanca();
  } else {
    redesenharPainel();
  }
  if (atualizar) {
    const alvo = document.querySelector(`.enriquecimento [data-foco="${tipo}-resultado"]`);
    if (alvo && estado.atual && estado.atual.cnpj === cnpj) alvo.focus({ preventScroll: true });
  }
}

// ---------------------------------------------------------------- drawing

function botao(texto, classe, foco, acao) {
  const b = el('button', texto, 'botao ' + classe);
  b.type = 'button';
  if (foco) b.dataset.foco = foco;
  b.addEventListener('click', acao);
  return b;
}

function secao(tipo, cnpj) {
  const t = TIPOS[tipo];
  const info = estado.registros.get(chave(tipo, cnpj)) || { fase: 'lendo' };
  const s = el('section', null, 'enriquecimento-secao');
  s.id = `enriquecimento-${tipo}`;
  s.dataset.tipo = tipo;
  s.dataset.fase = info.fase;
  const cabeca = el('div', null, 'enriquecimento-cabeca');
  const titulo = el('h4', t.titulo);
  titulo.tabIndex = -1;
  titulo.dataset.foco = `${tipo}-resultado`;
  cabeca.appendChild(titulo);
  const registro = info.registro && typeof info.registro === 'object' ? info.registro : null;
  if (registro && registro.consultado_em) {
    const quando = el('span', `${t.feitoEm} ${formatarInstante(registro.consultado_em)}`, 'enriquecimento-quando');
    quando.title = String(registro.consultado_em);
    cabeca.appendChild(quando);
  }
  if (registro || info.fase === 'erro') {
    const b = botao(info.fase === 'erro' ? 'Tentar de novo' : t.refazer, 'botao-pequeno', `${tipo}-refazer`,
      () => carregar(tipo, cnpj, true));
    b.disabled = info.fase === 'consultando';
    cabeca.appendChild(b);
  }
  s.appendChild(cabeca);

  const aviso = el('p', '', 'mensagem enriquecimento-aviso');
  aviso.setAttribute('role', 'status');
  s.appendChild(aviso);
  if (info.fase === 'lendo') aviso.textContent = 'Carregando…';
  if (info.fase === 'consultando') aviso.textContent = t.consultando;

  if (info.fase === 'erro') {
    const caixa = el('div', null, 'caixa-erro');
    caixa.setAttribute('role', 'alert');
    mostrarErro(caixa, info.erro + (registro ? ' O registro anterior continua abaixo.' : ''));
    s.appendChild(caixa);
  }
  if (info.fase === 'sem' || (info.fase === 'erro' && !registro)) {
    const convite = el('div', null, 'enriquecimento-convite');
    if (info.fase === 'sem') convite.appendChild(el('p', t.convite));
    convite.appendChild(botao(t.consultar, 'botao-pequeno botao-primario', `${tipo}-consultar`,
      () => carregar(tipo, cnpj, true)));
    s.appendChild(convite);
  } else if (info.fase === 'consultando' && !registro) {
    // nothing stored yet: the words above say what is happening
  } else if (registro) {
    s.appendChild(t.desenhar(registro));
  }
  return s;
}

function redesenharPainel() {
  const atual = estado.atual;
  if (!atual) return;
  let caixa = atual.painel.querySelector(':scope > .enriquecimento');
  if (!caixa) {
    caixa = el('div', null, 'enriquecimento');
    atual.painel.appendChild(caixa);
  }
  limpar(caixa);
  for (const tipo of Object.keys(TIPOS)) {
    if (estado.abertos.has(tipo)) caixa.appendChild(secao(tipo, atual.cnpj));
  }
  if (caixa.childElementCount === 0) caixa.remove();
}

function alternar(tipo, cnpj, b) {
  const abrir = !estado.abertos.has(tipo);
  if (abrir) estado.abertos.add(tipo);
  else estado.abertos.delete(tipo);
  b.setAttribute('aria-expanded', abrir ? 'true' : 'false');
  if (abrir && !estado.registros.has(chave(tipo, cnpj))) lerGuardado(tipo, cnpj);
  else redesenharPainel();
  const secaoAberta = abrir && document.getElementById(`enriquecimento-${tipo}`);
  if (secaoAberta) secaoAberta.scrollIntoView({ block: 'nearest' });
}

registrarAcaoDetalhe({
  desenhar({ empresa, acoes, painel, fila }) {
    estado.fila = fila;
    const cnpj = String(empresa.cnpj || '');
    estado.atual = { cnpj, painel };
    for (const [tipo, t] of Object.entries(TIPOS)) {
      const aberto = estado.abertos.has(tipo);
      const b = botao(t.botao, 'botao-pequeno botao-enriquecer', `${tipo}-botao`, () => alternar(tipo, cnpj, b));
      b.dataset.tipo = tipo;
      b.setAttribute('aria-expanded', aberto ? 'true' : 'false');
      b.setAttribute('aria-controls', `enriquecimento-${tipo}`);
      if (estado.registrados[tipo].has(cnpj)) b.appendChild(el('span', '✓', 'botao-tem-registro'));
      acoes.appendChild(b);
    }
    carregarAbertos();
    redesenharPainel();
  },
});

registrarMarcaLinha({
  marcar(empresa) {
    const cnpj = String(empresa.cnpj || '');
    const tipos = Object.keys(TIPOS).filter((t) => estado.registrados[t].has(cnpj));
    if (!tipos.length) return null;
    const marcas = el('span', null, 'marcas-enriquecimento');
    for (const tipo of tipos) {
      const { texto, titulo } = TIPOS[tipo].marca;
      const m = el('span', texto, `marca-enriquecimento marca-${tipo}`);
      m.title = titulo;
      m.setAttribute('aria-label', titulo);
      marcas.appendChild(m);
    }
    return marcas;
  },
});

registrarBarraFila({
  montar({ fila }) {
    estado.fila = fila;
  },
  aoCarregar({ fila }) {
    estado.fila = fila;
    // Another search may be open now: what was read belongs to the old one.
    for (const [k, v] of estado.registros) if (v.fase !== 'consultando') estado.registros.delete(k);
    estado.registradosLidos = false;
    atualizarRegistrados();
  },
});
