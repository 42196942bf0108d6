// What a bundle is, and where its installer lands.
#include "host/services/updater/bundle.hh"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "tests/native/services/updater/support.hh"

namespace {

using namespace host::updater;
using namespace updater_test;

// Lists only the direct children of the folder, without recursing; the tests compare nothing but
// the count, so the iterator's order does not matter.
std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

// Detection looks only at the leading bytes. One byte short of a signature, a wrong letter case
// ("Mz"), an empty string and a script header all give Unknown. The two "PK00" rows show that one
// of the signatures that gives Zip is still found after other leading bytes, while another is not.
TEST(BundleKind, ByTheFirstBytes) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, BundleKind>> cases = {
      {"PK\x03\x04rest"s, BundleKind::Zip},
      {"PK\x05\x06"s, BundleKind::Zip},
      {"PK\x07\x08"s, BundleKind::Zip},
      {"PK00PK\x03\x04"s, BundleKind::Zip},
      {"PK00PK\x05\x06"s, BundleKind::Unknown},
      {"PK\x03"s, BundleKind::Unknown},
      {"MZ"s, BundleKind::Nsis},
      {"MZ\x90\x00"s, BundleKind::Nsis},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s, BundleKind::Msi},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A"s, BundleKind::Unknown},
      {"Mz"s, BundleKind::Unknown},
      {""s, BundleKind::Unknown},
      {"#!/bin/sh\n"s, BundleKind::Unknown},
  };
  // Streaming the bytes into the failure message names the failing case. The last check feeds a
  // real archive built by make_zip, not just a bare signature.
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(detect_bundle(bytes), kind) << bytes;
  EXPECT_EQ(detect_bundle(make_zip({{"a.msi", "x"}})), BundleKind::Zip);
}

// Each bundle is written under its own ScratchDir with one fixed name and version, so every folder
// and file name checked below is built from those two strings.
class InstallerWriting : public ::testing::Test {
 protected:
  host::Result<Installer> write(const std::string& bundle) {
    return write_installer(bundle, temp_.path(), "Tilvex Pinball", "1.0.8");
  }
  ScratchDir temp_;
};

TEST_F(InstallerWriting, ExecutableAndPackageGetTheirNamesInANewFolder) {
  // The six trailing characters differ from call to call, so the folder is matched against a
  // pattern rather than a fixed name. The dots of the version are escaped so they match only a
  // literal dot.
  const std::regex folder_name("Tilvex Pinball-1\\.0\\.8-updater-[A-Za-z0-9]{6}");
  struct Case {
    std::string bytes;
    InstallerKind kind;
    const char* file;
  };
  // A bare executable gets the name "name-version-installer.exe" and a bare package gets the same
  // name with .msi. In both cases the bundle bytes are written unchanged.
  for (const auto& c : std::vector<Case>{{nsis_bytes(), InstallerKind::Nsis, "Tilvex Pinball-1.0.8-installer.exe"},
                                         {msi_bytes(), InstallerKind::Msi, "Tilvex Pinball-1.0.8-installer.msi"}}) {
    auto installer = write(c.bytes);
    ASSERT_TRUE(installer.ok()) << installer.error();
    EXPECT_EQ(installer->kind, c.kind);
    EXPECT_EQ(installer->folder.parent_path(), temp_.path());
    EXPECT_TRUE(std::regex_match(installer->folder.filename().string(), folder_name)) << installer->folder;
    EXPECT_EQ(installer->path, installer->folder / c.file);
    EXPECT_EQ(read_file(installer->path), c.bytes);
    // Exactly one entry means the bundle went straight to its final name, with no partial or
    // temporary copy left beside it.
    EXPECT_EQ(entries_of(installer->folder).size(), 1u);  // no temporary file left beside it
    struct stat info {};
    ASSERT_EQ(::stat(installer->folder.c_str(), &info), 0);
    // Only the permission bits are compared. 0700 gives read, write and search to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);  // no one else can put a file there
  }
  // Each install gets a folder of its own.
  auto first = write(nsis_bytes());
  // Two writes of the same bytes into the same parent must still yield distinct folders, which the
  // random suffix provides.
  auto second = write(nsis_bytes());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->folder, second->folder);
}

// The whole archive is unpacked, but the installer is chosen only among entries at the top level.
// So docs/notes.exe is kept on disk yet never picked.
TEST_F(InstallerWriting, ZipIsExtractedAndItsInstallerTaken) {
  auto installer = write(make_zip({{"readme.txt", "read me"},
                                   {"docs/", ""},
                                   {"docs/notes.exe", "not at the top"},
                                   {"Tilvex Pinball_1.0.8_x64_en-US.msi", msi_bytes()}}));
  ASSERT_TRUE(installer.ok()) << installer.error();
  EXPECT_EQ(installer->kind, InstallerKind::Msi);
  EXPECT_EQ(installer->path.filename(), "Tilvex Pinball_1.0.8_x64_en-US.msi");
  EXPECT_EQ(read_file(installer->path), msi_bytes());
  // The whole archive is there.
  EXPECT_EQ(read_file(installer->folder / "readme.txt"), "read me");
  EXPECT_EQ(read_file(installer->folder / "docs" / "notes.exe"), "not at the top");

  auto nsis = write(make_zip({{"z-setup.exe", nsis_bytes("z")}, {"a-setup.exe", nsis_bytes("a")}}));
  ASSERT_TRUE(nsis.ok()) << nsis.error();
  EXPECT_EQ(nsis->kind, InstallerKind::Nsis);
  EXPECT_EQ(nsis->path.filename(), "a-setup.exe");  // the first in the listing
}

TEST_F(InstallerWriting, Refusals) {
  // Nothing here counts as an installer: a file that only contains ".exe" inside its name, and an
  // installer below a subfolder.
  auto nothing = write(make_zip({{"readme.txt", "x"}, {"setup.exe.sig", "x"}, {"tools/setup.exe", "x"}}));
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error(), "binary for the current target not found in the archive");

  // Counting the scratch folder's entries before and after shows that an unrecognised bundle is
  // refused before any update folder is made.
  const auto before = entries_of(temp_.path()).size();
  auto unknown = write("#!/bin/sh\necho not an installer\n");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "invalid updater binary format");
  EXPECT_EQ(entries_of(temp_.path()).size(), before);  // no folder for it

  // The right leading bytes are enough to be treated as a zip, so this failure comes from reading
  // the archive. The message's tail carries the reader's detail, which is why only its start is
  // fixed.
  auto broken = write(std::string("PK\x03\x04", 4) + "not really a zip");
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("could not read the update archive")) << broken.error();
}

TEST_F(InstallerWriting, ArchiveEntriesStayInsideTheFolder) {
  ScratchDir outside;
  // Resolved from the update folder, this name climbs into temp_/<outside's name>, which is
  // exactly the path checked after the failed write.
  const std::string escape = "../" + outside.path().filename().string() + "/planted.exe";
  auto result = write(make_zip({{escape, "x"}, {"setup.exe", nsis_bytes()}}));
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("points outside the update folder"), std::string::npos) << result.error();
  EXPECT_FALSE(fs::exists(temp_.path() / outside.path().filename() / "planted.exe"));

  // A drive prefix is no name for a file below the folder.
  auto drive = write(make_zip({{"C:/setup.exe", nsis_bytes()}}));
  ASSERT_FALSE(drive.ok());
  EXPECT_NE(drive.error().find("has an invalid name"), std::string::npos) << drive.error();

  // An absolute name is taken as relative to the folder.
  auto absolute = write(make_zip({{"/setup.exe", nsis_bytes()}}));
  // A leading slash is dropped rather than refused, so the entry still lands directly under the
  // folder and is picked as the installer.
  ASSERT_TRUE(absolute.ok()) << absolute.error();
  EXPECT_EQ(absolute->path, absolute->folder / "setup.exe");
}

}  // namespace
