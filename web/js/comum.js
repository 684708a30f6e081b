// Shared helpers of every view: DOM building (text only, never markup),
// messages and errors, formatting for people, and the one function that talks
// to the server (api). Views and extension modules import from here.

// ---------------------------------------------------------------- constants

export const UFS = ['AC', 'AL', 'AM', 'AP', 'BA', 'CE', 'DF', 'ES', 'GO', 'MA', 'MG', 'MS', 'MT', 'PA',
  'PB', 'PE', 'PI', 'PR', 'RJ', 'RN', 'RO', 'RR', 'RS', 'SC', 'SE', 'SP', 'TO'];

// The 20 result fields in column order, with the label the user reads.
export const CAMPOS = [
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

export const STATUS_ROTULO = { nova: 'Nova', apta: 'Apta', revisar: 'Revisar', descartada: 'Descartada' };
export const SITUACAO_ROTULO = { lendo: 'Lendo', pronta: 'Pronta', 'sem resultado': 'Sem resultado' };
export const ORIGEM_ROTULO = { publico: 'Público', inferencia: 'Inferência' };
export const CONFIANCA_ROTULO = { alta: 'Alta', media: 'Média', baixa: 'Baixa' };

export const NOTA_MAXIMO = 500; // characters (code points), as the server counts

// Who is using the page; filled once by the entry module from GET /api/sessao.
export const sessao = { local: false, admin: false, email: '' };

// ---------------------------------------------------------------- DOM

export const $ = (id) => document.getElementById(id);

// Makes an element with text content only; never parses markup.
export function el(tag, texto, classe) {
  const e = document.createElement(tag);
  if (texto !== undefined && texto !== null) e.textContent = String(texto);
  if (classe) e.className = classe;
  return e;
}

export function limpar(no) {
  while (no.firstChild) no.removeChild(no.firstChild);
}

export function mostrarErro(caixa, texto) {
  if (!texto) {
    caixa.textContent = '';
    caixa.hidden = true;
    return;
  }
  caixa.textContent = texto;
  caixa.hidden = false;
}

export function mensagem(alvo, texto, tipo) {
  alvo.textContent = texto || '';
  alvo.classList.toggle('mensagem-ok', tipo === 'ok');
  alvo.classList.toggle('mensagem-erro', tipo === 'erro');
}

export function selo(texto, classe) {
  return el('span', texto, 'selo ' + (classe || ''));
}

// ---------------------------------------------------------------- text

// Folds a text for matching: lower case, accents removed.
export function semAcento(texto) {
  return String(texto || '').toLowerCase().normalize('NFD').replace(/\p{Mn}/gu, '');
}

export function comprimento(texto) {
  return Array.from(texto).length;
}

export function cortar(texto, maximo) {
  const letras = Array.from(texto);
  return letras.length > maximo ? letras.slice(0, maximo).join('') : texto;
}

// ---------------------------------------------------------------- formatting

export function formatarCnpj(cnpj) {
  const c = String(cnpj || '');
  if (!/^\d{14}$/.test(c)) return c;
  return `${c.slice(0, 2)}.${c.slice(2, 5)}.${c.slice(5, 8)}/${c.slice(8, 12)}-${c.slice(12)}`;
}

// "2026-09-14" -> "14/09/2026"; other texts unchanged.
export function formatarData(data) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(data || ''));
  return m ? `${m[3]}/${m[2]}/${m[1]}` : String(data || '');
}

// An ISO 8601 instant in the user's local time, "14/09/2026 10:32".
export function formatarInstante(iso) {
  if (!iso) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return String(iso);
  return d.toLocaleString('pt-BR', {
    day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit',
  });
}

export function rotuloStatus(status) {
  return STATUS_ROTULO[status] || STATUS_ROTULO.nova;
}

// The review status of a queue record; anything unknown is "nova".
export function statusDe(empresa) {
  const s = empresa && empresa.revisao && empresa.revisao.status;
  return STATUS_ROTULO[s] ? s : 'nova';
}

// ---------------------------------------------------------------- API

export class FalhaApi extends Error {
  constructor(status, texto) {
    super(texto);
    this.status = status;
  }
}

export function irParaLogin() {
  window.location.assign('/login.html');
}

// One call to the server. Answers the parsed JSON body (or the text for
// other content types). A refusal becomes FalhaApi carrying the server's
// "erro" text; a 401 in hosted mode leaves for the sign-in page.
export async function api(metodo, caminho, corpo) {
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
  if (resposta.status === 401 && !sessao.local) {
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
