// What the engine keeps for each opened input and each created output.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "medialib/lav_ptr.h"

namespace velmora {

struct InputFile {
  AVFormatContext* Context = nullptr;  // owned; closed by the release list
  // One decoder context per stream, configured at open, opened by the run (null for
  // streams no decoder of the libraries reads).
  std::vector<medialib::CodecContextPtr> Decoders;
  bool RateEmu = false;
};

struct OutputStreamSetup {
  AVStream* Stream = nullptr;  // owned by the output's context
  // The encoder's settings, gathered from the options; the run opens it. For a
  // stream copy it only carries the media type.
  medialib::CodecContextPtr Encoder;
  const AVCodec* Codec = nullptr;  // null for a stream copy or an unknown guess
  bool StreamCopy = false;
  float Quality = 0.0f;  // the fixed quantiser's lambda, 0 when not fixed
};

struct OutputFile {
  AVFormatContext* Context = nullptr;  // owned; url is the final name
  std::vector<OutputStreamSetup> Streams;
  // The muxer writes TempName ("<name>.part") and the end of a successful run renames
  // it over FileName, so a half-written file never stands under the final name.
  // Empty when the output is written directly (no file, a numbered image sequence,
  // a protocol other than a plain file).
  std::string TempName;
  // FileName did not exist: an empty file reserves the name until the rename.
  bool ReservedName = false;
  // Written in place (no temporary file) and opened by us.
  bool WrittenDirectly = false;
  // The run completed but the final rename failed: the temporary file is the result.
  bool KeepTempFile = false;
  // Options for the muxer's header call (its private options, preload, loop).
  std::vector<std::pair<std::string, std::string>> MuxerOptions;
};

}  // namespace velmora
