#include "prospeccao/enriquecimento/revalidar.h"
#include "prospeccao/comum/ajustes.h"

#include <cstdlib>

#include "prospeccao/comum/cnpj.h"
#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/servico.h"
#include "prospeccao/comum/tempo.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/cadastro/catalogo.h"
#include "prospeccao/cadastro/filtros.h"

#ifndef QUORVI_FONTE_PADRAO
#define QUORVI_FONTE_PADRAO "https://minhareceita.org"
#endif

namespace prospeccao::revalidar {

const std::string FONTE = QUORVI_FONTE_PADRAO;

std::string fonte() {
  std::string base = ajustes::url("QUORVI_FONTE", FONTE);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string digitos(const Json& valor) {
  if (valor.is_null()) return "";
  return cadastro::so_digitos(_texto(valor));
}

std::string _texto(const Json& valor) {
  // Empty arrays and objects are values like any other here: only the
  // listed "nothing" values give the empty text.
  if (valor.is_array() || valor.is_object()) return aparar(json_linha(valor, true));
  return aparar(texto_membro(valor));
}

std::string agora() { return agora_iso(); }

Json consultar(const std::string& cnpj, int timeout, const http::Interromper& interromper) {
  std::string d = normalizar_cnpj(cnpj);
  if (!forma_de_cnpj(d)) throw EntradaInvalida("cnpj invalido");
  servico::Chamada c;
  c.servico = "Minha Receita";
  c.url = fonte() + "/" + d;
  c.cabecalhos = {{"User-Agent", "quorvi-prospeccao/0.1"}, {"Accept", "application/json"}};
  c.prazo = std::chrono::seconds(timeout);
  c.limite_corpo = LIMITE_RESPOSTA;
  c.interromper = interromper;
  try {
    return servico::chamar_json(c);
  } catch (const servico::FalhaChamada& f) {
    // The service says these in its own body ({"message": ...}); the status
    // is what it means, whatever the reason phrase (HTTP/2 has none).
    if (f.etapa == servico::FalhaChamada::Etapa::status) {
      if (f.status == 404) throw servico::Recusa("A Receita não encontrou este CNPJ.");
      if (f.status == 400) throw servico::Recusa("A Receita diz que este CNPJ é inválido.");
    }
    throw;
  }
}

namespace {

const Json& campo(const Json& objeto, const char* chave) { return membro(objeto, chave); }

// An activity code as the service sends it. Minha Receita writes codes as
// JSON integers, so 0111-3/01 arrives as 111301: a number stands for the
// 7-digit code with its leading zeros. A code sent as text is read as
// written.
std::string codigo_cnae(const Json& valor) {
  std::string d = digitos(valor);
  if ((valor.is_number_integer() || valor.is_number_unsigned()) && !d.empty() && d.size() < 7)
    d.insert(0, 7 - d.size(), '0');
  return d;
}

void divergencia(Json& lista, const char* nome, const Json& local, const std::string& atual) {
  Json d = Json::object();
  d["campo"] = nome;
  d["local"] = local.is_string() ? local : Json(_texto(local));
  d["atual"] = atual;
  lista.push_back(std::move(d));
}

Json divergencias(const Json& local, const Json& remoto) {
  Json lista = Json::array();

  // Phones compare as digits: (51) 3333-4444 and 5133334444 are the same.
  std::string fone_local = digitos(campo(local, "telefone"));
  std::string fone_atual = digitos(campo(remoto, "ddd_telefone_1"));
  if (!fone_local.empty() && !fone_atual.empty() && fone_local != fone_atual)
    divergencia(lista, "telefone", campo(local, "telefone"), fone_atual);

  // The main activity compares as held, the register's code as the 7 digits
  // it stands for.
  std::string cnae_local = _texto(campo(local, "cnae"));
  std::string cnae_atual = codigo_cnae(campo(remoto, "cnae_fiscal"));
  if (!cnae_local.empty() && !cnae_atual.empty() && cnae_local != cnae_atual)
    divergencia(lista, "cnae", campo(local, "cnae"), cnae_atual);

  std::string situacao_local = _texto(campo(local, "situacao"));
  std::string situacao_atual = _texto(campo(remoto, "descricao_situacao_cadastral"));
  if (!situacao_local.empty() && !situacao_atual.empty() &&
      minusculas(situacao_local) != minusculas(situacao_atual))
    divergencia(lista, "situacao", campo(local, "situacao"), situacao_atual);

  // A name the register writes in capitals without accents is the same name
  // as the queue's: only a different folded text is a change.
  std::string razao_local = _texto(campo(local, "razao_social"));
  std::string razao_atual = _texto(campo(remoto, "razao_social"));
  if (!razao_local.empty() && !razao_atual.empty() &&
      cadastro::sem_acento(colapsar_espacos(razao_local)) !=
          cadastro::sem_acento(colapsar_espacos(razao_atual)))
    divergencia(lista, "razao_social", campo(local, "razao_social"), razao_atual);
  return lista;
}

Json socios(const Json& remoto) {
  Json lista = Json::array();
  const Json& qsa = campo(remoto, "qsa");
  if (!qsa.is_array()) return lista;
  for (const Json& s : qsa) {
    if (!s.is_object()) continue;
    Json e = Json::object();
    e["nome"] = _texto(campo(s, "nome_socio"));
    e["qualificacao"] = _texto(campo(s, "qualificacao_socio"));
    e["entrada"] = _texto(campo(s, "data_entrada_sociedade"));
    lista.push_back(std::move(e));
  }
  return lista;
}

Json cnaes_secundarios(const Json& remoto) {
  Json lista = Json::array();
  const Json& cnaes = campo(remoto, "cnaes_secundarios");
  if (!cnaes.is_array()) return lista;
  for (const Json& c : cnaes) {
    if (!c.is_object()) continue;
    // Absent, null, false, 0 and "" are no code: the register sends
    // {"codigo": 0} for "no secondary activity".
    if (_texto(campo(c, "codigo")).empty()) continue;
    Json e = Json::object();
    e["codigo"] = codigo_cnae(campo(c, "codigo"));
    e["descricao"] = _texto(campo(c, "descricao"));
    lista.push_back(std::move(e));
  }
  return lista;
}

}  // namespace

Json comparar(const Json& local, const Json& remoto, const std::string& consultado_em) {
  if (!remoto.is_object()) throw FalhaServico("a resposta do serviço Minha Receita não é um objeto JSON");
  std::string cnpj = normalizar_cnpj(_texto(campo(local, "cnpj")));
  if (cnpj.empty()) cnpj = normalizar_cnpj(_texto(campo(remoto, "cnpj")));
  Json r = Json::object();
  r["cnpj"] = cnpj;
  r["fonte"] = fonte() + "/" + cnpj;
  r["consultado_em"] = consultado_em;
  r["capital_social"] = campo(remoto, "capital_social");
  r["data_inicio"] = _texto(campo(remoto, "data_inicio_atividade"));
  r["data_situacao"] = _texto(campo(remoto, "data_situacao_cadastral"));
  r["situacao"] = _texto(campo(remoto, "descricao_situacao_cadastral"));
  r["simples"] = campo(remoto, "opcao_pelo_simples");
  r["mei"] = campo(remoto, "opcao_pelo_mei");
  r["cnaes_secundarios"] = cnaes_secundarios(remoto);
  r["socios"] = socios(remoto);
  r["divergencias"] = divergencias(local, remoto);
  return r;
}

Json revalidar_empresa(const Json& empresa, const http::Interromper& interromper) {
  Json remoto = consultar(texto_membro(membro(empresa, "cnpj")), 20, interromper);
  return comparar(empresa, remoto, agora());
}

}  // namespace prospeccao::revalidar
