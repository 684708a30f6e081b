// The desktop launcher: keeps the user's data in the home folder
// "Quorvi-SDR", switches the server into local mode on the loopback address,
// opens the platform's page in the system browser a moment after the start,
// and runs the server command with seven fixed options.
//
// The browser is opened without a shell (sistema::abrir_navegador: "xdg-open"
// through fork/exec, or the default browser on Windows): the URL is one
// argument whatever it holds. When the opener is missing nothing happens and
// nothing is reported.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace prospeccao::programas {

namespace fs = std::filesystem;

inline constexpr std::string_view PASTA_CASA = "Quorvi-SDR";
inline constexpr std::chrono::milliseconds ESPERA_NAVEGADOR{600};

// The application root: the folder above the launcher's own folder; its
// folder "web" is the web folder. The Linux download unpacks into a folder
// of its own and runs there through the loader it carries in lib/, so the
// same rule gives the folder it unpacked into.
fs::path raiz_aplicacao();
// The user's home directory ($HOME, else the password database; on Windows
// %USERPROFILE%), folder "Quorvi-SDR".
fs::path pasta_casa();
// QUORVI_PLATAFORMA when set and not empty; else the platform origin followed
// by "/?vista=pesquisas". `plataforma` is the setting's value or null.
std::string url_plataforma(const char* plataforma);
// The server's command line (without the program name): the seven options in
// their fixed order, then `extras`.
std::vector<std::string> argumentos_servidor(const std::string& porta, const fs::path& raiz,
                                             const fs::path& casa,
                                             const std::vector<std::string>& extras = {});
// Starts `programa` `url` (searched in PATH) with its output discarded and
// waits for it; false when it could not be started or failed. Without a
// `programa`, the system's opener (sistema::abrir_navegador).
bool abrir_navegador(const std::string& url, const std::string& programa = "");

// The launcher's main: gives the server's exit status.
int main_desktop(const std::vector<std::string>& extras = {},
                 std::chrono::milliseconds espera = ESPERA_NAVEGADOR);

}  // namespace prospeccao::programas
