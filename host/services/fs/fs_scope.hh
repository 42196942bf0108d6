#pragma once
// The path check of the file service: a resolved path must match an allow entry of the call's
// scope and no deny entry. Entries are {"path": pattern} (or a bare pattern text); a pattern may
// begin with "$APPDATA" or "$TEMP", and "/**" stands for everything below a folder.
#include <filesystem>

#include "host/app/app_handle.hh"
#include "host/app/permissions.hh"
#include "host/base/result.hh"

namespace host {

// `resolved` is absolute and lexically normal. Refuses with "forbidden path: " + resolved. The
// path is checked as written and with its symbolic links followed (dangling ones too, since a
// create goes through them), so a link inside an allowed folder cannot lead outside it.
host::Result<void> check_fs_path(const AppHandle& app, const ResolvedScope& scope,
                                 const std::filesystem::path& resolved);

// Escapes the glob characters of a literal path so that it matches only itself.
std::string escape_glob(const std::string& literal);

}  // namespace host
