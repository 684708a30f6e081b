// The places where feature modules hook into the views without the views
// knowing them. A feature module imports the registrar it needs and calls it
// once, when it is loaded; the views call every registered hook at the moment
// described below, in registration order. A hook that throws is reported on
// the console and skipped, so one broken feature never blanks a view.
//
// The full description of each slot, with its arguments, is at the top of
// /tela.js (the entry module).

const ganchos = {
  acoesDetalhe: [],
  marcasLinha: [],
  barraFila: [],
  acoesPesquisa: [],
  filtrosFila: [],
  guardasRevisao: [],
};

function registrar(lista, gancho, exigidos) {
  for (const nome of exigidos) {
    if (typeof gancho[nome] !== 'function') throw new TypeError(`extensão sem ${nome}()`);
  }
  ganchos[lista].push(gancho);
}

// { desenhar(ctx) }: ctx = { empresa, acoes, painel, fila }.
export function registrarAcaoDetalhe(gancho) {
  registrar('acoesDetalhe', gancho, ['desenhar']);
}

// { marcar(empresa, fila) } -> a Node, a text, or nothing.
export function registrarMarcaLinha(gancho) {
  registrar('marcasLinha', gancho, ['marcar']);
}

// { montar(ctx), aoCarregar?(ctx) }: ctx = { barra, fila }.
export function registrarBarraFila(gancho) {
  registrar('barraFila', gancho, ['montar']);
}

// { desenhar(ctx) }: ctx = { pesquisa, resumo, acoes, recarregar }.
export function registrarAcaoPesquisa(gancho) {
  registrar('acoesPesquisa', gancho, ['desenhar']);
}

// { oculta(empresa, fila) } -> true to leave the company out of the list.
export function registrarFiltroFila(gancho) {
  registrar('filtrosFila', gancho, ['oculta']);
}

// { membros?(cnpj), gravada?(cnpj, revisao), conflito?(ctx), esconder?() }:
// what goes with each review the queue sends and what its answer says.
export function registrarGuardaRevisao(gancho) {
  registrar('guardasRevisao', gancho, []);
}

// Calls `metodo` of every hook of `lista` with `args`; gives their results.
export function chamar(lista, metodo, ...args) {
  const resultados = [];
  for (const g of ganchos[lista]) {
    if (typeof g[metodo] !== 'function') continue;
    try {
      resultados.push(g[metodo](...args));
    } catch (e) {
      console.error(`extensão (${lista}.${metodo}) falhou:`, e);
    }
  }
  return resultados;
}
