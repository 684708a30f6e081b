// Who sent a request, for the counting of failed sign-ins. The peer of the
// connection is the sender, unless it is a front proxy this server was told
// to believe (QUORVI_PROXIES): then the sender is the address that proxy
// appended to X-Forwarded-For, its last hop. Earlier hops are whatever the
// client wrote and are never read, and any other peer's X-Forwarded-For is
// ignored: a caller cannot pick the address its guesses count under.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace prospeccao::rotas {

// QUORVI_PROXIES: IP addresses separated by commas or white space (the
// packaged nginx site: "127.0.0.1,::1"); none when unset. Each in the form
// endereco_ip gives; ajustes::AjusteInvalido naming the setting for an entry
// that is no IP address.
std::vector<std::string> proxies();

// An IPv4 address in dotted decimal, or an IPv6 address in lower case with an
// IPv4-mapped one (::ffff:a.b.c.d) as its IPv4 address; "" when `texto`
// (trimmed, brackets allowed around IPv6) is neither.
std::string endereco_ip(std::string_view texto);

// The sender of a request whose peer is `par` ("ip:port" or "ip") and whose
// X-Forwarded-For is `encaminhado`, given the trusted `proxies`.
std::string remetente(std::string_view par, std::string_view encaminhado, const std::vector<std::string>& proxies);

}  // namespace prospeccao::rotas
