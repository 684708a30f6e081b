/*
 * Turns the rows and figures of one run into a Markdown report in Portuguese and writes it to
 * disk. escrever_relatorio calls texto_relatorio, which first tallies the rows (useful records,
 * gold sample hits, precision, counts by code), then gathers the report line by line in a vector
 * and joins it. The title and the source paragraph depend on the kind of search and on the Fonte
 * value. fonte_de stands apart from that path: it derives a Fonte and a host name fit for display
 * from a base address, while the report prints the host it is given unchanged.
 */
#include "prospeccao/rodada/relatorio.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/rodada/exportar.h"
#include "prospeccao/cadastro/filtros.h"

namespace prospeccao::relatorio {

namespace {

// The official register file server that did not answer when the sample was
// taken; the paragraph about it is a fixed record of that day.
constexpr std::string_view HOST_OFICIAL = "arquivos.receitafederal.gov.br";

// Activity codes the precision check accepts.
constexpr std::array<std::string_view, 4> CNAES_PRECISAO = {"8011101", "8012900", "8020001",
                                                            "8020002"};
// Limits both the precision count and the table of first rows. The section heading spells out the
// 10 as text, so the two must change together.
constexpr std::size_t AMOSTRA = 10;

constexpr std::string_view ESTABELECIMENTOS_ZERO = "Estabelecimentos0.zip";

// The result refers either into the row or to a static empty string, so it stays valid while the
// row lives and is unchanged. A missing column and an empty one look the same to callers.
const std::string& valor(const Registro& r, const std::string& nome) {
  static const std::string vazio;
  auto it = r.find(nome);
  return it == r.end() ? vazio : it->second;
}

// One decimal, nearest value, always with a point whatever the locale.
std::string um_decimal(double v) {
  char buf[64];
  auto [fim, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  // Fixed notation of a very large double needs more than the 64 characters of the buffer;
  // to_chars then reports an error and "0.0" is shown. An ordinary 12.34 gives "12.3".
  if (ec != std::errc()) return "0.0";
  return std::string(buf, fim);
}

// Keeps the provenance columns out of the count below; otherwise a filled "cnpj_fonte" would be
// looked up as "cnpj_fonte_fonte" and counted as a value without a source.
bool coluna_de_proveniencia(std::string_view nome) {
  return termina_com(nome, "_fonte") || termina_com(nome, "_origem") ||
         termina_com(nome, "_confianca") || termina_com(nome, "_coletado_em");
}

// Filled values whose "_fonte" column is missing or empty.
std::size_t campos_sem_fonte(const std::vector<Registro>& linhas) {
  std::size_t n = 0;
  for (const auto& linha : linhas)
    for (const auto& [nome, v] : linha)
      if (!coluna_de_proveniencia(nome) && !v.empty() && valor(linha, nome + "_fonte").empty()) ++n;
  return n;
}

// "a", "a ou b", "a, b ou c".
std::string lista_ou(const std::vector<std::string>& itens) {
  std::string s;
  for (std::size_t i = 0; i < itens.size(); ++i) {
    if (i) s += i + 1 == itens.size() ? " ou " : ", ";
    s += itens[i];
  }
  return s;
}

std::vector<std::string> cnaes_pedidos(const PesquisaRelatada& p) {
  // A search with no codes stands for the four fixed ones. The title, the precision count and the
  // gold sample test all go through here, so they agree on that default.
  if (!p.cnaes.empty()) return p.cnaes;
  return {CNAES_PRECISAO.begin(), CNAES_PRECISAO.end()};
}

// The gold sample is a list of security companies of RS: its coverage means
// something only for a search of that state and those activities.
bool pesquisa_da_amostra_de_ouro(const PesquisaRelatada& p) {
  if (p.uf != "RS") return false;
  std::set<std::string> pedidos;
  for (const auto& c : cnaes_pedidos(p)) pedidos.insert(c);
  // Comparing sets ignores order and repeated codes, but a missing or an extra code makes the
  // search a different one. The codes are compared as text, so punctuation in a code would prevent
  // a match.
  return pedidos == std::set<std::string>(CNAES_PRECISAO.begin(), CNAES_PRECISAO.end());
}

std::string titulo(const PesquisaRelatada& p) {
  // The default search keeps this title even when it also has a name.
  if (p.padrao) return "# Prova de conceito: segurança no RS";
  if (!p.nome.empty()) return "# Pesquisa: " + p.nome + " (" + p.uf + ")";
  return "# Pesquisa: CNAE " + lista_ou(cnaes_pedidos(p)) + " (" + p.uf + ")";
}

std::string origem_dos_arquivos(const DadosRelatorio& d) {
  switch (d.fonte) {
    case Fonte::compartilhamento:
      // The official wording needs an exact text match of the host, including letter case and any
      // port.
      return d.host == HOST_OFICIAL
                 ? "do compartilhamento oficial da Receita Federal em `" + d.host + "`"
                 : "do compartilhamento `" + d.host + "`";
    case Fonte::local:
      return "de uma pasta local desta máquina";
    case Fonte::espelho:
      break;
  }
  return "do espelho `" + d.host + "`";
}

// How far the run read the establishments: the largest file is read last,
// only when the others fell short.
std::string leitura_dos_estabelecimentos(const std::vector<ArquivoLido>& arquivos, bool leu_zero) {
  // Counts by name prefix, so the file ending in 0 is part of the total when it was read: nine
  // others plus that one are told as 10.
  std::size_t lidos = 0;
  for (const auto& a : arquivos)
    if (a.arquivo.rfind("Estabelecimentos", 0) == 0) ++lidos;
  if (leu_zero)
    return "Foram lidos " + std::to_string(lidos) +
           " arquivos de estabelecimentos; o `" + std::string(ESTABELECIMENTOS_ZERO) +
           "` foi lido por último.";
  return "Foram lidos " + std::to_string(lidos) +
         " arquivos de estabelecimentos: a leitura parou quando já havia candidatos bastantes, e `" +
         std::string(ESTABELECIMENTOS_ZERO) +
         "` ficou de fora. A lista não representa o cadastro inteiro.";
}

// The paragraph under "## O que foi testado". The default search read from a
// mirror keeps its fixed record of the day its sample was taken; any other
// run says what it read, from where and which month.
std::string paragrafo_da_fonte(const DadosRelatorio& d, bool leu_zero) {
  // Starts with a space because it is appended right after a full stop. Only the two
  // default-search texts use it; other searches end with leitura_dos_estabelecimentos, which also
  // gives the number of files.
  const std::string zero =
      " O shard `" + std::string(ESTABELECIMENTOS_ZERO) + "`" +
      (leu_zero ? " foi lido por último."
                : " (cerca de 2,1 GB) ficou de fora. A amostra não representa o cadastro "
                  "inteiro.");
  // A local folder laid out as a mirror (the offline sample) reads as one.
  if (d.pesquisa.padrao && d.fonte != Fonte::compartilhamento)
    return "A lista abaixo saiu dos arquivos lidos nesta rodada. O host oficial `" +
           std::string(HOST_OFICIAL) +
           "` respondeu 404 ou 503 em 24/09/2026. Os arquivos são o espelho público da mesma "
           "extração, competência da pasta " +
           d.competencia + "." + zero;
  // Only a share gets this far with the default search, since the test above has already returned
  // for the other sources.
  if (d.pesquisa.padrao)
    return "A lista abaixo saiu dos arquivos lidos nesta rodada. Os arquivos vieram " +
           origem_dos_arquivos(d) + ", competência da pasta " + d.competencia + "." + zero;
  return "A lista abaixo saiu dos arquivos lidos nesta rodada, que vieram " +
         origem_dos_arquivos(d) + ", competência " + d.competencia + ". " +
         leitura_dos_estabelecimentos(d.arquivos, leu_zero);
}

std::size_t contar(const std::vector<Registro>& linhas, const std::string& campo) {
  std::size_t n = 0;
  for (const auto& l : linhas)
    if (!valor(l, campo).empty()) ++n;
  return n;
}

}  // namespace

// All tallies are taken before the first line is added, because the summary at the top needs them.
// Each entry of t becomes one line of the report, and an empty entry a blank line, which Markdown
// needs around headings and tables.
std::string texto_relatorio(const DadosRelatorio& d) {
  const auto& linhas = d.linhas;
  std::size_t uteis = 0;
  for (const auto& l : linhas)
    if (exportar::registro_util(l)) ++uteis;

  // Points into d.ouro, which outlives this call, and keeps the order of the gold sample rather
  // than that of the rows.
  std::vector<const layout::EntradaOuro*> achados;
  {
    std::set<std::string> cnpjs;
    // The row's CNPJ is reduced to digits while e.cnpj is compared as it stands, so the gold
    // entries must hold bare digits to be found.
    for (const auto& l : linhas) cnpjs.insert(cadastro::so_digitos(valor(l, "cnpj")));
    for (const auto& e : d.ouro)
      if (cnpjs.count(e.cnpj)) achados.push_back(&e);
  }

  const std::vector<std::string> pedidos = cnaes_pedidos(d.pesquisa);
  // With fewer rows than the sample size, all of them are the sample: 7 rows give "de 7", and the
  // loops never index past the end.
  const std::size_t n_amostra = std::min(linhas.size(), AMOSTRA);
  std::size_t precisos = 0;
  for (std::size_t i = 0; i < n_amostra; ++i)
    if (std::find(pedidos.begin(), pedidos.end(), valor(linhas[i], "cnae")) != pedidos.end())
      ++precisos;

  std::map<std::string, std::size_t> por_cnae;  // ordered by the code text
  // A row without a code is tallied under the empty key, so these counts add up to the number of
  // rows.
  for (const auto& l : linhas) ++por_cnae[valor(l, "cnae")];

  std::vector<std::string> t;
  auto n = [](auto v) { return std::to_string(v); };
  t.push_back(titulo(d.pesquisa));
  t.push_back("");
  t.push_back("- Competência do arquivo: " + d.competencia);
  t.push_back("- Coletado em: " + d.coletado_em);
  t.push_back("- Base lida: " + d.base);
  t.push_back("- Empresas gravadas: " + n(linhas.size()));
  t.push_back("- Registros úteis: " + n(uteis));
  t.push_back("- Com telefone do estabelecimento: " + n(contar(linhas, "telefone")));
  t.push_back("- Com e-mail cadastral: " + n(contar(linhas, "email")));
  t.push_back("- Com administrador no QSA: " + n(contar(linhas, "socio_nome")));
  t.push_back("- Bytes dos arquivos usados: " + n(d.bytes_lidos));
  t.push_back("- Tempo da rodada: " + um_decimal(d.segundos) + " s");
  t.push_back("- Custo de API: R$ 0");
  t.push_back("- Custo por registro útil: R$ 0 além da máquina local");
  t.push_back("- Campos preenchidos sem fonte: " + n(campos_sem_fonte(linhas)));
  // These lines come ready formatted and are copied as they are; with none, the heading is left
  // out too. The update section below works the same way.
  if (!d.alvo.empty()) {
    t.push_back("");
    t.push_back("## Filtros da pesquisa");
    t.push_back("");
    t.insert(t.end(), d.alvo.begin(), d.alvo.end());
  }
  if (!d.atualizacao.empty()) {
    t.push_back("");
    t.push_back("## Atualização");
    t.push_back("");
    t.insert(t.end(), d.atualizacao.begin(), d.atualizacao.end());
  }
  t.push_back("");
  t.push_back("## O que foi testado");
  t.push_back("");
  const bool leu_zero =
      std::any_of(d.arquivos.begin(), d.arquivos.end(),
                  [](const ArquivoLido& a) { return a.arquivo == ESTABELECIMENTOS_ZERO; });
  t.push_back(paragrafo_da_fonte(d, leu_zero));
  t.push_back("");
  // The default search shows this section whatever its state and codes; any other must match the
  // gold sample's own scope, or the coverage would mean nothing.
  if (d.pesquisa.padrao || pesquisa_da_amostra_de_ouro(d.pesquisa)) {
    t.push_back("## Cobertura da amostra de ouro");
    t.push_back("");
    t.push_back(n(achados.size()) + " de " + n(d.ouro.size()) +
                " CNPJs da lista manual apareceram nas " + n(linhas.size()) +
                " matrizes gravadas.");
    t.push_back("");
    if (!achados.empty()) {
      std::string s = "Encontrados: ";
      for (std::size_t i = 0; i < achados.size(); ++i) s += (i ? ", " : "") + achados[i]->nome;
      t.push_back(s + ".");
      t.push_back("");
    }
    t.push_back(
        "A lista de ouro é um conjunto fixo de CNPJs públicos para medir recall desta extração "
        "truncada. Empresa ausente pode estar em outro shard, ser filial, estar inativa ou não "
        "ter o CNAE principal destes quatro códigos.");
    t.push_back("");
  }
  t.push_back("## Precisão da amostra de 10");
  t.push_back("");
  t.push_back(n(precisos) + " de " + n(n_amostra) +
              " primeiras linhas têm CNAE principal exatamente em " + lista_ou(pedidos) +
              ". Essa checagem confirma o filtro. Ela não substitui a revisão comercial do nome.");
  t.push_back("");
  t.push_back("| CNPJ | Razão social | CNAE | Município |");
  t.push_back("| --- | --- | --- | --- |");
  for (std::size_t i = 0; i < n_amostra; ++i) {
    const auto& l = linhas[i];
    t.push_back("| " + valor(l, "cnpj") + " | " + valor(l, "razao_social") + " | " +
                valor(l, "cnae") + " | " + valor(l, "municipio") + " |");
  }
  t.push_back("");
  t.push_back("## CNAE na lista");
  t.push_back("");
  for (const auto& [cnae, qtd] : por_cnae) t.push_back("- " + cnae + ": " + n(qtd));
  t.push_back("");
  t.push_back("## Arquivos");
  t.push_back("");
  for (const auto& a : d.arquivos)
    t.push_back("- " + a.arquivo + ": " + n(a.linhas) + " linhas lidas, " + n(a.candidatos) +
                " aproveitadas, " + n(a.bytes) + " bytes, " + a.url);
  t.push_back("");
  t.push_back("## O que não foi feito");
  t.push_back("");
  t.push_back(
      "Não houve consulta a API paga, busca de site, raspagem de LinkedIn nem geração de e-mail. "
      "Cargo que não está no QSA não foi preenchido. A revisão humana na tabela web continua "
      "como etapa seguinte.");
  // The closing empty entry makes the join below end the text with a single newline, as separators
  // go only between entries.
  t.push_back("");

  std::string texto;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i) texto += '\n';
    texto += t[i];
  }
  return texto;
}

// `host` is an output, cleared first so that it is empty for a local folder or a base without a
// scheme. A base without "://" counts as a mirror.
Fonte fonte_de(std::string_view base, std::string& host) {
  host.clear();
  auto esquema = base.find("://");
  if (esquema == std::string_view::npos) return Fonte::espelho;
  if (base.substr(0, esquema) == "file") return Fonte::local;
  std::string_view resto = base.substr(esquema + 3);
  // find_first_of gives npos when nothing follows the host; taking the smaller value turns that
  // into the full length, so the later substr yields an empty path instead of throwing.
  const std::size_t fim_autoridade = std::min(resto.size(), resto.find_first_of("/?#"));
  std::string_view autoridade = resto.substr(0, fim_autoridade);
  // A user or password before '@' (a share token among them) is never told.
  if (auto arroba = autoridade.rfind('@'); arroba != std::string_view::npos)
    autoridade.remove_prefix(arroba + 1);
  host = std::string(autoridade);
  std::string_view caminho = resto.substr(fim_autoridade);
  // "/s/" counts only at the start of the path, while the other two forms may sit deeper, as when
  // the service is installed in a subfolder.
  const bool link_de_compartilhamento = caminho.rfind("/s/", 0) == 0 ||
                                        caminho.find("/index.php/s/") != std::string_view::npos ||
                                        caminho.find("/public.php/") != std::string_view::npos;
  // The official host is a share whatever its path; any other host needs one of the link forms.
  if (link_de_compartilhamento || host == HOST_OFICIAL) return Fonte::compartilhamento;
  return Fonte::espelho;
}

void escrever_relatorio(const std::filesystem::path& destino, const DadosRelatorio& dados) {
  // Replaced only when whole, as the run's other result files.
  gravar_atomico(destino, texto_relatorio(dados));
}

}  // namespace prospeccao::relatorio
