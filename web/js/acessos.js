// The accesses view of hosted mode, for administrators only: the list of
// users (GET /api/usuarios) and a new access (POST /api/usuarios).

import { $, api, el, limpar, mensagem, mostrarErro, selo } from './comum.js';
import { registrarVista } from './vistas.js';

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

export function ligarAcessos() {
  $('form-usuario').addEventListener('submit', (ev) => {
    ev.preventDefault();
    criarUsuario();
  });
  registrarVista('acessos', { mostrar: () => carregarUsuarios(), disponivel: (s) => s.admin });
}
