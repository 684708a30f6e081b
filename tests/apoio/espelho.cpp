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
#include <stdexcept>

namespace apoio {

namespace {

void resposta_curta(int s, const std::string& status) {
  std::string corpo = status + "\n";
  rede::enviar_tudo(s, "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                     std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo);
}

}  // namespace

Espelho::Espelho(std::filesystem::path pasta, std::string prefixo)
    : pasta_(std::move(pasta)),
      prefixo_(std::move(prefixo)),
      // The kernel picks a free port: no race with other tests.
      escuta_(std::make_unique<rede::Escuta>([this](int c) { atender(c); })) {}

Espelho::~Espelho() = default;

std::string Espelho::base() const {
  return "http://127.0.0.1:" + std::to_string(porta()) + prefixo_;
}

void Espelho::programar(const std::string& nome, Defeito d, int vezes) {
  std::lock_guard<std::mutex> g(mutex_);
  if (d == Defeito::nenhum)
    programas_.erase(nome);
  else
    programas_[nome] = {d, vezes};
}

int Espelho::pedidos(const std::string& nome) const {
  std::lock_guard<std::mutex> g(mutex_);
  return static_cast<int>(std::count_if(recebidos_.begin(), recebidos_.end(),
                                        [&](const Pedido& p) { return p.nome == nome; }));
}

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

void Espelho::zerar() {
  std::lock_guard<std::mutex> g(mutex_);
  recebidos_.clear();
}

Espelho::Defeito Espelho::defeito_para(const std::string& nome) {
  auto it = programas_.find(nome);
  if (it == programas_.end()) return Defeito::nenhum;
  Defeito d = it->second.defeito;
  if (it->second.vezes > 0 && --it->second.vezes == 0) programas_.erase(it);
  return d;
}

void Espelho::atender(int cliente) {
  std::string cab, resto;
  if (rede::ler_cabeca(cliente, cab, resto)) {
    std::string linha = cab.substr(0, cab.find("\r\n"));
    auto sp1 = linha.find(' ');
    auto sp2 = linha.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    std::string alvo = sp1 == std::string::npos ? "" : linha.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string caminho = alvo.substr(0, alvo.find('?'));
    std::string nome;
    if (caminho.size() > prefixo_.size() + 1 && caminho.compare(0, prefixo_.size(), prefixo_) == 0 &&
        caminho[prefixo_.size()] == '/')
      nome = caminho.substr(caminho.rfind('/') + 1);
    Defeito d;
    {
      std::lock_guard<std::mutex> g(mutex_);
      recebidos_.push_back({alvo, nome, rede::cabecalho(cab, "User-Agent")});
      d = defeito_para(nome);
    }
    std::filesystem::path arquivo = pasta_ / nome;
    struct stat st {};
    bool existe = !nome.empty() && nome != "." && nome != ".." &&
                  ::stat(arquivo.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (d == Defeito::nao_encontrado || (!existe && d != Defeito::travar)) {
      resposta_curta(cliente, "404 Not Found");
    } else if (d == Defeito::indisponivel) {
      resposta_curta(cliente, "503 Service Unavailable");
    } else if (d == Defeito::travar) {
      escuta_->segurar(cliente);
    } else if (d == Defeito::redirecionar) {
      rede::enviar_tudo(cliente, "HTTP/1.1 302 Found\r\nLocation: " + caminho +
                               "?desvio\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
      int f = ::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC);
      if (f < 0) {
        resposta_curta(cliente, "404 Not Found");
      } else {
        auto tamanho = static_cast<std::uint64_t>(st.st_size);
        std::uint64_t limite = (d == Defeito::cortar || d == Defeito::travar_no_meio)
                                   ? tamanho / 2 : tamanho;
        bool ok = rede::enviar_tudo(cliente, "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\n"
                                       "Content-Length: " + std::to_string(tamanho) +
                                       "\r\nConnection: close\r\n\r\n");
        std::vector<char> buf(1 << 18);
        std::uint64_t enviado = 0;
        while (ok && enviado < limite && !escuta_->parando()) {
          auto n = ::read(f, buf.data(), std::min<std::uint64_t>(buf.size(), limite - enviado));
          if (n <= 0) break;
          ok = rede::enviar_tudo(cliente, buf.data(), static_cast<std::size_t>(n));
          enviado += static_cast<std::uint64_t>(n);
        }
        ::close(f);
        if (ok && d == Defeito::travar_no_meio) escuta_->segurar(cliente);
      }
    }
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
        auto c = static_cast<unsigned char>(v[k]);
        // Two-byte UTF-8 sequences up to U+00FF become one Latin-1 byte.
        if ((c == 0xC2 || c == 0xC3) && k + 1 < v.size()) {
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
  zip_t* z = zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
  if (!z) throw std::runtime_error("zip_open falhou: " + zip.string());
  zip_source_t* fonte = zip_source_buffer(z, conteudo.data(), conteudo.size(), 0);
  if (!fonte || zip_file_add(z, membro.c_str(), fonte, ZIP_FL_ENC_UTF_8) < 0) {
    if (fonte) zip_source_free(fonte);
    zip_discard(z);
    throw std::runtime_error("zip_file_add falhou: " + zip.string());
  }
  // The buffer must live until the archive is written, which happens here.
  if (zip_close(z) != 0) {
    zip_discard(z);
    throw std::runtime_error("zip_close falhou: " + zip.string());
  }
}

void escrever_tabela(const std::filesystem::path& zip,
                     const std::vector<std::vector<std::string>>& linhas) {
  escrever_zip(zip, "K3241.K03200Y1.D60914." + zip.stem().string(), tabela_registro(linhas));
}

std::vector<std::string> Estabelecimento::linha() const {
  std::vector<std::string> c(30);
  c[0] = base, c[1] = ordem, c[2] = dv, c[3] = matriz, c[4] = fantasia, c[5] = situacao;
  c[6] = data_situacao, c[10] = data_inicio, c[11] = cnae, c[13] = tipo_logradouro;
  c[14] = logradouro, c[15] = numero, c[17] = bairro, c[18] = cep, c[19] = uf;
  c[20] = municipio, c[21] = ddd, c[22] = telefone, c[27] = email;
  return c;
}

std::vector<std::string> linha_empresa(const std::string& base, const std::string& razao,
                                       const std::string& porte, const std::string& capital) {
  return {base, razao, "2062", "49", capital, porte, ""};
}

std::vector<std::string> linha_socio(const std::string& base, const std::string& nome,
                                     const std::string& qualificacao) {
  return {base, "2", nome, "***123456**", qualificacao, "20100315", "", "***000000**", "", "00",
          "4"};
}

}  // namespace apoio
