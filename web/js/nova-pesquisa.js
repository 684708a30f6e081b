// The form of a new search in the library view: name, state, limit, the
// activity picker (GET /api/cnaes), the sizes, the register's competence
// (GET /api/competencias, when this server runs the search) and, when this
// server lets the request choose it (GET /api/downloads), the number of
// downloads at once.
// "Mais filtros" narrows the search in a seller's words: municipalities
// picked by name (GET /api/municipios), opening dates, capital, type of
// company, tax regime, contact, secondary activity; and, on the user's own
// computer, the companies not to take again (already reviewed, or in a
// customer list sent with POST /api/exclusoes). A filter left alone is not
// sent, so the request is the one the form made before filters existed.
// By default POST
// /api/pesquisas starts this server's background job (on the platform, in
// its queue); a feature module may send the search elsewhere instead
// (definirDestino: the platform's page hands it to the local agent when the
// person picks "No Quorvi SDR do meu computador").

import {
  $, UFS, api, comprimento, el, formatarCnae, formatarCompetencia, limpar, mensagem, mostrarErro,
  semAcento, sessao,
} from './comum.js';
import { registrarAcaoPesquisa } from './extensoes.js';
import { aplicarResumo, carregarPesquisas, travarInicio } from './pesquisas.js';
import { criarSeletor } from './seletor.js';
import { aoMostrarVista } from './vistas.js';

const ATIVIDADES_MAXIMO = 15; // the most activities a search accepts
const MUNICIPIOS_MAXIMO = 100; // the most municipalities a search accepts

const estado = {
  atividades: new Map(), // chosen activities: code -> description
  municipios: new Map(), // chosen municipalities: code -> name
  seletorAtividades: null,
  seletorMunicipios: null,
  exclusoes: [], // the library's exclusion lists (GET /api/exclusoes)
  // The range of downloads at once the request may choose; null while the
  // server has not said it may (its setting decides, or it was not asked).
  downloads: null,
  downloadsPerguntado: false,
  // Whether the form offers the competences the mirror lists (this server
  // runs the search and answered GET /api/competencias).
  competencias: false,
};

// This server runs the search: the answer is the library summary with the
// job running. On the platform a start made while another search runs waits
// in the queue: "posicao" is its place (0: it started at once).
const DESTINO_SERVIDOR = {
  aplica: () => true,
  async iniciar(pedido) {
    let resumo;
    try {
      resumo = await api('POST', '/api/pesquisas', pedido);
    } catch (e) {
      if (e.status === 409) carregarPesquisas();
      throw e;
    }
    aplicarResumo(resumo);
    const posicao = Number(resumo && resumo.posicao) || 0;
    if (posicao > 0) {
      return `Outra pesquisa está rodando: a sua entrou na fila na posição ${posicao} `
        + 'e começa sozinha quando chegar a vez. Acompanhe acima.';
    }
    return 'Pesquisa iniciada. Acompanhe o andamento acima.';
  },
};
let destino = DESTINO_SERVIDOR;

// Where a validated request goes: { aplica(), iniciar(pedido) }, iniciar
// giving the words of success or throwing FalhaApi (or an Error in words).
// When `aplica()` is false at submit time, this server runs it.
export function definirDestino(novo) {
  destino = novo || DESTINO_SERVIDOR;
}

// Where the activity search turns when this server cannot list activities
// (503: its table could not be had): a function of the words giving the
// same list, or null when it has nowhere to ask (the platform's page asks a
// connected desktop program).
let atividadesReserva = null;
export function definirAtividadesReserva(buscar) {
  atividadesReserva = buscar || null;
}

async function listarAtividades(q) {
  try {
    return await api('GET', '/api/cnaes?q=' + encodeURIComponent(q));
  } catch (e) {
    if (e.status !== 503 || !atividadesReserva) throw e;
    const lista = await atividadesReserva(q).catch(() => null);
    if (!Array.isArray(lista)) throw e;
    return lista;
  }
}

export function ligarNovaPesquisa() {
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
  estado.seletorAtividades = criarSeletor({
    caixa: $('p-cnae-busca'),
    lista: $('p-cnae-opcoes'),
    msg: $('p-cnae-msg'),
    curta: (q) => (!consultaDeCodigo(q) && comprimento(semAcento(q)) < 3
      ? 'Digite ao menos 3 letras. Para buscar pelo código, ao menos 2 dígitos.' : ''),
    buscar: listarAtividades,
    opcao: (item) => ({
      codigo: String(item.codigo || ''),
      partes: [[formatarCnae(String(item.codigo || '')), 'opcao-codigo'], [String(item.descricao || ''), 'opcao-descricao']],
    }),
    escolhida: (codigo) => estado.atividades.has(codigo),
    escolher: (item, codigo) => escolherAtividade(codigo, String(item.descricao || '')),
    nenhuma: 'Nenhuma atividade encontrada.',
  });
  ligarFiltros();
  aoMostrarVista('pesquisas', () => {
    if (!estado.downloadsPerguntado) perguntarDownloads();
    perguntarCompetencias();
    // The companies not to take again belong to this computer's library;
    // the platform's page does not offer them.
    $('p-repetidas').hidden = !sessao.local;
    if (sessao.local) carregarExclusoes();
  });
}

function ligarFiltros() {
  estado.seletorMunicipios = criarSeletor({
    caixa: $('p-municipio-busca'),
    lista: $('p-municipio-opcoes'),
    msg: $('p-municipio-msg'),
    curta: (q) => (comprimento(semAcento(q)) < 3 ? 'Digite ao menos 3 letras do nome da cidade.' : ''),
    buscar: async (q) => {
      const r = await api('GET', `/api/municipios?uf=${encodeURIComponent($('p-uf').value)}&q=${encodeURIComponent(q)}`);
      return r && Array.isArray(r.municipios) ? r.municipios : [];
    },
    opcao: (item) => ({ codigo: String(item.codigo || ''), partes: [[String(item.nome || ''), 'opcao-descricao']] }),
    escolhida: (codigo) => estado.municipios.has(codigo),
    escolher: (item, codigo) => escolherMunicipio(codigo, String(item.nome || '')),
    nenhuma: 'Nenhum município encontrado.',
  });
  $('p-uf').addEventListener('change', () => {
    if ($('p-municipio-busca').value.trim()) estado.seletorMunicipios.pesquisar();
  });
  $('p-exclusao-arquivo').addEventListener('change', enviarExclusao);
  $('p-colar-guardar').addEventListener('click', colarExclusao);
  $('p-filtros').addEventListener('change', contarFiltros);
}

// How many filters are set, beside the summary of the folded block.
function contarFiltros() {
  const r = filtrosDoFormulario();
  const n = r.membros ? Object.keys(r.membros).length : 0;
  $('p-filtros-conta').textContent = n ? `(${n} em uso)` : '';
}

// False when it cannot be taken (the list is full).
function escolherMunicipio(codigo, nome) {
  if (!estado.municipios.has(codigo)) {
    if (estado.municipios.size >= MUNICIPIOS_MAXIMO) {
      mensagem($('p-municipio-msg'), `Escolha no máximo ${MUNICIPIOS_MAXIMO} municípios.`, 'erro');
      return false;
    }
    estado.municipios.set(codigo, nome);
  }
  desenharMunicipios();
  mensagem($('p-municipio-msg'), '');
  return true;
}

function desenharMunicipios() {
  const caixa = $('p-municipios');
  limpar(caixa);
  for (const [codigo, nome] of estado.municipios) {
    const chip = el('span', null, 'chip');
    chip.dataset.codigo = codigo;
    chip.appendChild(el('span', nome || codigo, 'chip-texto'));
    const tirar = el('button', '×', 'chip-tirar');
    tirar.type = 'button';
    tirar.setAttribute('aria-label', `Remover ${nome || codigo}`);
    tirar.addEventListener('click', () => {
      estado.municipios.delete(codigo);
      desenharMunicipios();
      contarFiltros();
    });
    chip.appendChild(tirar);
    caixa.appendChild(chip);
  }
  contarFiltros();
}

// The library's exclusion lists, each a box to tick; the ticked ones stay
// ticked across readings.
async function carregarExclusoes() {
  let r;
  try {
    r = await api('GET', '/api/exclusoes');
  } catch (e) {
    return;
  }
  estado.exclusoes = r && Array.isArray(r.exclusoes) ? r.exclusoes : [];
  desenharExclusoes();
}

function desenharExclusoes(marcar = '') {
  const caixa = $('p-exclusoes');
  const marcadas = new Set(Array.from(caixa.querySelectorAll('input:checked')).map((c) => c.value));
  if (marcar) marcadas.add(marcar);
  limpar(caixa);
  for (const lista of estado.exclusoes) {
    if (!lista || typeof lista !== 'object') continue;
    const id = String(lista.id || '');
    const nome = String(lista.nome || id);
    const linha = el('div', null, 'lista-exclusao');
    linha.dataset.id = id;
    const rotulo = el('label');
    const caixaMarcar = document.createElement('input');
    caixaMarcar.type = 'checkbox';
    caixaMarcar.name = 'exclusao';
    caixaMarcar.value = id;
    caixaMarcar.checked = marcadas.has(id);
    rotulo.appendChild(caixaMarcar);
    rotulo.appendChild(document.createTextNode(
      ` Pular a lista “${nome}” (${empresas(Number(lista.total) || 0)})`));
    linha.appendChild(rotulo);
    const renomear = el('button', 'Renomear', 'botao botao-pequeno botao-texto');
    renomear.type = 'button';
    renomear.dataset.acao = 'renomear';
    renomear.setAttribute('aria-label', `Renomear a lista ${nome}`);
    renomear.addEventListener('click', () => editarNome(linha, lista));
    const apagar = el('button', 'Apagar', 'botao botao-pequeno botao-texto');
    apagar.type = 'button';
    apagar.dataset.acao = 'apagar';
    apagar.setAttribute('aria-label', `Apagar a lista ${nome}`);
    apagar.addEventListener('click', () => apagarLista(apagar, lista));
    linha.append(renomear, apagar);
    caixa.appendChild(linha);
  }
  contarFiltros();
}

// The list's name becomes a field in place; Enter or "Guardar" renames it,
// Escape or "Cancelar" puts the list back as it was.
function editarNome(linha, lista) {
  const msg = $('p-exclusao-msg');
  limpar(linha);
  const campo = document.createElement('input');
  campo.type = 'text';
  campo.maxLength = 80;
  campo.value = String(lista.nome || '');
  campo.setAttribute('aria-label', 'Novo nome da lista');
  const guardar = el('button', 'Guardar', 'botao botao-pequeno');
  guardar.type = 'button';
  const cancelar = el('button', 'Cancelar', 'botao botao-pequeno botao-texto');
  cancelar.type = 'button';
  const voltar = () => {
    desenharExclusoes();
    const botao = $('p-exclusoes').querySelector(`[data-id="${CSS.escape(String(lista.id))}"] [data-acao="renomear"]`);
    if (botao) botao.focus();
  };
  const enviar = async () => {
    try {
      const r = await api('POST', '/api/exclusoes/renomear', { id: lista.id, nome: campo.value });
      estado.exclusoes = estado.exclusoes.map((l) => (l && l.id === r.id ? { ...l, nome: r.nome } : l));
      mensagem(msg, `Lista renomeada para “${r.nome}”.`, 'ok');
      voltar();
    } catch (e) {
      if (e.status === 401) return;
      mensagem(msg, e.message, 'erro');
      campo.setAttribute('aria-invalid', 'true');
      campo.focus();
    }
  };
  guardar.addEventListener('click', enviar);
  cancelar.addEventListener('click', voltar);
  campo.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') {
      ev.preventDefault();
      enviar();
    } else if (ev.key === 'Escape') {
      ev.preventDefault();
      voltar();
    }
  });
  linha.append(campo, guardar, cancelar);
  campo.focus();
  campo.select();
}

// A list is deleted at the second click: the first asks.
async function apagarLista(botao, lista) {
  const msg = $('p-exclusao-msg');
  const nome = String(lista.nome || lista.id);
  if (botao.dataset.confirmar !== '1') {
    botao.dataset.confirmar = '1';
    botao.textContent = 'Apagar mesmo';
    botao.setAttribute('aria-label', `Apagar mesmo a lista ${nome}`);
    mensagem(msg, `Clique em “Apagar mesmo” para apagar a lista “${nome}”. Pesquisas já feitas com ela não mudam.`);
    return;
  }
  try {
    const r = await api('POST', '/api/exclusoes/apagar', { id: lista.id });
    estado.exclusoes = r && Array.isArray(r.exclusoes) ? r.exclusoes : [];
    desenharExclusoes();
    mensagem(msg, `Lista “${nome}” apagada. As próximas pesquisas não a usam mais.`, 'ok');
    $('p-pular-revisadas').focus();
  } catch (e) {
    if (e.status === 401) return;
    mensagem(msg, e.message, 'erro');
  }
}

// A list counts companies (a company listed by two establishments is one).
function empresas(n) {
  return `${n} ${n === 1 ? 'empresa' : 'empresas'}`;
}

// A customer list chosen on the computer: sent as it is, named after its
// file; a list sent again under the same name replaces the earlier one.
async function enviarExclusao() {
  const entrada = $('p-exclusao-arquivo');
  const arquivo = entrada.files && entrada.files[0];
  if (!arquivo) return;
  const nome = arquivo.name.replace(/\.[^.]*$/, '') || 'Lista de exclusão';
  try {
    await guardarExclusao(nome, await arquivo.text());
  } finally {
    entrada.value = '';
  }
}

// CNPJs pasted into the form, kept as a list of the name given (the same
// name again replaces that list, as a file sent again does).
async function colarExclusao() {
  const texto = $('p-colar-texto').value;
  if (!texto.trim()) {
    mensagem($('p-exclusao-msg'), 'Cole ao menos um CNPJ, um por linha.', 'erro');
    $('p-colar-texto').focus();
    return;
  }
  if (await guardarExclusao($('p-colar-nome').value.trim() || 'Lista colada', texto)) {
    $('p-colar-texto').value = '';
    $('p-colar-nome').value = '';
  }
}

// Sends a list's text; true when the server kept it.
async function guardarExclusao(nome, texto) {
  const msg = $('p-exclusao-msg');
  mensagem(msg, 'Enviando…');
  try {
    const r = await api('POST', `/api/exclusoes?nome=${encodeURIComponent(nome)}`, texto, 'text/csv; charset=utf-8');
    estado.exclusoes = [r, ...estado.exclusoes.filter((l) => l && l.id !== r.id)];
    desenharExclusoes(String(r.id || ''));
    const invalidos = Number(r.invalidos) || 0;
    mensagem(msg, `Lista “${r.nome}” guardada: ${empresas(Number(r.total) || 0)}` +
      (invalidos ? `, ${invalidos} linha${invalidos > 1 ? 's' : ''} sem CNPJ válido.` : '.'), 'ok');
    return true;
  } catch (e) {
    if (e.status === 401) return false;
    mensagem(msg, e.message, 'erro');
    return false;
  }
}

// Reais as Brazilians write them: "100000", "1500,50", "1500.50", "50.000,00",
// "R$ 100.000", "1.500.000", and the grouping with commas only before a
// decimal point ("50,000.00"). Null when empty; NaN when not such an amount
// or when it could be read two ways ("1,500": one and a half, or fifteen
// hundred?). At most two decimals.
function reaisDe(texto) {
  if (!String(texto).trim()) return null;
  const t = String(texto).replace(/\s/g, '').replace(/^R\$/i, '');
  const m = /^(\d+|\d{1,3}(?:([.,])\d{3})+)(?:([.,])(\d{1,2}))?$/.exec(t);
  if (!m) return NaN;
  const [, inteira, milhar, decimal, centavos] = m;
  if (milhar && (milhar === decimal || (milhar === ',' && !decimal))) return NaN;
  const reais = Number(milhar ? inteira.split(milhar).join('') : inteira);
  return centavos === undefined ? reais : Number(`${reais}.${centavos}`);
}

// The targeting members the form asks for, only those set, or the words of
// what to fix.
function filtrosDoFormulario() {
  const membros = {};
  if (estado.municipios.size) membros.municipios = Array.from(estado.municipios.keys());
  const desde = $('p-abertura-desde').value;
  const ate = $('p-abertura-ate').value;
  if (desde) membros.abertura_desde = desde;
  if (ate) membros.abertura_ate = ate;
  if (desde && ate && desde > ate) {
    return { erro: 'A data inicial de abertura vem depois da final.', campo: 'p-abertura-desde' };
  }
  const minimo = reaisDe($('p-capital-min').value);
  const maximo = reaisDe($('p-capital-max').value);
  if (Number.isNaN(minimo) || Number.isNaN(maximo)) {
    return {
      erro: 'Capital social: escreva só o valor em reais, como 100000 ou 1500,50.',
      campo: Number.isNaN(minimo) ? 'p-capital-min' : 'p-capital-max',
    };
  }
  if (minimo !== null) membros.capital_min = minimo;
  if (maximo !== null) membros.capital_max = maximo;
  if (minimo !== null && maximo !== null && minimo > maximo) {
    return { erro: 'O capital mínimo é maior que o máximo.', campo: 'p-capital-min' };
  }
  if ($('p-com-telefone').checked) membros.com_telefone = true;
  if ($('p-com-email').checked) membros.com_email = true;
  if ($('p-cnae-secundaria').checked) membros.cnae_secundaria = true;
  const marcados = (nome) => Array.from(document.querySelectorAll(`input[name="${nome}"]:checked`)).map((c) => c.value);
  const naturezas = marcados('natureza');
  if (naturezas.length) membros.naturezas = naturezas;
  const simples = marcados('simples');
  if (simples.length) membros.simples = simples;
  if (sessao.local) {
    if ($('p-pular-revisadas').checked) membros.pular_revisadas = true;
    const excluir = marcados('exclusao');
    if (excluir.length) membros.excluir = excluir;
  }
  return { membros };
}

// The mirror publishes a new competence every month: asked each time the
// view is shown. Only this server's own job reads it (a search started from
// the platform runs on the user's computer, against that program's mirror).
async function perguntarCompetencias() {
  if (!sessao.local) return;
  let resposta;
  try {
    resposta = await api('GET', '/api/competencias');
  } catch (e) {
    return; // the form keeps what it offered, or offers nothing: the server picks
  }
  const lista = Array.isArray(resposta && resposta.competencias) ? resposta.competencias.map(String) : [];
  const padrao = String((resposta && resposta.padrao) || '');
  if (!padrao) return;
  // With nothing listed, the server reads its configured competence.
  const listada = lista.includes(padrao);
  if (!listada) lista.unshift(padrao);
  const campo = $('p-competencia');
  const escolhida = estado.competencias ? campo.value : '';
  limpar(campo);
  for (const c of lista) {
    const o = el('option', c === padrao && listada ? `${formatarCompetencia(c)} (mais recente)` : formatarCompetencia(c));
    o.value = c;
    campo.appendChild(o);
  }
  campo.value = lista.includes(escolhida) ? escolhida : padrao;
  estado.competencias = true;
  $('p-competencia-campo').hidden = false;
}

// Only this program's own job takes the number (a search started from the
// platform runs on the user's computer, under that program's setting), and
// only when the server's QUORVI_DOWNLOADS does not fix it for every search.
// The setting cannot change while the server runs: asked once per page.
async function perguntarDownloads() {
  if (!sessao.local) return;
  estado.downloadsPerguntado = true;
  let resposta;
  try {
    resposta = await api('GET', '/api/downloads');
  } catch (e) {
    estado.downloadsPerguntado = false; // asked again the next time the view is shown
    return;
  }
  const minimo = Number(resposta && resposta.minimo);
  const maximo = Number(resposta && resposta.maximo);
  const livre = resposta && resposta.fixo === false && Number.isInteger(minimo) &&
    Number.isInteger(maximo) && minimo >= 1 && maximo >= minimo;
  estado.downloads = livre ? { minimo, maximo } : null;
  const campo = $('p-downloads');
  if (livre) {
    campo.min = String(minimo);
    campo.max = String(maximo);
  }
  $('p-downloads-campo').hidden = !livre;
}

// A code or its beginning, with or without punctuation ("8011", "80.11-1"):
// the server looks it up by code from two digits on.
function consultaDeCodigo(q) {
  return /^[\d\s.\-/]+$/.test(q) && q.replace(/\D/g, '').length >= 2;
}

// False when it cannot be taken (the list is full).
function escolherAtividade(codigo, descricao) {
  if (!estado.atividades.has(codigo)) {
    if (estado.atividades.size >= ATIVIDADES_MAXIMO) {
      mensagem($('p-cnae-msg'), `Escolha no máximo ${ATIVIDADES_MAXIMO} atividades.`, 'erro');
      return false;
    }
    estado.atividades.set(codigo, descricao);
  }
  desenharAtividades();
  // A choice answers the earlier complaints: no activity, or a failed search.
  mensagem($('p-cnae-msg'), '');
  if ($('form-erro').textContent.includes('atividade')) mostrarErro($('form-erro'), '');
  return true;
}

function desenharAtividades() {
  const caixa = $('p-cnaes');
  limpar(caixa);
  for (const [codigo, descricao] of estado.atividades) {
    const chip = el('span', null, 'chip');
    chip.dataset.codigo = codigo;
    chip.appendChild(el('span', formatarCnae(codigo), 'chip-codigo'));
    chip.appendChild(el('span', descricao, 'chip-texto'));
    const tirar = el('button', '×', 'chip-tirar');
    tirar.type = 'button';
    tirar.setAttribute('aria-label', `Remover ${formatarCnae(codigo)} ${descricao}`);
    tirar.addEventListener('click', () => {
      estado.atividades.delete(codigo);
      desenharAtividades();
    });
    chip.appendChild(tirar);
    caixa.appendChild(chip);
  }
}

// The checks the server makes too, so the user learns at once what to fix:
// { erro: words, campo: id of the field to fix }, or null. `downloads` is
// null when the form does not offer the choice.
function validarFormulario(nome, limite, portes, downloads) {
  if (!nome) return { erro: 'Dê um nome à pesquisa.', campo: 'p-nome' };
  if (comprimento(nome) > 80) return { erro: 'O nome pode ter até 80 caracteres.', campo: 'p-nome' };
  if (!/^\d+$/.test(limite) || Number(limite) < 1 || Number(limite) > 5000) {
    return { erro: 'O limite deve ser um número inteiro de 1 a 5.000.', campo: 'p-limite' };
  }
  if (estado.atividades.size === 0) return { erro: 'Escolha ao menos uma atividade.', campo: 'p-cnae-busca' };
  if (portes.length === 0) return { erro: 'Escolha ao menos um porte.', campo: 'p-porte-primeiro' };
  if (downloads !== null) {
    const { minimo, maximo } = estado.downloads;
    if (!/^\d+$/.test(downloads) || Number(downloads) < minimo || Number(downloads) > maximo) {
      return { erro: `Downloads simultâneos: um número inteiro de ${minimo} a ${maximo}.`, campo: 'p-downloads' };
    }
  }
  return null;
}

// The error of the form, its field marked and focused (inside the filters,
// which open for it).
function errarNoFormulario({ erro, campo }) {
  const alvo = campo === 'p-porte-primeiro' ? document.querySelector('input[name="porte"]') : $(campo);
  const detalhes = alvo ? alvo.closest('details') : null;
  if (detalhes) detalhes.open = true;
  mostrarErro($('form-erro'), erro, alvo);
}

// ---------------------------------------------------------------- a search again

// The members of a search's entry put back into the form, so the person
// starts the same request again, or a new one from it, without typing every
// filter. The activities' and municipalities' names are asked of this server
// (their codes are what the entry keeps).
export async function preencherDePesquisa(p) {
  $('p-nome').value = String(p.nome || '').slice(0, 80);
  if (UFS.includes(p.uf)) $('p-uf').value = p.uf;
  $('p-limite').value = String(Number(p.limite) || 50);
  const portes = new Set(Array.isArray(p.portes) ? p.portes.map(String) : []);
  for (const c of document.querySelectorAll('input[name="porte"]')) c.checked = portes.has(c.value);
  const marcar = (nome, valores) => {
    const v = new Set(Array.isArray(valores) ? valores.map(String) : []);
    for (const c of document.querySelectorAll(`input[name="${nome}"]`)) c.checked = v.has(c.value);
  };
  marcar('natureza', p.naturezas);
  marcar('simples', p.simples);
  $('p-abertura-desde').value = String(p.abertura_desde || '');
  $('p-abertura-ate').value = String(p.abertura_ate || '');
  const reais = (v) => (typeof v === 'number' && Number.isFinite(v)
    ? new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 2 }).format(v) : '');
  $('p-capital-min').value = reais(p.capital_min);
  $('p-capital-max').value = reais(p.capital_max);
  $('p-com-telefone').checked = p.com_telefone === true;
  $('p-com-email').checked = p.com_email === true;
  $('p-cnae-secundaria').checked = p.cnae_secundaria === true;
  if (sessao.local) {
    $('p-pular-revisadas').checked = p.pular_revisadas === true;
    desenharExclusoes();
    marcar('exclusao', p.excluir);
  }
  if (estado.competencias && p.competencia) {
    const campo = $('p-competencia');
    if (Array.from(campo.options).some((o) => o.value === p.competencia)) campo.value = p.competencia;
  }
  const cnaes = Array.isArray(p.cnaes) ? p.cnaes.map(String) : [];
  estado.atividades = new Map(cnaes.map((c) => [c, '']));
  desenharAtividades();
  const municipios = Array.isArray(p.municipios) ? p.municipios.map(String) : [];
  estado.municipios = new Map(municipios.map((c) => [c, '']));
  desenharMunicipios();
  mostrarErro($('form-erro'), '');
  mensagem($('form-msg'), `Formulário preenchido com a pesquisa “${String(p.nome || p.id || '')}”. ` +
    'Mude o que quiser e clique em Iniciar pesquisa.', 'ok');
  $('p-filtros').open = Object.keys(filtrosDoFormulario().membros || {}).length > 0;
  $('form-pesquisa').scrollIntoView({ block: 'start' });
  $('p-nome').focus();
  await nomearEscolhidos(cnaes, municipios);
}

// The names beside the codes of a filled form, as the pickers would show them.
async function nomearEscolhidos(cnaes, municipios) {
  for (const codigo of cnaes) {
    try {
      const lista = await listarAtividades(codigo);
      const achada = Array.isArray(lista) ? lista.find((a) => a && a.codigo === codigo) : null;
      if (achada && estado.atividades.has(codigo)) estado.atividades.set(codigo, String(achada.descricao || ''));
    } catch (e) {
      // the code alone stays on the chip
    }
  }
  desenharAtividades();
  if (!municipios.length) return;
  try {
    const r = await api('GET', `/api/municipios?codigos=${encodeURIComponent(municipios.join(','))}`);
    for (const m of (r && Array.isArray(r.municipios) ? r.municipios : [])) {
      if (estado.municipios.has(m.codigo)) estado.municipios.set(m.codigo, String(m.nome || ''));
    }
  } catch (e) {
    // the codes alone stay on the chips
  }
  desenharMunicipios();
}

registrarAcaoPesquisa({
  // Any search's request, running or ended, can be the start of another.
  desenhar({ pesquisa: p, acoes }) {
    const b = el('button', 'Nova a partir desta', 'botao botao-pequeno');
    b.type = 'button';
    b.dataset.acao = 'nova-a-partir';
    b.setAttribute('aria-label', `Nova a partir desta: ${p.nome || 'pesquisa'}`);
    b.title = 'Abre o formulário com o pedido desta pesquisa: mude o que quiser e inicie';
    b.addEventListener('click', () => preencherDePesquisa(p));
    acoes.appendChild(b);
  },
});

async function iniciarPesquisa() {
  const nome = $('p-nome').value.replace(/\s+/g, ' ').trim();
  const uf = $('p-uf').value;
  const limite = $('p-limite').value.trim();
  const portes = Array.from(document.querySelectorAll('input[name="porte"]:checked')).map((c) => c.value);
  const alvo = destino.aplica() ? destino : DESTINO_SERVIDOR;
  const escolheDownloads = alvo === DESTINO_SERVIDOR && estado.downloads !== null;
  const downloads = escolheDownloads ? $('p-downloads').value.trim() : null;
  const filtros = filtrosDoFormulario();
  const falta = validarFormulario(nome, limite, portes, downloads) || (filtros.erro ? filtros : null);
  mensagem($('form-msg'), '');
  if (falta) {
    errarNoFormulario(falta);
    return;
  }
  mostrarErro($('form-erro'), '');

  const pedido = {
    nome, uf, limite: Number(limite), cnaes: Array.from(estado.atividades.keys()), portes, ...filtros.membros,
  };
  if (escolheDownloads) pedido.downloads = Number(downloads);
  if (alvo === DESTINO_SERVIDOR && estado.competencias && $('p-competencia').value) {
    pedido.competencia = $('p-competencia').value;
  }
  travarInicio('envio', 'Iniciando…');
  try {
    const feito = await alvo.iniciar(pedido);
    travarInicio('envio', '');
    mensagem($('form-msg'), feito, 'ok');
    // The button is disabled while the search runs: the keyboard goes to
    // what follows the search (its state in the job box), not to the page.
    const seguir = $('job').hidden ? $('form-msg') : $('job-estado');
    seguir.tabIndex = -1;
    seguir.focus();
    $('p-nome').value = '';
    estado.atividades.clear();
    desenharAtividades();
    estado.municipios.clear();
    desenharMunicipios();
  } catch (e) {
    travarInicio('envio', '');
    if (e.status === 401) return;
    mostrarErro($('form-erro'), e.message);
  }
}
