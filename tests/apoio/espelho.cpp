/*
 * Serves the files of one folder over loopback HTTP with faults, cuts and pacing that a test
 * programs, and builds the ZIP tables such a folder holds. A connection goes to atender, which
 * reads the request head, records the request and takes its fault under one lock, then finds the
 * file and sends a short answer, the index page or a body through enviar_corpo. Tests change the
 * settings while connections are running, so the maps, the pace and the request list are touched
 * only with mutex_ held. The free functions at the end share no state: they build rows, encode
 * them and write the archives.
 */
#include "apoio/espelho.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

namespace apoio {

namespace {

// The body is the status text plus a newline, so "404 Not Found" goes out with Content-Length 14.
void resposta_curta(int s, const std::string& status) {
  std::string corpo = status + "\n";
  rede::enviar_tudo(s, "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                     std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo);
}

}  // namespace

// The callback captures this, so the object must stay at its address. The listener is built after
// the mutex, the maps and the pace, which the callback reads.
Espelho::Espelho(std::filesystem::path pasta, std::string prefixo)
    : pasta_(std::move(pasta)),
      prefixo_(std::move(prefixo)),
      // The kernel picks a free port: no race with other tests.
      escuta_(std::make_unique<rede::Escuta>([this](int c) { atender(c); })) {}

Espelho::~Espelho() = default;

// There is no slash at the end: base() + "/" asks for the index page. The prefix follows the port
// directly, so it has to bring its own leading slash.
std::string Espelho::base() const {
  return "http://127.0.0.1:" + std::to_string(porta()) + prefixo_;
}

// A new fault replaces the old one together with its remaining count. The key is the last path
// component alone, so a fault on "Socios0.zip" applies whichever competence is asked for.
void Espelho::programar(const std::string& nome, Defeito d, int vezes) {
  std::lock_guard<std::mutex> g(mutex_);
  if (d == Defeito::nenhum)
    programas_.erase(nome);
  else
    programas_[nome] = {d, vezes};
}

// Requests are counted once their head has been read, so those answered with a fault or a 404
// count too.
int Espelho::pedidos(const std::string& nome) const {
  std::lock_guard<std::mutex> g(mutex_);
  return static_cast<int>(std::count_if(recebidos_.begin(), recebidos_.end(),
                                        [&](const Pedido& p) { return p.nome == nome; }));
}

// The order is that in which connections took the lock in atender. The index page and paths
// outside the prefix appear as empty names.
std::vector<std::string> Espelho::ordem() const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::string> r;
  for (const auto& p : recebidos_) r.push_back(p.nome);
  return r;
}

std::vector<Espelho::Pedido> Espelho::recebidos() const {
  std::lock_guard<std::mutex> g(mutex_);
  return recebidos_;
}

// Only the request list is emptied; programmed faults, cuts and the count of bytes sent carry on.
void Espelho::zerar() {
  std::lock_guard<std::mutex> g(mutex_);
  recebidos_.clear();
}

// The caller must already hold mutex_: it is not recursive, so this method cannot lock it again.
Espelho::Defeito Espelho::defeito_para(const std::string& nome) {
  auto it = programas_.find(nome);
  if (it == programas_.end()) return Defeito::nenhum;
  Defeito d = it->second.defeito;
  // With a count of 2 the first call leaves 1 and the second reaches 0 and erases the entry. The
  // fault was copied out first because erasing invalidates the iterator. A negative count is not
  // decremented, so the entry stays.
  if (it->second.vezes > 0 && --it->second.vezes == 0) programas_.erase(it);
  return d;
}

// The position counts from the start of the file, not of the requested range, so a resumed
// transfer that begins after it does not meet the cut.
void Espelho::cortar_em(const std::string& nome, std::uint64_t posicao, int vezes) {
  std::lock_guard<std::mutex> g(mutex_);
  if (vezes == 0)
    cortes_.erase(nome);
  else
    cortes_[nome] = {posicao, vezes};
}

// Takes the lock itself, so it must be called without mutex_ held.
std::uint64_t Espelho::corte_para(const std::string& nome, std::uint64_t de, std::uint64_t ate) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = cortes_.find(nome);
  // The interval is half open: for [0, 65536) a cut at 65536 is not consumed and the result is
  // 65536, the normal end. The next piece, which starts at 65536, then meets it.
  if (it == cortes_.end() || it->second.posicao < de || it->second.posicao >= ate) return ate;
  std::uint64_t pos = it->second.posicao;
  if (it->second.vezes > 0 && --it->second.vezes == 0) cortes_.erase(it);
  return pos;
}

// A body already being sent keeps the rate it started with, since enviar_corpo reads it once; the
// new values apply to later answers.
void Espelho::ritmo(double bytes_por_segundo, std::chrono::milliseconds primeiro_byte) {
  std::lock_guard<std::mutex> g(mutex_);
  taxa_ = bytes_por_segundo;
  primeiro_byte_ = primeiro_byte;
}

void Espelho::honrar_faixas(bool sim) {
  std::lock_guard<std::mutex> g(mutex_);
  faixas_ = sim;
}

// Sleeps in slices of at most 20 ms (50 ms becomes about 20, 20 and 10) so that a stop is noticed
// soon. A zero or negative duration returns at once, which enviar_corpo relies on when it is
// behind its pace.
bool Espelho::pausar(std::chrono::steady_clock::duration d) const {
  const auto fim = std::chrono::steady_clock::now() + d;
  for (;;) {
    if (escuta_->parando()) return false;
    auto agora = std::chrono::steady_clock::now();
    if (agora >= fim) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        fim - agora, std::chrono::milliseconds(20)));
  }
}

// Sends bytes [de, ate) of the open file, paced by the rate limit; false when
// the client went away, a programmed drop was met, or the mirror is stopping.
bool Espelho::enviar_corpo(int cliente, int arquivo, const std::string& nome, std::uint64_t de,
                           std::uint64_t ate) {
  // Copied under the lock and used after it, so a slow client does not hold up other connections.
  double taxa;
  {
    std::lock_guard<std::mutex> g(mutex_);
    taxa = taxa_;
  }
  // Small pieces keep the pace smooth; without a limit, large ones.
  std::vector<char> buf(taxa > 0 ? std::size_t{64} << 10 : std::size_t{1} << 18);
  const auto inicio = std::chrono::steady_clock::now();
  std::uint64_t enviado = 0;
  while (de + enviado < ate) {
    if (escuta_->parando()) return false;
    // A drop programmed inside this piece is met only when the piece is sent.
    std::uint64_t pos = de + enviado;
    std::uint64_t proximo = std::min<std::uint64_t>(pos + buf.size(), ate);
    // Without a cut in this piece the result equals proximo; a smaller value means that the
    // connection must end there.
    std::uint64_t corte = corte_para(nome, pos, proximo);
    // A cut exactly at pos asks for zero bytes, so reading nothing is an error only when bytes
    // were expected, as when the file has shrunk. A cut at 100000 inside the piece [0, 262144)
    // sends 100000 bytes and then stops.
    auto n = ::pread(arquivo, buf.data(), corte - pos, static_cast<off_t>(pos));
    if (n < 0 || (n == 0 && corte > pos)) return false;
    if (!rede::enviar_tudo(cliente, buf.data(), static_cast<std::size_t>(n))) return false;
    enviado += static_cast<std::uint64_t>(n);
    // Counts body bytes only, and only once the whole piece has been sent.
    enviados_ += static_cast<std::uint64_t>(n);
    if (corte < proximo) return false;
    if (taxa > 0) {
      // The time due is measured from the start of the body, not from the last piece, so small
      // delays do not add up. At 1048576 bytes per second the first 65536 bytes are due at 62.5
      // ms; if 10 ms have passed, the wait is 52.5 ms.
      auto devido = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(static_cast<double>(enviado) / taxa));
      if (!pausar(inicio + devido - std::chrono::steady_clock::now())) return false;
    }
  }
  return true;
}

namespace {

// "bytes=a-b" or "bytes=a-" (one range only); false for anything else, which
// is then ignored as HTTP allows.
bool ler_faixa(const std::string& v, std::uint64_t& a, std::optional<std::uint64_t>& b) {
  const std::string prefixo = "bytes=";
  if (v.compare(0, prefixo.size(), prefixo) != 0) return false;
  std::string r = v.substr(prefixo.size());
  auto traco = r.find('-');
  // A dash in first place is the suffix form, as in "bytes=-500", and a comma means several
  // ranges; both are refused.
  if (traco == std::string::npos || traco == 0 || r.find(',') != std::string::npos) return false;
  auto numero = [](const std::string& t, std::uint64_t& x) {
    // Nineteen digits are at most 9999999999999999999, which fits in 64 unsigned bits, so the sum
    // below cannot overflow.
    if (t.empty() || t.size() > 19) return false;
    x = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      x = x * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  };
  if (!numero(r.substr(0, traco), a)) return false;
  std::string fim = r.substr(traco + 1);
  b.reset();
  if (fim.empty()) return true;
  std::uint64_t x = 0;
  // By now a has been written even if this fails: "bytes=500-100" leaves 500 in it, so the caller
  // must not use it after a false result.
  if (!numero(fim, x) || x < a) return false;
  b = x;
  return true;
}

}  // namespace

// The mirror's index page: a link to each subfolder named like a
// competence ("AAAA-MM-DD" or "AAAA-MM"), as a file server lists them.
void Espelho::indice_de_competencias(int cliente) {
  std::string corpo = "<html><body><pre>\n";
  std::error_code ec;
  // With the error code a missing folder gives an empty list instead of an exception. The links
  // come in the order the file system gives them, unsorted.
  for (std::filesystem::directory_iterator it(pasta_, ec), fim; !ec && it != fim; it.increment(ec)) {
    std::string n = it->path().filename().string();
    // The length is tested first so that n[4] exists; beyond that only the dash is checked, not
    // the digits.
    bool competencia = (n.size() == 10 || n.size() == 7) && n[4] == '-';
    if (it->is_directory() && competencia) corpo += "<a href=\"" + n + "/\">" + n + "/</a>\n";
  }
  corpo += "</pre></body></html>\n";
  rede::enviar_tudo(cliente, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo);
}

// The fault is taken before the file is looked up, so a request for a file that does not exist
// uses up one of its count as well.
void Espelho::atender(int cliente) {
  std::string cab, resto;
  if (!rede::ler_cabeca(cliente, cab, resto)) return;
  std::string linha = cab.substr(0, cab.find("\r\n"));
  auto sp1 = linha.find(' ');
  auto sp2 = linha.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  // Without a second space the length is huge and substr stops at the end of the line; without a
  // first one the target is empty and the request ends as a 404.
  std::string alvo = sp1 == std::string::npos ? "" : linha.substr(sp1 + 1, sp2 - sp1 - 1);
  // The query is dropped for the lookup, so a client that follows the redirect to "?desvio"
  // reaches the same file; the recorded target keeps it.
  std::string caminho = alvo.substr(0, alvo.find('?'));
  std::string nome;
  // The slash after the prefix is required, so "/arquivosX/a.zip" is outside it. The length test
  // leaves the name empty for the index path itself.
  if (caminho.size() > prefixo_.size() + 1 && caminho.compare(0, prefixo_.size(), prefixo_) == 0 &&
      caminho[prefixo_.size()] == '/')
    nome = caminho.substr(caminho.rfind('/') + 1);
  std::string faixa = rede::cabecalho(cab, "Range");
  Defeito d;
  bool faixas;
  std::chrono::milliseconds atraso;
  {
    // Recording and taking the fault under one lock makes the recorded order match the order in
    // which faults are used up when requests arrive together.
    std::lock_guard<std::mutex> g(mutex_);
    recebidos_.push_back({alvo, nome, rede::cabecalho(cab, "User-Agent"), faixa});
    d = defeito_para(nome);
    faixas = faixas_;
    atraso = primeiro_byte_;
  }
  if (atraso.count() > 0 && !pausar(atraso)) return;
  if (caminho == prefixo_ + "/" && d == Defeito::nenhum) {
    indice_de_competencias(cliente);
    return;
  }
  // "{prefixo}/{competencia}/{nome}" comes from the subfolder of that
  // competence when it holds the file, else from the folder itself.
  std::filesystem::path arquivo = pasta_ / nome;
  {
    // With the prefix "/arquivos", "/arquivos/2026-10-12/Socios0.zip" has its last slashes at 9
    // and 20, and the text between them is the competence. In "/arquivos/Socios0.zip" the earlier
    // slash is at 0, inside the prefix, so the folder itself is used.
    auto barra = caminho.rfind('/');
    auto antes = barra == std::string::npos ? std::string::npos : caminho.rfind('/', barra - 1);
    if (!nome.empty() && antes != std::string::npos && antes >= prefixo_.size()) {
      std::string competencia = caminho.substr(antes + 1, barra - antes - 1);
      std::filesystem::path proprio = pasta_ / competencia / nome;
      std::error_code ec;
      if (!competencia.empty() && competencia != "." && competencia != ".." &&
          std::filesystem::is_regular_file(proprio, ec))
        arquivo = proprio;
    }
  }
  struct stat st {};
  bool existe = !nome.empty() && nome != "." && nome != ".." &&
                ::stat(arquivo.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // A missing file gives 404 whatever the fault, except travar, which holds the client without
  // needing a file. The branches after that one can therefore rely on the size in st.
  if (d == Defeito::nao_encontrado || (!existe && d != Defeito::travar)) {
    resposta_curta(cliente, "404 Not Found");
  } else if (d == Defeito::indisponivel) {
    resposta_curta(cliente, "503 Service Unavailable");
  } else if (d == Defeito::travar) {
    escuta_->segurar(cliente);
  } else if (d == Defeito::redirecionar) {
    // The location is built from the path without its query, so repeated redirects do not pile up
    // "?desvio".
    rede::enviar_tudo(cliente, "HTTP/1.1 302 Found\r\nLocation: " + caminho +
                                   "?desvio\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else {
    // Opening can fail even after stat succeeded, for instance for lack of permission. O_CLOEXEC
    // keeps the descriptor out of child processes that a test starts.
    int f = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) {
      resposta_curta(cliente, "404 Not Found");
      return;
    }
    auto tamanho = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t de = 0, ate = tamanho;
    std::optional<std::uint64_t> ultimo;
    bool parcial = faixas && !faixa.empty() && ler_faixa(faixa, de, ultimo);
    // For a file of 1000 bytes "bytes=1000-" is already past the end; for an empty file every
    // readable range is.
    if (parcial && de >= tamanho) {
      rede::enviar_tudo(cliente, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                                     std::to_string(tamanho) +
                                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::close(f);
      return;
    }
    // A refused range may have left its first number in de, and a whole answer must start at 0.
    if (!parcial) de = 0;
    // The last byte in the header is inclusive: "bytes=100-199" gives ate 200 and 100 bytes. An
    // end beyond the file is clipped to its size.
    if (parcial && ultimo) ate = std::min(tamanho, *ultimo + 1);
    std::string cabeca = parcial ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                       std::to_string(de) + "-" + std::to_string(ate - 1) + "/" +
                                       std::to_string(tamanho) + "\r\n"
                                 : std::string("HTTP/1.1 200 OK\r\n");
    if (faixas) cabeca += "Accept-Ranges: bytes\r\n";
    cabeca += "Content-Type: application/zip\r\nContent-Length: " + std::to_string(ate - de) +
              "\r\nConnection: close\r\n\r\n";
    // Faults cut the body short of what the headers announce.
    std::uint64_t limite = (d == Defeito::cortar || d == Defeito::travar_no_meio)
                               ? de + (ate - de) / 2
                               : ate;
    // The result is true only when the body reached limite, so the hold below is skipped if the
    // client left or a programmed cut came first.
    bool ok = rede::enviar_tudo(cliente, cabeca) && enviar_corpo(cliente, f, nome, de, limite);
    ::close(f);
    if (ok && d == Defeito::travar_no_meio) escuta_->segurar(cliente);
  }
}

std::string tabela_registro(const std::vector<std::vector<std::string>>& linhas) {
  std::string texto;
  for (const auto& linha : linhas) {
    for (std::size_t i = 0; i < linha.size(); ++i) {
      if (i) texto += ';';
      texto += '"';
      const std::string& v = linha[i];
      for (std::size_t k = 0; k < v.size(); ++k) {
        // Plain char may be signed, and then the comparisons with 0xC2 and 0xC3 would not match.
        auto c = static_cast<unsigned char>(v[k]);
        // Two-byte UTF-8 sequences up to U+00FF become one Latin-1 byte.
        if ((c == 0xC2 || c == 0xC3) && k + 1 < v.size()) {
          // For example 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9. Longer sequences do not enter here and
          // are copied byte by byte, unconverted.
          texto += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(v[k + 1]) & 0x3F));
          ++k;
        } else {
          texto += static_cast<char>(c);
        }
      }
      texto += '"';
    }
    texto += '\n';
  }
  return texto;
}

void escrever_zip(const std::filesystem::path& zip, const std::string& membro,
                  const std::string& conteudo) {
  std::filesystem::create_directories(zip.parent_path());
  int erro = 0;
  // ZIP_TRUNCATE discards the members of an archive already at this path, so the result holds just
  // the new one.
  zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
  if (!z) throw std::runtime_error("zip_open falhou: " + zip.string());
  // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it.
  zip_source_t* fonte = zip_source_buffer(z, conteudo.data(), conteudo.size(), 0);
  if (!fonte || zip_file_add(z, membro.c_str(), fonte, ZIP_FL_ENC_UTF_8) < 0) {
    // The archive owns the source only after a successful add, so on failure it has to be freed
    // here.
    if (fonte) zip_source_free(fonte);
    zip_discard(z);
    throw std::runtime_error("zip_file_add falhou: " + zip.string());
  }
  // The buffer must live until the archive is written, which happens here.
  if (zip_close(z) != 0) {
    // A failed zip_close leaves the archive open, and zip_discard releases it without writing.
    zip_discard(z);
    throw std::runtime_error("zip_close falhou: " + zip.string());
  }
}

void escrever_tabela(const std::filesystem::path& zip,
                     const std::vector<std::vector<std::string>>& linhas) {
  // "Socios0.zip" gets a member ending in ".Socios0". The temporary text lives until escrever_zip
  // returns, which is after the archive is written.
  escrever_zip(zip, "K3241.K03200Y1.D60914." + zip.stem().string(), tabela_registro(linhas));
}

std::vector<std::string> Estabelecimento::linha() const {
  // Columns not assigned below stay as empty strings, so the row still has its full width.
  std::vector<std::string> c(30);
  c[0] = base, c[1] = ordem, c[2] = dv, c[3] = matriz, c[4] = fantasia, c[5] = situacao;
  c[6] = data_situacao, c[10] = data_inicio, c[11] = cnae, c[13] = tipo_logradouro;
  c[14] = logradouro, c[15] = numero, c[17] = bairro, c[18] = cep, c[19] = uf;
  c[20] = municipio, c[21] = ddd, c[22] = telefone, c[27] = email;
  return c;
}

std::vector<std::string> linha_empresa(const std::string& base, const std::string& razao,
                                       const std::string& porte, const std::string& capital) {
  // The capital comes before the porte in the row, the reverse of the parameter order.
  return {base, razao, "2062", "49", capital, porte, ""};
}

std::vector<std::string> linha_socio(const std::string& base, const std::string& nome,
                                     const std::string& qualificacao) {
  return {base, "2", nome, "***123456**", qualificacao, "20100315", "", "***000000**", "", "00",
          "4"};
}

// Call it after writing the files a test cares about, since existing ones are kept. The filler
// establishment has another base than the filler company and partner, so these rows do not join.
void completar_registro(const std::filesystem::path& pasta) {
  Estabelecimento sp;
  sp.base = "90000000";
  sp.uf = "SP";
  for (int i = 0; i <= 9; ++i) {
    std::string n = std::to_string(i);
    if (!std::filesystem::exists(pasta / ("Estabelecimentos" + n + ".zip")))
      escrever_tabela(pasta / ("Estabelecimentos" + n + ".zip"), {sp.linha()});
    if (!std::filesystem::exists(pasta / ("Empresas" + n + ".zip")))
      escrever_tabela(pasta / ("Empresas" + n + ".zip"), {linha_empresa("99999999", "NINGUEM", "05")});
    if (!std::filesystem::exists(pasta / ("Socios" + n + ".zip")))
      escrever_tabela(pasta / ("Socios" + n + ".zip"), {linha_socio("99999999", "NINGUEM", "49")});
  }
}

// Both ends are included, and a start above the end gives an empty list.
std::vector<std::string> arquivos_zip(const std::string& prefixo, int de, int ate) {
  std::vector<std::string> r;
  for (int i = de; i <= ate; ++i) r.push_back(prefixo + std::to_string(i) + ".zip");
  return r;
}

std::vector<std::string> estabelecimentos_na_ordem(int de, int ate) {
  std::vector<std::string> r;
  // The remainder changes only the tenth: 9 stays 9 and 10 becomes 0.
  for (int i = de; i <= ate; ++i) r.push_back("Estabelecimentos" + std::to_string(i % 10) + ".zip");
  return r;
}

std::vector<std::string> juntar(std::initializer_list<std::vector<std::string>> partes) {
  std::vector<std::string> r;
  for (const auto& p : partes) r.insert(r.end(), p.begin(), p.end());
  return r;
}

}  // namespace apoio
