// Changing one's own password (POST /api/senha), for the desk's "Minha
// senha" dialog and for the sign-in page, where a temporary password set by
// the gestão is changed before anything else. Both ask the same: the current
// password, the new one twice.

import { api } from './comum.js';

// What to fix before asking the server ({ texto, campo: 'atual', 'nova' or
// 'confirma' }), or null.
function conferir(atual, nova, confirma) {
  if (!atual || !nova) return { texto: 'Informe a senha atual e a nova.', campo: atual ? 'nova' : 'atual' };
  if (nova !== confirma) return { texto: 'As duas novas senhas não são iguais.', campo: 'confirma' };
  return null;
}

// Asks for the change. `opcoes` go to api() (the sign-in page answers its own
// 401). Gives nothing on success; throws an Error in words when the form
// must be fixed (its `campo` names the field), or the FalhaApi of the
// server's refusal.
export async function trocarSenha({ atual, nova, confirma }, opcoes) {
  const falta = conferir(atual, nova, confirma);
  if (falta) throw Object.assign(new Error(falta.texto), { status: 0, local: true, campo: falta.campo });
  await api('POST', '/api/senha', { atual, nova }, opcoes);
}
