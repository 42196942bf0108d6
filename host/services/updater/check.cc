/*
 * Asks each configured endpoint in turn for a release document and reports whether it names a
 * newer version, together with the download for this platform. The first endpoint that answers 2xx
 * with a readable document ends the search. Failures of earlier endpoints survive only as the
 * latest error text, which that success clears.
 */
#include "host/services/updater/check.hh"

#include "host/app/json_text.hh"
#include "host/platform/http_client.hh"

namespace host::updater {

host::Result<CheckOutcome> check_for_update(const CheckRequest& request) {
  std::optional<std::string> remembered_error;
  std::optional<ReleaseDocument> release;
  RequestOptions options = request.request;
  options.https_only = !request.allow_insecure_transport;  // a redirect may not leave https either

  for (const auto& endpoint : request.endpoints) {
    // expand_endpoint fills in the current version before the scheme is checked.
    const std::string address = expand_endpoint(endpoint, request.current_version_text);
    if (auto scheme = host::platform::url_scheme(address); !scheme) {
      remembered_error = scheme.error();
      continue;
    }
    auto response = http_get(address, "application/json", options);
    if (!response) {
      remembered_error = response.error();
      continue;
    }
    // A non-2xx answer moves on without recording an error, so when every endpoint answers that
    // way the generic fetch failure below is returned.
    if (response->status < 200 || response->status > 299) continue;
    if (response->status == 204) return CheckOutcome{};

    // Unlike the other failures, a body that is not JSON ends the whole check instead of trying
    // the next endpoint.
    auto body = host::parse_bounded_json_with_reason(response->body);
    if (!body) return host::fail(body.error());
    auto document = read_release_document(*body);
    if (!document) {
      remembered_error = document.error();
      continue;
    }
    release = std::move(*document);
    remembered_error.reset();
    break;
  }

  if (remembered_error) return host::fail(*remembered_error);
  if (!release) return host::fail("Could not fetch a valid release JSON from the remote");

  CheckOutcome outcome;
  // An equal or older version is not an update; the document is still returned, with available
  // left false.
  if (compare_versions(release->version, request.current_version) <= 0) {
    outcome.release = std::move(release);
    return outcome;
  }
  auto download = select_download(*release, request.platform_key);
  if (!download) return host::fail(download.error());
  outcome.available = true;
  outcome.download = *download;
  outcome.release = std::move(release);
  return outcome;
}

}  // namespace host::updater
