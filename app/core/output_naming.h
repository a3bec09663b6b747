// How an output is named: the input's base name with the profile's extension in the
// output folder, numbered when that name is taken.
#pragma once

#include <string>
#include <vector>

namespace velmora::core {

// File name parts: "dir/a.b.avi" -> base "a.b", extension ".avi".
std::string BaseName(const std::string& path);
std::string Extension(const std::string& path);

// The output base name for Folder + Base + Ext: Base when free (or overwriting), else
// Base(n) with the first free n. A name whose key is the input's or one of the taken
// ones (keys of the list's other inputs and of other tasks' outputs) is never chosen.
std::string OutputBaseName(const std::string& folder, const std::string& base, const std::string& ext,
                           bool overwrite, const std::string& inputKey,
                           const std::vector<std::string>& taken = {});

}  // namespace velmora::core
