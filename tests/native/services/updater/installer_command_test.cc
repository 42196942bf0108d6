// The installer's command line for every install mode.
#include "host/services/updater/installer_command.hh"

#include <gtest/gtest.h>

namespace {

using namespace host::updater;
using Args = std::vector<std::string>;

const std::filesystem::path kMsi =
    "C:\\Users\\Ann Lee\\Temp\\Tilvex Pinball-1.0.8-updater-a1B2c3\\Tilvex Pinball-1.0.8-installer.msi";
const std::filesystem::path kExe = "C:\\Temp\\Tilvex Pinball-1.0.8-updater-a1B2c3\\Tilvex Pinball-1.0.8-installer.exe";

// Only the three exact camel-case spellings parse, so matching is case-sensitive and a differently
// cased name is refused; an absent mode resolves to Passive rather than failing.
TEST(InstallMode, NamesAndDefault) {
  EXPECT_EQ(parse_install_mode(std::string("basicUi")).value(), InstallMode::BasicUi);
  EXPECT_EQ(parse_install_mode(std::string("quiet")).value(), InstallMode::Quiet);
  EXPECT_EQ(parse_install_mode(std::string("passive")).value(), InstallMode::Passive);
  EXPECT_EQ(parse_install_mode(std::nullopt).value(), InstallMode::Passive);
  EXPECT_FALSE(parse_install_mode(std::string("BasicUI")).ok());
}

// For NSIS, a mode adds its own switches ahead of the fixed /UPDATE /ARGS pair, and launcher
// arguments follow unchanged in `arguments`; `parameters` is the same list as one quoted
// command-line string.
TEST(InstallerCommand, NsisArgumentsPerMode) {
  struct Case {
    InstallMode mode;
    Args launcher;
    Args expected;
    std::string parameters;
  };
  // The last case shows the per-argument quoting: an argument with a space is wrapped in quotes,
  // one holding quotes is wrapped with each inner quote backslash-escaped, and an empty argument
  // becomes a bare pair of quotes, so each stays one argument when the line is split again.
  const std::vector<Case> cases = {
      {InstallMode::BasicUi, {}, {"/UPDATE", "/ARGS"}, "/UPDATE /ARGS"},
      {InstallMode::Quiet, {}, {"/S", "/R", "/UPDATE", "/ARGS"}, "/S /R /UPDATE /ARGS"},
      {InstallMode::Passive, {}, {"/P", "/R", "/UPDATE", "/ARGS"}, "/P /R /UPDATE /ARGS"},
      {InstallMode::BasicUi,
       {"--table", "Medieval Madness.vpx", "--x=\"q\"", ""},
       {"/UPDATE", "/ARGS", "--table", "Medieval Madness.vpx", "--x=\"q\"", ""},
       R"(/UPDATE /ARGS --table "Medieval Madness.vpx" "--x=\"q\"" "")"},
  };
  for (const auto& c : cases) {
    // The trailing two parameters are the configured extra installer arguments and the Windows
    // directory; an NSIS installer is its own program, so the directory is not needed here.
    auto command = build_installer_command(InstallerKind::Nsis, kExe, c.mode, c.launcher, {}, std::nullopt);
    EXPECT_EQ(command.program, kExe.string());
    EXPECT_EQ(command.arguments, c.expected);
    EXPECT_EQ(command.parameters, c.parameters);
  }
  // Configured installer arguments come last.
  auto with_extra =
      build_installer_command(InstallerKind::Nsis, kExe, InstallMode::BasicUi, {"-v"}, {"/D=C:\\Games"}, {});
  // The resulting order is mode switches and markers, then launcher arguments, then the configured
  // arguments.
  EXPECT_EQ(with_extra.arguments, (Args{"/UPDATE", "/ARGS", "-v", "/D=C:\\Games"}));
}

// For MSI, each mode maps to one msiexec UI switch, and the rest of the argument list is fixed.
TEST(InstallerCommand, MsiArgumentsPerMode) {
  struct Case {
    InstallMode mode;
    const char* mode_argument;
  };
  for (const auto& c : std::vector<Case>{
           {InstallMode::BasicUi, "/qb+"}, {InstallMode::Quiet, "/quiet"}, {InstallMode::Passive, "/passive"}}) {
    // Given a Windows directory, msiexec is taken from its System32 folder, e.g. "C:\Windows"
    // gives "C:\Windows\System32\msiexec.exe".
    auto command = build_installer_command(InstallerKind::Msi, kMsi, c.mode, {}, {}, std::string("C:\\Windows"));
    EXPECT_EQ(command.program, "C:\\Windows\\System32\\msiexec.exe");
    // With no launcher arguments, the launch property is still emitted, with an empty quoted
    // value.
    EXPECT_EQ(command.arguments, (Args{"/i", kMsi.string(), c.mode_argument, "/promptrestart", "AUTOLAUNCHAPP=True",
                                       "LAUNCHAPPARGS=\"\""}));
    // The package path holds spaces: it is quoted so msiexec gets it whole.
    EXPECT_EQ(command.parameters, "/i \"" + kMsi.string() + "\" " + c.mode_argument +
                                      " /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  }
  // Without a Windows directory, the program falls back to the bare executable name.
  auto no_root = build_installer_command(InstallerKind::Msi, kMsi, InstallMode::BasicUi, {}, {}, std::nullopt);
  EXPECT_EQ(no_root.program, "msiexec.exe");
}

TEST(InstallerCommand, MsiLaunchArgumentsAreEscaped) {
  const Args launcher = {"--table", "Medieval Madness.vpx", "--name=Ann Lee", "say \"hi\"", "", "-q=\"x\""};
  // Unlike NSIS, the configured arguments land between /promptrestart and the two launch
  // properties.
  auto command = build_installer_command(InstallerKind::Msi, kMsi, InstallMode::BasicUi, launcher, {"REBOOT=R"},
                                         std::string("C:\\Windows"));
  // The escaped launcher arguments are joined by single spaces, and the whole list is wrapped in
  // one pair of plain quotes after the property name.
  const std::string expected_launch =
      R"~(LAUNCHAPPARGS="--table ""Medieval Madness.vpx"" --name=""Ann Lee"" ""say """"hi"""""" """" -q=""""""x""""""")~";
  EXPECT_EQ(command.arguments,
            (Args{"/i", kMsi.string(), "/qb+", "/promptrestart", "REBOOT=R", "AUTOLAUNCHAPP=True", expected_launch}));
  // msiexec reads the property's own quoting, so it goes on the line unchanged.
  EXPECT_EQ(command.parameters,
            "/i \"" + kMsi.string() + "\" /qb+ /promptrestart REBOOT=R AUTOLAUNCHAPP=True " + expected_launch);
}

// An argument is left as is unless it is empty or holds a space or a quote. Otherwise it is
// wrapped in doubled quotes and each inner quote becomes four quotes. A dash-led argument with "="
// keeps its name and "=" outside the wrap, e.g. "--x=a b" gives --x=""a b"".
TEST(MsiEscaping, Rules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("""")"},
      {"plain", "plain"},
      {"--flag=value", "--flag=value"},
      {"two words", R"(""two words"")"},
      {"--name=Ann Lee", R"(--name=""Ann Lee"")"},
      {"--a=b=c d", R"(--a=""b=c d"")"},  // split at the first "="
      {"-x", "-x"},
      {"- spaced", R"(""- spaced"")"},          // a dash but no "="
      {"name=Ann Lee", R"(""name=Ann Lee"")"},  // an "=" but no dash
      {"say \"hi\"", R"(""say """"hi"""""")"},
      {"\"", R"("""""""")"},
  };
  // Streaming the input argument names the failing case in the test output.
  for (const auto& [argument, escaped] : cases) EXPECT_EQ(msi_escape_argument(argument), escaped) << argument;
}

// Quotes are added when the argument is empty or holds a space, a tab or a quote. Inner quotes
// become \", and a run of backslashes is doubled only when a quote follows it, including the
// closing quote that is added. Other backslashes pass through untouched.
TEST(WindowsQuoting, RoundTripsThroughTheRuntimeRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"C:\\Program Files\\Tilvex", R"("C:\Program Files\Tilvex")"},
      {"C:\\dir with space\\", R"("C:\dir with space\\")"},  // the closing quote is not escaped
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"back\\\"slash", R"("back\\\"slash")"},  // backslashes before a quote are doubled
      {"no\\quote\\needed", "no\\quote\\needed"},
      {"tab\there", "\"tab\there\""},
  };
  // Streaming the input argument names the failing case in the test output.
  for (const auto& [argument, quoted] : cases) EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
}

}  // namespace
