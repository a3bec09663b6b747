// The function tables: one X-macro list per library names exactly the functions the
// project calls. Each list gives a typed table (from the installed headers), the
// names handed to dlsym, and a forwarder lav::NAME so engine code reads like
// ordinary library calls. Add a row here before calling a new function.
#pragma once

#include <span>

#include "medialib/binding_unit.h"
#include "medialib/ffmpeg_headers.h"

// Each row names one libavutil function, and X is applied to every row, so this one list yields a
// table field, a dlsym row in loader.cpp and a lav:: forwarder. A row must name a function
// declared by the installed headers, because the field's type comes from decltype(&::fn). A name
// listed twice would declare the field and the forwarder twice and fail to compile.
#define VELMORA_AVUTIL_FUNCTIONS(X) \
  X(avutil_version)                     \
  X(av_version_info)                    \
  X(av_log_set_callback)                \
  X(av_log_get_level)                   \
  X(av_log_set_level)                   \
  X(av_strerror)                        \
  X(av_mallocz)                     \
  X(av_malloc)                          \
  X(av_free)                            \
  X(av_freep)                           \
  X(av_strdup)                          \
  X(av_opt_find)                        \
  X(av_opt_child_class_iterate)         \
  X(av_opt_set)                         \
  X(av_opt_get)                         \
  X(av_opt_get_int)                     \
  X(av_dict_set)                        \
  X(av_dict_free)                       \
  X(av_parse_time)                      \
  X(av_parse_video_rate)                \
  X(av_parse_video_size)                \
  X(av_get_pix_fmt)                     \
  X(av_get_pix_fmt_string)              \
  X(av_get_sample_fmt)                  \
  X(av_get_sample_fmt_string)           \
  X(av_opt_set_int)                     \
  X(av_opt_free)                        \
  X(av_get_pix_fmt_name)                \
  X(av_d2q)                             \
  X(av_channel_layout_uninit)           \
  X(av_channel_layout_default)          \
  X(av_frame_alloc)                     \
  X(av_frame_free)                      \
  X(av_frame_unref)                     \
  X(av_frame_copy)                   \
  X(av_frame_copy_props)             \
  X(av_frame_ref)                       \
  X(av_frame_get_buffer)                \
  X(av_frame_is_writable)               \
  X(av_audio_fifo_alloc)                \
  X(av_audio_fifo_free)                 \
  X(av_audio_fifo_write)                \
  X(av_audio_fifo_read)                 \
  X(av_audio_fifo_size)                 \
  X(av_samples_set_silence)             \
  X(av_samples_alloc_array_and_samples) \
  X(av_channel_layout_copy)             \
  X(av_gettime)                         \
  X(av_rescale_q)                       \
  X(av_rescale)                         \
  X(av_get_picture_type_char)           \
  X(av_pix_fmt_desc_get)                \
  X(av_image_copy)                      \
  X(av_image_fill_black)                \
  X(av_opt_set_bin)                     \
  X(av_dict_get)                        \
  X(av_log)                             \
  X(av_log_default_callback)

// Rows bound from libswresample. A name is looked up only in the library whose list holds it, so a
// row in the wrong list makes LoadLib fail with that library's file name in the message.
#define VELMORA_SWRESAMPLE_FUNCTIONS(X) \
  X(swresample_version)   \
  X(swr_alloc_set_opts2)  \
  X(swr_init)             \
  X(swr_free)             \
  X(swr_convert)          \
  X(swr_get_delay)        \
  X(swr_get_out_samples)  \
  X(swr_set_compensation)

// Rows bound from libswscale. Binding walks the rows in list order and stops at the first name the
// library does not export, so the error names only that one.
#define VELMORA_SWSCALE_FUNCTIONS(X) \
  X(swscale_version) \
  X(sws_getContext)  \
  X(sws_freeContext) \
  X(sws_getCachedContext)           \
  X(sws_scale)

// Rows bound from libavcodec, which also holds the bitstream filter (av_bsf_*) and packet
// (av_packet_*, av_new_packet) functions, so those are looked up in its handle.
#define VELMORA_AVCODEC_FUNCTIONS(X) \
  X(avcodec_version)                 \
  X(avcodec_alloc_context3)          \
  X(avcodec_free_context)            \
  X(avcodec_get_class)               \
  X(av_bsf_get_by_name)              \
  X(av_bsf_alloc)                    \
  X(av_bsf_free)                     \
  X(avcodec_find_encoder_by_name)    \
  X(avcodec_find_decoder_by_name)    \
  X(avcodec_find_decoder)            \
  X(avcodec_find_encoder)            \
  X(avcodec_get_name)                \
  X(avcodec_parameters_to_context)   \
  X(avcodec_is_open)                    \
  X(avcodec_open2)                   \
  X(avcodec_close)                   \
  X(avcodec_send_packet)             \
  X(avcodec_receive_frame)           \
  X(avcodec_default_get_buffer2)     \
  X(avcodec_send_frame)              \
  X(avcodec_receive_packet)          \
  X(avcodec_parameters_from_context) \
  X(avcodec_parameters_copy)         \
  X(avcodec_decode_subtitle2)        \
  X(avcodec_encode_subtitle)         \
  X(avsubtitle_free)                 \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_unref)                 \
  X(av_packet_ref)                   \
  X(av_packet_move_ref)              \
  X(av_packet_rescale_ts)            \
  X(av_packet_get_side_data)         \
  X(av_new_packet)                   \
  X(av_bsf_init)                     \
  X(av_bsf_send_packet)              \
  X(av_bsf_receive_packet)

// Rows bound from libavformat, covering both the format contexts and the avio_* byte I/O calls.
#define VELMORA_AVFORMAT_FUNCTIONS(X) \
  X(avformat_version)               \
  X(avformat_alloc_context)         \
  X(avformat_free_context)          \
  X(avformat_get_class)             \
  X(av_find_input_format)           \
  X(av_guess_format)                \
  X(av_stream_get_codec_timebase)   \
  X(av_stream_get_side_data)        \
  X(avio_closep)                    \
  X(avio_alloc_context)             \
  X(avio_context_free)              \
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
  X(avformat_new_stream)            \
  X(av_codec_get_id)                \
  X(av_codec_get_tag)               \
  X(avformat_query_codec)           \
  X(avformat_write_header)          \
  X(av_interleaved_write_frame)     \
  X(av_write_trailer)               \
  X(av_read_frame)                  \
  X(av_pkt_dump_log2)               \
  X(avio_size)                      \
  X(avio_seek)                     \
  X(av_sdp_create)

// Rows bound from libavfilter, including the buffer source and sink calls; this unit is loaded
// last, after libpostproc, which it needs.
#define VELMORA_AVFILTER_FUNCTIONS(X) \
  X(avfilter_version)             \
  X(avfilter_graph_alloc)         \
  X(avfilter_graph_free)          \
  X(avfilter_graph_create_filter) \
  X(avfilter_get_by_name)         \
  X(avfilter_link)                \
  X(avfilter_graph_parse_ptr)     \
  X(avfilter_inout_alloc)         \
  X(avfilter_inout_free)          \
  X(avfilter_graph_config)        \
  X(av_buffersrc_add_frame_flags) \
  X(av_buffersink_get_frame)      \
  X(av_buffersink_get_w)          \
  X(av_buffersink_get_h)          \
  X(av_buffersink_get_time_base)

namespace velmora::medialib {

// Expands a row into a null-initialised pointer member typed exactly as the header's function, so
// every slot stays null until BindProc writes the address that dlsym returned.
#define VELMORA_TABLE_FIELD(fn) decltype(&::fn) fn = nullptr;
// One struct per library, with one field per row in list order; loader.cpp takes each field's
// address as the void** slot of a FunctionSlot.
struct AvUtilTable { VELMORA_AVUTIL_FUNCTIONS(VELMORA_TABLE_FIELD) };
struct SwResampleTable { VELMORA_SWRESAMPLE_FUNCTIONS(VELMORA_TABLE_FIELD) };
struct SwScaleTable { VELMORA_SWSCALE_FUNCTIONS(VELMORA_TABLE_FIELD) };
struct AvCodecTable { VELMORA_AVCODEC_FUNCTIONS(VELMORA_TABLE_FIELD) };
struct AvFormatTable { VELMORA_AVFORMAT_FUNCTIONS(VELMORA_TABLE_FIELD) };
struct AvFilterTable { VELMORA_AVFILTER_FUNCTIONS(VELMORA_TABLE_FIELD) };
#undef VELMORA_TABLE_FIELD

// Process-wide; written only by the loader while no engine runs.
extern AvUtilTable avutil;
// Defined in loader.cpp next to the rows that point into them; UnloadLib resets every field to
// null again.
extern SwResampleTable swresample;
extern SwScaleTable swscale;
extern AvCodecTable avcodec;
extern AvFormatTable avformat;
extern AvFilterTable avfilter;

}  // namespace velmora::medialib

// lav::av_malloc(n) calls through the table with the header's exact signature.
namespace lav {
// Each forwarder is an inline reference to the table field, not a copy, so it sees the address the
// loader writes later and the null that UnloadLib writes back; inline gives one object for all
// translation units. Calls through it are valid only between a successful LoadMediaLibraries and
// the next unload.
#define VELMORA_FORWARD_ROW(unit, fn) inline auto& fn = ::velmora::medialib::unit.fn;
// Binds the unit argument, so each list, whose X takes one name, can expand into forwarders.
#define VELMORA_FWD_AVUTIL(fn) VELMORA_FORWARD_ROW(avutil, fn)
#define VELMORA_FWD_SWRESAMPLE(fn) VELMORA_FORWARD_ROW(swresample, fn)
#define VELMORA_FWD_SWSCALE(fn) VELMORA_FORWARD_ROW(swscale, fn)
#define VELMORA_FWD_AVCODEC(fn) VELMORA_FORWARD_ROW(avcodec, fn)
#define VELMORA_FWD_AVFORMAT(fn) VELMORA_FORWARD_ROW(avformat, fn)
#define VELMORA_FWD_AVFILTER(fn) VELMORA_FORWARD_ROW(avfilter, fn)
// Expands every list once more, giving one lav:: name per row. Forwarders of all libraries share
// one namespace, so a name may appear in only one list.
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
