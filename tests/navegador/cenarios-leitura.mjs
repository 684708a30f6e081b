// The desk as a person reads it, at a laptop's 1366x768 and a phone's
// 390x844: the fit of each company in view, money written the Brazilian way
// in the search form, WhatsApp beside the phone of a mobile number, and the
// layout of the pop-overs, tables and charts at both sizes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  abrirNavegador, capturar, csvResultado, esperar, esperarTexto, iniciarTela, pastaTemporaria,
} from './apoio.mjs';
import { EMPRESA_GAUCHA, contarLinhas, linha, pastaComFila, prepararCenario } from './cenarios.mjs';

const TAMANHOS = [[1366, 768], [390, 844]];

const ALTA = { ...EMPRESA_GAUCHA, cnpj: '11222333000181', razao_social: 'ÁGUIA SEGURANÇA LTDA' };
const MEDIA = {
  ...EMPRESA_GAUCHA, cnpj: '22333444000190', razao_social: 'BASTIÃO VIGILÂNCIA LTDA', aderencia: 'media',
  aderencia_motivo: 'Porte abaixo do ideal',
};
const BAIXA = { ...EMPRESA_GAUCHA, cnpj: '33444555000101', razao_social: 'CASTELO PORTARIA LTDA', aderencia: 'baixa' };

async function aderenciaAVista(ctx) {
  for (const [largura, altura] of TAMANHOS) {
    const pasta = pastaComFila([ALTA, MEDIA, BAIXA]);
    const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta, largura, altura });
    const p = await navegador.pagina();
    await p.goto(tela.url + '/');
    await contarLinhas(p, 3);
    const celular = largura < 700;
    if (celular) {
      // No room for the column: each row carries the fit under its status.
      await esperarTexto(linha(p, MEDIA.cnpj).locator('.aderencia-celular'), 'Aderência média');
      assert.equal(await linha(p, BAIXA.cnpj).locator('.aderencia-celular').isVisible(), true);
      await esperarTexto(linha(p, BAIXA.cnpj).locator('.aderencia-celular'), 'Aderência baixa');
    } else {
      assert.equal(await p.locator('#tabela-empresas th[data-ordem="aderencia"]').isVisible(), true,
        `coluna Aderência à vista em ${largura} px`);
      const celula = linha(p, MEDIA.cnpj).locator('td.col-aderencia');
      assert.equal(await celula.isVisible(), true);
      assert.equal((await celula.textContent()).trim(), 'Média');
      assert.equal(await linha(p, MEDIA.cnpj).locator('.aderencia-celular').isVisible(), false,
        'sem a marca repetida quando a coluna aparece');
    }
    await capturar(p, `leitura-aderencia-${largura}x${altura}`, { tela: true });
    // The detail names the fit beside the status, its reason on hover.
    await linha(p, MEDIA.cnpj).click();
    const selo = p.locator('#detalhe-aderencia .selo');
    await esperarTexto(selo, 'Aderência média');
    assert.equal(await selo.isVisible(), true);
    assert.equal(await selo.getAttribute('title'), 'Porte abaixo do ideal');
    assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
    await navegador.fechar();
  }
}

// The capital fields read money as it is written in Brazil; the request
// still carries plain numbers. The server is not asked to search: the page's
// POST /api/pesquisas is caught and answered here.
const CAPITAIS = [
  // [typed, reais sent] — null: refused in words
  ['100000', 100000],
  ['1500,50', 1500.5],
  ['1500.50', 1500.5],
  ['50.000,00', 50000],
  ['R$ 100.000', 100000],
  ['R$ 1.500.000,75', 1500000.75],
  ['50,000.00', 50000],
  ['1,500', null],
  ['12.34.567', null],
  ['1.500,123', null],
  ['R$', null],
  ['cem mil', null],
];

async function capitalComoSeEscreve(ctx) {
  const pasta = pastaComFila([ALTA]);
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta, largura: 390, altura: 844 });
  const p = await navegador.pagina();
  const pedidos = [];
  await p.route('**/api/cnaes?*', (r) => r.fulfill({
    contentType: 'application/json', body: JSON.stringify([{ codigo: '8011101', descricao: 'Vigilância' }]),
  }));
  await p.route('**/api/pesquisas', (r) => {
    if (r.request().method() !== 'POST') return r.continue();
    pedidos.push(JSON.parse(r.request().postData()));
    return r.fulfill({ status: 400, contentType: 'application/json', body: '{"erro": "parado pelo teste"}' });
  });
  await p.goto(tela.url + '/?vista=pesquisas');
  await p.fill('#p-nome', 'Capital');
  await p.fill('#p-cnae-busca', 'vigil');
  await p.locator('#p-cnae-opcoes .opcao[data-codigo="8011101"]').click();
  await p.click('#p-filtros > summary');
  for (const [texto, reais] of CAPITAIS) {
    const antes = pedidos.length;
    await p.fill('#p-capital-min', texto);
    await p.fill('#p-capital-max', '');
    await p.click('#p-iniciar');
    if (reais === null) {
      await esperarTexto(p.locator('#form-erro'),
        'Capital social: escreva só o valor em reais, como 100000 ou 1500,50.');
      assert.equal(pedidos.length, antes, `${texto}: nada enviado`);
    } else {
      await esperar(() => pedidos.length > antes, `pedido com ${texto}`);
      assert.equal(pedidos[pedidos.length - 1].capital_min, reais, texto);
      assert.equal('capital_max' in pedidos[pedidos.length - 1], false);
      await esperarTexto(p.locator('#form-erro'), 'parado pelo teste');
    }
  }
  // A range written the two ways still compares as money.
  await p.fill('#p-capital-min', 'R$ 50.000,00');
  await p.fill('#p-capital-max', '100.000');
  await p.click('#p-iniciar');
  await esperar(() => pedidos.at(-1).capital_max === 100000, 'faixa enviada');
  assert.equal(pedidos.at(-1).capital_min, 50000);
  await p.fill('#p-capital-min', '200.000');
  await p.click('#p-iniciar');
  await esperarTexto(p.locator('#form-erro'), 'O capital mínimo é maior que o máximo.');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// A mobile number gets a WhatsApp link beside its tel: link; a landline
// does not.
async function whatsappDoCelular(ctx) {
  const celular = { ...ALTA, telefone: '(51) 999998888' };
  const fixo = { ...MEDIA, telefone: '(51) 3222-1234' };
  const pasta = pastaComFila([celular, fixo]);
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta, largura: 390, altura: 844 });
  const p = await navegador.pagina();
  await p.goto(tela.url + '/');
  await contarLinhas(p, 2);
  await linha(p, celular.cnpj).click();
  const contato = p.locator('#contato');
  await esperarTexto(contato, '(51) 99999-8888');
  assert.equal(await contato.locator('a[href^="tel:"]').getAttribute('href'), 'tel:+5551999998888');
  const whatsapp = contato.getByRole('link', { name: /^WhatsApp/ });
  assert.equal(await whatsapp.getAttribute('href'), 'https://wa.me/5551999998888');
  assert.equal(await whatsapp.getAttribute('target'), '_blank');
  assert.equal(await whatsapp.isVisible(), true);
  await capturar(p, 'leitura-whatsapp-390x844', { alvo: contato });
  await linha(p, fixo.cnpj).click();
  await esperarTexto(contato, '(51) 3222-1234');
  assert.equal(await contato.locator('a[href^="tel:"]').count(), 1);
  assert.equal(await contato.locator('a[href*="wa.me"]').count(), 0, 'telefone fixo sem WhatsApp');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ layout

// A refreshed search, open, with one reviewed company that left the register.
function pastaComSaida() {
  const pasta = pastaTemporaria();
  const raiz = path.join(pasta, 'pesquisas');
  const id = '20261101090000-rs-vigilancia-poa';
  const origem = '20261001090000-rs-vigilancia-poa';
  fs.mkdirSync(path.join(raiz, id), { recursive: true });
  fs.mkdirSync(path.join(raiz, origem), { recursive: true });
  fs.writeFileSync(path.join(raiz, id, 'seguranca-rs.csv'), csvResultado([ALTA, MEDIA]));
  fs.writeFileSync(path.join(raiz, origem, 'seguranca-rs.csv'), csvResultado([ALTA, MEDIA, BAIXA]));
  fs.writeFileSync(path.join(raiz, id, 'diferencas.json'), JSON.stringify({
    origem, competencias: ['2026-08-14', '2026-09-14'], novas: [], mudaram: [],
    sairam: [{ cnpj: BAIXA.cnpj, motivo: 'BAIXADA em 03/10/2026' }],
    revisadas_que_sairam: [{
      cnpj: BAIXA.cnpj, razao_social: BAIXA.razao_social, motivo: 'BAIXADA em 03/10/2026', status: 'revisar',
      nota: 'retornar', atualizado_em: '2026-10-03T10:00:00+00:00',
    }],
  }));
  fs.writeFileSync(path.join(raiz, 'indice.json'), JSON.stringify({
    aberta: id,
    pesquisas: [{
      id, nome: 'Vigilância POA', uf: 'RS', limite: 50, cnaes: ['8011101'], portes: ['03', '05'], empresas: 2,
      situacao: 'pronta', criado_em: '2026-11-01T12:00:00+00:00', competencia: '2026-09-14', origem,
      competencia_origem: '2026-08-14',
    }, {
      id: origem, nome: 'Vigilância POA', uf: 'RS', limite: 50, cnaes: ['8011101'], portes: ['03', '05'],
      empresas: 3, situacao: 'pronta', criado_em: '2026-10-01T12:00:00+00:00', competencia: '2026-08-14',
    }],
  }));
  return pasta;
}

// "Saíram" opens inside the screen on a phone, and closed it scrolls under
// the page's sticky top bar on the desktop instead of floating over it.
async function sairamNaTela(ctx) {
  for (const [largura, altura] of TAMANHOS) {
    const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta: pastaComSaida(), largura, altura });
    const p = await navegador.pagina();
    await p.goto(tela.url + '/');
    await contarLinhas(p, 2);
    const resumo = p.locator('#atualizacao-sairam > summary');
    await esperarTexto(resumo, 'Saíram (1)');
    if (largura < 700) {
      await resumo.click();
      const lista = p.locator('#atualizacao-sairam-lista');
      await esperarTexto(lista, BAIXA.razao_social);
      const r = await lista.boundingBox();
      assert.ok(r.x >= 0 && r.x + r.width <= largura, `lista dentro da tela: ${JSON.stringify(r)}`);
      await capturar(p, `leitura-sairam-${largura}x${altura}`, { tela: true });
    } else {
      await linha(p, ALTA.cnpj).click();
      // Scroll until the button's middle is under the sticky top bar: the
      // bar, not the button, is what shows there.
      const porCima = await p.evaluate(async () => {
        const botao = document.querySelector('#atualizacao-sairam > summary');
        const barra = document.querySelector('.topo');
        for (let y = 0; y < 600; y += 4) {
          window.scrollTo(0, y);
          await new Promise((r) => requestAnimationFrame(r));
          const b = botao.getBoundingClientRect();
          const f = barra.getBoundingClientRect();
          const meio = b.top + b.height / 2;
          if (meio > f.top + 2 && meio < f.bottom - 2) {
            const acima = document.elementFromPoint(b.left + b.width / 2, meio);
            return { y, porCima: botao.contains(acima) };
          }
        }
        return null;
      });
      assert.ok(porCima, 'o botão chega à faixa da barra do alto');
      assert.equal(porCima.porCima, false, `Saíram por cima da barra do alto (rolagem ${porCima.y})`);
      await capturar(p, `leitura-sairam-${largura}x${altura}`, { tela: true });
    }
    assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
    await navegador.fechar();
  }
}

// The library's charts: long names whole, on a line of their own, never
// over a bar; and the job box of a search the index does not name.
async function graficosENomesLongos(ctx) {
  const empresas = [
    { ...ALTA, municipio: 'SANTANA DO LIVRAMENTO', porte: 'Empresa de pequeno porte' },
    { ...MEDIA, municipio: 'SANTANA DO LIVRAMENTO', porte: 'Empresa de pequeno porte' },
    { ...BAIXA, municipio: 'PORTO ALEGRE', porte: 'Demais' },
  ];
  for (const [largura, altura] of TAMANHOS) {
    const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta: pastaComFila(empresas), largura, altura });
    const p = await navegador.pagina();
    // The job of the first search, finished, with no entry of the index
    // naming it.
    await p.route('**/api/pesquisas', async (r) => {
      if (r.request().method() !== 'GET') return r.continue();
      const resposta = await r.fetch();
      const corpo = await resposta.json();
      corpo.job = { ...(corpo.job || {}), rodando: false, id: 'sem-entrada', erro: '', log: ['fim da rodada'] };
      return r.fulfill({ response: resposta, body: JSON.stringify(corpo) });
    });
    await p.goto(tela.url + '/?vista=pesquisas');
    await esperarTexto(p.locator('#job-estado'), 'Última pesquisa concluída.');
    assert.equal((await p.locator('#job-estado').textContent()).includes('(a pesquisa)'), false);
    const cartao = p.locator('#lista-pesquisas .pesquisa').first();
    await cartao.locator('summary', { hasText: 'Municípios e portes' }).click();
    const figuras = cartao.locator('.grafico-barras svg');
    await figuras.first().waitFor();
    const medidas = await figuras.evaluateAll((svgs) => svgs.map((svg) => {
      const caixa = svg.getBoundingClientRect();
      const barras = [...svg.querySelectorAll('rect')].map((b) => b.getBoundingClientRect());
      return [...svg.querySelectorAll('text.grafico-rotulo')].map((t) => {
        const r = t.getBoundingClientRect();
        return {
          texto: t.firstChild.textContent,
          dentro: r.left >= caixa.left - 0.5 && r.right <= caixa.right + 0.5,
          sobre: barras.some((b) => r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom),
        };
      });
    }));
    const rotulos = medidas.flat();
    for (const nome of ['SANTANA DO LIVRAMENTO', 'Empresa de pequeno porte']) {
      const r = rotulos.find((x) => x.texto === nome);
      assert.ok(r, `${nome} inteiro no gráfico (${rotulos.map((x) => x.texto).join(' | ')})`);
      assert.equal(r.dentro, true, `${nome} dentro do gráfico em ${largura} px`);
      assert.equal(r.sobre, false, `${nome} sem passar por cima das barras em ${largura} px`);
    }
    await capturar(p, `leitura-graficos-${largura}x${altura}`, { alvo: cartao });
    assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
    await navegador.fechar();
  }
}

// On a phone the accounts' actions and the team board's columns stay
// reachable: nothing leaves the screen sideways.
async function gestaoNoCelular(ctx) {
  const pasta = pastaComFila([ALTA, MEDIA]);
  ctx.limpar(() => fs.rmSync(pasta, { recursive: true, force: true }));
  const email = 'gestao@exemplo.com.br';
  const senha = 'senha-da-gestao-123';
  const tela = await iniciarTela(pasta, { QUORVI_ADMIN_EMAIL: email, QUORVI_ADMIN_SENHA: senha });
  ctx.limpar(() => tela.parar());
  const navegador = await abrirNavegador(390, 844);
  ctx.limpar(() => navegador.fechar());
  const p = await navegador.pagina();
  await p.goto(tela.url + '/login.html');
  await p.fill('#email', email);
  await p.fill('#senha', senha);
  await p.click('#entrar');
  await p.waitForURL(tela.url + '/');
  await contarLinhas(p, 2);

  await p.click('#equipe-painel');
  const dialogo = p.locator('#dialogo-painel');
  await dialogo.locator('#painel-equipe').waitFor();
  assert.equal(await p.getByRole('dialog', { name: 'Painel da equipe' }).count(), 1, 'diálogo com nome');
  const caixa = await dialogo.boundingBox();
  assert.ok(caixa.x >= 0 && caixa.x + caixa.width <= 390, `painel dentro da tela: ${JSON.stringify(caixa)}`);
  // The table scrolls in its own box, which takes the keyboard.
  const rolavel = dialogo.locator('.rolavel');
  const r = await rolavel.boundingBox();
  assert.ok(r.x >= 0 && r.x + r.width <= 390, `tabela do painel dentro da tela: ${JSON.stringify(r)}`);
  assert.equal(await rolavel.getAttribute('tabindex'), '0');
  await capturar(p, 'leitura-painel-390x844', { tela: true });
  await dialogo.getByRole('button', { name: 'Fechar' }).click();

  await p.goto(tela.url + '/?vista=acessos');
  const botao = p.getByRole('button', { name: `Redefinir senha de ${email}` });
  await botao.waitFor();
  for (const nome of ['Redefinir senha', 'Tirar gestão']) {
    const b = p.locator('#lista-usuarios button', { hasText: nome }).first();
    const c = await b.boundingBox();
    assert.ok(c.x >= 0 && c.x + c.width <= 390, `${nome} dentro da tela: ${JSON.stringify(c)}`);
  }
  assert.ok(await p.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), 'sem rolagem lateral');
  await capturar(p, 'leitura-acessos-390x844', { tela: true });
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

// ------------------------------------------------------------------ keyboard and screen readers

// The window's title names the view; single-letter shortcuts never act on a
// button and can be turned off; the customer-list upload is reached with
// Tab; the queue's headings go down one level at a time.
async function tecladoELeitores(ctx) {
  const pasta = pastaComFila([ALTA, MEDIA]);
  const { tela, navegador } = await prepararCenario(ctx, { local: true, pasta });
  const p = await navegador.pagina();
  const revisoes = [];
  p.on('request', (r) => { if (new URL(r.url()).pathname === '/api/revisao') revisoes.push(r.postData()); });
  await p.goto(tela.url + '/');
  await contarLinhas(p, 2);
  assert.equal(await p.title(), 'Fila de revisão · Quorvi SDR');

  // "d" on the "Atalhos" button discards nothing.
  await linha(p, ALTA.cnpj).click();
  await p.focus('#atalhos-botao');
  await p.keyboard.press('d');
  await p.keyboard.press('a');
  assert.equal(await p.locator('#detalhe-status').textContent(), 'Nova');
  assert.deepEqual(revisoes, [], 'nenhuma revisão por uma letra num botão');
  // From the list a letter still reviews; turned off, it does not, and the
  // choice outlives a reload.
  await linha(p, ALTA.cnpj).click();
  await p.keyboard.press('r');
  await esperar(() => revisoes.length === 1, 'r na lista revisa');
  await p.click('#atalhos-botao');
  await p.uncheck('#atalhos-letras');
  await linha(p, MEDIA.cnpj).click();
  await p.keyboard.press('a');
  await p.keyboard.press('j');
  assert.equal(revisoes.length, 1, 'letras desligadas');
  assert.equal(await p.locator('.linha-selecionada').getAttribute('data-cnpj'), MEDIA.cnpj);
  await p.reload();
  await contarLinhas(p, 2);
  assert.equal(await p.locator('#atalhos-letras').isChecked(), false);
  await linha(p, MEDIA.cnpj).click();
  await p.keyboard.press('d');
  assert.equal(revisoes.length, 1);

  // Headings of the queue, its menus included, never skip a level.
  const niveis = await p.evaluate(() => [...document.querySelectorAll('#vista-fila h1, #vista-fila h2, #vista-fila h3, #vista-fila h4, #vista-fila h5, #vista-fila h6')]
    .map((h) => Number(h.tagName[1])));
  niveis.forEach((n, k) => {
    if (k > 0) assert.ok(n <= niveis[k - 1] + 1, `títulos da fila pulam um nível: ${niveis.join(',')}`);
  });

  await p.click('.aba[data-vista="pesquisas"]');
  assert.equal(await p.title(), 'Pesquisas · Quorvi SDR');
  await p.click('#p-filtros > summary');
  await p.focus('#p-exclusao-arquivo');
  assert.equal(await p.evaluate(() => document.activeElement.id), 'p-exclusao-arquivo', 'lista de clientes alcançável com Tab');
  assert.deepEqual(p.falhasDeScript, [], 'erros de script na página');
}

export const cenarios = [
  { nome: 'mesa: a aderência à vista em 1366 px e no celular', executar: aderenciaAVista },
  { nome: 'mesa: WhatsApp ao lado do telefone de um celular', executar: whatsappDoCelular },
  { nome: 'nova pesquisa: capital escrito como se escreve no Brasil', executar: capitalComoSeEscreve },
  { nome: 'mesa: Saíram dentro da tela e sob a barra do alto', executar: sairamNaTela },
  { nome: 'biblioteca: gráficos com nomes longos e o aviso da primeira pesquisa', executar: graficosENomesLongos },
  { nome: 'plataforma: acessos e painel da equipe no celular', executar: gestaoNoCelular },
  { nome: 'mesa: teclado, títulos e leitores de tela', executar: tecladoELeitores },
];
