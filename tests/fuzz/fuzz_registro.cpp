// The register record reader on arbitrary bytes: records split from the whole
// buffer (as at the end of a member) are decoded and passed through the three
// filters; the same bytes split as an unfinished block must give the same
// leading records, since the streaming reader depends on that to carry a
// record's tail into the next block.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "prospeccao/cadastro/layout.h"
#include "prospeccao/cadastro/filtros.h"
#include "prospeccao/cadastro/leitor.h"

using namespace prospeccao;
using namespace prospeccao::cadastro;
using namespace prospeccao::cadastro::interno;

namespace {

using Bruto = std::vector<std::string>;

Bruto campos_brutos(const RegistroBruto& r) {
  Bruto b;
  for (std::size_t i = 0; i < r.size(); ++i) b.emplace_back(r[i].ini, r[i].fim);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  if (n == 0) return 0;
  const char* ini = reinterpret_cast<const char*>(dados);
  const char* fim = ini + n;
  static const ConjuntoBases bases = {"11111111", "22222222"};
  static const layout::MapaAtividades& cnaes = layout::CNAES_SEGURANCA;

  std::vector<Bruto> inteiros;
  RegistroBruto registro;
  Campos campos;
  for (const char* p = ini; p < fim;) {
    const char* proximo = nullptr;
    if (!dividir_registro(p, fim, true, registro, proximo)) std::abort();  // final never waits
    if (proximo <= p || proximo > fim) std::abort();  // every record moves on
    inteiros.push_back(campos_brutos(registro));
    for (std::size_t i = 0; i < registro.size(); ++i) {
      std::string_view rapida;
      if (celula_rapida(registro, i, rapida)) {
        decodificar(registro, campos);
        if (celula(campos, i) != rapida) std::abort();  // the shortcut must agree
      }
    }
    decodificar(registro, campos);
    (void)estabelecimento_candidato(campos, "RS", cnaes);
    (void)empresa_aceita(campos, bases);
    (void)socio_admin(campos, bases);
    p = proximo;
  }

  // An unfinished block: records that end before the cut are the same.
  std::size_t corte = dados[0] % n;
  const char* fim_parcial = ini + corte;
  std::size_t k = 0;
  for (const char* p = ini; p < fim_parcial; ++k) {
    const char* proximo = nullptr;
    if (!dividir_registro(p, fim_parcial, false, registro, proximo)) break;
    if (k >= inteiros.size() || campos_brutos(registro) != inteiros[k]) std::abort();
    if (proximo <= p || proximo > fim_parcial) std::abort();
    p = proximo;
  }
  return 0;
}
