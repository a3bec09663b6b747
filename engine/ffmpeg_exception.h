// The engine's failure type and the texts for the media libraries' error codes.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora {

// Raised for refused options and fatal transcode errors; carries a fixed English message.
class FFMpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A user-facing text for a library error code met while opening or writing FileName.
std::string ErrorText(const std::string& fileName, int code);
// "what: reason" for a failed write, with the system's or the libraries' reason.
std::string WriteErrorText(const std::string& what, int code);

}  // namespace velmora
