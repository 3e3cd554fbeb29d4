// FFmpeg's libraries as the video writer calls them: opened when a video is asked for, each call looked
// up once into one table of pointers (`ff`), so that nothing else of zub loads them. Only the video's
// own files include this header.
#pragma once
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/version.h>
}

namespace zub {

// FFmpeg's libraries are opened when a video is asked for, not at every start: with what they depend on
// they are some 150 shared objects, and loading them would cost every run of zub and zubplay some 50 ms.
// The calls are looked up in the process's global scope, where a program that defines one of them (a
// benchmark timing the encoders) comes first.
#define ZUB_FFMPEG_CALLS(X)          \
  X(av_buffer_pool_get)              \
  X(av_buffer_pool_init)             \
  X(av_buffer_pool_uninit)           \
  X(av_channel_layout_copy)          \
  X(av_dict_free)                    \
  X(av_dict_set)                     \
  X(av_frame_alloc)                  \
  X(av_frame_clone)                  \
  X(av_frame_free)                   \
  X(av_frame_get_buffer)             \
  X(av_frame_unref)                  \
  X(av_image_fill_arrays)            \
  X(av_image_get_buffer_size)        \
  X(av_interleaved_write_frame)      \
  X(av_log_set_level)                \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_rescale_ts)            \
  X(av_reduce)                       \
  X(av_rescale_q_rnd)                \
  X(av_strerror)                     \
  X(av_write_trailer)                \
  X(av_free)                         \
  X(av_mallocz)                      \
  X(av_realloc_array)                \
  X(avcodec_alloc_context3)          \
  X(avcodec_encode_subtitle)         \
  X(avcodec_find_encoder_by_name)    \
  X(avcodec_free_context)            \
  X(avcodec_open2)                   \
  X(avcodec_parameters_from_context) \
  X(avcodec_receive_packet)          \
  X(avcodec_send_frame)              \
  X(avformat_alloc_output_context2)  \
  X(avformat_free_context)           \
  X(avformat_new_stream)             \
  X(avformat_write_header)           \
  X(avio_closep)                     \
  X(avio_open)

struct FfmpegCalls {
#define ZUB_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
  ZUB_FFMPEG_CALLS(ZUB_FFMPEG_POINTER)
#undef ZUB_FFMPEG_POINTER
};
extern FfmpegCalls ff;  // filled by LoadFfmpeg

// Opens the libraries and looks up every call; false with a one-line message in `error`.
bool LoadFfmpeg(std::string& error);
// FFmpeg's text for an error code.
std::string AvError(int code);

}  // namespace zub
