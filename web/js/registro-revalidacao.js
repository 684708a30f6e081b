// A company's revalidation record (GET /api/revalidar) drawn for people:
// the registration status now, the fields in which the queue and the
// register differ (queue value beside the register's value), the current
// facts, the partners and the secondary activities. Everything in the record
// comes from an outside service: it is put into the page as text only.

import {
  el, formatarCnae, formatarData, formatarMoeda, formatarTelefone, linkExterno, selo, semAcento,
} from './comum.js';

const ROTULO_CAMPO = {
  telefone: 'Telefone',
  cnae: 'Atividade principal (CNAE)',
  situacao: 'Situação cadastral',
  razao_social: 'Razão social',
};

// How each side of a difference reads: the queue keeps its own writing; the
// register sends bare digits for phone and activity.
function valorDivergente(campo, valor) {
  const v = String(valor ?? '');
  if (campo === 'telefone') return formatarTelefone(v);
  if (campo === 'cnae') return formatarCnae(v);
  return v;
}

// The register's share capital arrives as a number (150000.5) or a text.
function capital(valor) {
  if (typeof valor === 'number' && Number.isFinite(valor) && valor >= 0) return formatarMoeda(valor.toFixed(2));
  return formatarMoeda(String(valor ?? ''));
}

function simNao(valor) {
  if (valor === true) return 'Sim';
  if (valor === false) return 'Não';
  if (valor === null || valor === undefined || valor === '') return '';
  return String(valor);
}

function texto(valor) {
  return valor === null || valor === undefined ? '' : String(valor);
}

function situacaoSelo(situacao) {
  const s = texto(situacao).trim();
  if (!s) return selo('não informada', 'situacao-ausente');
  return selo(s, semAcento(s) === 'ativa' ? 'situacao-ativa' : 'situacao-alerta');
}

function divergencias(lista) {
  const bloco = el('div', null, 'divergencias');
  if (!lista.length) {
    bloco.classList.add('divergencias-nenhuma');
    bloco.appendChild(el('p', '✓ Telefone, atividade, situação e razão social da fila conferem com a Receita.'));
    return bloco;
  }
  bloco.setAttribute('role', 'group');
  const n = lista.length;
  bloco.appendChild(el('h5', n === 1 ? 'Um dado da fila mudou na Receita' : `${n} dados da fila mudaram na Receita`,
    'divergencias-titulo'));
  const tabela = el('table', null, 'tabela tabela-divergencias');
  const cab = el('tr');
  for (const t of ['Dado', 'Na fila', 'Na Receita agora']) {
    const th = el('th', t);
    th.scope = 'col';
    cab.appendChild(th);
  }
  const thead = el('thead');
  thead.appendChild(cab);
  tabela.appendChild(thead);
  const corpo = el('tbody');
  for (const d of lista) {
    if (!d || typeof d !== 'object') continue;
    const campo = texto(d.campo);
    const tr = el('tr', null, 'divergente');
    tr.dataset.campo = campo;
    const th = el('th', ROTULO_CAMPO[campo] || campo);
    th.scope = 'row';
    tr.appendChild(th);
    tr.appendChild(el('td', valorDivergente(campo, d.local), 'valor-local'));
    tr.appendChild(el('td', valorDivergente(campo, d.atual), 'valor-atual'));
    corpo.appendChild(tr);
  }
  tabela.appendChild(corpo);
  bloco.appendChild(tabela);
  return bloco;
}

function fatos(r) {
  const dl = el('dl', null, 'registro-fatos');
  const par = (rotulo, valor) => {
    const item = el('div');
    item.appendChild(el('dt', rotulo));
    const dd = el('dd', valor || 'não informado');
    if (!valor) dd.classList.add('campo-ausente');
    item.appendChild(dd);
    dl.appendChild(item);
  };
  par('Capital social', capital(r.capital_social));
  par('Início das atividades', formatarData(texto(r.data_inicio)));
  par('Data da situação', formatarData(texto(r.data_situacao)));
  par('Simples Nacional', simNao(r.simples));
  par('MEI', simNao(r.mei));
  return dl;
}

function socios(lista) {
  const bloco = el('div', null, 'registro-secao');
  bloco.appendChild(el('h5', `Sócios na Receita (${lista.length})`));
  if (!lista.length) {
    bloco.appendChild(el('p', 'A Receita não lista sócios desta empresa.', 'dica'));
    return bloco;
  }
  const ul = el('ul', null, 'registro-lista socios');
  for (const s of lista) {
    if (!s || typeof s !== 'object') continue;
    const li = el('li');
    li.appendChild(el('strong', texto(s.nome) || '(sem nome)'));
    const extra = [texto(s.qualificacao), s.entrada ? `desde ${formatarData(texto(s.entrada))}` : '']
      .filter(Boolean).join(' · ');
    if (extra) li.appendChild(el('span', ` — ${extra}`, 'registro-detalhe'));
    ul.appendChild(li);
  }
  bloco.appendChild(ul);
  return bloco;
}

const ATIVIDADES_A_VISTA = 5;

function atividades(lista) {
  const bloco = el('div', null, 'registro-secao');
  bloco.appendChild(el('h5', `Atividades secundárias (${lista.length})`));
  if (!lista.length) {
    bloco.appendChild(el('p', 'Nenhuma atividade secundária.', 'dica'));
    return bloco;
  }
  const item = (a) => {
    const li = el('li');
    li.appendChild(el('span', formatarCnae(texto(a.codigo)), 'registro-codigo'));
    li.appendChild(el('span', ' ' + texto(a.descricao)));
    return li;
  };
  const validas = lista.filter((a) => a && typeof a === 'object');
  const ul = el('ul', null, 'registro-lista atividades');
  for (const a of validas.slice(0, ATIVIDADES_A_VISTA)) ul.appendChild(item(a));
  bloco.appendChild(ul);
  if (validas.length > ATIVIDADES_A_VISTA) {
    const mais = el('details', null, 'registro-mais');
    mais.appendChild(el('summary', `Mais ${validas.length - ATIVIDADES_A_VISTA}`));
    const resto = el('ul', null, 'registro-lista atividades');
    for (const a of validas.slice(ATIVIDADES_A_VISTA)) resto.appendChild(item(a));
    mais.appendChild(resto);
    bloco.appendChild(mais);
  }
  return bloco;
}

// The record's body (the caller draws the heading, the time and the refresh).
export function desenharRevalidacao(r) {
  const corpo = el('div', null, 'registro registro-revalidacao');
  const situacao = el('p', null, 'registro-situacao');
  situacao.appendChild(el('span', 'Situação na Receita: '));
  situacao.appendChild(situacaoSelo(r.situacao));
  corpo.appendChild(situacao);
  corpo.appendChild(divergencias(Array.isArray(r.divergencias) ? r.divergencias : []));
  corpo.appendChild(fatos(r));
  corpo.appendChild(socios(Array.isArray(r.socios) ? r.socios : []));
  corpo.appendChild(atividades(Array.isArray(r.cnaes_secundarios) ? r.cnaes_secundarios : []));
  if (r.fonte) {
    const fonte = el('p', 'Fonte: ', 'dica registro-fonte');
    fonte.appendChild(linkExterno(texto(r.fonte), r.fonte));
    corpo.appendChild(fonte);
  }
  return corpo;
}
