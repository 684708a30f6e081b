// The forecast of the files a run reads next, which orders the downloads
// fetched ahead.
#include <gtest/gtest.h>

#include <limits>

#include "apoio/espelho.h"
#include "prospeccao/rodada/previsao.h"

using namespace prospeccao::rodada;
using apoio::juntar;
using apoio::arquivos_zip;

// Each case is a snapshot of a run's progress paired with the exact list of files still to fetch.
// The comparison is between vectors, so a right set in the wrong order fails too.
TEST(Previsao, ArquivosEsperadosEmOrdem) {
  // Both bounds are inclusive, so 0 to 9 gives ten names.
  const auto emp = arquivos_zip("Empresas", 0, 9), soc = arquivos_zip("Socios", 0, 9);
  struct Caso {
    const char* nome;
    Andamento a;
    std::vector<std::string> esperado;
  };
  Andamento inicio;
  // The target number of candidates; the yields in the cases below are measured against it.
  inicio.bastantes = 400;
  // Works on a copy of the starting state, so no case leaks into the next. The three tables count
  // as already obtained, which is why they appear only in the first expected list. Indexes 1, 2
  // and 3 stand for Estabelecimentos, Empresas and Socios.
  auto com = [&](auto mudar) {
    Andamento a = inicio;
    a.obtidos[Andamento::tabelas] = 3;
    mudar(a);
    return a;
  };
  const std::vector<Caso> casos = {
      {"nada pedido: as tabelas e um arquivo de estabelecimentos",
       inicio,
       juntar({{"Cnaes.zip", "Municipios.zip", "Qualificacoes.zip", "Estabelecimentos1.zip"}, emp,
               soc})},
      {"primeiro arquivo em mãos: basta ele, até saber quanto rende",
       com([](Andamento& a) { a.obtidos[1] = 1; }), juntar({emp, soc})},
      {"rende 100 por arquivo e faltam 300: mais três",
       com([](Andamento& a) {
         // At 100 per file, 400 takes four files; one is in hand, so 2 to 4 remain.
         // Estabelecimentos start at number 1, so the next number is the count obtained plus one.
         a.obtidos[1] = 1, a.estabelecimentos_lidos = 1, a.candidatos = 100;
       }),
       juntar({arquivos_zip("Estabelecimentos", 2, 4), emp, soc})},
      {"o arquivo em mãos ainda não lido conta a sua parte",
       com([](Andamento& a) {
         // Four files are still needed in total, but two are in hand, leaving 3 and 4.
         a.obtidos[1] = 2, a.estabelecimentos_lidos = 1, a.candidatos = 100;
       }),
       juntar({arquivos_zip("Estabelecimentos", 3, 4), emp, soc})},
      {"nenhum candidato ainda: todos os que restam",
       com([](Andamento& a) { a.obtidos[1] = 2, a.estabelecimentos_lidos = 2; }),
       juntar({apoio::estabelecimentos_na_ordem(3, 10), emp, soc})},
      {"limite enorme: todos os que restam",
       com([](Andamento& a) {
         a.obtidos[1] = 1, a.estabelecimentos_lidos = 1, a.candidatos = 5;
         // Rounding the division up by adding to this limit first would overflow.
         a.bastantes = std::numeric_limits<long long>::max();
       }),
       juntar({apoio::estabelecimentos_na_ordem(2, 10), emp, soc})},
      {"nove lidos e ainda poucos: o maior, lido por último",
       com([](Andamento& a) {
         // One candidate per file would call for hundreds more, but only number 0 is left.
         a.obtidos[1] = 9, a.estabelecimentos_lidos = 9, a.candidatos = 9;
       }),
       juntar({{"Estabelecimentos0.zip"}, emp, soc})},
      {"um arquivo só",
       com([](Andamento& a) {
         // With no candidates after one read, the forecast would otherwise list all the rest; this
         // flag holds it to one file.
         a.um_shard = true, a.obtidos[1] = 1, a.estabelecimentos_lidos = 1;
       }),
       juntar({emp, soc})},
      {"sem candidatos no fim: nada mais",
       com([](Andamento& a) { a.obtidos[1] = 10, a.acabou[1] = true; }), {}},
      {"no meio das empresas",
       com([](Andamento& a) {
         // Empresas count from 0, so four obtained means number 4 is next.
         a.obtidos[1] = 1, a.acabou[1] = true, a.candidatos = 3, a.obtidos[2] = 4;
       }),
       juntar({arquivos_zip("Empresas", 4, 9), soc})},
      {"no meio dos sócios",
       com([](Andamento& a) {
         a.obtidos[1] = 1, a.acabou[1] = true, a.candidatos = 3, a.obtidos[2] = 2;
         a.acabou[2] = true, a.obtidos[3] = 7;
       }),
       arquivos_zip("Socios", 7, 9)},
      {"nenhuma empresa escolhida",
       com([](Andamento& a) {
         // Stages 2 and 3 end with nothing obtained, so the finished flag, not the count, must
         // empty the list.
         a.obtidos[1] = 1, a.acabou[1] = true, a.candidatos = 3, a.acabou[2] = true;
         a.acabou[3] = true;
       }),
       {}},
  };
  for (const auto& c : casos) EXPECT_EQ(arquivos_previstos(c.a), c.esperado) << c.nome;
}
