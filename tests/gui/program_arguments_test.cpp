// The window program's command line: what goes to QApplication, what is a file, and
// what is answered without a display. (QApplication's own taking of -platform and the
// like is exercised by WindowRun, which starts the real program with it.)
#include <gtest/gtest.h>

#include <QStringList>
#include <string>
#include <vector>

#include "app/program_arguments.h"

using velmora::app::FilesFromArguments;
using velmora::app::SplitCommandLine;

namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;  // after the program's name
  std::vector<std::string> forQt;  // after the program's name
  QStringList files;
  const char* unknown;
  bool version, help;
};

TEST(ProgramArguments, SplitsAtDashesAndMakesNamesAbsolute) {
  const Case cases[] = {
      {"plain names", {"a.avi", "/x/b.avi"}, {"a.avi", "/x/b.avi"}, {"/work/a.avi", "/x/b.avi"}, "", false, false},
      {"relative parts cleaned, empty names dropped", {"../up/./c.avi", ""}, {"../up/./c.avi", ""},
       {"/up/c.avi"}, "", false, false},
      {"after -- every name is a file", {"a.avi", "--", "-x.avi", "--version", "--"}, {"a.avi"},
       {"/work/a.avi", "/work/-x.avi", "/work/--version", "/work/--"}, "", false, false},
      {"an option Qt left is unknown", {"-x", "a.avi", "-y"}, {"-x", "a.avi", "-y"}, {"/work/a.avi"}, "-x", false,
       false},
      {"--version", {"a.avi", "--version"}, {"a.avi", "--version"}, {"/work/a.avi"}, "--version", true, false},
      {"--help", {"--help"}, {"--help"}, {}, "--help", false, true},
      {"-h", {"-h"}, {"-h"}, {}, "-h", false, true},
      {"nothing", {}, {}, {}, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> storage = {"velmora"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    velmora::app::SplitArguments split = SplitCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(split.Version, c.version);
    EXPECT_EQ(split.Help, c.help);
    ASSERT_EQ(split.ForQt.size(), c.forQt.size() + 2);
    EXPECT_STREQ(split.ForQt.front(), "velmora");
    EXPECT_EQ(split.ForQt.back(), nullptr);
    for (size_t i = 0; i < c.forQt.size(); ++i) EXPECT_EQ(split.ForQt[i + 1], c.forQt[i]);

    // As QApplication would leave them when it takes none of them.
    const velmora::app::StartFiles start = FilesFromArguments(static_cast<int>(split.ForQt.size()) - 1,
                                                              split.ForQt.data(), split.AfterDashes, "/work");
    EXPECT_EQ(start.Files.join('|').toStdString(), c.files.join('|').toStdString());
    EXPECT_EQ(start.UnknownOption.toStdString(), c.unknown);
  }
}

}  // namespace
