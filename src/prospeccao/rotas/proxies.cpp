#include "prospeccao/rotas/proxies.h"

#include <algorithm>

#include "prospeccao/comum/ajustes.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao::rotas {

namespace {

bool ipv4(std::string_view t) {
  int partes = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t j = i;
    while (j < t.size() && digito_ascii(t[j])) ++j;
    // The cap of three digits comes before the conversion, so std::stoi cannot overflow and throw.
    // An empty part, as after a final dot, is refused here too.
    if (j == i || j - i > 3) return false;
    if (std::stoi(std::string(t.substr(i, j - i))) > 255) return false;
    ++partes;
    if (j == t.size()) return partes == 4;
    if (t[j] != '.' || partes == 4) return false;
    i = j + 1;
  }
}

bool hexadecimal(char c) { return valor_hex(c) >= 0; }

// Groups of 1 to 4 hex digits between colons, at most one "::", eight
// groups in all (or fewer with "::"), the last two may be an IPv4 address.
bool ipv6(std::string_view t) {
  if (t.find(':') == std::string_view::npos) return false;
  std::size_t duplo = t.find("::");
  if (duplo != std::string_view::npos && t.find("::", duplo + 1) != std::string_view::npos) return false;
  int grupos = 0;
  std::size_t i = 0;
  if (comeca_com(t, "::")) i = 2;
  while (i < t.size()) {
    std::size_t j = t.find(':', i);
    std::string_view g = t.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (j == std::string_view::npos && g.find('.') != std::string_view::npos) {
      if (!ipv4(g)) return false;
      grupos += 2;
      break;
    }
    if (g.empty() || g.size() > 4 || !std::all_of(g.begin(), g.end(), hexadecimal)) return false;
    ++grupos;
    if (j == std::string_view::npos) break;
    i = j + 1;
    if (i < t.size() && t[i] == ':') ++i;  // the "::"
    else if (i == t.size()) return false;  // a single ":" at the end
  }
  // The "::" has to stand for at least one group: "1::2" counts 2 and passes, while eight written
  // groups plus a "::" are refused.
  return duplo != std::string_view::npos ? grupos < 8 : grupos == 8;
}

}  // namespace

std::string endereco_ip(std::string_view texto) {
  std::string t = minusculas_ascii(aparar(texto));
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  if (ipv4(t)) return t;
  if (!ipv6(t)) return "";
  if (comeca_com(t, "::ffff:") && ipv4(std::string_view(t).substr(7))) return t.substr(7);
  return t;
}

std::vector<std::string> proxies() {
  std::vector<std::string> lista;
  auto valor = ajustes::texto("QUORVI_PROXIES");
  if (!valor) return lista;
  std::string item;
  auto fechar = [&] {
    if (item.empty()) return;
    std::string ip = endereco_ip(item);
    if (ip.empty())
      throw ajustes::AjusteInvalido("QUORVI_PROXIES: \"" + item +
                                    "\" não é um endereço IP (use endereços separados por vírgulas, "
                                    "como 127.0.0.1,::1)");
    lista.push_back(std::move(ip));
    item.clear();
  };
  for (char c : *valor) {
    if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') fechar();
    else item += c;
  }
  fechar();
  return lista;
}

std::string remetente(std::string_view par, std::string_view encaminhado, const std::vector<std::string>& proxies) {
  // "ip:port", "[v6]:port" or an IPv6 address with its port after the last ":".
  std::string_view ip = par;
  if (auto dois = par.rfind(':'); dois != std::string_view::npos && !endereco_ip(par.substr(0, dois)).empty())
    ip = par.substr(0, dois);
  std::string normal = endereco_ip(ip);
  if (normal.empty()) normal = std::string(ip);
  if (std::find(proxies.begin(), proxies.end(), normal) == proxies.end()) return normal;
  auto virgula = encaminhado.rfind(',');
  // With no comma the whole header is the last hop. An empty or unreadable hop falls back to the
  // proxy's own address.
  std::string ultimo = endereco_ip(virgula == std::string_view::npos ? encaminhado : encaminhado.substr(virgula + 1));
  return ultimo.empty() ? normal : ultimo;
}

}  // namespace prospeccao::rotas
