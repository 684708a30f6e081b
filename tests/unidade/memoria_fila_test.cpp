// The queue kept in memory: its answer bytes against the package built
// straight from the files, files changed or replaced under the same name,
// the library index switching the open search, reviews written in batches,
// and damaged reviews files kept aside.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "apoio/apoio.h"
#include "prospeccao/biblioteca/biblioteca.h"
#include "prospeccao/revisoes/historico.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/rodada/exportar.h"
#include "prospeccao/revisoes/revisoes.h"
#include "prospeccao/rodada/leitura.h"
#include "prospeccao/fila/memoria_fila.h"

using namespace prospeccao;
using namespace prospeccao::fila;
using namespace prospeccao::revisoes;
using exportar::CsvIlegivel;
using exportar::carregar_csv;
namespace fs = std::filesystem;

namespace {

// A review by the one person of these tests.
Revisao rv(const std::string& cnpj, const std::string& status, const std::string& nota) {
  return Revisao{cnpj, status, nota, "teste@quorvi.com", std::nullopt};
}

const std::string FONTE_EST = "https://espelho/arquivos/2026-09-14/Estabelecimentos*.zip";

// A result row: every column present, the cnpj with provenance, `campos`
// (value, source) on top.
Registro linha(const std::string& cnpj,
               const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& campos = {}) {
  Registro r;
  for (const auto& c : exportar::colunas_csv()) r[c] = "";
  r["cnpj"] = cnpj;
  r["cnpj_fonte"] = FONTE_EST;
  r["cnpj_coletado_em"] = "2026-09-24T10:00:00+00:00";
  r["cnpj_confianca"] = "alta";
  r["cnpj_origem"] = "publico";
  for (const auto& [campo, v] : campos) {
    r[campo] = v.first;
    r[campo + "_fonte"] = v.second;
    r[campo + "_coletado_em"] = "2026-09-24T10:00:00+00:00";
    r[campo + "_confianca"] = "media";
    r[campo + "_origem"] = "publico";
  }
  return r;
}

std::string csv_de(const std::vector<Registro>& linhas) {
  const auto& colunas = exportar::colunas_csv();
  std::string texto = linha_csv_texto(colunas);
  for (const auto& l : linhas) {
    std::vector<std::string> campos;
    for (const auto& c : colunas) campos.push_back(l.at(c));
    texto += linha_csv_texto(campos);
  }
  return texto;
}

// The queue package built straight from the files, every time.
Json pacote_direto(const fs::path& csv, const fs::path& revisao, const Json* indice) {
  Json pacote = {{"competencia", ""}, {"coletado_em", ""}, {"empresas", Json::array()}};
  if (auto t = carregar_csv(csv)) {
    pacote["competencia"] = t->competencia;
    pacote["coletado_em"] = t->coletado_em;
    pacote["empresas"] = com_revisao(t->empresas, ler_revisoes(revisao));
  }
  if (indice) {
    Json pesquisa = nullptr;
    for (const auto& e : (*indice)["pesquisas"])
      if (!(*indice)["aberta"].get<std::string>().empty() && e["id"] == (*indice)["aberta"]) pesquisa = e;
    pacote["pesquisa"] = pesquisa;
  }
  pacote["total"] = pacote["empresas"].size();
  return pacote;
}

std::string resposta(MemoriaFila& m, const FotoFila& f) {
  RespostaFila r(f, m.revisoes_da_fila(f));
  std::string s;
  for (std::size_t i = 0; i < r.quantas(); ++i) s += r.parte(i);
  EXPECT_EQ(s.size(), r.tamanho());
  return s;
}

std::string repetir(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Sets the modification time of `b` to that of `a`: a replacement within the
// same second (or tick) as far as the clock can tell.
void mesmo_instante(const fs::path& a, const fs::path& b) {
  fs::last_write_time(b, fs::last_write_time(a));
}

}  // namespace

// The bytes written from memory equal the package written whole, for queues
// that exercise every part of a record.
TEST(MemoriaFila, RespostaIgualAoPacoteDireto) {
  const std::string c1 = "11222333000181", c2 = "22333444000172", c3 = "33444555000163";
  struct Caso {
    std::string nome;
    std::optional<std::string> csv;
    std::optional<std::string> revisao;
  };
  const std::vector<Caso> casos = {
      {"sem csv", std::nullopt, std::nullopt},
      {"so cabecalho", csv_de({}), std::nullopt},
      {"uma empresa", csv_de({linha(c1)}), std::nullopt},
      {"lacunas de procedencia",
       csv_de({linha(c1, {{"razao_social", {"Guarda Sul", ""}}, {"email", {"", "https://site"}},
                          {"telefone", {"  5133334444 ", " https://tel "}}}),
               linha(c2, {{"municipio", {"PELOTAS", "https://espelho/arquivos/x.zip"}}})}),
       std::nullopt},
      {"fora de ascii e escapes",
       csv_de({linha(c1, {{"razao_social", {"Vigilância \"Pampa\", Ltda\\ \t\x01 😀", FONTE_EST}},
                          {"socio_nome", {"JOÃO\r\nDA SILVA", FONTE_EST}}})}),
       R"({")" + c1 + R"(": {"status": "apta", "nota": "ligar às 9h, \"diretoria\"", "atualizado_em": "T"}})"},
      {"revisoes variadas",
       csv_de({linha(c1), linha(c2), linha(c3), linha(c1), linha("")}),
       json_linha(Json{{c1, {{"status", "aprovada"}, {"nota", "x"}}},
                       {c2, {{"status", "descartada"}, {"nota", repetir("ç", 600)}}},
                       {c3, "nao e objeto"},
                       {"99999999000199", {{"status", "apta"}, {"nota", "fora da fila"}}}},
                  true)},
      {"revisoes danificadas", csv_de({linha(c1)}), "{quebrado"},
      {"linhas irregulares",
       "cnpj,razao_social,razao_social,cnpj_fonte\r\n" + c1 + ",Primeira,Segunda,https://x/2026-09-14/a\r\n\r\n" +
           c2 + "\n" + c3 + ",\"Quebra\r\nde linha, \"\"aspas\"\"\",x,y,z,w\r\n",
       std::nullopt},
      {"bom e sem competencia",
       "\xEF\xBB\xBF" "cnpj,razao_social,cnpj_fonte,cnpj_coletado_em\r\n" + c1 + ",Um,https://x,T1\r\n" + c2 +
           ",Dois,,T2\r\n",
       std::nullopt},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    apoio::PastaTemporaria tmp;
    const fs::path csv = tmp / "seguranca-rs.csv", rev = tmp / "revisao.json";
    if (caso.csv) apoio::escrever(csv, *caso.csv);
    if (caso.revisao) apoio::escrever(rev, *caso.revisao);
    MemoriaFila m;
    for (int vez = 0; vez < 2; ++vez) {  // read from the files, then from memory
      FotoFila f = m.foto(nullptr, csv, rev);
      Json direto = pacote_direto(csv, rev, nullptr);
      EXPECT_EQ(resposta(m, f), json_linha(direto, true));
      EXPECT_EQ(pacote_de(f), direto);
      EXPECT_EQ(csv_aptas_de(f), csv_aptas(direto));
    }
  }
}

// A CSV replaced under the same name is read again, even within the same
// second: another size, or another file of the same size.
TEST(MemoriaFila, CsvTrocadoNoMesmoInstante) {
  apoio::PastaTemporaria tmp;
  const fs::path csv = tmp / "seguranca-rs.csv", rev = tmp / "revisao.json";
  MemoriaFila m;
  apoio::escrever(csv, csv_de({linha("11222333000181")}));
  auto primeira = m.foto(nullptr, csv, rev);
  EXPECT_EQ(primeira.fila->tamanho(), 1u);

  // Rewritten in place with another size, its time set back.
  apoio::escrever(tmp / "antes", "");
  mesmo_instante(csv, tmp / "antes");
  apoio::escrever(csv, csv_de({linha("11222333000181"), linha("22333444000172")}));
  mesmo_instante(tmp / "antes", csv);
  auto f = m.foto(nullptr, csv, rev);
  EXPECT_EQ(resposta(m, f), json_linha(pacote_direto(csv, rev, nullptr), true));
  EXPECT_EQ(f.fila->tamanho(), 2u);

  // Replaced by a rename with the same size and the same time.
  apoio::escrever(tmp / "novo.csv", csv_de({linha("99888777000166"), linha("22333444000172")}));
  mesmo_instante(csv, tmp / "novo.csv");
  ASSERT_EQ(fs::file_size(tmp / "novo.csv"), fs::file_size(csv));
  fs::rename(tmp / "novo.csv", csv);
  f = m.foto(nullptr, csv, rev);
  EXPECT_EQ(f.fila->empresa(0)["cnpj"], "99888777000166");

  // Removed: an empty queue; back: read again. The earlier view is intact.
  fs::remove(csv);
  EXPECT_EQ(resposta(m, m.foto(nullptr, csv, rev)),
            R"({"competencia": "", "coletado_em": "", "empresas": [], "total": 0})");
  EXPECT_EQ(primeira.fila->empresa(0)["cnpj"], "11222333000181");

  // Present but not UTF-8: the failure says so, every time.
  apoio::escrever(csv, "cnpj\r\nSeguran\xe7" "a\r\n");
  for (int i = 0; i < 2; ++i) EXPECT_THROW(m.foto(nullptr, csv, rev), CsvIlegivel);
}

// Searches read in turn (each session its own) stay parsed: reading one
// again gives the same parsed queue and the same compressed blocks, a file
// changed on disk is read again, and past the few kept the oldest goes.
TEST(MemoriaFila, PesquisasLidasEmTurnoFicamGuardadas) {
  apoio::PastaTemporaria tmp;
  MemoriaFila m;
  std::vector<fs::path> csvs;
  for (int i = 0; i < 6; ++i) {
    fs::create_directories(tmp / std::to_string(i));
    csvs.push_back(tmp / std::to_string(i) / "seguranca-rs.csv");
    apoio::escrever(csvs.back(), csv_de({linha("1122233300018" + std::to_string(i))}));
  }
  auto a = m.fila(csvs[0]);
  auto b = m.fila(csvs[1]);
  ASSERT_TRUE(a && b);
  auto comprimida = [&](const fs::path& csv) {
    return m.comprimida(m.revisoes_da_fila(m.foto(nullptr, csv, csv.parent_path() / "revisao.json")));
  };
  auto blocos_a = comprimida(csvs[0]);
  auto blocos_b = comprimida(csvs[1]);
  for (int volta = 0; volta < 3; ++volta) {
    EXPECT_EQ(m.fila(csvs[0]), a);
    EXPECT_EQ(m.fila(csvs[1]), b);
    EXPECT_EQ(comprimida(csvs[0])->blocos, blocos_a->blocos);
    EXPECT_EQ(comprimida(csvs[1])->blocos, blocos_b->blocos);
  }

  // Changed on disk (another size): read again, and its new content.
  apoio::escrever(csvs[1], csv_de({linha("11222333000181"), linha("22333444000172")}));
  auto b2 = m.fila(csvs[1]);
  EXPECT_NE(b2, b);
  EXPECT_EQ(b2->tamanho(), 2u);
  EXPECT_EQ(m.fila(csvs[0]), a);

  // Four more searches: the first, least recently read, is read again.
  for (int i = 2; i < 6; ++i) m.fila(csvs[i]);
  auto a2 = m.fila(csvs[0]);
  EXPECT_NE(a2, a);
  EXPECT_EQ(a2->empresa(0)["cnpj"], a->empresa(0)["cnpj"]);
  EXPECT_EQ(m.fila(csvs[5]), m.fila(csvs[5]));
}

// With a library, the open search comes from its index: opening another
// search, or an index rewritten by someone else, switches the queue.
TEST(MemoriaFila, IndiceTrocaAPesquisaAberta) {
  apoio::PastaTemporaria tmp;
  biblioteca::Biblioteca bib(tmp / "pesquisas", tmp / "cache");
  MemoriaFila m;
  FotoFila vazia = m.foto(&bib, tmp / "nada.csv", tmp / "nada.json");
  EXPECT_FALSE(vazia.origem);
  EXPECT_EQ(resposta(m, vazia),
            R"({"competencia": "", "coletado_em": "", "empresas": [], "pesquisa": null, "total": 0})");

  const std::vector<std::string> ids = {"a-rs-20260101000000", "b-rs-20260101000000"};
  for (std::size_t i = 0; i < ids.size(); ++i)
    apoio::escrever(tmp / "pesquisas" / ids[i] / "seguranca-rs.csv",
                    csv_de({linha("1122233300018" + std::to_string(i))}));
  auto indice_com = [&](const std::string& aberta) {
    return Json{{"aberta", aberta},
                {"pesquisas", {{{"id", ids[0]}, {"nome", "Á"}}, {{"id", ids[1]}, {"nome", "B"}}}}};
  };
  bib.gravar(indice_com(ids[0]));
  auto verificar = [&](const std::string& aberta) {
    SCOPED_TRACE(aberta);
    FotoFila f = m.foto(&bib, tmp / "nada.csv", tmp / "nada.json");
    ASSERT_TRUE(f.origem);
    EXPECT_EQ(f.origem->first, bib.pasta(aberta) / "seguranca-rs.csv");
    EXPECT_EQ(f.origem->second, bib.pasta(aberta) / "revisao.json");
    Json indice = bib.ler();
    EXPECT_EQ(resposta(m, f), json_linha(pacote_direto(f.origem->first, f.origem->second, &indice), true));
  };
  verificar(ids[0]);
  bib.abrir(ids[1]);
  verificar(ids[1]);

  // Rewritten by another process with the same size and time.
  fs::path indice = bib.indice_path();
  apoio::escrever(tmp / "indice.novo", json_arquivo(indice_com(ids[0])));
  mesmo_instante(indice, tmp / "indice.novo");
  fs::rename(tmp / "indice.novo", indice);
  verificar(ids[0]);
}

// Reviews from many threads at once, with readers in between: every change
// returned is in the file and in the next answer, and readers always get a
// whole answer.
TEST(MemoriaFila, RevisoesEmLoteNaoSePerdem) {
  apoio::PastaTemporaria tmp;
  const fs::path csv = tmp / "seguranca-rs.csv", rev = tmp / "revisao.json";
  const int THREADS = 8, VEZES = 40;
  std::vector<Registro> linhas;
  for (int i = 0; i < THREADS; ++i) linhas.push_back(linha(std::to_string(11222333000100LL + i)));
  apoio::escrever(csv, csv_de(linhas));
  MemoriaFila m;
  std::atomic<bool> fim{false};
  std::atomic<int> erros{0}, leituras{0};
  std::vector<std::thread> leitores;
  for (int k = 0; k < 2; ++k) {
    leitores.emplace_back([&] {
      while (!fim) {
        FotoFila f = m.foto(nullptr, csv, rev);
        auto j = ler_json_utf8(resposta(m, f));
        if (!j || (*j)["total"] != THREADS) ++erros;
        ++leituras;
      }
    });
  }
  std::vector<std::thread> revisores;
  for (int t = 0; t < THREADS; ++t) {
    revisores.emplace_back([&, t] {
      const std::string cnpj = std::to_string(11222333000100LL + t);
      for (int v = 0; v < VEZES; ++v) {
        const std::string nota = "t" + std::to_string(t) + " v" + std::to_string(v);
        m.revisar(rev, rv(cnpj, v % 2 ? "apta" : "revisar", nota));
        // What was just recorded is what the queue shows now.
        FotoFila f = m.foto(nullptr, csv, rev);
        if (pacote_de(f)["empresas"][t]["revisao"]["nota"] != nota) ++erros;
      }
    });
  }
  for (auto& th : revisores) th.join();
  fim = true;
  for (auto& th : leitores) th.join();
  EXPECT_EQ(erros, 0);
  EXPECT_GT(leituras, 0);
  Json arquivo = ler_revisoes(rev);
  ASSERT_EQ(arquivo.size(), static_cast<std::size_t>(THREADS));
  for (int t = 0; t < THREADS; ++t) {
    const Json& e = arquivo[std::to_string(11222333000100LL + t)];
    EXPECT_EQ(e["nota"], "t" + std::to_string(t) + " v" + std::to_string(VEZES - 1));
    EXPECT_EQ(e["status"], "apta");
  }
  // Every change has its history line, written in the order of the changes
  // to its company, however the batches were made.
  Json historico = revisoes::ler_historico(tmp.caminho());
  ASSERT_EQ(historico.size(), static_cast<std::size_t>(THREADS * VEZES));
  std::map<std::string, int> vez;
  for (const Json& h : historico) {
    const std::string cnpj = h["cnpj"].get<std::string>();
    const int t = static_cast<int>(std::stoll(cnpj) - 11222333000100LL);
    EXPECT_EQ(h["nota"], "t" + std::to_string(t) + " v" + std::to_string(vez[cnpj]++));
    EXPECT_EQ(h["por"], "teste@quorvi.com");
  }
  EXPECT_EQ(resposta(m, m.foto(nullptr, csv, rev)), json_linha(pacote_direto(csv, rev, nullptr), true));

  // A refused change leaves the file as it was.
  const std::string antes = apoio::ler(rev);
  EXPECT_THROW(m.revisar(rev, rv("11222333000100", "APTA", "")), EntradaInvalida);
  EXPECT_EQ(apoio::ler(rev), antes);
  // Edited by hand meanwhile: the next change starts from what is on disk.
  apoio::escrever(rev, R"({"11222333000101": {"status": "descartada", "nota": "a mao"}})");
  m.revisar(rev, rv("11222333000100", "apta", "depois"));
  arquivo = ler_revisoes(rev);
  EXPECT_EQ(arquivo.size(), 2u);
  EXPECT_EQ(arquivo["11222333000101"]["nota"], "a mao");
}

// A reviews file that is there but cannot be read as a JSON object is never
// overwritten: it is moved aside under a dated name first, and stderr says so.
TEST(MemoriaFila, RevisoesDanificadasGuardadasAParte) {
  for (const std::string conteudo :
       {std::string("{quebrado"), std::string("[1, 2]"), std::string(""), std::string("{\"a\": \"\xff\"}")}) {
    SCOPED_TRACE(conteudo);
    apoio::PastaTemporaria tmp;
    const fs::path csv = tmp / "seguranca-rs.csv", rev = tmp / "revisao.json";
    apoio::escrever(csv, csv_de({linha("11222333000181")}));
    apoio::escrever(rev, conteudo);
    MemoriaFila m;
    // A refused change moves nothing.
    EXPECT_THROW(m.revisar(rev, rv("11222333000181", "aprovada", "")), EntradaInvalida);
    EXPECT_EQ(apoio::ler(rev), conteudo);

    testing::internal::CaptureStderr();
    m.revisar(rev, rv("11222333000181", "apta", "nova nota"));
    const std::string erros = testing::internal::GetCapturedStderr();

    std::vector<fs::path> aparte;
    for (const auto& e : fs::directory_iterator(tmp.caminho()))
      if (e.path().filename().string().rfind("revisao.json.danificado-", 0) == 0) aparte.push_back(e.path());
    ASSERT_EQ(aparte.size(), 1u);
    EXPECT_EQ(apoio::ler(aparte[0]), conteudo);
    // revisao.json.danificado-YYYYMMDD-HHMMSS
    EXPECT_EQ(aparte[0].filename().string().size(), std::string("revisao.json.danificado-").size() + 15);
    EXPECT_NE(erros.find(aparte[0].string()), std::string::npos) << erros;
    Json novo = ler_revisoes(rev);
    EXPECT_EQ(novo.size(), 1u);
    EXPECT_EQ(novo["11222333000181"]["nota"], "nova nota");

    // Damaged again within the same second: a second copy, the first kept.
    apoio::escrever(rev, "{de novo");
    testing::internal::CaptureStderr();
    m.revisar(rev, rv("11222333000181", "revisar", ""));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(apoio::ler(aparte[0]), conteudo);
    int copias = 0;
    for (const auto& e : fs::directory_iterator(tmp.caminho()))
      copias += e.path().filename().string().rfind("revisao.json.danificado-", 0) == 0;
    EXPECT_EQ(copias, 2);
  }
}

// When the damaged file cannot be moved aside, nothing is written and the
// change is refused with a message in words.
TEST(MemoriaFila, RevisoesDanificadasQueNaoSaemRecusamAGravacao) {
  apoio::PastaTemporaria tmp;
  const fs::path pasta = tmp / "busca", rev = pasta / "revisao.json";
  apoio::escrever(rev, "{quebrado");
  // An immutable folder refuses every new name, root included.
  if (std::system(("chattr +i '" + pasta.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr indisponivel";
  MemoriaFila m;
  testing::internal::CaptureStderr();
  try {
    m.revisar(rev, rv("11222333000181", "apta", ""));
    ADD_FAILURE() << "gravou";
  } catch (const RevisoesDanificadas& e) {
    EXPECT_NE(e.mensagem().find("nada foi gravado"), std::string::npos);
  }
  const std::string erros = testing::internal::GetCapturedStderr();
  EXPECT_NE(erros.find(rev.string()), std::string::npos) << erros;
  std::system(("chattr -i '" + pasta.string() + "'").c_str());
  EXPECT_EQ(apoio::ler(rev), "{quebrado");
}
