// The file service's commands inside a scope of the application data folder.
#include "host/services/fs/fs_service.hh"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/page_json.hh"
#include "tests/native/support/scratch_files.hh"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using host::testing::read_file;

class FileService : public ::testing::Test {
 protected:
  // Every test starts from an emptied root that holds only data and tmp. The scope allows the data
  // folder itself and everything below it, so a test that uses tmp must add its own allow entry.
  void SetUp() override {
    root_ = host::testing::emptied_process_root();
    app_data_ = root_ / "data";
    fs::create_directories(app_data_);
    fs::create_directories(root_ / "tmp");
    app_ = &host::testing::process_app_handle(root_);
    scope_.allow = {json{{"path", "$APPDATA"}}, json{{"path", "$APPDATA/**"}}};
  }
  host::testing::Reply call(const std::string& command, json args) {
    return host::testing::call_service(*service_, *app_, "plugin:fs|" + command, std::move(args), scope_);
  }
  // The bytes travel as the request body, with the path and options in headers, which is the form
  // used for binary writes. Options default to base folder 14, which resolves to app_data_ in
  // these tests; nullopt leaves the options header out.
  host::testing::Reply write_raw(const std::string& path_header, const std::string& body,
                                 std::optional<std::string> options = R"({"baseDir":14})") {
    host::InvokeRequest request{"plugin:fs|write_file", json::object(), body, true, {{"path", path_header}}};
    if (options) request.headers["options"] = *options;
    return host::testing::call_service(*service_, *app_, std::move(request), scope_);
  }

  std::unique_ptr<host::Service> service_ = host::make_fs_service();
  host::ResolvedScope scope_;
  fs::path root_, app_data_;
  host::testing::FakeAppHandle* app_ = nullptr;
};

// A 3-byte source copied over a 14-byte destination leaves exactly "new", so the destination is
// truncated and not overwritten in place. The source stays as it was.
TEST_F(FileService, CopyReplacesTheDestination) {
  std::ofstream(app_data_ / "from.nv") << "new";
  std::ofstream(app_data_ / "to.nv") << "old and longer";
  auto reply = call(
      "copy_file",
      {{"fromPath", "from.nv"}, {"toPath", "to.nv"}, {"options", {{"fromPathBaseDir", 14}, {"toPathBaseDir", 14}}}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.body, "null");
  EXPECT_EQ(read_file(app_data_ / "to.nv"), "new");
  EXPECT_EQ(read_file(app_data_ / "from.nv"), "new");
}

// The failure names the missing source, and the existing destination keeps its content.
TEST_F(FileService, CopyOfAMissingFileFailsAndKeepsTheDestination) {
  std::ofstream(app_data_ / "to.nv") << "kept";
  auto reply = call(
      "copy_file",
      {{"fromPath", "missing.nv"}, {"toPath", "to.nv"}, {"options", {{"fromPathBaseDir", 14}, {"toPathBaseDir", 14}}}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.body.find("missing.nv"), std::string::npos) << reply.body;
  EXPECT_EQ(read_file(app_data_ / "to.nv"), "kept");
}

// The path header is percent-decoded, %2F to a slash and %20 to a space, in both the fully and the
// partly encoded form. The data includes NUL and 0xff, so the body has to pass as raw bytes and
// not as text.
TEST_F(FileService, WriteFileCreatesAndTruncates) {
  fs::create_directories(app_data_ / "framework/VPinMame/nvram");
  std::string bytes("\x00\x01\xff\x7f", 4);
  auto first = write_raw("framework%2FVPinMame%2Fnvram%2Fa%20b.nv", bytes + bytes);
  ASSERT_TRUE(first.ok) << first.body;
  EXPECT_EQ(first.body, "null");
  EXPECT_EQ(read_file(app_data_ / "framework/VPinMame/nvram/a b.nv"), bytes + bytes);
  // The 4-byte second write must leave 4 bytes, not 8, so an existing file is truncated.
  ASSERT_TRUE(write_raw("framework/VPinMame/nvram/a%20b.nv", bytes).ok);
  EXPECT_EQ(read_file(app_data_ / "framework/VPinMame/nvram/a b.nv"), bytes);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_data_ / "framework/VPinMame/nvram"), fs::directory_iterator()), 1);
}

// Each case must be refused with a text that contains the expected part. app_data_ must still be
// empty afterwards, so no refused write left a file or a temporary behind.
TEST_F(FileService, WriteFileRefusals) {
  struct Case {
    std::string header;
    std::optional<std::string> options;
    std::string error;
  };
  // The cases are: no options header, so the path is relative to the current folder, outside the
  // scope; a cut-off escape; options that are not JSON; a base given by name; base 3, which is
  // refused by number; and a parent folder that does not exist, where the error names the path.
  const Case cases[] = {
      {"x.nv", std::nullopt, "forbidden path: "},  // no base folder: relative to the current folder
      {"x%2", R"({"baseDir":14})", "malformed percent-encoding"},
      {"x.nv", "not json", "invalid args `options`"},
      {"x.nv", R"({"baseDir":"AppData"})", "invalid args `options`"},
      {"x.nv", R"({"baseDir":3})", "base directory 3 is not supported by this host"},
      {"missing/x.nv", R"({"baseDir":14})", "missing/x.nv"},
  };
  for (const auto& c : cases) {
    auto reply = write_raw(c.header, "x", c.options);
    EXPECT_FALSE(reply.ok) << c.header;
    EXPECT_NE(reply.body.find(c.error), std::string::npos) << c.header << ": " << reply.body;
  }
  EXPECT_TRUE(fs::is_empty(app_data_));
}

// append adds to the end, giving "ab". createNew fails when the file exists, and create false
// fails when it does not. Neither refused call changes or creates anything.
TEST_F(FileService, WriteFileOptions) {
  ASSERT_TRUE(write_raw("log.txt", "a").ok);
  ASSERT_TRUE(write_raw("log.txt", "b", R"({"baseDir":14,"append":true})").ok);
  EXPECT_EQ(read_file(app_data_ / "log.txt"), "ab");
  EXPECT_FALSE(write_raw("log.txt", "c", R"({"baseDir":14,"createNew":true})").ok);
  EXPECT_FALSE(write_raw("new.txt", "c", R"({"baseDir":14,"create":false})").ok);
  EXPECT_FALSE(fs::exists(app_data_ / "new.txt"));
  EXPECT_EQ(read_file(app_data_ / "log.txt"), "ab");

  // The JSON form of the call carries the bytes as numbers.
  auto reply = call("write_file", {{"path", "json.txt"}, {"data", {104, 105}}, {"options", {{"baseDir", 14}}}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(read_file(app_data_ / "json.txt"), "hi");
  // 256 does not fit in a byte, so the JSON form is refused rather than storing a cut value.
  EXPECT_FALSE(call("write_file", {{"path", "json.txt"}, {"data", {256}}, {"options", {{"baseDir", 14}}}}).ok);
}

// The file has mode 0750 before the write; the replaced file must keep it rather than get the
// default mode of a new file.
TEST_F(FileService, ReplacedFileKeepsItsMode) {
  std::ofstream(app_data_ / "script.sh") << "old";
  fs::permissions(app_data_ / "script.sh", fs::perms(0750));
  ASSERT_TRUE(write_raw("script.sh", "new").ok);
  EXPECT_EQ(fs::status(app_data_ / "script.sh").permissions() & fs::perms::mask, fs::perms(0750));
}

TEST_F(FileService, ReadingCommandsWithAScope) {
  std::ofstream(app_data_ / "lines.txt") << "one\r\ntwo\n\xff";
  fs::create_directory(app_data_ / "sub");
  // read_file returns every byte as a JSON number, here including CR LF as 13 and 10 and the raw
  // 255.
  EXPECT_EQ(call("read_file", {{"path", "lines.txt"}, {"options", {{"baseDir", 14}}}}).json(),
            json({111, 110, 101, 13, 10, 116, 119, 111, 10, 255}));
  // Bytes that are not UTF-8 reach the page as U+FFFD.
  EXPECT_EQ(call("read_text_file", {{"path", "lines.txt"}, {"options", {{"baseDir", 14}}}}).json(),
            json("one\r\ntwo\n\xef\xbf\xbd"));

  // read_text_file_lines returns a resource id, and each _next call yields a pair of line and end
  // flag. A trailing CR is dropped ("one", not "one\r"), the last line counts without a newline,
  // and after the end every call repeats null, true.
  auto rid = call("read_text_file_lines", {{"path", "lines.txt"}, {"options", {{"baseDir", 14}}}});
  ASSERT_TRUE(rid.ok) << rid.body;
  std::vector<json> lines;
  lines.reserve(5);
  for (int i = 0; i < 5; ++i) lines.push_back(call("read_text_file_lines_next", {{"rid", rid.json()}}).json());
  EXPECT_EQ(lines, (std::vector<json>{json({"one", false}), json({"two", false}), json({"\xef\xbf\xbd", false}),
                                      json({nullptr, true}), json({nullptr, true})}));

  // An empty path with base 14 lists the data folder itself, and each entry tells whether it is a
  // folder.
  auto entries = call("read_dir", {{"path", ""}, {"options", {{"baseDir", 14}}}}).json();
  ASSERT_EQ(entries.size(), 2u);
  std::map<std::string, bool> is_directory;
  for (const auto& e : entries) is_directory[e["name"]] = e["isDirectory"];
  EXPECT_EQ(is_directory, (std::map<std::string, bool>{{"lines.txt", false}, {"sub", true}}));

  EXPECT_TRUE(call("mkdir", {{"path", "a/b"}, {"options", {{"baseDir", 14}, {"recursive", true}}}}).ok);
  EXPECT_TRUE(fs::is_directory(app_data_ / "a/b"));
  // Without recursive, mkdir of c/d fails because c does not exist.
  EXPECT_FALSE(call("mkdir", {{"path", "c/d"}, {"options", {{"baseDir", 14}}}}).ok);
}

// Whole-file reads take regular files only: a FIFO is refused at once rather than waited on for
// a writer that never comes.
TEST_F(FileService, WholeFileReadsRefuseWhatIsNotARegularFile) {
  // mkfifo returns 0 on success, and the test stops at once if the FIFO could not be made.
  ASSERT_EQ(::mkfifo((app_data_ / "pipe").c_str(), 0600), 0);
  fs::create_directory(app_data_ / "folder");
  struct Case {
    const char* path;
    std::string error;
  };
  // A missing file fails at open with the system's message. The pipe and the folder get past open
  // and fail the regular-file check with the full path.
  const Case cases[] = {
      {"pipe", "cannot read " + (app_data_ / "pipe").string() + ": it is not a regular file"},
      {"folder", "cannot read " + (app_data_ / "folder").string() + ": it is not a regular file"},
      {"missing", "cannot open " + (app_data_ / "missing").string() + ": No such file or directory"},
  };
  // Both whole-file reads must give exactly these texts.
  for (const char* command : {"read_file", "read_text_file"}) {
    for (const auto& c : cases) {
      auto reply = call(command, {{"path", c.path}, {"options", {{"baseDir", 14}}}});
      EXPECT_FALSE(reply.ok) << command << " " << c.path;
      EXPECT_EQ(reply.body, c.error) << command;
    }
  }
}

// Every command that opens or replaces a path takes a regular file only: a FIFO is refused at
// once instead of holding a worker until its other end is opened, and nothing takes the place
// of a FIFO or a folder (or of what a link leads to).
TEST_F(FileService, OnlyRegularFilesAreOpenedOrReplaced) {
  ASSERT_EQ(::mkfifo((app_data_ / "pipe").c_str(), 0600), 0);
  fs::create_directory(app_data_ / "folder");
  // Both links use relative targets, so they resolve inside app_data_ to the pipe and the folder;
  // each command must see through them.
  fs::create_symlink("pipe", app_data_ / "pipe-link");
  fs::create_symlink("folder", app_data_ / "folder-link");
  std::ofstream(app_data_ / "file.txt") << "kept";
  const json base = {{"baseDir", 14}};
  // with adds the base folder to each case's own flags, so every case resolves against app_data_.
  auto with = [&](json options) {
    options.update(base);
    return options;
  };
  struct Case {
    std::string command;
    std::function<json(const std::string& path)> args;
    std::string refusal;  // before the path
  };
  // The cases cover plain and appending writes, open in read-only and in each writing mode,
  // whole-file and line reads, and a copy's destination. Each case is tried on all four entries
  // below.
  const std::vector<Case> cases = {
      {"write_file",
       [&](const std::string& p) {
         return json{{"path", p}, {"data", {1}}, {"options", base}};
       },
       "cannot write "},
      {"write_file",
       [&](const std::string& p) {
         return json{{"path", p}, {"data", {1}}, {"options", with({{"append", true}})}};
       },
       "cannot write "},
      {"open",
       [&](const std::string& p) {
         return json{{"path", p}, {"options", base}};
       },
       "cannot open "},
      {"open",
       [&](const std::string& p) {
         return json{{"path", p}, {"options", with({{"write", true}})}};
       },
       "cannot open "},
      {"open",
       [&](const std::string& p) {
         return json{{"path", p}, {"options", with({{"append", true}, {"create", true}})}};
       },
       "cannot open "},
      {"open",
       [&](const std::string& p) {
         return json{{"path", p}, {"options", with({{"read", true}, {"write", true}, {"truncate", true}})}};
       },
       "cannot open "},
      {"read_file",
       [&](const std::string& p) {
         return json{{"path", p}, {"options", base}};
       },
       "cannot read "},
      {"read_text_file",
       [&](const std::string& p) {
         return json{{"path", p}, {"options", base}};
       },
       "cannot read "},
      {"read_text_file_lines",
       [&](const std::string& p) {
         return json{{"path", p}, {"options", base}};
       },
       "cannot open "},
      {"copy_file",
       [&](const std::string& p) {
         return json{
             {"fromPath", "file.txt"}, {"toPath", p}, {"options", {{"fromPathBaseDir", 14}, {"toPathBaseDir", 14}}}};
       },
       "cannot write "},
  };
  for (const auto& c : cases) {
    for (const char* name : {"pipe", "folder", "pipe-link", "folder-link"}) {
      // The trace labels any failure with the command and the exact args sent.
      SCOPED_TRACE(c.command + " " + c.args(name).dump());
      auto reply = call(c.command, c.args(name));
      EXPECT_FALSE(reply.ok);
      // The refusal names the path as given, the link's own path, not its target.
      EXPECT_EQ(reply.body, c.refusal + (app_data_ / name).string() + ": it is not a regular file");
    }
  }
  // The copy's source is refused the same way.
  for (const char* name : {"pipe", "folder", "pipe-link"}) {
    auto reply = call(
        "copy_file",
        {{"fromPath", name}, {"toPath", "copy.txt"}, {"options", {{"fromPathBaseDir", 14}, {"toPathBaseDir", 14}}}});
    EXPECT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.body, "cannot copy " + (app_data_ / name).string() + ": not a regular file");
  }
  // After all the refusals, each entry is still what it was: the pipe is a FIFO, the folder is
  // empty and both links are still links.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(app_data_ / "pipe")));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(app_data_ / "folder")));
  EXPECT_TRUE(fs::is_empty(app_data_ / "folder"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(app_data_ / "pipe-link")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(app_data_ / "folder-link")));
  EXPECT_EQ(read_file(app_data_ / "file.txt"), "kept");
  // Five entries means pipe, folder, both links and file.txt: no copy.txt and no leftover
  // temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_data_), fs::directory_iterator()), 5);
}

// More calls on a FIFO than the runtime has workers, all at once and all of them readers (a
// writer among them would let the readers go): each is refused, and the service answers other
// calls meanwhile.
TEST_F(FileService, AFifoHoldsNoWorker) {
  const fs::path pipe = app_data_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::vector<std::future<host::testing::Reply>> pending;
  // Twice the runtime's worker count, alternating open and read_text_file_lines, all started
  // before any answer is awaited. If each call held a worker while it waited on the FIFO, all
  // workers would be taken and nothing could be answered.
  for (unsigned i = 0; i < 2 * app_->runtime().size(); ++i) {
    pending.push_back(host::testing::start_service_call(
        *service_, *app_, i % 2 == 0 ? "plugin:fs|open" : "plugin:fs|read_text_file_lines",
        {{"path", "pipe"}, {"options", {{"baseDir", 14}}}}, scope_));
  }
  // exists must be answered while the FIFO calls are still outstanding, which shows the service
  // still has a free worker.
  auto exists = call("exists", {{"path", "pipe"}, {"options", {{"baseDir", 14}}}});
  EXPECT_TRUE(exists.ok) << exists.body;
  for (auto& reply : pending) {
    // reply_of waits for each answer, and its label names what was waited for if the wait fails.
    auto answered = host::testing::reply_of(reply, "a call on the FIFO");
    EXPECT_FALSE(answered.ok);
    EXPECT_NE(answered.body.find(": it is not a regular file"), std::string::npos) << answered.body;
  }
  // Were any still waiting, this would let them go rather than leave them to later tests.
  const int both_ends = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
  if (both_ends >= 0) ::close(both_ends);
}

// Options of the wrong type are refused with the host's one text, never taken for their
// defaults: a createNew that is not `true` must not replace the user's file.
TEST_F(FileService, WrongTypedOptionsAreRefused) {
  // user.txt holds content that a createNew, append or truncate wrongly taken for its default
  // would change.
  std::ofstream(app_data_ / "user.txt") << "the user's";
  struct Case {
    std::string command;
    json args;
    std::string refusal;  // after "invalid args `options` for command `plugin:fs|COMMAND`: "
  };
  // The write and open helpers add base 14 themselves, so in each case only the option under test
  // is wrong.
  auto write = [](json options) {
    options["baseDir"] = 14;
    return json{{"path", "user.txt"}, {"data", {120}}, {"options", options}};
  };
  auto open = [](const std::string& path, json options) {
    options["baseDir"] = 14;
    return json{{"path", path}, {"options", options}};
  };
  // Each refusal gives the option name, then the type found and "expected a boolean", and strings,
  // integers and arrays are all refused. An options value that is not an object is refused as a
  // whole.
  const std::vector<Case> cases = {
      {"write_file", write({{"createNew", "yes"}}), "createNew: invalid type: string \"yes\", expected a boolean"},
      {"write_file", write({{"append", 1}}), "append: invalid type: integer `1`, expected a boolean"},
      {"write_file",
       {{"path", "new.txt"}, {"data", {120}}, {"options", {{"baseDir", 14}, {"create", "false"}}}},
       "create: invalid type: string \"false\", expected a boolean"},
      {"open", open("user.txt", {{"write", "yes"}}), "write: invalid type: string \"yes\", expected a boolean"},
      {"open", open("user.txt", {{"read", 0}}), "read: invalid type: integer `0`, expected a boolean"},
      {"open", open("user.txt", {{"append", json::array()}}), "append: invalid type: sequence, expected a boolean"},
      {"open", open("user.txt", {{"write", true}, {"truncate", "yes"}}),
       "truncate: invalid type: string \"yes\", expected a boolean"},
      {"open", open("new.txt", {{"write", true}, {"create", 1}}),
       "create: invalid type: integer `1`, expected a boolean"},
      {"open", open("user.txt", {{"write", true}, {"createNew", "no"}}),
       "createNew: invalid type: string \"no\", expected a boolean"},
      {"open", {{"path", "user.txt"}, {"options", "write"}}, "invalid type: string \"write\", expected a map"},
      {"mkdir", open("made", {{"recursive", "yes"}}), "recursive: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.args.dump();
    EXPECT_EQ(reply.body, "invalid args `options` for command `plugin:fs|" + c.command + "`: " + c.refusal);
  }
  // The form with the bytes as the body carries its options in a header.
  auto raw = write_raw("user.txt", "x", R"({"baseDir":14,"createNew":"yes"})");
  // The header form gives the same text as the JSON form, because it checks the same option.
  EXPECT_EQ(raw.body,
            "invalid args `options` for command `plugin:fs|write_file`: createNew: invalid type: string \"yes\", "
            "expected a boolean");
  // Null stands for a missing option.
  EXPECT_TRUE(write_raw("other.txt", "x", R"({"baseDir":14,"append":null,"createNew":null})").ok);

  // None of the refused calls changed user.txt, created new.txt or made the folder.
  EXPECT_EQ(read_file(app_data_ / "user.txt"), "the user's");
  EXPECT_FALSE(fs::exists(app_data_ / "new.txt"));
  EXPECT_FALSE(fs::exists(app_data_ / "made"));
}

// Each path of a copy is resolved against its own base folder.
TEST_F(FileService, CopyResolvesEachPathAgainstItsOwnBaseFolder) {
  // Base 12 resolves to root_/tmp and base 14 to app_data_, as the expected paths of the cases
  // show.
  const fs::path temp = root_ / "tmp";
  // The default scope covers only the data folder, so the temp folder must be allowed before
  // either copy.
  scope_.allow.push_back(json{{"path", "$TEMP/**"}});
  struct Case {
    int from_base, to_base;
    fs::path from, to;
  };
  const Case cases[] = {{12, 14, temp / "copied.nv", app_data_ / "copied.nv"},
                        {14, 12, app_data_ / "back.nv", temp / "back.nv"}};
  // Both cases use the same file name on each side, so the copy lands in the right folder only if
  // each path uses its own base.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::ofstream(c.from) << "content";
    const std::string name = c.from.filename().string();
    auto reply = call("copy_file", {{"fromPath", name},
                                    {"toPath", name},
                                    {"options", {{"fromPathBaseDir", c.from_base}, {"toPathBaseDir", c.to_base}}}});
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(read_file(c.to), "content");
    EXPECT_EQ(read_file(c.from), "content");
  }
  // Each folder ends with two files: the source of one case and the copy of the other.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_data_), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), 2);
}

// A data folder whose name holds glob characters matches only itself: its sibling that the
// name would match as a pattern stays outside the scope.
TEST_F(FileService, GlobCharactersInTheDataFolderNameAreLiteral) {
  struct Case {
    std::string folder;   // the data folder's name
    std::string sibling;  // a folder the name matches as a pattern
  };
  // Each name holds [ ], [! ], * or ?, and its sibling is a name that the folder's name would
  // match if it were read as a pattern.
  const Case cases[] = {{"a[b]", "ab"}, {"[ab]", "a"}, {"a*b", "axyb"}, {"a?b", "axb"}, {"a[!b]", "ac"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path data = root_ / c.folder;
    fs::create_directories(data);
    fs::create_directories(root_ / c.sibling);
    std::ofstream(data / "f") << "in";
    std::ofstream(root_ / c.sibling / "f") << "out";
    // The data folder is switched only for the three calls and restored before any check, so later
    // cases and tests see app_data_ again.
    app_->set_app_data(data);
    auto inside = call("exists", {{"path", "f"}, {"options", {{"baseDir", 14}}}});
    // An absolute path with no base folder is also checked against the scope, which now names the
    // glob-character folder.
    auto inside_absolute = call("exists", {{"path", (data / "f").string()}});
    auto sibling = call("exists", {{"path", (root_ / c.sibling / "f").string()}});
    app_->set_app_data(app_data_);
    EXPECT_EQ(inside.body, "true");
    EXPECT_EQ(inside_absolute.body, "true");
    // The sibling is refused with "forbidden path: " and its full path.
    EXPECT_EQ(sibling.body, "forbidden path: " + (root_ / c.sibling / "f").string());
    fs::remove_all(data);
    fs::remove_all(root_ / c.sibling);
  }
}

TEST_F(FileService, OpenAndWriteByNumber) {
  // open answers with a resource id. write with the JSON data answers the count 3, and the raw
  // form, with the id's text in a header, answers 2.
  auto rid = call("open", {{"path", "out.bin"}, {"options", {{"baseDir", 14}, {"write", true}, {"create", true}}}});
  ASSERT_TRUE(rid.ok) << rid.body;
  auto written = call("write", {{"rid", rid.json()}, {"data", {1, 2, 3}}});
  EXPECT_EQ(written.body, "3");
  host::InvokeRequest raw{"plugin:fs|write", json::object(), "xy", true, {{"rid", rid.body}}};
  EXPECT_EQ(host::testing::call_service(*service_, *app_, std::move(raw), scope_).body, "2");
  EXPECT_EQ(read_file(app_data_ / "out.bin"), std::string("\x01\x02\x03xy"));
  // An id that was never opened is refused, and so is ".." leading out of the data folder.
  EXPECT_FALSE(call("write", {{"rid", 999999}, {"data", {1}}}).ok);
  EXPECT_FALSE(
      call("open", {{"path", "../out.bin"}, {"options", {{"baseDir", 14}, {"write", true}, {"create", true}}}}).ok);
}

// Links are followed before the scope check, dangling ones included, since creating a file
// through a link creates its target.
TEST_F(FileService, ScopeHoldsThroughLinks) {
  const fs::path outside = root_ / "elsewhere";
  fs::create_directories(outside);
  fs::create_directories(app_data_ / "real");
  struct Case {
    std::string name;               // the link below the data folder
    std::string target;             // what it points at
    std::string path;               // the path the call names
    std::optional<fs::path> lands;  // where a write arrives; nothing when it is refused
  };
  // Links that lead outside, whether by absolute or relative target, through a chain, through a
  // folder or by looping, are refused. Links that lead inside land at their resolved target, even
  // when that target does not exist yet.
  const std::vector<Case> cases = {
      {"dangling-out", (outside / "out.txt").string(), "dangling-out", std::nullopt},
      {"relative-out", "../elsewhere/up.txt", "relative-out", std::nullopt},
      {"chain-out", "chain-out-2", "chain-out", std::nullopt},
      {"chain-out-2", (outside / "chain.txt").string(), "chain-out-2", std::nullopt},
      {"folder-out", outside.string(), "folder-out/x.txt", std::nullopt},
      {"loop", "loop", "loop", std::nullopt},
      {"dangling-in", "real/in.txt", "dangling-in", app_data_ / "real/in.txt"},
      {"chain-in", "chain-in-2", "chain-in", app_data_ / "real/chain.txt"},
      {"chain-in-2", (app_data_ / "folder-in/chain.txt").string(), "chain-in-2", app_data_ / "real/chain.txt"},
      {"folder-in", "real", "folder-in/sub.txt", app_data_ / "real/sub.txt"},
      {"back-in", "real/../real/back.txt", "back-in", app_data_ / "real/back.txt"},
  };
  // All links are made before any call, because chain-out and chain-in point at links that later
  // cases create.
  for (const auto& c : cases) fs::create_symlink(c.target, app_data_ / c.name);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each path is tried three ways: open with create, a raw append and a raw plain write. All
    // three must agree on refusal.
    auto opened = call("open", {{"path", c.path}, {"options", {{"baseDir", 14}, {"write", true}, {"create", true}}}});
    auto appended = write_raw(c.path, "x", R"({"baseDir":14,"append":true})");
    auto written = write_raw(c.path, "y", R"({"baseDir":14})");
    for (const auto* reply : {&opened, &appended, &written}) {
      EXPECT_EQ(reply->ok, c.lands.has_value()) << reply->body;
      if (!c.lands) {
        EXPECT_TRUE(reply->body.starts_with("forbidden path: ")) << reply->body;
      }
    }
    if (c.lands) {
      EXPECT_TRUE(fs::exists(*c.lands));
    }
  }
  // Nothing at all may reach the outside folder, whatever route a link took.
  EXPECT_TRUE(fs::is_empty(outside));
}

// Numbers out of their range are refused with what came, never wrapped or cut to low bits. They
// come as the page's text, so those that are not negative arrive unsigned.
TEST_F(FileService, NumbersOutOfRangeAreRefused) {
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  };
  // Each number would come out as an allowed value if it were cut to 32 bits. The cases cover base
  // folders, data bytes and modes, the modes including 4096, which is past the permission bits.
  const std::vector<Case> cases = {
      // 2^32 + 14 and 2^64 - 2^32 + 14 are AppData in 32 bits.
      {"write_file", R"({"path":"a.txt","data":[1],"options":{"baseDir":4294967310}})",
       "invalid args `options` for command `plugin:fs|write_file`: baseDir: invalid value: integer `4294967310`"},
      {"exists", R"({"path":"a.txt","options":{"baseDir":18446744069414584334}})",
       "baseDir: invalid value: integer `18446744069414584334`"},
      {"exists", R"({"path":"a.txt","options":{"baseDir":18446744073709551615}})", "baseDir: invalid value"},
      {"write_file", R"({"path":"a.txt","data":[256],"options":{"baseDir":14}})",
       "invalid args `data` for command `plugin:fs|write_file`: invalid value: integer `256`"},
      // 2^32 + 1 is the byte 1 in 32 bits.
      {"write_file", R"({"path":"a.txt","data":[4294967297],"options":{"baseDir":14}})",
       "invalid value: integer `4294967297`"},
      {"write_file", R"({"path":"a.txt","data":[18446744073709551615],"options":{"baseDir":14}})",
       "invalid value: integer `18446744073709551615`"},
      {"write_file", R"({"path":"a.txt","data":[-1],"options":{"baseDir":14}})", "invalid value: integer `-1`"},
      // 2^32 + 0o644 and 2^32 + 0o755 are those modes in 32 bits; 0o10000 is past the permission bits.
      {"open", R"({"path":"a.txt","options":{"baseDir":14,"write":true,"create":true,"mode":4294967716}})",
       "mode: invalid value: integer `4294967716`"},
      {"open", R"({"path":"a.txt","options":{"baseDir":14,"write":true,"create":true,"mode":4096}})",
       "mode: invalid value: integer `4096`"},
      {"mkdir", R"({"path":"d","options":{"baseDir":14,"mode":4294967789}})",
       "mode: invalid value: integer `4294967789`"},
      {"mkdir", R"({"path":"d","options":{"baseDir":14,"mode":-1}})", "mode: invalid value: integer `-1`"},
  };
  for (const auto& c : cases) {
    // page_json reads the text the way the page's JSON arrives, so the large non-negative numbers
    // come unsigned.
    auto reply = call(c.command, host::testing::page_json(c.args));
    EXPECT_FALSE(reply.ok) << c.args;
    EXPECT_NE(reply.body.find(c.error), std::string::npos) << c.args << ": " << reply.body;
  }
  // None of the refused calls may create a file or folder in app_data_.
  EXPECT_TRUE(fs::is_empty(app_data_));
}

TEST_F(FileService, ArgumentErrors) {
  // A missing key gives the full text: which argument, which command, and that the key is
  // required.
  EXPECT_EQ(call("exists", json::object()).body,
            "invalid args `path` for command `plugin:fs|exists`: command plugin:fs|exists missing required key path");
  EXPECT_FALSE(call("exists", {{"path", "a"}, {"options", "AppData"}}).ok);
  // A path with a NUL inside is refused before any lookup, since the system path could not carry
  // it.
  EXPECT_EQ(call("exists", {{"path", std::string("a\0b", 3)}, {"options", {{"baseDir", 14}}}}).body,
            "invalid path: it contains a NUL character");
}

// A process that has ended (and been reaped), so its number names no writer.
pid_t ended_process() {
  // The child exits at once, and waitpid reaps it, so its pid now names no live process.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Builds ".tilvex-PID-RANDOM.part" with a 20-character random part. The kept names vary that
// shape: no pid, a 16-character part, a leading zero, extra text before or after, so only this
// exact form may be swept.
std::string part_name(pid_t pid, const char* random = "0123456789abcdef0123") {
  return ".tilvex-" + std::to_string(pid) + "-" + random + ".part";
}

// What killed writers left is removed at start; files of other names, and those of writers
// still running, stay.
TEST_F(FileService, StartSweepsTemporaryFilesOfEndedWriters) {
  // running pauses until the test kills it, so its pid stays alive through the sweep.
  pid_t ended = ended_process();
  pid_t running = ::fork();
  if (running == 0) {
    ::pause();
    ::_exit(0);
  }
  const fs::path temp = root_ / "tmp";
  const fs::path deep = app_data_ / "framework/VPinMame/roms";
  fs::create_directories(deep);
  fs::create_directories(temp / "sub");
  // Files of the ended pid go wherever they lie in the data folder, including deep below it, and
  // in the temp folder's top level.
  const std::vector<fs::path> removed = {
      app_data_ / part_name(ended),
      deep / part_name(ended, "ffffffffffffffffffff"),
      temp / part_name(ended),
      // The number runs again, but in a process younger than the file: not its writer.
      app_data_ / part_name(running, "aaaaaaaaaaaaaaaaaaaa"),
  };
  const std::vector<fs::path> kept = {
      app_data_ / part_name(::getpid()),
      app_data_ / part_name(running),
      app_data_ / "settings.store",
      app_data_ / ".tilvex-0123456789abcdef0123.part",
      app_data_ / ".tilvex-12-0123456789abcdef.part",
      app_data_ / (part_name(ended) + "x"),
      app_data_ / ("x" + part_name(ended)),
      app_data_ / ".tilvex-0012-0123456789abcdef0123.part",
      app_data_ / "table.part",
      temp / "sub" / part_name(ended),  // only the temporary folder's own files are ours
  };
  for (const auto& path : removed) std::ofstream(path) << "left";
  for (const auto& path : kept) std::ofstream(path) << "other";
  // The last removed file is dated an hour back, older than the running process, so that process
  // cannot have written it even though the pid matches.
  fs::last_write_time(removed.back(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  // A folder and a link of the naming are not files a writer left.
  fs::create_directory(app_data_ / part_name(ended, "bbbbbbbbbbbbbbbbbbbb"));
  // The link points at a kept file, so following the link and removing its target would show as a
  // changed kept file.
  fs::create_symlink(kept.front(), app_data_ / part_name(ended, "cccccccccccccccccccc"));

  // setup starts the sweep. The loop then polls every 5 ms, for up to 10 seconds, until all the
  // removed files are gone, since the sweep may finish after setup returns.
  service_->setup(*app_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto any_left = [&] {
    for (const auto& path : removed)
      if (fs::exists(fs::symlink_status(path))) return true;
    return false;
  };
  while (any_left() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);

  // symlink_status checks each entry itself, without following a link.
  for (const auto& path : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  // Each kept file must still hold "other".
  for (const auto& path : kept) EXPECT_EQ(read_file(path), "other") << path;
  EXPECT_TRUE(fs::is_directory(app_data_ / part_name(ended, "bbbbbbbbbbbbbbbbbbbb")));
  EXPECT_TRUE(fs::is_symlink(app_data_ / part_name(ended, "cccccccccccccccccccc")));
}

}  // namespace
