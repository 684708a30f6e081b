// Publishing a finished search of the desktop library to the platform
// (local mode): a "Publicar" action on each ready search opens a dialog with
// the platform's address, the e-mail and the password of the person's
// platform access; POST /api/publicar sends them, and this server signs in
// there once and uploads the search.
//
// The password is read from its field once, the field is emptied at that
// moment, and it goes only into that one request: it is never written to the
// page's storage nor left in the page. The platform's address is remembered
// (it is no secret) so the next publication needs only the access.
//
// A search already sent to the same platform (the entry's "publicacoes",
// recorded by this server after each publication) is not sent again at the
// first click: the dialog says when it went and asks for a second click,
// since every upload makes a new copy there.

import { $, api, el, formatarInstante, linkExterno, mensagem, mostrarErro, sessao } from './comum.js';
import { registrarAcaoPesquisa } from './extensoes.js';

const CHAVE_ENDERECO = 'quorvi.plataforma';

const estado = { pesquisa: null, enviando: false, confirmado: '', recarregar: null };

// "app.quorvi.com.br" of "https://app.quorvi.com.br/": where it went, as
// people name a platform (never a user or password of the address).
function nomeDaPlataforma(url) {
  try {
    return new URL(String(url || '')).host || String(url || '');
  } catch (e) {
    return String(url || '');
  }
}

// "Publicada em 18/12/2026, 10:05 em app.quorvi.com.br" for the last
// publication, with how many there were when more than one.
function linhaPublicada(publicacoes) {
  const ultima = publicacoes[publicacoes.length - 1];
  const mais = publicacoes.length > 1 ? ` (${publicacoes.length} envios)` : '';
  return `Publicada em ${formatarInstante(String(ultima.em || ''))} em ${nomeDaPlataforma(ultima.url)}${mais}`;
}

// An address as typed, for comparing: no blanks, no trailing slashes, lower case.
function mesmoEndereco(url) {
  return String(url || '').trim().replace(/\/+$/, '').toLowerCase();
}

// The earlier publications of the open dialog's search to `url`.
function publicacoesPara(url) {
  const lista = estado.pesquisa && Array.isArray(estado.pesquisa.publicacoes) ? estado.pesquisa.publicacoes : [];
  return lista.filter((p) => p && mesmoEndereco(p.url) === mesmoEndereco(url));
}

function enderecoLembrado() {
  try {
    return window.localStorage.getItem(CHAVE_ENDERECO) || '';
  } catch (e) {
    return '';
  }
}

function lembrarEndereco(url) {
  try {
    window.localStorage.setItem(CHAVE_ENDERECO, url);
  } catch (e) {
    // a browser that keeps nothing: the address is typed again next time
  }
}

function limparResultado() {
  mostrarErro($('publicar-erro'), '');
  $('publicar-aviso').hidden = true;
  $('publicar-aviso').textContent = '';
  const ok = $('publicar-ok');
  while (ok.firstChild) ok.removeChild(ok.firstChild);
  ok.hidden = true;
  mensagem($('publicar-msg'), '');
}

function abrir(pesquisa) {
  estado.pesquisa = pesquisa;
  estado.confirmado = '';
  limparResultado();
  $('publicar-pesquisa').textContent = `“${pesquisa.nome || pesquisa.id}” · ${Number(pesquisa.empresas) || 0} empresas`;
  $('pub-url').value = enderecoLembrado();
  $('pub-senha').value = '';
  $('pub-enviar').disabled = false;
  $('pub-enviar').hidden = false;
  $('pub-fechar').textContent = 'Cancelar';
  const dialogo = $('publicar');
  dialogo.showModal();
  ($('pub-url').value ? ($('pub-email').value ? $('pub-senha') : $('pub-email')) : $('pub-url')).focus();
}

// The platform's answer is its library summary: the search it received is
// the first entry with this name (the newest comes first).
function sucesso(resposta, url) {
  const nome = estado.pesquisa.nome;
  const lista = resposta && Array.isArray(resposta.pesquisas) ? resposta.pesquisas : [];
  const recebida = lista.find((p) => p && p.nome === nome) || lista[0] || null;
  const caixa = $('publicar-ok');
  const n = recebida ? Number(recebida.empresas) || 0 : 0;
  caixa.appendChild(el('p', recebida
    ? `Publicada. A plataforma recebeu “${recebida.nome}” com ${n} ${n === 1 ? 'empresa' : 'empresas'}.`
    : 'Publicada. A plataforma recebeu a pesquisa.', 'publicar-feito'));
  const link = el('p');
  link.appendChild(linkExterno('Abrir a plataforma', `${url.replace(/\/+$/, '')}/?vista=pesquisas`));
  caixa.appendChild(link);
  caixa.hidden = false;
}

async function publicar() {
  if (estado.enviando || !estado.pesquisa) return;
  limparResultado();
  const url = $('pub-url').value.trim();
  const email = $('pub-email').value.trim();
  const campoSenha = $('pub-senha');
  if (!url) return falhar('Informe o endereço da plataforma, como https://app.quorvi.com.br.', $('pub-url'));
  if (!email) return falhar('Informe o e-mail do seu acesso à plataforma.', $('pub-email'));
  if (!campoSenha.value) return falhar('Informe a senha do seu acesso à plataforma.', campoSenha);
  const anteriores = publicacoesPara(url);
  if (anteriores.length && estado.confirmado !== mesmoEndereco(url)) {
    const ultima = anteriores[anteriores.length - 1];
    estado.confirmado = mesmoEndereco(url);
    const aviso = $('publicar-aviso');
    aviso.textContent = `Esta pesquisa já foi publicada nesta plataforma em ${formatarInstante(String(ultima.em || ''))}. ` +
      'Publicar de novo cria outra cópia dela lá. Clique em Publicar outra vez para enviar mesmo assim.';
    aviso.hidden = false;
    $('pub-enviar').focus();
    return;
  }
  const corpo = { id: estado.pesquisa.id, url, email, senha: campoSenha.value };
  campoSenha.value = '';

  estado.enviando = true;
  $('pub-enviar').disabled = true;
  mensagem($('publicar-msg'), 'Enviando a pesquisa para a plataforma… (pode levar até 2 minutos)');
  try {
    const resposta = await api('POST', '/api/publicar', corpo);
    lembrarEndereco(url);
    // The server has recorded it too; the list shows it at its next reading.
    const publicacoes = Array.isArray(estado.pesquisa.publicacoes) ? estado.pesquisa.publicacoes : [];
    estado.pesquisa.publicacoes = [...publicacoes, { url, em: new Date().toISOString() }];
    if (estado.recarregar) estado.recarregar();
    mensagem($('publicar-msg'), '');
    sucesso(resposta, url);
    $('pub-enviar').hidden = true;
    $('pub-fechar').textContent = 'Fechar';
    $('pub-fechar').focus();
  } catch (e) {
    mensagem($('publicar-msg'), '');
    falhar(e.message, e.erro === 'E-mail ou senha da plataforma incorretos.' ? campoSenha : null);
  } finally {
    corpo.senha = '';
    estado.enviando = false;
    $('pub-enviar').disabled = false;
  }
}

function falhar(texto, campo) {
  mostrarErro($('publicar-erro'), texto);
  if (campo) campo.focus();
}

function ligar() {
  $('form-publicar').addEventListener('submit', (ev) => {
    ev.preventDefault();
    publicar();
  });
  $('pub-fechar').addEventListener('click', () => $('publicar').close());
  // Whatever way the dialog closes, no password stays in it.
  $('publicar').addEventListener('close', () => {
    $('pub-senha').value = '';
  });
}

registrarAcaoPesquisa({
  desenhar({ pesquisa, resumo, acoes, recarregar }) {
    if (!sessao.local) return;
    estado.recarregar = recarregar;
    const publicacoes = Array.isArray(pesquisa.publicacoes) ? pesquisa.publicacoes.filter((x) => x && x.em) : [];
    if (publicacoes.length) acoes.appendChild(el('span', linhaPublicada(publicacoes), 'dica pesquisa-publicada'));
    const job = resumo && resumo.job ? resumo.job : {};
    const rodando = job.rodando && job.id === pesquisa.id;
    // A search imported from a result file names no activities; its package
    // takes them from its rows, so it is offered like the others.
    if (pesquisa.situacao !== 'pronta' || rodando) return;
    const b = el('button', 'Publicar', 'botao botao-pequeno');
    b.type = 'button';
    b.dataset.acao = 'publicar';
    b.setAttribute('aria-label', `Publicar ${pesquisa.nome || 'a pesquisa'} na plataforma`);
    b.addEventListener('click', () => abrir(pesquisa));
    acoes.appendChild(b);
  },
});

ligar();
