/*
 * Builds the installer's program and arguments for each install mode, keeping every argument both
 * as a list entry and in one joined command-line string. Arguments normally pass through
 * quote_windows_argument. The two msiexec property assignments are added verbatim, and the
 * launcher arguments inside LAUNCHAPPARGS are escaped with msi_escape_argument instead.
 */
#include "host/services/updater/installer_command.hh"

namespace host::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The next search starts after the inserted text, so a replacement that itself contains `from`
  // (a quote becoming four quotes) is not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

struct CommandLine {
  std::vector<std::string> arguments;
  std::string parameters;

  // Keeps arguments and parameters in step: arguments holds the raw text, parameters the quoted or
  // verbatim form separated by single spaces.
  void append(const std::string& argument, bool verbatim) {
    arguments.push_back(argument);
    if (!parameters.empty()) parameters += ' ';
    parameters += verbatim ? argument : quote_windows_argument(argument);
  }
  // An argument already written in the syntax its reader expects.
  void verbatim(const std::string& argument) { append(argument, true); }
  void quoted(const std::string& argument) { append(argument, false); }
};

}  // namespace

host::Result<InstallMode> parse_install_mode(const std::optional<std::string>& text) {
  // A missing value and "passive" both give Passive; matching is case-sensitive, so "Quiet" fails.
  if (!text || *text == "passive") return InstallMode::Passive;
  if (*text == "basicUi") return InstallMode::BasicUi;
  if (*text == "quiet") return InstallMode::Quiet;
  return host::fail("unknown variant `" + *text + "`, expected one of `basicUi`, `quiet`, `passive`");
}

std::string msi_escape_argument(std::string_view argument) {
  // An empty argument becomes doubled quotes around nothing, so it still survives as an argument.
  if (argument.empty()) return "\"\"\"\"";
  // Only a space or a double quote needs escaping; any other text is passed as it is.
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped(argument);
  replace_all(escaped, "\"", "\"\"\"\"");
  // For an option like `-x=a b` only the value is quoted, giving `-x=""a b""`; any other argument,
  // such as `a b`, becomes `""a b""`.
  if (escaped.front() == '-') {
    if (auto equals = escaped.find('='); equals != std::string::npos)
      return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::string quote_windows_argument(std::string_view argument) {
  // For example, `a"b` becomes `"a\"b"`, and `x y\` becomes `"x y\\"` because its final backslash
  // stands before the closing quote.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(argument);
  std::string out = "\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    // Backslashes are counted first because how many are written depends on the character that
    // follows them.
    while (i < argument.size() && argument[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == argument.size()) {
      out.append(backslashes * 2, '\\');  // they stand before the closing quote
      break;
    }
    if (argument[i] == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      // Backslashes not followed by a quote are literal and are copied unchanged.
      out.append(backslashes, '\\');
      out += argument[i];
    }
  }
  out += '"';
  return out;
}

InstallerCommand build_installer_command(InstallerKind kind, const std::filesystem::path& installer, InstallMode mode,
                                         const std::vector<std::string>& launcher_arguments,
                                         const std::vector<std::string>& installer_arguments,
                                         const std::optional<std::string>& system_root) {
  CommandLine line;
  InstallerCommand command;
  if (kind == InstallerKind::Nsis) {
    command.program = installer.string();
    // BasicUi adds no mode switch for NSIS, so only /UPDATE and /ARGS precede the passed
    // arguments.
    if (mode == InstallMode::Quiet) {
      line.quoted("/S");
      line.quoted("/R");
    } else if (mode == InstallMode::Passive) {
      line.quoted("/P");
      line.quoted("/R");
    }
    line.quoted("/UPDATE");
    line.quoted("/ARGS");
    // The installer hands what follows /ARGS to the launcher it starts again, whose runtime
    // splits it by the same rules.
    for (const auto& argument : launcher_arguments) line.quoted(argument);
    for (const auto& argument : installer_arguments) line.quoted(argument);
  } else {
    // Without system_root, the bare program name is used.
    command.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    line.quoted("/i");
    line.quoted(installer.string());
    line.quoted(mode == InstallMode::BasicUi ? "/qb+" : mode == InstallMode::Quiet ? "/quiet" : "/passive");
    line.quoted("/promptrestart");
    for (const auto& argument : installer_arguments) line.quoted(argument);
    line.verbatim("AUTOLAUNCHAPP=True");
    std::string launch_arguments;
    // For example, launcher arguments {"--x", "a b"} give `LAUNCHAPPARGS="--x ""a b"""`.
    for (const auto& argument : launcher_arguments) {
      if (!launch_arguments.empty()) launch_arguments += ' ';
      launch_arguments += msi_escape_argument(argument);
    }
    // msiexec reads PROPERTY="value" itself, with "" for a quote inside the value.
    line.verbatim("LAUNCHAPPARGS=\"" + launch_arguments + "\"");
  }
  command.arguments = std::move(line.arguments);
  command.parameters = std::move(line.parameters);
  return command;
}

}  // namespace host::updater
