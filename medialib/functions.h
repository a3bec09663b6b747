// The function tables: one X-macro list per library names exactly the functions the
// project calls. Each list gives a typed table (from the installed headers), the
// names handed to dlsym, and a forwarder lav::NAME so engine code reads like
// ordinary library calls. Add a row here before calling a new function.
#pragma once

#include <span>

#include "medialib/binding_unit.h"
#include "medialib/ffmpeg_headers.h"

#define VELMORA_AVUTIL_FUNCTIONS(X) \
  X(avutil_version)            \
  X(av_version_info)           \
  X(av_log_set_callback)       \
  X(av_log_get_level)          \
  X(av_log_set_level)          \
  X(av_strerror)               \
  X(av_malloc)                 \
  X(av_free)                   \
  X(av_freep)                  \
  X(av_strdup)                 \
  X(av_opt_find)               \
  X(av_opt_set)                \
  X(av_opt_get)                \
  X(av_opt_get_int)            \
  X(av_dict_set)               \
  X(av_dict_free)              \
  X(av_parse_time)             \
  X(av_parse_video_rate)       \
  X(av_parse_video_size)       \
  X(av_get_pix_fmt)            \
  X(av_get_pix_fmt_string)     \
  X(av_get_sample_fmt)         \
  X(av_get_sample_fmt_string)  \
  X(av_opt_set_int)            \
  X(av_get_pix_fmt_name)       \
  X(av_d2q)                    \
  X(av_channel_layout_uninit)  \
  X(av_channel_layout_default)

#define VELMORA_SWRESAMPLE_FUNCTIONS(X) \
  X(swresample_version)

#define VELMORA_SWSCALE_FUNCTIONS(X) \
  X(swscale_version)                 \
  X(sws_getContext)                  \
  X(sws_freeContext)

#define VELMORA_AVCODEC_FUNCTIONS(X) \
  X(avcodec_version)               \
  X(avcodec_alloc_context3)        \
  X(avcodec_free_context)          \
  X(avcodec_get_class)             \
  X(av_bsf_get_by_name)            \
  X(av_bsf_alloc)                  \
  X(av_bsf_free)                   \
  X(avcodec_find_encoder_by_name)  \
  X(avcodec_find_decoder_by_name)  \
  X(avcodec_find_decoder)          \
  X(avcodec_find_encoder)          \
  X(avcodec_parameters_to_context)

#define VELMORA_AVFORMAT_FUNCTIONS(X) \
  X(avformat_version)               \
  X(avformat_alloc_context)         \
  X(avformat_free_context)          \
  X(avformat_get_class)             \
  X(av_find_input_format)           \
  X(av_guess_format)                \
  X(av_stream_get_codec_timebase)   \
  X(avio_closep)                    \
  X(avformat_close_input)           \
  X(avformat_open_input)            \
  X(avformat_find_stream_info)      \
  X(av_seek_frame)                  \
  X(av_dump_format)                 \
  X(avformat_alloc_output_context2) \
  X(av_filename_number_test)        \
  X(avio_find_protocol_name)        \
  X(avio_open)                      \
  X(av_guess_codec)                 \
  X(avformat_new_stream)

#define VELMORA_AVFILTER_FUNCTIONS(X) \
  X(avfilter_version)

namespace velmora::medialib {

#define VELMORA_TABLE_FIELD(fn) decltype(&::fn) fn = nullptr;
struct AvUtilTable { VELMORA_AVUTIL_FUNCTIONS(VELMORA_TABLE_FIELD) };
struct SwResampleTable { VELMORA_SWRESAMPLE_FUNCTIONS(VELMORA_TABLE_FIELD) };
struct SwScaleTable { VELMORA_SWSCALE_FUNCTIONS(VELMORA_TABLE_FIELD) };
struct AvCodecTable { VELMORA_AVCODEC_FUNCTIONS(VELMORA_TABLE_FIELD) };
struct AvFormatTable { VELMORA_AVFORMAT_FUNCTIONS(VELMORA_TABLE_FIELD) };
struct AvFilterTable { VELMORA_AVFILTER_FUNCTIONS(VELMORA_TABLE_FIELD) };
#undef VELMORA_TABLE_FIELD

// Process-wide; written only by the loader while no engine runs.
extern AvUtilTable avutil;
extern SwResampleTable swresample;
extern SwScaleTable swscale;
extern AvCodecTable avcodec;
extern AvFormatTable avformat;
extern AvFilterTable avfilter;

}  // namespace velmora::medialib

// lav::av_malloc(n) calls through the table with the header's exact signature.
namespace lav {
#define VELMORA_FORWARD_ROW(unit, fn) inline auto& fn = ::velmora::medialib::unit.fn;
#define VELMORA_FWD_AVUTIL(fn) VELMORA_FORWARD_ROW(avutil, fn)
#define VELMORA_FWD_SWRESAMPLE(fn) VELMORA_FORWARD_ROW(swresample, fn)
#define VELMORA_FWD_SWSCALE(fn) VELMORA_FORWARD_ROW(swscale, fn)
#define VELMORA_FWD_AVCODEC(fn) VELMORA_FORWARD_ROW(avcodec, fn)
#define VELMORA_FWD_AVFORMAT(fn) VELMORA_FORWARD_ROW(avformat, fn)
#define VELMORA_FWD_AVFILTER(fn) VELMORA_FORWARD_ROW(avfilter, fn)
VELMORA_AVUTIL_FUNCTIONS(VELMORA_FWD_AVUTIL)
VELMORA_SWRESAMPLE_FUNCTIONS(VELMORA_FWD_SWRESAMPLE)
VELMORA_SWSCALE_FUNCTIONS(VELMORA_FWD_SWSCALE)
VELMORA_AVCODEC_FUNCTIONS(VELMORA_FWD_AVCODEC)
VELMORA_AVFORMAT_FUNCTIONS(VELMORA_FWD_AVFORMAT)
VELMORA_AVFILTER_FUNCTIONS(VELMORA_FWD_AVFILTER)
#undef VELMORA_FWD_AVUTIL
#undef VELMORA_FWD_SWRESAMPLE
#undef VELMORA_FWD_SWSCALE
#undef VELMORA_FWD_AVCODEC
#undef VELMORA_FWD_AVFORMAT
#undef VELMORA_FWD_AVFILTER
#undef VELMORA_FORWARD_ROW
}  // namespace lav
