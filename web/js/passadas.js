// The whole-search enrichment passes, beside the queue's heading:
// "Enriquecer" opens a panel with one block per service (Minha Receita, web search),
// each with how many companies of the open search already have a record, a
// start for the companies that have none and one that redoes them all
// ("atualizar"), a progress bar while the pass runs (POST and GET
// /api/revalidar/todas, /api/zondra/todas), and what happened in words at
// the end: failures counted, the last error with the company's name, a pass
// that stopped half-way and why. While a pass runs the button itself shows
// how far it has got, so the panel may stay closed, and "Parar" stops it
// between two companies (POST .../parar).
//
// A pass belongs to the search it started on ("pesquisa" of its progress):
// its progress and its end are shown only while that search is open; with
// another one open the block says a pass runs elsewhere and offers to stop it.

import { api, el, formatarCnpj, mensagem, mostrarErro, semEnderecoDeServico } from './comum.js';
import { aoMudarRegistrados, atualizarRegistrados, esquecerRegistros, registrados } from './enriquecimento.js';
import { registrarBarraFila } from './extensoes.js';

const PASSADAS = {
  revalidacao: {
    rota: '/api/revalidar/todas',
    titulo: 'Minha Receita',
    faltam: 'Revalidar as que faltam',
    todas: 'Revalidar todas de novo',
    andamento: 'Revalidando',
    feitas: 'conferidas na Minha Receita',
    curto: 'Receita',
    dica: 'Uma consulta por segundo, para não sobrecarregar o serviço público.',
  },
  zondra: {
    rota: '/api/zondra/todas',
    titulo: 'Pesquisa web',
    faltam: 'Pesquisar as que faltam',
    todas: 'Pesquisar todas de novo',
    andamento: 'Pesquisando',
    feitas: 'pesquisadas na web',
    curto: 'Web',
    dica: 'Uma empresa por vez, de 4 a 8 buscas cada.',
  },
};

const INTERVALO_MS = 1500;

const estado = {
  fila: null,
  menu: null,        // the <details> of the toolbar
  resumo: null,      // the words inside its <summary>
  partes: {},        // tipo -> the block's elements
  progresso: {},     // tipo -> last progress answer
  iniciadaAqui: {},  // tipo -> this page started the pass shown
  parando: {},       // tipo -> this page asked the pass to stop
  temporizador: 0,
};

function plural(n, um, varios) {
  return `${n} ${n === 1 ? um : varios}`;
}

// "11222333000181: o serviço ... respondeu ..." -> the company's name,
// its CNPJ as people write it, and the reason.
function ultimoErroEmPalavras(texto) {
  const t = String(texto || '');
  const i = t.indexOf(': ');
  if (i < 0) return t;
  const cnpj = t.slice(0, i);
  const motivo = t.slice(i + 2);
  const empresa = estado.fila ? estado.fila.empresas().find((e) => e.cnpj === cnpj) : null;
  const quem = empresa && empresa.razao_social ? `${empresa.razao_social} (${formatarCnpj(cnpj)})` : formatarCnpj(cnpj);
  return `Último erro — ${quem}: ${semEnderecoDeServico(motivo)}.`;
}

function paradaEmPalavras(tipo, p) {
  const faltam = p.total - p.feitas;
  const motivo = p.motivo ? semEnderecoDeServico(p.motivo) : 'o servidor foi fechado no meio da passada';
  return `Parou em ${p.feitas} de ${p.total}: ${motivo}. ${plural(faltam, 'empresa ficou', 'empresas ficaram')} para “${PASSADAS[tipo].faltam}”.`;
}

// The identifier of the open search ("" without a library), which a pass's
// "pesquisa" is compared with.
function pesquisaAberta() {
  const pacote = estado.fila ? estado.fila.pacote() : null;
  const pesquisa = pacote && pacote.pesquisa;
  return pesquisa && typeof pesquisa.id === 'string' ? pesquisa.id : '';
}

// The progress of `tipo` when it belongs to the open search, else null.
function progressoDaAberta(tipo) {
  const p = estado.progresso[tipo];
  return p && String(p.pesquisa || '') === pesquisaAberta() ? p : null;
}

// "Receita 3/200 · 30 falhas": the companies the pass has checked, not the
// ones it went through, so a pass that fails every time never reads as done.
// Companies the service itself refused (unknown to the Receita) are told
// apart from the failures to reach it.
function andamentoCurto(tipo, p) {
  const recusadas = Number(p.recusadas) || 0;
  const certas = p.feitas - p.falhas - recusadas;
  return `${PASSADAS[tipo].curto} ${certas}/${p.total}`
    + (recusadas ? ` · ${plural(recusadas, 'recusada', 'recusadas')} pela Receita` : '')
    + (p.falhas ? ` · ${plural(p.falhas, 'falha', 'falhas')}` : '');
}

// ---------------------------------------------------------------- drawing

function contarRegistradas(tipo) {
  const empresas = estado.fila ? estado.fila.empresas() : [];
  const com = registrados(tipo);
  return { com: empresas.filter((e) => com.has(e.cnpj)).length, total: empresas.length };
}

function desenhar(tipo) {
  const c = PASSADAS[tipo];
  const partes = estado.partes[tipo];
  const todo = estado.progresso[tipo];
  const p = progressoDaAberta(tipo);
  const rodando = !!(p && p.rodando);
  // A pass of another search still runs: this one cannot start its own.
  const alheia = !!(todo && todo.rodando && !p);
  const contas = contarRegistradas(tipo);
  partes.conta.textContent = `${contas.com} de ${plural(contas.total, 'empresa', 'empresas')} ${c.feitas}.`;
  partes.faltam.disabled = rodando || alheia || contas.total === 0;
  partes.todas.disabled = rodando || alheia || contas.total === 0;
  partes.bloco.dataset.rodando = rodando ? 'sim' : 'nao';
  const parando = !!((rodando || alheia) && (todo.motivo || estado.parando[tipo]));
  partes.parar.hidden = !(rodando || alheia);
  partes.parar.disabled = parando;
  partes.parar.textContent = parando ? 'Parando…' : 'Parar';
  partes.alheia.hidden = !alheia;
  if (alheia) {
    partes.alheia.textContent = `${c.titulo}: uma passada está rodando em outra pesquisa `
      + `(${todo.feitas} de ${todo.total}). Espere ela terminar ou pare-a para começar nesta.`;
  }

  partes.progresso.hidden = !rodando;
  if (rodando) {
    const porcento = p.total > 0 ? Math.round((p.feitas / p.total) * 100) : 0;
    const recusadas = Number(p.recusadas) || 0;
    const certas = p.feitas - p.falhas - recusadas;
    const texto = `${c.andamento}: ${certas} de ${plural(p.total, 'empresa', 'empresas')} ${c.feitas}`
      + (recusadas ? ` · ${plural(recusadas, 'recusada', 'recusadas')} pela Receita` : '')
      + (p.falhas ? ` · ${plural(p.falhas, 'falha', 'falhas')}` : '')
      + (parando ? ' · parando depois desta empresa' : '');
    partes.andamento.textContent = texto;
    partes.barra.setAttribute('aria-valuenow', String(porcento));
    partes.barra.setAttribute('aria-valuetext', texto);
    partes.cheia.style.width = `${Math.max(2, porcento)}%`;
  }

  // What the last pass did, once it has ended.
  let fim = '';
  let tipoFim = '';
  if (p && !rodando && (p.total > 0 || estado.iniciadaAqui[tipo])) {
    if (p.total === 0 && !p.motivo) {
      fim = `Nenhuma empresa faltava: todas já têm registro. Para consultar de novo, use “${c.todas}”.`;
      tipoFim = 'ok';
    } else if (p.feitas < p.total) {
      fim = paradaEmPalavras(tipo, p);
      tipoFim = 'erro';
    } else {
      const recusadas = Number(p.recusadas) || 0;
      const certas = p.feitas - p.falhas - recusadas;
      fim = `Concluída: ${plural(certas, 'empresa', 'empresas')} de ${p.total}`
        + (recusadas ? `; ${plural(recusadas, 'CNPJ', 'CNPJs')} a Receita não reconhece` : '')
        + (p.falhas ? `; ${plural(p.falhas, 'não deu', 'não deram')} certo (tente de novo com “${c.faltam}”).` : '.');
      tipoFim = p.falhas ? 'erro' : 'ok';
    }
  }
  mensagem(partes.fim, fim, tipoFim);
  mostrarErro(partes.erro, p && p.falhas && p.ultimo_erro ? ultimoErroEmPalavras(p.ultimo_erro) : '');
}

function desenharResumo() {
  const andando = Object.keys(PASSADAS)
    .filter((t) => progressoDaAberta(t) && progressoDaAberta(t).rodando)
    .map((t) => andamentoCurto(t, progressoDaAberta(t)));
  estado.resumo.textContent = andando.length ? ` · ${andando.join(' · ')}` : '';
  estado.menu.classList.toggle('enriquecer-rodando', andando.length > 0);
}

function desenharTudo() {
  if (!estado.menu) return;
  for (const tipo of Object.keys(PASSADAS)) desenhar(tipo);
  desenharResumo();
}

function montarBloco(tipo) {
  const c = PASSADAS[tipo];
  const bloco = el('section', null, 'passada');
  bloco.dataset.passada = tipo;
  bloco.appendChild(el('h2', c.titulo));
  const conta = el('p', '', 'passada-conta');
  bloco.appendChild(conta);
  const botoes = el('div', null, 'passada-botoes');
  const faltam = el('button', c.faltam, 'botao botao-pequeno botao-primario');
  faltam.type = 'button';
  faltam.dataset.acao = 'faltam';
  faltam.addEventListener('click', () => iniciar(tipo, false));
  const todas = el('button', c.todas, 'botao botao-pequeno');
  todas.type = 'button';
  todas.dataset.acao = 'todas';
  todas.addEventListener('click', () => iniciar(tipo, true));
  const parar = el('button', 'Parar', 'botao botao-pequeno botao-parar');
  parar.type = 'button';
  parar.dataset.acao = 'parar';
  parar.hidden = true;
  parar.setAttribute('aria-label', `Parar: ${c.titulo}`);
  parar.addEventListener('click', () => pararPassada(tipo));
  botoes.appendChild(faltam);
  botoes.appendChild(todas);
  botoes.appendChild(parar);
  bloco.appendChild(botoes);
  const alheia = el('p', '', 'dica passada-alheia');
  alheia.hidden = true;
  bloco.appendChild(alheia);

  const progresso = el('div', null, 'passada-progresso');
  progresso.hidden = true;
  const andamento = el('p', '', 'passada-andamento');
  andamento.setAttribute('aria-live', 'polite');
  progresso.appendChild(andamento);
  const barra = el('div', null, 'barra');
  barra.setAttribute('role', 'progressbar');
  barra.setAttribute('aria-label', `Andamento: ${c.titulo}`);
  barra.setAttribute('aria-valuemin', '0');
  barra.setAttribute('aria-valuemax', '100');
  barra.setAttribute('aria-valuenow', '0');
  const cheia = el('div', null, 'barra-cheia');
  barra.appendChild(cheia);
  progresso.appendChild(barra);
  bloco.appendChild(progresso);

  const fim = el('p', '', 'mensagem passada-fim');
  fim.setAttribute('role', 'status');
  bloco.appendChild(fim);
  const erro = el('div', null, 'caixa-erro');
  erro.setAttribute('role', 'alert');
  erro.hidden = true;
  bloco.appendChild(erro);
  bloco.appendChild(el('p', c.dica, 'dica'));
  estado.partes[tipo] = { bloco, conta, faltam, todas, parar, alheia, progresso, andamento, barra, cheia, fim, erro };
  return bloco;
}

// ---------------------------------------------------------------- passes

async function iniciar(tipo, atualizar) {
  const partes = estado.partes[tipo];
  partes.faltam.disabled = true;
  partes.todas.disabled = true;
  mensagem(partes.fim, 'Iniciando…');
  mostrarErro(partes.erro, '');
  try {
    estado.progresso[tipo] = await api('POST', PASSADAS[tipo].rota, atualizar ? { atualizar: true } : {});
    estado.iniciadaAqui[tipo] = true;
    estado.parando[tipo] = false;
  } catch (e) {
    if (e.status === 401) return;
    desenhar(tipo);
    mensagem(partes.fim, '');
    mostrarErro(partes.erro, e.message);
    if (e.status === 409) acompanhar();
    return;
  }
  desenharTudo();
  agendar();
}

// Asks the pass to stop after the company in progress; the answer is its
// state, which keeps "rodando" until that company is done.
async function pararPassada(tipo) {
  const partes = estado.partes[tipo];
  estado.parando[tipo] = true;
  desenhar(tipo);
  try {
    estado.progresso[tipo] = await api('POST', `${PASSADAS[tipo].rota}/parar`);
  } catch (e) {
    if (e.status === 401) return;
    estado.parando[tipo] = false;
    mostrarErro(partes.erro, e.message);
  }
  desenharTudo();
  agendar();
}

function agendar() {
  if (estado.temporizador) return;
  estado.temporizador = window.setTimeout(() => {
    estado.temporizador = 0;
    acompanhar();
  }, INTERVALO_MS);
}

// Reads both passes' progress; keeps reading while one runs. Records that
// arrive become marks as the pass goes, and a pass that ends makes the
// records shown be read again.
async function acompanhar() {
  let algumRodando = false;
  let novas = false;
  for (const tipo of Object.keys(PASSADAS)) {
    let p;
    try {
      p = await api('GET', PASSADAS[tipo].rota);
    } catch (e) {
      if (e.status === 401) return;
      algumRodando = algumRodando || !!(estado.progresso[tipo] && estado.progresso[tipo].rodando);
      continue;
    }
    const antes = estado.progresso[tipo];
    estado.progresso[tipo] = p;
    if (antes && (antes.feitas !== p.feitas || antes.rodando !== p.rodando)) novas = true;
    if (antes && antes.rodando && !p.rodando) {
      esquecerRegistros(tipo);
      estado.parando[tipo] = false;
    }
    algumRodando = algumRodando || p.rodando;
  }
  if (novas) await atualizarRegistrados();
  desenharTudo();
  if (algumRodando) agendar();
}

aoMudarRegistrados(() => desenharTudo());

registrarBarraFila({
  montar({ barra, fila }) {
    estado.fila = fila;
    const menu = el('details', null, 'enriquecer');
    const sumario = el('summary', 'Enriquecer', 'botao botao-pequeno');
    sumario.title = 'Revalidar na Minha Receita e pesquisar na web a pesquisa inteira';
    estado.resumo = el('span', '', 'enriquecer-resumo');
    sumario.appendChild(estado.resumo);
    menu.appendChild(sumario);
    const painel = el('div', null, 'enriquecer-painel');
    painel.setAttribute('role', 'group');
    painel.setAttribute('aria-label', 'Enriquecer a pesquisa inteira');
    painel.appendChild(el('p', 'Consulta cada empresa da pesquisa aberta, uma por vez, e guarda o resultado junto da pesquisa.', 'dica enriquecer-intro'));
    for (const tipo of Object.keys(PASSADAS)) painel.appendChild(montarBloco(tipo));
    menu.appendChild(painel);
    barra.appendChild(menu);
    estado.menu = menu;

    // Closed by Escape (the keyboard goes back to the button) and by a click
    // elsewhere.
    menu.addEventListener('keydown', (ev) => {
      if (ev.key !== 'Escape' || !menu.open) return;
      ev.preventDefault();
      ev.stopPropagation();
      menu.open = false;
      sumario.focus();
    });
    document.addEventListener('click', (ev) => {
      if (menu.open && !menu.contains(ev.target)) menu.open = false;
    });
    menu.addEventListener('toggle', () => {
      if (!menu.open) return;
      desenharTudo();
      // The panel hangs from the button but stays inside the window.
      painel.style.left = '0px';
      const caixa = menu.getBoundingClientRect();
      const limite = document.documentElement.clientWidth - 8;
      const sobra = caixa.left + painel.offsetWidth - limite;
      if (sobra > 0) painel.style.left = `${Math.max(8 - caixa.left, -sobra)}px`;
    });
  },
  aoCarregar({ fila }) {
    estado.fila = fila;
    if (estado.menu) estado.menu.hidden = fila.empresas().length === 0;
    desenharTudo();
    // A pass may be running although this page did not start it.
    if (!estado.temporizador) acompanhar();
  },
});
