// Where a conversion writes before it is complete, and how it gets its final name.
//
// A run writes to a hidden file beside the final one,
// ".NAME.velmora-HOST-PID-XXXXXX.part": hidden so that nobody takes it for a result,
// short enough for any final name, and carrying its writer's machine and process id.
// The writer holds an exclusive lock on it while it writes (flock reaches other PID
// namespaces and, over NFS, other machines), so that a later run removes only the
// leftovers of killed runs of its own machine, never a file still being written.
// Names without a machine (".NAME.velmora-PID-XXXXXX.part") come from older versions
// and count as this machine's.
#pragma once

#include <string>

namespace velmora {

// Creates the temporary file for finalPath; returns its path, or empty with the
// system's reason in `error`. With lockFd, a descriptor holding the file's lock stays
// open there until the caller closes it (after the rename or the removal).
std::string CreateTempOutput(const std::string& finalPath, std::string& error, int* lockFd = nullptr);

// This machine's name as temporary names carry it: at most 32 bytes of letters,
// digits and "-", anything else as "_".
std::string HostForFileNames();

// Whether name (without folder) is one of our temporary files, and whose. ownerHost
// is empty for names without a machine.
bool IsTempOutputName(const std::string& name, long* ownerPid = nullptr, std::string* ownerHost = nullptr);

struct LeftoverScan {
  int Removed = 0;        // leftovers of this machine's ended runs
  int OtherMachines = 0;  // hidden files of other machines: never removed here
};

// Removes the temporary files in folder that this machine's ended runs left: the
// writing process is gone, nobody holds the file's lock, and it is older than this
// process. Counts the ones of other machines, which stay.
LeftoverScan RemoveStaleTempOutputs(const std::string& folder);

// Flushes a file's data (a completed output, before its rename) or a folder's entries
// (after it) to the disk, so that a power cut leaves the whole old or the whole new
// file under the final name. False with errno set.
bool SyncToDisk(const std::string& path);

// Renames from over to; unless replace, never over a file that exists. False with
// errno set (EEXIST when to exists and replace is false).
bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace);

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);

}  // namespace velmora
