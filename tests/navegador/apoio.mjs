// Support for the browser tests: the real quorvi-tela on a free loopback port
// with temporary folders, a fresh Chromium profile per scenario, the result
// CSV fixture, a tiny ZIP writer for code tables, and a loopback mirror.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import zlib from 'node:zlib';

const AQUI = path.dirname(fileURLToPath(import.meta.url));
export const RAIZ = process.env.QUORVI_RAIZ || path.resolve(AQUI, '..', '..');
export const BIN = process.env.QUORVI_BIN || path.join(RAIZ, 'bin');
export const FERRAMENTAS = process.env.QUORVI_FERRAMENTAS || BIN;
export const WEB = path.join(RAIZ, 'web');
export const CHROMIUM = process.env.QUORVI_CHROMIUM || '/usr/bin/chromium';
// playwright-core is installed under the build folder, out of the sources
// (scripts/dependencias.sh --testes), or where QUORVI_MODULOS_NODE says.
const MODULOS = process.env.QUORVI_MODULOS_NODE || path.join(RAIZ, 'build', 'navegador');
const playwright = await import(
  pathToFileURL(createRequire(path.join(MODULOS, 'package.json')).resolve('playwright-core')).href);
const { chromium } = playwright.chromium ? playwright : playwright.default;
// A file of an npm package installed beside playwright-core (axe-core's
// axe.min.js, injected into pages by the accessibility checks).
export function arquivoDeModulo(especificador) {
  return createRequire(path.join(MODULOS, 'package.json')).resolve(especificador);
}
// Where to leave screenshots of the main views; none when unset.
export const CAPTURAS = process.env.QUORVI_CAPTURAS || '';

// ------------------------------------------------------------------ folders

export function pastaTemporaria(prefixo = 'quorvi-nav-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefixo));
}

export function lerJson(caminho) {
  return JSON.parse(fs.readFileSync(caminho, 'utf8'));
}

// ------------------------------------------------------------------ ports

export function portaLivre() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// ------------------------------------------------------------------ server

// Variables of the server that the tests decide themselves: none of them is
// inherited from the shell that runs the tests.
const AMBIENTE_PROPRIO = ['QUORVI_LOCAL', 'QUORVI_HOST', 'PORT', 'QUORVI_ADMIN_EMAIL',
  'QUORVI_ADMIN_SENHA', 'QUORVI_ESPELHO', 'QUORVI_FONTE', 'QUORVI_PLATAFORMA', 'ZONDRA_URL',
  'QUORVI_RITMO_REVALIDAR', 'QUORVI_RITMO_ZONDRA', 'QUORVI_DOWNLOADS', 'QUORVI_PASTA_DOWNLOADS'];

// Starts `programa` and waits until its output matches `linha` (a RegExp).
// Gives the match, the error output so far, and parar() (SIGTERM, then
// SIGKILL after 5 s).
async function iniciarProcesso(programa, args, env, linha, limiteMs) {
  const nome = path.basename(programa);
  if (!fs.existsSync(programa)) throw new Error(`programa ausente: ${programa}`);
  const filho = spawn(programa, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let saida = '';
  let erros = '';
  filho.stdout.on('data', (d) => { saida += d; });
  filho.stderr.on('data', (d) => { erros += d; });
  const fim = new Promise((resolve) => filho.once('exit', (codigo, sinal) => resolve({ codigo, sinal })));

  const inicio = Date.now();
  let achado;
  while (!(achado = linha.exec(saida))) {
    const terminou = await Promise.race([fim, new Promise((r) => setTimeout(() => r(null), 25))]);
    if (terminou) throw new Error(`${nome} terminou ao iniciar (${JSON.stringify(terminou)}): ${erros}`);
    if (Date.now() - inicio > limiteMs) {
      filho.kill('SIGKILL');
      throw new Error(`${nome} não imprimiu a linha de início: ${saida} ${erros}`);
    }
  }
  return {
    achado,
    erros: () => erros,
    async parar() {
      if (filho.exitCode !== null || filho.signalCode !== null) return;
      filho.kill('SIGTERM');
      const parou = await Promise.race([fim, new Promise((r) => setTimeout(() => r(null), 5000))]);
      if (!parou) {
        filho.kill('SIGKILL');
        await fim;
      }
    },
  };
}

// Starts bin/quorvi-tela with every folder inside `pasta` and waits for its
// start line. `ambiente` adds variables (QUORVI_LOCAL, the first admin...).
export async function iniciarTela(pasta, ambiente = {}, limiteMs = 20000) {
  const porta = await portaLivre();
  const env = { ...process.env };
  for (const nome of AMBIENTE_PROPRIO) delete env[nome];
  // The form asks the register mirror for its competences: a scenario that
  // names no mirror gets one on loopback where nothing listens.
  env.QUORVI_ESPELHO = 'http://127.0.0.1:9/arquivos';
  // The desktop builds offered are the scenario's (none unless it puts them
  // there), never what the source tree's build has made.
  env.QUORVI_PASTA_DOWNLOADS = path.join(pasta, 'downloads');
  Object.assign(env, ambiente);
  const args = [
    '--host', '127.0.0.1', '--porta', String(porta), '--web', WEB,
    '--csv', path.join(pasta, 'seguranca-rs.csv'),
    '--revisao', path.join(pasta, 'revisao.json'),
    '--pesquisas', path.join(pasta, 'pesquisas'),
    '--cache', path.join(pasta, 'cache'),
  ];
  const processo = await iniciarProcesso(path.join(BIN, 'quorvi-tela'), args, env, /tela em http:\/\//, limiteMs);
  return { url: `http://127.0.0.1:${porta}`, pasta, erros: processo.erros, parar: processo.parar };
}

// ------------------------------------------------------------------ service stand-ins

// bin/servicos-falsos (Minha Receita and Zondra on one loopback port) with
// the canned answers of `pasta`: receita/{cnpj}.json (and .status),
// zondra.json. Gives { base, parar() }.
export async function iniciarServicosFalsos(pasta, limiteMs = 20000) {
  const processo = await iniciarProcesso(path.join(FERRAMENTAS, 'servicos-falsos'), ['--porta', '0', '--pasta', pasta],
    process.env, /servicos falsos em (http:\/\/127\.0\.0\.1:\d+)/, limiteMs);
  return { base: processo.achado[1], parar: processo.parar };
}

// ------------------------------------------------------------------ browser

const ARGUMENTOS_CHROMIUM = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// A headless Chromium with a fresh profile folder, removed by fechar().
export async function abrirNavegador(largura = 1366, altura = 860) {
  const perfil = pastaTemporaria('quorvi-perfil-');
  const contexto = await chromium.launchPersistentContext(perfil, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGUMENTOS_CHROMIUM,
    viewport: { width: largura, height: altura },
    locale: 'pt-BR',
    timezoneId: 'America/Sao_Paulo',
    acceptDownloads: false,
  });
  contexto.setDefaultTimeout(15000);
  return {
    contexto,
    async pagina() {
      const p = await contexto.newPage();
      const falhas = [];
      p.on('pageerror', (e) => falhas.push(e.message));
      p.falhasDeScript = falhas;
      return p;
    },
    async fechar() {
      await contexto.close().catch(() => {});
      fs.rmSync(perfil, { recursive: true, force: true });
    },
  };
}

// A screenshot under QUORVI_CAPTURAS: the whole page, with `tela` only
// what the viewport shows (how the page reads at that size), or with `alvo`
// (a locator) that element alone, however long it is.
export async function capturar(pagina, nome, { tela = false, alvo = null } = {}) {
  if (!CAPTURAS) return;
  fs.mkdirSync(CAPTURAS, { recursive: true });
  const arquivo = path.join(CAPTURAS, `${nome}.png`);
  if (alvo) await alvo.screenshot({ path: arquivo });
  else await pagina.screenshot({ path: arquivo, fullPage: !tela });
}

// Waits until the element's text contains `texto` (bounded wait, no sleep).
export async function esperarTexto(localizador, texto, limiteMs = 10000) {
  const inicio = Date.now();
  let ultimo = '';
  for (;;) {
    ultimo = (await localizador.first().textContent().catch(() => null)) ?? '';
    if (ultimo.includes(texto)) return ultimo;
    if (Date.now() - inicio > limiteMs) {
      throw new Error(`esperava o texto ${JSON.stringify(texto)}; havia ${JSON.stringify(ultimo)}`);
    }
    await new Promise((r) => setTimeout(r, 40));
  }
}

// Waits until `condicao()` (sync or async) gives a truthy value, and gives it.
export async function esperar(condicao, descricao, limiteMs = 10000) {
  const inicio = Date.now();
  for (;;) {
    let valor;
    try {
      valor = await condicao();
    } catch (e) {
      valor = undefined;
    }
    if (valor) return valor;
    if (Date.now() - inicio > limiteMs) throw new Error(`tempo esgotado esperando: ${descricao}`);
    await new Promise((r) => setTimeout(r, 40));
  }
}

// ------------------------------------------------------------------ result CSV

export const CAMPOS = ['cnpj', 'razao_social', 'nome_fantasia', 'cnae', 'cnae_descricao', 'situacao',
  'data_situacao', 'data_inicio', 'capital_social', 'porte', 'uf', 'municipio', 'endereco', 'telefone',
  'email', 'socio_nome', 'socio_qualificacao', 'aderencia', 'aderencia_motivo', 'produto'];
const SUFIXOS = ['', '_fonte', '_coletado_em', '_confianca', '_origem'];
const INFERENCIA = new Set(['aderencia', 'aderencia_motivo']);
const EMPRESA = new Set(['porte', 'razao_social', 'capital_social']);
const SOCIO = new Set(['socio_nome', 'socio_qualificacao']);

export const COLETADO_EM = '2026-09-20T13:05:00+00:00';
export const BASE_FONTE = 'https://espelho.exemplo.com.br/arquivos/2026-09-14';

// The provenance the run writes for a filled field.
export function procedencia(campo) {
  if (INFERENCIA.has(campo)) {
    return { fonte: 'regra-local:aderencia-pessoval-rs', coletado_em: COLETADO_EM, confianca: 'alta', origem: 'inferencia' };
  }
  const arquivo = EMPRESA.has(campo) ? 'Empresas*.zip' : SOCIO.has(campo) ? 'Socios*.zip' : 'Estabelecimentos*.zip';
  return { fonte: `${BASE_FONTE}/${arquivo}`, coletado_em: COLETADO_EM, confianca: 'alta', origem: 'publico' };
}

function celula(valor) {
  const v = String(valor ?? '');
  return /[",\r\n]/.test(v) ? `"${v.replace(/"/g, '""')}"` : v;
}

// The 100-column result CSV of `empresas` (field -> value). A field listed in
// `semFonte` of a company keeps its value with empty provenance.
export function csvResultado(empresas) {
  const cabecalho = CAMPOS.flatMap((c) => SUFIXOS.map((s) => c + s));
  const linhas = [cabecalho.join(',')];
  for (const e of empresas) {
    const celulas = [];
    for (const c of CAMPOS) {
      const valor = e[c] ?? '';
      const p = valor && !(e.semFonte || []).includes(c)
        ? procedencia(c) : { fonte: '', coletado_em: '', confianca: '', origem: '' };
      celulas.push(valor, p.fonte, p.coletado_em, p.confianca, p.origem);
    }
    linhas.push(celulas.map(celula).join(','));
  }
  return linhas.map((l) => l + '\r\n').join('');
}

// ------------------------------------------------------------------ ZIP

// A ZIP archive with one stored (uncompressed) member, enough for a code
// table such as Cnaes.zip.
export function zipUmMembro(nome, dados) {
  const nomeB = Buffer.from(nome, 'latin1');
  const crc = zlib.crc32(dados);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt16LE(0, 6);
  local.writeUInt16LE(0, 8);
  local.writeUInt32LE(0, 10);
  local.writeUInt32LE(crc, 14);
  local.writeUInt32LE(dados.length, 18);
  local.writeUInt32LE(dados.length, 22);
  local.writeUInt16LE(nomeB.length, 26);
  local.writeUInt16LE(0, 28);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(20, 4);
  central.writeUInt16LE(20, 6);
  central.writeUInt16LE(0, 8);
  central.writeUInt16LE(0, 10);
  central.writeUInt32LE(0, 12);
  central.writeUInt32LE(crc, 16);
  central.writeUInt32LE(dados.length, 20);
  central.writeUInt32LE(dados.length, 24);
  central.writeUInt16LE(nomeB.length, 28);
  central.writeUInt32LE(0, 30);
  central.writeUInt32LE(0, 34);
  central.writeUInt32LE(0, 38);
  central.writeUInt32LE(0, 42);
  const deslocCentral = local.length + nomeB.length + dados.length;
  const fim = Buffer.alloc(22);
  fim.writeUInt32LE(0x06054b50, 0);
  fim.writeUInt16LE(1, 8);
  fim.writeUInt16LE(1, 10);
  fim.writeUInt32LE(central.length + nomeB.length, 12);
  fim.writeUInt32LE(deslocCentral, 16);
  return Buffer.concat([local, nomeB, dados, central, nomeB, fim]);
}

// Cnaes.zip as the register writes it: quoted, ";"-separated, Latin-1.
export function zipCnaes(tabela) {
  const texto = tabela.map(([c, d]) => `"${c}";"${d}"\n`).join('');
  return zipUmMembro('F.K03200$Z.D60914.CNAECSV', Buffer.from(texto, 'latin1'));
}

// ------------------------------------------------------------------ mirror

// A loopback mirror: GET /{competencia}/{name} answers the file `name` from
// `pasta` when `liberado(name)` says so, 404 otherwise; requests for names
// that `reter(name)` selects are held open without an answer until the
// mirror closes (a stalled download).
export async function iniciarEspelho({ pasta, liberado = () => true, reter = () => false }) {
  const presos = new Set();
  const pedidos = [];
  const servidor = http.createServer((req, res) => {
    const nome = decodeURIComponent(new URL(req.url, 'http://x').pathname.split('/').pop() || '');
    if (!nome) {
      // A folder, as the server's look at the mirror's index of competences:
      // this mirror has no index.
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('sem indice');
      return;
    }
    pedidos.push(nome);
    if (reter(nome)) {
      presos.add(res);
      res.on('close', () => presos.delete(res));
      return;
    }
    const arquivo = path.join(pasta, path.basename(nome));
    if (!liberado(nome) || !fs.existsSync(arquivo)) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('nao encontrado');
      return;
    }
    const dados = fs.readFileSync(arquivo);
    res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': dados.length });
    res.end(dados);
  });
  await new Promise((r) => servidor.listen(0, '127.0.0.1', r));
  return {
    base: `http://127.0.0.1:${servidor.address().port}`,
    pedidos,
    async fechar() {
      for (const res of presos) res.destroy();
      servidor.closeAllConnections?.();
      await new Promise((r) => servidor.close(() => r()));
    },
  };
}

// ------------------------------------------------------------------ reading ZIP and XLSX

// The members of a ZIP archive (stored or deflated), by name, read from its
// central directory.
export function lerZip(dados) {
  const fim = dados.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  if (fim < 0) throw new Error('não é um ZIP: sem diretório central');
  const total = dados.readUInt16LE(fim + 10);
  let p = dados.readUInt32LE(fim + 16);
  const membros = new Map();
  for (let i = 0; i < total; i += 1) {
    if (dados.readUInt32LE(p) !== 0x02014b50) throw new Error('diretório central danificado');
    const metodo = dados.readUInt16LE(p + 10);
    const comprimido = dados.readUInt32LE(p + 20);
    const nomeTam = dados.readUInt16LE(p + 28);
    const extraTam = dados.readUInt16LE(p + 30);
    const comentarioTam = dados.readUInt16LE(p + 32);
    const local = dados.readUInt32LE(p + 42);
    const nome = dados.toString('utf8', p + 46, p + 46 + nomeTam);
    const inicio = local + 30 + dados.readUInt16LE(local + 26) + dados.readUInt16LE(local + 28);
    const bruto = dados.subarray(inicio, inicio + comprimido);
    membros.set(nome, metodo === 8 ? zlib.inflateRawSync(bruto) : Buffer.from(bruto));
    p += 46 + nomeTam + extraTam + comentarioTam;
  }
  return membros;
}

function textoXml(t) {
  return t.replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'")
    .replace(/&#(\d+);/g, (_, n) => String.fromCodePoint(Number(n))).replace(/&amp;/g, '&');
}

// The first sheet of an XLSX workbook: `celulas` maps "A1" to { tipo, valor }
// (tipo "s" for text, "n" for a number), `folha` is the sheet's XML.
export function lerPlanilha(dados) {
  const membros = lerZip(dados);
  const textos = [];
  const compartilhados = membros.get('xl/sharedStrings.xml');
  if (compartilhados) {
    for (const si of compartilhados.toString('utf8').matchAll(/<si>([\s\S]*?)<\/si>/g)) {
      textos.push([...si[1].matchAll(/<t[^>]*>([\s\S]*?)<\/t>/g)].map((t) => textoXml(t[1])).join(''));
    }
  }
  const folha = membros.get('xl/worksheets/sheet1.xml').toString('utf8');
  const celulas = {};
  for (const c of folha.matchAll(/<c r="([A-Z]+\d+)"([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)) {
    const tipo = /t="(\w+)"/.exec(c[2])?.[1] || 'n';
    const v = /<v>([\s\S]*?)<\/v>/.exec(c[3] || '')?.[1];
    if (v === undefined) continue;
    celulas[c[1]] = tipo === 's' ? { tipo: 's', valor: textos[Number(v)] } : { tipo, valor: v };
  }
  return { celulas, folha };
}
