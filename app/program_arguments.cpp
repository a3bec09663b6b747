#include "app/program_arguments.h"

#include <QDir>
#include <QFile>
#include <cstring>

namespace velmora::app {

const char* const kUsage =
    "Usage: velmora [FILE...] [-- FILE...]\n"
    "       velmora --version | --help\n"
    "Opens the window with the FILEs (folders: the media files in them) added to the list\n"
    "kept from the last run. Names starting with \"-\" go after \"--\". Qt's own options\n"
    "(-platform NAME, -style NAME, ...) are taken too.\n";

SplitArguments SplitCommandLine(int argc, char** argv) {
  SplitArguments split;
  split.ForQt.push_back(argc > 0 ? argv[0] : nullptr);
  bool dashes = false;
  for (int i = 1; i < argc; ++i) {
    if (dashes) {
      split.AfterDashes.emplace_back(argv[i]);
    } else if (std::strcmp(argv[i], "--") == 0) {
      dashes = true;
    } else {
      split.Version |= std::strcmp(argv[i], "--version") == 0;
      split.Help |= std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
      split.ForQt.push_back(argv[i]);
    }
  }
  split.ForQt.push_back(nullptr);
  return split;
}

StartFiles FilesFromArguments(int argc, char** argv, const std::vector<std::string>& afterDashes,
                              const QString& workingDir) {
  StartFiles start;
  const QDir base(workingDir);
  // A file manager passes absolute paths; a terminal's relative ones are kept absolute
  // so the list restored at the next start still finds them.
  // An empty name would stand for the working folder itself: it names nothing.
  auto add = [&](const QByteArray& name) {
    if (!name.isEmpty()) start.Files << QDir::cleanPath(base.absoluteFilePath(QFile::decodeName(name)));
  };
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-')
      add(argv[i]);
    else if (start.UnknownOption.isEmpty())
      start.UnknownOption = QFile::decodeName(argv[i]);
  }
  for (const std::string& name : afterDashes) add(QByteArray::fromStdString(name));
  return start;
}

}  // namespace velmora::app
