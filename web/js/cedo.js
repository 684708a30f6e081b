// The first reading of the review queue, started before the other modules
// arrive. index.html loads this module ahead of tela.js; with no imports of
// its own it runs as soon as it is here, while the rest of the module graph
// is still on the way, so over a real network the queue's download overlaps
// theirs instead of waiting for them. fila.js takes the answer for its first
// reading (tomarFilaCedo), and only that once; a page that opens on another
// view asks nothing here.
let pedido = null;

const vista = new URLSearchParams(window.location.search).get('vista');
if (!vista || vista === 'fila') {
  // The same request api() makes for the queue (comum.js). A JSON body is
  // read as soon as it is here, while the page still waits for its session:
  // reading thousands of companies takes a moment of its own.
  pedido = fetch('/api/empresas', { method: 'GET', credentials: 'same-origin', headers: {}, cache: 'no-cache' })
    .then((r) => {
      if (!(r.headers.get('Content-Type') || '').includes('application/json')) return r;
      const dados = r.json();
      dados.catch(() => {});
      return { status: r.status, ok: r.ok, headers: r.headers, json: () => dados, text: () => r.text() };
    });
  // A failure is reported by the reading that takes it.
  pedido.catch(() => {});
}

// The answer under way (a Response, or one whose body is being read), once;
// null after that or when none was asked.
export function tomarFilaCedo() {
  const p = pedido;
  pedido = null;
  return p;
}
