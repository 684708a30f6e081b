#include "prospeccao/comum/csv.h"

#include "prospeccao/comum/falhas.h"
#include "prospeccao/comum/texto.h"

namespace prospeccao {

void campo_csv(std::string& saida, std::string_view v) {
  if (v.find_first_of(",\"\r\n") == std::string_view::npos) {
    saida.append(v);
    return;
  }
  saida += '"';
  for (char c : v) {
    if (c == '"') saida += '"';
    saida += c;
  }
  saida += '"';
}

std::string linha_csv_texto(const std::vector<std::string>& campos) {
  std::string s;
  for (std::size_t i = 0; i < campos.size(); ++i) {
    if (i) s += ',';
    campo_csv(s, campos[i]);
  }
  s += "\r\n";
  return s;
}

void ler_registros_csv(std::string_view t, char sep,
                       const std::function<void(std::vector<std::string>&)>& cada) {
  enum { INICIO_CAMPO, NO_CAMPO, ENTRE_ASPAS, ASPA_EM_ASPAS } estado = INICIO_CAMPO;
  std::vector<std::string> reg;
  std::string campo;
  bool registro_aberto = false;  // some byte of the current record was seen
  auto fechar_campo = [&] {
    reg.push_back(std::move(campo));
    campo.clear();
  };
  auto fechar_registro = [&] {
    if (registro_aberto) fechar_campo();
    cada(reg);
    reg.clear();
    registro_aberto = false;
    estado = INICIO_CAMPO;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    bool fim_linha = (c == '\n' || c == '\r');
    if (estado == ENTRE_ASPAS) {
      if (c == '"')
        estado = ASPA_EM_ASPAS;
      else
        campo += c;
      continue;
    }
    if (fim_linha) {
      fechar_registro();
      if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
      continue;
    }
    registro_aberto = true;
    if (estado == ASPA_EM_ASPAS) {
      if (c == '"') {
        campo += '"';
        estado = ENTRE_ASPAS;
      } else if (c == sep) {
        fechar_campo();
        estado = INICIO_CAMPO;
      } else {
        campo += c;
        estado = NO_CAMPO;
      }
      continue;
    }
    if (c == sep) {
      fechar_campo();
      estado = INICIO_CAMPO;
    } else if (c == '"' && estado == INICIO_CAMPO) {
      estado = ENTRE_ASPAS;
    } else {
      campo += c;
      estado = NO_CAMPO;
    }
  }
  if (registro_aberto || estado == ENTRE_ASPAS) {
    registro_aberto = true;
    fechar_registro();
  }
}

std::size_t contar_registros_csv(std::string_view texto) {
  std::size_t n = 0;
  ler_registros_csv(texto, ',', [&](std::vector<std::string>&) { ++n; });
  return n;
}

TabelaCsv ler_tabela_csv(std::string_view texto) {
  if (!utf8_valido(texto)) throw EntradaInvalida("csv invalido");
  TabelaCsv t;
  bool primeiro = true;
  ler_registros_csv(texto, ',', [&](std::vector<std::string>& r) {
    if (primeiro) {
      t.cabecalho = r;
      primeiro = false;
      return;
    }
    if (r.empty()) return;
    Registro linha;
    for (std::size_t i = 0; i < r.size() && i < t.cabecalho.size(); ++i)
      linha.emplace(t.cabecalho[i], std::move(r[i]));
    t.linhas.push_back(std::move(linha));
  });
  return t;
}

}  // namespace prospeccao
