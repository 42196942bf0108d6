/*
 * Carries out the file commands of the page. handle finds the command in a fixed table, moves the
 * call onto a worker and runs the handler there with a Request that bundles the call, the scope
 * and the app. Each handler that takes a path gets it through checked_path, which resolves it and
 * runs the scope check before any file-system call. open and read_text_file_lines store an
 * OpenFile or TextLines in the app's resource table and reply with its number; write and
 * read_text_file_lines_next look that number up again, and each of these objects guards its
 * descriptor with its own mutex. setup starts a background sweep of replacement files left by
 * ended writers.
 */
#include "host/services/fs/fs_service.hh"

#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "host/app/app_handle.hh"
#include "host/app/json_text.hh"
#include "host/app/log.hh"
#include "host/app/paths.hh"
#include "host/assets/percent_decoding.hh"
#include "host/platform/descriptor.hh"
#include "host/platform/files.hh"
#include "host/platform/replacement_file.hh"
#include "host/services/fs/fs_scope.hh"

namespace host {

namespace {

// Holds references only: handle builds it inside the worker task from the shared call and the
// scope copy, so it must not be kept past one handler run.
struct Request {
  const Invoke& call;
  const ResolvedScope& scope;
  AppHandle& app;
};

Reply failure(const std::string& text) { return host::fail(text); }

// Gives texts such as "cannot look at /a/b: " followed by the system's message for the error code.
std::string os_error(const std::string& what, const std::filesystem::path& path, const std::error_code& error) {
  return what + " " + path.string() + ": " + error.message();
}

// The `options` argument: an object, or nothing (missing or null) for the defaults.
host::Result<Json> options_of(const Invoke& call) {
  // A missing or null argument becomes the empty object, so every option keeps its default; a
  // number or text is refused as not a map.
  const Json& options = optional_arg(call, "options");
  if (options.is_null()) return Json::object();
  if (!options.is_object()) return host::fail(invalid_args("options", call.command, invalid_type(options, "a map")));
  return options;
}

// The permission bits of `options.mode`: nothing when absent; a value past 0o7777 is refused,
// not cut down to its low bits.
host::Result<std::optional<host::platform::FileMode>> mode_option(const Invoke& call, const Json& options) {
  using host::platform::FileMode;
  auto it = options.find("mode");
  if (it == options.end() || it->is_null()) return std::optional<FileMode>();
  // 07777 is the highest value taken; 010000 is refused rather than masked down to 0.
  auto mode = integer_within(*it, 0, 07777);
  if (!mode) return host::fail(invalid_args("options", call.command, "mode: " + mode.error()));
  return std::optional<FileMode>(static_cast<FileMode>(*mode));
}

// Resolves and checks one path: the only way any command below reaches the file system.
host::Result<std::filesystem::path> checked_path(const Request& request, const std::string& text,
                                                 std::optional<BaseDirectory> base) {
  // A path reaches the system as a C string, so a NUL would end the opened path early while the
  // scope check saw the whole text.
  if (text.find('\0') != std::string::npos) return host::fail("invalid path: it contains a NUL character");
  auto resolved = request.app.resolve_path(text, base);
  if (!resolved) return host::fail(resolved.error());
  // The check runs on the resolved path, so "..", the base folder and symbolic links are already
  // taken into account.
  if (auto allowed = check_fs_path(request.app, request.scope, *resolved); !allowed) return host::fail(allowed.error());
  return *resolved;
}

// The `path` argument with `options.baseDir`, checked.
host::Result<std::filesystem::path> path_argument(const Request& request) {
  auto text = string_arg(request.call, "path");
  if (!text) return host::fail(text.error());
  auto options = options_of(request.call);
  if (!options) return host::fail(options.error());
  auto base = base_directory_option(request.call, *options, "baseDir");
  if (!base) return host::fail(base.error());
  return checked_path(request, *text, *base);
}

// What a replacing write (or copy) puts its file in the place of: nothing, or a regular file
// (`true`). Anything else is refused: the new file would take the place of a folder's link, a
// FIFO or a device.
host::Result<bool> regular_or_missing(const std::filesystem::path& path) {
  std::error_code error;
  // status follows links, so a link to a regular file counts as regular. For a missing path it
  // reports not_found together with an error code, which is why not_found is tested before the
  // error.
  auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return false;
  if (error) return host::fail(os_error("cannot look at", path, error));
  if (status.type() != std::filesystem::file_type::regular)
    return host::fail("cannot write " + path.string() + ": " + host::platform::kNotRegularFileText);
  return true;
}

// The page's files have no bound of their own: the reply holds the whole file.
host::Result<host::platform::FileBytes> read_whole_file(const std::filesystem::path& path) {
  // The largest limit there is, so no size is refused.
  auto file = host::platform::read_regular_file(path, std::numeric_limits<std::uint64_t>::max());
  // Told apart from other failures so that folders and devices get a readable text instead of the
  // platform detail.
  if (file.problem == host::platform::ReadProblem::kNotRegularFile)
    return host::fail("cannot read " + path.string() + ": it is not a regular file");
  if (!file) return host::fail(file.detail);
  return std::move(file.bytes);
}

host::Result<std::string> bytes_argument(const Invoke& call, const std::string& key) {
  // Each element must be an integer from 0 to 255. For [72, 256] the call fails at the second
  // element, and nothing is written.
  auto data = required_arg(call, key, &Json::is_array, "a sequence of bytes");
  if (!data) return host::fail(data.error());
  std::string bytes;
  bytes.reserve((*data)->size());
  for (const auto& value : **data) {
    auto byte = integer_within(value, 0, 255);
    if (!byte) return host::fail(invalid_args(key, call.command, byte.error() + " (a byte)"));
    bytes += static_cast<char>(*byte);
  }
  return bytes;
}

Json byte_array(const host::platform::FileBytes& bytes) {
  Json array = Json::array();
  // Each byte becomes one JSON number, so a file of N bytes gives an array of N elements.
  for (std::uint8_t byte : bytes) array.push_back(byte);
  return array;
}

// ---- resources held by number ----

class OpenFile : public Resource {
 public:
  // Owns the descriptor; the destructor closes it, so a temporary OpenFile closes its file when it
  // leaves scope.
  explicit OpenFile(host::platform::Descriptor fd) : fd_(std::move(fd)) {}
  ~OpenFile() override { close(); }
  // Under the mutex, so a write running on another worker either finishes first or finds the file
  // closed.
  void close() override {
    std::lock_guard lock(mutex_);
    fd_.reset();
  }
  host::Result<std::size_t> write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (!fd_) return host::fail("the file is closed");
    // write_all writes every byte or fails, so on success the whole length is reported as written.
    if (auto written = host::platform::write_all(fd_, bytes); !written)
      return host::fail("cannot write: " + written.error());
    return bytes.size();
  }

 private:
  std::mutex mutex_;
  host::platform::Descriptor fd_;
};

// Reads a file line by line across calls; pending_ keeps what has been read but not yet handed
// out.
class TextLines : public Resource {
 public:
  explicit TextLines(host::platform::Descriptor fd) : fd_(std::move(fd)) {}
  // The next line without its line break ("\n" or "\r\n"), or nothing at the end.
  host::Result<std::optional<std::string>> next() {
    std::lock_guard lock(mutex_);
    for (;;) {
      // The search starts at scanned_, so bytes already known to hold no break are not searched
      // again. With pending_ "ab" and scanned_ 2, reading "c\nd" gives "abc\nd"; the break is
      // found at 3, the line is "abc", pending_ becomes "d" and scanned_ goes back to 0.
      if (auto end = pending_.find('\n', scanned_); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        scanned_ = 0;
        return without_carriage_return(std::move(line));
      }
      scanned_ = pending_.size();
      // At the end, text without a final break is the last line. For a file "x\n" the calls give
      // "x" and then nothing, with no empty line after it.
      if (ended_) {
        if (pending_.empty()) return std::optional<std::string>();
        scanned_ = 0;
        return without_carriage_return(std::exchange(pending_, {}));
      }
      // Each read fills at most 64 KiB, held on the stack for the call.
      char chunk[65536];
      auto got = host::platform::read_some(fd_, chunk);
      if (!got) return host::fail("cannot read: " + got.error());
      // A read of 0 bytes marks the end; the loop then runs once more to hand out what is left.
      if (*got == 0) ended_ = true;
      pending_.append(chunk, *got);
    }
  }

 private:
  static std::optional<std::string> without_carriage_return(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  std::mutex mutex_;
  host::platform::Descriptor fd_;
  std::string pending_;      // read, not yet handed out
  std::size_t scanned_ = 0;  // of pending_, holds no line break
  bool ended_ = false;
};

// ---- commands ----

Reply exists(const Request& request) {
  auto path = path_argument(request);
  if (!path) return failure(path.error());
  std::error_code error;
  // Passing an error code means that a lookup which fails, for example for lack of permission, is
  // reported as a failure rather than as false.
  bool found = std::filesystem::exists(*path, error);
  if (error) return failure(os_error("cannot look at", *path, error));
  return Json(found);
}

Reply copy_file(const Request& request) {
  const Invoke& call = request.call;
  auto from_text = string_arg(call, "fromPath");
  if (!from_text) return failure(from_text.error());
  auto to_text = string_arg(call, "toPath");
  if (!to_text) return failure(to_text.error());
  auto options = options_of(call);
  if (!options) return failure(options.error());
  auto from_base = base_directory_option(call, *options, "fromPathBaseDir");
  if (!from_base) return failure(from_base.error());
  auto to_base = base_directory_option(call, *options, "toPathBaseDir");
  if (!to_base) return failure(to_base.error());
  // Both paths pass the scope check before anything is touched; each has its own base folder
  // option.
  auto from = checked_path(request, *from_text, *from_base);
  if (!from) return failure(from.error());
  auto to = checked_path(request, *to_text, *to_base);
  if (!to) return failure(to.error());
  // The destination must be missing or a regular file before it is replaced.
  if (auto replaced = regular_or_missing(*to); !replaced) return failure(replaced.error());
  // Durable: the page's files hold the user's data.
  if (auto copied = host::platform::copy_file_replacing(*from, *to, true); !copied) return failure(copied.error());
  return Json(nullptr);
}

// The defaults apply when options give no flag: replace the content and create the file when it is
// missing.
struct WriteOptions {
  bool append = false;
  bool create = true;
  bool create_new = false;
};

// Reads each boolean member of `options` into its flag; a flag keeps its value when the member
// is missing. The first wrong-typed member refuses the call.
host::Result<void> read_flags(const Invoke& call, const Json& options,
                              std::initializer_list<std::pair<const char*, bool*>> flags) {
  // Each flag's current value is passed as the default, so a flag that options do not name stays
  // as it is.
  for (auto [key, flag] : flags) {
    auto given = bool_option(call, options, key, *flag);
    if (!given) return host::fail(given.error());
    *flag = *given;
  }
  return {};
}

host::Result<WriteOptions> write_options(const Invoke& call, const Json& options) {
  WriteOptions how;
  auto read =
      read_flags(call, options, {{"append", &how.append}, {"create", &how.create}, {"createNew", &how.create_new}});
  if (!read) return host::fail(read.error());
  return how;
}

// Writes the whole file: atomically when it replaces the content, in place when it appends.
host::Result<void> write_content(const std::filesystem::path& path, const WriteOptions& how, std::string_view bytes) {
  // Checked before writing: with createNew an existing file fails, and with both create and
  // createNew false a missing file fails.
  auto present = regular_or_missing(path);
  if (!present) return host::fail(present.error());
  if (how.create_new && *present) return host::fail("cannot create " + path.string() + ": the file already exists");
  if (!how.create && !how.create_new && !*present)
    return host::fail("cannot write " + path.string() + ": the file does not exist");
  // Flushed to disk before the rename: the page's files hold the user's data.
  if (!how.append) return host::platform::write_file_replacing(path, bytes, std::nullopt, true);

  // Appending creates the file only when create or createNew is set, and createNew is passed on to
  // the open.
  auto fd = host::platform::open_file(
      path, {.append = true, .create = how.create || how.create_new, .create_new = how.create_new});
  if (!fd) return host::fail("cannot open " + path.string() + ": " + fd.error());
  // Wrapped so that the write goes through write_all and the descriptor closes when this function
  // returns.
  OpenFile file(std::move(*fd));
  if (auto written = file.write(bytes); !written) return host::fail(written.error() + " (" + path.string() + ")");
  return {};
}

Reply write_file(const Request& request) {
  const Invoke& call = request.call;
  std::string path_text;
  Json options = Json::object();
  std::string content;
  // The raw form carries the path percent-encoded in a header, the options as JSON in a header and
  // the bytes as the body. The JSON form has path, options and a data array.
  if (call.is_raw) {
    auto header = call.headers.find("path");
    if (header == call.headers.end()) return failure(invalid_args("path", call.command, "missing header path"));
    // A malformed escape is refused rather than guessed.
    auto decoded = percent_decode(header->second, MalformedEscape::Refuse);
    if (!decoded)
      return failure(invalid_args("path", call.command, "malformed percent-encoding in \"" + header->second + "\""));
    path_text = *decoded;
    if (auto opts = call.headers.find("options"); opts != call.headers.end() && !opts->second.empty()) {
      auto parsed = host::parse_bounded_json(opts->second);
      if (!parsed)
        return failure(invalid_args("options", call.command, "the header is not a JSON object: " + parsed.error()));
      // A null options header means the defaults, the same as an empty or missing header.
      if (!(parsed->is_object() || parsed->is_null()))
        return failure(invalid_args("options", call.command, "the header is not a JSON object"));
      if (parsed->is_object()) options = std::move(*parsed);
    }
  } else {
    auto text = string_arg(call, "path");
    if (!text) return failure(text.error());
    path_text = *text;
    auto opts = options_of(call);
    if (!opts) return failure(opts.error());
    options = *opts;
    auto data = bytes_argument(call, "data");
    if (!data) return failure(data.error());
    content = std::move(*data);
  }
  auto how = write_options(call, options);
  if (!how) return failure(how.error());
  auto base = base_directory_option(call, options, "baseDir");
  if (!base) return failure(base.error());
  auto path = checked_path(request, path_text, *base);
  if (!path) return failure(path.error());
  // The bytes come from the raw body or from the decoded data array, depending on the form of the
  // call.
  if (auto written = write_content(*path, *how, call.is_raw ? std::string_view(call.raw_body) : content); !written)
    return failure(written.error());
  return Json(nullptr);
}

Reply mkdir(const Request& request) {
  auto options = options_of(request.call);
  if (!options) return failure(options.error());
  // Options are read before the path, so a bad option is reported even when the path would be
  // refused.
  auto recursive = bool_option(request.call, *options, "recursive", false);
  if (!recursive) return failure(recursive.error());
  auto mode = mode_option(request.call, *options);
  if (!mode) return failure(mode.error());
  auto path = path_argument(request);
  if (!path) return failure(path.error());
  std::error_code error;
  // create_directories succeeds when the folder is already there; create_directory returns false
  // without an error in that case, which is turned into a failure here.
  if (*recursive) std::filesystem::create_directories(*path, error);
  else if (!std::filesystem::create_directory(*path, error) && !error)
    return failure("cannot create " + path->string() + ": it already exists");
  if (error) return failure(os_error("cannot create", *path, error));
  // The mode is set after creation and only on the last folder; permissions replaces all the bits,
  // so the result does not depend on the mode the folder was created with.
  if (*mode) {
    std::filesystem::permissions(*path, static_cast<std::filesystem::perms>(**mode), error);
    if (error) return failure(os_error("cannot set the mode of", *path, error));
  }
  return Json(nullptr);
}

Reply read_dir(const Request& request) {
  auto path = path_argument(request);
  if (!path) return failure(path.error());
  std::error_code error;
  Json entries = Json::array();
  // The loop stops at the first error. An entry whose type cannot be found gets false for the flag
  // that failed. is_directory follows links and is_symlink does not, so a link to a folder has
  // both set.
  for (std::filesystem::directory_iterator it(*path, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    entries.push_back({{"name", it->path().filename().string()},
                       {"isDirectory", it->is_directory(ignored)},
                       {"isFile", it->is_regular_file(ignored)},
                       {"isSymlink", it->is_symlink(ignored)}});
  }
  if (error) return failure(os_error("cannot list", *path, error));
  return entries;
}

Reply read_file(const Request& request) {
  auto path = path_argument(request);
  if (!path) return failure(path.error());
  auto content = read_whole_file(*path);
  if (!content) return failure(content.error());
  return byte_array(*content);
}

Reply read_text_file(const Request& request) {
  auto path = path_argument(request);
  if (!path) return failure(path.error());
  auto content = read_whole_file(*path);
  if (!content) return failure(content.error());
  // The bytes are put into the text as they are, with no check of their encoding.
  return Json(std::string(content->begin(), content->end()));
}

Reply read_text_file_lines(const Request& request) {
  auto path = path_argument(request);
  if (!path) return failure(path.error());
  // Opened only for reading; the reply is the number under which the TextLines is stored.
  auto fd = host::platform::open_file(*path, {.read = true});
  if (!fd) return failure("cannot open " + path->string() + ": " + fd.error());
  return Json(request.app.resources().add(std::make_shared<TextLines>(std::move(*fd))));
}

// [line, false] for each line, then [null, true].
Reply read_text_file_lines_next(const Request& request) {
  // Examples of replies: ["abc", false] for a line and [null, true] once the file is used up. A
  // number that belongs to another kind of resource is refused.
  auto rid = resource_id_arg(request.call.args, request.call.command);
  if (!rid) return failure(rid.error());
  auto lines = request.app.resources().get<TextLines>(*rid);
  if (!lines) return failure("resource id " + std::to_string(*rid) + " is not an open text file");
  auto line = lines->next();
  if (!line) return failure(line.error());
  if (!*line) return Json::array({nullptr, true});
  return Json::array({std::move(**line), false});
}

// The flags are read in this order, so read_flags stops at the first flag of the wrong type.
host::Result<host::platform::OpenOptions> open_options(const Invoke& call, const Json& options) {
  host::platform::OpenOptions how;
  auto flags = read_flags(call, options,
                          {{"write", &how.write},
                           {"append", &how.append},
                           {"truncate", &how.truncate},
                           {"create", &how.create},
                           {"createNew", &how.create_new}});
  if (!flags) return host::fail(flags.error());
  // Without a mode of access asked for, the file is opened for reading.
  how.read = !how.write && !how.append;
  if (auto read = read_flags(call, options, {{"read", &how.read}}); !read) return host::fail(read.error());
  return how;
}

Reply open(const Request& request) {
  auto options = options_of(request.call);
  if (!options) return failure(options.error());
  auto how = open_options(request.call, *options);
  if (!how) return failure(how.error());
  auto mode = mode_option(request.call, *options);
  if (!mode) return failure(mode.error());
  auto path = path_argument(request);
  if (!path) return failure(path.error());
  // 0644 is used only when the open creates a file and options give no mode.
  auto fd = host::platform::open_file(*path, *how, mode->value_or(0644));
  if (!fd) return failure("cannot open " + path->string() + ": " + fd.error());
  return Json(request.app.resources().add(std::make_shared<OpenFile>(std::move(*fd))));
}

Reply write(const Request& request) {
  const Invoke& call = request.call;
  // The raw form carries the number in the `rid` header, the JSON form as an argument.
  Json args = call.args;
  std::string content;
  if (call.is_raw) {
    auto header = call.headers.find("rid");
    if (header == call.headers.end()) return failure(invalid_args("rid", call.command, "missing header rid"));
    auto rid = host::parse_bounded_json(header->second);
    if (!rid) return failure(invalid_args("rid", call.command, "the header is not a number: " + rid.error()));
    args = Json{{"rid", std::move(*rid)}};
  } else {
    auto data = bytes_argument(call, "data");
    if (!data) return failure(data.error());
    content = std::move(*data);
  }
  auto rid = resource_id_arg(args, call.command);
  if (!rid) return failure(rid.error());
  auto file = request.app.resources().get<OpenFile>(*rid);
  if (!file) return failure("resource id " + std::to_string(*rid) + " is not an open file");
  auto written = file->write(call.is_raw ? std::string_view(call.raw_body) : content);
  if (!written) return failure(written.error());
  // The reply is the number of bytes written, which is always the whole length when the write
  // succeeds.
  return Json(*written);
}

// What killed writers left in the folders the launcher writes: the data folder with everything
// below it (settings, engine, tables, NVRAM) and the temporary folder, where downloads land.
void remove_stale_temporary_files(const AppHandle& app) {
  // The data folder is swept with every folder below it, the temporary folder only at its top
  // level. A base folder that cannot be found is skipped.
  for (auto [folder, recursive] : {std::pair{BaseDirectory::AppData, true}, std::pair{BaseDirectory::Temp, false}}) {
    auto path = app.base_directory(folder);
    if (!path) continue;
    if (auto removed = host::platform::remove_stale_replacement_files(*path, recursive); removed > 0)
      log_info("fs",
               "removed " + std::to_string(removed) + " temporary files left by ended writers in " + path->string());
  }
}

class FsService : public Service {
 public:
  std::string name() const override { return "fs"; }

  // Off the main thread: the data folder may hold thousands of files. Writers of this process
  // are never taken for ended ones, so the sweep may run beside them.
  void setup(AppHandle& app) override {
    // app is taken by reference, so the task relies on the app outliving it.
    app.runtime().spawn([&app] { remove_stale_temporary_files(app); });
  }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope& scope, AppHandle& app) override {
    // Built once on the first call and only read after that.
    static const std::map<std::string, std::function<Reply(const Request&)>> commands = {
        {"exists", exists},
        {"copy_file", copy_file},
        {"write_file", write_file},
        {"mkdir", mkdir},
        {"read_dir", read_dir},
        {"read_file", read_file},
        {"read_text_file", read_text_file},
        {"read_text_file_lines", read_text_file_lines},
        {"read_text_file_lines_next", read_text_file_lines_next},
        {"open", open},
        {"write", write},
    };
    auto it = commands.find(command);
    if (it == commands.end()) return false;
    // Disk work (each replacing write ends with an fsync) stays off the main thread.
    auto request = std::make_shared<Invoke>(std::move(call));
    answer_from_worker(app.runtime(), std::move(request->responder), [request, scope, run = it->second, &app] {
      return run(Request{*request, scope, app});
    });
    return true;
  }
};

}  // namespace

// The only way to create the service.
std::unique_ptr<Service> make_fs_service() { return std::make_unique<FsService>(); }

}  // namespace host
