// "Never the same company twice" in the desk: the companies of the open
// search already reviewed in another search of the library (GET
// /api/memoria) show where and how ("já revisada em Segurança no RS: apta —
// ligar em março") in the detail and a mark in their row, and the queue can
// hide them so the seller works only companies nobody has touched.

import { $, api, el, rotuloStatus } from './comum.js';
import {
  registrarAcaoDetalhe, registrarBarraFila, registrarFiltroFila, registrarMarcaLinha,
} from './extensoes.js';

const CHAVE_ESCONDER = 'quorvi.esconderRevisadas';

const estado = {
  memoria: {},   // cnpj -> [{ pesquisa, nome, status, nota, atualizado_em }]
  esconder: false,
  pedido: 0,     // the newest reading, so an older answer never wins
  fila: null,
};

function revisoesDe(cnpj) {
  const lista = estado.memoria[cnpj];
  return Array.isArray(lista) ? lista : [];
}

// "já revisada em Segurança no RS: apta — ligar em março"
function frase(r) {
  const nota = String(r.nota || '').trim();
  return `já revisada em ${String(r.nome || r.pesquisa || '')}: ${rotuloStatus(String(r.status || ''))}` +
    (nota ? ` — ${nota}` : '');
}

async function carregar(fila) {
  const pedido = ++estado.pedido;
  let memoria = {};
  try {
    const resposta = await api('GET', '/api/memoria');
    if (resposta && typeof resposta === 'object' && !Array.isArray(resposta)) memoria = resposta;
  } catch (e) {
    memoria = {}; // without the memory the queue works as before
  }
  if (pedido !== estado.pedido) return;
  estado.memoria = memoria;
  atualizarBarra();
  fila.redesenhar();
}

function atualizarBarra() {
  const n = Object.keys(estado.memoria).filter((c) => revisoesDe(c).length).length;
  const caixa = $('memoria-esconder-caixa');
  if (!caixa) return;
  caixa.hidden = n === 0;
  $('memoria-conta').textContent = String(n);
}

registrarBarraFila({
  montar({ barra, fila }) {
    estado.fila = fila;
    try {
      estado.esconder = window.localStorage.getItem(CHAVE_ESCONDER) === '1';
    } catch (e) {
      estado.esconder = false;
    }
    const rotulo = el('label', null, 'caixa-marcar memoria-esconder');
    rotulo.id = 'memoria-esconder-caixa';
    rotulo.title = 'Empresas que já têm revisão em outra pesquisa da biblioteca';
    rotulo.hidden = true;
    const caixa = document.createElement('input');
    caixa.type = 'checkbox';
    caixa.id = 'memoria-esconder';
    caixa.checked = estado.esconder;
    caixa.addEventListener('change', () => {
      estado.esconder = caixa.checked;
      try {
        window.localStorage.setItem(CHAVE_ESCONDER, caixa.checked ? '1' : '0');
      } catch (e) {
        // the choice lasts this page only
      }
      fila.redesenhar();
    });
    rotulo.appendChild(caixa);
    // One text item, so the label's spacing does not split the count from its brackets.
    const texto = el('span');
    const conta = el('span', '0');
    conta.id = 'memoria-conta';
    texto.append('Esconder já revisadas em outras pesquisas (', conta, ')');
    rotulo.appendChild(texto);
    barra.appendChild(rotulo);
  },
  aoCarregar({ fila }) {
    carregar(fila);
  },
});

registrarFiltroFila({
  oculta(empresa) {
    return estado.esconder && revisoesDe(String(empresa.cnpj || '')).length > 0;
  },
});

registrarMarcaLinha({
  marcar(empresa) {
    const lista = revisoesDe(String(empresa.cnpj || ''));
    if (!lista.length) return null;
    const m = el('span', 'já revisada', 'marca-memoria');
    m.title = lista.map(frase).join('\n');
    return m;
  },
});

// Under the company's name, beside the other actions: the first thing the
// seller reads before calling.
registrarAcaoDetalhe({
  desenhar({ empresa, acoes }) {
    const lista = revisoesDe(String(empresa.cnpj || ''));
    if (!lista.length) return;
    const caixa = el('div', null, 'memoria-detalhe');
    caixa.id = 'memoria-detalhe';
    caixa.setAttribute('role', 'note');
    for (const r of lista) caixa.appendChild(el('p', frase(r), 'memoria-frase'));
    acoes.appendChild(caixa);
  },
});
