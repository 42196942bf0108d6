/*
 * Finds the running program and its arguments through Linux's /proc/self and starts it again with
 * spawn, whose default SpawnOptions pass on the environment, working folder and standard handles.
 */
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "host/platform/relaunch.hh"

namespace host::platform {

Result<std::filesystem::path> current_program() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the running program: " + error.message());
  // The kernel marks a replaced or removed file; the path itself is what starts the program now.
  static const std::string deleted = " (deleted)";
  auto text = program.string();
  // An exe link that reads "/opt/app/run (deleted)" becomes "/opt/app/run"; the size test keeps a
  // name that consists of nothing but the suffix.
  if (text.size() > deleted.size() && text.ends_with(deleted)) program = text.substr(0, text.size() - deleted.size());
  // Fails here, rather than at spawn, when no executable file is at that path now.
  if (::access(program.c_str(), X_OK) != 0)
    return fail("cannot start " + program.string() + " again: " + std::generic_category().message(errno));
  return program;
}

Result<std::vector<std::string>> current_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  if (!file) return fail("cannot read the arguments of the running program");
  // cmdline holds each argument followed by a NUL, so "app\0-v\0" splits into "app" and "-v"; a
  // last argument without a NUL is still taken.
  std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < data.size()) {
    auto end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    arguments.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());  // the program itself
  return arguments;
}

Result<Process> relaunch_current_program() {
  auto program = current_program();
  if (!program) return fail(program.error());
  auto arguments = current_arguments();
  if (!arguments) return fail(arguments.error());
  SpawnOptions options;
  options.args = std::move(*arguments);
  return spawn(*program, options);
}

}  // namespace host::platform
