// The file managers' "Mac icon" actions run as the file manager runs them:
// the Exec line of each KIO service-menu action with the selected files put
// in for %F, and the command lines the Nautilus extension builds. A fake
// zenity on PATH stands for the desktop's file chooser and error dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestSupport.h"

namespace glyphmint::cli_test {
namespace {

const fs::path kEntries = GLYPHMINT_FILE_MANAGER_DIR;

// The Exec line of each action of a service menu, by the action's name.
std::map<std::string, std::string> ExecLines(const fs::path& desktopFile) {
  std::map<std::string, std::string> actions;
  std::ifstream in(desktopFile);
  std::string line, group;
  while (std::getline(in, line)) {
    if (line.rfind("[Desktop Action ", 0) == 0) group = line.substr(16, line.size() - 17);
    if (line.rfind("Name=", 0) == 0 && !group.empty()) actions[group + ".name"] = line.substr(5);
    if (line.rfind("Exec=", 0) == 0 && !group.empty()) actions[group] = line.substr(5);
  }
  return actions;
}

class FileManagerActions : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::havePillow()) GTEST_SKIP() << "Pillow is not installed";
    fs::create_directory(bin);
    fs::create_symlink(GLYPHMINT_EMBLEM, bin / "emblem");
    useChooser("zenity");
    auto made = runPython(
        "from PIL import Image\n"
        "Image.new('RGBA', (64, 64), (30, 90, 200, 255)).save('pic one.png')\n",
        {}, dir.path());
    ASSERT_EQ(made.status, 0) << made.err;
    testing::writeFile(dir / "bad.png", std::string("not a picture"));
    testing::writeFile(dir / "doc.txt", std::string("words"));
    fs::create_directory(dir / "Folder");
  }

  // The desktop's chooser and error dialog, as zenity or kdialog: the
  // chooser answers with what the test put in answer.txt (nothing:
  // cancelled); error dialogs are written down.
  void useChooser(const std::string& name) {
    fs::remove(bin / "zenity");
    fs::remove(bin / "kdialog");
    const std::string choose = name == "zenity" ? "--file-selection" : "--getopenfilename";
    testing::writeFile(bin / name,
                       "#!/bin/sh\n"
                       "case \"$*\" in\n"
                       "  *" +
                           choose +
                           "*) [ -s \"$FAKE/answer.txt\" ] || exit 1;"
                           " cat \"$FAKE/answer.txt\" ;;\n"
                           "  *--error*) printf '%s\\n' \"$*\" >> \"$FAKE/errors.txt\" ;;\n"
                           "esac\n");
    fs::permissions(bin / name, fs::perms::owner_all);
  }

  // Runs an Exec line with `files` for %F, the helper taken from the source
  // tree in place of its installed path.
  CommandResult runExec(const std::string& exec, const std::vector<std::string>& files) {
    std::vector<std::string> argv = {"env", "PATH=" + bin.string() + ":/usr/bin:/bin",
                                     "FAKE=" + bin.string()};
    std::istringstream words(exec);
    std::string word;
    while (words >> word) {
      if (word == "%F") {
        for (const std::string& f : files) argv.push_back((dir / f).string());
      } else {
        argv.push_back(word == GLYPHMINT_FILE_ACTION_INSTALLED ? GLYPHMINT_FILE_ACTION_SOURCE
                                                               : word);
      }
    }
    return runCommand(argv, dir.path());
  }
  bool hasCustomIcon(const std::string& item) {
    return runCommand({GLYPHMINT_EMBLEM, "test", (dir / item).string()}).status == 0;
  }
  std::string errors() {
    std::ifstream in(bin / "errors.txt");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  TempDir dir;
  TempDir fake;
  fs::path bin = fake.path() / "bin";
};

TEST_F(FileManagerActions, ServiceMenusRunAsDolphinRunsThem) {
  auto make = ExecLines(kEntries / "glyphmint-make-icns.desktop");
  auto custom = ExecLines(kEntries / "glyphmint-custom-icon.desktop");
  ASSERT_EQ(make["makeMacIconFile.name"], "Make Mac icon file (.icns)");
  ASSERT_EQ(custom["setCustomMacIcon.name"], "Set custom Mac icon…");
  ASSERT_EQ(custom["removeCustomMacIcon.name"], "Remove custom Mac icon");

  // One bad image among the selection: the others are made, the failure is
  // shown in a dialog, and no sidecar is made for the new files.
  auto made = runExec(make["makeMacIconFile"], {"pic one.png", "bad.png"});
  EXPECT_EQ(made.status, 65) << made.err;
  EXPECT_TRUE(fs::exists(dir / "pic one.icns"));
  EXPECT_FALSE(fs::exists(dir / "bad.icns"));
  EXPECT_NE(errors().find("Image '" + (dir / "bad.png").string() + "' is not in a supported"),
            std::string::npos)
      << errors();

  // Cancelling the chooser changes nothing.
  auto cancelled = runExec(custom["setCustomMacIcon"], {"doc.txt"});
  EXPECT_EQ(cancelled.status, 0) << cancelled.err;
  EXPECT_FALSE(hasCustomIcon("doc.txt"));

  testing::writeFile(bin / "answer.txt", (dir / "pic one.icns").string() + "\n");
  auto set = runExec(custom["setCustomMacIcon"], {"doc.txt", "Folder"});
  EXPECT_EQ(set.status, 0) << set.err << errors();
  EXPECT_TRUE(hasCustomIcon("doc.txt"));
  EXPECT_TRUE(hasCustomIcon("Folder"));

  auto removed = runExec(custom["removeCustomMacIcon"], {"doc.txt", "Folder"});
  EXPECT_EQ(removed.status, 0) << removed.err << errors();
  EXPECT_FALSE(hasCustomIcon("doc.txt"));
  EXPECT_FALSE(hasCustomIcon("Folder"));

  // KDE's chooser serves as well; without either, nothing is set and the
  // user is told why.
  useChooser("kdialog");
  auto kde = runExec(custom["setCustomMacIcon"], {"doc.txt"});
  EXPECT_EQ(kde.status, 0) << kde.err << errors();
  EXPECT_TRUE(hasCustomIcon("doc.txt"));
  fs::remove(bin / "kdialog");
  auto none = runExec(custom["setCustomMacIcon"], {"Folder"});
  EXPECT_EQ(none.status, 69);
  // Told on standard error unless notify-send is there to tell it.
  if (!testing::haveProgram("notify-send")) {
    EXPECT_NE(none.err.find("No file chooser found"), std::string::npos) << none.err;
  }
  EXPECT_FALSE(hasCustomIcon("Folder"));
}

// desktop-file-validate knows only the freedesktop types: of KIO's own
// (Type=Service) it says that much and nothing else may be wrong.
TEST_F(FileManagerActions, ServiceMenusValidate) {
  if (!testing::haveProgram("desktop-file-validate"))
    GTEST_SKIP() << "desktop-file-validate is not installed";
  for (const char* entry : {"glyphmint-make-icns.desktop", "glyphmint-custom-icon.desktop"}) {
    auto r = runCommand({"desktop-file-validate", (kEntries / entry).string()});
    std::istringstream lines(r.out + r.err);
    std::string line;
    while (std::getline(lines, line))
      EXPECT_NE(line.find("the type is \"Service\""), std::string::npos) << entry << ": " << line;
  }
}

// The Nautilus extension offers the items for what is selected and runs the
// helper with the selected files' paths.
TEST_F(FileManagerActions, NautilusExtensionBuildsTheSameCommands) {
  auto r = runPython(
      "import json, sys, types\n"
      "ext = types.ModuleType('ext')\n"
      "exec(compile(open(sys.argv[1]).read(), sys.argv[1], 'exec'), ext.__dict__)\n"
      "uri = 'file://' + sys.argv[2].replace(' ', '%20')\n"
      "items = ext.items_for([(uri, 'image/png')])\n"
      "assert [i[2] for i in items] == ['make', 'set', 'remove'], items\n"
      "assert [i[2] for i in ext.items_for([(uri, 'text/plain')])] == ['set', 'remove']\n"
      "assert ext.command_for('make', ['sftp://host/x.png']) is None\n"
      "print(json.dumps(ext.command_for('make', [uri])))\n",
      {(kEntries / "glyphmint_emblem.py").string(), (dir / "pic one.png").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[\"" + std::string(GLYPHMINT_FILE_ACTION_INSTALLED) + "\", \"make\", \"" +
                       (dir / "pic one.png").string() + "\"]\n");
  std::vector<std::string> argv = {"env",
                                   "PATH=" + bin.string() + ":/usr/bin:/bin",
                                   "FAKE=" + bin.string(),
                                   GLYPHMINT_FILE_ACTION_SOURCE,
                                   "make",
                                   (dir / "pic one.png").string()};
  EXPECT_EQ(runCommand(argv, dir.path()).status, 0);
  EXPECT_TRUE(fs::exists(dir / "pic one.icns"));
}

}  // namespace
}  // namespace glyphmint::cli_test
