// The window program's command line: `velmora [Qt options] [FILE...] [-- FILE...]`.
// Read in two steps: QApplication takes its own options (-platform, -style, ...) out of
// what it is given, so it gets only what precedes "--"; the names after "--" are files
// even when they start with "-".
#pragma once

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace velmora::app {

struct SplitArguments {
  // --version or --help before "--": answered without a display.
  bool Version = false, Help = false;
  // The program's name and what precedes "--", then a null: for QApplication.
  std::vector<char*> ForQt;
  std::vector<std::string> AfterDashes;
};

SplitArguments SplitCommandLine(int argc, char** argv);

struct StartFiles {
  QStringList Files;  // absolute, in command-line order
  // The first argument before "--" that starts with "-" and that Qt did not take.
  QString UnknownOption;
};

// The files to add at start-up from what QApplication left of ForQt (argc, argv) and
// the names after "--"; relative names are taken from workingDir.
StartFiles FilesFromArguments(int argc, char** argv, const std::vector<std::string>& afterDashes,
                              const QString& workingDir);

// What --help prints.
extern const char* const kUsage;

}  // namespace velmora::app
