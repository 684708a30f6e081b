// The review desk of 5,000 companies in Chromium over a shaped link, for this
// build and for an earlier one side by side (bench-rede runs it as its last
// phase; it can also run alone):
//
//   node bench/mesa-rede.mjs --bin DIR --web DIR [--antes-web DIR [--antes-bin DIR]]
//                            [--empresas 5000] [--vezes 3]
//
// The earlier build is its web folder and its server. Without --antes-bin
// the server is this one, asked with "Accept-Encoding: identity" and nothing
// kept, which gives the earlier answers byte for byte (a request that asks
// for neither gzip nor revalidation gets exactly what the server always
// sent); the line says which was used.
//
// The server runs as the hosted platform (signed in as its first
// administrator) in a network namespace made here (and removed at the end),
// reached through a link of 20 Mbit/s each way (tc tbf on a veth pair) and
// 50 ms round trip: netem where the kernel has it, else wirefilter from
// VDE between two tap devices, else Chromium's own emulation (montarRede
// says what each means; the line says which was used).
// Printed per build: the time to an interactive desk (from navigation start
// to the list drawn, the counts shown and the page answering an event),
// cold (empty browser cache) and again (a reload that may revalidate), the
// bytes that came over the link, the tab's JS heap and DOM nodes, and the
// search, sort and status filter on the whole list, each timed in the page
// up to the next painted frame. The median of --vezes loads counts.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { abrirNavegador, csvResultado, pastaTemporaria } from '../tests/navegador/apoio.mjs';

function opcoes(argv) {
  const o = { empresas: 5000, vezes: 3, bin: '', web: '', antesBin: '', antesWeb: '' };
  for (let i = 2; i < argv.length; i += 2) {
    const chave = argv[i].replace(/^--/, '').replace(/-(\w)/g, (_, c) => c.toUpperCase());
    if (!(chave in o)) throw new Error(`opção desconhecida: ${argv[i]}`);
    o[chave] = typeof o[chave] === 'number' ? Number(argv[i + 1]) : argv[i + 1];
  }
  if (!o.bin || !o.web) throw new Error('uso: --bin PASTA --web PASTA [--antes-web PASTA [--antes-bin PASTA]]');
  return o;
}

// Companies with every field filled, as a long real run writes them.
function empresas(n) {
  const lista = [];
  for (let i = 0; i < n; i += 1) {
    const k = String(i);
    lista.push({
      cnpj: String(10000000000000 + 1000 * i + 191),
      razao_social: `EMPRESA DE VIGILÂNCIA E SEGURANÇA PATRIMONIAL SUL ${k} LTDA`,
      nome_fantasia: `GUARDIÃO SUL SEGURANÇA ${k}`,
      cnae: '8011101',
      cnae_descricao: 'Atividades de vigilância e segurança privada',
      situacao: 'Ativa',
      data_situacao: '03/11/2005',
      data_inicio: '17/04/1998',
      capital_social: '150000,00',
      porte: ['Demais', 'Empresa de pequeno porte', 'Microempresa'][i % 3],
      uf: 'RS',
      municipio: ['PORTO ALEGRE', 'CANOAS', 'CAXIAS DO SUL', 'PELOTAS'][i % 4],
      endereco: 'AVENIDA IPIRANGA, 6681, SALA 301, PARTENON, 90619-900',
      telefone: `(51) 3333-${1000 + (i % 9000)}`,
      email: `contato${k}@guardiaosul.com.br`,
      socio_nome: 'MARIA APARECIDA DA SILVA SOUZA',
      socio_qualificacao: 'Sócio-Administrador',
      aderencia: 'alta',
      aderencia_motivo: 'Vigilância patrimonial com equipe própria em escala 12x36; controle de ponto e de postos é o dia a dia da operação',
      produto: 'Quorvi Pessoval',
    });
  }
  return lista;
}

function ip(...args) {
  execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

function tcEm(ns, ...args) {
  execFileSync(ns ? 'ip' : 'tc', ns ? ['netns', 'exec', ns, 'tc', ...args] : args,
    { stdio: ['ignore', 'ignore', 'pipe'] });
}

function existe(programa) {
  try {
    execFileSync('sh', ['-c', `command -v ${programa}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// The namespace where the server runs, its veth pair, 20 Mbit/s each way
// and 25 ms each way; gives { ns, host, atraso, limpar() } or the reason it
// could not be made. `atraso` says what delays the link:
//   'netem'      the kernel's netem on both ends of the veth pair;
//   'wirefilter' (this kernel has no netem) the path goes through two tap
//                devices joined by a VDE hub and wirefilter, which holds
//                every frame 25 ms each way, so TCP meets the round trip as
//                on a real link (handshakes, slow start, ACKs):
//                  this host 10.231.0.1 on bridge C - tap A - vde_switch -
//                  wirefilter - tap B - bridge S - veth - the server's namespace;
//   'chromium'   neither: Chromium's own emulation adds 50 ms to each request,
//                which leaves TCP's own round trips out and so flatters the
//                load (the line says so).
// The rate is a token bucket (tc tbf) on both ends of the veth pair.
function montarRede() {
  const sufixo = String(process.pid % 100000);
  const ns = `qb-mesa-${sufixo}`;
  const fora = `qbm${sufixo}a`;
  const dentro = `qbm${sufixo}b`;
  const tapA = `qbt${sufixo}a`;
  const tapB = `qbt${sufixo}b`;
  const ponteC = `qbc${sufixo}`;
  const ponteS = `qbs${sufixo}`;
  const pastaVde = path.join('/tmp', `quorvi-bench-vde-${sufixo}`);
  const limpar = () => {
    try { execFileSync('pkill', ['-f', pastaVde], { stdio: 'ignore' }); } catch { /* none running */ }
    try { ip('netns', 'del', ns); } catch { /* already gone */ }
    for (const dev of [fora, tapA, tapB, ponteC, ponteS]) {
      try { ip('link', 'del', dev); } catch { /* never made, or went with the namespace */ }
    }
    fs.rmSync(pastaVde, { recursive: true, force: true });
  };
  try {
    ip('netns', 'add', ns);
    ip('link', 'add', fora, 'type', 'veth', 'peer', 'name', dentro);
    ip('link', 'set', dentro, 'netns', ns);
    ip('netns', 'exec', ns, 'ip', 'addr', 'add', '10.231.0.2/30', 'dev', dentro);
    ip('netns', 'exec', ns, 'ip', 'link', 'set', dentro, 'up');
    ip('netns', 'exec', ns, 'ip', 'link', 'set', 'lo', 'up');
  } catch (e) {
    limpar();
    return { erro: `sem namespace de rede (${String(e.stderr || e.message).trim()})` };
  }
  const semFiltro = () => {
    ip('link', 'set', fora, 'addrgenmode', 'none');
    ip('addr', 'add', '10.231.0.1/30', 'dev', fora);
    ip('link', 'set', fora, 'up');
  };
  let atraso;
  try {
    // netem where the kernel has it: delay and rate in one.
    for (const [onde, dev] of [['', fora], [ns, dentro]]) {
      tcEm(onde, 'qdisc', 'add', 'dev', dev, 'root', 'netem', 'delay', '25ms', 'rate', '20mbit', 'limit', '10000');
    }
    semFiltro();
    atraso = 'netem';
  } catch {
    try {
      for (const [onde, dev] of [['', fora], [ns, dentro]]) {
        try { tcEm(onde, 'qdisc', 'del', 'dev', dev, 'root'); } catch { /* none was added */ }
        tcEm(onde, 'qdisc', 'add', 'dev', dev, 'root', 'tbf', 'rate', '20mbit', 'burst', '32kb', 'latency', '400ms');
      }
    } catch (e) {
      limpar();
      return { erro: `sem tc para moldar o enlace (${String(e.stderr || e.message).trim()})` };
    }
    atraso = 'chromium';
    if (existe('vde_switch') && existe('wirefilter')) {
      try {
        fs.mkdirSync(pastaVde, { recursive: true });
        ip('tuntap', 'add', 'dev', tapA, 'mode', 'tap');
        ip('tuntap', 'add', 'dev', tapB, 'mode', 'tap');
        ip('link', 'add', ponteC, 'type', 'bridge');
        ip('link', 'add', ponteS, 'type', 'bridge');
        ip('link', 'set', tapA, 'master', ponteC);
        ip('link', 'set', tapB, 'master', ponteS);
        ip('link', 'set', fora, 'master', ponteS);
        ip('addr', 'add', '10.231.0.1/30', 'dev', ponteC);
        // No IPv6 link-local addresses on them: an address that appears
        // after Chromium starts reads to it as a change of network, and it
        // drops the loads under way (ERR_NETWORK_CHANGED).
        for (const dev of [tapA, tapB, ponteC, ponteS, fora]) ip('link', 'set', dev, 'addrgenmode', 'none');
        for (const dev of [tapA, tapB, ponteC, ponteS, fora]) ip('link', 'set', dev, 'up');
        const sw = path.join(pastaVde, 'hub');
        execFileSync('sh', ['-c',
          `vde_switch --daemon --hub --tap ${tapA} --sock ${sw} </dev/null >${pastaVde}/hub.log 2>&1 && ` +
          `setsid -f sh -c 'sleep infinity | wirefilter -v ${sw}:tap://${tapB} -d 25' ` +
          `</dev/null >${pastaVde}/filtro.log 2>&1`], { stdio: 'ignore' });
        atraso = 'wirefilter';
      } catch (e) {
        // Back to the plain veth pair, delayed by Chromium.
        try { execFileSync('pkill', ['-f', pastaVde], { stdio: 'ignore' }); } catch { /* none */ }
        for (const dev of [tapA, tapB, ponteC, ponteS]) {
          try { ip('link', 'del', dev); } catch { /* never made */ }
        }
        try { ip('link', 'set', fora, 'nomaster'); } catch { /* was not enslaved */ }
        console.error(`sem wirefilter (${String(e.stderr || e.message).trim()}): atraso pelo Chromium`);
      }
    }
    if (atraso === 'chromium') semFiltro();
  }
  return { ns, host: '10.231.0.2', atraso, limpar };
}

// Waits until the server's port answers through the link (the hub and the
// filter take a moment to pass their first frames).
async function esperarEnlace(host, porta) {
  const net = await import('node:net');
  const inicio = Date.now();
  for (;;) {
    const ok = await new Promise((r) => {
      const s = net.connect({ host, port: porta, timeout: 2000 }, () => { s.destroy(); r(true); });
      s.on('error', () => r(false));
      s.on('timeout', () => { s.destroy(); r(false); });
    });
    if (ok) return;
    if (Date.now() - inicio > 30000) throw new Error(`o servidor em ${host}:${porta} não responde pelo enlace`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const EMAIL = 'bench@quorvi.test';
const SENHA = 'bench-senha-2026';

async function iniciarServidor(rede, bin, web, pasta) {
  const porta = 8765;
  const args = ['netns', 'exec', rede.ns, 'env', `QUORVI_ADMIN_EMAIL=${EMAIL}`, `QUORVI_ADMIN_SENHA=${SENHA}`,
    path.join(bin, 'quorvi-tela'),
    '--host', rede.host, '--porta', String(porta), '--web', web,
    '--csv', path.join(pasta, 'seguranca-rs.csv'), '--revisao', path.join(pasta, 'revisao.json'),
    '--pesquisas', path.join(pasta, 'pesquisas'), '--cache', path.join(pasta, 'cache')];
  const filho = spawn('ip', args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let saida = '';
  filho.stdout.on('data', (d) => { saida += d; });
  filho.stderr.on('data', (d) => { saida += d; });
  const inicio = Date.now();
  while (!saida.includes('tela em http://')) {
    if (filho.exitCode !== null || Date.now() - inicio > 60000) throw new Error(`o servidor não subiu: ${saida}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  await esperarEnlace(rede.host, porta);
  return {
    url: `http://${rede.host}:${porta}`,
    parar: () => new Promise((r) => {
      if (filho.exitCode !== null) return r();
      filho.once('exit', r);
      filho.kill('SIGTERM');
    }),
  };
}

// One load of the desk; times in ms from navigation start.
async function carregar(p, cdp, url, n, recarregar) {
  let bytes = 0;
  const contar = (ev) => { bytes += ev.encodedDataLength || 0; };
  cdp.on('Network.loadingFinished', contar);
  if (recarregar) await p.reload({ waitUntil: 'commit' });
  else await p.goto(`${url}/?vista=fila`, { waitUntil: 'commit' });
  await p.waitForFunction((total) => {
    const conta = document.querySelector('[data-conta="total"]');
    return conta && conta.textContent === String(total) && document.querySelector('.linha-empresa');
  }, n, { polling: 'raf', timeout: 180000 });
  const interativa = await p.evaluate(() => new Promise((r) => setTimeout(() => r(performance.now()), 0)));
  if (process.env.QUORVI_CASCATA) {
    const linhas = await p.evaluate(() => performance.getEntriesByType('resource').map((e) =>
      `${e.startTime.toFixed(0).padStart(6)} ${e.responseEnd.toFixed(0).padStart(6)} ${e.name.replace(/^https?:\/\/[^/]+/, '')}`));
    console.error(`cascata (${recarregar ? 'de novo' : 'cache vazio'}, interativa ${interativa.toFixed(0)} ms):\n${linhas.join('\n')}`);
  }
  await new Promise((r) => setTimeout(r, 300));
  cdp.off('Network.loadingFinished', contar);
  return { interativa, bytes };
}

// One action on the list, timed in the page up to the next painted frame.
async function medirAcao(p, acao) {
  return p.evaluate(async (a) => {
    const t0 = performance.now();
    if (a.tipo === 'busca') {
      const caixa = document.getElementById('filtro-texto');
      caixa.value = a.valor;
      caixa.dispatchEvent(new Event('input', { bubbles: true }));
    } else {
      document.querySelector(a.seletor).click();
    }
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - t0;
  }, acao);
}

const ACOES = [
  ['busca (1 empresa)', { tipo: 'busca', valor: 'patrimonial sul 4321 ltda' }],
  ['busca limpa (todas)', { tipo: 'busca', valor: '' }],
  ['ordem por empresa', { tipo: 'clique', seletor: '#tabela-empresas th[data-ordem="razao_social"] button' }],
  ['ordem por município', { tipo: 'clique', seletor: '#tabela-empresas th[data-ordem="municipio"] button' }],
  ['filtro Novas', { tipo: 'clique', seletor: '.contagem[data-status="nova"]' }],
  ['filtro Todas', { tipo: 'clique', seletor: '.contagem[data-status=""]' }],
];

function mediana(v) {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function medirBuild(rede, nome, bin, web, csv, o, identidade) {
  const pasta = pastaTemporaria('quorvi-bench-mesa-');
  fs.writeFileSync(path.join(pasta, 'seguranca-rs.csv'), csv);
  const servidor = await iniciarServidor(rede, bin, web, pasta);
  const r = { nome, frio: [], de_novo: [], bytesFrio: 0, bytesDeNovo: 0, acoes: {}, heap: 0, nos: 0 };
  try {
    for (let v = 0; v < o.vezes; v += 1) {
      const navegador = await abrirNavegador(1366, 860);
      try {
        const p = await navegador.pagina();
        const cdp = await navegador.contexto.newCDPSession(p);
        await cdp.send('Network.enable');
        if (identidade) {
          await cdp.send('Network.setExtraHTTPHeaders', { headers: { 'Accept-Encoding': 'identity' } });
        }
        if (rede.atraso === 'chromium') {
          await cdp.send('Network.emulateNetworkConditions',
            { offline: false, latency: 50, downloadThroughput: -1, uploadThroughput: -1 });
        }
        const entrada = await p.request.post(`${servidor.url}/api/login`, { data: { email: EMAIL, senha: SENHA } });
        if (!entrada.ok()) throw new Error(`entrada recusada: ${entrada.status()} ${await entrada.text()}`);
        const frio = await carregar(p, cdp, servidor.url, o.empresas, false);
        const deNovo = await carregar(p, cdp, servidor.url, o.empresas, true);
        r.frio.push(frio.interativa);
        r.de_novo.push(deNovo.interativa);
        r.bytesFrio = frio.bytes;
        r.bytesDeNovo = deNovo.bytes;
        for (const [rotulo, acao] of ACOES) {
          (r.acoes[rotulo] ||= []).push(await medirAcao(p, acao));
        }
        await cdp.send('Performance.enable');
        const { metrics } = await cdp.send('Performance.getMetrics');
        const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
        r.heap = m.JSHeapUsedSize / 1e6;
        r.nos = m.Nodes;
        if (p.falhasDeScript.length) throw new Error(`erros de script: ${p.falhasDeScript.join('; ')}`);
      } finally {
        await navegador.fechar();
      }
    }
  } finally {
    await servidor.parar();
    fs.rmSync(pasta, { recursive: true, force: true });
  }
  return r;
}

const o = opcoes(process.argv);
const rede = montarRede();
if (rede.erro) {
  console.log(`mesa no Chromium por enlace moldado: não medida, ${rede.erro}`);
  process.exit(0);
}
const limparRede = () => rede.limpar();
process.on('exit', limparRede);
process.on('SIGINT', () => process.exit(130));
try {
  const csv = csvResultado(empresas(o.empresas));
  const builds = [['esta', o.bin, o.web, false]];
  if (o.antesWeb) builds.push(['antes', o.antesBin || o.bin, o.antesWeb, !o.antesBin]);
  const resultados = [];
  for (const [nome, bin, web, identidade] of builds) {
    resultados.push(await medirBuild(rede, nome, bin, web, csv, o, identidade));
  }
  if (o.antesWeb) {
    console.log(o.antesBin ? `antes: servidor de ${o.antesBin}, páginas de ${o.antesWeb}`
      : `antes: páginas de ${o.antesWeb}, este servidor pedido sem gzip e sem guardar (as respostas de antes, byte a byte)`);
  }

  const comoAtrasa = {
    netem: 'tc netem',
    wirefilter: 'o kernel não tem netem: wirefilter do VDE entre duas interfaces tap, 25 ms em cada sentido',
    chromium: 'só a emulação de rede do Chromium, 50 ms por pedido: sem netem nem wirefilter, ' +
      'as idas e voltas do TCP ficam de fora',
  }[rede.atraso];
  console.log(`mesa de ${o.empresas} empresas no Chromium, enlace de 20 Mbit/s ` +
    `(${rede.atraso === 'netem' ? 'tc netem' : 'tc tbf'}) e 50 ms de ida e volta (${comoAtrasa}); ` +
    `mediana de ${o.vezes} cargas`);
  const col = (v, casas = 0) => (typeof v === 'number' ? v.toFixed(casas) : String(v)).padStart(12);
  console.log(`${'medida'.padEnd(34)}${resultados.map((r) => col(r.nome)).join('')}`);
  const linha = (rotulo, f, casas = 0) =>
    console.log(`${rotulo.padEnd(34)}${resultados.map((r) => col(f(r), casas)).join('')}`);
  linha('interativa, cache vazio (ms)', (r) => mediana(r.frio));
  linha('interativa, de novo (ms)', (r) => mediana(r.de_novo));
  linha('bytes pelo enlace, cache vazio', (r) => r.bytesFrio);
  linha('bytes pelo enlace, de novo', (r) => r.bytesDeNovo);
  linha('heap JS da aba (MB)', (r) => r.heap, 1);
  linha('nós do DOM', (r) => r.nos);
  for (const [rotulo] of ACOES) linha(`${rotulo} (ms)`, (r) => mediana(r.acoes[rotulo]), 1);
  const esta = resultados[0];
  const antes = resultados[1];
  if (antes) {
    console.log(`razão interativa (esta/antes): cache vazio ${(mediana(esta.frio) / mediana(antes.frio)).toFixed(2)}x, ` +
      `de novo ${(mediana(esta.de_novo) / mediana(antes.de_novo)).toFixed(2)}x`);
  }
  const pior = Math.max(...ACOES.map(([rotulo]) => mediana(esta.acoes[rotulo])));
  console.log(`metas: interativa < 1500 ms: ${mediana(esta.frio) < 1500 ? 'ok' : 'NAO ATINGIDA'} ` +
    `(${mediana(esta.frio).toFixed(0)} ms); busca, ordem e filtro < 50 ms: ${pior < 50 ? 'ok' : 'NAO ATINGIDA'} ` +
    `(pior ${pior.toFixed(1)} ms)`);
} finally {
  limparRede();
}
