// One run-time bound shared library: its file name, its handle, its function table.
#pragma once

#include <span>
#include <string>

namespace velmora::medialib {

// A row of a function table: the exported name and the slot its address goes to.
struct FunctionSlot {
  const char* name;
  void** slot;
};

// Loads one library by its Linux file name (versioned soname or the unversioned
// development name) and resolves every function of its table by name.
class BindingUnit {
 public:
  BindingUnit(const char* baseName, int majorVersion, std::span<const FunctionSlot> table);
  BindingUnit(const BindingUnit&) = delete;
  BindingUnit& operator=(const BindingUnit&) = delete;
  ~BindingUnit();

  // "libavcodec.so.59" when versioned names are in use, "libavcodec.so" otherwise.
  std::string LibFileName() const;
  // True when a handle exists already or the file could be loaded; otherwise the
  // unit's error text says why.
  bool OpenLib(const std::string& dir);
  // Resolves one function; throws std::runtime_error with the loader's message when
  // the library does not export it. Does nothing without a handle.
  void BindProc(const char* name, void** slot);
  // Opens the library and binds its whole table once; a second call on a bound unit
  // returns true at once. On failure ErrorText receives the unit's error text.
  bool LoadLib(std::string& errorText, const std::string& dir, bool useVersionedName);
  void UnloadLib();
  bool LibLoaded() const { return loaded_; }
  const std::string& Error() const { return error_; }

 private:
  const char* baseName_;
  int majorVersion_;
  std::span<const FunctionSlot> table_;
  void* handle_ = nullptr;
  bool useVersionedName_ = true;
  bool loaded_ = false;
  std::string error_;
};

// Loads FileName from Dir when Dir holds a file of that name, otherwise through the
// system's library search. Returns the handle or nullptr (dlerror() tells why).
void* LoadLibraryFrom(const std::string& dir, const std::string& fileName);

// The part of Text before the first Separator (all of Text when there is none).
// With Remove, Text loses that part and the separator.
std::string SplitFirst(std::string& text, const std::string& separator, bool remove);

// Size in bytes of an existing regular file, or -1 (also when it does not fit in 32 bits).
int FileSizeOf(const std::string& fileName);

}  // namespace velmora::medialib
