// Accounts the gestão manages, on the hosted platform, with two people in two
// browsers at once: the administrator closes a seller's access while she is
// signed in, and her next action lands on the sign-in page saying "Acesso
// desativado."; a reset password is shown once to the administrator and must
// be changed at the seller's next sign-in, under the server's rules; each
// person changes their own password from the top bar.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { abrirNavegador, capturar, esperar, esperarTexto, iniciarTela, lerJson, pastaTemporaria } from './apoio.mjs';

const ADMIN_EMAIL = 'gestao@exemplo.com.br';
const ADMIN_SENHA = 'senha-da-gestao-123';
const VENDEDORA = 'bia@exemplo.com.br';
const SENHA_VENDEDORA = 'Serra-Gaucha-26';

async function entrar(p, url, email, senha) {
  await p.goto(url + '/login.html');
  await p.fill('#email', email);
  await p.fill('#senha', senha);
  await p.click('#entrar');
}

// The platform with its administrator signed in one browser and a seller,
// created through the accesses view, signed in another.
async function equipe(ctx) {
  const pasta = pastaTemporaria();
  ctx.limpar(() => fs.rmSync(pasta, { recursive: true, force: true }));
  const tela = await iniciarTela(pasta, { QUORVI_ADMIN_EMAIL: ADMIN_EMAIL, QUORVI_ADMIN_SENHA: ADMIN_SENHA });
  ctx.limpar(() => tela.parar());

  const nav1 = await abrirNavegador();
  ctx.limpar(() => nav1.fechar());
  const gestao = await nav1.pagina();
  gestao.on('dialog', (d) => d.accept());
  await entrar(gestao, tela.url, ADMIN_EMAIL, ADMIN_SENHA);
  await gestao.waitForURL(tela.url + '/');
  await gestao.click('.aba[data-vista="acessos"]');
  await esperarTexto(gestao.locator('#lista-usuarios'), ADMIN_EMAIL);
  // The server's rule on common passwords shows in the form.
  await gestao.fill('#u-email', VENDEDORA);
  await gestao.fill('#u-senha', '12345678');
  await gestao.click('#form-usuario button[type="submit"]');
  await esperarTexto(gestao.locator('#usuario-erro'), 'Essa senha está entre as mais usadas; escolha outra.');
  await gestao.fill('#u-senha', SENHA_VENDEDORA);
  await gestao.click('#form-usuario button[type="submit"]');
  await esperarTexto(gestao.locator('#usuario-msg'), `Acesso criado para ${VENDEDORA}.`);
  await esperarTexto(gestao.locator(`tr[data-email="${VENDEDORA}"]`), 'Ativo');

  const nav2 = await abrirNavegador();
  ctx.limpar(() => nav2.fechar());
  const vendedora = await nav2.pagina();
  await entrar(vendedora, tela.url, VENDEDORA, SENHA_VENDEDORA);
  await vendedora.waitForURL(tela.url + '/');
  await esperarTexto(vendedora.locator('#usuario'), VENDEDORA);
  return { pasta, tela, gestao, vendedora };
}

function linha(p, email) {
  return p.locator(`tr[data-email="${email}"]`);
}

async function desativarQuemEstaDentro(ctx) {
  const { pasta, tela, gestao, vendedora } = await equipe(ctx);
  await vendedora.click('.aba[data-vista="pesquisas"]');
  await vendedora.waitForURL('**/?vista=pesquisas');

  await linha(gestao, VENDEDORA).getByRole('button', { name: `Desativar ${VENDEDORA}` }).click();
  await esperarTexto(gestao.locator('#acessos-msg'), `Acesso de ${VENDEDORA} desativado.`);
  await esperarTexto(linha(gestao, VENDEDORA), 'Desativado');
  await capturar(gestao, 'contas-desativada');
  const usuarios = lerJson(path.join(pasta, 'usuarios.json')).usuarios;
  assert.equal(usuarios.find((u) => u.email === VENDEDORA).desativado, true);

  // Her next action, in her own browser, lands on the sign-in page, which
  // says why.
  await vendedora.click('.aba[data-vista="fila"]');
  await vendedora.waitForURL('**/login.html?aviso=desativado');
  await esperarTexto(vendedora.locator('#erro'), 'Acesso desativado.');
  await capturar(vendedora, 'contas-acesso-desativado', { tela: true });
  // Her password no longer opens it; a wrong one learns nothing.
  await vendedora.fill('#email', VENDEDORA);
  await vendedora.fill('#senha', 'senha-errada-1');
  await vendedora.click('#entrar');
  await esperarTexto(vendedora.locator('#erro'), 'E-mail ou senha incorretos.');
  await vendedora.fill('#senha', SENHA_VENDEDORA);
  await vendedora.click('#entrar');
  await esperarTexto(vendedora.locator('#erro'), 'Acesso desativado.');
  assert.ok(vendedora.url().includes('/login.html'));

  // The gestão goes on; reopened, she signs in again.
  await linha(gestao, VENDEDORA).getByRole('button', { name: `Reativar ${VENDEDORA}` }).click();
  await esperarTexto(linha(gestao, VENDEDORA), 'Ativo');
  await vendedora.click('#entrar');
  await vendedora.waitForURL(tela.url + '/');
  await esperarTexto(vendedora.locator('#usuario'), VENDEDORA);

  // The gestão role: given and taken; the last administrator keeps it.
  await linha(gestao, VENDEDORA).getByRole('button', { name: `Tornar gestão: ${VENDEDORA}` }).click();
  await esperarTexto(linha(gestao, VENDEDORA), 'Gestão');
  await linha(gestao, VENDEDORA).getByRole('button', { name: `Tirar gestão de ${VENDEDORA}` }).click();
  await esperarTexto(linha(gestao, VENDEDORA), 'Usuário');
  await linha(gestao, ADMIN_EMAIL).getByRole('button', { name: `Tirar gestão de ${ADMIN_EMAIL}` }).click();
  await esperarTexto(gestao.locator('#acessos-erro'), 'A equipe precisa de pelo menos um acesso de gestão ativo.');
  assert.equal(await linha(gestao, ADMIN_EMAIL).getByRole('button', { name: `Desativar ${ADMIN_EMAIL}` }).count(), 0,
    'ninguém desativa o próprio acesso');
  assert.deepEqual(gestao.falhasDeScript, []);
  assert.deepEqual(vendedora.falhasDeScript, []);
}

async function senhaRedefinidaETrocada(ctx) {
  const { tela, gestao, vendedora } = await equipe(ctx);

  await linha(gestao, VENDEDORA).getByRole('button', { name: `Redefinir senha de ${VENDEDORA}` }).click();
  const caixa = gestao.locator('#acessos-provisoria');
  await esperarTexto(caixa, 'Ela não será mostrada de novo.');
  const provisoria = (await gestao.locator('#senha-provisoria').textContent()).trim();
  assert.match(provisoria, /^[A-Za-z2-9]{14}$/);
  await esperarTexto(linha(gestao, VENDEDORA), 'Troca de senha pendente');
  await capturar(gestao, 'contas-senha-provisoria');
  // Shown once: drawing the list again does not bring it back.
  await gestao.click('.aba[data-vista="pesquisas"]');
  await gestao.click('.aba[data-vista="acessos"]');
  await esperarTexto(linha(gestao, VENDEDORA), 'Troca de senha pendente');
  assert.equal(await caixa.isVisible(), false);

  // Her session ended with the old password: the next action asks for sign-in.
  await vendedora.click('.aba[data-vista="pesquisas"]');
  await vendedora.waitForURL('**/login.html');
  await vendedora.fill('#email', VENDEDORA);
  await vendedora.fill('#senha', provisoria);
  await vendedora.click('#entrar');
  await esperar(() => vendedora.locator('#form-trocar').isVisible(), 'o formulário de troca de senha');
  assert.equal(await vendedora.locator('#campo-atual').isVisible(), false, 'a provisória não é pedida de novo');
  // The server's rules, shown as it words them.
  const tentar = async (nova, confirma = nova) => {
    await vendedora.fill('#senha-nova', nova);
    await vendedora.fill('#senha-confirma', confirma);
    await vendedora.click('#trocar');
  };
  await tentar('12345678');
  await esperarTexto(vendedora.locator('#trocar-erro'), 'Essa senha está entre as mais usadas; escolha outra.');
  await tentar('bia-da-serra-26');
  await esperarTexto(vendedora.locator('#trocar-erro'), 'A senha não pode conter o nome do e-mail.');
  await tentar('Vale-dos-Sinos-9', 'Vale-dos-Sinos-8');
  await esperarTexto(vendedora.locator('#trocar-erro'), 'As duas novas senhas não são iguais.');
  // Going around the form does not get past it: the page sends her back.
  await vendedora.goto(tela.url + '/?vista=pesquisas');
  await vendedora.waitForURL('**/login.html?aviso=trocar');
  await esperar(() => vendedora.locator('#form-trocar').isVisible(), 'o formulário de troca de senha');
  assert.equal(await vendedora.locator('#campo-atual').isVisible(), true);
  await vendedora.fill('#senha-atual', provisoria);
  await tentar('Vale-dos-Sinos-9');
  await vendedora.waitForURL(tela.url + '/');
  await esperarTexto(vendedora.locator('#usuario'), VENDEDORA);
  // The gestão's list, drawn again, shows the change made.
  await gestao.click('.aba[data-vista="pesquisas"]');
  await gestao.click('.aba[data-vista="acessos"]');
  await esperarTexto(linha(gestao, VENDEDORA), 'Ativo');

  // Her own change, from the top bar.
  await vendedora.click('#minha-senha');
  await vendedora.fill('#ms-atual', 'errada-123');
  await vendedora.fill('#ms-nova', 'Campos-de-Cima-5');
  await vendedora.fill('#ms-confirma', 'Campos-de-Cima-5');
  await vendedora.click('#ms-salvar');
  await esperarTexto(vendedora.locator('#senha-erro'), 'A senha atual não confere.');
  await vendedora.fill('#ms-atual', 'Vale-dos-Sinos-9');
  await vendedora.click('#ms-salvar');
  await esperarTexto(vendedora.locator('#senha-msg'), 'Senha trocada.');
  await capturar(vendedora, 'contas-minha-senha', { tela: true });
  await vendedora.click('#ms-fechar');
  await vendedora.click('#sair');
  await vendedora.waitForURL('**/login.html');
  await entrar(vendedora, tela.url, VENDEDORA, 'Campos-de-Cima-5');
  await vendedora.waitForURL(tela.url + '/');
  assert.deepEqual(gestao.falhasDeScript, []);
  assert.deepEqual(vendedora.falhasDeScript, []);
}

export const cenarios = [
  { nome: 'contas: a gestão desativa quem está dentro, reativa e muda o papel', executar: desativarQuemEstaDentro },
  { nome: 'contas: senha redefinida é trocada ao entrar, e cada um troca a sua', executar: senhaRedefinidaETrocada },
];
