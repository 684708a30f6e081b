/*
 * Keeps two in-memory tables, upload tokens with their expiry and the search opened by each
 * session, each behind its object's own lock. A token is valid by the expiry map alone; the owner
 * map only lets one user's tokens be dropped together. The clock and the caller's session check
 * run with the lock free.
 */
#include "prospeccao/rotas/sessoes.h"

#include <chrono>
#include <vector>

#include "prospeccao/acesso/contas.h"

namespace prospeccao::rotas {

double TokensEnvio::agora() const {
  if (relogio_) return relogio_();
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string TokensEnvio::emitir(const std::optional<std::string>& dono) {
  const double momento = agora();
  std::string token = acesso::novo_token();
  Guarda l(trava_);
  // Plain loops rather than erase_if with a lambda: the lock analysis does
  // not follow a lock held around a lambda's call.
  for (auto it = expira_.begin(); it != expira_.end();) {
    // A token issued at 1000 expires at 22600: at exactly that second it is swept here and refused
    // by valido().
    if (it->second <= momento) it = expira_.erase(it);
    else ++it;
  }
  // Must follow the sweep above, since an owner stays only while its token is still in expira_.
  for (auto it = donos_.begin(); it != donos_.end();) {
    if (expira_.count(it->first)) ++it;
    else it = donos_.erase(it);
  }
  expira_[token] = momento + VIDA;
  if (dono) donos_[token] = *dono;
  return token;
}

bool TokensEnvio::valido(const std::string& token) const {
  const double momento = agora();
  Guarda l(trava_);
  auto achado = expira_.find(token);
  return achado != expira_.end() && achado->second > momento;
}

void TokensEnvio::retirar(const std::string& token) {
  Guarda l(trava_);
  expira_.erase(token);
  donos_.erase(token);
}

void TokensEnvio::encerrar_de(const std::string& email) {
  Guarda l(trava_);
  for (auto it = donos_.begin(); it != donos_.end();) {
    if (it->second == email) {
      // Goes first: the key belongs to the donos_ entry that the next line destroys.
      expira_.erase(it->first);
      it = donos_.erase(it);
    } else {
      ++it;
    }
  }
}

std::map<std::string, double> TokensEnvio::vigentes() const {
  Guarda l(trava_);
  return expira_;
}

std::string PesquisasAbertas::da_sessao(const std::string& sessao) const {
  Guarda l(trava_);
  auto it = abertas_.find(sessao);
  return it == abertas_.end() ? std::string() : it->second;
}

void PesquisasAbertas::abrir(const std::string& sessao, const std::string& id,
                             const std::function<bool(const std::string&)>& ativa) {
  std::vector<std::string> sessoes, encerradas;
  {
    Guarda l(trava_);
    for (const auto& [s, aberta] : abertas_) sessoes.push_back(s);
  }
  for (const auto& s : sessoes)
    if (!ativa(s)) encerradas.push_back(s);
  // The table may have changed while unlocked; erasing by key tolerates entries already gone, and
  // writing `sessao` last keeps it even if `ativa` denied it.
  Guarda l(trava_);
  for (const auto& s : encerradas) abertas_.erase(s);
  abertas_[sessao] = id;
}

}  // namespace prospeccao::rotas
