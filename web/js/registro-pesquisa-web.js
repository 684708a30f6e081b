// A company's web-search record (GET /api/zondra) drawn for people: the
// likely own site, whether the web mentions staff, the network pages found
// (LinkedIn, Instagram, Facebook) and each partner's LinkedIn profile.
// Titles, snippets and addresses come from the open web through an outside
// service: they are put into the page as text, and an address becomes a link
// only when it is http(s), opening in a new tab that gets no hold on this
// page (rel="noopener noreferrer").

import { el, linkExterno } from './comum.js';

function texto(valor) {
  return valor === null || valor === undefined ? '' : String(valor);
}

function objeto(valor) {
  return valor && typeof valor === 'object' && !Array.isArray(valor) ? valor : {};
}

// One hit: its title as the link (the address when there is no title), the
// address's host below it, and the snippet.
function acerto(hit, classe) {
  const bloco = el('div', null, 'acerto ' + (classe || ''));
  const url = texto(hit.url);
  bloco.appendChild(linkExterno(texto(hit.titulo) || url, url, 'acerto-titulo'));
  let host = '';
  try {
    host = url ? new URL(url).host : '';
  } catch (e) {
    host = '';
  }
  if (host) bloco.appendChild(el('span', host, 'acerto-host'));
  if (texto(hit.trecho)) bloco.appendChild(el('p', texto(hit.trecho), 'acerto-trecho'));
  return bloco;
}

function secao(titulo) {
  const s = el('div', null, 'registro-secao');
  s.appendChild(el('h5', titulo));
  return s;
}

function site(r) {
  const s = secao('Site provável');
  s.dataset.parte = 'site';
  const hit = objeto(r.site);
  if (texto(hit.url) || texto(hit.titulo)) s.appendChild(acerto(hit));
  else s.appendChild(el('p', 'Nenhum site encontrado.', 'dica'));
  return s;
}

function quadro(r) {
  const s = secao('Funcionários');
  s.dataset.parte = 'quadro';
  const hit = objeto(r.quadro);
  if (hit.cita_quadro === true) {
    s.appendChild(el('p', '✓ A web menciona funcionários ou colaboradores desta empresa.', 'sinal-quadro'));
    s.appendChild(acerto(hit));
  } else {
    s.appendChild(el('p', 'Nenhuma menção a funcionários no primeiro resultado.', 'dica'));
    if (texto(hit.url)) s.appendChild(acerto(hit));
  }
  return s;
}

function redes(r) {
  const s = secao('Redes');
  s.dataset.parte = 'redes';
  const lista = (Array.isArray(r.redes) ? r.redes : []).map(objeto).filter((h) => texto(h.url) || texto(h.titulo));
  if (!lista.length) {
    s.appendChild(el('p', 'Nenhuma página no LinkedIn, Instagram ou Facebook.', 'dica'));
    return s;
  }
  const ul = el('ul', null, 'registro-lista redes');
  for (const h of lista) {
    const li = el('li');
    li.appendChild(el('span', texto(h.rede) || 'Página', 'rede-nome'));
    li.appendChild(acerto(h));
    ul.appendChild(li);
  }
  s.appendChild(ul);
  return s;
}

function pessoas(r) {
  const lista = (Array.isArray(r.perfis) ? r.perfis : []).map(objeto);
  const s = secao(`Pessoas no LinkedIn (${lista.length})`);
  s.dataset.parte = 'perfis';
  if (!lista.length) {
    s.appendChild(el('p', 'Nenhum sócio para procurar. Uma revalidação traz os sócios da Receita para a próxima pesquisa web.', 'dica'));
    return s;
  }
  const ul = el('ul', null, 'registro-lista perfis');
  for (const p of lista) {
    const li = el('li');
    const quem = el('div', null, 'perfil-pessoa');
    quem.appendChild(el('strong', texto(p.nome) || '(sem nome)'));
    if (texto(p.qualificacao)) quem.appendChild(el('span', ` — ${texto(p.qualificacao)}`, 'registro-detalhe'));
    li.appendChild(quem);
    if (texto(p.url)) li.appendChild(acerto(p));
    else li.appendChild(el('p', 'Perfil não encontrado.', 'dica'));
    ul.appendChild(li);
  }
  s.appendChild(ul);
  return s;
}

// What the search service itself said went wrong (the answers still count).
function avisos(r) {
  const vistos = new Set();
  for (const hit of [objeto(r.site), objeto(r.quadro)]) {
    const erro = hit.erro;
    if (erro === null || erro === undefined || erro === '' || erro === false) continue;
    vistos.add(typeof erro === 'string' ? erro : JSON.stringify(erro));
  }
  if (!vistos.size) return null;
  return el('p', `O serviço de pesquisa avisou: ${[...vistos].join('; ')}`, 'dica registro-aviso');
}

// The record's body (the caller draws the heading, the time and the refresh).
export function desenharPesquisaWeb(r) {
  const corpo = el('div', null, 'registro registro-pesquisa-web');
  const aviso = avisos(r);
  if (aviso) corpo.appendChild(aviso);
  corpo.appendChild(site(r));
  corpo.appendChild(quadro(r));
  corpo.appendChild(redes(r));
  corpo.appendChild(pessoas(r));
  return corpo;
}
