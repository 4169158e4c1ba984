// The folder a replay report is written to. It holds the page, its pictures and a marker file
// that lists them, so that a later report replaces an earlier one whole and nothing else is
// ever removed or overwritten.
#pragma once

#include <opencv2/core.hpp>

#include <cstdio>
#include <string>
#include <vector>

class ReportFolder
{
public:
    explicit ReportFolder(std::string path) : path_(std::move(path)) {}
    ~ReportFolder();
    ReportFolder(const ReportFolder &) = delete;
    ReportFolder &operator=(const ReportFolder &) = delete;

    // Whether the folder can take a report: it does not exist yet, is empty, or holds an earlier
    // report of this tool and nothing besides. Changes nothing; false with the reason in `error`.
    bool usable(std::string &error) const;
    // Creates the folder, or removes the earlier report from it, and starts the marker file.
    bool prepare(std::string &error);

    // Writes `image` (8-bit, grey or R, G, B) as the PNG file `name` in the folder.
    bool write_png(const std::string &name, const cv::Mat &image);
    // The same as a JPEG file: for camera pictures, which PNG keeps many times larger.
    bool write_jpeg(const std::string &name, const cv::Mat &image);
    // Writes the page as index.html, replacing the one there at once.
    bool write_page(const std::string &html, std::string &error);

    const std::string &path() const { return path_; }
    // The first failed write since prepare(), empty when there was none.
    const std::string &write_error() const { return write_error_; }

    static const char marker_name[];

private:
    bool record(const std::string &name);
    bool write_image(const std::string &name, const cv::Mat &image, const std::vector<int> &params);

    std::string path_;
    std::FILE *marker_ = nullptr;
    std::string write_error_;
};
