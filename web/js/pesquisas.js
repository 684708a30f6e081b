// The library view: the searches of the library (GET /api/pesquisas), each
// with its state in words, its companies pictured by status, municipality and
// size (drawn from its queue, GET /api/pesquisas/empresas), its report and
// its actions; and the background job a new search runs, as a progress bar
// read from the run's lines. On the hosted platform the job also says whose
// search it is, and the searches waiting for it ("fila" of the summary) are
// listed in their order, this person's marked. Feature modules add actions to
// each search (library-row slot).

import {
  $, PORTE_ROTULO, api, el, emPalavras, formatarCnae, formatarCompetencia, formatarInstante, limpar,
  mensagem, mostrarErro, selo, sessao,
} from './comum.js';
import { chamar } from './extensoes.js';
import { carregarFila, esquecerSelecao } from './fila.js';
import { figuraBarras, figuraStatus, maisFrequentes } from './graficos.js';
import { desenharAndamento, novaMemoria, progressoDoLog } from './progresso.js';
import { mostrarVista, registrarVista, vistaAtual } from './vistas.js';

const INTERVALO_JOB_MS = 1500; // polling of GET /api/pesquisas while a job runs

const estado = {
  resumo: null,          // last GET /api/pesquisas answer
  rodandoAntes: false,   // whether the last summary showed a running job
  temporizadorJob: 0,
  memoria: { id: '', dados: novaMemoria() }, // what the job's lines said so far
  filas: new Map(),      // id -> { chave, empresas } of the pictures
  buscandoFilas: false,
};

export async function carregarPesquisas() {
  try {
    const resumo = await api('GET', '/api/pesquisas');
    mostrarErro($('biblioteca-erro'), '');
    aplicarResumo(resumo);
  } catch (e) {
    if (e.status === 401) return;
    mostrarErro($('biblioteca-erro'), e.message);
  }
}

// Follows a job that this page did not start, without showing errors (the
// library view shows its own when the user opens it).
export async function carregarPesquisasEmSilencio() {
  try {
    aplicarResumo(await api('GET', '/api/pesquisas'));
  } catch (e) {
    // nothing to show outside the library view
  }
}

// Shows a library summary and keeps polling while its job runs. When a job
// that this page saw running ends, the queue is read again, since the
// finished search may have become the open one.
export function aplicarResumo(resumo) {
  const anterior = estado.resumo;
  estado.resumo = resumo;
  const job = resumo && resumo.job ? resumo.job : {};
  desenharJob(job, Array.isArray(resumo && resumo.fila) ? resumo.fila : []);
  desenharPesquisas(resumo);

  const mudouAberta = !anterior || anterior.aberta !== resumo.aberta;
  if (job.rodando) {
    // On the platform a waiting search starts as soon as the one before
    // ends: the job never stops in between, only its search changes.
    const antes = anterior && anterior.job ? anterior.job : {};
    const outroJob = estado.rodandoAntes && antes.id && antes.id !== job.id;
    if (outroJob && (mudouAberta || vistaAtual() === 'fila')) carregarFila();
    estado.rodandoAntes = true;
    agendarJob();
  } else {
    pararJob();
    if (estado.rodandoAntes) {
      estado.rodandoAntes = false;
      // "Pesquisa iniciada…" told of a search that has now ended; the job's
      // box says how it went.
      mensagem($('form-msg'), '');
      if (mudouAberta || vistaAtual() === 'fila') carregarFila();
    }
  }
  buscarFilas();
}

function agendarJob() {
  if (estado.temporizadorJob) return;
  estado.temporizadorJob = window.setTimeout(async () => {
    estado.temporizadorJob = 0;
    try {
      aplicarResumo(await api('GET', '/api/pesquisas'));
      mostrarErro($('biblioteca-erro'), '');
    } catch (e) {
      if (e.status === 401) return;
      mostrarErro($('biblioteca-erro'), e.message);
      agendarJob(); // keep following: the server may come back
    }
  }, INTERVALO_JOB_MS);
}

function pararJob() {
  if (estado.temporizadorJob) window.clearTimeout(estado.temporizadorJob);
  estado.temporizadorJob = 0;
}

function pesquisas() {
  return estado.resumo && Array.isArray(estado.resumo.pesquisas) ? estado.resumo.pesquisas : [];
}

function entradaDoJob(job) {
  return pesquisas().find((p) => p && p.id === job.id);
}

// ---------------------------------------------------------------- the job

function desenharJob(job, fila) {
  const log = Array.isArray(job.log) ? job.log.map(String) : [];
  const caixa = $('job');
  caixa.hidden = !(job.rodando || job.erro || log.length > 0);
  const entrada = entradaDoJob(job);
  // The job's search by name; one the index does not name (the first
  // search, before the library lists it) is just "a pesquisa".
  const nome = entrada && entrada.nome ? `“${entrada.nome}”` : '';
  const dono = $('job-dono');
  dono.textContent = job.dono ? `Pedida por ${job.dono === sessao.email ? 'você' : job.dono}` : '';
  dono.hidden = !job.dono;
  if (estado.memoria.id !== job.id) estado.memoria = { id: job.id, dados: novaMemoria() };
  const progresso = progressoDoLog(log, estado.memoria.dados);

  const estadoJob = $('job-estado');
  let texto;
  let classe;
  if (job.rodando) {
    texto = nome ? `Lendo o cadastro para ${nome}…` : 'Lendo o cadastro…';
    classe = 'job-estado job-rodando';
  } else if (job.erro) {
    texto = nome ? `A pesquisa ${nome} falhou.` : 'A pesquisa falhou.';
    classe = 'job-estado job-falhou';
  } else {
    const n = entrada ? Number(entrada.empresas) || 0 : -1;
    texto = (nome ? `Última pesquisa, ${nome}, concluída.` : 'Última pesquisa concluída.') +
      (n < 0 ? '' : n === 1 ? ' 1 empresa encontrada.' : ` ${n} empresas encontradas.`);
    classe = 'job-estado job-concluido';
  }
  // A live region: the state is said when it changes, not at every poll.
  if (estadoJob.textContent !== texto) estadoJob.textContent = texto;
  estadoJob.className = classe;
  mostrarErro($('job-erro'), job.erro ? emPalavras(job.erro) : '');
  desenharProgresso(job, progresso, entrada);
  $('job-log').textContent = log.join('\n');
  $('job-registro').hidden = log.length === 0;
  desenharEspera(fila);

  // The platform puts a start made meanwhile in its queue; the desktop
  // program runs one search at a time.
  travarInicio('job', job.rodando && sessao.local ? 'Aguarde a pesquisa em andamento terminar.' : '');
}

// The platform's searches waiting for the one running, in their order.
function desenharEspera(fila) {
  const lista = $('job-fila-lista');
  limpar(lista);
  for (const item of fila) {
    if (!item || typeof item !== 'object') continue;
    const posicao = Number(item.posicao) || lista.childElementCount + 1;
    const minha = item.dono === sessao.email;
    const li = el('li', `${posicao}º · “${item.nome || ''}” (${item.uf || ''}, até ${item.limite ?? '?'} empresas)`
      + (minha ? ' · sua pesquisa' : ` · de ${item.dono || '?'}`), minha ? 'fila-minha' : '');
    li.dataset.posicao = String(posicao);
    li.dataset.dono = String(item.dono || '');
    lista.appendChild(li);
  }
  $('job-fila').hidden = lista.childElementCount === 0;
}

// What keeps the new-search form from starting one (this server's job, a
// start being sent, the local agent's job on the platform): key -> the words
// shown beside the button while it holds.
const travas = new Map();

export function travarInicio(chave, motivo) {
  const antes = travas.get(chave);
  if (motivo) travas.set(chave, motivo);
  else travas.delete(chave);
  $('p-iniciar').disabled = travas.size > 0;
  const msg = $('form-msg');
  if (motivo) mensagem(msg, motivo);
  else if (antes && msg.textContent === antes) mensagem(msg, travas.size ? [...travas.values()][0] : '');
}

function desenharProgresso(job, p, entrada) {
  const bloco = $('job-progresso');
  bloco.hidden = !job.rodando;
  // Elapsed time since the search was created.
  const inicio = entrada && entrada.criado_em ? Date.parse(entrada.criado_em) : NaN;
  desenharAndamento(bloco, $('job-tempo'), job.rodando ? p : null, inicio);
}

// ---------------------------------------------------------------- the list

// The state of a search in words, from its entry and the job record.
function situacaoDe(p, job) {
  const doJob = job && job.id === p.id;
  if (doJob && job.rodando) return { chave: 'lendo', rotulo: 'Lendo o cadastro' };
  if (doJob && job.erro) return { chave: 'falhou', rotulo: 'Falhou', erro: emPalavras(job.erro) };
  // A failed search keeps its state and message on its entry, after a reload
  // and after the next job alike.
  if (p.situacao === 'falhou') {
    return { chave: 'falhou', rotulo: 'Falhou', erro: emPalavras(p.erro || 'A pesquisa falhou.') };
  }
  // A search whose job never finished: the server settles it and says why in
  // its "erro" (a copy of an older index may still say "lendo").
  if (p.situacao === 'lendo' || p.erro) {
    return {
      chave: 'interrompida', rotulo: 'Interrompida',
      explicacao: p.erro ? emPalavras(p.erro)
        : 'O programa foi fechado enquanto esta pesquisa lia o cadastro. Comece-a de novo.',
    };
  }
  if (p.situacao === 'sem resultado') {
    return { chave: 'sem-resultado', rotulo: 'Sem resultado', explicacao: 'Nenhuma empresa passou pelos filtros desta pesquisa.' };
  }
  if (p.situacao === 'pronta') return { chave: 'pronta', rotulo: 'Pronta' };
  return { chave: 'outra', rotulo: String(p.situacao || '') };
}

function temFila(p) {
  return p.situacao === 'pronta' && Number(p.empresas) > 0;
}

function desenharPesquisas(resumo) {
  const lista = $('lista-pesquisas');
  limpar(lista);
  const itens = pesquisas();
  $('pesquisas-vazia').hidden = itens.length > 0;
  const job = resumo && resumo.job ? resumo.job : {};
  for (const p of itens) {
    if (!p || typeof p !== 'object') continue;
    lista.appendChild(cartao(p, resumo, job));
  }
}

function cartao(p, resumo, job) {
  const id = String(p.id || '');
  const aberta = resumo.aberta && id === resumo.aberta;
  const sit = situacaoDe(p, job);
  const li = el('li', null, 'pesquisa');
  li.dataset.id = id;
  li.dataset.situacao = sit.chave;
  if (aberta) li.classList.add('pesquisa-aberta');

  const cabeca = el('div', null, 'pesquisa-cabeca');
  cabeca.appendChild(el('h3', p.nome || '(sem nome)', 'pesquisa-nome'));
  const selos = el('div', null, 'selos');
  if (aberta) selos.appendChild(selo('Aberta', 'selo-aberta'));
  selos.appendChild(selo(sit.rotulo, 'situacao-' + sit.chave));
  cabeca.appendChild(selos);
  li.appendChild(cabeca);

  const codigos = Array.isArray(p.cnaes) ? p.cnaes.map(String) : [];
  const portes = Array.isArray(p.portes) ? p.portes.map((c) => PORTE_ROTULO[c] || String(c)) : [];
  const meta = [
    `${p.uf || ''} · até ${p.limite ?? '?'} empresas`,
    `Atividades: ${codigos.length ? codigos.map(formatarCnae).join(', ') : 'segurança privada (padrão)'}`,
    portes.length ? `Portes: ${portes.join(', ')}` : '',
    p.competencia ? `Cadastro de ${formatarCompetencia(p.competencia)}` : '',
    p.criado_em ? `Criada em ${formatarInstante(p.criado_em)}` : '',
    p.dono ? `Pedida por ${p.dono === sessao.email ? 'você' : p.dono}` : '',
  ].filter(Boolean);
  const linhaMeta = el('p', null, 'pesquisa-meta');
  meta.forEach((m, i) => {
    if (i) linhaMeta.appendChild(el('span', ' · ', 'separador'));
    linhaMeta.appendChild(el('span', m));
  });
  li.appendChild(linhaMeta);

  if (sit.chave !== 'lendo') {
    const n = Number(p.empresas) || 0;
    const empresas = el('p', null, 'pesquisa-empresas');
    empresas.appendChild(el('strong', String(n)));
    empresas.appendChild(document.createTextNode(n === 1 ? ' empresa' : ' empresas'));
    li.appendChild(empresas);
  }
  if (sit.erro) {
    const caixa = el('div', sit.erro, 'caixa-erro');
    caixa.setAttribute('role', 'alert');
    li.appendChild(caixa);
  } else if (sit.explicacao) {
    li.appendChild(el('p', sit.explicacao, 'dica'));
  }

  if (temFila(p)) {
    const graficos = el('div', null, 'pesquisa-graficos');
    graficos.dataset.graficos = id;
    desenharGraficos(graficos, p);
    li.appendChild(graficos);
  }

  const acoes = el('div', null, 'acoes');
  if (temFila(p)) {
    if (aberta) {
      const ver = el('button', 'Ver fila', 'botao botao-pequeno botao-primario');
      ver.type = 'button';
      ver.addEventListener('click', () => mostrarVista('fila', true));
      acoes.appendChild(ver);
    } else {
      const abrir = el('button', 'Abrir', 'botao botao-pequeno botao-primario');
      abrir.type = 'button';
      abrir.setAttribute('aria-label', `Abrir a fila de ${p.nome || 'pesquisa'}`);
      abrir.addEventListener('click', () => abrirDoCartao(id, abrir));
      acoes.appendChild(abrir);
    }
  }
  if (sit.chave === 'falhou' && p.situacao === 'falhou') {
    const repetir = el('button', 'Tentar de novo', 'botao botao-pequeno botao-primario');
    repetir.type = 'button';
    repetir.dataset.acao = 'repetir';
    repetir.setAttribute('aria-label', `Tentar de novo a pesquisa ${p.nome || ''}`.trim());
    repetir.disabled = Boolean(job.rodando) && !resumo.fila;
    repetir.addEventListener('click', () => repetirDoCartao(id, repetir));
    acoes.appendChild(repetir);
  }
  // A search that failed before any result wrote no report either.
  if (sit.chave !== 'lendo' && sit.chave !== 'interrompida' && p.situacao !== 'falhou') {
    const relatorio = el('button', 'Relatório', 'botao botao-pequeno');
    relatorio.type = 'button';
    relatorio.setAttribute('aria-label', `Relatório da rodada de ${p.nome || 'pesquisa'}`);
    relatorio.addEventListener('click', () => mostrarVista('relatorio', true, { id }));
    acoes.appendChild(relatorio);
  }
  // The library-row actions slot: feature modules add their buttons here.
  chamar('acoesPesquisa', 'desenhar', { pesquisa: p, resumo, acoes, recarregar: carregarPesquisas });
  if (acoes.childElementCount) li.appendChild(acoes);
  return li;
}

// ---------------------------------------------------------------- pictures

function desenharGraficos(alvo, p) {
  limpar(alvo);
  const guardada = estado.filas.get(p.id);
  if (!guardada) {
    alvo.appendChild(el('p', 'Carregando o resumo…', 'dica'));
    return;
  }
  if (guardada.erro) {
    alvo.appendChild(el('p', guardada.erro, 'dica'));
    return;
  }
  const empresas = guardada.empresas;
  alvo.appendChild(figuraStatus(empresas));
  const mais = el('details', null, 'pesquisa-mais');
  mais.appendChild(el('summary', 'Municípios e portes'));
  const par = el('div', null, 'graficos-par');
  par.appendChild(figuraBarras('Municípios com mais empresas', maisFrequentes(empresas, 'municipio', 5)));
  par.appendChild(figuraBarras('Portes', maisFrequentes(empresas, 'porte', 4)));
  mais.appendChild(par);
  alvo.appendChild(mais);
}

// Reads, one at a time, the queues the pictures need and have not got.
async function buscarFilas() {
  // The pictures are read when the library is shown: a queue of thousands
  // is not read twice while the person reviews it.
  if (estado.buscandoFilas || vistaAtual() !== 'pesquisas') return;
  estado.buscandoFilas = true;
  try {
    for (;;) {
      const falta = pesquisas().find((p) => p && temFila(p) && !estado.filas.has(p.id));
      if (!falta) break;
      try {
        const pacote = await api('GET', '/api/pesquisas/empresas?id=' + encodeURIComponent(falta.id), undefined,
          { cache: 'no-cache' });
        estado.filas.set(falta.id, { empresas: Array.isArray(pacote.empresas) ? pacote.empresas : [] });
      } catch (e) {
        if (e.status === 401) return;
        estado.filas.set(falta.id, { erro: `Resumo indisponível: ${e.message}` });
      }
      const alvo = document.querySelector(`[data-graficos="${CSS.escape(falta.id)}"]`);
      if (alvo) desenharGraficos(alvo, falta);
    }
  } finally {
    estado.buscandoFilas = false;
  }
}

// Opens search `id` (its queue becomes the queue) and shows the queue.
// Throws FalhaApi when the server refuses.
export async function abrirPesquisa(id) {
  const resumo = await api('POST', '/api/pesquisas/abrir', { id });
  esquecerSelecao();
  aplicarResumo(resumo);
  mostrarVista('fila', true);
}

async function abrirDoCartao(id, botao) {
  botao.disabled = true;
  mostrarErro($('biblioteca-erro'), '');
  try {
    await abrirPesquisa(id);
  } catch (e) {
    if (e.status === 401) return;
    botao.disabled = false;
    mostrarErro($('biblioteca-erro'), e.message);
  }
}

// Starts the same request as the failed search `id` again (a new search of
// the library); the list then follows the new job.
async function repetirDoCartao(id, botao) {
  botao.disabled = true;
  mostrarErro($('biblioteca-erro'), '');
  try {
    aplicarResumo(await api('POST', '/api/pesquisas/repetir', { id }));
  } catch (e) {
    if (e.status === 401) return;
    botao.disabled = false;
    mostrarErro($('biblioteca-erro'), e.message);
  }
}

export function ligarPesquisas() {
  registrarVista('pesquisas', {
    mostrar: () => {
      // Reviews change while the person works: the pictures are read again.
      estado.filas.clear();
      carregarPesquisas();
    },
  });
}
