// The accesses view of hosted mode, for administrators only: the list of
// users (GET /api/usuarios) with each one's situation, a new access (POST
// /api/usuarios), and the changes the gestão makes to an access: close it
// (POST /api/usuarios/desativar: its sessions and upload tokens end at once),
// open it again (/reativar), reset its password (/redefinir: the temporary
// password is shown here once, to be handed to the person, who changes it at
// the next sign-in) and give or take the gestão role (/papel; the server
// keeps at least one active administrator).
//
// Also every signed-in person's own password change: the "Senha" button of
// the top bar opens a dialog that calls POST /api/senha.

import { $, api, el, limpar, mensagem, mostrarErro, selo, sessao } from './comum.js';
import { trocarSenha as trocarSenhaPropria } from './senha.js';
import { registrarVista } from './vistas.js';

function situacao(u) {
  if (u.desativado) return selo('Desativado', 'status-descartada');
  if (u.trocar_senha) return selo('Troca de senha pendente', 'status-revisar');
  return selo('Ativo', 'status-apta');
}

function botaoAcao(texto, rotulo, acao) {
  const b = el('button', texto, 'botao botao-pequeno');
  b.type = 'button';
  b.setAttribute('aria-label', rotulo);
  b.addEventListener('click', acao);
  return b;
}

function acoes(u) {
  const td = document.createElement('td');
  const celula = el('div', '', 'acoes-acesso');
  td.appendChild(celula);
  const proprio = u.email === sessao.email;
  if (u.desativado) {
    celula.appendChild(botaoAcao('Reativar', `Reativar ${u.email}`, () => alterar('reativar', u)));
  } else if (!proprio) {
    celula.appendChild(botaoAcao('Desativar', `Desativar ${u.email}`, () => alterar('desativar', u)));
  }
  celula.appendChild(botaoAcao('Redefinir senha', `Redefinir senha de ${u.email}`, () => alterar('redefinir', u)));
  celula.appendChild(u.admin
    ? botaoAcao('Tirar gestão', `Tirar gestão de ${u.email}`, () => alterar('papel', u, { admin: false }))
    : botaoAcao('Tornar gestão', `Tornar gestão: ${u.email}`, () => alterar('papel', u, { admin: true })));
  return td;
}

const CONFIRMACOES = {
  desativar: (u) => `Desativar o acesso de ${u.email}? As sessões e os envios dessa pessoa terminam na hora.`,
  redefinir: (u) => `Redefinir a senha de ${u.email}? As sessões dessa pessoa terminam, e ela troca a senha provisória ao entrar.`,
};

const FEITO = {
  desativar: (u) => `Acesso de ${u.email} desativado.`,
  reativar: (u) => `Acesso de ${u.email} reativado.`,
  papel: (u) => (u.admin ? `${u.email} agora é gestão.` : `${u.email} agora é usuário.`),
};

async function alterar(acao, u, extra) {
  const confirmar = CONFIRMACOES[acao];
  if (confirmar && !window.confirm(confirmar(u))) return;
  mostrarErro($('acessos-erro'), '');
  mensagem($('acessos-msg'), '');
  $('acessos-provisoria').hidden = true;
  let falha = null;
  try {
    const r = await api('POST', `/api/usuarios/${acao}`, { email: u.email, ...(extra || {}) });
    if (acao === 'redefinir') mostrarProvisoria(r);
    else mensagem($('acessos-msg'), FEITO[acao](r || u), 'ok');
  } catch (e) {
    if (e.status === 401) return;
    falha = e;
  }
  // The list drawn again first, so its own clearing does not hide the refusal.
  await carregarUsuarios();
  if (falha) mostrarErro($('acessos-erro'), falha.message);
  // The button pressed was drawn anew: the keyboard goes to what happened
  // (the refusal, the temporary password, or the message).
  const alvo = falha ? $('acessos-erro') : (acao === 'redefinir' && !$('acessos-provisoria').hidden
    ? $('acessos-provisoria') : $('acessos-msg'));
  alvo.tabIndex = -1;
  alvo.focus();
}

// Shown once: the server keeps only its hash.
function mostrarProvisoria(r) {
  const caixa = $('acessos-provisoria');
  limpar(caixa);
  caixa.appendChild(el('p', `Senha provisória de ${r.email}: entregue-a à pessoa; ela vai trocá-la ao entrar. Ela não será mostrada de novo.`));
  const codigo = el('code', r.senha_provisoria, 'senha-provisoria');
  codigo.id = 'senha-provisoria';
  caixa.appendChild(codigo);
  caixa.hidden = false;
}

async function carregarUsuarios() {
  try {
    const lista = await api('GET', '/api/usuarios');
    mostrarErro($('acessos-erro'), '');
    const corpo = $('lista-usuarios');
    limpar(corpo);
    for (const u of Array.isArray(lista) ? lista : []) {
      if (!u || typeof u.email !== 'string') continue;
      const tr = document.createElement('tr');
      tr.dataset.email = u.email;
      tr.appendChild(el('td', u.email));
      const papel = document.createElement('td');
      papel.appendChild(u.admin ? selo('Gestão', 'selo-admin') : selo('Usuário', 'selo-usuario'));
      tr.appendChild(papel);
      const estado = document.createElement('td');
      estado.appendChild(situacao(u));
      tr.appendChild(estado);
      tr.appendChild(acoes(u));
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

// ------------------------------------------------------- one's own password

function limparSenha() {
  for (const id of ['ms-atual', 'ms-nova', 'ms-confirma']) $(id).value = '';
  mostrarErro($('senha-erro'), '');
}

async function trocarSenha() {
  mostrarErro($('senha-erro'), '');
  mensagem($('senha-msg'), '');
  $('ms-salvar').disabled = true;
  try {
    await trocarSenhaPropria({ atual: $('ms-atual').value, nova: $('ms-nova').value, confirma: $('ms-confirma').value });
    limparSenha();
    mensagem($('senha-msg'), 'Senha trocada.', 'ok');
  } catch (e) {
    if (e.status !== 401) mostrarErro($('senha-erro'), e.message, e.campo ? $(`ms-${e.campo}`) : null);
  } finally {
    $('ms-salvar').disabled = false;
  }
}

export function ligarAcessos() {
  $('form-usuario').addEventListener('submit', (ev) => {
    ev.preventDefault();
    criarUsuario();
  });
  registrarVista('acessos', {
    // A temporary password is shown once: leaving the view forgets it.
    mostrar: () => {
      limpar($('acessos-provisoria'));
      $('acessos-provisoria').hidden = true;
      mensagem($('acessos-msg'), '');
      carregarUsuarios();
    },
    disponivel: (s) => s.admin,
  });

  const dialogo = $('dialogo-senha');
  $('minha-senha').addEventListener('click', () => {
    limparSenha();
    mensagem($('senha-msg'), '');
    dialogo.showModal();
    $('ms-atual').focus();
  });
  $('ms-fechar').addEventListener('click', () => dialogo.close());
  // Whatever way the dialog closes, no password stays in it.
  dialogo.addEventListener('close', limparSenha);
  $('form-senha').addEventListener('submit', (ev) => {
    ev.preventDefault();
    trocarSenha();
  });
}
