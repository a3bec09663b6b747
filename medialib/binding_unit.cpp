#include "medialib/binding_unit.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <stdexcept>

namespace velmora::medialib {
namespace {

std::string LastDlError() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

std::string Format(const char* pattern, const std::string& a, const std::string& b) {
  int size = std::snprintf(nullptr, 0, pattern, a.c_str(), b.c_str());
  std::string out(static_cast<size_t>(size), '\0');
  std::snprintf(out.data(), out.size() + 1, pattern, a.c_str(), b.c_str());
  return out;
}

}  // namespace

BindingUnit::BindingUnit(const char* baseName, int majorVersion,
                         std::span<const FunctionSlot> table)
    : baseName_(baseName), majorVersion_(majorVersion), table_(table) {}

BindingUnit::~BindingUnit() = default;  // libraries stay mapped until UnloadLib

std::string BindingUnit::LibFileName() const {
  std::string name = std::string("lib") + baseName_ + ".so";
  if (useVersionedName_) name += "." + std::to_string(majorVersion_);
  return name;
}

bool BindingUnit::OpenLib(const std::string& dir) {
  if (handle_) return true;
  handle_ = LoadLibraryFrom(dir, LibFileName());
  if (!handle_) {
    error_ = Format("Load libraray %s error: %s", LibFileName(), LastDlError());
    return false;
  }
  return true;
}

void BindingUnit::BindProc(const char* name, void** slot) {
  if (!handle_) return;
  dlerror();
  void* address = dlsym(handle_, name);
  if (!address) {
    std::string message = "Load function " + std::string(name) + "@" + LibFileName() +
                          " error: " + LastDlError();
    throw std::runtime_error(message);
  }
  *slot = address;
}

bool BindingUnit::LoadLib(std::string& errorText, const std::string& dir,
                          bool useVersionedName) {
  if (loaded_) return true;
  useVersionedName_ = useVersionedName;
  bool ok = OpenLib(dir);
  if (ok) {
    try {
      for (const FunctionSlot& row : table_) BindProc(row.name, row.slot);
      loaded_ = true;
    } catch (const std::runtime_error& e) {
      error_ = e.what();
      ok = false;
    }
  }
  if (!ok) errorText = error_;
  return ok;
}

void BindingUnit::UnloadLib() {
  if (!handle_) return;
#ifdef VELMORA_KEEP_LIBRARIES_MAPPED
  // Sanitizer builds: the leak check at exit scans the libraries' data for pointers and
  // symbolizes their frames, so a library that was bound stays mapped until exit. One
  // that failed to bind is closed, so that the next load can find another file.
  if (!loaded_) dlclose(handle_);
#else
  dlclose(handle_);
#endif
  handle_ = nullptr;
  loaded_ = false;
  // A call through a stale slot would jump into unmapped code; a null slot fails
  // at the call site instead.
  for (const FunctionSlot& row : table_) *row.slot = nullptr;
}

void* LoadLibraryFrom(const std::string& dir, const std::string& fileName) {
  if (!dir.empty()) {
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += fileName;
    struct stat info {};
    // lstat: a dangling link still counts as the folder's file, so it fails loudly
    // instead of silently falling back to the system's copy.
    if (lstat(path.c_str(), &info) == 0) return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string SplitFirst(std::string& text, const std::string& separator, bool remove) {
  size_t at = separator.empty() ? std::string::npos : text.find(separator);
  if (at == std::string::npos) {
    std::string all = text;
    if (remove) text.clear();
    return all;
  }
  std::string first = text.substr(0, at);
  if (remove) text.erase(0, at + separator.size());
  return first;
}

int FileSizeOf(const std::string& fileName) {
  struct stat info {};
  if (stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  if (info.st_size > INT_MAX) return -1;
  return static_cast<int>(info.st_size);
}

}  // namespace velmora::medialib
