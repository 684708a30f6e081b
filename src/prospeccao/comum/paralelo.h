// Work split over the machine's cores: `fazer(k)` for every k in [0, n), each
// once, on up to one thread per core, the calling thread among them, with
// at least `por_tarefa` items per thread (fewer items run here alone). The
// first exception thrown by `fazer` stops the remaining items and is thrown
// here once every thread has ended. Where no more threads can be made, the
// ones there do it all.
#pragma once

#include <cstddef>
#include <functional>

namespace prospeccao {

void em_paralelo(std::size_t n, std::size_t por_tarefa, const std::function<void(std::size_t)>& fazer);

}  // namespace prospeccao
