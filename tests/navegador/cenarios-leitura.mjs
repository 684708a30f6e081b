// The desk as a person reads it, at a laptop's 1366x768 and a phone's
// 390x844: the fit of each company in view, money written the Brazilian way
// in the search form, WhatsApp beside the phone of a mobile number, and the
// layout of the pop-overs, tables and charts at both sizes.
import assert from 'node:assert/strict';
import { capturar, esperar, esperarTexto } from './apoio.mjs';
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

export const cenarios = [
  { nome: 'mesa: a aderência à vista em 1366 px e no celular', executar: aderenciaAVista },
  { nome: 'mesa: WhatsApp ao lado do telefone de um celular', executar: whatsappDoCelular },
  { nome: 'nova pesquisa: capital escrito como se escreve no Brasil', executar: capitalComoSeEscreve },
];
