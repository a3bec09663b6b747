// Where a conversion writes before it is complete, and how it gets its final name.
//
// A run writes to a hidden file beside the final one, ".NAME.velmora-PID-XXXXXX.part":
// hidden so that nobody takes it for a result, short enough for any final name, and
// carrying its writer's process id so that a later run can tell the leftovers of a
// killed run from the files of one still going.
#pragma once

#include <string>

namespace velmora {

// Creates the temporary file for finalPath; returns its path, or empty with the
// system's reason in `error`.
std::string CreateTempOutput(const std::string& finalPath, std::string& error);

// Whether name (without folder) is one of our temporary files, and whose.
bool IsTempOutputName(const std::string& name, long* ownerPid = nullptr);

// Removes the temporary files in folder whose writing process is gone and which are
// older than this process. Returns how many were removed.
int RemoveStaleTempOutputs(const std::string& folder);

// Renames from over to; unless replace, never over a file that exists. False with
// errno set (EEXIST when to exists and replace is false).
bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace);

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace velmora
