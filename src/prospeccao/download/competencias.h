// The competences a register mirror offers: the folders of its index page,
// one per extraction, named "AAAA-MM-DD" or "AAAA-MM". The index is the HTML
// listing that Apache, nginx's autoindex and most file shares serve at
// "{base}/"; a "file://" base is a folder read directly.
//
// Reading the index never fails: a mirror that cannot be reached, answers an
// error or lists no such folder offers none, and the callers fall back to
// COMPETENCIA_PADRAO.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace prospeccao::download {

// "AAAA-MM-DD" or "AAAA-MM": digits in place, month 01-12, and a day that
// the month has (29 February only in leap years).
bool competencia_valida(std::string_view texto);

// The competences the links of the index page at `pagina` (its address,
// ending in "/") point at, newest first, each once. Only links to child
// folders of the page count: "NAME/", "./NAME/", or the page's own path or
// address followed by "NAME/" (the "/" may be missing; query and fragment
// are left out). Without `pagina` only the relative forms count.
std::vector<std::string> competencias_do_indice(std::string_view html, std::string_view pagina = {});

// The competences the mirror at `base` lists, newest first; for a file
// share (webdav.h), its month folders.
std::vector<std::string> listar_competencias(const std::string& base);

// The folder a search reads: `pedida` when it names a day; for a month, the
// newest listed folder of that month, or the month itself when none is
// listed; with nothing asked, the newest listed, else COMPETENCIA_PADRAO.
std::string escolher_competencia(std::string_view pedida, const std::vector<std::string>& listadas);

}  // namespace prospeccao::download
