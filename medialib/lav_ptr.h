// Owning pointers for library objects, freed through the function tables.
#pragma once

#include <memory>

#include "medialib/functions.h"

namespace velmora::medialib {

// avcodec_free_context and av_bsf_free take the pointer's address; the deleters pass the address
// of their parameter copy, and the unique_ptr drops its own pointer regardless.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { lav::avcodec_free_context(&c); }
};
struct FormatContextFree {
  void operator()(AVFormatContext* c) const { lav::avformat_free_context(c); }
};
struct ScalerContextFree {
  void operator()(SwsContext* c) const { lav::sws_freeContext(c); }
};
struct BsfContextFree {
  void operator()(AVBSFContext* c) const { lav::av_bsf_free(&c); }
};
// Every deleter calls through the tables, so owned objects must be released before
// UnloadMediaLibraries nulls the slots.
struct LibraryMemoryFree {
  void operator()(void* p) const { lav::av_free(p); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;
using ScalerContextPtr = std::unique_ptr<SwsContext, ScalerContextFree>;
using BsfContextPtr = std::unique_ptr<AVBSFContext, BsfContextFree>;
using LibraryString = std::unique_ptr<char, LibraryMemoryFree>;

}  // namespace velmora::medialib
