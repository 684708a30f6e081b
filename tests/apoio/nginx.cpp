/*
 * Writes a self-contained nginx configuration into a temporary folder, starts nginx on it and
 * blocks until the port accepts a connection, so a constructed object is ready for requests. The
 * port and the folder are shared by the configuration, the address builder and the log reader. The
 * request log is read back from disk on each call.
 */
#include "apoio/nginx.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace apoio {

NginxComIndice::NginxComIndice(const fs::path& raiz) {
  for (const char* t : {"t1", "t2", "t3", "t4", "t5"}) fs::create_directories(pasta_ / t);
  const std::string d = pasta_.caminho().string();
  // One process (no workers under another user), in the foreground.
  escrever(pasta_ / "nginx.conf",
           "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\nerror_log " + d +
               "/erro.log warn;\nevents { worker_connections 64; }\nhttp {\n"
               "  log_format simples '$request';\n"
               "  client_body_temp_path " + d + "/t1;\n  proxy_temp_path " + d + "/t2;\n"
               "  fastcgi_temp_path " + d + "/t3;\n  uwsgi_temp_path " + d + "/t4;\n"
               "  scgi_temp_path " + d + "/t5;\n  server {\n    listen 127.0.0.1:" +
               std::to_string(porta_) + ";\n    access_log " + d + "/acesso.log simples;\n    root " +
               fs::absolute(raiz).string() + ";\n    autoindex on;\n  }\n}\n");
  // The -e option names the error log for messages written before the configuration file is read.
  processo_ = std::make_unique<Processo>(
      "/usr/sbin/nginx", std::vector<std::string>{"-p", d, "-e", d + "/erro.log", "-c", d + "/nginx.conf"});
  // Up to 200 tries, 25 ms apart, give nginx about 5 seconds to start listening.
  for (int i = 0; i < 200; ++i) {
    int s = conectar(porta_);
    if (s >= 0) {
      ::close(s);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  throw std::runtime_error("o nginx nao subiu: " + processo_->erros() + ler(pasta_ / "erro.log"));
}

std::string NginxComIndice::endereco(const std::string& caminho) const {
  return "http://127.0.0.1:" + std::to_string(porta_) + caminho;
}

std::string NginxComIndice::pedidos() const {
  std::error_code ec;
  // Before the log file exists the answer is empty, the same as for no requests.
  if (!fs::exists(pasta_ / "acesso.log", ec)) return "";
  return ler(pasta_ / "acesso.log");
}

}  // namespace apoio
