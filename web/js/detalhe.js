// The company detail beside the queue: the company's data with provenance,
// the review buttons and the note, and the detail-actions slot of feature
// modules. It draws; the queue module (fila.js) owns the data and saves.

import {
  $, CAMPOS, CONFIANCA_ROTULO, NOTA_MAXIMO, ORIGEM_ROTULO, comprimento, cortar, el, formatarCnpj,
  formatarData, formatarInstante, limpar, mensagem, mostrarErro, rotuloStatus, selo, semAcento,
  statusDe,
} from './comum.js';
import { chamar } from './extensoes.js';

export function limparDetalhe() {
  $('detalhe-conteudo').hidden = true;
  $('detalhe-vazio').hidden = false;
}

// Shows one company. `nova` resets the note editor to the stored note; a
// redraw of the same company keeps what the user is typing.
export function desenharDetalhe(e, nova, fila) {
  $('detalhe-vazio').hidden = true;
  $('detalhe-conteudo').hidden = false;
  $('detalhe-nome').textContent = e.razao_social || '(sem razão social)';
  $('detalhe-cnpj').textContent = formatarCnpj(e.cnpj);
  $('detalhe-fantasia').textContent = e.nome_fantasia ? '· ' + e.nome_fantasia : '';
  const status = statusDe(e);
  const seloStatus = $('detalhe-status');
  seloStatus.textContent = rotuloStatus(status);
  seloStatus.className = 'selo status-' + status;
  for (const b of document.querySelectorAll('.botao-status')) {
    b.setAttribute('aria-pressed', b.dataset.status === status ? 'true' : 'false');
  }
  ajustarSalvarNota(status);

  if (nova) {
    $('nota').value = cortar(String((e.revisao && e.revisao.nota) || ''), NOTA_MAXIMO);
    atualizarContador();
    mensagem($('revisao-msg'), '');
    mostrarErro($('revisao-erro'), '');
  }

  desenharCampos(e);

  const acoes = $('detalhe-acoes');
  const painel = $('detalhe-extensoes');
  limpar(acoes);
  limpar(painel);
  chamar('acoesDetalhe', 'desenhar', { empresa: e, acoes, painel, fila });
  acoes.hidden = acoes.childElementCount === 0;
}

function desenharCampos(e) {
  const corpo = $('campos');
  limpar(corpo);
  const fontes = (e.fontes && typeof e.fontes === 'object') ? e.fontes : {};
  const enderecos = [];
  for (const [campo, rotulo] of CAMPOS) {
    const tr = document.createElement('tr');
    tr.dataset.campo = campo;
    tr.appendChild(el('th', rotulo));
    const valor = e[campo] === undefined || e[campo] === null ? '' : String(e[campo]);
    const td = el('td', null, 'campo-valor');
    const texto = el('div', valor === '' ? '—' : (campo === 'cnpj' ? formatarCnpj(valor) : valor), 'valor-texto');
    if (valor === '') texto.classList.add('campo-ausente');
    td.appendChild(texto);
    const fonte = fontes[campo];
    if (fonte && typeof fonte === 'object') {
      td.appendChild(linhaFonte(fonte));
      if (fonte.fonte && !enderecos.includes(String(fonte.fonte))) enderecos.push(String(fonte.fonte));
    } else if (valor !== '') {
      td.appendChild(el('div', 'sem procedência', 'fonte-meta fonte-ausente'));
    }
    tr.appendChild(td);
    corpo.appendChild(tr);
  }

  // The full addresses of the sources, once each: the field lines show only
  // the file pattern.
  const lista = $('detalhe-fontes');
  limpar(lista);
  for (const endereco of enderecos) lista.appendChild(el('li', endereco));
  $('detalhe-fontes-bloco').hidden = enderecos.length === 0;
}

// "https://host/base/2026-09-14/Estabelecimentos*.zip" ->
// "Estabelecimentos*.zip (14/09/2026)"; other sources as they are.
function fonteCurta(fonte) {
  const texto = String(fonte || '');
  if (!texto.includes('://')) return texto;
  const partes = texto.split('/').filter(Boolean);
  const arquivo = partes[partes.length - 1] || texto;
  const pasta = partes[partes.length - 2] || '';
  return /^\d{4}-\d{2}-\d{2}$/.test(pasta) ? `${arquivo} (${formatarData(pasta)})` : arquivo;
}

function linhaFonte(fonte) {
  const meta = el('div', null, 'fonte-meta');
  if (fonte.origem) meta.appendChild(selo(ORIGEM_ROTULO[fonte.origem] || fonte.origem, 'origem-' + semAcento(fonte.origem)));
  if (fonte.fonte) {
    const f = el('span', fonteCurta(fonte.fonte), 'fonte-endereco');
    f.title = String(fonte.fonte);
    meta.appendChild(f);
  }
  if (fonte.confianca) {
    meta.appendChild(el('span', 'confiança ' + (CONFIANCA_ROTULO[fonte.confianca] || fonte.confianca).toLowerCase(), 'fonte-item'));
  }
  if (fonte.coletado_em) {
    const c = el('span', 'coletado em ' + formatarInstante(fonte.coletado_em), 'fonte-item');
    c.title = String(fonte.coletado_em);
    meta.appendChild(c);
  }
  return meta;
}

// A note is stored only with a judgement: a company still "nova" has no
// stored review, so its note would be dropped.
export function ajustarSalvarNota(status) {
  const nova = status === 'nova';
  $('salvar-nota').disabled = nova;
  $('nota-dica').hidden = !nova;
}

export function atualizarContador() {
  const nota = $('nota');
  if (comprimento(nota.value) > NOTA_MAXIMO) nota.value = cortar(nota.value, NOTA_MAXIMO);
  const n = comprimento(nota.value);
  const contador = $('nota-contador');
  contador.textContent = `${n}/${NOTA_MAXIMO}`;
  contador.classList.toggle('contador-cheio', n >= NOTA_MAXIMO);
}
