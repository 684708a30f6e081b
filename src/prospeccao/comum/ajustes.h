// The one reader of settings from the environment. Every variable the
// programs read is a row of TABELA (its name, the kind of value it takes and
// its bounds); the README's table of variables lists the same names (a test
// holds them together). An unset or empty variable counts as absent and gives
// the caller's default. A value that is there but is not one the row takes
// raises AjusteInvalido with a message naming the variable; the programs
// check every row at start (conferir) and end with that message and status 2
// (programas/ajustes_iniciais.h), so a bad value never shows up later, in the
// middle of a search or a pass.
//
// Adding a setting: one row here, one row in the README's table, and a read
// through the functions below, which take the row's bounds.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "prospeccao/comum/falhas.h"

namespace prospeccao::ajustes {

struct AjusteInvalido : EntradaInvalida {
  using EntradaInvalida::EntradaInvalida;
};

enum class Tipo {
  texto,     // any text
  inteiro,   // a whole number from `minimo` to `maximo`, white space around allowed
  porta,     // a port number, 0 to 65535, white space around allowed
  segundos,  // seconds from 0 to `maximo`, decimals allowed ("0.5")
  url,       // an http or https URL with a host
  url_ou_arquivo,  // the same, or a file:// URL
  ligado,    // "1" on, "0" off
};

struct Ajuste {
  const char* nome;
  Tipo tipo;
  long long minimo = 0, maximo = 0;
};

// Every setting the programs read.
std::span<const Ajuste> tabela();
// Reads every row once; AjusteInvalido for the first bad value.
void conferir();

// Readers. `nome` must be a row of the table, of the reader's kind for the
// readers by kind (std::logic_error otherwise: a setting read without its
// row is a programming error).
// The value as set; nothing when unset or empty.
std::optional<std::string> texto(const char* nome);
long long inteiro(const char* nome, long long padrao);
unsigned short porta(const char* nome, unsigned short padrao);
std::chrono::milliseconds segundos(const char* nome, std::chrono::milliseconds padrao);
std::string url(const char* nome, const std::string& padrao);
bool ligado(const char* nome);

// QUORVI_LOCAL: the server runs as the desktop program.
bool modo_local();

}  // namespace prospeccao::ajustes
