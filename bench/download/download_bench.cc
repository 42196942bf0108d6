// Downloads one large file from a loopback HTTP server through the host's download service
// ("plugin:upload|download", progress channel included) and with `curl -o`, in alternating
// rounds, and prints each one's throughput and the median of the rounds' ratios. Prints; asserts
// nothing.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/paired.hh"
#include "host/platform/process.hh"
#include "host/services/upload/upload_service.hh"
#include "tests/native/support/fake_app_handle.hh"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a change to the system clock during a round cannot skew the measured
// throughput.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One timed download. `messages` is filled only on the service path and stays 0 for curl, and
// `error` is set only when `ok` is false.
struct Run {
  bool ok = false;
  double seconds = 0;
  std::size_t messages = 0;
  std::string error;
};

// Gives a synchronous result: the responder fulfils a promise and the caller blocks on its future,
// so the time runs until the service answers, wherever it answers from. The fake handle is rooted
// at the destination's folder.
Run through_service(host::Service& service, const std::string& url, const fs::path& destination) {
  host::testing::FakeAppHandle app(destination.parent_path());
  std::promise<std::pair<bool, std::string>> reply;
  host::Invoke call;
  call.command = "plugin:upload|download";
  // The onProgress value names channel 1. The count of messages on the fake handle afterwards is
  // what gets reported as progress messages.
  call.args = {{"id", 1},
               {"url", url},
               {"filePath", destination.string()},
               {"headers", nlohmann::json::object()},
               {"onProgress", "__CHANNEL__:1"}};
  // Capturing the promise by reference holds because this function does not return until the
  // future below is ready.
  call.responder = host::Responder([&](bool ok, std::string body) { reply.set_value({ok, std::move(body)}); });
  auto start = Clock::now();
  service.handle("download", call, {}, app);
  auto [ok, body] = reply.get_future().get();
  // The reply body is kept as the error text only on failure.
  Run run{ok, seconds_since(start), app.messages().size(), ok ? "" : body};
  return run;
}

Run through_curl(const std::string& url, const fs::path& destination) {
  host::platform::SpawnOptions options;
  // -f makes an HTTP error status a failed exit instead of a saved error page, and -sS hides the
  // progress meter but keeps error messages. The timed span includes starting the process.
  options.args = {"-sS", "-f", "-o", destination.string(), url};
  options.search_path = true;
  options.stdin_mode = host::platform::Stdio::Null;
  Run run;
  auto start = Clock::now();
  auto child = host::platform::spawn("curl", options);
  // A spawn failure, such as curl not being found on the search path, returns with no time
  // recorded.
  if (!child) {
    run.error = child.error();
    return run;
  }
  auto status = child->wait();
  run.seconds = seconds_since(start);
  run.ok = status && status->success();
  // The text comes from the exit status when waiting worked, else from the wait's own error.
  if (!run.ok) run.error = status ? "curl ended with " + status->text() : status.error();
  return run;
}

int run_bench(int argc, char** argv) {
  // Arguments are the size in MiB (default 1024) and the rounds (default 3). For example, `256 5`
  // serves 256 × 1048576 = 268435456 bytes in each of five rounds.
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t size = mib * 1024 * 1024;
  const auto mib_count = static_cast<double>(mib);

  std::string block(1024 * 1024, '\0');
  // Byte i is the low byte of i*7+3 (3, 10, 17, ...), so the payload is not a run of zeros.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + 3);
  httplib::Server server;
  server.Get("/big", [&](const httplib::Request&, httplib::Response& response) {
    // Declares the whole length up front, then hands out at most one block per call from the same
    // 1 MiB buffer, ignoring the offset. The server therefore never holds more than one block,
    // however large `size` is.
    response.set_content_provider(size, "application/octet-stream",
                                  [&](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                    std::size_t piece = std::min<std::size_t>(length, block.size());
                                    return sink.write(block.data(), piece);
                                  });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big";

  std::string folder_template = (fs::temp_directory_path() / "tilvex-bench-download-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, which is why the string's own buffer is passed.
  if (::mkdtemp(folder_template.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = folder_template;
  auto service = host::make_upload_service();

  // The a side is curl and the b side the service, so median_ratio() (a / b) is the service's
  // throughput over curl's. For example, curl 2 s against the service 2.5 s gives 0.80.
  bench::Pairs seconds;  // curl, then the service
  std::vector<double> message_rates;
  for (int round = 0; round < rounds; ++round) {
    auto destination = folder / "download.bin";
    Run curl = through_curl(url, destination);
    // Removed so the service creates a fresh file instead of finding curl's.
    fs::remove(destination);
    Run service_run = through_service(*service, url, destination);
    // A service reply of success still counts as a failure unless the file exists with exactly the
    // served size.
    bool complete = service_run.ok && fs::exists(destination) && fs::file_size(destination) == size;
    fs::remove(destination);
    if (!curl.ok || !complete) {
      std::fprintf(stderr, "round %d failed: curl %s; service %s\n", round + 1, curl.ok ? "ok" : curl.error.c_str(),
                   service_run.ok ? (complete ? "ok" : "incomplete file") : service_run.error.c_str());
      // A failed round adds nothing to the medians.
      continue;
    }
    seconds.add(curl.seconds, service_run.seconds);
    message_rates.push_back(static_cast<double>(service_run.messages) / service_run.seconds);
    std::printf("round %d: curl -o %.0f MiB/s, download service %.0f MiB/s (%zu progress messages)\n", round + 1,
                mib_count / curl.seconds, mib_count / service_run.seconds, service_run.messages);
  }
  // stop() makes listen_after_bind return, which lets the join finish.
  server.stop();
  serving.join();
  fs::remove_all(folder);
  // With no successful round there is nothing to summarise, so the exit code is 1.
  if (seconds.size() == 0) return 1;

  std::printf("download of %llu MiB over loopback, medians of %zu rounds:\n", static_cast<unsigned long long>(mib),
              seconds.size());
  std::printf("  curl -o:            %8.0f MiB/s\n", mib_count / seconds.median_a());
  std::printf("  download service:   %8.0f MiB/s, %.0f progress messages a second\n", mib_count / seconds.median_b(),
              bench::median(message_rates));
  std::printf("  throughput ratio (service / curl), median of the rounds: %.2f (target at least 0.90)\n",
              seconds.median_ratio());
  return 0;
}

}  // namespace

// Exceptions, such as those from the filesystem calls, are printed and turned into exit code 1.
int main(int argc, char** argv) {
  try {
    return run_bench(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "download_bench: %s\n", e.what());
    return 1;
  }
}
