// The review queue view: the companies of the open search (GET
// /api/empresas), the counts per status, the filters, the list, and the
// recording of reviews (POST /api/revisao). The detail is drawn by
// detalhe.js; feature modules add marks to the rows and tools to the bar.

import {
  $, NOTA_MAXIMO, api, cortar, el, formatarCnpj, formatarData, formatarInstante,
  limpar, mensagem, mostrarErro, rotuloStatus, selo, semAcento, statusDe,
} from './comum.js';
import { ajustarSalvarNota, atualizarContador, desenharDetalhe, limparDetalhe } from './detalhe.js';
import { chamar } from './extensoes.js';
import { registrarVista } from './vistas.js';

const estado = {
  pacote: null,    // last GET /api/empresas answer
  selecionada: '', // CNPJ of the company shown in the detail
};

// What feature modules may use of the queue (given to every queue hook).
export const fila = {
  pacote: () => estado.pacote,
  empresas,
  selecionada: () => empresas().find((e) => e.cnpj === estado.selecionada) || null,
  selecionar: (cnpj) => selecionar(cnpj),
  recarregar: () => carregarFila(),
  redesenhar: () => desenharFila(),
};

export async function carregarFila() {
  try {
    estado.pacote = await api('GET', '/api/empresas');
    mostrarErro($('aviso-global'), '');
  } catch (e) {
    if (e.status === 401) return;
    mostrarErro($('aviso-global'), e.message);
    estado.pacote = { competencia: '', coletado_em: '', empresas: [], total: 0 };
  }
  chamar('barraFila', 'aoCarregar', { barra: $('fila-barra-extensoes'), fila });
  desenharFila();
}

// Forgets the selection (another search was opened).
export function esquecerSelecao() {
  estado.selecionada = '';
}

function empresas() {
  return (estado.pacote && Array.isArray(estado.pacote.empresas)) ? estado.pacote.empresas : [];
}

function filtradas() {
  const status = $('filtro-status').value;
  const termo = semAcento($('filtro-texto').value.trim());
  const termoDigitos = termo.replace(/\D/g, '');
  return empresas().filter((e) => {
    if (status && statusDe(e) !== status) return false;
    if (!termo) return true;
    const alvo = semAcento([e.razao_social, e.nome_fantasia, e.municipio, e.socio_nome, e.email,
      e.telefone, e.cnae, e.cnae_descricao].join(' '));
    if (alvo.includes(termo)) return true;
    return termoDigitos.length >= 3 && String(e.cnpj || '').includes(termoDigitos);
  });
}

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
  const filtro = $('filtro-status').value;
  for (const b of document.querySelectorAll('.contagem')) {
    b.classList.toggle('contagem-ativa', b.dataset.status === filtro);
    b.setAttribute('aria-pressed', b.dataset.status === filtro ? 'true' : 'false');
  }

  const corpo = $('lista-empresas');
  limpar(corpo);
  const lista = filtradas();
  for (const e of lista) corpo.appendChild(linhaEmpresa(e));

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

  const atual = empresas().find((e) => e.cnpj === estado.selecionada);
  if (atual) {
    desenharDetalhe(atual, false, fila);
  } else {
    estado.selecionada = '';
    limparDetalhe();
  }
}

function linhaEmpresa(e) {
  const tr = document.createElement('tr');
  tr.className = 'linha-empresa';
  tr.tabIndex = 0;
  tr.dataset.cnpj = e.cnpj || '';
  if (e.cnpj === estado.selecionada) {
    tr.classList.add('linha-selecionada');
    tr.setAttribute('aria-selected', 'true');
  }

  const nome = document.createElement('td');
  nome.appendChild(el('div', e.razao_social || '(sem razão social)', 'linha-titulo'));
  const sub = [formatarCnpj(e.cnpj), e.nome_fantasia].filter(Boolean).join(' · ');
  nome.appendChild(el('div', sub, 'linha-sub'));
  tr.appendChild(nome);
  tr.appendChild(el('td', e.municipio || '', 'col-opcional'));
  tr.appendChild(el('td', e.porte || '', 'col-opcional'));
  const ader = document.createElement('td');
  if (e.aderencia) ader.appendChild(selo(e.aderencia, 'aderencia-' + semAcento(e.aderencia)));
  tr.appendChild(ader);
  const st = document.createElement('td');
  st.appendChild(selo(rotuloStatus(statusDe(e)), 'status-' + statusDe(e)));
  // The per-row marks slot: feature modules mark companies here.
  const marcas = el('span', null, 'marcas');
  for (const m of chamar('marcasLinha', 'marcar', e, fila)) {
    if (m instanceof Node) marcas.appendChild(m);
    else if (m) marcas.appendChild(el('span', String(m), 'marca'));
  }
  if (marcas.childElementCount) st.appendChild(marcas);
  tr.appendChild(st);

  const escolher = () => selecionar(e.cnpj);
  tr.addEventListener('click', escolher);
  tr.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter' || ev.key === ' ') {
      ev.preventDefault();
      escolher();
    }
  });
  return tr;
}

function selecionar(cnpj) {
  estado.selecionada = cnpj;
  for (const tr of document.querySelectorAll('.linha-empresa')) {
    const sim = tr.dataset.cnpj === cnpj;
    tr.classList.toggle('linha-selecionada', sim);
    if (sim) tr.setAttribute('aria-selected', 'true');
    else tr.removeAttribute('aria-selected');
  }
  const e = empresas().find((x) => x.cnpj === cnpj);
  if (e) {
    desenharDetalhe(e, true, fila);
    // On narrow screens the detail sits below the list: bring it into view.
    if (window.matchMedia('(max-width: 1000px)').matches) {
      $('detalhe').scrollIntoView({ block: 'start' });
    }
  }
}

async function salvarRevisao(status) {
  const cnpj = estado.selecionada;
  const empresa = empresas().find((x) => x.cnpj === cnpj);
  if (!empresa) return;
  const alvoStatus = status || statusDe(empresa);
  const nota = cortar($('nota').value, NOTA_MAXIMO);
  const botoes = document.querySelectorAll('.revisao button');
  botoes.forEach((b) => { b.disabled = true; });
  mensagem($('revisao-msg'), 'Salvando…');
  mostrarErro($('revisao-erro'), '');
  try {
    await api('POST', '/api/revisao', { cnpj, status: alvoStatus, nota });
    // The server holds the truth: read the queue again and show it.
    estado.pacote = await api('GET', '/api/empresas');
    desenharFila();
    mensagem($('revisao-msg'), alvoStatus === 'nova' ? 'Revisão desfeita.' : 'Revisão salva.', 'ok');
  } catch (e) {
    if (e.status === 401) return;
    mensagem($('revisao-msg'), '');
    mostrarErro($('revisao-erro'), e.message);
  } finally {
    botoes.forEach((b) => { b.disabled = false; });
    const atual = empresas().find((x) => x.cnpj === estado.selecionada);
    if (atual) ajustarSalvarNota(statusDe(atual));
  }
}

export function ligarFila() {
  $('filtro-status').addEventListener('change', desenharFila);
  $('filtro-texto').addEventListener('input', desenharFila);
  for (const b of document.querySelectorAll('.contagem')) {
    b.addEventListener('click', () => {
      $('filtro-status').value = b.dataset.status;
      desenharFila();
    });
  }
  for (const b of document.querySelectorAll('.botao-status')) {
    b.addEventListener('click', () => salvarRevisao(b.dataset.status));
  }
  $('salvar-nota').addEventListener('click', () => salvarRevisao(''));
  $('nota').addEventListener('input', atualizarContador);
  chamar('barraFila', 'montar', { barra: $('fila-barra-extensoes'), fila });
  registrarVista('fila', { mostrar: () => carregarFila() });
}
