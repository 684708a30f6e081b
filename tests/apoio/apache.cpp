/*
 * Starts a private Apache httpd for tests and reports the requests it logged. The constructor
 * writes the password file and configuration into the temporary folder, launches httpd as a child
 * process and returns only once the port accepts a connection, so a constructed object is ready
 * for use. The folder is declared before the process in the class, so on destruction the process
 * is stopped before its files are deleted.
 */
#include "apoio/apache.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace apoio {

namespace {

constexpr const char* MODULOS = "/usr/lib/apache2/modules/";

}  // namespace

ApacheCompartilhamento::ApacheCompartilhamento(const fs::path& raiz, const std::string& token,
                                               const std::string& aberto) {
  const std::string d = pasta_.caminho().string();
  // Absolute, since httpd resolves relative paths against ServerRoot. The trailing slash matches
  // the one ending each Alias URL, so the rest of the URL is appended correctly.
  const std::string dados = fs::absolute(raiz).string() + "/";
  fs::create_directories(pasta_ / "trava");
  // The password file: the token with an empty password ({SHA} of "").
  escrever(pasta_ / "senhas", token + ":{SHA}2jmj7l5rSw0yVb/vlWAYkK/YBwk=\n");
  std::string conf = "ServerRoot " + d + "\nServerName 127.0.0.1\nListen 127.0.0.1:" +
                     std::to_string(porta_) + "\nPidFile " + d + "/httpd.pid\nErrorLog " + d +
                     "/erro.log\nLogLevel warn\nKeepAlive Off\n";
  if (::geteuid() == 0) {
    // httpd serves nothing as root: its children take www-data, which must
    // reach the lock database.
    conf += "User www-data\nGroup www-data\n";
    // The other accounts may enter and read this folder but not write to it; only "trava" is
    // handed over, just below.
    fs::permissions(pasta_.caminho(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    if (::chown((pasta_ / "trava").c_str(), 33, 33) != 0) throw std::runtime_error("chown da trava falhou");
  }
  // For "dav" this yields "LoadModule dav_module /usr/lib/apache2/modules/mod_dav.so".
  for (const char* m : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                        "alias", "dav", "dav_fs"})
    conf += std::string("LoadModule ") + m + "_module " + MODULOS + "mod_" + m + ".so\n";
  conf += "LogFormat \"%m %U \\\"%{Range}i\\\" %>s\" pedidos\nCustomLog " + d + "/acesso.log pedidos\n";
  conf += "DavLockDB " + d + "/trava/DavLock\n";
  // Everything is denied first; the longer path of the next section then opens the shared folder
  // alone.
  conf += "<Directory />\n  Require all denied\n  AllowOverride None\n</Directory>\n";
  conf += "<Directory " + dados + ">\n  Require all granted\n</Directory>\n";
  conf += "Alias /public.php/webdav/ " + dados + "\n";
  conf += "<Location /public.php/webdav/>\n  Dav On\n  AuthType Basic\n  AuthName compartilhamento\n"
          "  AuthBasicProvider file\n  AuthUserFile " + d + "/senhas\n  Require user " + token +
          "\n</Location>\n";
  if (!aberto.empty()) {
    conf += "Alias /public.php/dav/files/" + aberto + "/ " + dados + "\n";
    conf += "<Location /public.php/dav/files/" + aberto + "/>\n  Dav On\n</Location>\n";
  }
  escrever(pasta_ / "httpd.conf", conf);
  // FOREGROUND keeps httpd from detaching, so the process held here is the server itself and can
  // be waited for and stopped.
  processo_ = std::make_unique<Processo>("/usr/sbin/apache2",
                                         std::vector<std::string>{"-f", d + "/httpd.conf", "-DFOREGROUND"});
  // 400 tries 25 ms apart give the server about ten seconds to start.
  for (int i = 0; i < 400; ++i) {
    int s = conectar(porta_);
    if (s >= 0) {
      ::close(s);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Configuration errors can reach stderr before the log is opened, so both texts are included.
  throw std::runtime_error("o apache nao subiu: " + processo_->erros() + ler(pasta_ / "erro.log"));
}

std::string ApacheCompartilhamento::endereco(const std::string& caminho) const {
  return "http://127.0.0.1:" + std::to_string(porta_) + caminho;
}

std::string ApacheCompartilhamento::pedidos() const {
  std::error_code ec;
  if (!fs::exists(pasta_ / "acesso.log", ec)) return "";
  return ler(pasta_ / "acesso.log");
}

}  // namespace apoio
