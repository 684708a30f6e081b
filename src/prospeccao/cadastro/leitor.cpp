#include "prospeccao/cadastro/leitor.h"

#include <emmintrin.h>
#include <zip.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/inflar.h"
#include "prospeccao/comum/sistema.h"
#include "prospeccao/comum/texto.h"
#include "prospeccao/comum/travas.h"

namespace prospeccao::cadastro::interno {

namespace {

// ---------------------------------------------------------------------------
// Field decoding

inline bool espaco_ascii(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
}

// ---------------------------------------------------------------------------
// ZIP archive and member

std::string mensagem_zip(int codigo) {
  zip_error_t erro;
  zip_error_init_with_code(&erro, codigo);
  std::string m = zip_error_strerror(&erro);
  zip_error_fini(&erro);
  return m;
}

// The archive itself is wrong, as opposed to a file that cannot be opened or
// read at all.
bool zip_danificado_codigo(int codigo) {
  switch (codigo) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_EOF:
    case ZIP_ER_COMPNOTSUPP:
      return true;
    default:
      return false;
  }
}

class ArquivoZip {
 public:
  explicit ArquivoZip(const std::string& caminho, bool conferir = false) {
    int codigo = 0;
    zip_ = zip_open(caminho.c_str(), ZIP_RDONLY | (conferir ? ZIP_CHECKCONS : 0), &codigo);
    if (zip_ == nullptr) {
      std::string m = "Não foi possível abrir o zip " + caminho + ": " + mensagem_zip(codigo);
      if (zip_danificado_codigo(codigo)) throw ZipDanificado(m);
      throw FalhaES(m);
    }
  }
  ~ArquivoZip() { fechar(); }
  ArquivoZip(const ArquivoZip&) = delete;
  ArquivoZip& operator=(const ArquivoZip&) = delete;
  zip_t* get() const { return zip_; }
  void fechar() {
    if (zip_ != nullptr) zip_discard(zip_);  // read-only: nothing to write back
    zip_ = nullptr;
  }

 private:
  zip_t* zip_ = nullptr;
};

// The member's bytes, inflated, with the CRC-32 and the size checked once the
// end is reached.
class Inflador {
 public:
  Inflador(zip_t* arquivo, zip_uint64_t indice, std::string descricao)
      : descricao_(std::move(descricao)) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(arquivo, indice, 0, &st) != 0)
      throw FalhaES("Membro ilegível em " + descricao_ + ": " + zip_strerror(arquivo));
    if (st.valid & ZIP_STAT_SIZE) tamanho_esperado_ = st.size, tem_tamanho_ = true;
    if (st.valid & ZIP_STAT_CRC) crc_esperado_ = st.crc, tem_crc_ = true;
    bool cifrado = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    if (!cifrado && (st.valid & ZIP_STAT_COMP_METHOD)) {
      if (st.comp_method == ZIP_CM_DEFLATE) modo_ = Modo::deflate;
      if (st.comp_method == ZIP_CM_STORE) modo_ = Modo::armazenado;
    }
    zip_flags_t flags = modo_ == Modo::outro ? 0 : ZIP_FL_COMPRESSED;
    arquivo_ = zip_fopen_index(arquivo, indice, flags);
    if (arquivo_ == nullptr)
      throw FalhaES("Não foi possível ler o membro de " + descricao_ + ": " +
                    zip_strerror(arquivo));
    if (modo_ == Modo::deflate) {
      inflador_ = std::make_unique<InflarBruto>();
      entrada_.resize(std::size_t{256} << 10);
    }
  }
  ~Inflador() {
    if (arquivo_ != nullptr) zip_fclose(arquivo_);
  }
  Inflador(const Inflador&) = delete;
  Inflador& operator=(const Inflador&) = delete;

  bool terminou() const { return terminou_; }

  // Up to `n` bytes into `destino`; 0 only at the end of the member.
  std::size_t ler(char* destino, std::size_t n) {
    if (terminou_ || n == 0) return 0;
    std::size_t r = modo_ == Modo::deflate ? inflar(destino, n) : copiar(destino, n);
    total_ += r;
    if (terminou_) conferir();
    return r;
  }

 private:
  enum class Modo { deflate, armazenado, outro };

  [[noreturn]] void danificado(const std::string& motivo) const {
    throw ZipDanificado("Membro danificado em " + descricao_ + ": " + motivo);
  }

  std::size_t copiar(char* destino, std::size_t n) {
    zip_int64_t r = zip_fread(arquivo_, destino, n);
    if (r < 0) danificado(zip_file_strerror(arquivo_));
    if (r == 0) {
      terminou_ = true;
      return 0;
    }
    crc_ = crc32_continuar(crc_, destino, static_cast<std::size_t>(r));
    return static_cast<std::size_t>(r);
  }

  std::size_t inflar(char* destino, std::size_t n) {
    InflarBruto& inf = *inflador_;
    auto* saida = reinterpret_cast<std::uint8_t*>(destino);
    std::uint32_t livre = static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
    const std::uint32_t pedido = livre;
    while (livre > 0) {
      if (inf.sobra() == 0 && !entrada_acabou_) {
        zip_int64_t r = zip_fread(arquivo_, entrada_.data(), entrada_.size());
        if (r < 0) danificado(zip_file_strerror(arquivo_));
        if (r == 0) entrada_acabou_ = true;
        inf.entrada(entrada_.data(), static_cast<std::uint32_t>(r));
      }
      std::uint32_t antes_saida = livre, antes_entrada = inf.sobra();
      int rc = inf.inflar(saida, livre);
      if (rc < 0) danificado("dados comprimidos inválidos (" + std::to_string(rc) + ")");
      if (rc == 1) {
        terminou_ = true;
        crc_ = inf.crc();
        break;
      }
      if (livre == antes_saida && inf.sobra() == antes_entrada && entrada_acabou_)
        danificado("dados comprimidos terminam antes do fim");
    }
    return pedido - livre;
  }

  void conferir() const {
    if (tem_tamanho_ && total_ != tamanho_esperado_)
      danificado("tamanho " + std::to_string(total_) + " em vez de " +
                 std::to_string(tamanho_esperado_));
    if (tem_crc_ && crc_ != crc_esperado_) danificado("CRC-32 não confere");
  }

  std::string descricao_;
  zip_file_t* arquivo_ = nullptr;
  Modo modo_ = Modo::outro;
  std::unique_ptr<InflarBruto> inflador_;
  std::vector<uint8_t> entrada_;
  bool entrada_acabou_ = false;
  bool terminou_ = false;
  std::uint64_t total_ = 0, tamanho_esperado_ = 0;
  std::uint32_t crc_ = 0, crc_esperado_ = 0;
  bool tem_tamanho_ = false, tem_crc_ = false;
};

// ---------------------------------------------------------------------------
// Blocks of inflated text, filled in order by a producer and taken in order by
// the reader.

struct Bloco {
  std::unique_ptr<char[]> memoria;
  char* dados = nullptr;  // after the margin
  std::size_t n = 0;
  bool final = false;
};

class Fluxo {
 public:
  Fluxo(std::unique_ptr<Inflador> inflador, const OpcoesLeitura& op)
      : inflador_(std::move(inflador)), tamanho_(std::max<std::size_t>(op.tamanho_bloco, 1)) {
    // The reader holds at most two blocks at once; a third keeps the
    // producer busy meanwhile.
    std::size_t quantos = std::max<std::size_t>(op.blocos, 3);
    for (std::size_t i = 0; i < quantos; ++i) {
      auto b = std::make_unique<Bloco>();
      // Left uninitialised: every byte is written before it is read.
      b->memoria = std::unique_ptr<char[]>(new char[op.margem + tamanho_]);
      b->dados = b->memoria.get() + op.margem;
      livres_.push_back(b.get());
      todos_.push_back(std::move(b));
    }
    if (op.paralelo) produtor_ = std::thread([this] { produzir(); });
  }

  ~Fluxo() { parar(); }
  Fluxo(const Fluxo&) = delete;
  Fluxo& operator=(const Fluxo&) = delete;

  void parar() {
    {
      Guarda trava(m_);
      parar_ = true;
    }
    cv_.notify_all();
    if (produtor_.joinable()) produtor_.join();
    inflador_.reset();
  }

  Bloco* obter() {
    Guarda trava(m_);
    if (!produtor_.joinable()) {
      // No producer: the lists are this thread's alone, and the lock is
      // never waited for.
      Bloco* b = livres_.front();
      livres_.pop_front();
      try {
        encher(*b);
      } catch (...) {
        livres_.push_back(b);
        throw;
      }
      return b;
    }
    while (cheios_.empty() && !erro_) trava.esperar(cv_);
    if (cheios_.empty()) std::rethrow_exception(erro_);
    Bloco* b = cheios_.front();
    cheios_.pop_front();
    return b;
  }

  void devolver(Bloco* b) {
    {
      Guarda trava(m_);
      livres_.push_back(b);
    }
    cv_.notify_all();
  }

 private:
  void encher(Bloco& b) {
    b.n = 0;
    while (b.n < tamanho_) {
      std::size_t r = inflador_->ler(b.dados + b.n, tamanho_ - b.n);
      if (r == 0) break;
      b.n += r;
    }
    b.final = inflador_->terminou();
  }

  void produzir() {
    for (;;) {
      Bloco* b;
      {
        Guarda trava(m_);
        while (livres_.empty() && !parar_) trava.esperar(cv_);
        if (parar_) return;
        b = livres_.front();
        livres_.pop_front();
      }
      try {
        encher(*b);
      } catch (...) {
        Guarda trava(m_);
        erro_ = std::current_exception();
        livres_.push_back(b);
        cv_.notify_all();
        return;
      }
      bool final = b->final;
      {
        Guarda trava(m_);
        cheios_.push_back(b);
      }
      cv_.notify_all();
      if (final) return;
    }
  }

  std::unique_ptr<Inflador> inflador_;
  std::size_t tamanho_;
  std::vector<std::unique_ptr<Bloco>> todos_;
  Trava m_;
  std::condition_variable cv_;
  std::deque<Bloco*> livres_ GUARDED_BY(m_), cheios_ GUARDED_BY(m_);
  bool parar_ GUARDED_BY(m_) = false;
  std::exception_ptr erro_ GUARDED_BY(m_);
  std::thread produtor_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Decoding and cleaning of raw fields

void decodificar(const CampoBruto& campo, std::string& saida) {
  saida.clear();
  const char* a = campo.ini;
  const char* b = campo.fim;
  if (campo.simples) {
    if (b > a && *a == '"') ++a, --b;
    anexar_latin1(saida, a, b);
    return;
  }
  // The whole dialect: a quoted start, doubled quotes inside, text after the
  // closing quote taken literally.
  enum { aspas, aspas_vista, livre } estado = livre;
  if (a < b && *a == '"') estado = aspas, ++a;
  const char* corrida = a;  // start of the bytes still to append
  for (const char* p = a; p < b; ++p) {
    char c = *p;
    if (estado == aspas) {
      if (c == '"') {
        anexar_latin1(saida, corrida, p);
        estado = aspas_vista;
      }
    } else if (estado == aspas_vista) {
      // A doubled quote stands for one quote and stays quoted; anything else
      // after a closing quote is appended as it is.
      estado = c == '"' ? aspas : livre;
      corrida = p;
      if (c == '"') {
        saida += '"';
        corrida = p + 1;
      }
    }
  }
  if (estado != aspas_vista) anexar_latin1(saida, corrida, b);
}

void decodificar(const RegistroBruto& registro, Campos& campos) {
  campos.resize(registro.size());
  for (std::size_t i = 0; i < registro.size(); ++i) decodificar(registro[i], campos[i]);
}

bool celula_rapida(const RegistroBruto& registro, std::size_t posicao, std::string_view& valor) {
  if (posicao >= registro.size()) {
    valor = {};
    return true;
  }
  const CampoBruto& c = registro[posicao];
  if (!c.simples) return false;
  const char* a = c.ini;
  const char* b = c.fim;
  if (b > a && *a == '"') ++a, --b;
  for (const char* p = a; p < b; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  while (a < b && espaco_ascii(static_cast<unsigned char>(*a))) ++a;
  while (b > a && espaco_ascii(static_cast<unsigned char>(b[-1]))) --b;
  while (a < b && *a == '"') ++a;
  while (b > a && b[-1] == '"') --b;
  valor = std::string_view(a, static_cast<std::size_t>(b - a));
  return true;
}

// ---------------------------------------------------------------------------
// Record splitting

namespace {

// The first '"' in [p, fim), or fim. Sixteen bytes at a time: most fields
// are shorter, so one comparison usually settles it.
inline const char* achar_aspas(const char* p, const char* fim) {
  const __m128i aspas = _mm_set1_epi8('"');
  while (fim - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, aspas)));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
  while (p < fim && *p != '"') ++p;
  return p;
}

// The first ';', LF or CR in [p, fim), or fim.
inline const char* achar_fim_livre(const char* p, const char* fim) {
  const __m128i pv = _mm_set1_epi8(';'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  while (fim - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i e = _mm_or_si128(_mm_cmpeq_epi8(v, pv),
                             _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(e));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
  while (p < fim) {
    char c = *p;
    if (c == ';' || c == '\n' || c == '\r') return p;
    ++p;
  }
  return fim;
}

// A record with more fields than the storage holds: twice the room.
[[gnu::noinline, gnu::cold]] void crescer_campos(RegistroBruto& registro, CampoBruto*& campos,
                                                 std::size_t& cap) {
  registro.armazenamento.resize(cap * 2);
  campos = registro.armazenamento.data();
  cap = registro.armazenamento.size();
}

}  // namespace

bool dividir_registro(const char* p, const char* fim, bool final, RegistroBruto& registro,
                      const char*& proximo) {
  CampoBruto* campos = registro.armazenamento.data();
  std::size_t cap = registro.armazenamento.size();
  std::size_t n = 0;
  // Called once per field of every record: inlined always, so that the loop
  // never pays a call per field whatever else the compiler has inlined into
  // this source; only the rare growth is a call.
  auto guardar = [&](const char* ini, const char* ate, bool simples) __attribute__((always_inline)) {
    if (n == cap) [[unlikely]] crescer_campos(registro, campos, cap);
    campos[n++] = CampoBruto{ini, ate, simples};
  };
  auto concluir = [&](const char* depois) {
    registro.n = n;
    proximo = depois;
    return true;
  };

  // A line break right at the start: an empty line, a record with no fields.
  const char* quebra = nullptr;
  if (*p == '\n' || *p == '\r') {
    quebra = p;
  } else {
    for (;;) {
      if (p == fim) {
        if (!final) return false;
        // End of data right after a delimiter: one more, empty field.
        guardar(p, p, true);
        return concluir(p);
      }
      const char* ini = p;
      if (*p == '"') {
        const char* q = p + 1;
        bool simples = true;
        for (;;) {
          q = achar_aspas(q, fim);
          if (q == fim) {
            // Data ends inside the quotes: the field runs to the end.
            if (!final) return false;
            guardar(ini, fim, false);
            return concluir(fim);
          }
          if (q + 1 == fim) {
            if (!final) return false;
            guardar(ini, fim, simples);
            return concluir(fim);
          }
          char d = q[1];
          if (d == '"') {
            simples = false;
            q += 2;
            continue;
          }
          if (d == ';' || d == '\n' || d == '\r') {
            p = q + 1;
            break;
          }
          // Text after the closing quote belongs to the field, up to the next
          // delimiter or line break.
          simples = false;
          p = achar_fim_livre(q + 1, fim);
          break;
        }
        if (p == fim) {
          if (!final) return false;
          guardar(ini, fim, simples);
          return concluir(fim);
        }
        guardar(ini, p, simples);
      } else {
        p = achar_fim_livre(p, fim);
        if (p == fim) {
          if (!final) return false;
          guardar(ini, fim, true);
          return concluir(fim);
        }
        guardar(ini, p, true);
      }
      if (*p == ';') {
        ++p;
        continue;
      }
      quebra = p;
      break;
    }
  }

  // CR LF, LF or CR ends the record.
  if (*quebra == '\n') return concluir(quebra + 1);
  if (quebra + 1 < fim) return concluir(quebra + 1 + (quebra[1] == '\n' ? 1 : 0));
  if (!final) return false;  // an LF may follow in the next block
  return concluir(quebra + 1);
}

namespace {

// One bit per byte of p[0..63]: quotes, ";" and line breaks.
struct Mascaras {
  std::uint64_t aspas = 0, pv = 0, quebras = 0;
  explicit Mascaras(const char* p) {
    const __m128i a = _mm_set1_epi8('"'), s = _mm_set1_epi8(';'), lf = _mm_set1_epi8('\n'),
                  cr = _mm_set1_epi8('\r');
    for (int i = 0; i < 4; ++i) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      auto bits = [&](__m128i m) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * i);
      };
      aspas |= bits(_mm_cmpeq_epi8(x, a));
      pv |= bits(_mm_cmpeq_epi8(x, s));
      quebras |= bits(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)));
    }
  }
};

// Bit i set when an odd number of bits of m are set at positions 0..i.
inline std::uint64_t xor_prefixo(std::uint64_t m) {
  m ^= m << 1;
  m ^= m << 2;
  m ^= m << 4;
  m ^= m << 8;
  m ^= m << 16;
  m ^= m << 32;
  return m;
}

// The line break at `quebra` and what follows it decide where the next
// record starts (CR LF, LF or CR).
inline const char* depois_da_quebra(const char* quebra, const char* fim, bool final) {
  if (*quebra == '\n') return quebra + 1;
  if (quebra + 1 < fim) return quebra + 1 + (quebra[1] == '\n' ? 1 : 0);
  return final ? quebra + 1 : nullptr;
}

}  // namespace

const char* fim_do_registro(const char* p, const char* fim, bool final) {
  const char* const inicio = p;
  // Quote parity says which bytes are inside a quoted field, as the dialect
  // does as long as each quote opens a field (after the record's start, a
  // ";", a line break, or the other half of a doubled quote) or closes one
  // (before a ";", a line break, or a doubled quote's other half). Anything
  // else (a quote inside an unquoted field, text after a closing quote)
  // makes later quotes literal, which parity cannot follow.
  std::uint64_t dentro = 0;          // all ones while the previous chunk ended inside quotes
  std::uint64_t antes_separa = 1;    // the byte before the chunk may precede an opening quote
  while (fim - p > 64) {
    const Mascaras m(p);
    const std::uint64_t aspas = m.aspas, quebras = m.quebras;
    const std::uint64_t separa = aspas | m.pv | quebras;
    const std::uint64_t seguinte_separa =
        (separa >> 1) | (static_cast<std::uint64_t>(p[64] == '"' || p[64] == ';' || p[64] == '\n' ||
                                                    p[64] == '\r')
                         << 63);
    const std::uint64_t anterior_separa = (separa << 1) | antes_separa;
    // Inside before each byte: the parity of the quotes before it.
    const std::uint64_t dentro_antes = (xor_prefixo(aspas) ^ aspas) ^ dentro;
    const std::uint64_t abre = aspas & ~dentro_antes, fecha = aspas & dentro_antes;
    const std::uint64_t estranhas = (abre & ~anterior_separa) | (fecha & ~seguinte_separa);
    const std::uint64_t fins = quebras & ~dentro_antes;
    if (estranhas != 0 && (fins == 0 || __builtin_ctzll(estranhas) < __builtin_ctzll(fins))) break;
    if (fins != 0) return depois_da_quebra(p + __builtin_ctzll(fins), fim, final);
    dentro = ((dentro_antes ^ aspas) >> 63) ? ~std::uint64_t{0} : 0;
    antes_separa = separa >> 63;
    p += 64;
  }
  // Near the end of the data, or a record with a stray quote: field by field.
  thread_local RegistroBruto campos;
  const char* proximo = nullptr;
  return dividir_registro(inicio, fim, final, campos, proximo) ? proximo : nullptr;
}

// ---------------------------------------------------------------------------
// The reader

struct LeitorZip::Estado {
  std::string caminho;
  OpcoesLeitura opcoes;
  ArquivoZip arquivo;
  std::unique_ptr<Fluxo> fluxo;  // destroyed before the archive
  Bloco* atual = nullptr;
  const char* p = nullptr;
  const char* fim = nullptr;
  bool final = false;
  bool comecou = false;
  bool terminado = false;
  std::string grande;  // a record too long for a block's margin
  bool em_grande = false;
  std::uint64_t lidos = 0;

  Estado(const std::string& c, const OpcoesLeitura& op) : caminho(c), opcoes(op), arquivo(c) {}

  void soltar_atual() {
    if (atual != nullptr) fluxo->devolver(atual);
    atual = nullptr;
  }

  Bloco* proximo_bloco() {
    Bloco* b = fluxo->obter();
    lidos += b->n;
    return b;
  }

  // Makes [p, fim) hold the unfinished tail followed by the next block.
  void continuar() {
    const std::size_t resto = static_cast<std::size_t>(fim - p);
    Bloco* b = proximo_bloco();
    if (resto <= opcoes.margem) {
      if (resto > 0) std::memmove(b->dados - resto, p, resto);
      soltar_atual();
      atual = b;
      p = b->dados - resto;
      fim = b->dados + b->n;
      final = b->final;
      em_grande = false;
      grande.clear();
      return;
    }
    if (!em_grande) {
      grande.assign(p, resto);
    } else {
      grande.erase(0, static_cast<std::size_t>(p - grande.data()));
    }
    soltar_atual();
    if (grande.size() + b->n > LIMITE_REGISTRO) {
      fluxo->devolver(b);
      throw FalhaES("Registro maior que " + std::to_string(LIMITE_REGISTRO >> 20) +
                    " MB em " + caminho);
    }
    grande.append(b->dados, b->n);
    final = b->final;
    fluxo->devolver(b);
    em_grande = true;
    p = grande.data();
    fim = p + grande.size();
  }
};

LeitorZip::LeitorZip(const std::filesystem::path& caminho, const OpcoesLeitura& opcoes) {
  std::string texto = sistema::texto_utf8(caminho);
  auto estado = std::make_unique<Estado>(texto, opcoes);
  zip_t* z = estado->arquivo.get();
  zip_int64_t total = zip_get_num_entries(z, 0);
  zip_int64_t escolhido = -1;
  for (zip_int64_t i = 0; i < total && escolhido < 0; ++i) {
    const char* nome = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (nome == nullptr) continue;
    std::string_view n(nome);
    if (!n.empty() && n.back() == '/') continue;
    escolhido = i;
  }
  if (escolhido < 0) throw ZipDanificado("Zip sem arquivo: " + texto);
  const char* nome = zip_get_name(z, static_cast<zip_uint64_t>(escolhido), 0);
  auto inflador = std::make_unique<Inflador>(z, static_cast<zip_uint64_t>(escolhido),
                                             std::string(nome) + " (" + texto + ")");
  estado->fluxo = std::make_unique<Fluxo>(std::move(inflador), opcoes);
  estado_ = std::move(estado);
}

LeitorZip::~LeitorZip() { fechar(); }

void LeitorZip::fechar() {
  if (!estado_) return;
  // The member stream first (the producer thread stops with it), then the
  // archive.
  estado_->atual = nullptr;
  estado_->fluxo.reset();
  estado_->arquivo.fechar();
  estado_.reset();
}

std::uint64_t LeitorZip::bytes_lidos() const {
  if (!estado_) return 0;
  return estado_->lidos - static_cast<std::uint64_t>(estado_->fim - estado_->p);
}

// The next record through `achar`, which gives where the record at [p, fim)
// ends, or nullptr when it may run past the data in memory.
template <typename Achar>
bool LeitorZip::avancar(Achar&& achar) {
  if (!estado_ || estado_->terminado) return false;
  Estado& e = *estado_;
  try {
    if (!e.comecou) {
      e.comecou = true;
      e.atual = e.proximo_bloco();
      e.p = e.atual->dados;
      e.fim = e.p + e.atual->n;
      e.final = e.atual->final;
    }
    for (;;) {
      if (e.p == e.fim) {
        if (e.final) {
          e.terminado = true;
          return false;
        }
        e.continuar();
        continue;
      }
      if (const char* proximo = achar(e.p, e.fim, e.final)) {
        e.p = proximo;
        return true;
      }
      e.continuar();
    }
  } catch (...) {
    fechar();
    throw;
  }
}

bool LeitorZip::proximo_bruto(RegistroBruto& registro) {
  return avancar([&registro](const char* p, const char* fim, bool final) -> const char* {
    const char* proximo = nullptr;
    return dividir_registro(p, fim, final, registro, proximo) ? proximo : nullptr;
  });
}

bool LeitorZip::proximo_inteiro(const char*& ini, const char*& fim_registro) {
  return avancar([&](const char* p, const char* fim, bool final) {
    const char* proximo = fim_do_registro(p, fim, final);
    ini = p;
    fim_registro = proximo;
    return proximo;
  });
}

bool LeitorZip::proximo(Campos& campos) {
  if (!proximo_bruto(bruto_)) return false;
  decodificar(bruto_, campos);
  return true;
}

}  // namespace prospeccao::cadastro::interno

namespace prospeccao::cadastro {

void conferir_zip(const std::filesystem::path& caminho) {
  const std::string texto = sistema::texto_utf8(caminho);
  interno::ArquivoZip arquivo(texto, true);
  zip_t* z = arquivo.get();
  zip_int64_t total = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < total; ++i) {
    const char* nome = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (nome != nullptr && *nome != '\0' && std::string_view(nome).back() != '/') return;
  }
  throw ZipDanificado("Zip sem arquivo: " + texto);
}

}  // namespace prospeccao::cadastro
