#include "prospeccao/enriquecimento/enriquecer.h"
#include "prospeccao/comum/cnpj.h"
#include "prospeccao/comum/ajustes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <system_error>

#include "prospeccao/comum/arquivos.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/servico.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao::enriquecer {

namespace {

constexpr std::string_view PASTA_REVALIDACAO = "revalidacao";
constexpr std::string_view PASTA_ZONDRA = "zondra";
constexpr std::string_view SUFIXO = ".json";

}  // namespace

fs::path arquivo_revalidacao(const fs::path& pasta, const std::string& cnpj) {
  return pasta / PASTA_REVALIDACAO / (cnpj + std::string(SUFIXO));
}

fs::path arquivo_zondra(const fs::path& pasta, const std::string& cnpj) {
  return pasta / PASTA_ZONDRA / (cnpj + std::string(SUFIXO));
}

namespace {

// The lookup itself worked: the person reads that its result was not kept
// (the earlier record stays), the error output which file and why.
const char* const NAO_GUARDOU = "não foi possível guardar o resultado da consulta";

}  // namespace

void gravar_registro(const fs::path& arquivo, const Json& registro) {
  std::error_code ec;
  fs::create_directories(arquivo.parent_path(), ec);
  if (ec) throw FalhaES(NAO_GUARDOU, "nao foi possivel criar " + arquivo.parent_path().string() + ": " + ec.message());
  // Two lookups of one company may end at the same moment: each writes a
  // temporary of its own, and the later rename wins.
  try {
    gravar_atomico(arquivo, json_arquivo(registro));
  } catch (const FalhaES& e) {
    throw FalhaES(NAO_GUARDOU, e.what());
  }
}

namespace {

std::vector<std::string> cnpjs_em(const fs::path& pasta) {
  std::vector<std::string> r;
  std::error_code ec;
  for (fs::directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (nome.size() != 14 + SUFIXO.size() || nome.compare(14, SUFIXO.size(), SUFIXO) != 0) continue;
    const std::string cnpj = nome.substr(0, 14);
    std::error_code ec_tipo;
    if (forma_de_cnpj(cnpj) && it->is_regular_file(ec_tipo)) r.push_back(cnpj);
  }
  std::sort(r.begin(), r.end());
  return r;
}

}  // namespace

Registrados registrados(const fs::path& pasta) {
  return {cnpjs_em(pasta / PASTA_REVALIDACAO), cnpjs_em(pasta / PASTA_ZONDRA)};
}

std::chrono::milliseconds ritmo(const char* variavel, std::chrono::milliseconds padrao) {
  return ajustes::segundos(variavel, padrao);
}

std::chrono::milliseconds ritmo_revalidar() {
  return ritmo("QUORVI_RITMO_REVALIDAR", std::chrono::seconds(1));
}

std::chrono::milliseconds ritmo_zondra() { return ritmo("QUORVI_RITMO_ZONDRA", std::chrono::seconds(0)); }

Json progresso_json(const Progresso& p) {
  Json j = Json::object();
  j["rodando"] = p.rodando;
  j["feitas"] = p.feitas;
  j["total"] = p.total;
  j["falhas"] = p.falhas;
  j["recusadas"] = p.recusadas;
  j["ultimo_erro"] = p.ultimo_erro;
  j["pesquisa"] = p.pesquisa;
  j["motivo"] = p.motivo;
  return j;
}

Passada::~Passada() {
  abandonar();
  if (fio_.joinable()) fio_.join();
}

void Passada::abandonar() {
  {
    Guarda l(trava_);
    parar_ = true;
    abandonar_ = true;
  }
  mudou_.notify_all();
}

Progresso Passada::parar() {
  Guarda l(trava_);
  if (p_.rodando && !parar_) {
    parar_ = true;
    if (p_.motivo.empty()) p_.motivo = "parada a pedido";
    mudou_.notify_all();
  }
  return p_;
}

Progresso Passada::iniciar(std::vector<Json> empresas, Trabalho trabalho, std::chrono::milliseconds ritmo,
                           const std::string& ocupado, const std::string& pesquisa) {
  Guarda l(trava_);
  if (p_.rodando) throw Ocupado(ocupado);
  // The earlier pass has ended (it cleared `rodando` as its last step).
  if (fio_.joinable()) fio_.join();
  if (abandonar_) throw FalhaES("o servidor está encerrando");
  p_ = Progresso{true, 0, empresas.size(), 0, 0, "", pesquisa, ""};
  parar_ = false;
  try {
    fio_ = std::thread(&Passada::_rodar, this, std::move(empresas), std::move(trabalho), ritmo);
  } catch (const std::system_error& e) {
    p_.rodando = false;
    throw FalhaES("Não foi possível iniciar a passada: o servidor está sem recursos para uma nova tarefa. "
                  "Tente de novo em instantes.",
                  std::string("nao foi possivel iniciar a passada: ") + e.what());
  }
  return p_;
}

Progresso Passada::progresso() const {
  Guarda l(trava_);
  return p_;
}

void Passada::aguardar() const {
  Guarda l(trava_);
  while (p_.rodando) l.esperar(mudou_);
}

void Passada::_rodar(std::vector<Json> empresas, Trabalho trabalho, std::chrono::milliseconds ritmo) {
  using Relogio = std::chrono::steady_clock;
  std::optional<Relogio::time_point> ultima;  // start of the last lookup
  const http::Interromper interromper = [this] { return abandonar_.load(); };
  std::size_t sem_conexao = 0;  // lookups in a row that could not connect
  for (const Json& empresa : empresas) {
    std::string erro;
    bool recusada = false;
    std::string motivo;  // not empty: the pass ends after this company
    try {
      if (trabalho.precisa(empresa)) {
        if (ultima) {
          // The pace counts from the start of the previous lookup, failed
          // or not; a company that needed none does not wait.
          Guarda l(trava_);
          while (!parar_ && l.esperar_ate(mudou_, *ultima + ritmo)) {
          }
          if (parar_) break;
        }
        ultima = Relogio::now();
        trabalho.fazer(empresa, interromper);  // no lock held: it waits on the network
      }
      sem_conexao = 0;
    } catch (const http::Interrompida&) {
      break;  // abandoned: this company is neither done nor failed
    } catch (const Indisponivel& e) {
      erro = e.what();
      motivo = "o serviço " + trabalho.servico + " não está respondendo; verifique se ele está ligado";
    } catch (const servico::Recusa&) {
      // The service answered for this company: the network is fine.
      recusada = true;
      sem_conexao = 0;
    } catch (const servico::FalhaChamada& e) {
      erro = e.what();
      if (e.etapa != servico::FalhaChamada::Etapa::conexao) {
        sem_conexao = 0;
      } else if (++sem_conexao >= FALHAS_DE_CONEXAO) {
        motivo = std::to_string(sem_conexao) + " consultas seguidas não conseguiram conectar ao serviço " +
                 trabalho.servico + "; verifique a conexão com a internet";
      }
    } catch (const FalhaInterna& e) {
      // The server's own failure (a record that cannot be stored): the
      // progress shows its sentence, the error output where and why.
      std::cerr << "erro na passada de enriquecimento: " << e.what() << std::endl;
      erro = e.mensagem();
      sem_conexao = 0;
    } catch (const std::exception& e) {
      erro = e.what();
      sem_conexao = 0;
    } catch (...) {
      erro = "falha inesperada";
      sem_conexao = 0;
    }
    Guarda l(trava_);
    ++p_.feitas;
    if (recusada) ++p_.recusadas;
    if (!erro.empty()) {
      ++p_.falhas;
      p_.ultimo_erro = texto_membro(membro(empresa, "cnpj")) + ": " + erro;
    }
    if (!motivo.empty()) p_.motivo = motivo;
    mudou_.notify_all();
    if (!motivo.empty() || parar_) break;
  }
  Guarda l(trava_);
  p_.rodando = false;
  mudou_.notify_all();
}

}  // namespace prospeccao::enriquecer
