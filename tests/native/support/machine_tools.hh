#pragma once
// The machine's own tools (zip, zipinfo, 7-Zip, zstd, openssl, minisign) that tests make and
// read their fixtures with; scripts/setup installs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/process.hh"

namespace host::testing {

// Runs `program` (a full path) and gives its standard output; the test fails when the tool
// cannot run or reports failure.
inline std::string run_tool(const std::string& program, std::vector<std::string> args,
                            std::optional<std::filesystem::path> working_dir = std::nullopt) {
  auto ran = host::platform::run_captured(program, std::move(args), std::move(working_dir));
  if (!ran) {
    ADD_FAILURE() << program << " cannot run (" << ran.error() << "); scripts/setup installs the tools the tests use";
    return {};
  }
  if (!ran->status.success()) ADD_FAILURE() << program << " failed: " << ran->status.text() << "\n" << ran->err;
  return ran->out;
}

}  // namespace host::testing
