// A search that failed, in the library: its own state and message on its
// card (after a reload, and after another job has run), never "Sem
// resultado"; a register read from a folder of this computer is not blamed
// on the internet; and "Tentar de novo" starts the same request again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { capturar, esperar, esperarTexto, iniciarEspelho, lerJson, pastaTemporaria } from './apoio.mjs';
import { prepararCenario } from './cenarios.mjs';

const FALHOU_REDE = '20261101090000-rs-vigilancia-mei';
const FALHOU_LOCAL = '20261101080000-rs-vigilancia-local';
const VAZIA = '20261101070000-rs-sem-nada';

function entrada(id, nome, extras) {
  return {
    id, nome, uf: 'RS', limite: 40, cnaes: ['8011101'], portes: ['03', '05'], empresas: 0,
    criado_em: '2026-11-01T12:00:00+00:00', competencia: '2026-09-14', ...extras,
  };
}

function biblioteca() {
  const pasta = pastaTemporaria();
  const raiz = path.join(pasta, 'pesquisas');
  fs.mkdirSync(raiz, { recursive: true });
  for (const id of [FALHOU_REDE, FALHOU_LOCAL, VAZIA]) fs.mkdirSync(path.join(raiz, id));
  fs.writeFileSync(path.join(raiz, VAZIA, 'seguranca-rs.csv'), 'cnpj\r\n');
  fs.writeFileSync(path.join(raiz, 'indice.json'), JSON.stringify({
    aberta: '',
    pesquisas: [
      entrada(FALHOU_REDE, 'Vigilância MEI', {
        situacao: 'falhou', simples: ['mei'],
        erro: 'nao baixou Simples.zip: HTTP Error 404: Not Found',
      }),
      entrada(FALHOU_LOCAL, 'Vigilância local', {
        situacao: 'falhou', erro: "nao baixou Cnaes.zip: Couldn't read a file:// file",
      }),
      entrada(VAZIA, 'Sem nada', { situacao: 'sem resultado' }),
    ],
  }, null, 2));
  return pasta;
}

function cartao(p, id) {
  return p.locator(`li.pesquisa[data-id="${id}"]`);
}

async function falhouETentarDeNovo(ctx) {
  // Every register file is held: the search started again stays "lendo".
  const arquivos = pastaTemporaria('quorvi-espelho-');
  ctx.limpar(() => fs.rmSync(arquivos, { recursive: true, force: true }));
  const espelho = await iniciarEspelho({ pasta: arquivos, reter: () => true });
  ctx.limpar(() => espelho.fechar());
  const pasta = biblioteca();
  const { tela, navegador } = await prepararCenario(ctx, {
    local: true, pasta, ambiente: { QUORVI_ESPELHO: espelho.base },
  });
  const p = await navegador.pagina();
  const indice = () => lerJson(path.join(pasta, 'pesquisas', 'indice.json'));

  for (const volta of ['primeira', 'depois de recarregar']) {
    await p.goto(tela.url + '/?vista=pesquisas');
    const rede = cartao(p, FALHOU_REDE);
    await esperarTexto(rede.locator('.selo.situacao-falhou'), 'Falhou');
    assert.equal(await rede.getAttribute('data-situacao'), 'falhou', volta);
    await esperarTexto(rede.locator('.caixa-erro'), 'Não foi possível baixar Simples.zip');
    assert.ok(!(await rede.textContent()).includes('Sem resultado'), `falhou não é "sem resultado" (${volta})`);
    assert.equal(await rede.locator('button', { hasText: 'Relatório' }).count(), 0, 'uma falha não tem relatório');

    const local = cartao(p, FALHOU_LOCAL);
    await esperarTexto(local.locator('.caixa-erro'), 'não está na cópia local do cadastro');
    assert.ok(!(await local.textContent()).includes('internet'), 'um arquivo local não culpa a internet');

    const vazia = cartao(p, VAZIA);
    await esperarTexto(vazia, 'Sem resultado');
    assert.equal(await vazia.locator('button[data-acao="repetir"]').count(), 0, 'só a que falhou tenta de novo');
  }
  await capturar(p, 'pesquisa-falhou-cartao', { tela: true });

  await cartao(p, FALHOU_REDE).locator('button[data-acao="repetir"]').click();
  await esperarTexto(p.locator('#job-estado'), 'Lendo o cadastro');
  const lista = indice().pesquisas;
  assert.equal(lista.length, 4);
  const nova = lista[0];
  assert.notEqual(nova.id, FALHOU_REDE);
  assert.equal(nova.situacao, 'lendo');
  for (const membro of ['nome', 'uf', 'limite', 'cnaes', 'portes', 'competencia', 'simples']) {
    assert.deepEqual(nova[membro], lista[1][membro], membro);
  }
  // The failed search stays as it was, beside the new one.
  await esperarTexto(cartao(p, FALHOU_REDE).locator('.selo.situacao-falhou'), 'Falhou');
  await esperar(async () => espelho.pedidos.includes('Cnaes.zip'), 'a pesquisa nova pede o cadastro');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'pesquisa que falhou: estado, mensagem e Tentar de novo', executar: falhouETentarDeNovo },
];
