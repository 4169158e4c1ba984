// Lossless video through FFmpeg's libavcodec and libavformat directly, for what OpenCV's writer
// cannot do: threads and slices, and codecs that OpenCV would only feed with 4:2:0 (lossy)
// pictures. The file is Matroska; OpenCV's FFmpeg reader reads it back to the same B, G, R bytes.
#pragma once

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// One way of writing the frames: an encoder of libavcodec with the picture layout it is fed and
// its options, or OpenCV's own writer with a FourCC.
struct LosslessCodec {
    enum class Writer { OpenCv, LibAv };

    std::string label;         // as benchmarks and session.json name it
    Writer writer = Writer::LibAv;
    std::string encoder;       // libavcodec's name of it, or the FourCC for OpenCV's writer
    std::string pixel_format;  // what the encoder is fed: bgr0, rgb24, gbrp or bgr24
    int threads = 1;
    std::vector<std::pair<std::string, std::string>> options;  // the encoder's private options
};

// The lossless codecs a recording may use, as measured in bench/codec_bench.cpp.
const std::vector<LosslessCodec> &lossless_codecs();
// The codec named `label` in lossless_codecs(), or nullptr.
const LosslessCodec *lossless_codec_named(const std::string &label);
// Whether this FFmpeg build has the codec's encoder.
bool has_encoder(const LosslessCodec &codec);

class LibAvVideoWriter
{
public:
    LibAvVideoWriter();
    ~LibAvVideoWriter();
    LibAvVideoWriter(const LibAvVideoWriter &) = delete;
    LibAvVideoWriter &operator=(const LibAvVideoWriter &) = delete;

    // Creates `path` for frames of `size` at `fps`. False, with the reason in `error`.
    bool open(const std::string &path, cv::Size size, double fps, const LosslessCodec &codec, std::string &error);
    // Encodes a B, G, R frame of the size given to open and writes what the encoder gives back.
    bool write(const cv::Mat &bgr, std::string &error);
    // Drains the encoder, writes the file's index and closes it. False when a write failed.
    bool close(std::string &error);
    bool is_open() const;
    // The errno of the last write that failed (ENOSPC, EDQUOT, EFBIG, EIO), 0 when it was none.
    int error_number() const { return error_number_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    int error_number_ = 0;
};
