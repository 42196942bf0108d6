#include "host/services/shell/shell_service.hh"

#include <array>
#include <string_view>

#include "host/app/app_handle.hh"
#include "host/app/paths.hh"
#include "host/platform/open_default.hh"

namespace host {

bool open_scope_allows(const std::string& path, const std::filesystem::path& app_data_dir) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (path.size() > scheme.size() && path.starts_with(scheme)) return true;
  }
  if (app_data_dir.empty()) return false;
  // The interface builds the targets from the folder as the path service gives it, which is
  // normalised; the raw folder may hold "//", "/./" or "x/..".
  const std::string base = normalize_lexically(app_data_dir).string();
  static const std::array<const char*, 3> local_targets = {"/framework/VPinballX64.exe",
                                                           "/framework/VPinMame/Setup64.exe", "/framework"};
  for (const char* target : local_targets) {
    if (path == base + target) return true;
  }
  return false;
}

namespace {

// A click on a link (or inside one) that opens a new window and leads to the web, a mail
// address or a telephone number goes to the desktop's handler; the web view never follows it.
constexpr const char* kPageScript = R"js(
const schemes = ['http://', 'https://', 'mailto:', 'tel:'];
document.addEventListener('click', (event) => {
  if (event.defaultPrevented) return;
  const start = event.target;
  const element = start instanceof Element ? start : start && start.parentElement;
  const link = element ? element.closest('a') : null;
  if (!link) return;
  const target = link.getAttribute('target');
  if (!target || target.toLowerCase() !== '_blank') return;
  const href = typeof link.href === 'string' ? link.href : (link.href && link.href.baseVal) || '';
  if (!href || !schemes.some((scheme) => href.startsWith(scheme))) return;
  const host = window.__TILVEX_HOST__;
  if (!host) return;
  event.preventDefault();
  host.invoke('plugin:shell|open', { path: href }).catch(() => {});
});
)js";

class ShellService : public Service {
 public:
  explicit ShellService(OpenHandler open_handler) : open_handler_(std::move(open_handler)) {
    if (!open_handler_) open_handler_ = host::platform::open_with_default_handler;
  }

  std::string name() const override { return "shell"; }
  std::string page_script() const override { return kPageScript; }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    if (command != "open") return false;
    answer(call.responder, open(call, app));
    return true;
  }

 private:
  host::Result<void> open(const Invoke& call, AppHandle& app) {
    auto path = string_arg(call, "path");
    if (!path) return host::fail(path.error());
    if (!optional_arg(call, "with").is_null())
      return host::fail("opening with a chosen program is not supported by this host");
    auto app_data = app.base_directory(BaseDirectory::AppData);
    if (!open_scope_allows(*path, app_data ? *app_data : std::filesystem::path()))
      return host::fail("not allowed to open " + *path + ": outside the open scope");
    auto opened = open_handler_(*path);
    if (!opened) return host::fail("failed to open " + *path + ": " + opened.error());
    return {};
  }

  OpenHandler open_handler_;
};

}  // namespace

std::unique_ptr<Service> make_shell_service(OpenHandler open_handler) {
  return std::make_unique<ShellService>(std::move(open_handler));
}

}  // namespace host
