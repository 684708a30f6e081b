// Pieces of the library shared by its own files only: the collector of a
// job's printed lines, the life token the job thread checks before it touches
// the library again, and the default run.
#pragma once

#include <condition_variable>
#include <mutex>
#include <streambuf>
#include <string>

#include "prospeccao/biblioteca/biblioteca.h"

namespace prospeccao::biblioteca {

// An unbuffered text sink: every piece the run writes is appended at once
// under the collector's own mutex, so request threads can read the text while
// the job thread writes, without the library mutex.
class Biblioteca::Coletor : public std::streambuf {
 public:
  std::string texto() const {
    Guarda l(trava_);
    return texto_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    Guarda l(trava_);
    texto_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    Guarda l(trava_);
    texto_ += traits_type::to_char_type(c);
    return c;
  }
  int sync() override { return 0; }

 private:
  mutable Trava trava_;
  std::string texto_ GUARDED_BY(trava_);
};

// Counts the job thread's stretches of work on the library object. The
// destructor marks the library gone and waits for a stretch in progress; the
// run itself is not such a stretch, so a library that ends while a run goes
// on (the process is stopping) does not wait for the run, and the job thread
// then leaves without touching it.
struct Biblioteca::Vida {
  Trava trava;
  std::condition_variable livre;
  bool viva GUARDED_BY(trava) = true;
  int usos GUARDED_BY(trava) = 0;

  bool entrar() {
    Guarda l(trava);
    if (!viva) return false;
    ++usos;
    return true;
  }
  void sair() {
    Guarda l(trava);
    --usos;
    livre.notify_all();
  }
  void encerrar() {
    Guarda l(trava);
    viva = false;
    while (usos != 0) l.esperar(livre);
  }
};

// rodada::executar and download::espelho(); kept in a file of their own so the
// library's ties to the run are these two references.
int rodar_padrao(const rodada::ArgumentosRodada& args, std::ostream& saida);
std::string espelho_padrao();

// Index helpers shared by the store and the job.
Json& pesquisas_de(Json& indice);  // the "pesquisas" array, made one if it is not
// The most suffixes tried for one identifier ("-2" to this) before a new
// search's folder is given up.
inline constexpr int SUFIXOS_MAXIMO = 1000;

}  // namespace prospeccao::biblioteca
