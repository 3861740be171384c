#include "platform/desktop/DesktopMoviePlayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>

#include "engine/DynamicLibrary.h"
#include "engine/Engine.h"
#include "engine/Log.h"

namespace eh::platform {
namespace {

// FFmpeg's libraries (and the long list of codec libraries they pull in) are loaded with
// the first movie: most runs play none, and loading them costs a start tens of
// milliseconds. The names carry the major versions the build was compiled against.
// clang-format off
#define EH_AV_FUNCTIONS(X) \
  X(av_strerror) \
  X(sws_freeContext) \
  X(av_frame_free) \
  X(av_packet_free) \
  X(avcodec_free_context) \
  X(avformat_close_input) \
  X(avformat_open_input) \
  X(avformat_find_stream_info) \
  X(av_find_best_stream) \
  X(avcodec_alloc_context3) \
  X(avcodec_parameters_to_context) \
  X(avcodec_open2) \
  X(av_frame_alloc) \
  X(av_packet_alloc) \
  X(avcodec_receive_frame) \
  X(av_read_frame) \
  X(avcodec_send_packet) \
  X(av_packet_unref) \
  X(sws_getCachedContext) \
  X(sws_scale)
// clang-format on

std::string Soname(const char* base, int major) {
  return std::string(base) + ".so." + std::to_string(major);
}

struct Av {
#define EH_SLOT(f) decltype(&::f) f = nullptr;
  EH_AV_FUNCTIONS(EH_SLOT)
#undef EH_SLOT
  engine::DynamicLibrary util{{Soname("libavutil", LIBAVUTIL_VERSION_MAJOR)}};
  engine::DynamicLibrary codec{{Soname("libavcodec", LIBAVCODEC_VERSION_MAJOR)}};
  engine::DynamicLibrary format{{Soname("libavformat", LIBAVFORMAT_VERSION_MAJOR)}};
  engine::DynamicLibrary scale{{Soname("libswscale", LIBSWSCALE_VERSION_MAJOR)}};
  Av() {
    // A handle's lookup covers the libraries it depends on (avformat's: avcodec, avutil).
    auto bind = [this](auto*& slot, const char* name) {
      (name[0] == 's' ? scale : format).Bind(slot, name);
    };
#define EH_BIND(f) bind(f, #f);
    EH_AV_FUNCTIONS(EH_BIND)
#undef EH_BIND
  }
};

// Throws std::runtime_error naming the library that cannot be loaded.
const Av& Api() {
  static const Av av;
  return av;
}

std::string AvError(const Av& av, int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av.av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace

class DesktopMoviePlayer::Playback : public engine::AsyncWork {
 public:
  Playback(engine::MovieRequest request, double start)
      : request_(std::move(request)), start_(start) {}
  ~Playback() override {
    if (!av_) return;
    if (sws_) av_->sws_freeContext(sws_);
    av_->av_frame_free(&frame_);
    av_->av_packet_free(&packet_);
    av_->avcodec_free_context(&codec_);
    av_->avformat_close_input(&format_);
  }

  // Opens the file; false (after logging why) when it cannot be played.
  bool Open(const std::filesystem::path& file) {
    auto fail = [&](const std::string& why) {
      engine::Log::Error("Movie '" + request_.name + "' cannot be played: " + file.string() + ": " +
                         why);
      failed_ = true;
      return false;
    };
    try {
      av_ = &Api();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    int r = av_->avformat_open_input(&format_, file.c_str(), nullptr, nullptr);
    if (r < 0) return fail(AvError(*av_, r));
    if ((r = av_->avformat_find_stream_info(format_, nullptr)) < 0) return fail(AvError(*av_, r));
    const AVCodec* codec = nullptr;
    stream_ = av_->av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) return fail("no video stream");
    codec_ = av_->avcodec_alloc_context3(codec);
    AVStream* st = format_->streams[stream_];
    if (!codec_ || av_->avcodec_parameters_to_context(codec_, st->codecpar) < 0)
      return fail("bad codec parameters");
    if ((r = av_->avcodec_open2(codec_, codec, nullptr)) < 0) return fail(AvError(*av_, r));
    frame_ = av_->av_frame_alloc();
    packet_ = av_->av_packet_alloc();
    timeBase_ = av_q2d(st->time_base);
    firstPts_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
      duration_ = static_cast<double>(format_->duration) / AV_TIME_BASE;
    else if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      duration_ = static_cast<double>(st->duration) * timeBase_;
    else
      return fail("the movie's length is unknown");
    return true;
  }

  double Elapsed() const { return engine::Engine::Current().Time() - start_; }
  // When it starts, on the frame clock: a movie asked for while another plays waits for it.
  void StartAt(double t) { start_ = t; }
  double End() const { return start_ + duration_; }
  bool IsDone() const override {
    // A hair of tolerance: frame times summed in floating point land just short.
    return failed_ || Elapsed() >= duration_ - 1e-9;
  }
  float Progress() const override {
    return failed_ || duration_ <= 0 ? 1.f
                                     : static_cast<float>(std::min(1.0, Elapsed() / duration_));
  }
  const engine::MovieRequest& Request() const { return request_; }

  // The frame due at the current frame time (decoding up to it), or null before the first.
  const engine::PixelImage* CurrentFrame() {
    const double t = Elapsed();
    while (!ended_) {
      if (!havePending_) {
        if (!DecodeNext()) {
          ended_ = true;
          break;
        }
        havePending_ = true;
      }
      if (pendingTime_ > t + 1e-9) break;
      Convert();
      havePending_ = false;
    }
    return image_.width > 0 ? &image_ : nullptr;
  }

 private:
  bool DecodeNext() {
    for (;;) {
      int r = av_->avcodec_receive_frame(codec_, frame_);
      if (r == 0) {
        const int64_t pts =
            frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : 0;
        pendingTime_ = static_cast<double>(pts - firstPts_) * timeBase_;
        return true;
      }
      if (r != AVERROR(EAGAIN) || draining_) return false;
      r = av_->av_read_frame(format_, packet_);
      if (r < 0) {
        av_->avcodec_send_packet(codec_, nullptr);  // drain what the decoder holds
        draining_ = true;
        continue;
      }
      if (packet_->stream_index == stream_) av_->avcodec_send_packet(codec_, packet_);
      av_->av_packet_unref(packet_);
    }
  }

  void Convert() {
    const int w = frame_->width, h = frame_->height;
    sws_ = av_->sws_getCachedContext(sws_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h,
                                     AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return;
    if (image_.width != w || image_.height != h) image_ = engine::PixelImage(w, h);
    uint8_t* dst[4] = {image_.rgba.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {w * 4, 0, 0, 0};
    av_->sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, dstStride);
    ++image_.version;
  }

  engine::MovieRequest request_;
  double start_;
  double duration_ = 0;
  bool failed_ = false;
  const Av* av_ = nullptr;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int stream_ = -1;
  double timeBase_ = 0;
  int64_t firstPts_ = 0;
  bool draining_ = false, ended_ = false, havePending_ = false;
  double pendingTime_ = 0;
  engine::PixelImage image_;
};

DesktopMoviePlayer::DesktopMoviePlayer() = default;
DesktopMoviePlayer::~DesktopMoviePlayer() = default;

std::shared_ptr<engine::AsyncWork> DesktopMoviePlayer::PlayFullScreen(
    const engine::MovieRequest& request) {
  auto& engine = engine::Engine::Current();
  std::filesystem::path file(request.name);
  if (file.is_relative() && !engine.Config().packagedAssetsDir.empty())
    file = engine.Config().packagedAssetsDir / file;
  auto p = std::make_shared<Playback>(request, engine.Time());
  if (!p->Open(file)) return p;
  // One movie at a time fills the screen, as on a phone: the next starts when the ones
  // asked for before it have ended, and each is done only after its own full length.
  std::erase_if(playing_, [](const std::shared_ptr<Playback>& q) { return q->IsDone(); });
  if (!playing_.empty()) p->StartAt(std::max(engine.Time(), playing_.back()->End()));
  playing_.push_back(p);
  return p;
}

std::optional<engine::MovieScreen> DesktopMoviePlayer::Showing() {
  std::erase_if(playing_, [](const std::shared_ptr<Playback>& p) { return p->IsDone(); });
  if (playing_.empty() || playing_.front()->Elapsed() < -1e-9) return std::nullopt;
  auto& p = *playing_.front();
  return engine::MovieScreen{p.CurrentFrame(), p.Request().background, p.Request().scaling};
}

}  // namespace eh::platform
