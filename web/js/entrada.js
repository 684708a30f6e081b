// The sign-in page (login.html): e-mail and password (POST /api/login), and
// the change of a temporary password set by the gestão (POST /api/senha)
// before anything else. Only this module, comum.js and senha.js are served
// before sign-in; /tela.js and the desk's modules are not.

import { $, api, mostrarErro } from './comum.js';
import { trocarSenha } from './senha.js';

// This page answers its own refusals: api() must not leave for this page.
const AQUI = { ficar: true };

// The provisional password just typed at sign-in, so it is not asked twice.
let provisoria = null;

// The server's own words (this page shows them as they come), or ours.
function motivo(e, acao) {
  if (e.local) return e.message; // what the form must fix
  if (e.status === 0) return 'Não foi possível falar com o servidor.';
  if (e.dados && typeof e.erro === 'string' && e.erro) return e.erro;
  return `Não foi possível ${acao} (status ${e.status}).`;
}

function mostrarTroca(atualConhecida) {
  provisoria = atualConhecida;
  $('form-login').hidden = true;
  $('form-trocar').hidden = false;
  // .campo sets its own display, which the hidden attribute alone does not beat.
  const campo = $('campo-atual');
  campo.hidden = atualConhecida !== null;
  campo.style.display = campo.hidden ? 'none' : '';
  $(atualConhecida !== null ? 'senha-nova' : 'senha-atual').focus();
}

async function trocar() {
  const caixa = $('trocar-erro');
  mostrarErro(caixa, '');
  const botao = $('trocar');
  botao.disabled = true;
  try {
    await trocarSenha({
      atual: provisoria !== null ? provisoria : $('senha-atual').value,
      nova: $('senha-nova').value,
      confirma: $('senha-confirma').value,
    }, AQUI);
    window.location.assign('/');
  } catch (e) {
    if (e.status === 401) {
      // The session ended meanwhile: sign in again.
      $('form-trocar').hidden = true;
      $('form-login').hidden = false;
      mostrarErro($('erro'), motivo(e, 'trocar a senha'));
    } else {
      mostrarErro(caixa, motivo(e, 'trocar a senha'), e.campo ? $(`senha-${e.campo}`) : null);
    }
  } finally {
    botao.disabled = false;
  }
}

async function entrar() {
  const email = $('email').value;
  const senha = $('senha').value;
  if (!email.trim() || !senha) {
    mostrarErro($('erro'), 'Informe o e-mail e a senha.', $(email.trim() ? 'senha' : 'email'));
    return;
  }
  mostrarErro($('erro'), '');
  const botao = $('entrar');
  botao.disabled = true;
  botao.textContent = 'Entrando…';
  try {
    const visao = await api('POST', '/api/login', { email, senha }, AQUI);
    if (visao && visao.trocar_senha === true) mostrarTroca(senha);
    else window.location.assign('/');
  } catch (e) {
    mostrarErro($('erro'), motivo(e, 'entrar'));
  } finally {
    botao.disabled = false;
    botao.textContent = 'Entrar';
  }
}

function ligar() {
  // Why this page is shown: a closed access, or a password to change.
  const aviso = new URLSearchParams(window.location.search).get('aviso');
  if (aviso === 'desativado') mostrarErro($('erro'), 'Acesso desativado.');
  if (aviso === 'trocar') {
    api('GET', '/api/sessao', undefined, AQUI)
      .then((s) => { if (s && s.trocar_senha === true) mostrarTroca(null); })
      .catch(() => {});
  }
  // The desktop program asks for no sign-in: go straight to the queue.
  api('GET', '/api/modo', undefined, AQUI)
    .then((modo) => { if (modo && modo.local === true) window.location.replace('/'); })
    .catch(() => {});
  $('form-login').addEventListener('submit', (ev) => {
    ev.preventDefault();
    entrar();
  });
  $('form-trocar').addEventListener('submit', (ev) => {
    ev.preventDefault();
    trocar();
  });
}

ligar();
