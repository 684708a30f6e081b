// Chromium on this side against quorvi-tela.exe running under Wine in local
// mode (started by tests/windows/testar.sh): the queue shows, a company is
// reviewed by keyboard and the review lands in the Windows program's reviews
// file, and the spreadsheet of the approved ones is read cell by cell.
//   node tela-wine.mjs <url> <pasta dos dados>
import assert from 'node:assert/strict';
import { abrirNavegador, esperar, esperarTexto, lerPlanilha } from '../navegador/apoio.mjs';
import { revisoesEmDisco } from '../navegador/cenarios.mjs';

const [url, pasta] = process.argv.slice(2);
if (!url || !pasta) {
  console.error('uso: node tela-wine.mjs <url> <pasta>');
  process.exit(2);
}

const nav = await abrirNavegador();
try {
  const p = await nav.pagina();
  await p.goto(url + '/');
  await esperar(async () => (await p.locator('.linha-empresa').count()) > 0, 'a fila aberta', 20000);
  const linhas = await p.locator('.linha-empresa').count();
  await esperarTexto(p.locator('#fila-contagem'), `${linhas} de ${linhas}`);
  const primeira = await p.locator('.linha-empresa').first().getAttribute('data-cnpj');

  // The first company by keyboard, approved with a note with accents.
  await p.keyboard.press('j');
  await esperar(async () => (await p.locator('.linha-empresa.linha-selecionada').getAttribute('data-cnpj')) === primeira,
    'a primeira empresa escolhida');
  await p.keyboard.press('Enter');
  await p.keyboard.type('Ligar às 9h, falar com João');
  await p.keyboard.press('Escape');
  await p.keyboard.press('a');
  await esperar(() => revisoesEmDisco(pasta)[primeira]?.status === 'apta',
    'a revisão gravada pelo programa do Windows', 20000);
  assert.equal(revisoesEmDisco(pasta)[primeira].nota, 'Ligar às 9h, falar com João');
  await esperarTexto(p.locator('#revisao-msg'), 'Revisão salva.');
  await esperarTexto(p.locator('[data-conta="apta"]'), '1');

  // The spreadsheet: only the approved company, its CNPJ as text.
  assert.equal(await p.getAttribute('#exportar-xlsx', 'href'), '/api/aptas.xlsx');
  const base64 = await p.evaluate(async (c) => {
    const r = await fetch(c);
    if (!r.ok) throw new Error(`${c}: ${r.status}`);
    const bytes = new Uint8Array(await r.arrayBuffer());
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s);
  }, '/api/aptas.xlsx');
  const { celulas } = lerPlanilha(Buffer.from(base64, 'base64'));
  assert.equal(celulas.A1.valor, 'CNPJ');
  assert.deepEqual(celulas.A2, { tipo: 's', valor: primeira });
  assert.equal(celulas.V2.valor, 'Ligar às 9h, falar com João');
  assert.equal(celulas.A3, undefined, 'só a apta');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
  console.log(`tela sob o Wine: ${linhas} empresas, revisão e planilha conferidas`);
} finally {
  await nav.fechar();
}
