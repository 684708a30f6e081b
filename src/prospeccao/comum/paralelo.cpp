/*
 * Shares out indexes through one atomic counter: each thread takes the next k until the counter
 * reaches n, so slow items do not hold up a fixed share. The caller works too, then joins the
 * helpers before its locals, which they use by reference, go away.
 */
#include "prospeccao/comum/paralelo.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "prospeccao/comum/travas.h"

namespace prospeccao {

void em_paralelo(std::size_t n, std::size_t por_tarefa, const std::function<void(std::size_t)>& fazer) {
  // With 8 cores, n = 100 and por_tarefa = 30 this gives min(8, 3) = 3 threads, the caller
  // included; n = 0 gives 0 and the plain loop runs nothing.
  const std::size_t tarefas =
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), n / std::max<std::size_t>(1, por_tarefa));
  if (tarefas <= 1) {
    for (std::size_t k = 0; k < n; ++k) fazer(k);
    return;
  }
  std::atomic<std::size_t> proximo{0};
  struct {
    Trava trava;
    std::exception_ptr primeiro GUARDED_BY(trava);
  } erro;
  auto trabalhar = [&] {
    try {
      for (std::size_t k; (k = proximo.fetch_add(1)) < n;) fazer(k);
    } catch (...) {
      Guarda l(erro.trava);
      if (!erro.primeiro) erro.primeiro = std::current_exception();
      // Moving the counter to n makes the other threads stop at their next fetch; items already
      // begun still finish.
      proximo = n;
    }
  };
  std::vector<std::thread> ajudantes;
  for (std::size_t t = 1; t < tarefas; ++t) {
    try {
      ajudantes.emplace_back(trabalhar);
    } catch (const std::system_error&) {
      break;
    }
  }
  trabalhar();
  for (auto& a : ajudantes) a.join();
  Guarda l(erro.trava);
  if (erro.primeiro) std::rethrow_exception(erro.primeiro);
}

}  // namespace prospeccao
