// gerar-registro: writes a sample of the CNPJ register in the real layouts,
// for tests, demonstrations and benchmarks.
//
// The folder it writes holds Cnaes.zip, Municipios.zip, Qualificacoes.zip,
// Naturezas.zip, Simples.zip, Estabelecimentos0-9.zip, Empresas0-9.zip and
// Socios0-9.zip, each with one member named like the real ones, every field
// double-quoted, Latin-1 text. The output depends only on the options: the
// same seed and size give the same bytes.
//
// With --proximo-mes it writes the month after the one the same options
// write: the same companies, except that a few head offices closed (status
// 08, dated in the new month), a few changed their phone, and each
// establishments file gains new companies (alphanumeric bases, as the
// Receita gives since July 2026), half of them security firms of RS. The
// tables of the month before are untouched
// by these draws, so the two folders differ only where the month changed.
//
// How the sample is built. Company bases are numbered 0..10*M-1; establishment
// file k holds the head offices (and a few branches) of bases k*M..(k+1)*M-1.
// Each base's company record and partners live in other-numbered files, chosen
// from the base's number, so a run has to read several company and partner
// files, as with the real register. Every attribute of a base comes from a
// random generator seeded by (seed, base, table), so each table can be written
// on its own and the three agree. The gold sample's bases are planted in
// Estabelecimentos1 as active RS security head offices with accepted sizes and
// an administrator partner.
//
// The member text is produced while libzip compresses it (a source callback),
// so memory stays small whatever the size.
#include <zip.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "prospeccao/cadastro/layout.h"
#include "prospeccao/comum/cnpj.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Random numbers: splitmix64, seeded per base and table.

std::uint64_t misturar(std::uint64_t x) {
  // Stateless: the same input gives the same output, and the addition keeps an input of 0 from
  // giving 0. The result equals the first number of an Aleatorio started at x. It serves to seed
  // the generators and to choose file numbers.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The whole state is one 64-bit number, so a generator built again from the same seed replays the
// same draws. Every draw counts: adding, removing or moving one in a writer changes each later
// field taken from that generator, and with it the bytes of the sample.
class Aleatorio {
 public:
  explicit Aleatorio(std::uint64_t semente) : s_(semente) {}
  // Moves the state by a fixed odd step and mixes a copy of it. Unsigned overflow wraps, which the
  // algorithm relies on.
  std::uint64_t proximo() {
    s_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = s_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  std::uint64_t ate(std::uint64_t n) { return n == 0 ? 0 : proximo() % n; }
  // True with probability `por_mil` / 1000.
  bool chance(unsigned por_mil) { return ate(1000) < por_mil; }
  // Spends exactly one draw whatever the length of the list. An entry that is repeated in a list
  // is picked that much more often, which is how the lists below carry weights.
  template <typename T, std::size_t N>
  const T& um(const std::array<T, N>& itens) {
    return itens[ate(N)];
  }
  // The list must not be empty, because index 0 would then be read from nothing.
  template <typename T>
  const T& um(const std::vector<T>& itens) {
    return itens[ate(itens.size())];
  }

 private:
  std::uint64_t s_;
};

// These values enter the seed as base * 8 + table, so they must be distinct and below 8. A value
// of 9 for base 3 would give 33, the same as value 1 for base 4, and the two tables would share
// their draws.
enum Tabela : std::uint64_t {
  T_ESTAB = 1, T_EMPRESA = 2, T_SOCIO = 3, T_ARQUIVO = 4, T_RAZAO = 5, T_SIMPLES = 6, T_MES = 7
};

// ---------------------------------------------------------------------------
// Text: the lists below are written in UTF-8 and turned into Latin-1 once.

std::string latin1(std::string_view utf8) {
  // Decodes two-byte sequences by hand: "É" is C3 89 in UTF-8, and (3 << 6) | 9 gives C9, its
  // Latin-1 byte. The texts must keep to characters that Latin-1 has.
  std::string r;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      r += static_cast<char>(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      r += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F));
      // Skips the second byte of the pair, which would otherwise come out as an extra "?".
      ++i;
    } else {
      // Bytes of longer sequences land here one at a time, so a three-byte character becomes three
      // question marks.
      r += '?';
    }
  }
  return r;
}

// Converts when the lists are built, so the record writers can append the bytes as they are.
// Converting one of these texts again would damage its accents.
std::vector<std::string> lista(std::initializer_list<std::string_view> itens) {
  std::vector<std::string> r;
  for (auto i : itens) r.push_back(latin1(i));
  return r;
}

// The length and order of each list are part of the output: a pick is a draw modulo the length, so
// one more entry changes the picks of the whole sample even under the same seed.
struct Textos {
  std::vector<std::string> nomes = lista(
      {"JOÃO", "JOSÉ", "ANTÔNIO", "FRANCISCO", "CARLOS", "PAULO", "PEDRO", "LUCAS", "MARCOS",
       "LUÍS", "GABRIEL", "RAFAEL", "DANIEL", "MARCELO", "BRUNO", "EDUARDO", "FELIPE", "RODRIGO",
       "MARIA", "ANA", "FRANCISCA", "ANTÔNIA", "ADRIANA", "JULIANA", "MÁRCIA", "FERNANDA",
       "PATRÍCIA", "ALINE", "SANDRA", "CAMILA", "LETÍCIA", "CÉLIA", "GLÁUCIA", "SÔNIA", "INÊS"});
  std::vector<std::string> sobrenomes = lista(
      {"SILVA", "SANTOS", "OLIVEIRA", "SOUZA", "RODRIGUES", "FERREIRA", "ALVES", "PEREIRA",
       "LIMA", "GOMES", "COSTA", "RIBEIRO", "MARTINS", "CARVALHO", "ARAÚJO", "MELO", "BARBOSA",
       "ROCHA", "DIAS", "NASCIMENTO", "ANDRADE", "MOREIRA", "NUNES", "MARQUES", "MACHADO",
       "MENDES", "FREITAS", "CARDOSO", "RAMOS", "GONÇALVES", "SANTANA", "TEIXEIRA", "BECKER",
       "SCHMIDT", "MÜLLER", "WEBER", "ROSSI", "BASSANI", "CONCEIÇÃO", "LOURENÇO", "GUIMARÃES"});
  std::vector<std::string> palavras = lista(
      {"PAMPA", "SUL", "GAÚCHA", "SERRA", "LITORAL", "FRONTEIRA", "NORTE", "CENTRAL", "BRASIL",
       "NACIONAL", "ALIANÇA", "UNIÃO", "VITÓRIA", "PROGRESSO", "ESTRELA", "HORIZONTE", "PLANALTO",
       "CAPITAL", "METRÓPOLE", "IMPÉRIO", "ÁGUIA", "LEÃO", "FALCÃO", "ATLÂNTICO", "GUAÍBA",
       "MISSÕES", "CAMPANHA", "VALE", "PRIME", "MASTER", "GLOBAL", "TOTAL", "NOVA ERA", "SÃO JORGE"});
  std::vector<std::string> ramos_seguranca = lista(
      {"VIGILÂNCIA", "SEGURANÇA", "VIGILÂNCIA E SEGURANÇA", "SEGURANÇA PRIVADA", "PROTEÇÃO",
       "MONITORAMENTO", "ALARMES", "ESCOLTA", "TRANSPORTE DE VALORES", "PORTARIA E VIGILÂNCIA"});
  std::vector<std::string> ramos_construcao =
      lista({"CONSTRUÇÕES", "CONSTRUTORA", "ENGENHARIA", "OBRAS", "EDIFICAÇÕES", "REFORMAS",
             "INSTALAÇÕES", "TERRAPLENAGEM", "INCORPORAÇÕES"});
  std::vector<std::string> ramos = lista(
      {"COMÉRCIO", "SERVIÇOS", "TRANSPORTES", "ALIMENTOS", "DISTRIBUIDORA", "MATERIAIS",
       "INFORMÁTICA", "CONSULTORIA", "TECNOLOGIA", "MÓVEIS", "CALÇADOS", "CONFECÇÕES",
       "AUTO PEÇAS", "FARMÁCIA", "PADARIA", "RESTAURANTE", "ÓTICA", "AGROPECUÁRIA", "LOGÍSTICA",
       "EDUCAÇÃO", "SAÚDE", "COMUNICAÇÃO", "ELÉTRICA", "MECÂNICA", "PAPELARIA"});
  // Weighted by repetition: of the 11 entries, 4 are RUA and 2 are AVENIDA, so about a third of
  // the addresses are on a RUA.
  std::vector<std::string> tipos_logradouro =
      lista({"RUA", "RUA", "RUA", "RUA", "AVENIDA", "AVENIDA", "TRAVESSA", "ESTRADA", "RODOVIA",
             "ALAMEDA", "PRACA"});
  std::vector<std::string> logradouros = lista(
      {"DAS FLORES", "JOÃO PESSOA", "BENTO GONÇALVES", "SETE DE SETEMBRO", "OSVALDO ARANHA",
       "PROTÁSIO ALVES", "IPIRANGA", "DOS ANDRADAS", "VOLUNTÁRIOS DA PÁTRIA", "FARRAPOS",
       "ASSIS BRASIL", "SÃO PEDRO", "GETÚLIO VARGAS", "DUQUE DE CAXIAS", "INDEPENDÊNCIA",
       "BORGES DE MEDEIROS", "JÚLIO DE CASTILHOS", "TIRADENTES", "DA REPÚBLICA", "DOM PEDRO II",
       "XV DE NOVEMBRO", "MARECHAL FLORIANO", "BRASIL", "PAULISTA", "CONSOLAÇÃO", "AFONSO PENA"});
  // CENTRO is listed twice to make it twice as likely as any other district.
  std::vector<std::string> bairros = lista(
      {"CENTRO", "CENTRO", "CENTRO HISTÓRICO", "PETRÓPOLIS", "MOINHOS DE VENTO", "SÃO JOÃO",
       "NAVEGANTES", "MENINO DEUS", "SANTANA", "CRISTAL", "TRISTEZA", "SARANDI", "PASSO D'AREIA",
       "CIDADE BAIXA", "BOM FIM", "FLORESTA", "JARDIM BOTÂNICO", "VILA NOVA", "NONOAI",
       "SÃO GERALDO", "INDUSTRIAL", "DISTRITO INDUSTRIAL", "JARDIM AMÉRICA", "VILA MARIANA"});
  std::vector<std::string> complementos =
      lista({"SALA 101", "SALA 202", "ANDAR 3", "LOJA 2", "BLOCO A", "CONJ 45", "FUNDOS",
             "GALPÃO 2", "TÉRREO", "BOX 12", "APTO 31", "CASA 2"});
};

// ---------------------------------------------------------------------------
// Code tables

struct Codigo {
  std::string codigo, descricao;  // UTF-8 here; written as Latin-1
};

// Used twice: written out as Cnaes.zip, and split by the constructor of Amostra into the groups
// that companies draw from. The codes written in establishments must therefore be here, including
// the four security codes that estabelecimentos names itself.
std::vector<Codigo> tabela_cnaes() {
  std::vector<Codigo> t = {
      {"8011101", "Atividades de vigilância e segurança privada"},
      {"8012900", "Atividades de transporte de valores"},
      {"8020001", "Atividades de monitoramento de sistemas de segurança eletrônico"},
      {"8020002", "Outras atividades de serviços de segurança"},
      {"8030700", "Atividades de investigação particular"},
      {"4110700", "Incorporação de empreendimentos imobiliários"},
      {"4120400", "Construção de edifícios"},
      {"4211101", "Construção de rodovias e ferrovias"},
      {"4211102", "Pintura para sinalização em pistas rodoviárias e aeroportos"},
      {"4212000", "Construção de obras de arte especiais"},
      {"4213800", "Obras de urbanização - ruas, praças e calçadas"},
      {"4221901", "Construção de barragens e represas para geração de energia elétrica"},
      {"4221902", "Construção de estações e redes de distribuição de energia elétrica"},
      {"4221903", "Manutenção de redes de distribuição de energia elétrica"},
      {"4221904", "Construção de estações e redes de telecomunicações"},
      {"4222701", "Construção de redes de abastecimento de água, coleta de esgoto e construções correlatas, exceto obras de irrigação"},
      {"4222702", "Obras de irrigação"},
      {"4223500", "Construção de redes de transportes por dutos, exceto para água e esgoto"},
      {"4291000", "Obras portuárias, marítimas e fluviais"},
      {"4292801", "Montagem de estruturas metálicas"},
      {"4292802", "Obras de montagem industrial"},
      {"4299501", "Construção de instalações esportivas e recreativas"},
      {"4299599", "Outras obras de engenharia civil não especificadas anteriormente"},
      {"4311801", "Demolição de edifícios e outras estruturas"},
      {"4311802", "Preparação de canteiro e limpeza de terreno"},
      {"4312600", "Perfurações e sondagens"},
      {"4313400", "Obras de terraplenagem"},
      {"4319300", "Serviços de preparação do terreno não especificados anteriormente"},
      {"4321500", "Instalação e manutenção elétrica"},
      {"4322301", "Instalações hidráulicas, sanitárias e de gás"},
      {"4322302", "Instalação e manutenção de sistemas centrais de ar condicionado, de ventilação e refrigeração"},
      {"4322303", "Instalações de sistema de prevenção contra incêndio"},
      {"4329101", "Instalação de painéis publicitários"},
      {"4329103", "Instalação, manutenção e reparação de elevadores, escadas e esteiras rolantes"},
      {"4329104", "Montagem e instalação de sistemas e equipamentos de iluminação e sinalização em vias públicas, portos e aeroportos"},
      {"4329199", "Outras obras de instalações em construções não especificadas anteriormente"},
      {"4330401", "Impermeabilização em obras de engenharia civil"},
      {"4330402", "Instalação de portas, janelas, tetos, divisórias e armários embutidos de qualquer material"},
      {"4330403", "Obras de acabamento em gesso e estuque"},
      {"4330404", "Serviços de pintura de edifícios em geral"},
      {"4330405", "Aplicação de revestimentos e de resinas em interiores e exteriores"},
      {"4330499", "Outras obras de acabamento da construção"},
      {"4391600", "Obras de fundações"},
      {"4399101", "Administração de obras"},
      {"4399102", "Montagem e desmontagem de andaimes e outras estruturas temporárias"},
      {"4399103", "Obras de alvenaria"},
      {"4399104", "Serviços de operação e fornecimento de equipamentos para transporte e elevação de cargas e pessoas para uso em obras"},
      {"4399105", "Perfuração e construção de poços de água"},
      {"4399199", "Serviços especializados para construção não especificados anteriormente"},
      {"0111301", "Cultivo de arroz"},
      {"0115600", "Cultivo de soja"},
      {"0151201", "Criação de bovinos para corte"},
      {"1011201", "Frigorífico - abate de bovinos"},
      {"1091101", "Fabricação de produtos de panificação industrial"},
      {"1531901", "Fabricação de calçados de couro"},
      {"4511101", "Comércio a varejo de automóveis, camionetas e utilitários novos"},
      {"4520001", "Serviços de manutenção e reparação mecânica de veículos automotores"},
      {"4530703", "Comércio a varejo de peças e acessórios novos para veículos automotores"},
      {"4711302", "Comércio varejista de mercadorias em geral, com predominância de produtos alimentícios - supermercados"},
      {"4712100", "Comércio varejista de mercadorias em geral, com predominância de produtos alimentícios - minimercados, mercearias e armazéns"},
      {"4721102", "Padaria e confeitaria com predominância de revenda"},
      {"4744099", "Comércio varejista de materiais de construção em geral"},
      {"4771701", "Comércio varejista de produtos farmacêuticos, sem manipulação de fórmulas"},
      {"4781400", "Comércio varejista de artigos do vestuário e acessórios"},
      {"4930202", "Transporte rodoviário de carga, exceto produtos perigosos e mudanças, intermunicipal, interestadual e internacional"},
      {"5611201", "Restaurantes e similares"},
      {"5611203", "Lanchonetes, casas de chá, de sucos e similares"},
      {"6201501", "Desenvolvimento de programas de computador sob encomenda"},
      {"6202300", "Desenvolvimento e licenciamento de programas de computador customizáveis"},
      {"6810202", "Aluguel de imóveis próprios"},
      {"6911701", "Serviços advocatícios"},
      {"6920601", "Atividades de contabilidade"},
      {"7020400", "Atividades de consultoria em gestão empresarial, exceto consultoria técnica específica"},
      {"7111100", "Serviços de arquitetura"},
      {"7112000", "Serviços de engenharia"},
      {"7319002", "Promoção de vendas"},
      {"8111700", "Serviços combinados para apoio a edifícios, exceto condomínios prediais"},
      {"8112500", "Condomínios prediais"},
      {"8121400", "Limpeza em prédios e em domicílios"},
      {"8219999", "Preparação de documentos e serviços especializados de apoio administrativo não especificados anteriormente"},
      {"8299799", "Outras atividades de serviços prestados principalmente às empresas não especificadas anteriormente"},
      {"8511200", "Educação infantil - creche"},
      {"8513900", "Ensino fundamental"},
      {"8599604", "Treinamento em desenvolvimento profissional e gerencial"},
      {"8630503", "Atividade médica ambulatorial restrita a consultas"},
      {"8630504", "Atividade odontológica"},
      {"9311500", "Gestão de instalações de esportes"},
      {"9313100", "Atividades de condicionamento físico"},
      {"9430800", "Atividades de associações de defesa de direitos sociais"},
      {"9491000", "Atividades de organizações religiosas ou filosóficas"},
      {"9602501", "Cabeleireiros, manicure e pedicure"},
  };
  // Wholesale, retail and manufacturing codes built from a list of goods fill
  // the table up to a few hundred entries, as the real one has.
  const char* bens[] = {
      "artigos de armarinho", "bebidas", "brinquedos", "café", "carnes", "cereais", "cosméticos",
      "couros", "eletrodomésticos", "embalagens", "equipamentos de informática", "ferragens",
      "ferramentas", "frutas", "laticínios", "livros", "madeira", "máquinas agrícolas",
      "medicamentos", "móveis", "papel", "peixes", "perfumes", "pneumáticos", "produtos de limpeza",
      "produtos químicos", "relógios", "roupas", "sementes", "tecidos", "tintas", "vidros",
      "artigos esportivos", "calçados", "chocolates", "colchões", "doces", "flores", "jóias",
      "louças", "materiais elétricos", "instrumentos musicais", "óculos", "plásticos", "sorvetes"};
  int i = 0;
  for (const char* bem : bens) {
    // Room for seven digits and the terminator. A pattern that produced more digits would be cut
    // short by snprintf.
    char codigo[8];
    // For "café", with i = 3, the five codes are 4613103, 4713503, 2121203, 3313303 and 7713703.
    // The last three digits contain i, so codes in the same series differ.
    std::snprintf(codigo, sizeof codigo, "46%02d%03d", 10 + i % 80, 100 + i);
    t.push_back({codigo, std::string("Comércio atacadista de ") + bem});
    std::snprintf(codigo, sizeof codigo, "47%02d%03d", 10 + i % 80, 500 + i);
    t.push_back({codigo, std::string("Comércio varejista de ") + bem});
    // The middle part grows by 7 for each item and has to stay within three digits: it reaches 408
    // at the last of the 45 goods, and would need a fourth digit from i = 129 on.
    std::snprintf(codigo, sizeof codigo, "2%03d%03d", 100 + i * 7, 200 + i);
    t.push_back({codigo, std::string("Fabricação de ") + bem});
    std::snprintf(codigo, sizeof codigo, "33%02d%03d", 10 + i % 80, 300 + i);
    t.push_back({codigo, std::string("Manutenção e reparação de equipamentos para ") + bem});
    std::snprintf(codigo, sizeof codigo, "77%02d%03d", 10 + i % 80, 700 + i);
    t.push_back({codigo, std::string("Aluguel de equipamentos para ") + bem});
    ++i;
  }
  return t;
}

// The legal natures the sample's companies have, and a few more.
std::vector<Codigo> tabela_naturezas() {
  // Must include the codes that firma gives to companies (2062, 2240, 2305 and 2135), so that each
  // company's nature can be looked up in Naturezas.zip.
  return {
      {"2046", "Sociedade Anônima Aberta"},
      {"2054", "Sociedade Anônima Fechada"},
      {"2062", "Sociedade Empresária Limitada"},
      {"2135", "Empresário (Individual)"},
      {"2143", "Cooperativa"},
      {"2240", "Sociedade Simples Limitada"},
      {"2305", "Empresa Individual de Responsabilidade Limitada (de Natureza Empresária)"},
      {"3999", "Associação Privada"},
  };
}

// Holds the padded codes that the company and partner records carry. The unpadded "5" that socios
// sometimes writes has no entry of its own and matches "05" only after padding.
std::vector<Codigo> tabela_qualificacoes() {
  return {
      {"00", "Não informada"},
      {"05", "Administrador"},
      {"08", "Conselheiro de Administração"},
      {"10", "Diretor"},
      {"16", "Presidente"},
      {"17", "Procurador"},
      {"20", "Sociedade Consorciada"},
      {"22", "Sócio"},
      {"28", "Sócio-Gerente"},
      {"29", "Sócio Incapaz ou Relat.Incapaz (exceto menor)"},
      {"30", "Sócio Menor (Assistido/Representado)"},
      {"31", "Sócio Ostensivo"},
      {"37", "Sócio Pessoa Jurídica Domiciliado no Exterior"},
      {"38", "Sócio Pessoa Física Residente ou Domiciliado no Exterior"},
      {"47", "Sócio Pessoa Física Residente no Brasil"},
      {"48", "Sócio Pessoa Jurídica Domiciliado no Brasil"},
      {"49", "Sócio-Administrador"},
      {"50", "Empresário"},
      {"54", "Fundador"},
      {"55", "Sócio Comanditado"},
      {"56", "Sócio Comanditário"},
      {"65", "Titular Pessoa Física Residente ou Domiciliado no Brasil"},
      {"70", "Administrador Residente ou Domiciliado no Exterior"},
      {"71", "Conselheiro de Administração Residente ou Domiciliado no Exterior"},
      {"72", "Diretor Residente ou Domiciliado no Exterior"},
      {"73", "Presidente Residente ou Domiciliado no Exterior"},
      {"74", "Sócio-Administrador Residente ou Domiciliado no Exterior"},
      {"75", "Fundador Residente ou Domiciliado no Exterior"},
  };
}

// RS municipalities (the register's own 4-digit codes).
const std::vector<Codigo>& municipios_rs() {
  // Built once, on the first call, and handed out by reference. The RS row of localidades copies
  // it, so a town added here reaches both the establishments and Municipios.zip.
  static const std::vector<Codigo> t = {
      {"8801", "PORTO ALEGRE"}, {"8599", "CAXIAS DO SUL"}, {"8791", "PELOTAS"},
      {"8589", "CANOAS"},       {"8843", "SANTA MARIA"},   {"8683", "GRAVATAI"},
      {"8771", "NOVO HAMBURGO"}, {"8877", "SAO LEOPOLDO"}, {"8789", "PASSO FUNDO"},
      {"8905", "VIAMAO"},       {"8817", "RIO GRANDE"},    {"8533", "ALVORADA"},
      {"8665", "ERECHIM"},      {"8741", "LAJEADO"},       {"8863", "SANTA CRUZ DO SUL"},
      {"8541", "BAGE"},          {"8555", "BENTO GONCALVES"},
      {"8703", "IJUI"},         {"8823", "SANTO ANGELO"},  {"8927", "URUGUAIANA"},
      {"8855", "SANTANA DO LIVRAMENTO"}, {"8615", "CACHOEIRINHA"}, {"8763", "MONTENEGRO"},
      {"8697", "GUAIBA"},       {"8887", "SAPUCAIA DO SUL"}, {"8597", "CAMPO BOM"},
      {"8869", "SANTO ANTONIO DA PATRULHA"}, {"8915", "TORRES"}, {"8925", "TRAMANDAI"},
      {"8655", "ESTEIO"},       {"8829", "SAO BORJA"},     {"8913", "VACARIA"},
      {"8581", "CAMAQUA"},      {"8573", "CACHOEIRA DO SUL"}, {"8583", "CARAZINHO"},
  };
  return t;
}

// Where an establishment is: a few real municipalities of each state and the
// state's postcode range, so that a company's city and postcode always belong
// to its state. The codes of the capitals and of RS are the register's own;
// the other codes are this sample's, unique in the table and within the
// state's block of register codes. "EX" is the register's abroad.
struct Localidades {
  const char* uf;
  std::uint64_t cep_min, cep_max;  // both 0: no postcode (abroad)
  // Must hold at least one town, since estabelecimentos indexes it with a draw modulo its size.
  std::vector<Codigo> municipios;
};

const std::vector<Localidades>& localidades() {
  // Needs a row for each state in UFS_PESOS. The postcodes are numbers, so those of SP that start
  // with 0 have seven digits here, from 1000000; the padding to eight is done when the field is
  // written.
  static const std::vector<Localidades> t = {
      {"AC", 69900000, 69999999, {{"0139", "RIO BRANCO"}, {"0107", "CRUZEIRO DO SUL"}, {"0155", "SENA MADUREIRA"}}},
      {"AL", 57000000, 57999999, {{"2785", "MACEIO"}, {"2735", "ARAPIRACA"}, {"2819", "PALMEIRA DOS INDIOS"}}},
      {"AM", 69000000, 69299999, {{"0255", "MANAUS"}, {"0217", "PARINTINS"}, {"0227", "ITACOATIARA"}}},
      {"AP", 68900000, 68999999, {{"0605", "MACAPA"}, {"0615", "SANTANA"}}},
      {"BA", 40000000, 48999999,
       {{"3849", "SALVADOR"}, {"3515", "FEIRA DE SANTANA"}, {"3965", "VITORIA DA CONQUISTA"}, {"3597", "ITABUNA"}}},
      {"CE", 60000000, 63999999,
       {{"1389", "FORTALEZA"}, {"1375", "CAUCAIA"}, {"1447", "JUAZEIRO DO NORTE"}, {"1499", "SOBRAL"}}},
      {"DF", 70000000, 72799999, {{"9701", "BRASILIA"}}},
      {"ES", 29000000, 29999999,
       {{"5705", "VITORIA"}, {"5703", "VILA VELHA"}, {"5693", "SERRA"}, {"5625", "CACHOEIRO DE ITAPEMIRIM"}}},
      {"GO", 74000000, 76799999,
       {{"9373", "GOIANIA"}, {"9221", "ANAPOLIS"}, {"9201", "APARECIDA DE GOIANIA"}, {"9571", "RIO VERDE"}}},
      {"MA", 65000000, 65999999, {{"0921", "SAO LUIS"}, {"0805", "IMPERATRIZ"}, {"0937", "TIMON"}}},
      {"MG", 30000000, 39999999,
       {{"4123", "BELO HORIZONTE"}, {"5403", "UBERLANDIA"}, {"4371", "CONTAGEM"}, {"4733", "JUIZ DE FORA"},
        {"4865", "MONTES CLAROS"}}},
      {"MS", 79000000, 79999999, {{"9051", "CAMPO GRANDE"}, {"9073", "DOURADOS"}, {"9161", "TRES LAGOAS"}}},
      {"MT", 78000000, 78899999,
       {{"9067", "CUIABA"}, {"9167", "VARZEA GRANDE"}, {"9071", "RONDONOPOLIS"}, {"9077", "SINOP"}}},
      {"PA", 66000000, 68899999,
       {{"0427", "BELEM"}, {"0415", "ANANINDEUA"}, {"0455", "SANTAREM"}, {"0465", "MARABA"}}},
      {"PB", 58000000, 58999999, {{"2051", "JOAO PESSOA"}, {"1981", "CAMPINA GRANDE"}, {"2155", "SANTA RITA"}}},
      {"PE", 50000000, 56999999,
       {{"2531", "RECIFE"}, {"2607", "JABOATAO DOS GUARARAPES"}, {"2491", "OLINDA"}, {"2429", "CARUARU"},
        {"2481", "PETROLINA"}}},
      {"PI", 64000000, 64999999, {{"1219", "TERESINA"}, {"1125", "PARNAIBA"}, {"1193", "PICOS"}}},
      {"PR", 80000000, 87999999,
       {{"7535", "CURITIBA"}, {"7565", "LONDRINA"}, {"7691", "MARINGA"}, {"7777", "PONTA GROSSA"},
        {"7493", "CASCAVEL"}, {"7563", "FOZ DO IGUACU"}}},
      {"RJ", 20000000, 28999999,
       {{"6001", "RIO DE JANEIRO"}, {"5865", "NITEROI"}, {"5833", "DUQUE DE CAXIAS"}, {"5869", "NOVA IGUACU"},
        {"5877", "PETROPOLIS"}}},
      {"RN", 59000000, 59999999, {{"1761", "NATAL"}, {"1779", "MOSSORO"}, {"1775", "PARNAMIRIM"}}},
      {"RO", 76800000, 76999999, {{"0003", "PORTO VELHO"}, {"0011", "JI-PARANA"}, {"0015", "ARIQUEMES"}}},
      {"RR", 69300000, 69399999, {{"0301", "BOA VISTA"}, {"0307", "RORAINOPOLIS"}}},
      {"RS", 90000000, 99999999, municipios_rs()},
      {"SC", 88000000, 89999999,
       {{"8105", "FLORIANOPOLIS"}, {"8179", "JOINVILLE"}, {"8047", "BLUMENAU"}, {"8327", "SAO JOSE"},
        {"8089", "CRICIUMA"}, {"8161", "ITAJAI"}, {"8081", "CHAPECO"}}},
      {"SE", 49000000, 49999999, {{"3105", "ARACAJU"}, {"3129", "NOSSA SENHORA DO SOCORRO"}, {"3135", "LAGARTO"}}},
      {"SP", 1000000, 19999999,
       {{"7107", "SAO PAULO"}, {"6291", "CAMPINAS"}, {"7071", "SANTOS"}, {"6477", "GUARULHOS"},
        {"6969", "RIBEIRAO PRETO"}, {"7099", "SAO JOSE DOS CAMPOS"}, {"7145", "SOROCABA"}, {"6789", "OSASCO"}}},
      {"TO", 77000000, 77999999, {{"9733", "PALMAS"}, {"9641", "ARAGUAINA"}, {"9661", "GURUPI"}}},
      {"EX", 0, 0, {{"9707", "EXTERIOR"}}},
  };
  return t;
}

// A plain search through the rows, cheap at this size. A state added to the weights without a row
// here ends in the exception instead of an address in the wrong place.
const Localidades& localidades_de(std::string_view uf) {
  for (const auto& l : localidades())
    if (uf == l.uf) return l;
  throw std::logic_error("UF sem municipios: " + std::string(uf));
}

struct UfPeso {
  const char* uf;
  unsigned peso;  // per ten thousand
  // A draw picks one of the three, so states with fewer area codes repeat them to fill the array.
  // In GO, 62 comes up twice as often as 64.
  const char* ddd[3];
};
// Shares of establishments by state, close to the register's.
const std::array<UfPeso, 28> UFS_PESOS = {{
    {"SP", 2400, {"11", "19", "16"}}, {"MG", 1100, {"31", "34", "35"}},
    {"RJ", 800, {"21", "22", "24"}},  {"RS", 900, {"51", "54", "53"}},
    {"PR", 700, {"41", "43", "44"}},  {"SC", 500, {"48", "47", "49"}},
    {"BA", 500, {"71", "73", "75"}},  {"GO", 350, {"62", "64", "62"}},
    {"PE", 300, {"81", "87", "81"}},  {"CE", 300, {"85", "88", "85"}},
    {"DF", 200, {"61", "61", "61"}},  {"ES", 200, {"27", "28", "27"}},
    {"PA", 200, {"91", "93", "94"}},  {"MT", 200, {"65", "66", "65"}},
    {"MS", 150, {"67", "67", "67"}},  {"MA", 150, {"98", "99", "98"}},
    {"PB", 120, {"83", "83", "83"}},  {"RN", 120, {"84", "84", "84"}},
    {"AM", 100, {"92", "97", "92"}},  {"AL", 100, {"82", "82", "82"}},
    {"PI", 100, {"86", "89", "86"}},  {"SE", 80, {"79", "79", "79"}},
    {"RO", 80, {"69", "69", "69"}},   {"TO", 70, {"63", "63", "63"}},
    {"AC", 30, {"68", "68", "68"}},   {"AP", 30, {"96", "96", "96"}},
    {"RR", 30, {"95", "95", "95"}},   {"EX", 10, {"", "", ""}},
}};

// ---------------------------------------------------------------------------
// Writing records: every field in double quotes, inner quotes doubled.

class Linha {
 public:
  // Appends straight to the caller's string, which must outlive this object. Nothing is closed by
  // the destructor, so each record has to end with fim.
  explicit Linha(std::string& saida) : s_(saida) {}
  // The separator goes before each field except the first, so no record ends in ";". The quotes
  // protect a ";" inside the value, and an inner quote is written twice: a"b becomes "a""b". Bytes
  // are copied by length, so a NUL passes through as well.
  Linha& campo(std::string_view v) {
    if (n_++ > 0) s_ += ';';
    s_ += '"';
    for (char c : v) {
      if (c == '"') s_ += '"';
      s_ += c;
    }
    s_ += '"';
    return *this;
  }
  Linha& vazio() { return campo({}); }
  void fim() { s_ += '\n'; }

 private:
  std::string& s_;
  int n_ = 0;
};

// The width is a minimum, not a limit: 7 at width 4 gives "0007", while a longer number is written
// whole. The buffer fits the 20 digits of the largest 64-bit value, and widths have to stay below
// its size.
void numero(std::string& s, std::uint64_t v, int largura) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*llu", largura, static_cast<unsigned long long>(v));
  s += buf;
}

std::string texto_numero(std::uint64_t v, int largura) {
  std::string s;
  numero(s, v, largura);
  return s;
}

// ---------------------------------------------------------------------------
// The sample

struct Opcoes {
  fs::path saida = "registro";
  // Counts establishments, not companies. The constructor of Amostra turns it into a number of
  // companies, leaving room for the branches.
  std::uint64_t por_arquivo = 20000;
  std::uint64_t semente = 20260914;
  int nivel = 6;
  // Companies of Estabelecimentos0 per company of any other file. In the real
  // register that file is about six times the others, so the company and
  // partner files, which hold every company, weigh more against the
  // establishments files a run reads.
  std::uint64_t fator_arquivo0 = 1;
  // Months after the one these options describe (--proximo-mes: 1).
  int mes = 0;
};

// Nothing here changes after construction, and records are not stored: each one is worked out
// again from its base index. That is what lets the tables be written in any order, or one file
// alone, and still agree about a company.
class Amostra {
 public:
  // Companies have 24 branches per 100 head offices on average, so 5/6 of the requested size comes
  // close to it: 20000 gives 16666 bases and about 20700 establishments. The floor of 20 bases
  // leaves room in a tiny sample for ten planted companies, the last at offset 19.
  explicit Amostra(const Opcoes& op)
      : op_(op), bases_por_arquivo_(std::max<std::uint64_t>(20, op.por_arquivo * 5 / 6)) {
    for (const auto& c : tabela_cnaes()) {
      std::string cod = c.codigo;
      bool seguranca = layout_seguranca(cod);
      // Divisions 41 to 43 are construction, so 4120400 counts and 4511101 does not. What is
      // neither security nor construction also supplies the secondary activities, so a company
      // never gets a security code by that route.
      bool construcao = cod[0] == '4' && cod[1] >= '1' && cod[1] <= '3';
      if (!seguranca && !construcao) outros_cnaes_.push_back(cod);
      if (construcao) construcao_.push_back(cod);
    }
    // The gold bases sit among the first records of Estabelecimentos1.
    std::uint64_t passo = std::min<std::uint64_t>(37, bases_por_arquivo_ / 10);
    // The gold table must have exactly ten entries. More would run past the two arrays, and a slot
    // left at 0 would make ouro take base 0 for a gold company.
    for (std::size_t g = 0; g < prospeccao::layout::AMOSTRA_OURO.size(); ++g) {
      // With the default size the step is 37, so gold company 2 sits at offset 75 of the file.
      ouro_indice_[g] = inicio_arquivo(1) + 1 + g * passo;
      ouro_base_[g] = std::stoull(prospeccao::layout::AMOSTRA_OURO[g].cnpj.substr(0, 8));
    }
  }

  // The start of a file 10 that does not exist is the end of file 9. With M bases per file and a
  // factor of 6 for file 0, that is 15 * M.
  std::uint64_t total_bases() const { return inicio_arquivo(10); }
  // Companies opened in the months after the first, in each establishments
  // file; their indexes follow every base of the first month.
  std::uint64_t novas_por_arquivo() const {
    // One new company for each hundred bases, at least 2, per month elapsed: 166 per file at the
    // default size. In the first month it is 0.
    return op_.mes <= 0 ? 0
                        : std::max<std::uint64_t>(2, bases_por_arquivo_ / 100) *
                              static_cast<std::uint64_t>(op_.mes);
  }
  std::uint64_t total_com_novas() const { return total_bases() + 10 * novas_por_arquivo(); }
  // False for every index in the first month, when the range is empty. arquivo_estab relies on
  // this, because it divides by novas_por_arquivo only for new companies.
  bool nova(std::uint64_t b) const { return b >= total_bases() && b < total_com_novas(); }
  // The first index of the new companies of establishments file `k`.
  std::uint64_t inicio_novas(int k) const {
    // New companies are laid out file after file behind the old ones. Asking for k + 1 gives the
    // end of file k's range, also for the last file.
    return total_bases() + static_cast<std::uint64_t>(k) * novas_por_arquivo();
  }
  // The first base index of establishments file `k` (0 to 10).
  std::uint64_t inicio_arquivo(int k) const {
    // File 0 takes as many blocks as the factor says and each other file takes one. With a factor
    // of 6 and 16666 bases per block, file 1 starts at 99996 and file 2 at 116662.
    return k == 0 ? 0 : (op_.fator_arquivo0 + static_cast<std::uint64_t>(k) - 1) * bases_por_arquivo_;
  }
  const Textos& textos() const { return tx_; }

  // The gold entry planted at base index `b`, or -1.
  int ouro(std::uint64_t b) const {
    for (std::size_t g = 0; g < ouro_indice_.size(); ++g)
      if (ouro_indice_[g] == b) return static_cast<int>(g);
    return -1;
  }

  // The 8-digit base of index `b`: a bijection of the indexes onto 0..10^8-1,
  // with the gold bases swapped in at their planted indexes.
  std::uint64_t base(std::uint64_t b) const {
    // A planted index gives its gold number at once. Any other index is scattered by espalhar, and
    // if that lands on a gold number, it takes the number the planted index would have had, which
    // nobody else uses. The replacement may be a gold number too, hence the repeated rounds.
    // Numbers are distinct only for indexes below 10^8.
    int g = ouro(b);
    if (g >= 0) return ouro_base_[g];
    std::uint64_t v = espalhar(b);
    for (int voltas = 0; voltas < 16; ++voltas) {
      bool colide = false;
      for (std::size_t k = 0; k < ouro_base_.size(); ++k)
        if (ouro_base_[k] == v) {
          v = espalhar(ouro_indice_[k]);
          colide = true;
        }
      if (!colide) break;
    }
    return v;
  }

  // The base as the tables write it: 8 digits, or for a new company 8
  // characters with letters (two digits, three letters, three digits).
  std::string base_texto(std::uint64_t b) const {
    // Old companies keep their numeric base in both months, so their records can be matched. The
    // letters in the middle of a new base keep it from equalling any numeric one.
    if (!nova(b)) return texto_numero(base(b), 8);
    std::uint64_t n = misturar(op_.semente * 31 + b);
    std::string t = texto_numero(n % 100, 2);
    n /= 100;
    // Takes base-26 digits from the lowest up: a remaining value of 27 gives "BBA".
    for (int i = 0; i < 3; ++i, n /= 26) t += static_cast<char>('A' + n % 26);
    t += texto_numero(b % 1000, 3);
    return t;
  }

  // The inverse of inicio_arquivo and inicio_novas: from an index back to the file whose range
  // holds it. The three must change together, or companies would be linked to the wrong files.
  int arquivo_estab(std::uint64_t b) const {
    if (nova(b)) return static_cast<int>((b - total_bases()) / novas_por_arquivo());
    if (b < inicio_arquivo(1)) return 0;
    return 1 + static_cast<int>((b - inicio_arquivo(1)) / bases_por_arquivo_);
  }
  // Adds 1 to 9 to the establishments file, modulo 10, so the company record is never in the file
  // of the same number. From file 4, a remainder of 8 leads to file 3 and a remainder of 0 to file
  // 5.
  int arquivo_empresa(std::uint64_t b) const {
    return (arquivo_estab(b) + 1 + static_cast<int>(misturar(op_.semente ^ b * 3 + 1) % 9)) % 10;
  }
  // The same rule with another multiplier, so the partner file is chosen apart from the company
  // file. The two may still coincide.
  int arquivo_socio(std::uint64_t b) const {
    return (arquivo_estab(b) + 1 + static_cast<int>(misturar(op_.semente ^ b * 5 + 2) % 9)) % 10;
  }

  // Returns a generator at the start of its sequence on each call. Two calls with the same base
  // and table therefore give the same draws, which perfil and firma use to repeat facts without
  // storing them.
  Aleatorio gerador(std::uint64_t b, Tabela t) const {
    return Aleatorio(misturar(op_.semente * 0x100000001B3ull + b * 8 + t));
  }

  // Per-base facts that more than one table needs.
  struct Perfil {
    // A security firm has neither of the other flags. Construction and individual can both be set:
    // razao then writes the owner's name, while the activity code is still a construction one.
    bool seguranca = false, construcao = false, individual = false;
  };
  // Called by each table writer, and has to give them the same answer, so it draws from a stream
  // of its own and not from the caller's.
  Perfil perfil(std::uint64_t b) const {
    Aleatorio r = gerador(b, T_ARQUIVO);
    Perfil p;
    if (nova(b)) {  // half of the new companies are security firms (of RS)
      p.seguranca = r.chance(500);
      p.individual = !p.seguranca && r.chance(300);
      return p;
    }
    // Of a thousand, 0 to 99 are security firms and 100 to 219 construction. Three in ten of those
    // that are not security firms are individual. Gold bases are security firms whatever the draw
    // says.
    unsigned x = static_cast<unsigned>(r.ate(1000));
    p.seguranca = ouro(b) >= 0 || x < 100;
    p.construcao = !p.seguranca && x < 220;
    p.individual = !p.seguranca && r.chance(300);
    return p;
  }

  // What the month did to an establishment of the first month: closed (its
  // head office dated in the new month) or a new phone.
  struct Mudanca {
    // At most one of the two is set. They say what was drawn for the base: estabelecimentos
    // applies the closing only to a head office that was active, so fewer close than are marked.
    bool fechou = false, novo_telefone = false;
  };
  // Uses the stream reserved for the month, so asking about changes moves none of the other draws.
  // New companies and the first month get no change.
  Mudanca mudanca(std::uint64_t b) const {
    Mudanca m;
    if (op_.mes <= 0 || nova(b)) return m;
    Aleatorio r = gerador(b, T_MES);
    m.fechou = r.chance(100);
    m.novo_telefone = !m.fechou && r.chance(150);
    return m;
  }
  // A day of the month the options describe, "AAAAMMDD".
  std::string dia_do_mes(unsigned dia) const {
    // With one month elapsed this is 10, so day 5 gives "20261005". With four it is 13, which the
    // next two lines turn into January 2027.
    unsigned mes = 9 + static_cast<unsigned>(op_.mes);  // the first month is September 2026
    unsigned ano = 2026 + (mes - 1) / 12;
    mes = (mes - 1) % 12 + 1;
    return std::to_string(ano) + texto_numero(mes, 2) + texto_numero(dia, 2);
  }

  // The company facts the tax-regime table needs, drawn as empresa draws
  // them (the same generator, in the same order).
  struct Firma {
    bool aspas = false;
    std::string porte, capital, natureza;
  };
  // Draws from the caller's generator and leaves it advanced, because empresa goes on drawing from
  // it afterwards. The form without a generator starts a new one and reaches the same result.
  Firma firma(std::uint64_t b, Aleatorio& r) const;
  Firma firma(std::uint64_t b) const {
    Aleatorio r = gerador(b, T_EMPRESA);
    return firma(b, r);
  }

  void estabelecimentos(std::uint64_t b, std::string& s) const;
  void empresa(std::uint64_t b, std::string& s) const;
  void socios(std::uint64_t b, std::string& s) const;
  void simples(std::uint64_t b, std::string& s) const;

  // One given name and one or two surnames, the second in half of the cases. The number of draws
  // varies with that, so a caller's later draws depend on the name made here.
  std::string nome_pessoa(Aleatorio& r) const {
    std::string n = r.um(tx_.nomes);
    n += ' ';
    n += r.um(tx_.sobrenomes);
    if (r.chance(500)) {
      n += ' ';
      n += r.um(tx_.sobrenomes);
    }
    return n;
  }

  // The name comes from its own stream, so the company table and a partner record that cites the
  // company get the same text. Gold names are kept in UTF-8 in the layout header and are converted
  // here, unlike the lists, which are already Latin-1.
  std::string razao(std::uint64_t b) const {
    Aleatorio r = gerador(b, T_RAZAO);
    Perfil p = perfil(b);
    int g = ouro(b);
    if (g >= 0) return latin1(prospeccao::layout::AMOSTRA_OURO[g].nome) + " LTDA";
    if (p.individual) {
      // Individual entrepreneurs: the owner's name followed by the CPF digits.
      return nome_pessoa(r) + " " + texto_numero(r.ate(100000000000ull), 11);
    }
    // The trade word follows the company's profile, so a security firm can be told by its name as
    // well as by its activity code.
    std::string n = r.um(tx_.palavras);
    n += ' ';
    if (p.seguranca)
      n += r.um(tx_.ramos_seguranca);
    else if (p.construcao)
      n += r.um(tx_.ramos_construcao);
    else
      n += r.um(tx_.ramos);
    static const std::array<const char*, 5> sufixos = {" LTDA", " LTDA", " EIRELI", " S.A.",
                                                       " LTDA - ME"};
    n += r.um(sufixos);
    return n;
  }

 private:
  // Asks the layout header instead of keeping a list here, so the split between security and other
  // codes follows the header's set.
  static bool layout_seguranca(const std::string& c) {
    return prospeccao::layout::CNAES_SEGURANCA.contem(c);
  }
  // Neighbouring indexes land 48271 apart: 0 gives 12345678 and 1 gives 12393949. Because 48271
  // has no factor in common with 10^8, two indexes below 10^8 never meet. Another multiplier must
  // also be odd and not end in 5.
  static std::uint64_t espalhar(std::uint64_t b) {
    return (b * 48271ull + 12345678ull) % 100000000ull;
  }

  Opcoes op_;
  std::uint64_t bases_por_arquivo_;
  Textos tx_;
  std::vector<std::string> outros_cnaes_, construcao_;
  std::array<std::uint64_t, 10> ouro_indice_{}, ouro_base_{};
};

// CNPJ check digits (the register's data carries valid ones).
std::string data(Aleatorio& r, int ano_min) {
  // About 2% of the dates are "0" and 1% are eight zeros, two ways of writing no date. The others
  // fall between ano_min and 2025, with days up to 28 so that each date exists in its month. The
  // number of draws depends on which form comes out.
  if (r.chance(20)) return "0";
  if (r.chance(10)) return "00000000";
  std::string s;
  numero(s, static_cast<std::uint64_t>(ano_min) + r.ate(2026 - ano_min), 4);
  numero(s, 1 + r.ate(12), 2);
  numero(s, 1 + r.ate(28), 2);
  return s;
}

// Writes the head office and then the branches of one company, all from one stream. Values that
// the month or the gold sample replaces are as a rule drawn first and then overwritten, because
// skipping a draw would change the fields after it. State and main activity are chosen once and
// shared by the branches; addresses and contacts are drawn for each.
void Amostra::estabelecimentos(std::uint64_t b, std::string& s) const {
  Aleatorio r = gerador(b, T_ESTAB);
  const Perfil p = perfil(b);
  const int g = ouro(b);
  const std::string base = base_texto(b);
  const bool recente = nova(b);
  const Mudanca mudou = mudanca(b);

  // State, by the register's shares.
  unsigned x = static_cast<unsigned>(r.ate(10000)), acc = 0;
  // Walks the running total of the weights until it passes the draw: 2399 is SP and 2400 is MG.
  // The weights add up to 9820, so draws from there to 9999 match no row and keep this starting
  // value, SP.
  const UfPeso* uf = &UFS_PESOS[0];
  for (const auto& u : UFS_PESOS) {
    acc += u.peso;
    if (x < acc) {
      uf = &u;
      break;
    }
  }
  // Index 3 is the RS row, so the order of the first four weights must be kept. The drawn state is
  // replaced, not skipped.
  if (g >= 0 || (recente && p.seguranca)) uf = &UFS_PESOS[3];  // RS

  std::string cnae;
  if (g >= 0) {
    cnae = g % 3 == 2 ? "8012900" : "8011101";
  } else if (p.seguranca) {
    // Half of the security firms get the first code, and the other three get 10, 25 and 15 in a
    // hundred.
    unsigned y = static_cast<unsigned>(r.ate(100));
    cnae = y < 50 ? "8011101" : y < 60 ? "8012900" : y < 85 ? "8020001" : "8020002";
  } else if (p.construcao) {
    cnae = r.um(construcao_);
  } else {
    cnae = r.um(outros_cnaes_);
  }
  std::string fantasia_empresa;
  if (g >= 0) {
    fantasia_empresa = latin1(prospeccao::layout::AMOSTRA_OURO[g].nome);
  } else if (!r.chance(350)) {
    fantasia_empresa = r.um(tx_.palavras);
    fantasia_empresa += ' ';
    fantasia_empresa += p.seguranca ? r.um(tx_.ramos_seguranca) : r.um(tx_.ramos);
    if (r.chance(5)) fantasia_empresa += ";FILIAL";        // ";" inside a field
    // These quotes belong to the value. Linha doubles them and adds its own, so the file shows
    // three in a row at each end.
    if (r.chance(5)) fantasia_empresa = "\"" + fantasia_empresa + "\"";  // doubled quotes
  }

  unsigned filiais = 0;
  if (g < 0) {
    unsigned y = static_cast<unsigned>(r.ate(100));
    // In a hundred companies, 86 have no branch, 8 have one, 4 have two and 2 have four.
    filiais = y < 86 ? 0 : y < 94 ? 1 : y < 98 ? 2 : 4;
  }
  if (recente) filiais = 0;
  for (unsigned e = 0; e <= filiais; ++e) {
    const bool matriz = e == 0;
    // Position 0 is the head office, numbered "0001"; branches follow from "0002".
    std::string ordem = texto_numero(e + 1, 4);
    // The check digits cover the base and the branch number, so they are computed again for each
    // establishment. They accept the letters of a new base too.
    std::string dv = prospeccao::digitos_verificadores_cnpj(base + ordem);
    if (g >= 0) dv = prospeccao::layout::AMOSTRA_OURO[g].cnpj.substr(12, 2);
    std::string situacao;
    if (g >= 0) {
      situacao = "02";
    } else {
      unsigned y = static_cast<unsigned>(r.ate(100));
      // Of a hundred, 52 are active ("02"), 33 closed ("08"), and 8, 5 and 2 get the remaining
      // codes.
      situacao = y < 52 ? "02" : y < 85 ? "08" : y < 93 ? "04" : y < 98 ? "03" : "01";
    }
    // Decided here but applied after the municipality. It does not depend on the month, so the
    // same records are short in both samples.
    const bool curto = g < 0 && r.chance(2);  // a record cut short
    std::string data_situacao = data(r, 1995);
    // A company opened this month is active since its start; a head office
    // that closed this month is dated in it.
    if (recente) situacao = "02", data_situacao = dia_do_mes(5);
    // Applies to the head office alone and only if it was active; one that was already closed
    // keeps its old date. It has to come before the fields are written, since the reason code
    // further down is taken from the final status.
    if (matriz && mudou.fechou && situacao == "02") situacao = "08", data_situacao = dia_do_mes(3);
    Linha l(s);
    l.campo(base).campo(ordem).campo(dv).campo(matriz ? "1" : "2");
    l.campo(matriz ? fantasia_empresa : std::string());
    l.campo(situacao).campo(data_situacao);
    l.campo(situacao == "02" ? "00" : situacao == "08" ? "01" : "63");
    l.vazio().vazio();  // foreign city, country
    // Drawn for a new company too, even though the next line replaces it, to keep to the same
    // sequence of draws.
    std::string inicio = data(r, 1970);
    if (recente) inicio = dia_do_mes(5);
    l.campo(inicio).campo(cnae);
    std::string secundarias;
    // Zero to three codes in a single field, separated by commas. The same code can come up twice.
    for (unsigned k = static_cast<unsigned>(r.ate(4)); k > 0; --k) {
      if (!secundarias.empty()) secundarias += ',';
      secundarias += r.um(outros_cnaes_);
    }
    l.campo(secundarias);
    l.campo(r.chance(30) ? std::string() : r.um(tx_.tipos_logradouro));
    l.campo(r.um(tx_.logradouros));
    l.campo(r.chance(50) ? std::string("S/N") : std::to_string(1 + r.ate(3000)));
    std::string compl_;
    if (r.chance(400)) compl_ = r.um(tx_.complementos);
    if (r.chance(10)) compl_ = "SALA 1;2";                   // ";" inside a field
    // The length is given because a plain C string would end at the NUL. The space after \0
    // matters as well: "\03" would be read as one character.
    if (r.chance(1)) compl_ = std::string("LOJA\0 3", 7);    // NUL byte, as in real files
    l.campo(compl_);
    l.campo(r.um(tx_.bairros));
    // The same draws as ever (postcode, lost zero, municipality), so every
    // other field of the sample stays what it was.
    const Localidades& lugar = localidades_de(uf->uf);
    // Abroad both limits are 0, so the range has size 1. The draw still happens and gives 0, which
    // keeps the sequence aligned with the other states.
    std::uint64_t cep = lugar.cep_min + r.ate(lugar.cep_max - lugar.cep_min + 1);
    const bool sem_zero = r.chance(1);  // a lost leading zero
    // Without padding, 1310100 stays at seven digits instead of "01310100". Only SP has postcodes
    // below 10000000, so elsewhere the lost zero changes nothing.
    l.campo(lugar.cep_max == 0 ? std::string() : sem_zero ? std::to_string(cep) : texto_numero(cep, 8));
    l.campo(uf->uf);
    l.campo(lugar.municipios[r.ate(lugar.municipios.size())].codigo);
    // Such a record ends with 22 fields instead of the usual 30, so a reader meets a line with
    // missing columns.
    if (curto) {  // stops after the first phone's area code
      l.campo(uf->ddd[r.ate(3)]);
      l.fim();
      continue;
    }
    bool tem1 = !r.chance(100), tem2 = r.chance(300);
    std::string ddd = uf->ddd[r.ate(3)];
    // Numbers go from 30000000 to 99999998, so they have eight digits without padding. One area
    // code is drawn and used for both phones.
    std::string fone1 = tem1 ? texto_numero(30000000 + r.ate(69999999), 8) : std::string();
    if (matriz && mudou.novo_telefone) {
      // The new number comes from the month's generator and not from r, so the second phone and
      // the e-mail stay as they were in the month before.
      Aleatorio m = gerador(b, T_MES);
      fone1 = texto_numero(30000000 + m.ate(69999999), 8);
      tem1 = true;
    }
    l.campo(tem1 ? ddd : std::string()).campo(fone1);
    l.campo(tem2 ? ddd : std::string()).campo(tem2 ? texto_numero(30000000 + r.ate(69999999), 8)
                                                   : std::string());
    l.vazio().vazio();  // fax
    std::string email;
    if (r.chance(400)) {
      static const std::array<const char*, 4> contas = {"CONTATO", "Financeiro", "adm", "COMERCIAL"};
      static const std::array<const char*, 3> dominios = {"@GMAIL.COM", "@empresa.com.br",
                                                          "@Terra.com.br"};
      email = std::string(r.um(contas)) + texto_numero(b % 1000, 3) + r.um(dominios);
    }
    l.campo(email).vazio().vazio();
    l.fim();
  }
}

namespace {
// Three of the five entries are 2062, so limited companies make up about 60% of those that are not
// individual.
const std::array<const char*, 5> NATUREZAS = {"2062", "2062", "2062", "2305", "2240"};
}

// The order of these draws is fixed, because simples repeats them through the other form and must
// reach the same size and nature that empresa wrote.
Amostra::Firma Amostra::firma(std::uint64_t b, Aleatorio& r) const {
  const Perfil p = perfil(b);
  const int g = ouro(b);
  Firma f;
  f.aspas = g < 0 && r.chance(2);
  if (g >= 0) {
    f.porte = g % 2 == 0 ? "03" : "05";
  } else {
    unsigned y = static_cast<unsigned>(r.ate(100));
    // Halving leaves 0 to 49, which is below the 55 tested next, so an individual firm comes out
    // with size "01".
    if (p.individual) y = y / 2;  // individual firms are mostly micro
    f.porte = y < 55 ? "01" : y < 70 ? "03" : y < 95 ? "05" : "00";
  }
  // A new security firm has the sizes a default search takes.
  if (nova(b) && p.seguranca && f.porte != "03" && f.porte != "05") f.porte = "03";
  // Whole thousands from 1000 to 500000, with a decimal comma.
  f.capital = std::to_string((1 + r.ate(500)) * 1000) + ",00";
  f.natureza = p.individual ? "2135" : r.um(NATUREZAS);
  return f;
}

void Amostra::empresa(std::uint64_t b, std::string& s) const {
  Aleatorio r = gerador(b, T_EMPRESA);
  const Perfil p = perfil(b);
  const int g = ouro(b);
  const std::string base = base_texto(b);
  // Has to be the first use of r. A draw before it would separate this company's facts from those
  // that simples works out.
  const Firma f = firma(b, r);
  std::string nome = razao(b);
  if (f.aspas) nome = "COMERCIAL \"" + nome + "\"";  // doubled quotes in a name
  // Writes one record of seven fields, the last one empty. It is a function because the same
  // company may be written twice, with only the nature and the size changing.
  auto escrever = [&](const std::string& natureza, const std::string& pt) {
    Linha l(s);
    l.campo(base).campo(nome).campo(natureza);
    l.campo(p.individual ? "50" : "49").campo(f.capital).campo(pt).vazio();
    l.fim();
  };
  escrever(f.natureza, f.porte);
  // Now and then a second record of the same base: only the first counts.
  if (g < 0 && r.chance(1)) {
    std::string natureza = p.individual ? "2135" : r.um(NATUREZAS);
    // The second record gets a different size on purpose, so a reader that kept the last record
    // instead of the first would show a different result.
    escrever(natureza, f.porte == "01" ? "05" : "01");
  }
}

// One row for each company that ever opted in (a base absent never did):
// most individual entrepreneurs in the MEI (and so in the Simples), many
// micro and small companies in the Simples, some of them excluded since;
// half of the gold sample in the Simples.
void Amostra::simples(std::uint64_t b, std::string& s) const {
  // Most of the work is deciding whether there is a row at all. The company facts are worked out
  // again with firma, since this table is written before the company files and nothing is kept
  // between them.
  Aleatorio r = gerador(b, T_SIMPLES);
  const Firma f = firma(b);
  const int g = ouro(b);
  bool simples = false, mei = false, excluida = false;
  if (g >= 0) {
    simples = g % 2 == 0;
  } else if (f.natureza == "2135") {
    // 70% are in the MEI, and half of the others in the Simples alone, so about 85% of individual
    // entrepreneurs get a row.
    mei = r.chance(700);
    simples = mei || r.chance(500);
  } else if (f.porte == "01" || f.porte == "03") {
    simples = r.chance(450);
    excluida = simples && r.chance(120);
  }
  if (!simples) return;
  std::string opcao = data(r, 2007), exclusao = excluida ? data(r, 2015) : std::string("00000000");
  // A row means that the company opted in, so the two empty forms of a date are replaced by a
  // fixed one.
  if (opcao == "0" || opcao == "00000000") opcao = "20180101";
  Linha l(s);
  // An excluded company keeps its row, with "N" and an exclusion date. Eight zeros stand for no
  // date.
  l.campo(base_texto(b)).campo(excluida ? "N" : "S").campo(opcao).campo(exclusao);
  l.campo(mei ? "S" : "N").campo(mei ? opcao : std::string("00000000")).campo("00000000");
  l.fim();
}

// Writes zero to four partners of one company. Being drawn from its own stream, the list is the
// same whether or not the other tables are written.
void Amostra::socios(std::uint64_t b, std::string& s) const {
  Aleatorio r = gerador(b, T_SOCIO);
  const Perfil p = perfil(b);
  const int g = ouro(b);
  const std::string base = base_texto(b);
  unsigned quantos;
  if (g >= 0) {
    quantos = 2;
  } else if (p.individual) {
    quantos = r.chance(300) ? 1 : 0;
  } else {
    unsigned y = static_cast<unsigned>(r.ate(100));
    // Of a hundred companies, 15 have no partner, 35 have one, 30 two, 12 three and 8 four.
    quantos = y < 15 ? 0 : y < 50 ? 1 : y < 80 ? 2 : y < 92 ? 3 : 4;
  }
  for (unsigned k = 0; k < quantos; ++k) {
    std::string qual;
    if (g >= 0) {
      qual = k == 0 ? "22" : "49";  // a plain partner first, then the administrator
    } else {
      unsigned y = static_cast<unsigned>(r.ate(1000));
      // Thresholds per thousand: below 500 is "49", so half of the partners are administrators
      // with that code. The narrow band from 650 to 654 gives the unpadded one.
      qual = y < 500   ? "49"
             : y < 600 ? "05"
             : y < 620 ? "10"
             : y < 630 ? "16"
             : y < 650 ? "28"
             : y < 655 ? "5"  // an unpadded code, as seen in the files
             : y < 900 ? "22"
             : y < 930 ? "37"
             : y < 950 ? "38"
                       : "65";
    }
    const bool pj = g < 0 && r.chance(80);
    // Flipping these bits always leads to another index, so a company never appears as its own
    // partner through it. The name is the one razao gives for that index, and takes no draw from
    // r.
    std::string nome = pj ? razao(b ^ 0x5A5A5) : nome_pessoa(r);
    if (g < 0 && r.chance(3)) nome.clear();  // a partner without a name
    Linha l(s);
    l.campo(base).campo(pj ? "1" : "2").campo(nome);
    // A company partner has 14 random digits, not the number of the company whose name it shows. A
    // person has six digits between asterisks, 11 characters in all.
    l.campo(pj ? texto_numero(r.ate(100000000000000ull), 14)
               : "***" + texto_numero(r.ate(1000000), 6) + "**");
    // Two draws in one chain of calls: C++17 evaluates the argument of an earlier call in the
    // chain before that of a later one, so the date is drawn first.
    l.campo(qual).campo(data(r, 1990)).campo(r.chance(20) ? "105" : "");
    l.campo("***000000**").vazio().campo("00").campo(std::to_string(1 + r.ate(9)));
    l.fim();
  }
}

// ---------------------------------------------------------------------------
// Member sources: the text is produced as libzip asks for it.

class Produtor {
 public:
  // Lets escrever_zip treat the fixed tables and the generated ones alike, one chunk of text at a
  // time.
  virtual ~Produtor() = default;
  // Has to be called before the first mais, and must bring the text back to its very beginning: a
  // second pass has to give the same bytes as the first.
  virtual void reiniciar() = 0;
  // Appends some records; false once everything was written.
  virtual bool mais(std::string& s) = 0;
};

// Walks the base indexes and calls one of the writers of Amostra for each that the filter accepts.
// The writer is a member pointer, so the four large tables share this class. A null filter accepts
// every base.
class ProdutorBases : public Produtor {
 public:
  using Escrever = void (Amostra::*)(std::uint64_t, std::string&) const;
  using Filtro = bool (*)(const Amostra&, std::uint64_t, int);
  // Bases [ini, fim), then [ini2, fim2) (the companies new in the month).
  ProdutorBases(const Amostra& a, std::uint64_t ini, std::uint64_t fim, Escrever e, Filtro f,
                int arquivo, std::uint64_t ini2 = 0, std::uint64_t fim2 = 0)
      : a_(a), faixas_{{{ini, fim}, {ini2, fim2}}}, escrever_(e), filtro_(f), arquivo_(arquivo) {}
  void reiniciar() override {
    faixa_ = 0;
    b_ = faixas_[0].first;
  }
  bool mais(std::string& s) override {
    // Stops at the first record that passes 64 KiB, so a chunk runs over by at most the records of
    // one base. A chunk can also end with little or nothing added, if the filter refuses the last
    // bases.
    std::size_t alvo = s.size() + (std::size_t{64} << 10);
    while (s.size() < alvo && restam()) {
      // A refused base costs only the computation of its file number, but each company and partner
      // file still walks through all the bases.
      if (filtro_ == nullptr || filtro_(a_, b_, arquivo_)) (a_.*escrever_)(b_, s);
      ++b_;
    }
    // Text may have been added even when this is false, so the caller has to use the string before
    // it stops.
    return restam();
  }

 private:
  // Moves to the next range once one is done; false after the last.
  bool restam() {
    // A loop and not a single test, so an empty range is passed over: the default second range is
    // empty, and so is that of new companies in the first month. Calling it again without moving
    // b_ changes nothing.
    while (faixa_ < faixas_.size() && b_ >= faixas_[faixa_].second)
      if (++faixa_ < faixas_.size()) b_ = faixas_[faixa_].first;
    return faixa_ < faixas_.size();
  }
  // Only a reference, so the sample must outlive the producer.
  const Amostra& a_;
  std::array<std::pair<std::uint64_t, std::uint64_t>, 2> faixas_;
  std::size_t faixa_ = 0;
  std::uint64_t b_ = 0;
  Escrever escrever_;
  Filtro filtro_;
  int arquivo_;
};

// These tables are small, so the whole text is made in one call and the answer is false at once.
// Descriptions are converted to Latin-1 here, because the tables are kept in UTF-8.
class ProdutorTabela : public Produtor {
 public:
  explicit ProdutorTabela(std::vector<Codigo> t) : t_(std::move(t)) {}
  // Without this, a second pass over the source would find the table already delivered and give an
  // empty member.
  void reiniciar() override { feito_ = false; }
  bool mais(std::string& s) override {
    if (!feito_)
      for (const auto& c : t_) {
        Linha l(s);
        l.campo(latin1(c.codigo)).campo(latin1(c.descricao));
        l.fim();
      }
    feito_ = true;
    return false;
  }

 private:
  std::vector<Codigo> t_;
  bool feito_ = false;
};

// What the callback needs between calls. The bytes of pendente before lido were already handed
// over; the rest waits for the next read. libzip holds a bare pointer to this object, so it must
// stay in place until the archive is closed.
struct Fonte {
  Produtor* produtor;
  std::string pendente;
  std::size_t lido = 0;
  bool acabou = false;
  zip_error_t erro;
};

// libzip calls this with one command at a time, and the meaning of buf and len depends on the
// command. A negative result tells it to ask for the error with ZIP_SOURCE_ERROR.
zip_int64_t callback(void* dados, void* buf, zip_uint64_t len, zip_source_cmd_t cmd) {
  Fonte& f = *static_cast<Fonte*>(dados);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // Opening starts everything over, including the producer, so text left from an earlier pass
      // cannot get into the new one.
      f.produtor->reiniciar();
      f.pendente.clear();
      f.lido = 0;
      f.acabou = false;
      return 0;
    case ZIP_SOURCE_READ: {
      // Asks for more text until the request can be met or the producer is done. With 5600 bytes
      // left and 8192 wanted, the part already read is dropped and another chunk is added behind
      // the 5600. Dropping it is what keeps the buffer from growing with the file.
      while (f.pendente.size() - f.lido < len && !f.acabou) {
        f.pendente.erase(0, f.lido);
        f.lido = 0;
        f.acabou = !f.produtor->mais(f.pendente);
      }
      // Shorter than the request only once the text has ended. After that it is 0, which libzip
      // takes as the end of the data.
      std::size_t n = std::min<std::size_t>(len, f.pendente.size() - f.lido);
      std::memcpy(buf, f.pendente.data() + f.lido, n);
      f.lido += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(buf);
      zip_stat_init(st);
      // Only the time is declared. The size is left out because it is not known until the whole
      // text has been produced.
      st->valid |= ZIP_STAT_MTIME;
      st->mtime = 1789300800;  // a fixed time keeps the archives byte-identical
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f.erro, buf, len);
    // There is nothing to release, because the state belongs to escrever_zip and not to the
    // source.
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // This list has to match the cases above, as libzip goes by it to know what the source can
      // do. The -1 ends the argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            -1);
    default:
      zip_error_set(&f.erro, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Writes `arquivo` holding one member `membro` made by `produtor`.
void escrever_zip(const fs::path& arquivo, const std::string& membro, Produtor& produtor,
                  int nivel) {
  // The archive is written under a temporary name and renamed at the end, so a run that fails
  // leaves an archive from an earlier run untouched.
  fs::path temporario = arquivo;
  temporario += ".tmp";
  fs::remove(temporario);
  int codigo = 0;
  zip_t* z = zip_open(temporario.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &codigo);
  if (z == nullptr) throw std::runtime_error("não foi possível criar " + temporario.string());
  Fonte f{&produtor, {}, 0, false, {}};
  zip_error_init(&f.erro);
  zip_error_t erro;
  zip_error_init(&erro);
  // The source keeps the address of f, a local variable. That works because zip_close, which does
  // the reading, is called before this function returns.
  zip_source_t* src = zip_source_function(z, callback, &f);
  if (src == nullptr) {
    zip_discard(z);
    throw std::runtime_error("libzip: fonte");
  }
  zip_int64_t i = zip_file_add(z, membro.c_str(), src, ZIP_FL_ENC_GUESS);
  if (i < 0) {
    // zip_file_add takes over the source only when it succeeds. Here it is still ours, so it is
    // freed before the archive is discarded.
    zip_source_free(src);
    zip_discard(z);
    throw std::runtime_error("libzip: " + membro);
  }
  zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE,
                           static_cast<zip_uint32_t>(nivel));
  // The real work happens here: libzip calls back for the text, compresses it and writes the file.
  // Errors in the earlier steps concern only the preparation.
  if (zip_close(z) != 0) {
    // Copied into a string first, because the text belongs to the archive that the next line
    // destroys. A failed zip_close leaves the archive open, so it has to be discarded.
    std::string m = zip_strerror(z);
    zip_discard(z);
    zip_error_fini(&f.erro);
    throw std::runtime_error("falha ao gravar " + arquivo.string() + ": " + m);
  }
  zip_error_fini(&f.erro);
  zip_error_fini(&erro);
  // Both names are in the same folder, so this puts the finished archive in place of an older one.
  fs::rename(temporario, arquivo);
}

}  // namespace

int main(int argc, char** argv) {
  Opcoes op;
  std::string escala;
  CLI::App app{
      "Gera uma amostra do cadastro CNPJ nos leiautes reais (Cnaes.zip, Municipios.zip,\n"
      "Qualificacoes.zip, Naturezas.zip, Simples.zip, Estabelecimentos0-9.zip, Empresas0-9.zip,\n"
      "Socios0-9.zip).\n"
      "A saída depende só das opções: a mesma semente e o mesmo tamanho dão os mesmos bytes."};
  app.add_option("--saida,-o", op.saida, "Pasta onde os arquivos são gravados")
      ->capture_default_str();
  app.add_option("--estabelecimentos-por-arquivo,-n", op.por_arquivo,
                 "Estabelecimentos (aprox.) em cada Estabelecimentos{0-9}.zip; cerca de 210 "
                 "bytes por registro descomprimido")
      ->capture_default_str();
  app.add_option("--escala", escala,
                 "Tamanho pronto: teste (300 por arquivo, alguns KB), pequena (20000), media "
                 "(200000, ~40 MB por arquivo), bench (3000000, ~630 MB), grande (6500000, "
                 "~1,4 GB); substitui --estabelecimentos-por-arquivo")
      ->check(CLI::IsMember({"teste", "pequena", "media", "bench", "grande"}));
  app.add_option("--semente", op.semente, "Semente do gerador pseudoaleatório")
      ->capture_default_str();
  app.add_option("--nivel", op.nivel, "Nível de compressão deflate (1 rápido .. 9 menor)")
      ->check(CLI::Range(1, 9))
      ->capture_default_str();
  bool so_estab = false;
  // -1 means every file. The option itself accepts only 0 to 9, so the value cannot come from the
  // command line.
  int so_arquivo = -1;
  app.add_option("--fator-arquivo0", op.fator_arquivo0,
                 "Empresas de Estabelecimentos0.zip para cada empresa de outro arquivo (no cadastro "
                 "real, cerca de 6): os arquivos de empresas e sócios crescem na mesma medida")
      ->check(CLI::Range(1, 20))
      ->capture_default_str();
  app.add_flag("--so-estabelecimentos", so_estab,
               "Grava só os arquivos de estabelecimentos (para benchmarks)");
  app.add_option("--arquivo", so_arquivo,
                 "Grava só os arquivos de número N (0-9) de cada tabela grande")
      ->check(CLI::Range(0, 9));
  bool proximo_mes = false;
  app.add_flag("--proximo-mes", proximo_mes,
               "Grava o mês seguinte ao que as mesmas opções gravam: empresas novas (CNPJ com "
               "letras), matrizes baixadas e telefones mudados no mês; o resto igual");
  // The macro returns from main by itself after --help or a wrong option, so nothing below runs
  // and no folder is created.
  CLI11_PARSE(app, argc, argv);
  if (proximo_mes) op.mes = 1;

  // Applied after parsing, so a named size wins over -n whatever the order on the command line.
  if (escala == "teste") op.por_arquivo = 300;
  if (escala == "pequena") op.por_arquivo = 20000;
  if (escala == "media") op.por_arquivo = 200000;
  if (escala == "bench") op.por_arquivo = 3000000;
  if (escala == "grande") op.por_arquivo = 6500000;

  try {
    fs::create_directories(op.saida);
    Amostra a(op);
    // Goes into the member names, so the archives of the two months can be told apart by their
    // contents too.
    const std::string d = op.mes > 0 ? "D61012" : "D60914";
    // The small tables are for the whole sample, so they are left out when only part of it is
    // wanted.
    if (!so_estab && so_arquivo < 0) {
      ProdutorTabela cnaes(tabela_cnaes());
      escrever_zip(op.saida / "Cnaes.zip", "F.K03200$Z." + d + ".CNAECSV", cnaes, op.nivel);
      // Collected from the same table that the addresses are drawn from, so each municipality code
      // in the establishments has its name here.
      std::vector<Codigo> municipios;
      for (const auto& l : localidades())
        municipios.insert(municipios.end(), l.municipios.begin(), l.municipios.end());
      ProdutorTabela munic(municipios);
      escrever_zip(op.saida / "Municipios.zip", "F.K03200$Z." + d + ".MUNICCSV", munic, op.nivel);
      ProdutorTabela quals(tabela_qualificacoes());
      escrever_zip(op.saida / "Qualificacoes.zip", "F.K03200$Z." + d + ".QUALSCSV", quals,
                   op.nivel);
      ProdutorTabela naturezas(tabela_naturezas());
      escrever_zip(op.saida / "Naturezas.zip", "F.K03200$Z." + d + ".NATJUCSV", naturezas, op.nivel);
      // A single file for all the companies, so there is no filter. The new companies' indexes
      // follow the old ones without a gap, and one range covers both.
      ProdutorBases simples(a, 0, a.total_com_novas(), &Amostra::simples, nullptr, 0);
      escrever_zip(op.saida / "Simples.zip", "F.K03200$W.SIMPLES.CSV." + d, simples, op.nivel);
    }
    const std::uint64_t total = a.total_com_novas();
    for (int k = 0; k < 10; ++k) {
      if (so_arquivo >= 0 && k != so_arquivo) continue;
      const std::string y = "K3241.K03200Y" + std::to_string(k) + "." + d;
      // The two ranges already hold exactly this file's companies, old ones first and new ones
      // after, so no filter is needed. In the first month the second range is empty.
      ProdutorBases estab(a, a.inicio_arquivo(k), a.inicio_arquivo(k + 1), &Amostra::estabelecimentos,
                          nullptr, k, a.inicio_novas(k), a.inicio_novas(k + 1));
      escrever_zip(op.saida / ("Estabelecimentos" + std::to_string(k) + ".zip"), y + ".ESTABELE",
                   estab, op.nivel);
      if (so_estab) continue;
      // Company records are spread by number, not by range, so each file goes through all the
      // bases and keeps those that belong to it. The lambda captures nothing, as it must to become
      // a plain function pointer; the file number travels as an argument instead.
      ProdutorBases emp(
          a, 0, total, &Amostra::empresa,
          [](const Amostra& x, std::uint64_t b, int arq) { return x.arquivo_empresa(b) == arq; },
          k);
      escrever_zip(op.saida / ("Empresas" + std::to_string(k) + ".zip"), y + ".EMPRECSV", emp,
                   op.nivel);
      // The same walk with the partner rule. It must use arquivo_socio, the method that spreads
      // partners over the ten files; with another rule a company's partners would be in a
      // different file from the one it names.
      ProdutorBases soc(
          a, 0, total, &Amostra::socios,
          [](const Amostra& x, std::uint64_t b, int arq) { return x.arquivo_socio(b) == arq; }, k);
      escrever_zip(op.saida / ("Socios" + std::to_string(k) + ".zip"), y + ".SOCIOCSV", soc,
                   op.nivel);
    }
  } catch (const std::exception& e) {
    // Archives finished before the failure stay in the folder, since each was renamed as soon as
    // it was complete. The exit status 1 is what tells a script that the set is not whole.
    std::cerr << "gerar-registro: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
