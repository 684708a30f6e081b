// The activity catalogue: activity maps, the word search and the fetch of
// the official activity table.
#include "prospeccao/cadastro/catalogo.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "prospeccao/download/cache.h"
#include "prospeccao/download/competencias.h"
#include "prospeccao/download/fonte.h"
#include "prospeccao/download/meses.h"
#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/http.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao::cadastro {

namespace fs = std::filesystem;

layout::MapaAtividades cnaes_seguranca_com_oficial(const layout::TabelaCodigos& tabela) {
  layout::MapaAtividades mapa;
  for (const auto& [codigo, padrao] : layout::CNAES_SEGURANCA.itens()) {
    auto it = tabela.find(codigo);
    bool oficial = it != tabela.end() && !it->second.empty();
    mapa.inserir(codigo, oficial ? it->second : padrao);
  }
  return mapa;
}

layout::MapaAtividades resolver_cnaes(const layout::TabelaCodigos& tabela,
                                      const std::vector<std::string>& codigos) {
  layout::MapaAtividades mapa;
  for (const auto& codigo : codigos) {
    auto it = tabela.find(codigo);
    if (it == tabela.end()) throw EntradaInvalida("cnae ausente: " + codigo);
    mapa.inserir(codigo, it->second);  // a repeated code keeps its first place
  }
  return mapa;
}

std::string sem_acento(std::string_view texto) {
  // Lower case first: the decomposition of an upper-case letter would
  // otherwise keep its base letter upper case.
  std::string baixo = minusculas(texto);
  utf8proc_uint8_t* nfd = nullptr;
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(baixo.data()),
                                    static_cast<utf8proc_ssize_t>(baixo.size()), &nfd,
                                    static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE));
  std::string dec;
  if (n >= 0 && nfd) {
    dec.assign(reinterpret_cast<const char*>(nfd), static_cast<std::size_t>(n));
    std::free(nfd);
  } else {
    // Not valid UTF-8: fold what can be read, code point by code point.
    if (nfd) std::free(nfd);
    dec = baixo;
  }
  std::string saida;
  saida.reserve(dec.size());
  for (std::size_t i = 0; i < dec.size();) {
    char32_t cp;
    std::size_t k = proximo_ponto(dec, i, cp);
    if (utf8proc_category(static_cast<utf8proc_int32_t>(cp)) != UTF8PROC_CATEGORY_MN)
      saida.append(dec, i, k);
    i += k;
  }
  return saida;
}

namespace {

bool sete_digitos(std::string_view c) { return c.size() == 7 && so_digitos_ascii(c); }

bool construcao(std::string_view codigo) {
  return codigo.substr(0, 2) == "41" || codigo.substr(0, 2) == "42" ||
         codigo.substr(0, 2) == "43";
}

}  // namespace

std::vector<CnaeEncontrado> buscar_cnaes(const layout::TabelaCodigos& tabela,
                                         std::string_view palavras, std::size_t limite) {
  std::string consulta = aparar(sem_acento(palavras));
  if (contar_pontos(consulta) < 3) return {};
  bool empreitada = consulta.find("empreit") != std::string::npos;

  std::vector<CnaeEncontrado> achados;
  for (const auto& [codigo, descricao] : tabela) {
    if (!sete_digitos(codigo)) continue;
    std::string d = sem_acento(descricao);
    bool fica = empreitada ? construcao(codigo) && (d.find("construcao") != std::string::npos ||
                                                    d.find("obras") != std::string::npos)
                           : d.find(consulta) != std::string::npos;
    if (fica) achados.push_back({codigo, descricao});
  }
  // Construction codes first, then the rest; each group by code.
  std::stable_sort(achados.begin(), achados.end(), [](const auto& a, const auto& b) {
    bool ca = construcao(a.codigo), cb = construcao(b.codigo);
    if (ca != cb) return ca;
    return a.codigo < b.codigo;
  });
  if (achados.size() > limite) achados.resize(limite);
  return achados;
}

std::optional<std::string> prefixo_de_codigo(std::string_view consulta) {
  std::string digitos;
  for (char c : consulta) {
    if (c >= '0' && c <= '9')
      digitos += c;
    else if (!(c == ' ' || c == '\t' || std::ispunct(static_cast<unsigned char>(c))))
      return std::nullopt;
  }
  if (digitos.size() < 2) return std::nullopt;
  return digitos;
}

std::vector<CnaeEncontrado> buscar_cnaes_por_codigo(const layout::TabelaCodigos& tabela,
                                                    std::string_view prefixo,
                                                    std::size_t limite) {
  // The table is ordered by code: the matches are one run from the prefix on.
  std::vector<CnaeEncontrado> achados;
  for (auto it = tabela.lower_bound(prefixo);
       it != tabela.end() && comeca_com(it->first, prefixo) && achados.size() < limite; ++it)
    if (sete_digitos(it->first)) achados.push_back({it->first, it->second});
  return achados;
}

namespace {

// The fetch waits at most this long to connect and for each piece of data.
constexpr std::chrono::seconds TEMPO_CNAES{30};

// The fetch goes to a temporary of its own (EscritaAtomica), so two first
// loads never write the same file; its name does not end in ".parcial",
// which a running search deletes.
void buscar_arquivo(const download::ArquivoRemoto& remoto, EscritaAtomica& escrita) {
  http::Opcoes op;  // the client's default headers, and a share's authentication
  op.cabecalhos = remoto.cabecalhos;
  op.seguir_redirecionamentos = !remoto.mesmo_servidor;
  op.ao_responder = [&](long status, const http::ListaCabecalhos&) {
    if (status >= 300 && status < 400) throw FalhaES("redirecionamento recusado");
  };
  op.tempo_limite = TEMPO_CNAES;
  http::baixar_corpo(remoto.url, op, download::BLOCO, [&](const char* dados, std::size_t n) {
    escrita.escrever(std::string_view(dados, n));
  });
}

}  // namespace

namespace {

// The newest month of the cache that holds `nome`, or nothing.
std::optional<std::string> mes_guardado(const fs::path& cache, const std::string& nome) {
  std::vector<std::string> meses;
  std::error_code ec;
  for (fs::directory_iterator it(cache, ec), fim; !ec && it != fim; it.increment(ec)) {
    std::string mes = it->path().filename().string();
    std::error_code ec2;
    if (download::competencia_valida(mes) && fs::file_size(it->path() / nome, ec2) > 0 && !ec2)
      meses.push_back(std::move(mes));
  }
  if (meses.empty()) return std::nullopt;
  return *std::max_element(meses.begin(), meses.end());
}

// The month a code table comes from: the newest the mirror lists; when it
// lists none (or cannot be reached), the newest the cache holds the table
// of, else the default competence.
std::string mes_da_tabela(const fs::path& cache, const std::string& nome) {
  auto listadas = download::Fonte(download::espelho()).competencias();
  if (!listadas.empty()) return listadas.front();
  if (auto guardado = mes_guardado(cache, nome)) return *guardado;
  return std::string(download::COMPETENCIA_PADRAO);
}

// `nome` of month `mes` in the cache, fetched when absent or empty.
fs::path garantir_do_mes(const fs::path& cache, const std::string& nome, const std::string& mes) {
  download::UsoDoMes uso(cache, mes);  // no month is removed while it is fetched
  const fs::path pasta = download::pasta_do_mes(cache, mes);
  fs::path destino = pasta / nome;
  std::error_code ec;
  if (fs::is_regular_file(destino, ec) && fs::file_size(destino, ec) > 0 && !ec) return destino;

  fs::create_directories(pasta, ec);
  if (ec) throw FalhaES("nao foi possivel criar " + pasta.string() + ": " + ec.message(), ec);
  download::Fonte fonte(download::espelho());
  const download::ArquivoRemoto remoto = fonte.remoto(mes, nome, false);
  EscritaAtomica escrita(destino);
  buscar_arquivo(remoto, escrita);
  escrita.publicar();
  return destino;
}

}  // namespace

fs::path garantir_cnaes(const fs::path& cache) {
  download::trazer_cache_plano(cache);
  const std::string nome = "Cnaes.zip";
  return garantir_do_mes(cache, nome, mes_da_tabela(cache, nome));
}

std::vector<MunicipioEncontrado> buscar_municipios(const layout::TabelaCodigos& tabela,
                                                   std::string_view consulta, std::size_t limite) {
  std::string q = aparar(sem_acento(consulta));
  if (contar_pontos(q) < 3) return {};
  struct Achado {
    bool comeco;
    std::string chave;
    MunicipioEncontrado m;
  };
  std::vector<Achado> achados;
  for (const auto& [codigo, nome] : tabela) {
    std::string n = sem_acento(nome);
    auto pos = n.find(q);
    if (pos == std::string::npos) continue;
    achados.push_back({pos == 0, n, {codigo, nome}});
  }
  std::stable_sort(achados.begin(), achados.end(), [](const Achado& a, const Achado& b) {
    if (a.comeco != b.comeco) return a.comeco;
    return a.chave < b.chave;
  });
  std::vector<MunicipioEncontrado> r;
  for (auto& a : achados) {
    if (r.size() == limite) break;
    r.push_back(std::move(a.m));
  }
  return r;
}

fs::path garantir_tabela(const fs::path& cache, const std::string& nome) {
  // Read at every request of a picker: a month already here serves without
  // asking the mirror.
  download::trazer_cache_plano(cache);
  if (auto guardado = mes_guardado(cache, nome)) return download::pasta_do_mes(cache, *guardado) / nome;
  return garantir_do_mes(cache, nome, mes_da_tabela(cache, nome));
}

}  // namespace prospeccao::cadastro
