// The platform's page driving the desktop program (hosted mode, signed in).
// On the platform a search reads the register on the person's own computer:
// the Quorvi SDR there (the agent) answers on the loopback address, and this
// page, shown in the library view ("?vista=pesquisas", where the desktop
// launcher opens it):
//
//   1. finds the agent (GET {agente}/api/agente, by fetch without
//      credentials), or says in words how to get and start it, with the
//      download links, and keeps looking while the view is open;
//   2. takes over the new-search form when the person picks "No Quorvi SDR
//      do meu computador" (the platform runs the search itself otherwise):
//      a start asks the platform for an upload token (POST /api/pesquisas/autorizar) and hands the search to
//      the agent (POST {agente}/api/agente/pesquisar with "plataforma" = this
//      page's origin and "token"); the token lives in that one call only;
//   3. follows the agent's job with the library's progress display, and when
//      the agent has uploaded the search ("plataforma_id") opens its queue;
//   4. lists activities from the agent when the platform has no table of
//      its own to list them from (its GET /api/cnaes answers 503).
//
// The agent's address is http://127.0.0.1:8765 unless the page is given
// another one ("?agente=http://127.0.0.1:PORTA" or the field under "O
// programa usa outra porta?"). Only a loopback address is taken: the token
// must never be handed to another machine.

import { $, FalhaApi, api, el, emPalavras, mensagem, mostrarErro, sessao } from './comum.js';
import { definirAtividadesReserva, definirDestino } from './nova-pesquisa.js';
import { blocoAndamento, desenharAndamento, novaMemoria, progressoDoLog } from './progresso.js';
import { abrirPesquisa, carregarPesquisas, travarInicio } from './pesquisas.js';
import { aoMostrarVista, vistaAtual } from './vistas.js';

const PADRAO = 'http://127.0.0.1:8765';
const CHAVE_ENDERECO = 'quorvi.agente';
const INTERVALO_JOB_MS = 1500;
// Each try at a program that is not open is a refused connection the
// browser reports on its console: the page looks once, at each address the
// program may use (the one asked for, the one it answered at last time, the
// default port), and again only when the person asks ("Procurar agora", a
// new address, a start on this computer).
const PRAZO_MS = 8000;

const estado = {
  endereco: PADRAO,
  situacao: '',          // "procurando", "encontrado" or "ausente"
  job: null,             // the agent's job record, last read
  seguido: '',           // id of a job this page saw running
  iniciada: null,        // { id, nome, antes } of the search this page started
  memoria: { id: '', dados: novaMemoria() },
  temporizadorJob: 0,
  candidatos: [PADRAO],  // the addresses to look at, in order
  procurados: [],        // the addresses of the last look that found nothing
  olhou: false,          // whether this page has looked at all
  bloco: null,           // the progress block
  abrindo: false,
};

// Whether the person picked the program on this computer to run the search.
function noComputador() {
  const marcado = document.querySelector('input[name="onde"]:checked');
  return !!marcado && marcado.value === 'agente';
}

// The words under the choice of where the search runs.
function desenharOnde() {
  $('p-onde').hidden = false;
  const onde = $('form-onde');
  onde.hidden = false;
  onde.textContent = noComputador()
    ? 'Roda no Quorvi SDR do seu computador, que lê o cadastro e envia o resultado para cá.'
    : 'Roda aqui na plataforma, que lê o cadastro por você. Se outra pesquisa estiver rodando, a sua espera na fila.';
}

// The origin of a loopback http address ("http://127.0.0.1:8765"), or "".
function enderecoAgente(texto) {
  try {
    const u = new URL(String(texto || '').trim());
    const loopback = u.hostname === '127.0.0.1' || u.hostname === 'localhost';
    const soOrigem = (u.pathname === '/' || u.pathname === '') && !u.search && !u.hash && !u.username && !u.password;
    return u.protocol === 'http:' && loopback && soOrigem ? u.origin : '';
  } catch (e) {
    return '';
  }
}

// The addresses the program may answer at, without repeats: the page's
// ?agente, the one it answered at last time, the default.
function enderecosIniciais() {
  let guardado = '';
  try {
    guardado = enderecoAgente(window.localStorage.getItem(CHAVE_ENDERECO));
  } catch (e) {
    guardado = '';
  }
  const pedido = enderecoAgente(new URLSearchParams(window.location.search).get('agente'));
  return [...new Set([pedido, guardado, PADRAO].filter(Boolean))];
}

function guardarEndereco(endereco) {
  try {
    window.localStorage.setItem(CHAVE_ENDERECO, endereco);
  } catch (e) {
    // not kept: it holds for this page
  }
}

// One call to the agent: another origin, so plain fetch without credentials.
// A refusal is FalhaApi with the agent's "erro"; no answer at all is
// FalhaApi with status 0.
async function pedirAgente(metodo, caminho, corpo, endereco = estado.endereco) {
  const controle = new AbortController();
  const prazo = window.setTimeout(() => controle.abort(), PRAZO_MS);
  const opcoes = { method: metodo, mode: 'cors', credentials: 'omit', cache: 'no-store', signal: controle.signal };
  if (corpo !== undefined) {
    opcoes.headers = { 'Content-Type': 'application/json' };
    opcoes.body = JSON.stringify(corpo);
  }
  let resposta;
  try {
    resposta = await fetch(endereco + caminho, opcoes);
  } catch (e) {
    throw new FalhaApi(0, `O Quorvi SDR não respondeu em ${endereco}.`);
  } finally {
    window.clearTimeout(prazo);
  }
  let dados = null;
  try {
    dados = await resposta.json();
  } catch (e) {
    dados = null;
  }
  if (!resposta.ok) {
    throw new FalhaApi(resposta.status, dados && typeof dados.erro === 'string' && dados.erro
      ? dados.erro : `O programa recusou o pedido (status ${resposta.status}).`);
  }
  return dados;
}

// ---------------------------------------------------------------- finding the agent

// Looks at each address in turn; the first program that answers is the
// one this page drives, and its address is remembered for next time.
async function procurar() {
  estado.olhou = true;
  if (estado.situacao !== 'encontrado') estado.situacao = 'procurando';
  desenharAgente();
  const enderecos = [...new Set([estado.endereco, ...estado.candidatos])];
  for (const endereco of enderecos) {
    try {
      const resposta = await pedirAgente('GET', '/api/agente', undefined, endereco);
      if (!resposta || resposta.ok !== true) continue;
      estado.endereco = endereco;
      estado.situacao = 'encontrado';
      estado.procurados = [];
      guardarEndereco(endereco);
      receberJob(resposta.job);
      return;
    } catch (e) {
      // nothing there: the next address
    }
  }
  estado.situacao = 'ausente';
  estado.procurados = enderecos;
  desenharAgente();
}

// "a, b e c"
function lista(itens) {
  return itens.length < 2 ? itens.join('') : `${itens.slice(0, -1).join(', ')} e ${itens[itens.length - 1]}`;
}

function desenharAgente() {
  const seloAgente = $('agente-selo');
  const texto = $('agente-texto');
  const ausente = estado.situacao === 'ausente';
  $('agente-ausente').hidden = !ausente;
  if (estado.situacao === 'encontrado') {
    seloAgente.textContent = 'Conectado';
    seloAgente.className = 'selo situacao-pronta';
    texto.textContent = `O Quorvi SDR está aberto neste computador (${estado.endereco}). `
      + 'Uma pesquisa nova marcada “No Quorvi SDR do meu computador” lê o cadastro nele e chega aqui quando termina.';
  } else if (ausente) {
    seloAgente.textContent = 'Não encontrado';
    seloAgente.className = 'selo situacao-falhou';
    texto.textContent = `Nenhum Quorvi SDR respondeu neste computador (procurado em ${lista(estado.procurados)}). `
      + 'As pesquisas rodam aqui na plataforma. Para rodar uma no seu computador, abra o programa '
      + '(veja abaixo como baixar) e clique em “Procurar agora”; a página não procura de novo sozinha.';
  } else {
    seloAgente.textContent = 'Procurando…';
    seloAgente.className = 'selo';
    texto.textContent = `Procurando o Quorvi SDR neste computador (${estado.endereco})…`;
  }
  desenharOnde();
}

// ---------------------------------------------------------------- the agent's job

function receberJob(job) {
  estado.job = job && typeof job === 'object' ? job : null;
  if (estado.job && estado.job.rodando) estado.seguido = String(estado.job.id || '');
  desenharAgente();
  desenharJob();
  if (estado.job && estado.job.rodando) agendarJob();
  else concluir();
}

function agendarJob() {
  if (estado.temporizadorJob) return;
  estado.temporizadorJob = window.setTimeout(async () => {
    estado.temporizadorJob = 0;
    try {
      const resposta = await pedirAgente('GET', '/api/agente');
      estado.situacao = 'encontrado';
      mostrarErro($('agente-job-erro'), '');
      receberJob(resposta.job);
    } catch (e) {
      // The program went away in the middle: the run ends with it.
      estado.situacao = 'ausente';
      desenharAgente();
      mostrarErro($('agente-job-erro'), 'O Quorvi SDR deixou de responder neste computador. Se ele foi fechado, '
        + 'a pesquisa parou: abra-o de novo e comece a pesquisa outra vez.');
      agendarJob();
    }
  }, INTERVALO_JOB_MS);
}

// "20260920100500-rs-..." -> the local time the agent created the search.
function inicioDoId(id) {
  const m = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})/.exec(String(id || ''));
  return m ? new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime() : NaN;
}

// The upload's failures, said for this page: the token is this page's
// permission, not the person's password.
function erroDoJob(erro) {
  const t = String(erro || '');
  if (t === 'E-mail ou senha da plataforma incorretos.') {
    return 'A plataforma não aceitou o envio: a autorização desta página venceu ou não vale mais '
      + '(ela dura 6 horas e acaba quando a plataforma reinicia). Comece a pesquisa de novo por aqui.';
  }
  if (t.startsWith('Não foi possível falar com a plataforma: ')) {
    return `O programa terminou a pesquisa, mas não conseguiu enviá-la para a plataforma (${t}). `
      + 'Ela ficou guardada no programa: abra-o e use “Publicar” na pesquisa.';
  }
  return emPalavras(t);
}

// The job's state is a live region: written only when its words change, so
// it is said once per change, not at every poll.
function escrever(no, texto) {
  if (no.textContent !== texto) no.textContent = texto;
}

function desenharJob() {
  const job = estado.job;
  const caixa = $('agente-job');
  const visivel = !!(job && job.id && (job.rodando || estado.seguido === job.id));
  caixa.hidden = !visivel;
  travarInicio('agente', job && job.rodando && noComputador()
    ? 'Aguarde a pesquisa em andamento no seu computador terminar.' : '');
  if (!visivel) {
    desenharAndamento(estado.bloco, $('agente-job-tempo'), null, NaN);
    return;
  }
  const log = Array.isArray(job.log) ? job.log.map(String) : [];
  if (estado.memoria.id !== job.id) estado.memoria = { id: job.id, dados: novaMemoria() };
  const p = progressoDoLog(log, estado.memoria.dados);
  const nome = estado.iniciada && estado.iniciada.id === job.id ? ` para “${estado.iniciada.nome}”` : '';
  const estadoJob = $('agente-job-estado');
  estado.bloco.hidden = !job.rodando;
  if (job.rodando) {
    escrever(estadoJob, p.fase === 'gravacao'
      ? `Leitura concluída${nome}: enviando a pesquisa para a plataforma…`
      : `Lendo o cadastro no seu computador${nome}…`);
    estadoJob.className = 'job-estado job-rodando';
    desenharAndamento(estado.bloco, $('agente-job-tempo'), p, inicioDoId(job.id));
  } else {
    desenharAndamento(estado.bloco, $('agente-job-tempo'), null, NaN);
    $('agente-job-tempo').textContent = '';
    if (job.erro) {
      escrever(estadoJob, 'A pesquisa não chegou à plataforma.');
      estadoJob.className = 'job-estado job-falhou';
    } else if (job.plataforma_id && !semResultado(job)) {
      escrever(estadoJob, 'Pesquisa recebida pela plataforma: ela está na biblioteca abaixo.');
      estadoJob.className = 'job-estado job-concluido';
    } else {
      escrever(estadoJob, 'A pesquisa terminou sem empresas que passassem pelos filtros. '
        + 'Ela foi enviada e aparece na biblioteca como “Sem resultado”.');
      estadoJob.className = 'job-estado';
    }
  }
  if (job.erro) mostrarErro($('agente-job-erro'), erroDoJob(job.erro));
  else if (job.rodando) mostrarErro($('agente-job-erro'), '');
  $('agente-abrir').hidden = job.rodando || !!job.erro || !job.plataforma_id || semResultado(job);
  $('agente-log').textContent = log.join('\n');
  $('agente-registro').hidden = log.length === 0;
}

// The platform answers the upload with its open search, which is the new one
// only when it has companies: a search this page started whose answer names
// a search that was there before (or none) had no result.
function semResultado(job) {
  const iniciada = estado.iniciada;
  if (!iniciada || iniciada.id !== job.id) return false;
  return !job.plataforma_id || iniciada.antes.has(job.plataforma_id);
}

// A job that this page saw running has ended: the library shows the new
// search, and an upload of a search started here opens its queue.
async function concluir() {
  const job = estado.job;
  if (!job || !job.id || estado.seguido !== job.id || estado.abrindo) return;
  carregarPesquisas();
  const daqui = estado.iniciada && estado.iniciada.id === job.id;
  if (!daqui || job.erro || !job.plataforma_id || semResultado(job)) return;
  estado.abrindo = true;
  estado.iniciada = null;
  mensagem($('form-msg'), 'Pesquisa recebida. Abrindo a fila…', 'ok');
  await abrirNaPlataforma(job.plataforma_id);
  mensagem($('form-msg'), '');
  estado.abrindo = false;
}

async function abrirNaPlataforma(id) {
  try {
    await abrirPesquisa(id);
  } catch (e) {
    if (e.status === 401) return;
    mostrarErro($('agente-job-erro'), e.message);
  }
}

// ---------------------------------------------------------------- starting a search

const DESTINO_AGENTE = {
  aplica: () => !sessao.local && noComputador(),
  async iniciar(pedido) {
    if (estado.situacao !== 'encontrado') await procurar();
    if (estado.situacao !== 'encontrado') {
      throw new Error('O Quorvi SDR não está aberto neste computador. Abra o programa (veja acima como baixar e abrir) e tente de novo.');
    }
    if (estado.job && estado.job.rodando) throw new FalhaApi(409, 'pesquisa em andamento');
    // The permission to upload, asked for this one start and handed to the
    // program at once.
    const { token } = await api('POST', '/api/pesquisas/autorizar');
    const biblioteca = await api('GET', '/api/pesquisas');
    const antes = new Set((biblioteca.pesquisas || []).map((p) => p && p.id).filter(Boolean));
    let resumo;
    try {
      resumo = await pedirAgente('POST', '/api/agente/pesquisar', {
        plataforma: window.location.origin, token, ...pedido,
      });
    } catch (e) {
      if (e.status === 0) {
        estado.situacao = 'ausente';
        procurar();
        throw new Error('O Quorvi SDR deixou de responder neste computador. Abra-o de novo e tente outra vez.');
      }
      throw e;
    }
    const job = resumo && resumo.job ? resumo.job : {};
    estado.iniciada = { id: String(job.id || ''), nome: pedido.nome, antes };
    receberJob(job);
    return 'Pesquisa iniciada no seu computador. Quando a leitura terminar, ela chega aqui e a fila abre sozinha.';
  },
};

// ---------------------------------------------------------------- wiring

// The builds for Windows and macOS may not be on this platform yet: a click
// checks first and says so in words instead of leaving for an error page.
async function baixar(ev) {
  const link = ev.target.closest && ev.target.closest('a[data-sistema]');
  if (!link) return;
  ev.preventDefault();
  const msg = $('agente-download-msg');
  mensagem(msg, '');
  const controle = new AbortController();
  try {
    const resposta = await fetch(link.href, { cache: 'no-store', signal: controle.signal });
    controle.abort(); // only the answer's status matters here
    if (resposta.ok) {
      window.location.assign(link.href);
      mensagem(msg, `Baixando o Quorvi SDR para ${link.dataset.sistema}…`, 'ok');
      return;
    }
    mensagem(msg, `O Quorvi SDR para ${link.dataset.sistema} ainda não está disponível para baixar.`, 'erro');
  } catch (e) {
    mensagem(msg, 'Não foi possível falar com a plataforma para baixar o programa. Tente de novo.', 'erro');
  }
}

// Only the builds this server has are offered; each one it lacks says so in
// words, with the command that makes it (for whoever runs the platform).
let programasPerguntados = false;
async function oferecerProgramas() {
  if (programasPerguntados) return;
  programasPerguntados = true;
  let r;
  try {
    r = await api('GET', '/api/programas');
  } catch (e) {
    programasPerguntados = false; // asked again when the view comes back; the links stay
    return;
  }
  const lista = r && Array.isArray(r.programas) ? r.programas : [];
  const caixa = $('agente-downloads');
  for (const item of caixa.querySelectorAll('.agente-falta')) item.remove();
  for (const programa of lista) {
    const link = caixa.querySelector(`a[data-sistema="${String(programa.sistema || '')}"]`);
    if (!link) continue;
    link.hidden = programa.disponivel !== true;
    if (programa.disponivel === true) continue;
    const falta = el('span', `${programa.sistema}: ainda não disponível nesta plataforma`, 'agente-em-breve agente-falta');
    if (programa.comando) {
      falta.append(' (quem cuida dela o monta com ');
      falta.appendChild(el('code', String(programa.comando)));
      falta.append(')');
    }
    caixa.insertBefore(falta, caixa.querySelector('.agente-em-breve:not(.agente-falta)'));
  }
}

function usarEndereco() {
  const texto = $('agente-endereco').value;
  const endereco = enderecoAgente(texto);
  if (!endereco) {
    mensagem($('agente-endereco-msg'),
      'Use o endereço do programa neste computador, como http://127.0.0.1:8765.', 'erro');
    return;
  }
  mensagem($('agente-endereco-msg'), '');
  estado.endereco = endereco;
  guardarEndereco(endereco);
  estado.situacao = 'procurando';
  procurar();
}

function ligar() {
  estado.candidatos = enderecosIniciais();
  estado.endereco = estado.candidatos[0];
  estado.bloco = blocoAndamento('Andamento da pesquisa no seu computador');
  estado.bloco.hidden = true;
  $('agente-andamento').appendChild(estado.bloco);
  $('agente-endereco').value = estado.endereco;
  $('agente-procurar').addEventListener('click', () => procurar());
  $('agente-usar').addEventListener('click', usarEndereco);
  $('agente-endereco').addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      usarEndereco();
    }
  });
  $('agente-downloads').addEventListener('click', baixar);
  $('agente-abrir').addEventListener('click', () => {
    if (estado.job && estado.job.plataforma_id) abrirNaPlataforma(estado.job.plataforma_id);
  });
  definirDestino(DESTINO_AGENTE);
  for (const opcao of document.querySelectorAll('input[name="onde"]')) {
    opcao.addEventListener('change', () => {
      desenharOnde();
      desenharJob();
    });
  }
  // Only a program already found is asked: the list must not wait for tries.
  definirAtividadesReserva(async (q) => (estado.situacao === 'encontrado'
    ? pedirAgente('GET', '/api/cnaes?q=' + encodeURIComponent(q)) : null));
  aoMostrarVista('pesquisas', () => {
    if (sessao.local) return;
    $('agente').hidden = false;
    oferecerProgramas();
    // Once per page; a program found is asked again for its job.
    if (!estado.olhou || (estado.situacao === 'encontrado' && !estado.temporizadorJob)) procurar();
  });
}

ligar();
