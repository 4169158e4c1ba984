/*
 * Encodes BGR pictures into a Matroska file through FFmpeg, with the encoder settings taken from a
 * fixed table. An entry of the table goes to open(), which builds a State holding the FFmpeg
 * objects. Each write() then converts one picture into the State's single reused frame and has
 * encode() pass it to the encoder and the finished packets to the file. close() flushes the
 * encoder and completes the file, so it comes last. Failures return false with a text in `error`;
 * write() and close() also keep the errno of a failed file write in error_number_.
 */
#include "tools/session/lossless_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <opencv2/imgproc.hpp>

namespace {

// FFmpeg's code for an errno is its negative; its own codes lie far below.
int os_error_of(int code)
{
    // -28 gives 28; success and FFmpeg's own codes give 0, which reads as "no system error".
    return code < 0 && code > -4096 ? -code : 0;
}

std::string av_error_text(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

} // namespace

// The table is built on the first call and lives until the program ends, so references and
// pointers into it stay valid. The pixel format of a LibAv entry must be one that write() has a
// case for.
const std::vector<LosslessCodec> &lossless_codecs()
{
    using W = LosslessCodec::Writer;
    // Two threads: the recording shares two cores with the station. FFV1 threads by slices only
    // (level 3); the others by frames.
    static const std::vector<LosslessCodec> codecs = {
        {"FFV1 (OpenCV)", W::OpenCv, "FFV1", "bgra", 1, {}},
        {"FFV1, 4 slices", W::LibAv, "ffv1", "bgr0", 2, {{"level", "3"}, {"slices", "4"}, {"slicecrc", "0"}}},
        {"FFV1, 4 slices, range coder", W::LibAv, "ffv1", "bgr0", 2,
         {{"level", "3"}, {"slices", "4"}, {"slicecrc", "0"}, {"coder", "range_def"}}},
        {"HuffYUV (OpenCV)", W::OpenCv, "HFYU", "bgra", 1, {}},
        {"HuffYUV", W::LibAv, "huffyuv", "rgb24", 2, {}},
        {"FFVHuff, median", W::LibAv, "ffvhuff", "gbrp", 2, {{"pred", "median"}, {"context", "1"}}},
        {"UtVideo, median", W::LibAv, "utvideo", "gbrp", 2, {{"pred", "median"}}},
        {"MagicYUV, median", W::LibAv, "magicyuv", "gbrp", 2, {{"pred", "median"}}},
        {"MagicYUV, gradient", W::LibAv, "magicyuv", "gbrp", 2, {{"pred", "gradient"}}},
        {"x264 RGB lossless, ultrafast", W::LibAv, "libx264rgb", "bgr24", 2,
         {{"qp", "0"}, {"preset", "ultrafast"}}},
    };
    return codecs;
}

// Labels are compared exactly, case included; nullptr means that no entry has this one.
const LosslessCodec *lossless_codec_named(const std::string &label)
{
    for (const LosslessCodec &c : lossless_codecs())
        if (c.label == label)
            return &c;
    return nullptr;
}

bool has_encoder(const LosslessCodec &codec)
{
    // OpenCV entries carry a four-character code instead of an FFmpeg encoder name, so it is
    // translated first. Any code but HFYU is looked up as ffv1: an entry with a third code needs
    // its own branch here.
    if (codec.writer == LosslessCodec::Writer::OpenCv)
        return avcodec_find_encoder_by_name(codec.encoder == "HFYU" ? "huffyuv" : "ffv1") != nullptr;
    return avcodec_find_encoder_by_name(codec.encoder.c_str()) != nullptr;
}

struct LibAvVideoWriter::State {
    AVFormatContext *format = nullptr;
    AVCodecContext *context = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    AVPixelFormat pixel_format = AV_PIX_FMT_NONE;
    // Counts in units of the encoder's time base, one per picture: at 30 frames a second picture
    // 45 is at 1.5 s.
    long long next_pts = 0;
    bool header_written = false;
    int os_error = 0;  // the errno of a failed write

    // Also cleans up after an open() that failed halfway, since the FFmpeg free functions accept
    // null pointers. The file is closed before the format context is freed, because freeing the
    // context does not close it. No trailer is written here; that is left to close().
    ~State()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Sends `picture` (nullptr: the end) and writes every packet the encoder has ready.
    bool encode(const AVFrame *picture, std::string &error)
    {
        // A null picture starts the flush, after which the encoder takes no more pictures. As the
        // loop below empties the encoder on each call, the next picture finds room.
        int r = avcodec_send_frame(context, picture);
        if (r < 0) {
            error = "the encoder refused a frame: " + av_error_text(r);
            return false;
        }
        for (;;) {
            r = avcodec_receive_packet(context, packet);
            // EAGAIN means the encoder wants another picture before it gives a packet, usual for
            // the first ones with frame threads; EOF ends a flush. Both are success.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0) {
                error = "the encoder failed: " + av_error_text(r);
                return false;
            }
            // Writing the header may have changed the stream's time base. If it became 1/1000, a
            // packet at 45 in units of 1/30 s must be written as 1500.
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            r = av_write_frame(format, packet);
            av_packet_unref(packet);
            // Output is buffered, so a failed disk write may show only in the I/O context's error
            // while av_write_frame reports success.
            if (r < 0 || format->pb->error < 0) {
                const int code = r < 0 ? r : format->pb->error;
                error = "cannot write the video: " + av_error_text(code);
                os_error = os_error_of(code);
                return false;
            }
        }
    }
};

LibAvVideoWriter::LibAvVideoWriter() = default;

// Completes a file still open, but loses the error text; a caller who needs the outcome calls
// close() first.
LibAvVideoWriter::~LibAvVideoWriter()
{
    std::string ignored;
    close(ignored);
}

bool LibAvVideoWriter::is_open() const
{
    return state_ != nullptr;
}

bool LibAvVideoWriter::open(const std::string &path, cv::Size size, double fps, const LosslessCodec &codec,
                            std::string &error)
{
    state_.reset();
    // Everything is built in a local State and moved to state_ only at the end, so after any
    // failure is_open() is false and the partial objects are freed.
    auto s = std::make_unique<State>();
    const AVCodec *encoder = avcodec_find_encoder_by_name(codec.encoder.c_str());
    if (!encoder) {
        error = "this FFmpeg has no " + codec.encoder + " encoder";
        return false;
    }
    s->pixel_format = av_get_pix_fmt(codec.pixel_format.c_str());
    int r = avformat_alloc_output_context2(&s->format, nullptr, "matroska", path.c_str());
    if (r < 0 || !s->format) {
        error = "no Matroska muxer: " + av_error_text(r);
        return false;
    }
    s->stream = avformat_new_stream(s->format, nullptr);
    s->context = avcodec_alloc_context3(encoder);
    s->frame = av_frame_alloc();
    s->packet = av_packet_alloc();
    if (!s->stream || !s->context || !s->frame || !s->packet) {
        error = "out of memory";
        return false;
    }
    // The rate is made whole: 29.97 becomes 30, and each picture then lasts 1/30 s.
    const int rate = static_cast<int>(std::lround(fps));
    s->context->width = size.width;
    s->context->height = size.height;
    s->context->pix_fmt = s->pixel_format;
    s->context->time_base = AVRational{1, rate};
    s->context->framerate = AVRational{rate, 1};
    s->context->thread_count = codec.threads;
    s->context->gop_size = rate;  // x264: a key frame a second, so a cut file or a seek finds one soon
    // Must be set before the encoder is opened: it then puts its headers into the context, from
    // where they are copied to the stream for the muxer.
    if (s->format->oformat->flags & AVFMT_GLOBALHEADER)
        s->context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    for (const auto &o : codec.options)
        av_dict_set(&options, o.first.c_str(), o.second.c_str(), 0);
    r = avcodec_open2(s->context, encoder, &options);
    av_dict_free(&options);
    if (r < 0) {
        error = "cannot open the " + codec.encoder + " encoder: " + av_error_text(r);
        return false;
    }
    r = avcodec_parameters_from_context(s->stream->codecpar, s->context);
    s->stream->time_base = s->context->time_base;
    s->stream->avg_frame_rate = s->context->framerate;
    // The file is created only once the encoder has opened, so an unusable encoder leaves an
    // existing file at `path` untouched.
    if (r >= 0)
        r = avio_open(&s->format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r >= 0)
        r = avformat_write_header(s->format, nullptr);
    if (r < 0) {
        error = "cannot create " + path + ": " + av_error_text(r);
        return false;
    }
    s->header_written = true;
    s->frame->format = s->pixel_format;
    s->frame->width = size.width;
    s->frame->height = size.height;
    // Needs the format and size set above. FFmpeg picks the row alignment, so rows may be longer
    // than the pixels need; write() therefore passes linesize as the step.
    r = av_frame_get_buffer(s->frame, 0);
    if (r < 0) {
        error = "out of memory: " + av_error_text(r);
        return false;
    }
    state_ = std::move(s);
    return true;
}

bool LibAvVideoWriter::write(const cv::Mat &bgr, std::string &error)
{
    if (!state_) {
        error = "the video is not open";
        return false;
    }
    State &s = *state_;
    // The conversions below write through cv::Mat headers laid over the frame's memory. With
    // another size, OpenCV would allocate a new buffer and the frame would stay unfilled.
    if (bgr.type() != CV_8UC3 || bgr.cols != s.context->width || bgr.rows != s.context->height) {
        error = "a frame of another size or type than the video's";
        return false;
    }
    // The encoder may still hold the last picture (frame threads): give it a buffer of its own.
    int r = av_frame_make_writable(s.frame);
    if (r < 0) {
        error = "out of memory: " + av_error_text(r);
        return false;
    }
    const cv::Size size = bgr.size();
    switch (s.pixel_format) {
    case AV_PIX_FMT_GBRP: {
        cv::Mat planes[3] = {cv::Mat(size, CV_8UC1, s.frame->data[0], size_t(s.frame->linesize[0])),
                             cv::Mat(size, CV_8UC1, s.frame->data[1], size_t(s.frame->linesize[1])),
                             cv::Mat(size, CV_8UC1, s.frame->data[2], size_t(s.frame->linesize[2]))};
        // Pairs of source channel and target plane: a pixel B=10, G=20, R=30 puts 20 in plane 0,
        // 10 in plane 1 and 30 in plane 2.
        const int from_to[] = {1, 0, 0, 1, 2, 2};  // G, B, R planes
        cv::mixChannels(&bgr, 1, planes, 3, from_to, 3);
        break;
    }
    case AV_PIX_FMT_BGR0: {
        cv::Mat to(size, CV_8UC4, s.frame->data[0], size_t(s.frame->linesize[0]));
        // The fourth byte is padding in BGR0, so the alpha value written there does not matter.
        cv::cvtColor(bgr, to, cv::COLOR_BGR2BGRA);
        break;
    }
    case AV_PIX_FMT_RGB24: {
        cv::Mat to(size, CV_8UC3, s.frame->data[0], size_t(s.frame->linesize[0]));
        cv::cvtColor(bgr, to, cv::COLOR_BGR2RGB);
        break;
    }
    case AV_PIX_FMT_BGR24: {
        cv::Mat to(size, CV_8UC3, s.frame->data[0], size_t(s.frame->linesize[0]));
        bgr.copyTo(to);
        break;
    }
    default:
        error = std::string("cannot feed ") + av_get_pix_fmt_name(s.pixel_format) + " pictures";
        return false;
    }
    s.frame->pts = s.next_pts++;
    // Cleared so that a refusal by the encoder, which sets no errno, does not report that of an
    // earlier write.
    s.os_error = 0;
    const bool ok = s.encode(s.frame, error);
    error_number_ = ok ? 0 : s.os_error;
    return ok;
}

bool LibAvVideoWriter::close(std::string &error)
{
    if (!state_)
        return true;
    // Taking the State out first leaves the writer closed whatever happens below; a second close()
    // returns true and does nothing.
    std::unique_ptr<State> s = std::move(state_);
    bool ok = s->encode(nullptr, error);
    // The trailer is attempted even when the flush failed, to complete what was written, but the
    // first error is the one reported.
    if (s->header_written) {
        const int r = av_write_trailer(s->format);
        if (ok && (r < 0 || s->format->pb->error < 0)) {
            const int code = r < 0 ? r : s->format->pb->error;
            error = "cannot complete the video: " + av_error_text(code);
            s->os_error = os_error_of(code);
            ok = false;
        }
    }
    error_number_ = ok ? 0 : s->os_error;
    return ok;
}
