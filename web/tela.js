// Quorvi SDR: the browser front end of the review server (entry module).
//
// Plain ES modules, no build step, nothing loaded from outside the server.
// This file is served at /tela.js; the other modules at /js/{nome}.js (the
// server serves any web/js/{nome}.js with a lower-case name, after the gate).
//
//   js/cedo.js         the first reading of the queue, started by index.html
//                      before this module's graph arrives (fila.js takes it)
//   js/comum.js        requests (api, FalhaApi), errors in words (emPalavras),
//                      session (sessao), DOM helpers (el, limpar, mostrarErro,
//                      mensagem, selo), formatting for people, copiar
//   js/vistas.js       the views and the switch between them (?vista=...)
//   js/extensoes.js    the slots below
//   js/fila.js         the review queue: counts, filter, search, order, list,
//                      selection; its parts: js/fila-rascunhos.js (note
//                      drafts), js/fila-janela.js (the rows drawn, a virtual
//                      window over long lists), js/fila-envios.js (reviews
//                      sent in order, undo, conflicts), js/fila-teclado.js
//                      (the keyboard)
//   js/detalhe.js      the company detail beside the queue
//   js/pesquisas.js    the library, its pictures and the background job
//   js/progresso.js    a running search's progress, read from its lines
//   js/graficos.js     the small SVG pictures of a search's queue
//   js/relatorio.js    the run report view (Markdown read into elements)
//   js/nova-pesquisa.js  the new-search form and the activity picker
//   js/acessos.js      the accesses of hosted mode (administrators) and
//                      each person's own password change
//
// Feature modules (they plug into the slots below):
//   js/enriquecimento.js  "Revalidar" and "Pesquisa web" in the company detail,
//                      the row marks of companies with records
//   js/registro-revalidacao.js, js/registro-pesquisa-web.js  the two records
//                      drawn for people
//   js/passadas.js     the whole-search passes in the queue's toolbar
//   js/publicar.js     "Publicar" of a ready search (local mode)
//   js/equipe.js       the team on a search: who reviewed what and when, a
//                      company's history, "Minhas" and the reviewer filter,
//                      the conflict of two people on one company, and the
//                      administrator's assignment and board; it guards the
//                      reviews with "antes" (slot 3c)
//   js/memoria.js      companies of the open search reviewed in other searches:
//                      a note in the detail, a row mark, "Esconder" in the bar
//   js/atualizacao.js  month to month: "Atualizar" and "Abertas recentemente"
//                      on a search, the marks "nova este mês" and "mudou" with
//                      their filter, and "Saíram" in the desk
//   js/agente.js       the platform's page driving the desktop program
//                      (hosted mode, in the library view)
//
// Every value that comes from the data is put into the page as text
// (textContent), never as markup. In hosted mode any 401 answer sends the
// browser to the sign-in page, and the session is checked when the page
// comes back into view and every minute, so an ended session does too.
//
// ---------------------------------------------------------------------------
// Extension points. A feature (enrichment of a company, publishing a search,
// the agent page...) is a module of its own under web/js/ that imports the
// registrars of js/extensoes.js and calls them at load time; add one import
// line for it in the FEATURES block below. Hooks receive a `fila` object with
// the queue's state: fila.pacote(), fila.empresas(), fila.selecionada(),
// fila.selecionar(cnpj), fila.visiveis() (the list as drawn),
// fila.recarregar() (reads GET /api/empresas again)
// and fila.redesenhar() (redraws list and detail from memory).
//
// 1. Detail actions: registrarAcaoDetalhe({ desenhar(ctx) })
//    Called each time the detail shows a company (also on redraws).
//    ctx.empresa  the queue record shown (fields, fontes, revisao)
//    ctx.acoes    an emptied element right below the company's name, above
//                 the contact block, for buttons ("Revalidar", "Pesquisa
//                 web"); hidden while it stays empty
//    ctx.painel   an emptied element below the review panel, above the
//                 company's data, for what the actions show (records, their
//                 errors); keep its content until the next desenhar call
//    ctx.fila     the queue object above
//
// 2. Row marks: registrarMarcaLinha({ marcar(empresa, fila) })
//    Called for each row drawn in the queue list; return a Node, a short
//    text (shown as a small mark), or nothing. Keep it synchronous: fetch
//    what you need in the queue toolbar's aoCarregar and call
//    fila.redesenhar() when it arrives.
//
// 3. Queue tools: registrarBarraFila({ montar(ctx), aoCarregar(ctx) })
//    montar runs once at start-up with ctx.barra, an element at the right of
//    the queue's heading for the whole search's tools (buttons, menus,
//    progress bars of whole-search passes; the sticky toolbar below it keeps
//    its one line for the review at 1366 px);
//    aoCarregar runs after every reading of the queue. ctx.fila as above.
//
// 3b. Queue filters: registrarFiltroFila({ oculta(empresa, fila) })
//    Called for each company when the list is drawn; true leaves it out of
//    the list (and of the keyboard's next and previous). Keep it
//    synchronous, like the row marks.
//
// 4. Library row actions: registrarAcaoPesquisa({ desenhar(ctx) })
//    Called for each search of the library list. ctx.pesquisa is the index
//    entry, ctx.resumo the whole library summary, ctx.acoes the row's actions
//    cell (append buttons), ctx.recarregar() reads the library again.
//
// 3c. Review guards: registrarGuardaRevisao({ membros(cnpj), gravada(cnpj,
//    revisao), conflito(ctx), esconder() }), each method optional.
//    membros may be async and gives members added to the body of the POST
//    /api/revisao of `cnpj`, read when the review's turn to be sent comes;
//    gravada gets the review as the server stored it (after a save, or the
//    stored one of a 409); conflito gets { nome, guardada, minha,
//    gravarMinha(), voltar() (the keyboard back on the company's row) } when the server refused a review because someone else
//    changed the company (409): show both and let the person choose;
//    esconder takes a shown conflict away (another company, a new review).
//
// 5. Views: registrarVista(nome, { mostrar(parametros), disponivel(sessao) })
//    of js/vistas.js, with a <section id="vista-{nome}" hidden> in
//    index.html and, for a tab, an <a class="aba" data-vista="{nome}">.
//    mostrarVista(nome, true, { chave: valor }) opens it with those query
//    parameters (mostrar gets them as URLSearchParams).
//    aoMostrarVista(nome, fn) of js/vistas.js calls fn(parametros) each time
//    an existing view is shown, after its own mostrar.
//
// The new-search form (js/nova-pesquisa.js) runs a search on this server
// unless a module gives it another destination: definirDestino({ aplica(),
// iniciar(pedido) }). travarInicio(chave, motivo) of js/pesquisas.js keeps
// its button disabled, with the words, while any holder asks.
//
// Requests: api(metodo, caminho, corpo, tipoCorpo) of js/comum.js talks to
// this server only (same origin, session cookie, 401 -> sign-in page); the
// body goes as JSON, or as it is when its content type is given. Its failures are
// FalhaApi: show e.message (the server's "erro" in words, emPalavras), test
// e.erro (the server's own text) or e.status. Calls to another origin (the
// local agent at http://127.0.0.1:8765) use fetch directly, without
// credentials.
// ---------------------------------------------------------------------------

import { $, api, irParaLogin, mostrarErro, sessao } from './js/comum.js';
import { ligarAcessos } from './js/acessos.js';
import { ligarFila } from './js/fila.js';
import { ligarNovaPesquisa } from './js/nova-pesquisa.js';
import { carregarPesquisasEmSilencio, ligarPesquisas } from './js/pesquisas.js';
import { ligarRelatorio } from './js/relatorio.js';
import { ligarVistas, mostrarVista, vistaAtual, vistaDaUrl } from './js/vistas.js';

// FEATURES: feature modules register their hooks when imported.
import './js/equipe.js';
import './js/enriquecimento.js';
import './js/passadas.js';
import './js/publicar.js';
import './js/memoria.js';
import './js/atualizacao.js';
import './js/agente.js';

async function carregarSessao() {
  const s = await api('GET', '/api/sessao');
  sessao.local = s.local === true;
  sessao.admin = s.admin === true;
  sessao.email = String(s.email || '');
  // A temporary password set by the gestão is changed before anything else.
  if (!sessao.local && s.trocar_senha === true) {
    irParaLogin('trocar');
    throw Object.assign(new Error('trocar'), { status: 401 });
  }
  $('usuario').textContent = sessao.local ? 'Modo local' : sessao.email;
  $('usuario').classList.toggle('usuario-local', sessao.local);
  $('sair').hidden = sessao.local;
  $('minha-senha').hidden = sessao.local;
  $('aba-acessos').hidden = !sessao.admin;
}

const VIGIA_SESSAO_MS = 60000;

// Hosted mode: a session that ends (signed out elsewhere, server restarted,
// expired) leads to the sign-in page without waiting for the next click.
// api() does the leaving on its 401.
function vigiarSessao() {
  if (sessao.local) return;
  const conferir = () => {
    if (document.visibilityState === 'visible') api('GET', '/api/sessao').catch(() => {});
  };
  window.setInterval(conferir, VIGIA_SESSAO_MS);
  document.addEventListener('visibilitychange', conferir);
}

async function sair() {
  try {
    await api('POST', '/api/sair', {});
  } catch (e) {
    // Signing out locally is what matters: the cookie is gone or useless.
  }
  irParaLogin();
}

async function iniciar() {
  ligarVistas();
  ligarFila();
  ligarPesquisas();
  ligarNovaPesquisa();
  ligarRelatorio();
  ligarAcessos();
  $('sair').addEventListener('click', sair);
  try {
    await carregarSessao();
  } catch (e) {
    if (e.status === 401) return;
    mostrarErro($('aviso-global'), e.message);
  }
  vigiarSessao();
  mostrarVista(vistaDaUrl(), false);
  // A job may be running although this page did not start it: follow it.
  if (vistaAtual() !== 'pesquisas') carregarPesquisasEmSilencio();
}

iniciar();
