// Quorvi SDR: the browser front end of the review server.
//
// Three views over the JSON API of the same server: the review queue of the
// open search, the library of searches (with the background search job), and
// the accesses of hosted mode (administrators only). Every value that comes
// from the data is put into the page as text (textContent), never as markup.
// In hosted mode any 401 answer sends the browser to the sign-in page.
'use strict';

(function () {
  // ---------------------------------------------------------------- constants

  const UFS = ['AC', 'AL', 'AM', 'AP', 'BA', 'CE', 'DF', 'ES', 'GO', 'MA', 'MG', 'MS', 'MT', 'PA',
    'PB', 'PE', 'PI', 'PR', 'RJ', 'RN', 'RO', 'RR', 'RS', 'SC', 'SE', 'SP', 'TO'];

  // The 20 result fields in column order, with the label the user reads.
  const CAMPOS = [
    ['cnpj', 'CNPJ'],
    ['razao_social', 'Razão social'],
    ['nome_fantasia', 'Nome fantasia'],
    ['cnae', 'CNAE'],
    ['cnae_descricao', 'Atividade principal'],
    ['situacao', 'Situação cadastral'],
    ['data_situacao', 'Data da situação'],
    ['data_inicio', 'Início das atividades'],
    ['capital_social', 'Capital social'],
    ['porte', 'Porte'],
    ['uf', 'UF'],
    ['municipio', 'Município'],
    ['endereco', 'Endereço'],
    ['telefone', 'Telefone'],
    ['email', 'E-mail'],
    ['socio_nome', 'Sócio administrador'],
    ['socio_qualificacao', 'Qualificação do sócio'],
    ['aderencia', 'Aderência'],
    ['aderencia_motivo', 'Motivo da aderência'],
    ['produto', 'Produto'],
  ];

  const STATUS_ROTULO = { nova: 'Nova', apta: 'Apta', revisar: 'Revisar', descartada: 'Descartada' };
  const SITUACAO_ROTULO = { lendo: 'Lendo', pronta: 'Pronta', 'sem resultado': 'Sem resultado' };
  const ORIGEM_ROTULO = { publico: 'Público', inferencia: 'Inferência' };
  const CONFIANCA_ROTULO = { alta: 'Alta', media: 'Média', baixa: 'Baixa' };

  const NOTA_MAXIMO = 500;          // characters (code points), as the server counts
  const ATIVIDADES_MAXIMO = 15;     // the most activities a search accepts
  const INTERVALO_JOB_MS = 1500;    // polling of GET /api/pesquisas while a job runs
  const ESPERA_BUSCA_MS = 300;      // debounce of the activity search

  // ---------------------------------------------------------------- state

  const estado = {
    local: false,
    admin: false,
    vista: 'fila',
    pacote: null,          // last GET /api/empresas answer
    selecionada: '',       // CNPJ of the company shown in the detail
    resumo: null,          // last GET /api/pesquisas answer
    rodandoAntes: false,   // whether the last summary showed a running job
    temporizadorJob: 0,
    atividades: new Map(), // chosen activities: code -> description
    buscaCnae: { temporizador: 0, seq: 0 },
  };

  const $ = (id) => document.getElementById(id);

  // ---------------------------------------------------------------- helpers

  // Makes an element with text content only; never parses markup.
  function el(tag, texto, classe) {
    const e = document.createElement(tag);
    if (texto !== undefined && texto !== null) e.textContent = String(texto);
    if (classe) e.className = classe;
    return e;
  }

  function limpar(no) {
    while (no.firstChild) no.removeChild(no.firstChild);
  }

  function mostrarErro(caixa, texto) {
    if (!texto) {
      caixa.textContent = '';
      caixa.hidden = true;
      return;
    }
    caixa.textContent = texto;
    caixa.hidden = false;
  }

  function mensagem(alvo, texto, tipo) {
    alvo.textContent = texto || '';
    alvo.classList.toggle('mensagem-ok', tipo === 'ok');
    alvo.classList.toggle('mensagem-erro', tipo === 'erro');
  }

  // Folds a text for matching: lower case, accents removed.
  function semAcento(texto) {
    return String(texto || '').toLowerCase().normalize('NFD').replace(/\p{Mn}/gu, '');
  }

  function comprimento(texto) {
    return Array.from(texto).length;
  }

  function cortar(texto, maximo) {
    const letras = Array.from(texto);
    return letras.length > maximo ? letras.slice(0, maximo).join('') : texto;
  }

  function formatarCnpj(cnpj) {
    const c = String(cnpj || '');
    if (!/^\d{14}$/.test(c)) return c;
    return `${c.slice(0, 2)}.${c.slice(2, 5)}.${c.slice(5, 8)}/${c.slice(8, 12)}-${c.slice(12)}`;
  }

  // "2026-09-14" -> "14/09/2026"; other texts unchanged.
  function formatarData(data) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(data || ''));
    return m ? `${m[3]}/${m[2]}/${m[1]}` : String(data || '');
  }

  // An ISO 8601 instant in the user's local time, "14/09/2026 10:32".
  function formatarInstante(iso) {
    if (!iso) return '';
    const d = new Date(iso);
    if (Number.isNaN(d.getTime())) return String(iso);
    return d.toLocaleString('pt-BR', {
      day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit',
    });
  }

  function rotuloStatus(status) {
    return STATUS_ROTULO[status] || STATUS_ROTULO.nova;
  }

  function selo(texto, classe) {
    return el('span', texto, 'selo ' + (classe || ''));
  }

  // ---------------------------------------------------------------- API

  class FalhaApi extends Error {
    constructor(status, texto) {
      super(texto);
      this.status = status;
    }
  }

  function irParaLogin() {
    window.location.assign('/login.html');
  }

  // One call to the server. Answers the parsed JSON body (or the text for
  // other content types). A refusal becomes FalhaApi carrying the server's
  // "erro" text; a 401 in hosted mode leaves for the sign-in page.
  async function api(metodo, caminho, corpo) {
    const opcoes = { method: metodo, credentials: 'same-origin', headers: {}, cache: 'no-store' };
    if (corpo !== undefined) {
      opcoes.headers['Content-Type'] = 'application/json';
      opcoes.body = JSON.stringify(corpo);
    }
    let resposta;
    try {
      resposta = await fetch(caminho, opcoes);
    } catch (e) {
      throw new FalhaApi(0, 'Não foi possível falar com o servidor. Verifique se o Quorvi SDR está aberto.');
    }
    if (resposta.status === 401 && !estado.local) {
      irParaLogin();
      throw new FalhaApi(401, 'Entre para continuar.');
    }
    const tipo = resposta.headers.get('Content-Type') || '';
    let dados = null;
    let texto = '';
    try {
      if (tipo.includes('application/json')) dados = await resposta.json();
      else texto = await resposta.text();
    } catch (e) {
      dados = null;
    }
    if (!resposta.ok) {
      const erro = dados && typeof dados === 'object' && typeof dados.erro === 'string' && dados.erro
        ? dados.erro
        : (texto.trim() || `O servidor recusou o pedido (status ${resposta.status}).`);
      throw new FalhaApi(resposta.status, erro);
    }
    return dados !== null ? dados : texto;
  }

  // ---------------------------------------------------------------- views

  const VISTAS = ['fila', 'pesquisas', 'acessos'];

  function vistaDaUrl() {
    const pedida = new URLSearchParams(window.location.search).get('vista') || 'fila';
    return VISTAS.includes(pedida) ? pedida : 'fila';
  }

  function mostrarVista(vista, empurrar) {
    if (vista === 'acessos' && !estado.admin) vista = 'fila';
    estado.vista = vista;
    for (const v of VISTAS) $('vista-' + v).hidden = v !== vista;
    for (const aba of document.querySelectorAll('.aba')) {
      const ativa = aba.dataset.vista === vista;
      aba.classList.toggle('aba-ativa', ativa);
      if (ativa) aba.setAttribute('aria-current', 'page');
      else aba.removeAttribute('aria-current');
    }
    if (empurrar) {
      const url = new URL(window.location.href);
      url.searchParams.set('vista', vista);
      window.history.pushState({ vista }, '', url);
    }
    if (vista === 'fila') carregarFila();
    else if (vista === 'pesquisas') carregarPesquisas();
    else carregarUsuarios();
  }

  // ---------------------------------------------------------------- session

  async function carregarSessao() {
    const sessao = await api('GET', '/api/sessao');
    estado.local = sessao.local === true;
    estado.admin = sessao.admin === true;
    $('usuario').textContent = estado.local ? 'Modo local' : String(sessao.email || '');
    $('usuario').classList.toggle('usuario-local', estado.local);
    $('sair').hidden = estado.local;
    $('aba-acessos').hidden = !estado.admin;
  }

  async function sair() {
    try {
      await api('POST', '/api/sair', {});
    } catch (e) {
      // Signing out locally is what matters: the cookie is gone or useless.
    }
    irParaLogin();
  }

  // ---------------------------------------------------------------- queue

  async function carregarFila() {
    try {
      estado.pacote = await api('GET', '/api/empresas');
      mostrarErro($('aviso-global'), '');
    } catch (e) {
      if (e.status === 401) return;
      mostrarErro($('aviso-global'), e.message);
      estado.pacote = { competencia: '', coletado_em: '', empresas: [], total: 0 };
    }
    desenharFila();
  }

  function empresas() {
    return (estado.pacote && Array.isArray(estado.pacote.empresas)) ? estado.pacote.empresas : [];
  }

  function statusDe(empresa) {
    const s = empresa && empresa.revisao && empresa.revisao.status;
    return STATUS_ROTULO[s] ? s : 'nova';
  }

  function filtradas() {
    const status = $('filtro-status').value;
    const termo = semAcento($('filtro-texto').value.trim());
    const termoDigitos = termo.replace(/\D/g, '');
    return empresas().filter((e) => {
      if (status && statusDe(e) !== status) return false;
      if (!termo) return true;
      const alvo = semAcento([e.razao_social, e.nome_fantasia, e.municipio, e.socio_nome, e.email,
        e.telefone, e.cnae, e.cnae_descricao].join(' '));
      if (alvo.includes(termo)) return true;
      return termoDigitos.length >= 3 && String(e.cnpj || '').includes(termoDigitos);
    });
  }

  function desenharFila() {
    const pacote = estado.pacote || {};
    const pesquisa = pacote.pesquisa;
    $('fila-pesquisa').textContent = pesquisa && pesquisa.nome ? pesquisa.nome : (pesquisa === null ? 'nenhuma' : '—');
    $('fila-competencia').textContent = pacote.competencia ? formatarData(pacote.competencia) : '—';
    $('fila-coletado').textContent = pacote.coletado_em ? formatarInstante(pacote.coletado_em) : '—';
    $('fila-coletado').title = pacote.coletado_em || '';

    const contas = { total: 0, nova: 0, apta: 0, revisar: 0, descartada: 0 };
    for (const e of empresas()) {
      contas.total += 1;
      contas[statusDe(e)] += 1;
    }
    for (const alvo of document.querySelectorAll('[data-conta]')) {
      alvo.textContent = String(contas[alvo.dataset.conta]);
    }
    const filtro = $('filtro-status').value;
    for (const b of document.querySelectorAll('.contagem')) {
      b.classList.toggle('contagem-ativa', b.dataset.status === filtro);
      b.setAttribute('aria-pressed', b.dataset.status === filtro ? 'true' : 'false');
    }

    const corpo = $('lista-empresas');
    limpar(corpo);
    const lista = filtradas();
    for (const e of lista) corpo.appendChild(linhaEmpresa(e));

    const vazio = $('fila-vazia');
    if (empresas().length === 0) {
      vazio.textContent = pesquisa === null
        ? 'Nenhuma pesquisa aberta. Abra ou comece uma em Pesquisas.'
        : 'A fila está vazia.';
      vazio.hidden = false;
    } else if (lista.length === 0) {
      vazio.textContent = 'Nenhuma empresa corresponde ao filtro.';
      vazio.hidden = false;
    } else {
      vazio.hidden = true;
    }

    const atual = empresas().find((e) => e.cnpj === estado.selecionada);
    if (atual) desenharDetalhe(atual, false);
    else limparDetalhe();
  }

  function linhaEmpresa(e) {
    const tr = document.createElement('tr');
    tr.className = 'linha-empresa';
    tr.tabIndex = 0;
    tr.dataset.cnpj = e.cnpj || '';
    if (e.cnpj === estado.selecionada) {
      tr.classList.add('linha-selecionada');
      tr.setAttribute('aria-selected', 'true');
    }

    const nome = document.createElement('td');
    nome.appendChild(el('div', e.razao_social || '(sem razão social)', 'linha-titulo'));
    const sub = [formatarCnpj(e.cnpj), e.nome_fantasia].filter(Boolean).join(' · ');
    nome.appendChild(el('div', sub, 'linha-sub'));
    tr.appendChild(nome);
    tr.appendChild(el('td', e.municipio || '', 'col-opcional'));
    tr.appendChild(el('td', e.porte || '', 'col-opcional'));
    const ader = document.createElement('td');
    if (e.aderencia) ader.appendChild(selo(e.aderencia, 'aderencia-' + semAcento(e.aderencia)));
    tr.appendChild(ader);
    const st = document.createElement('td');
    st.appendChild(selo(rotuloStatus(statusDe(e)), 'status-' + statusDe(e)));
    tr.appendChild(st);

    const escolher = () => selecionar(e.cnpj);
    tr.addEventListener('click', escolher);
    tr.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' || ev.key === ' ') {
        ev.preventDefault();
        escolher();
      }
    });
    return tr;
  }

  function selecionar(cnpj) {
    estado.selecionada = cnpj;
    for (const tr of document.querySelectorAll('.linha-empresa')) {
      const sim = tr.dataset.cnpj === cnpj;
      tr.classList.toggle('linha-selecionada', sim);
      if (sim) tr.setAttribute('aria-selected', 'true');
      else tr.removeAttribute('aria-selected');
    }
    const e = empresas().find((x) => x.cnpj === cnpj);
    if (e) {
      desenharDetalhe(e, true);
      // On narrow screens the detail sits below the list: bring it into view.
      if (window.matchMedia('(max-width: 1000px)').matches) {
        $('detalhe').scrollIntoView({ block: 'start' });
      }
    }
  }

  function limparDetalhe() {
    estado.selecionada = '';
    $('detalhe-conteudo').hidden = true;
    $('detalhe-vazio').hidden = false;
  }

  // Shows one company. `nova` resets the note editor to the stored note;
  // a redraw of the same company keeps what the user is typing.
  function desenharDetalhe(e, nova) {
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

    // The full addresses of the sources, once each: the field lines show
    // only the file pattern.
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
  function ajustarSalvarNota(status) {
    const nova = status === 'nova';
    $('salvar-nota').disabled = nova;
    $('nota-dica').hidden = !nova;
  }

  function atualizarContador() {
    const nota = $('nota');
    if (comprimento(nota.value) > NOTA_MAXIMO) nota.value = cortar(nota.value, NOTA_MAXIMO);
    const n = comprimento(nota.value);
    const contador = $('nota-contador');
    contador.textContent = `${n}/${NOTA_MAXIMO}`;
    contador.classList.toggle('contador-cheio', n >= NOTA_MAXIMO);
  }

  async function salvarRevisao(status) {
    const cnpj = estado.selecionada;
    const empresa = empresas().find((x) => x.cnpj === cnpj);
    if (!empresa) return;
    const alvoStatus = status || statusDe(empresa);
    const nota = cortar($('nota').value, NOTA_MAXIMO);
    const botoes = document.querySelectorAll('.revisao button');
    botoes.forEach((b) => { b.disabled = true; });
    mensagem($('revisao-msg'), 'Salvando…');
    mostrarErro($('revisao-erro'), '');
    try {
      await api('POST', '/api/revisao', { cnpj, status: alvoStatus, nota });
      // The server holds the truth: read the queue again and show it.
      const pacote = await api('GET', '/api/empresas');
      estado.pacote = pacote;
      desenharFila();
      mensagem($('revisao-msg'), alvoStatus === 'nova' ? 'Revisão desfeita.' : 'Revisão salva.', 'ok');
    } catch (e) {
      if (e.status === 401) return;
      mensagem($('revisao-msg'), '');
      mostrarErro($('revisao-erro'), e.message);
    } finally {
      botoes.forEach((b) => { b.disabled = false; });
      const atual = empresas().find((x) => x.cnpj === estado.selecionada);
      if (atual) ajustarSalvarNota(statusDe(atual));
    }
  }

  // ---------------------------------------------------------------- library

  async function carregarPesquisas() {
    try {
      const resumo = await api('GET', '/api/pesquisas');
      mostrarErro($('biblioteca-erro'), '');
      aplicarResumo(resumo);
    } catch (e) {
      if (e.status === 401) return;
      mostrarErro($('biblioteca-erro'), e.message);
    }
  }

  // Shows a library summary and keeps polling while its job runs. When a
  // job that this page saw running ends, the queue is read again, since the
  // finished search may have become the open one.
  function aplicarResumo(resumo) {
    const anterior = estado.resumo;
    estado.resumo = resumo;
    const job = resumo && resumo.job ? resumo.job : {};
    desenharJob(job);
    desenharPesquisas(resumo);

    if (job.rodando) {
      estado.rodandoAntes = true;
      agendarJob();
    } else {
      pararJob();
      if (estado.rodandoAntes) {
        estado.rodandoAntes = false;
        const mudouAberta = !anterior || anterior.aberta !== resumo.aberta;
        if (mudouAberta || estado.vista === 'fila') carregarFila();
      }
    }
  }

  function agendarJob() {
    if (estado.temporizadorJob) return;
    estado.temporizadorJob = window.setTimeout(async () => {
      estado.temporizadorJob = 0;
      try {
        aplicarResumo(await api('GET', '/api/pesquisas'));
        mostrarErro($('biblioteca-erro'), '');
      } catch (e) {
        if (e.status === 401) return;
        mostrarErro($('biblioteca-erro'), e.message);
        agendarJob(); // keep following: the server may come back
      }
    }, INTERVALO_JOB_MS);
  }

  function pararJob() {
    if (estado.temporizadorJob) window.clearTimeout(estado.temporizadorJob);
    estado.temporizadorJob = 0;
  }

  function entradaDoJob(job) {
    const lista = estado.resumo && Array.isArray(estado.resumo.pesquisas) ? estado.resumo.pesquisas : [];
    return lista.find((p) => p && p.id === job.id);
  }

  function desenharJob(job) {
    const log = Array.isArray(job.log) ? job.log : [];
    const caixa = $('job');
    const temAlgo = job.rodando || job.erro || log.length > 0;
    caixa.hidden = !temAlgo;
    const entrada = entradaDoJob(job);
    const nome = entrada && entrada.nome ? `“${entrada.nome}”` : 'a pesquisa';
    const estadoJob = $('job-estado');
    if (job.rodando) {
      estadoJob.textContent = `Lendo o cadastro para ${nome}…`;
      estadoJob.className = 'job-estado job-rodando';
    } else if (job.erro) {
      estadoJob.textContent = `A última pesquisa (${nome}) terminou com erro.`;
      estadoJob.className = 'job-estado job-falhou';
    } else {
      const fim = entrada ? ` ${SITUACAO_ROTULO[entrada.situacao] || entrada.situacao || ''}` : '';
      estadoJob.textContent = `Última pesquisa (${nome}) concluída.${fim ? ' Situação:' + fim + '.' : ''}`;
      estadoJob.className = 'job-estado job-concluido';
    }
    mostrarErro($('job-erro'), job.erro ? String(job.erro) : '');
    $('job-log').textContent = log.map(String).join('\n');
    $('job-log').hidden = log.length === 0;
    $('p-iniciar').disabled = !!job.rodando;
    if (job.rodando) mensagem($('form-msg'), 'Aguarde a pesquisa em andamento terminar.');
    else if ($('form-msg').textContent === 'Aguarde a pesquisa em andamento terminar.') mensagem($('form-msg'), '');
  }

  function desenharPesquisas(resumo) {
    const corpo = $('lista-pesquisas');
    limpar(corpo);
    const lista = resumo && Array.isArray(resumo.pesquisas) ? resumo.pesquisas : [];
    $('pesquisas-vazia').hidden = lista.length > 0;
    for (const p of lista) {
      if (!p || typeof p !== 'object') continue;
      const aberta = resumo.aberta && p.id === resumo.aberta;
      const tr = document.createElement('tr');
      tr.dataset.id = String(p.id || '');
      if (aberta) tr.classList.add('linha-aberta');

      const nome = document.createElement('td');
      nome.appendChild(el('div', p.nome || '(sem nome)', 'linha-titulo'));
      if (aberta) nome.appendChild(selo('Aberta', 'selo-aberta'));
      tr.appendChild(nome);
      tr.appendChild(el('td', p.uf || ''));
      tr.appendChild(el('td', p.limite === undefined ? '' : String(p.limite), 'col-opcional'));

      const ativ = el('td', null, 'col-opcional');
      const codigos = Array.isArray(p.cnaes) ? p.cnaes : [];
      ativ.textContent = codigos.length ? codigos.map(String).join(', ') : 'padrão (segurança)';
      if (!codigos.length) ativ.classList.add('campo-ausente');
      tr.appendChild(ativ);

      const sit = document.createElement('td');
      const situacao = String(p.situacao || '');
      sit.appendChild(selo(SITUACAO_ROTULO[situacao] || situacao, 'situacao-' + semAcento(situacao).replace(/\s+/g, '-')));
      tr.appendChild(sit);
      tr.appendChild(el('td', p.empresas === undefined ? '' : String(p.empresas), 'numero'));
      const criada = el('td', formatarInstante(p.criado_em), 'col-opcional');
      criada.title = String(p.criado_em || '');
      tr.appendChild(criada);

      const acoes = el('td', null, 'acoes');
      if (aberta) {
        const ver = el('button', 'Ver fila', 'botao botao-pequeno');
        ver.type = 'button';
        ver.addEventListener('click', () => mostrarVista('fila', true));
        acoes.appendChild(ver);
      } else {
        const abrir = el('button', 'Abrir', 'botao botao-pequeno botao-primario');
        abrir.type = 'button';
        if (situacao === 'lendo') {
          abrir.disabled = true;
          abrir.title = 'A pesquisa ainda está lendo o cadastro.';
        }
        abrir.addEventListener('click', () => abrirPesquisa(String(p.id || ''), abrir));
        acoes.appendChild(abrir);
      }
      // Room for publishing a finished search to the platform (not offered yet).
      const publicar = el('span', null, 'acao-publicar');
      publicar.hidden = true;
      acoes.appendChild(publicar);
      tr.appendChild(acoes);
      corpo.appendChild(tr);
    }
  }

  async function abrirPesquisa(id, botao) {
    botao.disabled = true;
    mostrarErro($('biblioteca-erro'), '');
    try {
      const resumo = await api('POST', '/api/pesquisas/abrir', { id });
      aplicarResumo(resumo);
      estado.selecionada = '';
      mostrarVista('fila', true);
    } catch (e) {
      if (e.status === 401) return;
      botao.disabled = false;
      mostrarErro($('biblioteca-erro'), e.message);
    }
  }

  // ---------------------------------------------------------------- new search

  function prepararFormulario() {
    const uf = $('p-uf');
    for (const sigla of UFS) {
      const o = el('option', sigla);
      o.value = sigla;
      if (sigla === 'RS') o.selected = true;
      uf.appendChild(o);
    }
    $('form-pesquisa').addEventListener('submit', (ev) => {
      ev.preventDefault();
      iniciarPesquisa();
    });
    const busca = $('p-cnae-busca');
    busca.addEventListener('input', () => agendarBuscaCnae());
    busca.addEventListener('keydown', (ev) => {
      if (ev.key === 'Escape') fecharOpcoes();
      if (ev.key === 'ArrowDown') {
        const primeira = $('p-cnae-opcoes').querySelector('button');
        if (primeira) {
          ev.preventDefault();
          primeira.focus();
        }
      }
      if (ev.key === 'Enter') {
        // Enter in the search box picks the first suggestion instead of
        // submitting the whole form.
        ev.preventDefault();
        const primeira = $('p-cnae-opcoes').querySelector('button');
        if (primeira) primeira.click();
      }
    });
    document.addEventListener('click', (ev) => {
      if (!ev.target.closest || !ev.target.closest('.busca-cnae')) fecharOpcoes();
    });
  }

  function agendarBuscaCnae() {
    window.clearTimeout(estado.buscaCnae.temporizador);
    estado.buscaCnae.temporizador = window.setTimeout(buscarCnae, ESPERA_BUSCA_MS);
  }

  async function buscarCnae() {
    const q = $('p-cnae-busca').value.trim();
    const msg = $('p-cnae-msg');
    const seq = ++estado.buscaCnae.seq;
    if (comprimento(semAcento(q)) < 3) {
      fecharOpcoes();
      mensagem(msg, q ? 'Digite ao menos 3 letras.' : '');
      return;
    }
    mensagem(msg, 'Buscando…');
    try {
      const lista = await api('GET', '/api/cnaes?q=' + encodeURIComponent(q));
      if (seq !== estado.buscaCnae.seq) return; // a newer search answers instead
      mostrarOpcoes(Array.isArray(lista) ? lista : []);
      mensagem(msg, Array.isArray(lista) && lista.length ? '' : 'Nenhuma atividade encontrada.');
    } catch (e) {
      if (seq !== estado.buscaCnae.seq || e.status === 401) return;
      fecharOpcoes();
      mensagem(msg, e.message, 'erro');
    }
  }

  function mostrarOpcoes(lista) {
    const ul = $('p-cnae-opcoes');
    limpar(ul);
    for (const item of lista) {
      if (!item || typeof item !== 'object') continue;
      const codigo = String(item.codigo || '');
      const descricao = String(item.descricao || '');
      const li = document.createElement('li');
      li.setAttribute('role', 'option');
      const b = el('button', null, 'opcao');
      b.type = 'button';
      b.dataset.codigo = codigo;
      b.appendChild(el('span', codigo, 'opcao-codigo'));
      b.appendChild(el('span', descricao, 'opcao-descricao'));
      if (estado.atividades.has(codigo)) {
        b.classList.add('opcao-escolhida');
        li.setAttribute('aria-selected', 'true');
      }
      b.addEventListener('click', () => escolherAtividade(codigo, descricao));
      b.addEventListener('keydown', (ev) => {
        if (ev.key === 'ArrowDown' && li.nextElementSibling) {
          ev.preventDefault();
          li.nextElementSibling.querySelector('button').focus();
        } else if (ev.key === 'ArrowUp') {
          ev.preventDefault();
          if (li.previousElementSibling) li.previousElementSibling.querySelector('button').focus();
          else $('p-cnae-busca').focus();
        } else if (ev.key === 'Escape') {
          fecharOpcoes();
          $('p-cnae-busca').focus();
        }
      });
      li.appendChild(b);
      ul.appendChild(li);
    }
    ul.hidden = ul.childElementCount === 0;
    $('p-cnae-busca').setAttribute('aria-expanded', ul.hidden ? 'false' : 'true');
  }

  function fecharOpcoes() {
    const ul = $('p-cnae-opcoes');
    ul.hidden = true;
    limpar(ul);
    $('p-cnae-busca').setAttribute('aria-expanded', 'false');
  }

  function escolherAtividade(codigo, descricao) {
    if (!estado.atividades.has(codigo)) {
      if (estado.atividades.size >= ATIVIDADES_MAXIMO) {
        mensagem($('p-cnae-msg'), `Escolha no máximo ${ATIVIDADES_MAXIMO} atividades.`, 'erro');
        return;
      }
      estado.atividades.set(codigo, descricao);
    }
    desenharAtividades();
    fecharOpcoes();
    $('p-cnae-busca').value = '';
    mensagem($('p-cnae-msg'), '');
    $('p-cnae-busca').focus();
  }

  function desenharAtividades() {
    const caixa = $('p-cnaes');
    limpar(caixa);
    for (const [codigo, descricao] of estado.atividades) {
      const chip = el('span', null, 'chip');
      chip.dataset.codigo = codigo;
      chip.appendChild(el('span', codigo, 'chip-codigo'));
      chip.appendChild(el('span', descricao, 'chip-texto'));
      const tirar = el('button', '×', 'chip-tirar');
      tirar.type = 'button';
      tirar.setAttribute('aria-label', `Remover ${codigo} ${descricao}`);
      tirar.addEventListener('click', () => {
        estado.atividades.delete(codigo);
        desenharAtividades();
      });
      chip.appendChild(tirar);
      caixa.appendChild(chip);
    }
  }

  // The checks the server makes too, so the user learns at once what to fix.
  function validarFormulario(nome, limite, portes) {
    if (!nome) return 'Dê um nome à pesquisa.';
    if (comprimento(nome) > 80) return 'O nome pode ter até 80 caracteres.';
    if (!/^\d+$/.test(limite) || Number(limite) < 1 || Number(limite) > 200) {
      return 'O limite deve ser um número inteiro de 1 a 200.';
    }
    if (estado.atividades.size === 0) return 'Escolha ao menos uma atividade.';
    if (portes.length === 0) return 'Escolha ao menos um porte.';
    return '';
  }

  async function iniciarPesquisa() {
    const nome = $('p-nome').value.replace(/\s+/g, ' ').trim();
    const uf = $('p-uf').value;
    const limite = $('p-limite').value.trim();
    const portes = Array.from(document.querySelectorAll('input[name="porte"]:checked')).map((c) => c.value);
    const erro = validarFormulario(nome, limite, portes);
    mostrarErro($('form-erro'), erro);
    mensagem($('form-msg'), '');
    if (erro) return;

    const botao = $('p-iniciar');
    botao.disabled = true;
    mensagem($('form-msg'), 'Iniciando…');
    try {
      const resumo = await api('POST', '/api/pesquisas', {
        nome, uf, limite: Number(limite), cnaes: Array.from(estado.atividades.keys()), portes,
      });
      mensagem($('form-msg'), 'Pesquisa iniciada. Acompanhe o andamento acima.', 'ok');
      $('p-nome').value = '';
      estado.atividades.clear();
      desenharAtividades();
      aplicarResumo(resumo);
    } catch (e) {
      if (e.status === 401) return;
      mensagem($('form-msg'), '');
      mostrarErro($('form-erro'), e.message);
      botao.disabled = false;
      if (e.status === 409) carregarPesquisas();
    }
  }

  // ---------------------------------------------------------------- accesses

  async function carregarUsuarios() {
    try {
      const lista = await api('GET', '/api/usuarios');
      mostrarErro($('acessos-erro'), '');
      const corpo = $('lista-usuarios');
      limpar(corpo);
      for (const u of Array.isArray(lista) ? lista : []) {
        const tr = document.createElement('tr');
        tr.appendChild(el('td', u && u.email ? u.email : ''));
        const papel = document.createElement('td');
        papel.appendChild(u && u.admin ? selo('Gestão', 'selo-admin') : selo('Usuário', 'selo-usuario'));
        tr.appendChild(papel);
        corpo.appendChild(tr);
      }
    } catch (e) {
      if (e.status === 401) return;
      mostrarErro($('acessos-erro'), e.message);
    }
  }

  async function criarUsuario() {
    const email = $('u-email').value;
    const senha = $('u-senha').value;
    mostrarErro($('usuario-erro'), '');
    mensagem($('usuario-msg'), '');
    try {
      const novo = await api('POST', '/api/usuarios', { email, senha });
      $('u-email').value = '';
      $('u-senha').value = '';
      mensagem($('usuario-msg'), `Acesso criado para ${novo && novo.email ? novo.email : email}.`, 'ok');
      carregarUsuarios();
    } catch (e) {
      if (e.status === 401) return;
      mostrarErro($('usuario-erro'), e.message);
    }
  }

  // ---------------------------------------------------------------- start

  function ligarEventos() {
    for (const aba of document.querySelectorAll('.aba')) {
      aba.addEventListener('click', (ev) => {
        ev.preventDefault();
        mostrarVista(aba.dataset.vista, true);
      });
    }
    window.addEventListener('popstate', () => mostrarVista(vistaDaUrl(), false));
    $('sair').addEventListener('click', sair);

    $('filtro-status').addEventListener('change', desenharFila);
    $('filtro-texto').addEventListener('input', desenharFila);
    for (const b of document.querySelectorAll('.contagem')) {
      b.addEventListener('click', () => {
        $('filtro-status').value = b.dataset.status;
        desenharFila();
      });
    }
    for (const b of document.querySelectorAll('.botao-status')) {
      b.addEventListener('click', () => salvarRevisao(b.dataset.status));
    }
    $('salvar-nota').addEventListener('click', () => salvarRevisao(''));
    $('nota').addEventListener('input', atualizarContador);

    prepararFormulario();
    $('form-usuario').addEventListener('submit', (ev) => {
      ev.preventDefault();
      criarUsuario();
    });
  }

  async function iniciar() {
    ligarEventos();
    try {
      await carregarSessao();
    } catch (e) {
      if (e.status === 401) return;
      mostrarErro($('aviso-global'), e.message);
    }
    mostrarVista(vistaDaUrl(), false);
    // A job may be running although this page did not start it: follow it.
    if (estado.vista !== 'pesquisas') carregarPesquisasEmSilencio();
  }

  async function carregarPesquisasEmSilencio() {
    try {
      aplicarResumo(await api('GET', '/api/pesquisas'));
    } catch (e) {
      // The library view shows its own errors when the user opens it.
    }
  }

  document.addEventListener('DOMContentLoaded', iniciar);
})();
