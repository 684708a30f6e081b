// Browser tests of the front end: the real quorvi-tela (from QUORVI_BIN,
// default <repo>/bin) on a free loopback port with temporary folders, driven
// in Debian's Chromium through playwright-core. Builds nothing. Prints one
// line per scenario and a last line "N passed, N failed"; exits non-zero when
// any scenario fails.
//
//   node executar.mjs [trecho-do-nome]     runs the scenarios whose name holds it
//   node executar.mjs --arquivo cenarios-mesa.mjs [trecho-do-nome]
//                                          only the scenarios of that file
//
// Scenarios come from every file named cenarios*.mjs beside this one (each
// exports `cenarios`), in the order of the file names. CTest runs each file
// as an entry of its own (navegador_<file>), so they overlap with the rest.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const AQUI = path.dirname(fileURLToPath(import.meta.url));
const argumentos = process.argv.slice(2);
let arquivo = '';
if (argumentos[0] === '--arquivo') {
  arquivo = argumentos[1] || '';
  argumentos.splice(0, 2);
  if (!/^cenarios.*\.mjs$/.test(arquivo) || !fs.existsSync(path.join(AQUI, arquivo))) {
    console.log(`arquivo de cenarios desconhecido: ${arquivo}`);
    process.exit(2);
  }
}
const cenarios = [];
for (const nome of fs.readdirSync(AQUI).filter((n) => /^cenarios.*\.mjs$/.test(n)).sort()) {
  if (arquivo && nome !== arquivo) continue;
  const modulo = await import(pathToFileURL(path.join(AQUI, nome)).href);
  cenarios.push(...modulo.cenarios);
}

const filtro = argumentos[0] || '';
let aprovados = 0;
let reprovados = 0;

for (const cenario of cenarios) {
  if (filtro && !cenario.nome.includes(filtro)) continue;
  const limpezas = [];
  const ctx = { limpar: (f) => limpezas.push(f) };
  const inicio = Date.now();
  let pulado = '';
  try {
    pulado = (await cenario.executar(ctx)) || '';
    if (pulado) {
      console.log(`pulado - ${cenario.nome}: ${pulado}`);
    } else {
      aprovados += 1;
      console.log(`ok - ${cenario.nome} (${((Date.now() - inicio) / 1000).toFixed(1)} s)`);
    }
  } catch (e) {
    reprovados += 1;
    console.log(`FALHOU - ${cenario.nome}: ${e && e.stack ? e.stack : e}`);
  }
  // Cleanups run newest first: browser, then server, then folders.
  for (const f of limpezas.reverse()) {
    try {
      await f();
    } catch (e) {
      console.log(`  (limpeza de ${cenario.nome}: ${e.message})`);
    }
  }
}

console.log(`${aprovados} passed, ${reprovados} failed`);
process.exitCode = reprovados > 0 || aprovados === 0 ? 1 : 0;
