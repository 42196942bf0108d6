#pragma once
// The update check against the configured endpoints.
#include <optional>
#include <string>
#include <vector>

#include "host/app/semantic_version.hh"
#include "host/base/result.hh"
#include "host/services/updater/http.hh"
#include "host/services/updater/release.hh"

namespace host::updater {

struct CheckRequest {
  std::vector<std::string> endpoints;
  SemanticVersion current_version;
  std::string current_version_text;
  std::string platform_key = default_platform_key();
  RequestOptions request;                 // the caller's headers, timeout and proxy; the CA file
  bool allow_insecure_transport = false;  // otherwise every request and redirect is https
};

struct CheckOutcome {
  bool available = false;
  std::optional<ReleaseDocument> release;  // the document read, when one was
  PlatformEntry download;                  // set when available
};

host::Result<CheckOutcome> check_for_update(const CheckRequest& request);

}  // namespace host::updater
