/*
 * Formats the current clock time as text, in UTC or local time, through the re-entrant
 * conversions, so concurrent callers share no static result buffer.
 */
#include "prospeccao/comum/tempo.h"

#include <ctime>

namespace prospeccao {

std::string agora_iso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return buf;
}

std::string carimbo_local() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  return buf;
}

}  // namespace prospeccao
