#include "prospeccao/rodada/exportar.h"

#include <sqlite3.h>

#include <array>
#include <exception>
#include <set>
#include <system_error>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/sistema.h"

namespace prospeccao::exportar {

const std::array<std::string, 20> CAMPOS = {
    "cnpj",          "razao_social",   "nome_fantasia", "cnae",       "cnae_descricao",
    "situacao",      "data_situacao",  "data_inicio",   "capital_social", "porte",
    "uf",            "municipio",      "endereco",      "telefone",   "email",
    "socio_nome",    "socio_qualificacao", "aderencia", "aderencia_motivo", "produto"};

const std::string FONTE_INFERENCIA = "regra-local:aderencia-pessoval-rs";

namespace {

const std::array<std::string_view, 4> SUFIXOS = {"_fonte", "_coletado_em", "_confianca", "_origem"};

// Columns of the SQLite table, in order; all but the last come from the row.
const std::array<std::string, 13> COLUNAS_SQLITE = {
    "cnpj",     "razao_social",       "nome_fantasia", "cnae",      "municipio",
    "porte",    "telefone",           "email",         "socio_nome", "socio_qualificacao",
    "aderencia", "aderencia_motivo",  "competencia"};

bool campo_inferencia(std::string_view c) { return c == "aderencia" || c == "aderencia_motivo"; }
bool campo_socio(std::string_view c) { return c == "socio_nome" || c == "socio_qualificacao"; }
bool campo_empresa(std::string_view c) {
  return c == "porte" || c == "razao_social" || c == "capital_social";
}

const std::string& valor(const Registro& r, const std::string& nome) {
  static const std::string vazio;
  auto it = r.find(nome);
  return it == r.end() ? vazio : it->second;
}

// Owns one open SQLite connection and closes it on every path. Statements
// are finalized before the connection is closed (Comando below).
class Banco {
 public:
  explicit Banco(const std::filesystem::path& caminho) {
    int rc = sqlite3_open_v2(sistema::texto_utf8(caminho).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close(db_);
      db_ = nullptr;
      throw FalhaES("nao foi possivel abrir " + caminho.string() + ": " + msg);
    }
  }
  ~Banco() { sqlite3_close(db_); }
  Banco(const Banco&) = delete;
  Banco& operator=(const Banco&) = delete;

  sqlite3* db() const { return db_; }
  void executar(const char* sql) {
    char* erro = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &erro) != SQLITE_OK) {
      std::string msg = erro ? erro : sqlite3_errmsg(db_);
      sqlite3_free(erro);
      throw FalhaES("falha no banco: " + msg);
    }
  }
  [[noreturn]] void falhar() const { throw FalhaES(std::string("falha no banco: ") + sqlite3_errmsg(db_)); }

 private:
  sqlite3* db_ = nullptr;
};

class Comando {
 public:
  Comando(Banco& banco, const std::string& sql) : banco_(banco) {
    if (sqlite3_prepare_v2(banco.db(), sql.c_str(), -1, &st_, nullptr) != SQLITE_OK) banco.falhar();
  }
  ~Comando() { sqlite3_finalize(st_); }
  Comando(const Comando&) = delete;
  Comando& operator=(const Comando&) = delete;

  void ligar(int i, const std::string& texto) {
    if (sqlite3_bind_text(st_, i, texto.data(), static_cast<int>(texto.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
      banco_.falhar();
  }
  void executar() {
    if (sqlite3_step(st_) != SQLITE_DONE) banco_.falhar();
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }

 private:
  Banco& banco_;
  sqlite3_stmt* st_ = nullptr;
};

void remover(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
  if (ec) throw FalhaES("nao foi possivel apagar " + p.string() + ": " + ec.message());
}

}  // namespace

Proveniencia provar(std::string_view campo, const Fontes& fontes) {
  if (campo_inferencia(campo)) return {FONTE_INFERENCIA, fontes.coletado_em, "alta", "inferencia"};
  if (campo_socio(campo)) return fontes.socio;
  if (campo_empresa(campo)) return fontes.empresa;
  return fontes.estabelecimento;
}

Registro linha_csv(const Registro& registro, const Fontes& fontes) {
  Registro linha;
  for (const auto& campo : CAMPOS) {
    const std::string& v = valor(registro, campo);
    Proveniencia p;
    if (!v.empty()) p = provar(campo, fontes);
    linha[campo] = v;
    linha[campo + "_fonte"] = p.fonte;
    linha[campo + "_coletado_em"] = p.coletado_em;
    linha[campo + "_confianca"] = p.confianca;
    linha[campo + "_origem"] = p.origem;
  }
  return linha;
}

const std::vector<std::string>& colunas_csv() {
  static const std::vector<std::string> colunas = [] {
    std::vector<std::string> c;
    for (const auto& campo : CAMPOS) {
      c.push_back(campo);
      for (auto s : SUFIXOS) c.push_back(campo + std::string(s));
    }
    return c;
  }();
  return colunas;
}

namespace {

std::string texto_csv(const std::vector<Registro>& linhas) {
  const auto& colunas = colunas_csv();
  static const std::set<std::string, std::less<>> conhecidas(colunas.begin(), colunas.end());
  // Checked before anything is written, so a bad row never leaves half a file.
  for (const auto& linha : linhas)
    for (const auto& [nome, _] : linha)
      if (!conhecidas.count(nome)) throw EntradaInvalida("coluna desconhecida: " + nome);

  std::string texto = linha_csv_texto(colunas);
  std::vector<std::string> campos(colunas.size());
  for (const auto& linha : linhas) {
    for (std::size_t i = 0; i < colunas.size(); ++i) campos[i] = valor(linha, colunas[i]);
    texto += linha_csv_texto(campos);
  }
  return texto;
}

void criar_pasta_de(const std::filesystem::path& arquivo) {
  std::error_code ec;
  if (arquivo.has_parent_path()) {
    std::filesystem::create_directories(arquivo.parent_path(), ec);
    if (ec) throw FalhaES("nao foi possivel criar " + arquivo.parent_path().string() + ": " + ec.message());
  }
}

// Builds the database in `arquivo`, which always starts empty. Gives the
// failure of a refused row (a repeated cnpj) when the file is left a
// consistent database with the empty table; any other failure is thrown,
// the file removed.
std::exception_ptr construir_sqlite(const std::filesystem::path& arquivo,
                                    const std::vector<Registro>& linhas,
                                    const std::string& competencia) {
  // A journal left beside it by an interrupted earlier write would be
  // replayed onto the new file, so it goes too.
  remover_banco(arquivo);
  std::exception_ptr falha;
  bool inteiro = true;  // the file holds a consistent database
  try {
    Banco banco(arquivo);
    banco.executar(
        "CREATE TABLE companies (cnpj TEXT PRIMARY KEY, razao_social TEXT, nome_fantasia TEXT, "
        "cnae TEXT, municipio TEXT, porte TEXT, telefone TEXT, email TEXT, socio_nome TEXT, "
        "socio_qualificacao TEXT, aderencia TEXT, aderencia_motivo TEXT, competencia TEXT)");

    banco.executar("BEGIN");
    try {
      Comando inserir(banco,
                      "INSERT INTO companies VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                      "?12, ?13)");
      for (const auto& linha : linhas) {
        for (std::size_t i = 0; i + 1 < COLUNAS_SQLITE.size(); ++i)
          inserir.ligar(static_cast<int>(i + 1), valor(linha, COLUNAS_SQLITE[i]));
        inserir.ligar(static_cast<int>(COLUNAS_SQLITE.size()), competencia);
        inserir.executar();
      }
    } catch (...) {
      // A refused row rolls back to the empty table; anything the rollback
      // cannot undo leaves no usable file.
      falha = std::current_exception();
      inteiro = sqlite3_exec(banco.db(), "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!falha) banco.executar("COMMIT");
  } catch (...) {
    falha = std::current_exception();
    inteiro = false;
  }
  if (!inteiro) {
    std::error_code ignorado;
    std::filesystem::remove(arquivo, ignorado);
    for (const char* s : {"-journal", "-wal", "-shm"})
      std::filesystem::remove(arquivo.string() + s, ignorado);
    std::rethrow_exception(falha);
  }
  return falha;
}

}  // namespace

void remover_banco(const std::filesystem::path& banco) {
  remover(banco);
  remover_diarios(banco);
}

void remover_diarios(const std::filesystem::path& banco) {
  for (const char* s : {"-journal", "-wal", "-shm"}) remover(banco.string() + s);
}

void escrever_csv(const std::filesystem::path& arquivo, const std::vector<Registro>& linhas) {
  std::string texto = texto_csv(linhas);
  criar_pasta_de(arquivo);
  gravar_arquivo(arquivo, texto);
}

void gravar_csv(const std::filesystem::path& destino, const std::vector<Registro>& linhas) {
  // Through a sibling renamed only when whole: a full disk leaves the old
  // file (or none), never a torn one that the queue would read later.
  gravar_atomico(destino, texto_csv(linhas));
}

void escrever_sqlite(const std::filesystem::path& arquivo, const std::vector<Registro>& linhas,
                     const std::string& competencia) {
  criar_pasta_de(arquivo);
  if (std::exception_ptr falha = construir_sqlite(arquivo, linhas, competencia)) {
    remover_banco(arquivo);
    std::rethrow_exception(falha);
  }
}

void gravar_sqlite(const std::filesystem::path& destino, const std::vector<Registro>& linhas,
                   const std::string& competencia) {
  criar_pasta_de(destino);
  // Built in a sibling that replaces the target only when it is whole, so the
  // target is never a half-written file. A refused row still publishes the
  // empty table, and then the failure goes on.
  EscritaAtomica escrita(destino);
  std::exception_ptr falha = construir_sqlite(escrita.por_nome(), linhas, competencia);
  remover_diarios(destino);
  escrita.publicar();
  if (falha) std::rethrow_exception(falha);
}

bool registro_util(const Registro& linha) {
  for (const char* c : {"cnpj", "razao_social", "municipio", "cnae", "situacao", "porte"})
    if (valor(linha, c).empty()) return false;
  return !valor(linha, "telefone").empty() || !valor(linha, "email").empty() ||
         !valor(linha, "socio_nome").empty();
}

}  // namespace prospeccao::exportar
