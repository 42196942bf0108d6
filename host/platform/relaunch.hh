#pragma once
// Starting the running program once more, as a restart does.
#include <filesystem>
#include <string>
#include <vector>

#include "host/base/result.hh"
#include "host/platform/process.hh"

namespace host::platform {

// The file of the running program. When that file was replaced while the program ran (an
// update installed), the path now names the new program, which is the one to start.
Result<std::filesystem::path> current_program();

// The arguments the running program was started with, after the program itself.
Result<std::vector<std::string>> current_arguments();

// Starts the current program again with the same arguments, working folder, environment and
// standard handles. The new process does not depend on this one: it goes on after this one ends.
Result<Process> relaunch_current_program();

}  // namespace host::platform
