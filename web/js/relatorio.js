// The run report of a search (GET /api/relatorio?id=...), shown as formatted
// text. The report is Markdown written by the run; it may hold values from
// the register, so it is never handed to the browser as markup: a small
// reader turns the Markdown the run writes (headings, lists, tables,
// paragraphs, `code` and **bold**) into elements filled with textContent.

import { $, api, el, limpar, mostrarErro } from './comum.js';
import { registrarVista } from './vistas.js';

// Inline pieces of one line: `code` and **bold**; everything else is text.
function emLinha(destino, texto) {
  const partes = String(texto).split(/(`[^`]+`|\*\*[^*]+\*\*)/);
  for (const p of partes) {
    if (!p) continue;
    if (p.startsWith('`') && p.endsWith('`') && p.length > 2) destino.appendChild(el('code', p.slice(1, -1)));
    else if (p.startsWith('**') && p.endsWith('**') && p.length > 4) destino.appendChild(el('strong', p.slice(2, -2)));
    else destino.appendChild(document.createTextNode(p));
  }
  return destino;
}

function celulas(linha) {
  let t = linha.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

const SEPARADOR = /^\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?$/;

// Markdown text -> a fragment of elements. Headings go one level down, as
// the page has its own h1.
function markdownParaElementos(texto) {
  const fragmento = document.createDocumentFragment();
  const linhas = String(texto).replace(/\r\n?/g, '\n').split('\n');
  let i = 0;
  while (i < linhas.length) {
    const linha = linhas[i];
    if (!linha.trim()) {
      i += 1;
      continue;
    }
    const titulo = /^(#{1,6})\s+(.*)$/.exec(linha);
    if (titulo) {
      fragmento.appendChild(emLinha(el('h' + Math.min(6, titulo[1].length + 1)), titulo[2]));
      i += 1;
      continue;
    }
    if (/^\s*[-*]\s+/.test(linha)) {
      const ul = el('ul');
      while (i < linhas.length && /^\s*[-*]\s+/.test(linhas[i])) {
        const item = linhas[i].replace(/^\s*[-*]\s+/, '');
        const li = el('li');
        // "Rótulo: valor" items read better with the label marked.
        const par = /^([^:`*]{2,48}): (.+)$/.exec(item);
        if (par) {
          li.appendChild(el('span', par[1] + ':', 'relatorio-rotulo'));
          li.appendChild(document.createTextNode(' '));
          emLinha(li, par[2]);
        } else {
          emLinha(li, item);
        }
        ul.appendChild(li);
        i += 1;
      }
      fragmento.appendChild(ul);
      continue;
    }
    if (linha.trim().startsWith('|') && i + 1 < linhas.length && SEPARADOR.test(linhas[i + 1].trim())) {
      // A wide table scrolls sideways in its own box on a phone; the box
      // takes the keyboard so it can be scrolled without a mouse.
      const rolagem = el('div', null, 'tabela-rolagem');
      rolagem.tabIndex = 0;
      rolagem.setAttribute('role', 'region');
      rolagem.setAttribute('aria-label', 'Tabela do relatório');
      const tabela = el('table', null, 'tabela');
      const thead = el('thead');
      const cab = el('tr');
      for (const c of celulas(linha)) {
        const th = emLinha(el('th'), c);
        th.scope = 'col';
        cab.appendChild(th);
      }
      thead.appendChild(cab);
      tabela.appendChild(thead);
      const tbody = el('tbody');
      i += 2;
      while (i < linhas.length && linhas[i].trim().startsWith('|')) {
        const tr = el('tr');
        for (const c of celulas(linhas[i])) tr.appendChild(emLinha(el('td'), c));
        tbody.appendChild(tr);
        i += 1;
      }
      tabela.appendChild(tbody);
      rolagem.appendChild(tabela);
      fragmento.appendChild(rolagem);
      continue;
    }
    // A paragraph: consecutive lines that start no other block.
    const p = el('p');
    const texto = [];
    while (i < linhas.length && linhas[i].trim() && !/^(#{1,6}\s|\s*[-*]\s+|\s*\|)/.test(linhas[i])) {
      texto.push(linhas[i].trim());
      i += 1;
    }
    if (!texto.length) {
      // A lone line that looked like a block but was not one: plain text.
      texto.push(linhas[i].trim());
      i += 1;
    }
    fragmento.appendChild(emLinha(p, texto.join(' ')));
  }
  return fragmento;
}

async function mostrarRelatorio(parametros) {
  const id = parametros.get('id') || '';
  const alvo = $('relatorio-texto');
  limpar(alvo);
  mostrarErro($('relatorio-erro'), '');
  $('relatorio-pesquisa').textContent = '';
  alvo.hidden = true;
  try {
    const resumo = await api('GET', '/api/pesquisas');
    const p = (resumo.pesquisas || []).find((x) => x && x.id === id);
    $('relatorio-pesquisa').textContent = p ? `${p.nome} · ${p.uf}` : '';
    const texto = await api('GET', '/api/relatorio?id=' + encodeURIComponent(id));
    alvo.appendChild(markdownParaElementos(typeof texto === 'string' ? texto : ''));
    alvo.hidden = false;
  } catch (e) {
    if (e.status === 401) return;
    mostrarErro($('relatorio-erro'), e.message);
  }
  $('titulo-relatorio').focus();
}

export function ligarRelatorio() {
  registrarVista('relatorio', { mostrar: mostrarRelatorio });
}
