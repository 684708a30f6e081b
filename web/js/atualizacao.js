// Month to month. On each finished search of the library: "Atualizar" runs
// it again, with the same parameters, on the newest competence of the
// register (POST /api/pesquisas/atualizar), and "Abertas recentemente" starts
// a search of the companies of its state and activities opened in the last
// N days (30 unless changed), through the opening-date filter of POST
// /api/pesquisas.
//
// In the desk, when the open search is a refresh (its entry has "origem"):
// the rows of companies new this month and of those that changed carry a
// mark ("nova este mês", "mudou", the changes in its title), a filter shows
// only one kind, and "Saíram" lists the reviewed companies that left, with
// their last review, so nobody calls a closed company (GET /api/diferencas,
// GET /api/sairam).

import {
  $, api, el, formatarCnpj, formatarCompetencia, limpar, rotuloStatus, valorParaPessoas,
} from './comum.js';
import {
  registrarAcaoDetalhe, registrarAcaoPesquisa, registrarBarraFila, registrarFiltroFila, registrarMarcaLinha,
} from './extensoes.js';

const DIAS_PADRAO = 30;

const ROTULO_CAMPO = {
  telefone: 'Telefone', email: 'E-mail', endereco: 'Endereço', municipio: 'Município',
  porte: 'Porte', socio_nome: 'Sócio', capital_social: 'Capital social',
};

// "Telefone: (51) 3333-4444 → (51) 3333-5555", each value as the desk shows it.
function mudanca(c) {
  const antes = valorParaPessoas(c.campo, c.antes) || '—';
  const depois = valorParaPessoas(c.campo, c.depois) || '—';
  return `${ROTULO_CAMPO[c.campo] || c.campo}: ${antes} → ${depois}`;
}

const estado = {
  id: '',                // the open search the marks belong to
  novas: new Set(),
  mudaram: new Map(),    // cnpj -> [{ campo, antes, depois }]
  sairam: [],            // reviewed companies that left
  anterior: '',          // the competence of the search it was refreshed from
  filtro: '',            // '', 'novas' or 'mudaram'
  pedido: 0,
};

// "AAAA-MM-DD" of the local day `dias` days before today.
function diasAtras(dias, hoje = new Date()) {
  const d = new Date(hoje.getFullYear(), hoje.getMonth(), hoje.getDate() - dias);
  const dois = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${dois(d.getMonth() + 1)}-${dois(d.getDate())}`;
}

function prontaParaComparar(p) {
  return p && p.situacao === 'pronta';
}

// ---------------------------------------------------------------- library

function erroNaLinha(acoes, texto) {
  let caixa = acoes.querySelector('.atualizacao-erro');
  if (!caixa) {
    caixa = el('span', '', 'atualizacao-erro');
    caixa.setAttribute('role', 'alert');
    acoes.appendChild(caixa);
  }
  caixa.textContent = texto;
}

registrarAcaoPesquisa({
  desenhar({ pesquisa: p, resumo, acoes, recarregar }) {
    if (!prontaParaComparar(p)) return;
    const ocupado = Boolean(resumo && resumo.job && resumo.job.rodando);

    const atualizar = el('button', 'Atualizar', 'botao botao-pequeno');
    atualizar.type = 'button';
    atualizar.dataset.acao = 'atualizar';
    atualizar.title = 'Refaz esta pesquisa na competência mais nova do cadastro e compara';
    atualizar.disabled = ocupado;
    atualizar.addEventListener('click', async () => {
      atualizar.disabled = true;
      try {
        await api('POST', '/api/pesquisas/atualizar', { id: p.id });
        recarregar();
      } catch (e) {
        atualizar.disabled = false;
        erroNaLinha(acoes, e.message);
      }
    });
    acoes.appendChild(atualizar);

    const cnaes = Array.isArray(p.cnaes) ? p.cnaes : [];
    const grupo = el('span', null, 'abertas-recentes');
    const dias = document.createElement('input');
    dias.type = 'number';
    dias.min = '1';
    dias.max = '3650';
    dias.value = String(DIAS_PADRAO);
    dias.className = 'abertas-dias';
    dias.setAttribute('aria-label', 'Dias');
    const abertas = el('button', 'Abertas recentemente', 'botao botao-pequeno');
    abertas.type = 'button';
    abertas.dataset.acao = 'abertas';
    abertas.disabled = ocupado || cnaes.length === 0;
    abertas.title = cnaes.length
      ? 'Nova pesquisa das empresas abertas nos últimos dias, no mesmo estado e atividades'
      : 'Esta pesquisa não registra suas atividades';
    abertas.addEventListener('click', async () => {
      const n = Math.floor(Number(dias.value));
      if (!Number.isFinite(n) || n < 1) {
        erroNaLinha(acoes, 'Informe quantos dias (1 ou mais).');
        return;
      }
      abertas.disabled = true;
      const nome = `Abertas em ${n} dias: ${String(p.nome || '')}`.slice(0, 80);
      try {
        await api('POST', '/api/pesquisas', {
          nome, uf: p.uf, limite: p.limite, cnaes, portes: p.portes, abertura_desde: diasAtras(n),
        });
        recarregar();
      } catch (e) {
        abertas.disabled = false;
        erroNaLinha(acoes, e.message);
      }
    });
    grupo.append(abertas, dias, el('span', 'dias', 'dica'));
    acoes.appendChild(grupo);

    if (p.origem) {
      acoes.appendChild(el('span',
        `atualização de ${p.competencia_origem || '?'} para ${p.competencia || '?'}`, 'dica atualizacao-origem'));
    }
  },
});

// ---------------------------------------------------------------- desk

function desenharBarra() {
  const caixa = $('atualizacao-barra');
  if (!caixa) return;
  const comparada = Boolean(estado.id);
  caixa.hidden = !comparada;
  if (!comparada) return;
  const filtro = $('atualizacao-filtro');
  filtro.options[1].textContent = `Nova este mês (${estado.novas.size})`;
  filtro.options[2].textContent = `Mudou (${estado.mudaram.size})`;
  filtro.value = estado.filtro;

  const saidas = $('atualizacao-sairam');
  saidas.hidden = estado.sairam.length === 0;
  $('atualizacao-sairam-conta').textContent = String(estado.sairam.length);
  const lista = $('atualizacao-sairam-lista');
  limpar(lista);
  for (const s of estado.sairam) {
    const item = el('li', null, 'saiu');
    item.dataset.cnpj = String(s.cnpj || '');
    item.appendChild(el('strong', String(s.razao_social || formatarCnpj(String(s.cnpj || '')))));
    item.appendChild(el('span', ` ${formatarCnpj(String(s.cnpj || ''))}`, 'dica'));
    item.appendChild(el('div', String(s.motivo || ''), 'saiu-motivo'));
    const nota = String(s.nota || '').trim();
    item.appendChild(el('div', `última revisão: ${rotuloStatus(String(s.status || ''))}${nota ? ` — ${nota}` : ''}`,
      'saiu-revisao'));
    lista.appendChild(item);
  }
}

async function carregar(fila) {
  const pedido = ++estado.pedido;
  const pacote = fila.pacote() || {};
  const p = pacote.pesquisa;
  const id = p && p.origem && typeof p.id === 'string' ? p.id : '';
  let novas = new Set();
  let mudaram = new Map();
  let sairam = [];
  if (id) {
    try {
      const d = await api('GET', `/api/diferencas?id=${encodeURIComponent(id)}`);
      novas = new Set(Array.isArray(d.novas) ? d.novas : []);
      mudaram = new Map((Array.isArray(d.mudaram) ? d.mudaram : []).map((m) => [m.cnpj, m.campos || []]));
      const s = await api('GET', `/api/sairam?id=${encodeURIComponent(id)}`);
      sairam = Array.isArray(s.sairam) ? s.sairam : [];
    } catch (e) {
      // a refresh still running, or its diff lost: the desk works as before
    }
  }
  if (pedido !== estado.pedido) return;
  if (id !== estado.id) estado.filtro = '';
  estado.id = id;
  estado.novas = novas;
  estado.mudaram = mudaram;
  estado.sairam = sairam;
  estado.anterior = id ? String(p.competencia_origem || '') : '';
  desenharBarra();
  fila.redesenhar();
}

registrarBarraFila({
  montar({ barra, fila }) {
    const caixa = el('span', null, 'atualizacao-barra');
    caixa.id = 'atualizacao-barra';
    caixa.hidden = true;
    // Beside the team's "Pessoa", each filter says what it sorts out.
    const rotulo = el('label', null, 'filtro-rotulo');
    rotulo.htmlFor = 'atualizacao-filtro';
    rotulo.appendChild(el('span', 'Mudança no mês', 'filtro-rotulo-texto'));
    const filtro = document.createElement('select');
    filtro.id = 'atualizacao-filtro';
    for (const [valor, texto] of [['', 'Todas'], ['novas', 'Nova este mês'], ['mudaram', 'Mudou']]) {
      const o = document.createElement('option');
      o.value = valor;
      o.textContent = texto;
      filtro.appendChild(o);
    }
    filtro.addEventListener('change', () => {
      estado.filtro = filtro.value;
      fila.redesenhar();
    });
    const saidas = el('details', null, 'atualizacao-sairam');
    saidas.id = 'atualizacao-sairam';
    saidas.hidden = true;
    const resumo = el('summary');
    const conta = el('span', '0');
    conta.id = 'atualizacao-sairam-conta';
    resumo.append('Saíram (', conta, ')');
    saidas.appendChild(resumo);
    const lista = el('ul', null, 'lista-sairam');
    lista.id = 'atualizacao-sairam-lista';
    saidas.appendChild(lista);
    // The list opens leftwards from its button; where that would leave the
    // screen (a phone, the button near the left edge) it moves right.
    saidas.addEventListener('toggle', () => {
      lista.style.transform = '';
      if (!saidas.open) return;
      const margem = 8;
      const r = lista.getBoundingClientRect();
      const desvio = r.left < margem ? margem - r.left
        : (r.right > window.innerWidth - margem ? window.innerWidth - margem - r.right : 0);
      if (desvio) lista.style.transform = `translateX(${Math.round(desvio)}px)`;
    });
    rotulo.appendChild(filtro);
    caixa.append(rotulo, saidas);
    barra.appendChild(caixa);
  },
  aoCarregar({ fila }) {
    carregar(fila);
  },
});

registrarFiltroFila({
  oculta(empresa) {
    const cnpj = String(empresa.cnpj || '');
    if (estado.filtro === 'novas') return !estado.novas.has(cnpj);
    if (estado.filtro === 'mudaram') return !estado.mudaram.has(cnpj);
    return false;
  },
});

registrarMarcaLinha({
  marcar(empresa) {
    const cnpj = String(empresa.cnpj || '');
    if (estado.novas.has(cnpj)) return el('span', 'nova este mês', 'marca-atualizacao marca-nova-mes');
    const campos = estado.mudaram.get(cnpj);
    if (!campos) return null;
    const m = el('span', 'mudou', 'marca-atualizacao marca-mudou');
    m.title = campos.map(mudanca).join('\n');
    return m;
  },
});

// What changed, under the company's name in the detail (on the phone too,
// where no tooltip shows): the seller reads it before calling.
registrarAcaoDetalhe({
  desenhar({ empresa, acoes }) {
    const cnpj = String(empresa.cnpj || '');
    const desde = estado.anterior ? ` desde ${formatarCompetencia(estado.anterior)}` : '';
    if (estado.novas.has(cnpj)) {
      const caixa = el('div', null, 'atualizacao-detalhe');
      caixa.id = 'atualizacao-detalhe';
      caixa.setAttribute('role', 'note');
      caixa.appendChild(el('p', `Empresa nova este mês: não estava na pesquisa anterior${desde}.`,
        'atualizacao-detalhe-titulo'));
      acoes.appendChild(caixa);
      return;
    }
    const campos = estado.mudaram.get(cnpj);
    if (!campos || !campos.length) return;
    const caixa = el('div', null, 'atualizacao-detalhe');
    caixa.id = 'atualizacao-detalhe';
    caixa.setAttribute('role', 'note');
    caixa.appendChild(el('p', `Mudou no cadastro${desde}:`, 'atualizacao-detalhe-titulo'));
    const lista = el('ul', null, 'atualizacao-mudancas');
    for (const c of campos) lista.appendChild(el('li', mudanca(c)));
    caixa.appendChild(lista);
    acoes.appendChild(caixa);
  },
});
