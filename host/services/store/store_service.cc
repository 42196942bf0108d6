/*
 * Keeps one Store per normalised path for the whole process, shared between the `stores_` map and
 * the resource handles the pages hold by number. `load` reads the file once, on the first load of
 * a path; later calls act on the in-memory object under the store's mutex. Each change reschedules
 * that store's automatic write on the timer. `save` writes on a worker, and the exit writes every
 * store after stopping the timer. `write` copies the data under the store mutex and writes the
 * copy under the separate write mutex, so pages may keep changing the store while a file is
 * written.
 */
#include "host/services/store/store_service.hh"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "host/app/app_handle.hh"
#include "host/app/log.hh"
#include "host/app/paths.hh"
#include "host/services/store/save_timer.hh"
#include "host/services/store/store_file.hh"

namespace host {

namespace {

// Used when `autoSave` is absent or true.
constexpr std::chrono::milliseconds kDefaultAutoSave{100};

struct Store {
  std::filesystem::path path;
  std::optional<std::chrono::milliseconds> auto_save;  // nothing: no automatic write
  Json defaults = Json::object();

  std::mutex mutex;  // guards `data`: every call is applied whole
  Json data = Json::object();

  std::mutex write_mutex;  // one write of this file at a time, each of the content at its start
  ResourceId rid = 0;      // the number the pages hold; guarded by the service's mutex
};

// Closing the number drops only this handle; the Store stays in `stores_`, so a later load of the
// same path gets the same data.
struct StoreHandle : Resource {
  explicit StoreHandle(std::shared_ptr<Store> s) : store(std::move(s)) {}
  std::shared_ptr<Store> store;
};

// Up to kMaxMilliseconds: a due time that far ahead stays far inside the clock's range.
host::Result<std::optional<std::chrono::milliseconds>> auto_save_arg(const Invoke& call) {
  // Absent or true gives 100 ms, false gives no automatic write, and anything else must be a
  // number of milliseconds.
  const Json& auto_save = optional_arg(call, "autoSave");
  if (auto_save.is_null()) return std::optional<std::chrono::milliseconds>(kDefaultAutoSave);
  if (auto_save.is_boolean())
    return auto_save.get<bool>() ? std::optional<std::chrono::milliseconds>(kDefaultAutoSave) : std::nullopt;
  return optional_milliseconds_arg(call, "autoSave", "a boolean or a number of milliseconds");
}

class StoreService : public Service {
 public:
  // Relies on `options_` being declared before `timer_`, since the timer is taken out of the
  // options already moved in.
  explicit StoreService(StoreServiceOptions options)
      : options_(std::move(options)), timer_(options_.timer ? std::move(options_.timer) : make_steady_save_timer()) {}

  // Pending calls capture `this`; stopping first keeps any of them from running on a destroyed
  // service.
  ~StoreService() override { timer_->stop(); }

  std::string name() const override { return "store"; }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    // `save` answers on its own from a worker, so it returns before the shared answer below.
    if (command == "save") return save(call, app);
    Reply reply = host::fail("");
    if (command == "load") reply = load(call, app);
    else if (command == "get_store") reply = get_store(call, app);
    else if (!is_store_command(command)) return false;
    else reply = with_store(command, call, app);
    answer(call.responder, reply);
    return true;
  }

  void on_exit(AppHandle&) override {
    // Dropping the pending automatic writes leaves one write per store here, of the data as it
    // stands at exit, whether or not the store changed and even with automatic writes off.
    timer_->stop();
    std::vector<std::shared_ptr<Store>> stores;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [path, store] : stores_) stores.push_back(store);
    }
    for (const auto& store : stores) {
      if (auto written = write(*store, StoreWrite::Exit); !written)
        log_error("store", "failed to save store " + store->path.string() + " with error " + written.error());
    }
  }

 private:
  static bool is_store_command(const std::string& command) {
    static const char* const names[] = {"set",  "get",    "has",     "delete", "clear", "reset",
                                        "keys", "values", "entries", "length", "reload"};
    for (const char* name : names)
      if (command == name) return true;
    return false;
  }

  host::Result<void> write(Store& store, StoreWrite why) {
    // Holding the write mutex for the whole write makes two writes of the same file run one after
    // the other; `began` is taken only once it is held.
    std::lock_guard writing(store.write_mutex);
    auto began = timer_->now();
    Json snapshot;
    {
      std::lock_guard lock(store.mutex);
      snapshot = store.data;
    }
    auto written = write_store_file(store.path, snapshot);
    // `on_write` is called only for writes that succeeded.
    if (written && options_.on_write) options_.on_write(store.path, why, began);
    return written;
  }

  host::Result<std::filesystem::path> store_path(const Invoke& call, AppHandle& app) {
    auto text = string_arg(call, "path");
    if (!text) return host::fail(text.error());
    if (text->empty() || text->find('\0') != std::string::npos)
      return host::fail(invalid_args("path", call.command, "not a file name"));
    auto folder = app.base_directory(BaseDirectory::AppData);
    if (!folder) return host::fail(folder.error());
    // A name such as "../x.json" normalises outside the folder, and "a/.." normalises to the
    // folder itself; both are refused.
    auto path = normalize_lexically(*folder / *text);
    // Stores live in the application data folder; a page cannot steer a write elsewhere.
    if (!is_within(path, *folder) || path == normalize_lexically(*folder))
      return host::fail("store path " + path.string() + " lies outside the application data folder");
    return path;
  }

  // The store's number, opening a new one when the page closed the previous one. Holds mutex_.
  static ResourceId rid_of(const std::shared_ptr<Store>& store, AppHandle& app) {
    auto handle = app.resources().get<StoreHandle>(store->rid);
    // A new number is opened when the old one is closed or now holds another store's handle.
    if (!handle || handle->store != store) store->rid = app.resources().add(std::make_shared<StoreHandle>(store));
    return store->rid;
  }

  Reply load(const Invoke& call, AppHandle& app) {
    auto path = store_path(call, app);
    if (!path) return host::fail(path.error());
    auto auto_save = auto_save_arg(call);
    if (!auto_save) return host::fail(auto_save.error());
    auto defaults = optional_arg(call, "defaults", &Json::is_object, "a map");
    if (!defaults) return host::fail(defaults.error());

    std::lock_guard lock(mutex_);
    // An absent path inserts an empty pointer, which is filled in just below while `mutex_` is
    // still held.
    auto& store = stores_[path->string()];
    if (!store) {
      // First load of this path in the process: the only time the file is read.
      store = std::make_shared<Store>();
      store->path = *path;
      // Only the first load sets `auto_save` and `defaults`; those of later loads of the path are
      // checked but ignored.
      store->auto_save = *auto_save;
      if (*defaults) store->defaults = **defaults;
      auto content = load_store_file(*path);
      if (!content) log_warn("store", content.error() + "; the store starts empty");
      // A missing file and an unusable one both start from the defaults; the unusable one was
      // already renamed aside by `load_store_file`.
      store->data = content && *content ? std::move(**content) : store->defaults;
    }
    return Json(rid_of(store, app));
  }

  Reply get_store(const Invoke& call, AppHandle& app) {
    auto path = store_path(call, app);
    if (!path) return host::fail(path.error());
    std::lock_guard lock(mutex_);
    auto it = stores_.find(path->string());
    // A path never loaded answers null, and its file is not read.
    if (it == stores_.end()) return Json(nullptr);
    return Json(rid_of(it->second, app));
  }

  // Each change moves the store's due time, so a run of changes ends in one write after the
  // last of them.
  void changed(const std::shared_ptr<Store>& store) {
    if (!store->auto_save) return;
    // Keyed by the Store's address, so each change replaces the earlier due time. With 100 ms,
    // changes at 0 and 50 ms give one write at 150 ms. The lambda's shared pointer keeps the Store
    // alive until then.
    timer_->schedule(store.get(), timer_->now() + *store->auto_save, [this, store] {
      // A failed automatic write is dropped: the next change, `save` or the exit writes again.
      (void)write(*store, StoreWrite::Automatic);
    });
  }

  static host::Result<std::shared_ptr<Store>> store_of(const Invoke& call, AppHandle& app) {
    auto rid = resource_id_arg(call.args, call.command);
    if (!rid) return host::fail(rid.error());
    auto handle = app.resources().get<StoreHandle>(*rid);
    if (!handle) return host::fail("store with rid " + std::to_string(*rid) + " is not loaded");
    return handle->store;
  }

  // The write ends with an fsync, so it runs on the runtime and answers from there.
  bool save(Invoke& call, AppHandle& app) {
    auto found = store_of(call, app);
    if (!found) {
      answer(call.responder, host::fail(found.error()));
      return true;
    }
    std::shared_ptr<Store> store = *found;
    // This save writes the current data, so the pending automatic write is dropped; a later change
    // schedules a new one.
    timer_->cancel(store.get());
    answer_from_worker(app.runtime(), std::move(call.responder), [this, store] {
      auto written = write(*store, StoreWrite::Save);
      if (!written)
        written = host::fail("failed to save store " + store->path.string() + " with error " + written.error());
      return written;
    });
    return true;
  }

  Reply with_store(const std::string& command, const Invoke& call, AppHandle& app) {
    auto found = store_of(call, app);
    if (!found) return host::fail(found.error());
    const std::shared_ptr<Store> store = *found;

    if (command == "reload") {
      // Unlike `load`, a missing file is an error here. The new data replaces the old without
      // scheduling a write.
      auto content = load_store_file(store->path);
      if (!content) return host::fail("cannot reload store " + store->path.string() + ": " + content.error());
      if (!*content) return host::fail("cannot reload store " + store->path.string() + ": the file is missing");
      std::lock_guard lock(store->mutex);
      store->data = std::move(**content);
      return Json(nullptr);
    }

    bool needs_key = command == "set" || command == "get" || command == "has" || command == "delete";
    std::string key;
    if (needs_key) {
      auto text = string_arg(call, "key");
      if (!text) return host::fail(text.error());
      key = std::move(*text);
    }

    Json reply;
    bool modified = false;
    {
      std::lock_guard lock(store->mutex);
      Json& data = store->data;
      if (command == "set") {
        // An absent value is stored as null, since `optional_arg` gives null for it.
        data[key] = optional_arg(call, "value");
        modified = true;
      } else if (command == "get") {
        auto it = data.find(key);
        // The flag tells a stored null apart from a missing key.
        reply = it == data.end() ? Json::array({nullptr, false}) : Json::array({*it, true});
      } else if (command == "has") {
        reply = data.contains(key);
      } else if (command == "delete") {
        // Deleting a missing key changes nothing and schedules no write.
        modified = data.erase(key) > 0;
        reply = modified;
      } else if (command == "clear") {
        data = Json::object();
        modified = true;
      } else if (command == "reset") {
        data = store->defaults;
        modified = true;
      } else if (command == "keys" || command == "values" || command == "entries") {
        reply = Json::array();
        for (const auto& [name, value] : data.items()) {
          if (command == "keys") reply.push_back(name);
          else if (command == "values") reply.push_back(value);
          else reply.push_back(Json::array({name, value}));
        }
      } else if (command == "length") {
        reply = data.size();
      }
    }
    // Scheduled after the store's mutex is released.
    if (modified) changed(store);
    return reply;
  }

  StoreServiceOptions options_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Store>> stores_;
  std::unique_ptr<SaveTimer> timer_;
};

}  // namespace

std::unique_ptr<Service> make_store_service(StoreServiceOptions options) {
  return std::make_unique<StoreService>(std::move(options));
}

}  // namespace host
