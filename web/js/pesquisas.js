// The library view: the searches of the library (GET /api/pesquisas), the
// background job that a new search runs, and opening a search for review.
// Feature modules add actions to each search's row (library-row slot).

import {
  $, SITUACAO_ROTULO, api, el, formatarInstante, limpar, mensagem, mostrarErro, selo, semAcento,
} from './comum.js';
import { chamar } from './extensoes.js';
import { carregarFila, esquecerSelecao } from './fila.js';
import { mostrarVista, registrarVista, vistaAtual } from './vistas.js';

const INTERVALO_JOB_MS = 1500; // polling of GET /api/pesquisas while a job runs

const estado = {
  resumo: null,          // last GET /api/pesquisas answer
  rodandoAntes: false,   // whether the last summary showed a running job
  temporizadorJob: 0,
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
  desenharJob(job);
  desenharPesquisas(resumo);

  if (job.rodando) {
    estado.rodandoAntes = true;
    agendarJob();
  } else {
    pararJob();
    if (estado.rodandoAntes) {
      estado.rodandoAntes = false;
      const mudouAberta = !anterior || anterior.aberta !== resumo.aberta;
      if (mudouAberta || vistaAtual() === 'fila') carregarFila();
    }
  }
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

function entradaDoJob(job) {
  const lista = estado.resumo && Array.isArray(estado.resumo.pesquisas) ? estado.resumo.pesquisas : [];
  return lista.find((p) => p && p.id === job.id);
}

function desenharJob(job) {
  const log = Array.isArray(job.log) ? job.log : [];
  const caixa = $('job');
  const temAlgo = job.rodando || job.erro || log.length > 0;
  caixa.hidden = !temAlgo;
  const entrada = entradaDoJob(job);
  const nome = entrada && entrada.nome ? `“${entrada.nome}”` : 'a pesquisa';
  const estadoJob = $('job-estado');
  if (job.rodando) {
    estadoJob.textContent = `Lendo o cadastro para ${nome}…`;
    estadoJob.className = 'job-estado job-rodando';
  } else if (job.erro) {
    estadoJob.textContent = `A última pesquisa (${nome}) terminou com erro.`;
    estadoJob.className = 'job-estado job-falhou';
  } else {
    const fim = entrada ? ` ${SITUACAO_ROTULO[entrada.situacao] || entrada.situacao || ''}` : '';
    estadoJob.textContent = `Última pesquisa (${nome}) concluída.${fim ? ' Situação:' + fim + '.' : ''}`;
    estadoJob.className = 'job-estado job-concluido';
  }
  mostrarErro($('job-erro'), job.erro ? String(job.erro) : '');
  $('job-log').textContent = log.map(String).join('\n');
  $('job-log').hidden = log.length === 0;
  $('p-iniciar').disabled = !!job.rodando;
  if (job.rodando) mensagem($('form-msg'), 'Aguarde a pesquisa em andamento terminar.');
  else if ($('form-msg').textContent === 'Aguarde a pesquisa em andamento terminar.') mensagem($('form-msg'), '');
}

function desenharPesquisas(resumo) {
  const corpo = $('lista-pesquisas');
  limpar(corpo);
  const lista = resumo && Array.isArray(resumo.pesquisas) ? resumo.pesquisas : [];
  $('pesquisas-vazia').hidden = lista.length > 0;
  for (const p of lista) {
    if (!p || typeof p !== 'object') continue;
    const aberta = resumo.aberta && p.id === resumo.aberta;
    const tr = document.createElement('tr');
    tr.dataset.id = String(p.id || '');
    if (aberta) tr.classList.add('linha-aberta');

    const nome = document.createElement('td');
    nome.appendChild(el('div', p.nome || '(sem nome)', 'linha-titulo'));
    if (aberta) nome.appendChild(selo('Aberta', 'selo-aberta'));
    tr.appendChild(nome);
    tr.appendChild(el('td', p.uf || ''));
    tr.appendChild(el('td', p.limite === undefined ? '' : String(p.limite), 'col-opcional'));

    const ativ = el('td', null, 'col-opcional');
    const codigos = Array.isArray(p.cnaes) ? p.cnaes : [];
    ativ.textContent = codigos.length ? codigos.map(String).join(', ') : 'padrão (segurança)';
    if (!codigos.length) ativ.classList.add('campo-ausente');
    tr.appendChild(ativ);

    const sit = document.createElement('td');
    const situacao = String(p.situacao || '');
    sit.appendChild(selo(SITUACAO_ROTULO[situacao] || situacao, 'situacao-' + semAcento(situacao).replace(/\s+/g, '-')));
    tr.appendChild(sit);
    tr.appendChild(el('td', p.empresas === undefined ? '' : String(p.empresas), 'numero'));
    const criada = el('td', formatarInstante(p.criado_em), 'col-opcional');
    criada.title = String(p.criado_em || '');
    tr.appendChild(criada);

    const acoes = el('td', null, 'acoes');
    if (aberta) {
      const ver = el('button', 'Ver fila', 'botao botao-pequeno');
      ver.type = 'button';
      ver.addEventListener('click', () => mostrarVista('fila', true));
      acoes.appendChild(ver);
    } else {
      const abrir = el('button', 'Abrir', 'botao botao-pequeno botao-primario');
      abrir.type = 'button';
      if (situacao === 'lendo') {
        abrir.disabled = true;
        abrir.title = 'A pesquisa ainda está lendo o cadastro.';
      }
      abrir.addEventListener('click', () => abrirPesquisa(String(p.id || ''), abrir));
      acoes.appendChild(abrir);
    }
    // The library-row actions slot: feature modules add their buttons here.
    chamar('acoesPesquisa', 'desenhar', { pesquisa: p, resumo, acoes, recarregar: carregarPesquisas });
    tr.appendChild(acoes);
    corpo.appendChild(tr);
  }
}

async function abrirPesquisa(id, botao) {
  botao.disabled = true;
  mostrarErro($('biblioteca-erro'), '');
  try {
    const resumo = await api('POST', '/api/pesquisas/abrir', { id });
    aplicarResumo(resumo);
    esquecerSelecao();
    mostrarVista('fila', true);
  } catch (e) {
    if (e.status === 401) return;
    botao.disabled = false;
    mostrarErro($('biblioteca-erro'), e.message);
  }
}

export function ligarPesquisas() {
  registrarVista('pesquisas', { mostrar: () => carregarPesquisas() });
}
