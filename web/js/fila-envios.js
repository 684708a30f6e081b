// The reviews of the queue on their way to the server (POST /api/revisao).
// A review is applied to the page at once and sent in order behind the
// others; a refusal puts the company back as it was and says why. The last
// changes can be undone, newest first. When someone else changed the company
// since this page read it (409), the company shows the stored review and the
// review guards (extensoes.js) show both for the person to choose.
//
// The queue gives this module what it needs of the list through `mesa`
// (ligarEnvios): the company records, the selection, the drawing.

import { $, NOTA_MAXIMO, STATUS_ROTULO, api, cortar, formatarCnpj, mensagem, mostrarErro, rotuloStatus, statusDe } from './comum.js';
import { chamar } from './extensoes.js';
import { definirRascunho, rascunhoDe } from './fila-rascunhos.js';

const DESFAZER_MAXIMO = 50;

const estado = {
  desfazer: [],               // changes to take back, newest last
  envios: Promise.resolve(),  // the last send queued
};

// { empresa(cnpj), empresas(), selecionada(), mostrada(), esquecerNota(),
//   visiveis(), filtradas(), desenhar(), selecionar(cnpj, opcoes),
//   focoNaRevisao(), focarLinha(), pesquisa(), mostrarStatus(status),
//   avancar(), recarregar() }
let mesa = null;

export function ligarEnvios(m) {
  mesa = m;
}

// Forgets the undo list (another search was opened).
export function esquecerDesfazer() {
  estado.desfazer = [];
}

// "Empresa X voltar a Apta": what the undo button would do, or ''.
export function oQueDesfaz() {
  const ultima = estado.desfazer[estado.desfazer.length - 1];
  return ultima ? `${ultima.nome} voltar a ${rotuloStatus(ultima.status)}` : '';
}

function notaGuardada(e) {
  return String((e && e.revisao && e.revisao.nota) || '');
}

function nomeDe(e) {
  return e.razao_social || formatarCnpj(e.cnpj);
}

function guardar(d) {
  estado.desfazer.push(d);
  if (estado.desfazer.length > DESFAZER_MAXIMO) estado.desfazer.shift();
}

function tirar(d) {
  const i = estado.desfazer.lastIndexOf(d);
  if (i >= 0) estado.desfazer.splice(i, 1);
}

// Sends one review behind the others. The guards' members (the team's
// "antes") are read when its turn comes, so a change queued behind another
// of the same company carries the time the first one was stored with.
function enviar(cnpj, status, nota) {
  const pesquisa = mesa.pesquisa();
  const envio = estado.envios.then(async () => {
    const corpo = { cnpj, status, nota };
    for (const membros of await Promise.all(chamar('guardasRevisao', 'membros', cnpj))) {
      if (membros && typeof membros === 'object') Object.assign(corpo, membros);
    }
    if (pesquisa) corpo.pesquisa = pesquisa;
    const r = await api('POST', '/api/revisao', corpo);
    if (r && r.revisao) chamar('guardasRevisao', 'gravada', cnpj, r.revisao);
    return r;
  });
  estado.envios = envio.catch(() => {});
  return envio;
}

// A conflict shown belongs to the company it was about.
export function esconderConflito() {
  chamar('guardasRevisao', 'esconder');
}

// Someone else changed the company since this page read it (409): the
// company shows the stored review, and the person sees both and chooses.
// True when `erro` was such a refusal.
function conflito(e, minha, erro) {
  const guardada = erro && erro.status === 409 && erro.dados && erro.dados.revisao;
  if (!guardada || typeof guardada !== 'object') return false;
  chamar('guardasRevisao', 'gravada', e.cnpj, guardada);
  e.revisao = { status: String(guardada.status || 'nova'), nota: String(guardada.nota || '') };
  if (minha.nota && minha.nota !== e.revisao.nota) definirRascunho(e.cnpj, minha.nota);
  mesa.desenhar();
  mesa.selecionar(e.cnpj, {});
  mensagem($('revisao-msg'), '');
  chamar('guardasRevisao', 'conflito', {
    nome: nomeDe(e),
    guardada,
    minha,
    gravarMinha: () => regravar(e.cnpj, minha),
    // The conflict's buttons go away with it: the keyboard back on the row.
    voltar: () => mesa.focarLinha(),
  });
  return true;
}

// "Gravar a minha" of a conflict: the person's review over the stored one
// they have now seen.
async function regravar(cnpj, minha) {
  const e = mesa.empresa(cnpj);
  if (!e) return;
  const anterior = { status: statusDe(e), nota: notaGuardada(e) };
  e.revisao = { status: minha.status, nota: minha.nota };
  definirRascunho(cnpj);
  mesa.desenhar();
  mensagem($('revisao-msg'), 'Salvando…');
  try {
    await enviar(cnpj, minha.status, minha.nota);
    mensagem($('revisao-msg'), `Revisão salva. ${nomeDe(e)}: ${rotuloStatus(minha.status)}.`, 'ok');
  } catch (erro) {
    if (erro.status === 401) return;
    e.revisao = anterior;
    if (conflito(e, minha, erro)) return;
    mesa.desenhar();
    mensagem($('revisao-msg'), '');
    mostrarErro($('revisao-erro'), erro.message);
  }
}

// The company after `cnpj` in the list as it was drawn before a change
// (`antes`), among those the list still shows; at the end of the list the
// company itself when still shown, else the last one before it.
function proximaDepois(cnpj, antes) {
  const depois = new Set(mesa.filtradas().map((e) => e.cnpj));
  const i = antes.findIndex((e) => e.cnpj === cnpj);
  for (let j = i + 1; j < antes.length; j += 1) if (depois.has(antes[j].cnpj)) return antes[j].cnpj;
  if (depois.has(cnpj)) return cnpj;
  for (let j = i - 1; j >= 0; j -= 1) if (depois.has(antes[j].cnpj)) return antes[j].cnpj;
  return '';
}

// Gives the selected company `status` (the note in the editor goes with it)
// and, when auto-advance is on, moves to the next company of the list.
export async function revisar(status) {
  const e = mesa.empresa(mesa.selecionada());
  if (!e || !STATUS_ROTULO[status]) return;
  const focar = mesa.focoNaRevisao();
  const anterior = { status: statusDe(e), nota: notaGuardada(e) };
  const rascunho = rascunhoDe(e.cnpj);
  const digitada = mesa.mostrada() === e.cnpj ? $('nota').value
    : (rascunho !== undefined ? rascunho : notaGuardada(e));
  const nota = status === 'nova' ? '' : cortar(digitada.trim(), NOTA_MAXIMO);
  const antes = mesa.visiveis();

  e.revisao = { status, nota };
  // "nova" stores nothing: a typed note stays a draft instead of being lost.
  if (status !== 'nova' || !digitada.trim()) definirRascunho(e.cnpj);
  else definirRascunho(e.cnpj, digitada);
  const desfazer = { cnpj: e.cnpj, nome: nomeDe(e), ...anterior };
  guardar(desfazer);

  const alvo = mesa.avancar() ? proximaDepois(e.cnpj, antes) : e.cnpj;
  mesa.desenhar();
  if (alvo) mesa.selecionar(alvo, { focar });
  mensagem($('revisao-msg'), 'Salvando…');
  mostrarErro($('revisao-erro'), '');
  esconderConflito();
  try {
    await enviar(e.cnpj, status, nota);
    const restam = mesa.empresas().filter((x) => statusDe(x) === 'nova').length;
    const fim = restam === 0 && status !== 'nova'
      ? ' Todas as empresas foram revisadas: a “Planilha das aptas” fica no alto da fila.' : '';
    mensagem($('revisao-msg'), status === 'nova'
      ? `Revisão desfeita. ${desfazer.nome} voltou a Nova.`
      : `Revisão salva. ${desfazer.nome}: ${rotuloStatus(status)}.${fim}`, 'ok');
  } catch (erro) {
    if (erro.status === 401) return;
    if (conflito(e, { status, nota }, erro)) {
      tirar(desfazer);
      return;
    }
    e.revisao = { status: anterior.status, nota: anterior.nota };
    if (rascunho !== undefined) definirRascunho(e.cnpj, rascunho);
    else if (digitada.trim() && digitada.trim() !== anterior.nota.trim()) definirRascunho(e.cnpj, digitada);
    tirar(desfazer);
    mesa.selecionar(e.cnpj, { focar });
    mesa.desenhar();
    mensagem($('revisao-msg'), '');
    mostrarErro($('revisao-erro'), `${nomeDe(e)}: ${erro.message}`);
    if (erro.erro === 'cnpj fora da fila') mesa.recarregar();
  }
}

// Saves the note in the editor with the company's current status.
export async function salvarNota() {
  const e = mesa.empresa(mesa.selecionada());
  if (!e) return;
  const status = statusDe(e);
  if (status === 'nova') {
    // The reviews file keeps notes only with a status: the note stays a
    // draft of this browser until one is chosen.
    const texto = $('nota').value;
    if (texto.trim()) definirRascunho(e.cnpj, texto);
    mesa.desenhar();
    mensagem($('revisao-msg'), texto.trim()
      ? 'Nota guardada como rascunho neste navegador. Ela é gravada na pesquisa quando você escolher um status (Apta, Revisar ou Descartada).'
      : 'Escreva a nota antes de salvar.', texto.trim() ? 'ok' : 'erro');
    mesa.focarLinha();
    return;
  }
  const anterior = notaGuardada(e);
  const nota = cortar($('nota').value.trim(), NOTA_MAXIMO);
  e.revisao = { status, nota };
  definirRascunho(e.cnpj);
  estado.desfazer.push({ cnpj: e.cnpj, nome: nomeDe(e), status, nota: anterior });
  mesa.desenhar();
  mensagem($('revisao-msg'), 'Salvando…');
  mostrarErro($('revisao-erro'), '');
  try {
    await enviar(e.cnpj, status, nota);
    mensagem($('revisao-msg'), 'Nota salva.', 'ok');
  } catch (erro) {
    if (erro.status === 401) return;
    estado.desfazer.pop();
    if (conflito(e, { status, nota }, erro)) return;
    e.revisao = { status, nota: anterior };
    definirRascunho(e.cnpj, nota);
    mesa.desenhar();
    mensagem($('revisao-msg'), '');
    mostrarErro($('revisao-erro'), erro.message);
  }
}

// Takes back the newest change: the company gets its former status and note.
export async function desfazerUltima() {
  const d = estado.desfazer.pop();
  if (!d) {
    mensagem($('revisao-msg'), 'Nada para desfazer.');
    return;
  }
  const e = mesa.empresa(d.cnpj);
  if (!e) return;
  const focar = mesa.focoNaRevisao();
  const agora = { status: statusDe(e), nota: notaGuardada(e) };
  const nota = d.status === 'nova' ? '' : d.nota;
  e.revisao = { status: d.status, nota };
  definirRascunho(e.cnpj);
  mesa.esquecerNota();
  // The company comes back into view even when the filter would hide it.
  mesa.mostrarStatus(d.status);
  mesa.desenhar();
  mesa.selecionar(e.cnpj, { focar });
  mensagem($('revisao-msg'), 'Desfazendo…');
  mostrarErro($('revisao-erro'), '');
  try {
    await enviar(e.cnpj, d.status, nota);
    mensagem($('revisao-msg'), `Desfeito: ${d.nome} voltou a ${rotuloStatus(d.status)}.`, 'ok');
  } catch (erro) {
    if (erro.status === 401) return;
    if (conflito(e, { status: d.status, nota }, erro)) return;
    e.revisao = agora;
    estado.desfazer.push(d);
    mesa.desenhar();
    mensagem($('revisao-msg'), '');
    mostrarErro($('revisao-erro'), erro.message);
  }
}
