#include "convert/converter.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "convert/dvd_target.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace qm::convert {
namespace {

// The figures of the two discs' streams.
constexpr int kAudioRate = 44100;
constexpr std::int64_t kAudioBitRate = 224000;
constexpr std::int64_t kVcdVideoBitRate = 1150000;
constexpr int kVcdVideoBuffer = 40 * 1024 * 8;  // 327,680 bits
// A Super Video-CD's video takes what the 2,600 kbit/s leave beside the audio.
constexpr std::int64_t kSvcdCombinedRate = 2600000;
constexpr std::int64_t kSvcdVideoMaxRate = kSvcdCombinedRate - kAudioBitRate;
constexpr std::int64_t kSvcdVideoBitRate = 2040000;
constexpr int kSvcdVideoBuffer = 224 * 1024 * 8;  // 1,835,008 bits
constexpr int kPackBytes = 2324;
// The first packs' clock: the first pictures are decoded 0.44 s after the stream starts,
// when the first packs have filled the buffers (36,000 + 3 x 1,200 ticks of 90 kHz).
constexpr int kPreloadMicroseconds = 440000;
constexpr std::int64_t kVcdMuxBitRate = 75 * 2352 * 8;
constexpr int kMaxDelayMicroseconds = 700000;
// A Video-CD is read at 75 packs a second whatever it holds (the muxer pads to that). A Super
// Video-CD's packs carry its combined rate, at most 2,600 kbit/s, less their headers.
constexpr double kVcdPacksPerSecond = 75.0;
constexpr double kSvcdPayloadBytes = kPackBytes - 14 - 20;

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScaleFreer {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct ResampleFreer {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoFreer {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void SilenceLibraries() { av_log_set_level(AV_LOG_QUIET); }

// The source's video: the best stream that is a moving picture (not a cover picture), or -1.
int VideoStream(AVFormatContext* input) {
  int best = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (best >= 0 && (input->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) return best;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

bool OpenInput(const std::string& path, Input* input, std::string* error) {
  SilenceLibraries();
  AVFormatContext* context = nullptr;
  if (int code = avformat_open_input(&context, path.c_str(), nullptr, nullptr); code < 0) {
    *error = AvError(code);
    return false;
  }
  input->reset(context);
  if (int code = avformat_find_stream_info(context, nullptr); code < 0) {
    *error = AvError(code);
    return false;
  }
  return true;
}

double ContainerSeconds(AVFormatContext* input) {
  if (input->duration > 0) return static_cast<double>(input->duration) / AV_TIME_BASE;
  double longest = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    if (stream->duration > 0) longest = std::max(longest, stream->duration * av_q2d(stream->time_base));
  }
  return longest;
}

// The quarter turns clockwise that the stream's display matrix asks for (0 to 3).
int QuarterTurns(AVStream* stream) {
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  const AVPacketSideData* side = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                         stream->codecpar->nb_coded_side_data,
                                                         AV_PKT_DATA_DISPLAYMATRIX);
  const std::uint8_t* matrix = side != nullptr && side->size >= 9 * 4 ? side->data : nullptr;
#else
  size_t size = 0;
  const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (size < 9 * 4) matrix = nullptr;
#endif
  if (matrix == nullptr) return 0;
  double degrees = -av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
  if (std::isnan(degrees)) return 0;
  long turns = std::lround(degrees / 90.0) % 4;
  return static_cast<int>(turns < 0 ? turns + 4 : turns);
}

// The width to height of the stream's pictures as shown: their pixel shape and rotation.
double DisplayAspect(AVFormatContext* input, AVStream* video) {
  AVRational sampleAspect = av_guess_sample_aspect_ratio(input, video, nullptr);
  double pixelAspect = sampleAspect.num > 0 && sampleAspect.den > 0 ? av_q2d(sampleAspect) : 1.0;
  double aspect = video->codecpar->width * pixelAspect / std::max(1, video->codecpar->height);
  return QuarterTurns(video) % 2 == 1 ? 1.0 / aspect : aspect;
}

int Even(double value) { return std::max(2, static_cast<int>(std::lround(value / 2.0)) * 2); }

// Where the source's picture lies in the output frame: the largest box of the source's
// shape that the frame's 4:3 (or a DVD's 16:9) holds, centred.
struct Placement {
  int x, y, width, height;
};

Placement PlacementFor(double sourceAspect, const PictureFormat& picture, double kFrameAspect) {
  Placement box{0, 0, picture.width, picture.height};
  if (sourceAspect > kFrameAspect)
    box.height = std::min(picture.height, Even(picture.height * kFrameAspect / sourceAspect));
  else
    box.width = std::min(picture.width, Even(picture.width * sourceAspect / kFrameAspect));
  box.x = (picture.width - box.width) / 4 * 2;
  box.y = (picture.height - box.height) / 4 * 2;
  return box;
}

// Copies a plane turned by `turns` quarter turns clockwise: `from` is w x h, `to` h x w
// (odd turns) or w x h.
void TurnPlane(const std::uint8_t* from, int fromStride, int w, int h, std::uint8_t* to, int toStride, int turns) {
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = from + static_cast<std::ptrdiff_t>(y) * fromStride;
    for (int x = 0; x < w; ++x) {
      int tx = x, ty = y;
      if (turns == 1) tx = h - 1 - y, ty = x;
      if (turns == 2) tx = w - 1 - x, ty = h - 1 - y;
      if (turns == 3) tx = y, ty = w - 1 - x;
      to[static_cast<std::ptrdiff_t>(ty) * toStride + tx] = row[x];
    }
  }
}

class Conversion {
 public:
  Conversion(const Target& target, const ByteSink& out, const ProgressSink& progress)
      : target_(target),
        picture_(PictureFor(target.kind, target.standard)),
        dvd_(target.kind == DiscKind::DvdVideo),
        audioRate_(dvd_ ? dvd::kAudioRate : kAudioRate),
        out_(out),
        progress_(progress) {}
  ~Conversion() {
    StopVideoEncoding();
    if (output_ != nullptr) {
      if (output_->pb != nullptr) {
        av_freep(&output_->pb->buffer);
        avio_context_free(&output_->pb);
      }
      avformat_free_context(output_);
    }
  }

  Outcome Run(const std::string& source, std::string* error) {
    if (!OpenSource(source, error) || !OpenOutput(error)) return Outcome::Failed;
    Packet packet(av_packet_alloc());
    if (!packet) return Fail("out of memory", error);
    for (;;) {
      int read = av_read_frame(input_.get(), packet.get());
      if (read == AVERROR_EOF) break;
      if (read < 0) return Fail("the source could not be read to its end (" + AvError(read) + ")", error);
      Outcome step = Outcome::Done;
      if (packet->stream_index == videoIndex_) step = DecodeVideo(packet.get(), error);
      if (packet->stream_index == audioIndex_) step = DecodeAudio(packet.get(), error);
      av_packet_unref(packet.get());
      if (step != Outcome::Done) return step;
      if (videoDone_) break;
    }
    if (Outcome end = Finish(error); end != Outcome::Done) return end;
    return Outcome::Done;
  }

 private:
  Outcome Fail(const std::string& why, std::string* error) {
    *error = why;
    return Outcome::Failed;
  }
  bool Refuse(const std::string& why, std::string* error) {
    *error = why;
    return false;
  }

  double FrameAspect() const { return dvd_ ? dvd::FrameAspect(target_) : 4.0 / 3.0; }

  bool OpenSource(const std::string& source, std::string* error) {
    if (!OpenInput(source, &input_, error)) return false;
    videoIndex_ = VideoStream(input_.get());
    if (videoIndex_ < 0) {
      *error = "it has no video stream";
      return false;
    }
    audioIndex_ = av_find_best_stream(input_.get(), AVMEDIA_TYPE_AUDIO, -1, videoIndex_, nullptr, 0);
    AVStream* video = input_->streams[videoIndex_];
    if (!OpenDecoder(video, &videoDecoder_, error)) return false;
    if (audioIndex_ >= 0 && !OpenDecoder(input_->streams[audioIndex_], &audioDecoder_, error)) return false;
    start_ = input_->start_time != AV_NOPTS_VALUE ? input_->start_time : 0;

    const double rate = av_q2d(AVRational{picture_.rateNumerator, picture_.rateDenominator});
    totalFrames_ = std::llround(ConvertedSeconds(ContainerSeconds(input_.get()), target_) * rate);
    totalFrames_ = std::max<std::int64_t>(totalFrames_, 1);
    totalSamples_ = av_rescale(totalFrames_, static_cast<std::int64_t>(audioRate_) * picture_.rateDenominator,
                               picture_.rateNumerator);

    turns_ = QuarterTurns(video);
    placement_ = PlacementFor(DisplayAspect(input_.get(), video), picture_, FrameAspect());
    if (dvd_) keyPictures_ = dvd::KeyPictures(target_, rate, totalFrames_);
    return true;
  }

  bool OpenDecoder(AVStream* stream, Codec* decoder, std::string* error) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
      *error = std::string("FFmpeg has no decoder for its ") + avcodec_get_name(stream->codecpar->codec_id);
      return false;
    }
    decoder->reset(avcodec_alloc_context3(codec));
    if (!*decoder || avcodec_parameters_to_context(decoder->get(), stream->codecpar) < 0) {
      *error = "out of memory";
      return false;
    }
    (*decoder)->pkt_timebase = stream->time_base;
    (*decoder)->thread_count = 0;
    if (int code = avcodec_open2(decoder->get(), codec, nullptr); code < 0) {
      *error = std::string("its ") + avcodec_get_name(stream->codecpar->codec_id) + " cannot be decoded (" +
               AvError(code) + ")";
      return false;
    }
    return true;
  }

  static int Write(void* opaque, std::uint8_t* bytes, int count) {
    auto* self = static_cast<Conversion*>(opaque);
    if (!self->out_(bytes, static_cast<std::size_t>(count))) {
      self->writeFailed_ = true;
      return AVERROR(EIO);
    }
    return count;
  }

  // A Video-CD's packs go at the disc's own rate: 75 sectors of 2,352 bytes a second, the
  // mux rate of 1,411,200 bit/s; the muxer pads to it. The preload fills the decoders' buffers.
  static void SetCdMuxer(AVDictionary** options, bool super) {
    av_dict_set_int(options, "preload", kPreloadMicroseconds, 0);
    if (!super) av_dict_set_int(options, "muxrate", kVcdMuxBitRate, 0);
  }

  bool OpenOutput(std::string* error) {
    const bool super = target_.kind == DiscKind::SuperVideoCd;
    const char* muxer = dvd_ ? dvd::kMuxer : super ? "svcd" : "vcd";
    if (avformat_alloc_output_context2(&output_, nullptr, muxer, nullptr) < 0 || output_ == nullptr) {
      *error = std::string("this FFmpeg has no ") + (dvd_ ? "DVD" : "Video-CD") + " muxer";
      return false;
    }
    constexpr int kBufferBytes = 64 * 1024;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferBytes));
    output_->pb = buffer ? avio_alloc_context(buffer, kBufferBytes, 1, this, nullptr, &Conversion::Write, nullptr)
                         : nullptr;
    if (output_->pb == nullptr) {
      av_free(buffer);
      *error = "out of memory";
      return false;
    }
    output_->flags |= AVFMT_FLAG_CUSTOM_IO;
    output_->packet_size = dvd_ ? dvd::kPackBytes : kPackBytes;
    output_->max_delay = kMaxDelayMicroseconds;
    if (!OpenVideoEncoder(error) || !OpenAudioEncoder(error)) return false;
    AVDictionary* options = nullptr;
    if (dvd_)
      dvd::SetMuxer(&options);
    else
      SetCdMuxer(&options, super);
    int code = avformat_write_header(output_, &options);
    av_dict_free(&options);
    if (code < 0) {
      *error = "the stream cannot be started (" + AvError(code) + ")";
      return false;
    }
    return true;
  }

  bool OpenEncoder(const AVCodec* codec, Codec* encoder, AVStream** stream, std::string* error) {
    if (int code = avcodec_open2(encoder->get(), codec, nullptr); code < 0) {
      *error = std::string("the ") + codec->name + " encoder refused the standard's settings (" + AvError(code) + ")";
      return false;
    }
    *stream = avformat_new_stream(output_, nullptr);
    if (*stream == nullptr || avcodec_parameters_from_context((*stream)->codecpar, encoder->get()) < 0) {
      *error = "out of memory";
      return false;
    }
    (*stream)->time_base = (*encoder)->time_base;
    return true;
  }

  bool OpenVideoEncoder(std::string* error) {
    const bool super = target_.kind == DiscKind::SuperVideoCd;
    const bool pal = target_.standard == TvStandard::Pal;
    const AVCodec* codec = avcodec_find_encoder(super || dvd_ ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG1VIDEO);
    if (codec == nullptr) {
      *error = "this FFmpeg has no MPEG video encoder";
      return false;
    }
    videoEncoder_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* video = videoEncoder_.get();
    if (video == nullptr) {
      *error = "out of memory";
      return false;
    }
    video->width = picture_.width;
    video->height = picture_.height;
    video->time_base = AVRational{picture_.rateDenominator, picture_.rateNumerator};
    video->framerate = AVRational{picture_.rateNumerator, picture_.rateDenominator};
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->color_range = AVCOL_RANGE_MPEG;
    video->gop_size = pal ? 15 : 18;
    video->max_b_frames = 2;
    video->thread_count = 0;
    // Frames displayed at 4:3 (or 16:9): the pixel shape that makes the frame's size so.
    video->sample_aspect_ratio = av_d2q(FrameAspect() * picture_.height / picture_.width, 255);
    if (dvd_) {
      dvd::SetVideo(video, target_);
    } else if (super) {
      video->bit_rate = kSvcdVideoBitRate;
      video->rc_max_rate = kSvcdVideoMaxRate;
      video->rc_buffer_size = kSvcdVideoBuffer;
      av_opt_set_int(video->priv_data, "scan_offset", 1, 0);
    } else {
      video->bit_rate = video->rc_min_rate = video->rc_max_rate = kVcdVideoBitRate;
      video->rc_buffer_size = kVcdVideoBuffer;
    }
    video->rc_initial_buffer_occupancy = video->rc_buffer_size * 3 / 4;
    return OpenEncoder(codec, &videoEncoder_, &videoStream_, error);
  }

  bool OpenAudioEncoder(std::string* error) {
    const AVCodec* codec = avcodec_find_encoder(dvd_ ? AV_CODEC_ID_AC3 : AV_CODEC_ID_MP2);
    if (codec == nullptr) {
      *error = dvd_ ? "this FFmpeg has no AC-3 encoder" : "this FFmpeg has no MPEG-1 Layer II encoder";
      return false;
    }
    audioEncoder_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* audio = audioEncoder_.get();
    if (audio == nullptr) {
      *error = "out of memory";
      return false;
    }
    audio->sample_rate = audioRate_;
    sampleFormat_ = dvd_ && codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    audio->sample_fmt = sampleFormat_;
    av_channel_layout_default(&audio->ch_layout, 2);
    audio->bit_rate = kAudioBitRate;
    if (dvd_) dvd::SetAudio(audio);
    audio->time_base = AVRational{1, audioRate_};
    if (!OpenEncoder(codec, &audioEncoder_, &audioStream_, error)) return false;
    fifo_.reset(av_audio_fifo_alloc(sampleFormat_, 2, audio->frame_size * 4));
    audioFrame_.reset(av_frame_alloc());
    if (!fifo_ || !audioFrame_) {
      *error = "out of memory";
      return false;
    }
    audioFrame_->nb_samples = audio->frame_size;
    audioFrame_->format = sampleFormat_;
    av_channel_layout_copy(&audioFrame_->ch_layout, &audio->ch_layout);
    audioFrame_->sample_rate = audioRate_;
    return true;
  }

  // --- video ---

  Outcome DecodeVideo(AVPacket* packet, std::string* error) {
    if (int code = avcodec_send_packet(videoDecoder_.get(), packet); code < 0 && code != AVERROR(EAGAIN))
      return Outcome::Done;  // a damaged packet: its picture is lost, the next ones come
    return ReceivePictures(error);
  }

  Outcome ReceivePictures(std::string* error) {
    if (!decoded_) decoded_.reset(av_frame_alloc());
    if (!decoded_) return Fail("out of memory", error);
    for (;;) {
      int code = avcodec_receive_frame(videoDecoder_.get(), decoded_.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return Outcome::Done;
      if (code < 0) return Outcome::Done;
      std::int64_t slot = SlotOf(decoded_.get());
      // The picture shown until now fills the slots up to this one's.
      if (Outcome shown = ShowLatestUntil(std::min(slot, totalFrames_), error); shown != Outcome::Done) return shown;
      if (!latest_) latest_.reset(av_frame_alloc());
      if (!latest_) return Fail("out of memory", error);
      av_frame_unref(latest_.get());
      av_frame_move_ref(latest_.get(), decoded_.get());
      latestShaped_ = false;
      if (nextFrame_ >= totalFrames_) {
        videoDone_ = true;
        return Outcome::Done;
      }
    }
  }

  // The output slot a decoded picture begins in, on the output's time base.
  std::int64_t SlotOf(const AVFrame* frame) {
    std::int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return lastSlot_ + 1;
    const AVRational sourceBase = input_->streams[videoIndex_]->time_base;
    const std::int64_t start = av_rescale_q(start_, AV_TIME_BASE_Q, sourceBase);
    const AVRational outputBase{picture_.rateDenominator, picture_.rateNumerator};
    lastSlot_ = av_rescale_q_rnd(pts - start, sourceBase, outputBase,
                                 static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    return lastSlot_;
  }

  Outcome ShowLatestUntil(std::int64_t slot, std::string* error) {
    if (!latest_) return Outcome::Done;
    while (nextFrame_ < slot) {
      if (!latestShaped_ && !Shape(latest_.get(), error)) return Outcome::Failed;
      latestShaped_ = true;
      shaped_->pict_type = keyPictures_.count(nextFrame_) != 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      shaped_->pts = nextFrame_++;
      if (Outcome sent = EncodeVideo(shaped_.get(), error); sent != Outcome::Done) return sent;
      if (Outcome heard = AudioUntil(nextFrame_, error); heard != Outcome::Done) return heard;
      const double rate = static_cast<double>(picture_.rateNumerator) / picture_.rateDenominator;
      if (!progress_(nextFrame_ / rate, totalFrames_ / rate)) return Outcome::Stopped;
    }
    return Outcome::Done;
  }

  // A scaler from pictures like `frame` to `width` x `height`, made again only when the
  // pictures change. Bicubic, as the ffmpeg program scales by default. It runs on slice
  // threads: one thread scaling a large picture down would hold back the whole conversion,
  // whose decoding and encoding run on threads of their own.
  bool OpenScaler(const AVFrame* frame, int width, int height) {
    const int key[] = {frame->width, frame->height, frame->format, width, height};
    if (scaler_ && std::equal(std::begin(key), std::end(key), std::begin(scalerKey_))) return true;
    scaler_.reset(sws_alloc_context());
    if (!scaler_) return false;
    SwsContext* context = scaler_.get();
    const bool set = av_opt_set_int(context, "srcw", frame->width, 0) >= 0 &&
                     av_opt_set_int(context, "srch", frame->height, 0) >= 0 &&
                     av_opt_set_int(context, "src_format", frame->format, 0) >= 0 &&
                     av_opt_set_int(context, "dstw", width, 0) >= 0 && av_opt_set_int(context, "dsth", height, 0) >= 0 &&
                     av_opt_set_int(context, "dst_format", AV_PIX_FMT_YUV420P, 0) >= 0 &&
                     av_opt_set_int(context, "sws_flags", SWS_BICUBIC, 0) >= 0 &&
                     av_opt_set_int(context, "threads", 0, 0) >= 0;
    if (!set || sws_init_context(context, nullptr, nullptr) < 0) {
      scaler_.reset();
      return false;
    }
    std::copy(std::begin(key), std::end(key), std::begin(scalerKey_));
    return true;
  }

  // Puts `frame` into the output picture: scaled into its box, turned upright, black around.
  bool Shape(const AVFrame* frame, std::string* error) {
    if (!shaped_) {
      shaped_.reset(av_frame_alloc());
      if (!shaped_) return Refuse("out of memory", error);
      shaped_->format = AV_PIX_FMT_YUV420P;
      shaped_->width = picture_.width;
      shaped_->height = picture_.height;
      if (av_frame_get_buffer(shaped_.get(), 0) < 0) return Refuse("out of memory", error);
      FillBlack(shaped_.get());
    }
    // The encoder may still hold the picture it was given last; a copy then takes the change.
    if (av_frame_make_writable(shaped_.get()) < 0) return Refuse("out of memory", error);
    const Placement& box = placement_;
    const bool turned = turns_ != 0;
    const int scaledWidth = turns_ % 2 == 1 ? box.height : box.width;
    const int scaledHeight = turns_ % 2 == 1 ? box.width : box.height;
    if (!OpenScaler(frame, scaledWidth, scaledHeight)) return Refuse("the pictures cannot be scaled", error);
    // The scaler writes into the box of the output picture (sharing its buffer), or into a
    // picture of its own that is turned into the box.
    if (!scaledInto_) scaledInto_.reset(av_frame_alloc());
    if (!scaledInto_) return Refuse("out of memory", error);
    av_frame_unref(scaledInto_.get());
    if (turned) {
      if (!turnable_ || turnable_->width != scaledWidth || turnable_->height != scaledHeight) {
        turnable_.reset(av_frame_alloc());
        if (!turnable_) return Refuse("out of memory", error);
        turnable_->format = AV_PIX_FMT_YUV420P;
        turnable_->width = scaledWidth;
        turnable_->height = scaledHeight;
        if (av_frame_get_buffer(turnable_.get(), 0) < 0) return Refuse("out of memory", error);
      }
      if (av_frame_ref(scaledInto_.get(), turnable_.get()) < 0) return Refuse("out of memory", error);
    } else {
      scaledInto_->buf[0] = av_buffer_ref(shaped_->buf[0]);
      if (scaledInto_->buf[0] == nullptr) return Refuse("out of memory", error);
      scaledInto_->format = AV_PIX_FMT_YUV420P;
      scaledInto_->width = scaledWidth;
      scaledInto_->height = scaledHeight;
      for (int p = 0; p < 3; ++p) {
        const int shift = p == 0 ? 0 : 1;
        scaledInto_->data[p] = shaped_->data[p] + static_cast<std::ptrdiff_t>(box.y >> shift) * shaped_->linesize[p] +
                               (box.x >> shift);
        scaledInto_->linesize[p] = shaped_->linesize[p];
      }
    }
    const int scaled = sws_scale_frame(scaler_.get(), scaledInto_.get(), frame);
    av_frame_unref(scaledInto_.get());
    if (scaled < 0) return Refuse("the pictures cannot be scaled (" + AvError(scaled) + ")", error);
    if (turned) {
      for (int p = 0; p < 3; ++p) {
        const int shift = p == 0 ? 0 : 1;
        std::uint8_t* to = shaped_->data[p] + static_cast<std::ptrdiff_t>(box.y >> shift) * shaped_->linesize[p] +
                           (box.x >> shift);
        TurnPlane(turnable_->data[p], turnable_->linesize[p], scaledWidth >> shift, scaledHeight >> shift, to,
                  shaped_->linesize[p], turns_);
      }
    }
    return true;
  }

  static void FillBlack(AVFrame* frame) {
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 ? frame->height : frame->height / 2;
      std::memset(frame->data[p], p == 0 ? 16 : 128, static_cast<std::size_t>(rows) * frame->linesize[p]);
    }
  }

  // The video encoder runs on a thread of its own, fed through a short queue, so that decoding
  // and scaling the next pictures overlaps encoding these: the encoder's own threads share
  // out a picture's slices, but its rate control and bitstream are one picture at a time.
  Outcome EncodeVideo(AVFrame* frame, std::string* error) {
    if (!videoEncoding_.joinable()) videoEncoding_ = std::thread([this] { EncodeQueuedPictures(); });
    Frame copy(av_frame_clone(frame));  // shares the picture; the next Shape writes a new one
    if (!copy) return Fail("out of memory", error);
    std::unique_lock<std::mutex> lock(queueMutex_);
    queueChanged_.wait(lock, [&] { return queue_.size() < kQueuedPictures || encodingFailed_; });
    if (encodingFailed_) return Fail(encodingError_, error);
    queue_.push_back(std::move(copy));
    queueChanged_.notify_all();
    return Outcome::Done;
  }

  // The encoding thread: each queued picture, then, at the empty picture that ends the queue,
  // what the encoder still holds.
  void EncodeQueuedPictures() {
    for (;;) {
      Frame picture;
      {
        std::unique_lock<std::mutex> lock(queueMutex_);
        queueChanged_.wait(lock, [&] { return !queue_.empty() || abandoned_; });
        if (abandoned_) return;
        picture = std::move(queue_.front());
        queue_.pop_front();
        queueChanged_.notify_all();
      }
      std::string error;
      Outcome outcome = Outcome::Done;
      if (int code = avcodec_send_frame(videoEncoder_.get(), picture.get()); code < 0)
        outcome = Fail("the video could not be encoded (" + AvError(code) + ")", &error);
      else
        outcome = Drain(videoEncoder_.get(), videoStream_, videoEncoded_, &error);
      const bool last = picture == nullptr;
      if (outcome != Outcome::Done || last) {
        std::lock_guard<std::mutex> lock(queueMutex_);
        encodingFailed_ = outcome != Outcome::Done;
        encodingError_ = error;
        encodingEnded_ = true;
        queueChanged_.notify_all();
        return;
      }
    }
  }

  // Ends the queue with the empty picture and waits for the encoder to give back the rest.
  Outcome FinishVideoEncoding(std::string* error) {
    if (!videoEncoding_.joinable()) return Outcome::Done;
    {
      std::unique_lock<std::mutex> lock(queueMutex_);
      queue_.emplace_back();
      queueChanged_.notify_all();
      queueChanged_.wait(lock, [&] { return encodingEnded_; });
    }
    videoEncoding_.join();
    return encodingFailed_ ? Fail(encodingError_, error) : Outcome::Done;
  }

  // A conversion that stops or fails leaves the pictures still queued unencoded.
  void StopVideoEncoding() {
    if (!videoEncoding_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      abandoned_ = true;
      queueChanged_.notify_all();
    }
    videoEncoding_.join();
  }

  // --- audio ---

  Outcome DecodeAudio(AVPacket* packet, std::string* error) {
    if (int code = avcodec_send_packet(audioDecoder_.get(), packet); code < 0 && code != AVERROR(EAGAIN))
      return Outcome::Done;  // a damaged packet: a moment of silence at the end instead
    return ReceiveSound(error);
  }

  Outcome ReceiveSound(std::string* error) {
    if (!decodedSound_) decodedSound_.reset(av_frame_alloc());
    if (!decodedSound_) return Fail("out of memory", error);
    for (;;) {
      int code = avcodec_receive_frame(audioDecoder_.get(), decodedSound_.get());
      if (code < 0) return Outcome::Done;
      if (!Resample(decodedSound_.get(), error)) return Outcome::Failed;
      av_frame_unref(decodedSound_.get());
    }
  }

  bool OpenResampler(const AVFrame* frame, std::string* error) {
    AVChannelLayout in{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
      av_channel_layout_default(&in, std::max(1, frame->ch_layout.nb_channels));
    else
      av_channel_layout_copy(&in, &frame->ch_layout);
    SwrContext* context = nullptr;
    int code = swr_alloc_set_opts2(&context, &audioEncoder_->ch_layout, sampleFormat_, audioRate_, &in,
                                   static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    resampler_.reset(context);
    if (code < 0 || swr_init(context) < 0) return Refuse("its sound cannot be resampled", error);
    resampledFrom_ = frame->sample_rate;
    // Sound that starts after the picture is preceded by silence.
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
      const AVRational base = input_->streams[audioIndex_]->time_base;
      std::int64_t lead = av_rescale_q(frame->best_effort_timestamp, base, AVRational{1, audioRate_}) -
                          av_rescale_q(start_, AV_TIME_BASE_Q, AVRational{1, audioRate_});
      if (lead > 0 && samplesQueued_ == 0) return QueueSilence(std::min(lead, totalSamples_), error);
    }
    return true;
  }

  bool Resample(const AVFrame* frame, std::string* error) {
    if (!resampler_ || frame->sample_rate != resampledFrom_) {
      if (resampler_ && !FlushResampler(error)) return false;
      if (!OpenResampler(frame, error)) return false;
    }
    return Convert(const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples, error);
  }

  bool Convert(const std::uint8_t** data, int samples, std::string* error) {
    const int room = swr_get_out_samples(resampler_.get(), samples);
    if (room <= 0) return true;
    std::uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, 2, room, sampleFormat_, 0) < 0)
      return Refuse("out of memory", error);
    int made = swr_convert(resampler_.get(), planes, room, data, samples);
    bool queued = made <= 0 || Queue(planes, made, error);
    av_freep(&planes[0]);
    av_freep(&planes);
    return queued;
  }

  bool FlushResampler(std::string* error) { return Convert(nullptr, 0, error); }

  // Samples past the stream's end are dropped.
  bool Queue(std::uint8_t** data, int samples, std::string* error) {
    const std::int64_t wanted = std::min<std::int64_t>(samples, totalSamples_ - samplesQueued_);
    if (wanted <= 0) return true;
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(data), static_cast<int>(wanted)) < wanted)
      return Refuse("out of memory", error);
    samplesQueued_ += wanted;
    return true;
  }

  bool QueueSilence(std::int64_t samples, std::string* error) {
    constexpr int kChunk = 4096;
    std::uint8_t** planes = nullptr;
    if (av_samples_alloc_array_and_samples(&planes, nullptr, 2, kChunk, sampleFormat_, 0) < 0)
      return Refuse("out of memory", error);
    av_samples_set_silence(planes, 0, kChunk, 2, sampleFormat_);
    bool queued = true;
    while (queued && samples > 0) {
      const int now = static_cast<int>(std::min<std::int64_t>(samples, kChunk));
      queued = Queue(planes, now, error);
      samples -= now;
    }
    av_freep(&planes[0]);
    av_freep(&planes);
    return queued;
  }

  // Encodes the queued sound that plays before the picture slot `frames` ends; a source
  // without sound gets silence for it.
  Outcome AudioUntil(std::int64_t frames, std::string* error) {
    const std::int64_t until = std::min(totalSamples_, av_rescale(frames, static_cast<std::int64_t>(audioRate_) *
                                                                              picture_.rateDenominator,
                                                                  picture_.rateNumerator));
    if (audioIndex_ < 0 && samplesQueued_ < until && !QueueSilence(until - samplesQueued_, error))
      return Outcome::Failed;
    return EncodeQueuedSound(false, error);
  }

  Outcome EncodeQueuedSound(bool last, std::string* error) {
    const int size = audioEncoder_->frame_size;
    while (av_audio_fifo_size(fifo_.get()) >= size || (last && av_audio_fifo_size(fifo_.get()) > 0)) {
      const bool ready = audioFrame_->buf[0] != nullptr ? av_frame_make_writable(audioFrame_.get()) >= 0
                                                        : av_frame_get_buffer(audioFrame_.get(), 0) >= 0;
      if (!ready) return Fail("out of memory", error);
      const int read = av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(audioFrame_->data), size);
      if (read < size)  // the last frame is filled up with silence
        av_samples_set_silence(audioFrame_->data, read, size - read, 2, sampleFormat_);
      audioFrame_->pts = samplesSent_;
      samplesSent_ += size;
      if (int code = avcodec_send_frame(audioEncoder_.get(), audioFrame_.get()); code < 0)
        return Fail("the sound could not be encoded (" + AvError(code) + ")", error);
      if (Outcome drained = Drain(audioEncoder_.get(), audioStream_, encoded_, error); drained != Outcome::Done)
        return drained;
    }
    return Outcome::Done;
  }

  // --- both ---

  // What `encoder` has ready, muxed. The video's encoding thread and the sound's (this one)
  // take turns at the muxer.
  Outcome Drain(AVCodecContext* encoder, AVStream* stream, Packet& encoded, std::string* error) {
    if (!encoded) encoded.reset(av_packet_alloc());
    if (!encoded) return Fail("out of memory", error);
    for (;;) {
      int code = avcodec_receive_packet(encoder, encoded.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return Outcome::Done;
      if (code < 0) return Fail("encoding failed (" + AvError(code) + ")", error);
      av_packet_rescale_ts(encoded.get(), encoder->time_base, stream->time_base);
      encoded->stream_index = stream->index;
      std::lock_guard<std::mutex> lock(muxMutex_);
      code = av_interleaved_write_frame(output_, encoded.get());
      if (code < 0) return WriteFailure(code, error);
    }
  }

  Outcome WriteFailure(int code, std::string* error) {
    return Fail(writeFailed_ ? "the stream could not be written" : "the stream could not be muxed (" + AvError(code) + ")",
                error);
  }

  Outcome Finish(std::string* error) {
    if (!videoDone_) {
      avcodec_send_packet(videoDecoder_.get(), nullptr);
      if (Outcome rest = ReceivePictures(error); rest != Outcome::Done) return rest;
    }
    if (!latest_) return Fail("no picture of it could be decoded", error);
    if (Outcome held = ShowLatestUntil(totalFrames_, error); held != Outcome::Done) return held;
    if (audioDecoder_) {
      avcodec_send_packet(audioDecoder_.get(), nullptr);
      if (Outcome rest = ReceiveSound(error); rest != Outcome::Done) return rest;
      if (resampler_ && !FlushResampler(error)) return Outcome::Failed;
    }
    if (samplesQueued_ < totalSamples_ && !QueueSilence(totalSamples_ - samplesQueued_, error)) return Outcome::Failed;
    if (Outcome sound = EncodeQueuedSound(true, error); sound != Outcome::Done) return sound;
    if (Outcome video = FinishVideoEncoding(error); video != Outcome::Done) return video;
    avcodec_send_frame(audioEncoder_.get(), nullptr);
    if (Outcome drained = Drain(audioEncoder_.get(), audioStream_, encoded_, error); drained != Outcome::Done)
      return drained;
    if (int code = av_write_trailer(output_); code < 0) return WriteFailure(code, error);
    avio_flush(output_->pb);
    if (writeFailed_ || output_->pb->error < 0) return Fail("the stream could not be written", error);
    return Outcome::Done;
  }

  const Target target_;
  const PictureFormat picture_;
  const bool dvd_;
  const int audioRate_;
  const ByteSink& out_;
  const ProgressSink& progress_;

  Input input_;
  int videoIndex_ = -1, audioIndex_ = -1;
  Codec videoDecoder_, audioDecoder_;
  std::int64_t start_ = 0;  // the source's start, in AV_TIME_BASE units

  AVFormatContext* output_ = nullptr;
  Codec videoEncoder_, audioEncoder_;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  Packet encoded_, videoEncoded_;
  bool writeFailed_ = false;
  std::mutex muxMutex_;

  static constexpr std::size_t kQueuedPictures = 4;
  std::thread videoEncoding_;
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<Frame> queue_;  // an empty picture ends it
  bool abandoned_ = false, encodingEnded_ = false, encodingFailed_ = false;
  std::string encodingError_;

  Placement placement_{};
  int turns_ = 0;
  std::unique_ptr<SwsContext, ScaleFreer> scaler_;
  int scalerKey_[5] = {};
  Frame decoded_, latest_, shaped_, turnable_, scaledInto_;
  bool latestShaped_ = false;
  std::int64_t nextFrame_ = 0, totalFrames_ = 0, lastSlot_ = -1;
  bool videoDone_ = false;

  std::unique_ptr<SwrContext, ResampleFreer> resampler_;
  int resampledFrom_ = 0;
  std::unique_ptr<AVAudioFifo, FifoFreer> fifo_;
  Frame decodedSound_, audioFrame_;
  std::int64_t samplesQueued_ = 0, samplesSent_ = 0, totalSamples_ = 0;
  AVSampleFormat sampleFormat_ = AV_SAMPLE_FMT_S16;  // the audio encoder's, which the queue holds
  std::set<std::int64_t> keyPictures_;               // pictures that start a closed GOP
};

}  // namespace

bool Probe(const std::string& path, SourceFacts* facts, std::string* error) {
  Input input;
  if (!OpenInput(path, &input, error)) return false;
  *facts = SourceFacts{};
  int video = VideoStream(input.get());
  facts->hasVideo = video >= 0;
  facts->hasAudio = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
  facts->seconds = ContainerSeconds(input.get());
  if (video >= 0) {
    AVStream* stream = input->streams[video];
    facts->frameRate = av_q2d(av_guess_frame_rate(input.get(), stream, nullptr));
    facts->width = stream->codecpar->width;
    facts->height = stream->codecpar->height;
    facts->displayAspect = DisplayAspect(input.get(), stream);
  }
  const double start = input->start_time != AV_NOPTS_VALUE ? static_cast<double>(input->start_time) / AV_TIME_BASE : 0;
  for (unsigned i = 0; i < input->nb_chapters; ++i) {
    const AVChapter* chapter = input->chapters[i];
    facts->chapters.push_back(std::max(0.0, chapter->start * av_q2d(chapter->time_base) - start));
  }
  std::sort(facts->chapters.begin(), facts->chapters.end());
  return true;
}

TvStandard StandardForRate(double frameRate) {
  const bool pal = std::fabs(frameRate - 25.0) < 0.01 || std::fabs(frameRate - 50.0) < 0.01;
  return pal ? TvStandard::Pal : TvStandard::Ntsc;
}

PictureFormat PictureFor(DiscKind kind, TvStandard standard) {
  const bool pal = standard == TvStandard::Pal;
  if (kind == DiscKind::DvdVideo)
    return pal ? PictureFormat{720, 576, 25, 1} : PictureFormat{720, 480, 30000, 1001};
  const int width = kind == DiscKind::VideoCd ? 352 : 480;
  const int height = kind == DiscKind::VideoCd ? (pal ? 288 : 240) : (pal ? 576 : 480);
  return pal ? PictureFormat{width, height, 25, 1} : PictureFormat{width, height, 30000, 1001};
}

double ConvertedSeconds(double seconds, const Target& target) { return std::max(seconds, target.minimumSeconds); }

double PacksPerSecond(DiscKind kind) {
  return kind == DiscKind::VideoCd ? kVcdPacksPerSecond : kSvcdCombinedRate / 8.0 / kSvcdPayloadBytes;
}

std::uint64_t PacksFor(double seconds, DiscKind kind) {
  // The first packs carry the buffers' preload, and the last ones the end.
  return static_cast<std::uint64_t>(std::ceil((seconds + 1.0) * PacksPerSecond(kind)));
}

Outcome Convert(const std::string& source, const Target& target, const ByteSink& out, const ProgressSink& progress,
                std::string* error) {
  Conversion conversion(target, out, progress);
  return conversion.Run(source, error);
}

}  // namespace qm::convert
