// What the server keeps per session and per upload, each table behind a lock
// of its own that no caller sees: a lookup or a change takes it for itself
// and gives it back before returning, so no caller ever holds two of these
// locks, nor one of them with the accounts' or the library's.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "prospeccao/comum/travas.h"

namespace prospeccao::rotas {

// Upload tokens (POST /api/pesquisas/autorizar): each lives six hours from
// its issue and may belong to the e-mail of the user it was issued to
// (none in local mode), so closing that access ends it.
class TokensEnvio {
 public:
  static constexpr double VIDA = 21600;  // seconds

  // Test hook: the clock of expiry, in seconds since the epoch; the system
  // clock when not set. Set before serving.
  void usar_relogio(std::function<double()> relogio) { relogio_ = std::move(relogio); }

  // A fresh token for `dono`. Expired tokens leave the table here, and only
  // here: a token that expired stays until the next issue.
  std::string emitir(const std::optional<std::string>& dono) EXCLUDES(trava_);
  // The token is in the table and has not expired.
  bool valido(const std::string& token) const EXCLUDES(trava_);
  void retirar(const std::string& token) EXCLUDES(trava_);
  // Every token issued to `email` ends.
  void encerrar_de(const std::string& email) EXCLUDES(trava_);
  // The table as it stands: token -> expiry.
  std::map<std::string, double> vigentes() const EXCLUDES(trava_);

 private:
  double agora() const;

  std::function<double()> relogio_;
  mutable Trava trava_;
  std::map<std::string, double> expira_ GUARDED_BY(trava_);
  std::map<std::string, std::string> donos_ GUARDED_BY(trava_);
};

// Hosted mode: the search each signed-in session opened for itself, by
// session token, in memory only (as the sessions themselves). A session
// missing here follows the library's open search.
class PesquisasAbertas {
 public:
  // The search `sessao` opened; "" when it opened none.
  std::string da_sessao(const std::string& sessao) const EXCLUDES(trava_);
  // `sessao` opens `id`. The entries of sessions that have ended (`ativa`
  // false) go first, so the table does not grow with every sign-in; `ativa`
  // is asked with the lock let go.
  void abrir(const std::string& sessao, const std::string& id,
             const std::function<bool(const std::string& sessao)>& ativa) EXCLUDES(trava_);

 private:
  mutable Trava trava_;
  std::map<std::string, std::string> abertas_ GUARDED_BY(trava_);
};

}  // namespace prospeccao::rotas
