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

export const PORTE_ROTULO = {
  '00': 'Não informado', '01': 'Microempresa', '03': 'Empresa de pequeno porte', '05': 'Demais',
};
export const STATUS_ROTULO = { nova: 'Nova', apta: 'Apta', revisar: 'Revisar', descartada: 'Descartada' };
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

// Shows (or, with no words, hides) the error box. With `campo`, the field at
// fault is marked aria-invalid, described by the box, and given the keyboard,
// so a screen reader says what to fix where it is to be fixed; the marks of
// the box's last error go each time the box changes.
export function mostrarErro(caixa, texto, campo = null) {
  if (caixa.id) {
    for (const antes of document.querySelectorAll('[data-erro-em]')) {
      if (antes.dataset.erroEm !== caixa.id) continue;
      antes.removeAttribute('aria-invalid');
      const resto = (antes.getAttribute('aria-describedby') || '').split(/\s+/)
        .filter((id) => id && id !== caixa.id);
      if (resto.length) antes.setAttribute('aria-describedby', resto.join(' '));
      else antes.removeAttribute('aria-describedby');
      delete antes.dataset.erroEm;
    }
  }
  if (!texto) {
    caixa.textContent = '';
    caixa.hidden = true;
    return;
  }
  caixa.textContent = texto;
  caixa.hidden = false;
  if (!campo) return;
  campo.setAttribute('aria-invalid', 'true');
  if (caixa.id) {
    campo.dataset.erroEm = caixa.id;
    const descrito = (campo.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
    if (!descrito.includes(caixa.id)) campo.setAttribute('aria-describedby', [...descrito, caixa.id].join(' '));
  }
  campo.focus();
}

// Phone widths: no keyboard, so no keyboard hints (the style sheet hides
// <kbd> there; texts built here ask this).
export function telaDeCelular() {
  return window.matchMedia('(max-width: 700px)').matches;
}

// A message in its element. The same words are not written again, so a
// live region (role=status) says each message once, not at every redraw.
export function mensagem(alvo, texto, tipo) {
  if (alvo.textContent !== (texto || '')) alvo.textContent = texto || '';
  alvo.classList.toggle('mensagem-ok', tipo === 'ok');
  alvo.classList.toggle('mensagem-erro', tipo === 'erro');
}

export function selo(texto, classe) {
  return el('span', texto, 'selo ' + (classe || ''));
}

// The http(s) address of `url`, or "" for anything else (javascript:, data:,
// relative paths, texts that are no address).
function enderecoWeb(url) {
  const texto = String(url || '').trim();
  if (!/^https?:\/\//i.test(texto)) return '';
  try {
    const u = new URL(texto);
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : '';
  } catch (e) {
    return '';
  }
}

// A link to another site, opened in a new tab that gets no hold on this page
// and no referrer. Addresses from outside services are shown, never trusted:
// only an http(s) address becomes a link, anything else stays plain text.
export function linkExterno(texto, url, classe) {
  const href = enderecoWeb(url);
  const rotulo = String(texto || '').trim() || String(url || '').trim();
  if (!href) return el('span', rotulo, classe ? `${classe} link-inerte` : 'link-inerte');
  const a = el('a', rotulo, classe);
  a.href = href;
  a.target = '_blank';
  a.rel = 'noopener noreferrer';
  return a;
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
//
// Values are shown the way people write them; the stored values never change
// (the review and the exports send and keep what the server gave).

// A CNPJ has 12 characters from 0-9 and A-Z (letters since 2026) and two
// check digits: "12ABC34501DE35" -> "12.ABC.345/01DE-35".
export function formatarCnpj(cnpj) {
  const c = String(cnpj || '');
  if (!/^[0-9A-Z]{12}\d{2}$/.test(c)) return c;
  return `${c.slice(0, 2)}.${c.slice(2, 5)}.${c.slice(5, 8)}/${c.slice(8, 12)}-${c.slice(12)}`;
}

// A CNPJ as a person types it, in the form the files keep, by the server's
// rule (comum/cnpj.h): the ="…" of a CSV for Excel unwrapped; dots, slashes,
// underscores, every dash and every white space out; letters upper-cased
// ("12.abc.345/01de–35" -> "12ABC34501DE35").
export function normalizarCnpj(texto) {
  let t = String(texto || '').replace(/^[\s\u001c-\u001f\u0085]+|[\s\u001c-\u001f\u0085]+$/gu, '');
  const excel = /^="(.*)"$/su.exec(t);
  if (excel) t = excel[1];
  return t.replace(/[./_\u2212\p{Pd}\s\u001c-\u001f\u0085]/gu, '').replace(/[a-z]+/g, (l) => l.toUpperCase());
}

// A register's folder: "2026-09-14" -> "14/09/2026", "2026-10" -> "10/2026".
export function formatarCompetencia(competencia) {
  const c = String(competencia || '');
  const m = /^(\d{4})-(\d{2})(?:-(\d{2}))?$/.exec(c);
  if (!m) return c;
  return m[3] ? `${m[3]}/${m[2]}/${m[1]}` : `${m[2]}/${m[1]}`;
}

// "(61) 20218000" -> "(61) 2021-8000"; "(51) 999998888" -> "(51) 99999-8888".
export function formatarTelefone(telefone) {
  const t = String(telefone || '').trim();
  let ddd = '';
  let numero = '';
  const m = /^\((\d{2,3})\)\s*(\d{8,9})$/.exec(t);
  if (m) [, ddd, numero] = m;
  else if (/^\d{10,11}$/.test(t)) [ddd, numero] = [t.slice(0, 2), t.slice(2)];
  else if (/^\d{8,9}$/.test(t)) numero = t;
  else return t;
  const corpo = `${numero.slice(0, -4)}-${numero.slice(-4)}`;
  return ddd ? `(${ddd.replace(/^0/, '')}) ${corpo}` : corpo;
}

// The tel: address of a phone: the country, the area code and the number.
export function enderecoTel(telefone) {
  const d = String(telefone || '').replace(/\D/g, '').replace(/^0+/, '');
  if (d.length >= 10) return 'tel:+55' + d;
  return d ? 'tel:' + d : '';
}

// The WhatsApp address of a mobile number (an area code of two digits and
// nine digits beginning with 9; a trunk zero left out), as sellers write to
// them first; '' for a landline or anything else.
export function enderecoWhatsApp(telefone) {
  const d = String(telefone || '').replace(/\D/g, '').replace(/^0+/, '');
  return d.length === 11 && d[2] === '9' ? `https://wa.me/55${d}` : '';
}

// "90010000" -> "90010-000"; other texts unchanged.
function formatarCep(cep) {
  const c = String(cep || '').trim();
  return /^\d{8}$/.test(c) ? `${c.slice(0, 5)}-${c.slice(5)}` : c;
}

// The address as the run writes it ends in the postcode: "RUA X, 12,
// CENTRO, 90010000" -> "RUA X, 12, CENTRO, CEP 90010-000".
export function formatarEndereco(endereco) {
  const partes = String(endereco || '').split(', ');
  const ultima = partes[partes.length - 1];
  if (partes.length > 1 && /^\d{8}$/.test(ultima)) partes[partes.length - 1] = 'CEP ' + formatarCep(ultima);
  return partes.join(', ');
}

// The register's share capital "1061004829,23" -> "R$ 1.061.004.829,23".
export function formatarMoeda(valor) {
  const v = String(valor || '').trim();
  const m = /^(\d+)(?:[,.](\d{1,2}))?$/.exec(v);
  if (!m) return v;
  const inteiros = m[1].replace(/^0+(?=\d)/, '').replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  const centavos = (m[2] || '').padEnd(2, '0');
  return `R$ ${inteiros},${centavos}`;
}

// "2026-09-14" or "20260914" -> "14/09/2026"; "dd/mm/aaaa" stays; a date
// of zeros (the register's "no date") reads "não informada".
export function formatarData(data) {
  const t = String(data || '').trim();
  if (/^0+$/.test(t.replace(/\D/g, '')) && t !== '') return 'não informada';
  let m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t) || /^(\d{4})(\d{2})(\d{2})$/.exec(t);
  return m ? `${m[3]}/${m[2]}/${m[1]}` : t;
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

// An activity code as the IBGE writes it: "8011101" -> "8011-1/01".
export function formatarCnae(codigo) {
  const c = String(codigo || '');
  return /^\d{7}$/.test(c) ? `${c.slice(0, 4)}-${c.slice(4, 5)}/${c.slice(5)}` : c;
}

// Seconds as "45 s", "2 min 05 s", "1 h 02 min".
export function formatarDuracao(segundos) {
  const s = Math.max(0, Math.floor(segundos));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${String(s % 60).padStart(2, '0')} s`;
  return `${Math.floor(s / 3600)} h ${String(Math.floor((s % 3600) / 60)).padStart(2, '0')} min`;
}

// A result field's value for people.
export function valorParaPessoas(campo, valor) {
  const v = valor === undefined || valor === null ? '' : String(valor);
  if (v === '') return '';
  switch (campo) {
    case 'cnpj': return formatarCnpj(v);
    case 'telefone': return formatarTelefone(v);
    case 'capital_social': return formatarMoeda(v);
    case 'data_situacao':
    case 'data_inicio': return formatarData(v);
    case 'endereco': return formatarEndereco(v);
    case 'cnae': return formatarCnae(v);
    default: return v;
  }
}

export function rotuloStatus(status) {
  return STATUS_ROTULO[status] || STATUS_ROTULO.nova;
}

// The review status of a queue record; anything unknown is "nova".
export function statusDe(empresa) {
  const s = empresa && empresa.revisao && empresa.revisao.status;
  return STATUS_ROTULO[s] ? s : 'nova';
}

// ---------------------------------------------------------------- errors in words
//
// The server answers short codes ("cnpj invalido"); people read a sentence,
// followed by the server's own words in parentheses so support can match it.

const FRASES = {
  'cnpj invalido': 'O CNPJ desta empresa não tem a forma de um CNPJ (14 caracteres), por isso a revisão não pôde ser gravada.',
  'competencia invalida': 'A competência do cadastro deve ser uma data (AAAA-MM-DD) ou um mês (AAAA-MM).',
  'cnpj fora da fila': 'Esta empresa não está mais na fila aberta: outra pesquisa pode ter sido aberta em outra janela. A fila é lida de novo.',
  'status invalido': 'Esse status de revisão não existe.',
  'corpo invalido': 'O pedido chegou vazio ou grande demais ao servidor.',
  'json invalido': 'O servidor não conseguiu ler o pedido.',
  'pesquisa invalida': 'Essa pesquisa não existe ou ainda não tem resultado para abrir.',
  'pesquisa em andamento': 'Já há uma pesquisa lendo o cadastro. Espere ela terminar para começar outra.',
  'biblioteca ausente': 'Este servidor foi iniciado sem biblioteca de pesquisas.',
  'nenhuma pesquisa aberta': 'Nenhuma pesquisa está aberta. Abra uma em Pesquisas.',
  'nome invalido': 'Dê à pesquisa um nome de 1 a 80 caracteres.',
  'uf invalida': 'Escolha uma UF da lista.',
  'limite invalido': 'O limite deve ser um número inteiro de 1 a 200.',
  'cnae invalido': 'Um dos códigos de atividade não tem 7 dígitos.',
  'porte invalido': 'Um dos portes escolhidos não existe.',
  'escolha ao menos uma atividade': 'Escolha de 1 a 15 atividades.',
  'escolha ao menos um porte': 'Escolha ao menos um porte.',
  'relatorio ausente': 'Esta pesquisa não tem relatório: ela não veio de uma rodada (foi importada de um arquivo).',
  'csv ilegivel': 'O arquivo de resultado desta pesquisa está danificado e não pôde ser lido.',
  'nao encontrado': 'O servidor não encontrou o que foi pedido.',
  'erro interno': 'O servidor teve um erro inesperado. Tente de novo em instantes.',
  'revalidação em andamento': 'A revalidação da pesquisa inteira já está rodando. Acompanhe o andamento em “Enriquecer”.',
  'pesquisa web em andamento': 'A pesquisa web da pesquisa inteira já está rodando. Acompanhe o andamento em “Enriquecer”.',
  'não foi possível guardar o resultado da consulta': 'A consulta deu certo, mas o resultado não pôde ser gravado na pasta da pesquisa (disco cheio ou sem permissão). O registro anterior foi mantido.',
  'endereco invalido': 'O endereço da plataforma deve começar com http:// ou https://, como https://app.quorvi.com.br.',
  'pesquisa incompleta': 'Esta pesquisa ainda não tem arquivo de resultado para enviar.',
  'pesquisa grande demais': 'A pesquisa passa de 20 MB e não pode ser enviada.',
  'token ausente': 'A página da plataforma não mandou a autorização de envio.',
  'arquivo invalido': 'A plataforma recusou o pacote da pesquisa: ele chegou danificado ou com arquivos que ela não aceita.',
  'municipio invalido': 'Um dos municípios escolhidos não tem um código do cadastro.',
  'data de abertura invalida': 'Uma das datas de abertura não é uma data válida.',
  'periodo de abertura invalido': 'A data inicial de abertura vem depois da final.',
  'capital invalido': 'O capital social deve ser um valor em reais, sem sinal de menos.',
  'faixa de capital invalida': 'O capital mínimo é maior que o máximo.',
  'natureza invalida': 'Um dos tipos de empresa escolhidos não existe.',
  'simples invalido': 'Um dos regimes tributários escolhidos não existe.',
  'filtro invalido': 'Um dos filtros da pesquisa veio num formato que o servidor não entende.',
  'exclusao invalida': 'Uma das listas de exclusão escolhidas não existe mais.',
  'nenhum cnpj valido': 'Nenhuma linha do arquivo tem um CNPJ válido. Use uma coluna “cnpj” ou um CNPJ por linha.',
};

// A service's failure names the address it tried ("Zondra indisponível em
// http://127.0.0.1:3000"); people read which service, not where it listens.
export function semEnderecoDeServico(texto) {
  return String(texto || '').replace(/Zondra indisponível em \S+/g,
    'o serviço de pesquisa web (Zondra) não está respondendo');
}

// The server's short codes ("pesquisa invalida") and the names of what it
// tried stay out of the sentence: people read what happened and what to do.
export function emPalavras(erro) {
  const t = String(erro || '').trim();
  if (!t) return '';
  if (FRASES[t]) return FRASES[t];
  if (/^Zondra indisponível em /.test(t)) {
    return 'O serviço de pesquisa web (Zondra) não está respondendo. Verifique se ele está ligado e tente de novo.';
  }
  let m = /^nao baixou (\S+): ?(.*)$/s.exec(t);
  // A register kept in a folder of this computer (a file:// mirror): no
  // network is involved, so none is blamed.
  if (m && /file:\/\/|Couldn't (open|read a) file/i.test(m[2])) {
    return `O arquivo ${m[1]} não está na cópia local do cadastro (ou não pôde ser lido). `
      + 'Confira se ele está na pasta da competência e comece a pesquisa de novo.';
  }
  if (m) {
    return `Não foi possível baixar ${m[1]} do espelho do cadastro, nem depois de três tentativas. `
      + 'Verifique a conexão com a internet e comece a pesquisa de novo.';
  }
  m = /^cnae ausente: (.*)$/.exec(t);
  if (m) return `A atividade ${m[1]} não está na tabela oficial de CNAE.`;
  if (/^Zip sem arquivo/i.test(t)) return 'Um arquivo do cadastro veio vazio ou danificado.';
  return t;
}

// ---------------------------------------------------------------- clipboard

// Copies a text; true when it went to the clipboard. Loopback pages are a
// secure context, so the clipboard API is there; the selection fallback
// covers hosted pages served over plain HTTP.
export async function copiar(texto) {
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(texto);
      return true;
    }
  } catch (e) {
    // fall through to the selection way
  }
  const area = document.createElement('textarea');
  area.value = texto;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch (e) {
    ok = false;
  }
  area.remove();
  return ok;
}

// ---------------------------------------------------------------- API

// A refused call: `message` is the text for people (emPalavras), `erro` the
// server's own "erro", `status` the HTTP status (0: no answer).
export class FalhaApi extends Error {
  constructor(status, erro, dados = null) {
    super(emPalavras(erro));
    this.status = status;
    this.erro = erro;
    this.dados = dados; // the answer's JSON body, when it had one
  }
}

// The sign-in page; `aviso` says why it is shown there ("desativado": the
// access was closed; "trocar": a temporary password must be changed).
export function irParaLogin(aviso) {
  window.location.assign(aviso ? `/login.html?aviso=${encodeURIComponent(aviso)}` : '/login.html');
}

const ACESSO_DESATIVADO = 'Acesso desativado.';
const TROQUE_A_SENHA = 'Troque a senha para continuar.';

// One call to the server. Answers the parsed JSON body (or the text for
// other content types). A refusal becomes FalhaApi carrying the server's
// "erro" text; a 401 in hosted mode leaves for the sign-in page (telling a
// closed access why), and so does the 403 of a temporary password that must
// be changed first. The fourth
// argument is the type of a body sent as it is (a customer list's CSV), or
// {cache}: fetch's cache mode; nothing is kept unless a caller asks
// ("no-cache" keeps the answer and asks the server whether it changed);
// {ficar: true} on the sign-in page itself, which answers a 401 or 403 in
// its own words instead of leaving for itself.
export async function api(metodo, caminho, corpo, tipoOuOpcoes) {
  // `pedido`: the same request, already made (a fetch promise); its answer
  // is read as if it had been made here.
  const { cache = 'no-store', tipo: tipoCorpo, pedido, ficar = false } =
    typeof tipoOuOpcoes === 'string' ? { tipo: tipoOuOpcoes } : (tipoOuOpcoes || {});
  const opcoes = { method: metodo, credentials: 'same-origin', headers: {}, cache };
  if (corpo !== undefined && tipoCorpo) {
    // A body sent as it is (a customer list's CSV), of the given type.
    opcoes.headers['Content-Type'] = tipoCorpo;
    opcoes.body = corpo;
  } else if (corpo !== undefined) {
    opcoes.headers['Content-Type'] = 'application/json';
    opcoes.body = JSON.stringify(corpo);
  }
  let resposta;
  try {
    resposta = await (pedido || fetch(caminho, opcoes));
  } catch (e) {
    throw new FalhaApi(0, 'Não foi possível falar com o servidor. Verifique se o Quorvi SDR está aberto.');
  }
  if (resposta.status === 401 && !sessao.local && !ficar) {
    const corpo = await resposta.json().catch(() => null);
    const desativado = corpo && corpo.erro === ACESSO_DESATIVADO;
    irParaLogin(desativado ? 'desativado' : '');
    throw new FalhaApi(401, desativado ? ACESSO_DESATIVADO : 'Entre para continuar.');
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
  if (resposta.status === 403 && !sessao.local && !ficar && dados && dados.erro === TROQUE_A_SENHA) {
    irParaLogin('trocar');
    throw new FalhaApi(403, TROQUE_A_SENHA);
  }
  if (!resposta.ok) {
    const erro = dados && typeof dados === 'object' && typeof dados.erro === 'string' && dados.erro
      ? dados.erro
      : (texto.trim() || `O servidor recusou o pedido (status ${resposta.status}).`);
    throw new FalhaApi(resposta.status, erro, dados);
  }
  return dados !== null ? dados : texto;
}
