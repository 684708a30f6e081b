/*
 * Decides once, in the constructor, between a plain mirror and a public share, then answers for
 * either which months exist and how a file is fetched. A null `webdav_` means a mirror, whose
 * addresses come from `base_` alone. For a share, `preparar` stores one month's listing in
 * `listados_`, which `faltando` and `remoto` read, so it runs before them and again for another
 * month.
 */
#include "prospeccao/download/fonte.h"

#include <algorithm>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/download/cache.h"
#include "prospeccao/download/competencias.h"

namespace prospeccao::download {

Fonte::Fonte(std::string base) : base_(std::move(base)) {
  // The initializer moved `base` away, so the member is read here.
  if (auto c = compartilhamento(base_)) webdav_ = std::make_unique<FonteWebdav>(std::move(*c));
}

std::vector<std::string> Fonte::competencias() {
  if (!webdav_) return listar_competencias(base_);
  try {
    return webdav_->competencias();
  } catch (const std::exception&) {
    return {};  // as a mirror's index that cannot be read
  }
}

void Fonte::preparar(std::string_view competencia) {
  if (!webdav_) return;
  try {
    listados_ = webdav_->arquivos(competencia);
  } catch (const FalhaES&) {
    // Say so in words when the month is simply not there.
    auto meses = competencias();
    // `competencias` gives an empty list when the share cannot be read, so the month is called
    // missing only against a list that has months; otherwise the first error goes on.
    if (!meses.empty() && std::find(meses.begin(), meses.end(), competencia) == meses.end())
      throw FalhaES("A fonte do cadastro não tem o mês " + std::string(competencia) + "; escolha outro mês.",
                    "a fonte nao tem o mes " + std::string(competencia));
    throw;
  }
}

std::vector<std::string> Fonte::faltando(const std::vector<std::string>& nomes) const {
  std::vector<std::string> r;
  if (!listados_) return r;
  for (const auto& n : nomes)
    if (!listados_->count(n)) r.push_back(n);
  return r;
}

ArquivoRemoto Fonte::remoto(std::string_view competencia, const std::string& nome,
                            bool com_lidos) const {
  ArquivoRemoto r;
  r.nome = nome;
  r.com_lidos = com_lidos;
  if (!webdav_) {
    r.url = fonte_arquivo(base_, competencia, nome);
    return r;
  }
  r.url = webdav_->url(competencia, nome);
  r.cabecalhos = webdav_->cabecalhos();
  r.mesmo_servidor = true;
  if (listados_) {
    auto it = listados_->find(nome);
    // A name the listing lacks keeps no size or ETag.
    if (it != listados_->end()) {
      r.tamanho = it->second.tamanho;
      r.etag = it->second.etag;
    }
  }
  return r;
}

std::string Fonte::publica(std::string_view competencia, std::string_view nome) const {
  if (!webdav_) return fonte_arquivo(base_, competencia, nome);
  return fonte_arquivo(webdav_->publica(), competencia, nome);
}

std::string Fonte::base_publica() const { return webdav_ ? webdav_->publica() : base_; }

}  // namespace prospeccao::download
