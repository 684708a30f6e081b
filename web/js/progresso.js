// How far a running search has got, read from the lines its run prints (the
// library summary carries the last 12 of them). The run reads its files in a
// fixed order and prints:
//
//   baixando Estabelecimentos{k}.zip                      k = 1..9
//   Estabelecimentos{k}.zip: {linhas} linhas, {n} matrizes no filtro
//   baixando Empresas{k}.zip                              k = 0..9
//   Empresas{k}.zip: {n} portes aceitos, {m} CNPJs localizados
//   baixando Socios{k}.zip                                k = 0..9 (no line after it)
//   {total} empresas em {caminho}                         the end
//
// Before the first line it fetches the three small code tables. Each phase
// may end early (it has what it needs), so the files it "may read" shrink as
// it goes: the progress is the files read so far out of those read plus
// those it may still read. Lines scroll out of the last 12, so what was seen
// is kept in a memory object per job, fed on every poll.

import { el, formatarDuracao, limpar } from './comum.js';

const FASES = [
  { id: 'tabelas', rotulo: 'Tabelas de códigos' },
  { id: 'estabelecimentos', rotulo: 'Estabelecimentos' },
  { id: 'empresas', rotulo: 'Empresas' },
  { id: 'socios', rotulo: 'Sócios' },
  { id: 'gravacao', rotulo: 'Gravação' },
];

// Files of each large table a run may read, and the first shard number.
const TABELAS = {
  estabelecimentos: { prefixo: 'Estabelecimentos', arquivos: 9, primeiro: 1 },
  empresas: { prefixo: 'Empresas', arquivos: 10, primeiro: 0 },
  socios: { prefixo: 'Socios', arquivos: 10, primeiro: 0 },
};
const ORDEM = ['estabelecimentos', 'empresas', 'socios'];

export function novaMemoria() {
  const m = { fim: false, total: null, candidatos: 0, localizados: null };
  for (const t of ORDEM) m[t] = { visto: -1, feito: -1, porShard: {} };
  return m;
}

function lerLinha(memoria, linha) {
  const texto = String(linha).trim();
  let r = /^baixando (Estabelecimentos|Empresas|Socios)(\d)\.zip$/.exec(texto);
  if (r) {
    const t = tabelaDoPrefixo(r[1]);
    memoria[t].visto = Math.max(memoria[t].visto, Number(r[2]));
    return;
  }
  r = /^Estabelecimentos(\d)\.zip: (\d+) linhas, (\d+) matrizes no filtro$/.exec(texto);
  if (r) {
    const k = Number(r[1]);
    const e = memoria.estabelecimentos;
    e.visto = Math.max(e.visto, k);
    e.feito = Math.max(e.feito, k);
    e.porShard[k] = Number(r[3]);
    memoria.candidatos = Object.values(e.porShard).reduce((a, b) => a + b, 0);
    return;
  }
  r = /^Empresas(\d)\.zip: (\d+) portes aceitos, (\d+) CNPJs localizados$/.exec(texto);
  if (r) {
    const k = Number(r[1]);
    const e = memoria.empresas;
    e.visto = Math.max(e.visto, k);
    e.feito = Math.max(e.feito, k);
    memoria.localizados = Math.max(memoria.localizados || 0, Number(r[3]));
    return;
  }
  r = /^(\d+) empresas em /.exec(texto);
  if (r) {
    memoria.fim = true;
    memoria.total = Number(r[1]);
  }
}

function tabelaDoPrefixo(prefixo) {
  return ORDEM.find((t) => TABELAS[t].prefixo === prefixo);
}

// Feeds the lines into the memory and gives the progress:
//   fase       id of FASES
//   arquivo    { tabela, numero, de } of the file being read, or null
//   lidos      large files read so far
//   possiveis  lidos plus the files the run may still read
//   fracao     0..1 for the bar
//   candidatos, localizados, total   figures the lines gave, when known
export function progressoDoLog(linhas, memoria) {
  for (const l of linhas || []) lerLinha(memoria, l);

  // The latest phase with any line; earlier phases are over.
  let atual = -1;
  ORDEM.forEach((t, i) => { if (memoria[t].visto >= 0) atual = i; });
  const fase = memoria.fim ? 'gravacao' : atual < 0 ? 'tabelas' : ORDEM[atual];

  let lidos = 0;
  let restantes = 0;
  let arquivo = null;
  ORDEM.forEach((t, i) => {
    const { arquivos, primeiro } = TABELAS[t];
    const m = memoria[t];
    if (i < atual || memoria.fim) {
      // A finished phase read every shard up to the last one it named. One
      // whose lines scrolled out of the log before this page saw them read
      // at least its first file when a later phase ran (the establishments
      // phase always reads one).
      if (m.visto >= 0) lidos += m.visto - primeiro + 1;
      else if (t === 'estabelecimentos' || i < atual) lidos += 1;
    } else if (i === atual) {
      // The file named last is being read unless its result line came (the
      // partner phase prints none: its last file is always "being read").
      const emLeitura = m.visto > m.feito;
      const feitos = (emLeitura ? m.visto : m.feito + 1) - primeiro;
      lidos += feitos;
      restantes += arquivos - feitos;
      if (emLeitura) arquivo = { tabela: TABELAS[t].prefixo, numero: m.visto - primeiro + 1, de: arquivos };
    } else {
      restantes += arquivos;
    }
  });
  if (memoria.fim) {
    restantes = 0;
    arquivo = null;
  }
  const possiveis = lidos + restantes;
  return {
    fase,
    arquivo,
    lidos,
    possiveis,
    fracao: memoria.fim ? 1 : possiveis > 0 ? lidos / possiveis : 0,
    candidatos: memoria.estabelecimentos.visto >= 0 ? memoria.candidatos : null,
    localizados: memoria.localizados,
    total: memoria.total,
  };
}

// ---------------------------------------------------------------- display
//
// The progress block of a running search, drawn the same wherever a job is
// followed (the library's own job, the local agent's job on the platform).
// The block holds .progresso-fase, .progresso-arquivos, a .barra
// (role="progressbar") with its .barra-cheia, an <ol class="fases"> and a
// .progresso-numeros; `tempo` shows the elapsed time.

// A new, empty block with those parts; `rotulo` names the bar for readers.
export function blocoAndamento(rotulo) {
  const bloco = el('div', null, 'progresso');
  const aviso = el('p', null, 'so-leitor progresso-aviso');
  aviso.setAttribute('aria-live', 'polite');
  bloco.appendChild(aviso);
  const textos = el('div', null, 'progresso-textos');
  textos.appendChild(el('span', null, 'progresso-fase'));
  textos.appendChild(el('span', null, 'progresso-arquivos'));
  bloco.appendChild(textos);
  const barra = el('div', null, 'barra');
  barra.setAttribute('role', 'progressbar');
  barra.setAttribute('aria-label', rotulo);
  barra.setAttribute('aria-valuemin', '0');
  barra.setAttribute('aria-valuemax', '100');
  barra.setAttribute('aria-valuenow', '0');
  barra.appendChild(el('div', null, 'barra-cheia'));
  bloco.appendChild(barra);
  const fases = el('ol', null, 'fases');
  fases.setAttribute('aria-label', 'Etapas');
  bloco.appendChild(fases);
  bloco.appendChild(el('p', null, 'dica progresso-numeros'));
  return bloco;
}

const relogios = new WeakMap(); // block -> interval ticking its elapsed time

// Draws progress `p` (from progressoDoLog) into `bloco`, and the time since
// `inicioMs` (NaN: unknown) into `tempo`, ticking between polls. A null `p`
// stops the clock and clears it (the job is no longer running, and a frozen
// "há 1 s" would read as a job that has just ended).
export function desenharAndamento(bloco, tempo, p, inicioMs) {
  window.clearInterval(relogios.get(bloco));
  relogios.delete(bloco);
  const parte = (classe) => bloco.querySelector('.' + classe);
  const aviso = parte('progresso-aviso');
  if (!p) {
    tempo.textContent = '';
    if (aviso) aviso.textContent = '';
    return;
  }

  const indice = FASES.findIndex((f) => f.id === p.fase);
  const fase = FASES[indice];
  let texto = fase.id === 'tabelas' ? 'Lendo as tabelas de códigos (atividades, municípios, qualificações)' : fase.rotulo;
  if (p.arquivo) texto += `: arquivo ${p.arquivo.numero} de até ${p.arquivo.de}`;
  parte('progresso-fase').textContent = texto;
  // A screen reader hears each phase once: the files, figures and time that
  // change at every poll stay on screen for whoever looks, and the end is
  // said by the job's state.
  const dito = `Etapa ${indice + 1} de ${FASES.length}: ${fase.rotulo}.`;
  if (aviso && aviso.textContent !== dito) aviso.textContent = dito;
  parte('progresso-arquivos').textContent = `${p.lidos} de até ${p.possiveis} arquivos lidos`;
  const detalhes = [];
  if (p.candidatos !== null) detalhes.push(`${p.candidatos} matrizes no filtro`);
  if (p.localizados !== null) detalhes.push(`${p.localizados} CNPJs localizados`);
  parte('progresso-numeros').textContent = detalhes.join(' · ');

  const porcento = Math.round(p.fracao * 100);
  const barra = parte('barra');
  barra.setAttribute('aria-valuenow', String(porcento));
  barra.setAttribute('aria-valuetext', `${porcento}%: ${texto}`);
  parte('barra-cheia').style.width = `${Math.max(2, porcento)}%`;

  const etapas = parte('fases');
  limpar(etapas);
  FASES.forEach((f, i) => {
    const li = el('li', f.rotulo, i < indice ? 'fase-feita' : i === indice ? 'fase-atual' : 'fase-pendente');
    if (i === indice) li.setAttribute('aria-current', 'step');
    etapas.appendChild(li);
  });

  const marcar = () => {
    tempo.textContent = Number.isNaN(inicioMs) ? '' : `há ${formatarDuracao((Date.now() - inicioMs) / 1000)}`;
  };
  marcar();
  relogios.set(bloco, window.setInterval(marcar, 1000));
}
