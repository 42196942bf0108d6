#include "host/services/upload/upload_service.hh"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/app/app_handle.hh"
#include "host/app/channel.hh"
#include "host/app/reply.hh"
#include "host/services/upload/download.hh"

namespace host {
namespace {

class UploadService : public Service {
 public:
  std::string name() const override { return "upload"; }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    if (command == "download") {
      download(call, app);
      return true;
    }
    if (command == "upload") {
      answer(call.responder, host::fail("Command " + call.command + " is not supported by this host"));
      return true;
    }
    return false;
  }

  // Running transfers stop within a poll and remove their temporary files before the process
  // ends; the wait is bounded so a transfer that cannot stop never holds the exit (the next
  // start sweeps what it leaves).
  void on_exit(AppHandle&) override {
    std::unique_lock lock(transfers_->mutex);
    transfers_->closing = true;
    transfers_->cancel = true;
    transfers_->ended.wait_for(lock, kExitWait, [this] { return transfers_->running == 0; });
  }

 private:
  void download(Invoke& call, AppHandle& app) {
    auto transfer = transfer_of(call, app);
    if (!transfer) return answer(call.responder, host::fail(transfer.error()));
    {
      std::lock_guard lock(transfers_->mutex);
      if (transfers_->closing)
        return answer(call.responder, host::fail("download cancelled: the application is closing"));
      ++transfers_->running;
    }
    auto transfer_work = [transfer = std::move(*transfer), transfers = transfers_] {
      const Channel& progress = transfer.progress;
      upload::ProgressSink sink;
      if (progress.valid()) {
        sink = [&progress](const upload::DownloadProgress& chunk) {
          progress.send({{"progress", chunk.progress},
                         {"progressTotal", chunk.progress_total},
                         {"total", chunk.total},
                         {"transferSpeed", chunk.transfer_speed}});
        };
      }
      auto result = upload::download_file(transfer.request, sink, &transfers->cancel);
      {
        std::lock_guard lock(transfers->mutex);
        --transfers->running;
      }
      transfers->ended.notify_all();
      return result;
    };
    answer_from_worker(app.runtime(), std::move(call.responder), std::move(transfer_work));
  }

  // What a download call asks for: the file and the channel its progress goes to.
  struct Transfer {
    upload::DownloadRequest request;
    Channel progress;
  };

  static host::Result<Transfer> transfer_of(const Invoke& call, AppHandle& app) {
    Transfer transfer;
    auto url = string_arg(call, "url");
    if (!url) return host::fail(url.error());
    auto file_path = string_arg(call, "filePath");
    if (!file_path) return host::fail(file_path.error());
    std::filesystem::path destination(*file_path);
    // A relative path would land wherever the process happens to run.
    if (!destination.is_absolute() || destination.filename().empty())
      return host::fail(invalid_args(
          "filePath", call.command,
          "expected the absolute path of a file, got " + describe_json_value(optional_arg(call, "filePath"))));

    const Json& channel_arg = optional_arg(call, "onProgress");
    if (!channel_arg.is_null()) {
      auto id = Channel::parse_argument(channel_arg);
      if (!id)
        return host::fail(
            invalid_args("onProgress", call.command, "expected a channel, got " + describe_json_value(channel_arg)));
      transfer.progress = app.channel(*id);
    }

    // The page's `headers` are not sent: the file is fetched as a plain GET, never with the
    // page's credentials. Still, a value that is no map is the page's fault, and told.
    if (auto headers = optional_arg(call, "headers", &Json::is_object, "a map of header names to values"); !headers)
      return host::fail(headers.error());
    // The same for the page's number of the download, which nothing here needs.
    if (const Json& id = optional_arg(call, "id"); !id.is_null()) {
      if (auto number = integer_within(id, 0, 4294967295); !number)
        return host::fail(invalid_args("id", call.command, number.error()));
    }
    upload::DownloadRequest& request = transfer.request;
    request.url = std::move(*url);
    request.file_path = std::move(destination);
    // A product token has no spaces, so the package name ("tilvex-desktop"), not the product name.
    const auto& package = app.context().package;
    if (!package.package_name.empty() && !package.version_text.empty())
      request.user_agent = package.package_name + "/" + package.version_text;
    return transfer;
  }

  static constexpr std::chrono::seconds kExitWait{5};

  // Shared with the transfers, which may outlive the service.
  struct Transfers {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    bool closing = false;             // guarded by `mutex`
    std::atomic<bool> cancel{false};  // read by the transfers
  };
  std::shared_ptr<Transfers> transfers_ = std::make_shared<Transfers>();
};

}  // namespace

std::unique_ptr<Service> make_upload_service() { return std::make_unique<UploadService>(); }

}  // namespace host
