// The one place that answers "which file is this": paths made comparable as text
// (keys), "the same file" for names that may or may not exist yet, and the path on
// disk behind a name the media libraries open. The engine, the component and both
// front ends use these; nothing else makes a path canonical.
#pragma once

#include <string>

namespace velmora {

// A path made absolute with its links resolved, so that two names of one file (or of
// one name still to be created) compare equal as text.
std::string PathKey(const std::string& path);

// Two names of one file: the same device and inode when both exist, else equal keys
// (outputs do not exist until their run creates them). Names of other protocols
// compare as text. Needs the media libraries loaded.
bool SameFile(const std::string& a, const std::string& b);

// The path on disk behind a name the libraries' file protocol handles ("x.avi",
// "file:x.avi"); empty for other protocols. Needs the media libraries loaded.
std::string LocalPath(const std::string& url);

// A path the libraries take as a plain file even when it looks like a protocol
// ("pipe:x" -> "./pipe:x").
std::string PlainFilePath(const std::string& path);

}  // namespace velmora
