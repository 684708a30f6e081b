// The company detail beside the queue. Contact first (phone and e-mail as
// links, with copy buttons; city, partner, address), then the review (status
// buttons, the note, undo), the detail-actions slot of feature modules, and
// every field of the company with its provenance folded into one small mark
// per value. It draws and reports what the person did; the queue module
// (fila.js) owns the data and saves.

import {
  $, CAMPOS, CONFIANCA_ROTULO, NOTA_MAXIMO, ORIGEM_ROTULO, comprimento, copiar, cortar, el,
  enderecoTel, enderecoWhatsApp, formatarCnpj, formatarData, formatarEndereco, formatarInstante, formatarTelefone,
  limpar, linkExterno, mensagem, mostrarErro, rotuloStatus, selo, semAcento, statusDe, telaDeCelular, valorParaPessoas,
} from './comum.js';
import { chamar } from './extensoes.js';

// What the queue module does when the person acts in the detail.
let acoes = {
  aoStatus: () => {},        // (status) from the status buttons
  aoSalvarNota: () => {},    // () from "Salvar nota" or Ctrl+Enter in the note
  aoDesfazer: () => {},      // () from "Desfazer"
  aoDigitarNota: () => {},   // (texto) on every change of the note
  aoSairDaNota: () => {},    // () Escape in the note: back to the list
};

export function ligarDetalhe(manipuladores) {
  acoes = { ...acoes, ...manipuladores };
  for (const b of document.querySelectorAll('.botao-status')) {
    b.addEventListener('click', () => acoes.aoStatus(b.dataset.status));
  }
  $('salvar-nota').addEventListener('click', () => acoes.aoSalvarNota());
  $('desfazer').addEventListener('click', () => acoes.aoDesfazer());
  const nota = $('nota');
  nota.addEventListener('input', () => {
    atualizarContador();
    acoes.aoDigitarNota(nota.value);
  });
  nota.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      acoes.aoSairDaNota();
    } else if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) {
      ev.preventDefault();
      acoes.aoSalvarNota();
    }
  });
  // One provenance open at a time; Esc closes it and gives the focus back
  // to its mark.
  $('detalhe').addEventListener('toggle', (ev) => {
    if (!ev.target.open || !ev.target.classList.contains('procedencia')) return;
    for (const d of document.querySelectorAll('details.procedencia[open]')) if (d !== ev.target) d.open = false;
  }, true);
  $('detalhe').addEventListener('keydown', (ev) => {
    const aberta = ev.key === 'Escape' && ev.target.closest && ev.target.closest('details.procedencia[open]');
    if (!aberta) return;
    ev.preventDefault();
    aberta.open = false;
    aberta.querySelector('summary').focus();
  });
  $('detalhe').addEventListener('click', async (ev) => {
    const botao = ev.target.closest && ev.target.closest('[data-copiar]');
    if (!botao) return;
    const ok = await copiar(botao.dataset.copiar);
    mensagem($('copia-msg'), ok ? `${botao.dataset.rotulo} copiado.` : 'Não foi possível copiar; selecione o texto.', ok ? 'ok' : 'erro');
  });
}

// "alta" -> "Alta", "media" -> "Média"; any other value as it came.
export function rotuloAderencia(valor) {
  return CONFIANCA_ROTULO[semAcento(valor)] || String(valor || '');
}

// The fit of a company as a badge, its reason on hover.
export function seloAderencia(e, texto) {
  const s = selo(texto, 'aderencia-' + semAcento(e.aderencia));
  if (e.aderencia_motivo) s.title = e.aderencia_motivo;
  return s;
}

export function limparDetalhe() {
  $('detalhe-conteudo').hidden = true;
  $('detalhe-vazio').hidden = false;
}

// Shows one company. `nova` (another company than the one shown) puts the
// note editor on `nota` (the person's unsaved draft or the stored note) and
// clears the messages; a redraw of the same company keeps what is typed.
// `posicao` is its place in the list ("3 de 12"), `podeDesfazer` the label
// of the change that undo would take back, or "".
export function desenharDetalhe(e, { nova, nota, fila, posicao, podeDesfazer }) {
  $('detalhe-vazio').hidden = true;
  $('detalhe-conteudo').hidden = false;
  $('detalhe-nome').textContent = e.razao_social || '(sem razão social)';
  $('detalhe-cnpj').textContent = formatarCnpj(e.cnpj);
  $('detalhe-cnpj-copiar').dataset.copiar = formatarCnpj(e.cnpj);
  $('detalhe-fantasia').textContent = e.nome_fantasia ? '· ' + e.nome_fantasia : '';
  $('detalhe-posicao').textContent = posicao || '';
  const ader = $('detalhe-aderencia');
  limpar(ader);
  if (e.aderencia) ader.appendChild(seloAderencia(e, `Aderência ${rotuloAderencia(e.aderencia).toLocaleLowerCase('pt-BR')}`));
  ader.hidden = !e.aderencia;
  const status = statusDe(e);
  const seloStatus = $('detalhe-status');
  seloStatus.textContent = rotuloStatus(status);
  seloStatus.className = 'selo status-' + status;
  for (const b of document.querySelectorAll('.botao-status')) {
    b.setAttribute('aria-pressed', b.dataset.status === status ? 'true' : 'false');
  }
  const desfazer = $('desfazer');
  desfazer.disabled = !podeDesfazer;
  desfazer.title = podeDesfazer ? `Desfazer: ${podeDesfazer}` : 'Nada para desfazer';

  if (nova) {
    $('nota').value = cortar(String(nota || ''), NOTA_MAXIMO);
    atualizarContador();
    mensagem($('revisao-msg'), '');
    mensagem($('copia-msg'), '');
    mostrarErro($('revisao-erro'), '');
  }
  ajustarNota(e);

  desenharContato(e);
  desenharCampos(e);

  const slot = $('detalhe-acoes');
  const painel = $('detalhe-extensoes');
  limpar(slot);
  limpar(painel);
  chamar('acoesDetalhe', 'desenhar', { empresa: e, acoes: slot, painel, fila });
  slot.hidden = slot.childElementCount === 0;
}

// Shows whether the note in the editor is saved, and what saves it.
export function ajustarNota(e) {
  const status = statusDe(e);
  const guardada = String((e.revisao && e.revisao.nota) || '');
  const digitada = $('nota').value;
  const pendente = digitada.trim() !== guardada.trim();
  $('salvar-nota').disabled = status === 'nova' || !pendente;
  const dica = $('nota-dica');
  if (pendente && status === 'nova') {
    dica.textContent = 'Nota ainda não gravada na pesquisa: o rascunho fica guardado neste navegador e vai junto com o status que você escolher (Apta, Revisar ou Descartada).';
  } else if (pendente) {
    dica.textContent = telaDeCelular()
      ? 'Nota ainda não gravada: “Salvar nota” grava, e um novo status também.'
      : 'Nota ainda não gravada: Ctrl+Enter ou “Salvar nota” grava, e um novo status também.';
  } else if (status === 'nova') {
    dica.textContent = 'A nota é gravada junto com um status: escolha Apta, Revisar ou Descartada.';
  } else {
    dica.textContent = '';
  }
  dica.hidden = !dica.textContent;
  dica.classList.toggle('dica-pendente', pendente);
}

function itemContato(rotulo, conteudo, copia) {
  const item = el('div', null, 'contato-item');
  item.appendChild(el('dt', rotulo));
  const dd = el('dd');
  if (conteudo) {
    dd.appendChild(conteudo);
    if (copia) {
      const b = el('button', 'Copiar', 'botao botao-mini');
      b.type = 'button';
      b.dataset.copiar = copia;
      b.dataset.rotulo = rotulo;
      b.setAttribute('aria-label', `Copiar ${rotulo.toLowerCase()}`);
      dd.appendChild(b);
    }
  } else {
    dd.appendChild(el('span', 'não informado', 'campo-ausente'));
  }
  item.appendChild(dd);
  return item;
}

function link(texto, href) {
  const a = el('a', texto);
  a.href = href;
  return a;
}

function desenharContato(e) {
  const dl = $('contato');
  limpar(dl);
  const telefone = formatarTelefone(e.telefone);
  const tel = enderecoTel(e.telefone);
  let fone = null;
  if (telefone) {
    fone = el('span', null, 'contato-fone');
    fone.appendChild(tel ? link(telefone, tel) : el('span', telefone));
    // A mobile is written to on WhatsApp first; a landline has none.
    const whatsapp = enderecoWhatsApp(e.telefone);
    if (whatsapp) {
      const w = linkExterno('WhatsApp', whatsapp, 'botao botao-mini contato-whatsapp');
      w.setAttribute('aria-label', `WhatsApp de ${telefone}`);
      fone.appendChild(w);
    }
  }
  dl.appendChild(itemContato('Telefone', fone, telefone));
  const email = String(e.email || '').trim();
  dl.appendChild(itemContato('E-mail', email ? link(email, 'mailto:' + email) : null, email));
  const cidade = [e.municipio, e.uf].filter(Boolean).join(' / ');
  dl.appendChild(itemContato('Município', cidade ? el('span', cidade) : null));
  const socio = e.socio_nome
    ? el('span', e.socio_qualificacao ? `${e.socio_nome} — ${e.socio_qualificacao}` : e.socio_nome)
    : null;
  dl.appendChild(itemContato('Sócio', socio, e.socio_nome || ''));
  const endereco = formatarEndereco(e.endereco);
  dl.appendChild(itemContato('Endereço', endereco ? el('span', endereco) : null, endereco));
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
    const linha = el('div', null, 'valor-linha');
    const texto = el('span', valor === '' ? '—' : valorParaPessoas(campo, valor), 'valor-texto');
    if (valor === '') texto.classList.add('campo-ausente');
    linha.appendChild(texto);
    const fonte = fontes[campo];
    if (fonte && typeof fonte === 'object') {
      linha.appendChild(marcaProcedencia(rotulo, fonte, valor, campo));
      if (fonte.fonte && !enderecos.includes(String(fonte.fonte))) enderecos.push(String(fonte.fonte));
    } else if (valor !== '') {
      linha.appendChild(el('span', 'sem procedência', 'fonte-ausente'));
    }
    td.appendChild(linha);
    tr.appendChild(td);
    corpo.appendChild(tr);
  }

  // The full addresses of the sources, once each: the marks show only the
  // file pattern.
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

// One small mark that opens the value's provenance: source file, collection
// time, confidence, origin (and the value as stored, when shown otherwise).
function marcaProcedencia(rotulo, fonte, valor, campo) {
  const detalhes = el('details', null, 'procedencia');
  const resumo = el('summary', 'i', 'procedencia-marca');
  resumo.setAttribute('aria-label', `Procedência de ${rotulo}`);
  resumo.title = 'Procedência';
  detalhes.appendChild(resumo);
  const corpo = el('dl', null, 'procedencia-corpo');
  const par = (dt, dd, titulo) => {
    corpo.appendChild(el('dt', dt));
    const d = el('dd');
    if (dd instanceof Node) d.appendChild(dd);
    else d.textContent = dd;
    if (titulo) d.title = titulo;
    corpo.appendChild(d);
  };
  if (fonte.fonte) par('Fonte', el('span', fonteCurta(fonte.fonte), 'fonte-endereco'), String(fonte.fonte));
  if (fonte.coletado_em) par('Coletado em', formatarInstante(fonte.coletado_em), String(fonte.coletado_em));
  if (fonte.confianca) par('Confiança', CONFIANCA_ROTULO[fonte.confianca] || String(fonte.confianca));
  if (fonte.origem) par('Origem', selo(ORIGEM_ROTULO[fonte.origem] || String(fonte.origem), 'origem-' + semAcento(fonte.origem)));
  if (valorParaPessoas(campo, valor) !== valor) par('Valor gravado', valor);
  detalhes.appendChild(corpo);
  return detalhes;
}

function atualizarContador() {
  const nota = $('nota');
  if (comprimento(nota.value) > NOTA_MAXIMO) nota.value = cortar(nota.value, NOTA_MAXIMO);
  const n = comprimento(nota.value);
  const contador = $('nota-contador');
  contador.textContent = `${n}/${NOTA_MAXIMO}`;
  contador.classList.toggle('contador-cheio', n >= NOTA_MAXIMO);
}
