#pragma once
// Runs a page script of a service in a real DOM (jsdom under Node, from the interface's own
// packages) and reports what each dispatched mouse event led to; or runs the bridge script over
// a fake host and reports what a probe saw. The test's target defines TILVEX_NODE (the node
// program, empty when none) and TILVEX_SOURCE_DIR.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/process.hh"
#include "tests/native/support/scratch_dir.hh"

namespace host::testing {

struct PageEvent {
  std::string selector;                            // the element the event is dispatched on
  std::string type;                                // "click", "mousedown"
  nlohmann::json init = nlohmann::json::object();  // MouseEvent fields: button, detail
  bool page_cancels = false;                       // a handler of the page cancels it first
};

struct PageEventOutcome {
  bool default_prevented = false;
  nlohmann::json calls;  // [{cmd, args}] made through the bridge
};

struct PageScriptRun {
  std::string unavailable;  // why nothing ran (no node, no jsdom); empty when it ran
  std::string error;        // the harness failed
  std::vector<PageEventOutcome> outcomes;
};

// Runs the harness on `scenario`; the harness's output as JSON, or why there is none.
struct HarnessRun {         // NOLINT(bugprone-exception-escape): the throw it finds is an unreachable branch of
                            // nlohmann::json's noexcept constructor
  std::string unavailable;  // why nothing ran (no node, no jsdom); empty when it ran
  std::string error;        // the harness failed
  nlohmann::json output;
};

inline HarnessRun run_harness(nlohmann::json scenario) {
  HarnessRun run;
  const std::filesystem::path source = TILVEX_SOURCE_DIR;
  const std::filesystem::path node = TILVEX_NODE;
  const auto modules = source / "ui" / "node_modules";
  if (node.empty()) {
    run.unavailable = "node is not installed";
    return run;
  }
  if (!std::filesystem::exists(modules / "jsdom")) {
    run.unavailable = "jsdom is not installed in ui/node_modules (npm ci in ui/)";
    return run;
  }
  scenario["url"] = "tilvex://localhost/index.html";
  const ScratchDir scratch;
  const auto scenario_path = scratch / "scenario.json";
  std::ofstream(scenario_path) << scenario.dump();
  auto output = host::platform::run_captured(node, {(source / "tests/native/support/page_script_harness.mjs").string(),
                                                    modules.string(), scenario_path.string()});
  if (!output) {
    run.error = output.error();
    return run;
  }
  if (!output->status.success()) {
    run.error = "the harness ended with " + output->status.text() + ": " + output->err;
    return run;
  }
  run.output = nlohmann::json::parse(output->out, nullptr, false);
  if (run.output.is_discarded()) run.error = "the harness printed no result: " + output->out;
  return run;
}

inline PageScriptRun run_page_script(const std::string& script, const std::string& html,
                                     const std::vector<PageEvent>& events, const std::string& label = "main") {
  nlohmann::json scenario = {{"html", html}, {"script", script}, {"label", label}, {"events", nlohmann::json::array()}};
  for (const auto& event : events)
    scenario["events"].push_back({{"selector", event.selector},
                                  {"type", event.type},
                                  {"init", event.init},
                                  {"pageCancels", event.page_cancels}});
  HarnessRun harness = run_harness(std::move(scenario));
  PageScriptRun run{harness.unavailable, harness.error, {}};
  if (!run.unavailable.empty() || !run.error.empty()) return run;
  if (!harness.output.is_array()) {
    run.error = "the harness printed no list of outcomes: " + harness.output.dump();
    return run;
  }
  for (const auto& result : harness.output)
    run.outcomes.push_back({result.value("defaultPrevented", false), result.value("calls", nlohmann::json::array())});
  return run;
}

// For each probe, runs `bridge_script` at the start of a fresh empty page of the local origin,
// then the probe as the body of an async function `probe(host, fake)`: `host` is the bridge it
// made, `fake` the host's side (set `fake.messageReply(message)` and `fake.fetchReply(url,
// init)`; read `fake.messages`, `fake.fetches`, `fake.consoleErrors`). The output lists what
// each probe returned.
inline HarnessRun run_bridge_probes(const std::string& bridge_script, const std::vector<std::string>& probes) {
  return run_harness({{"html", "<!DOCTYPE html><body></body>"}, {"script", bridge_script}, {"probes", probes}});
}

}  // namespace host::testing
