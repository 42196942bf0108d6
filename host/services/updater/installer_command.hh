#pragma once
// The installer's command line for each install mode, built the same on every platform so a
// Windows backend starts exactly what the tests check.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.hh"
#include "host/services/updater/bundle.hh"

namespace host::updater {

enum class InstallMode { BasicUi, Quiet, Passive };

// "basicUi", "quiet" or "passive"; no value means "passive".
host::Result<InstallMode> parse_install_mode(const std::optional<std::string>& text);

struct InstallerCommand {
  std::string program;                 // the installer, or msiexec for an MSI package
  std::vector<std::string> arguments;  // each argument as the installer must receive it
  std::string parameters;              // the arguments as one command line, quoted where needed
};

// `launcher_arguments` are the launcher's own command-line arguments without the program's
// path; `system_root` is the value of SYSTEMROOT when it is set.
InstallerCommand build_installer_command(InstallerKind kind, const std::filesystem::path& installer, InstallMode mode,
                                         const std::vector<std::string>& launcher_arguments,
                                         const std::vector<std::string>& installer_arguments,
                                         const std::optional<std::string>& system_root);

// One launcher argument inside LAUNCHAPPARGS="...", in msiexec's doubled-quote form.
std::string msi_escape_argument(std::string_view argument);

// One argument of a Windows command line, by the rules the C runtime (CommandLineToArgvW)
// reads back: quoted when empty or holding a space, tab, line feed, vertical tab or double
// quote; inside the quotes a double quote is preceded by a backslash, and backslashes are
// doubled where they stand before a double quote or the closing quote.
std::string quote_windows_argument(std::string_view argument);

}  // namespace host::updater
