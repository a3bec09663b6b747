#include "engine/ffmpeg_exception.h"

#include <cerrno>
#include <cstring>

#include "medialib/ffmpeg_headers.h"
#include "medialib/functions.h"

namespace velmora {

std::string WriteErrorText(const std::string& what, int code) {
  if (code < 0 && code > -4096) return what + ": " + std::strerror(-code);
  char text[128] = "unknown error";
  if (lav::av_strerror) lav::av_strerror(code, text, sizeof text);
  return what + ": " + text;
}

std::string ErrorText(const std::string& fileName, int code) {
  // Chosen by the error's meaning: the libraries' numbers moved since these texts were
  // written, and "unknown format" is now AVERROR_INVALIDDATA.
  const char* tail;
  switch (code) {
    case AVERROR(ENOENT): tail = ": no such file or directory"; break;
    case AVERROR(EIO):
      tail = ": I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
      break;
    case AVERROR(ENOMEM): tail = ": memory allocation error occurred"; break;
    case AVERROR(EINVAL): tail = ": Error while parsing header"; break;
    case AVERROR(EDOM):
      tail = ": Incorrect image filename syntax.\r\n"
             "Use '%d' to specify the image number:\r\n"
             "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n"
             "  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'.";
      break;
    case AVERROR_INVALIDDATA: tail = ": Unknown format"; break;
    default:
      // The system's own reason, when the code carries one ("No space left on device").
      if (code < 0 && code > -4096) return fileName + ": Error while opening file (" + std::strerror(-code) + ")";
      tail = ": Error while opening file";
      break;
  }
  return fileName + tail;
}

}  // namespace velmora
