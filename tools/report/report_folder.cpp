/*
 * Keeps the report's files in one folder that a later run may replace without touching anything
 * else. A marker file lists the report's pictures: usable() reads it to decide whether the folder
 * may be taken, and prepare() clears the files it names and starts a new one. prepare() has to
 * succeed before any picture is written, since record() refuses names while no marker is open. A
 * picture's failure is kept in write_error_, while prepare() and write_page() hand back their own
 * reason.
 */
#include "tools/report/report_folder.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

namespace fs = std::filesystem;

const char ReportFolder::marker_name[] = ".camera-check-report";

namespace {

// The marker's first line: what no other program's file in such a folder would begin with.
const char marker_heading[] = "camera-check-replay report; the files below are part of it";
const char page_name[] = "index.html";

// The names an earlier report left, from its marker; false when there is no marker of ours.
bool earlier_report(const fs::path &folder, std::set<std::string> &names)
{
    // `names` is changed only once the heading has matched, so on false the caller's set is as it
    // was.
    std::ifstream in(folder / ReportFolder::marker_name);
    std::string line;
    if (!in || !std::getline(in, line) || line != marker_heading)
        return false;
    // These three are never put on the list by this code, so they are added here; the ".part" name
    // covers a page whose writing was cut short before its rename.
    names = {ReportFolder::marker_name, page_name, std::string(page_name) + ".part"};
    // Plain names only: whatever the list says, nothing outside the folder is ever removed.
    while (std::getline(in, line))
        if (!line.empty() && line != "." && line != ".." && line.find('/') == std::string::npos)
            names.insert(line);
    return true;
}

std::string in_quotes(const std::string &path)
{
    return "\"" + path + "\"";
}

} // namespace

ReportFolder::~ReportFolder()
{
    if (marker_)
        std::fclose(marker_);
}

// Changes nothing on disk. A folder holding the marker, index.html and a listed a.png passes; with
// an unlisted notes.txt beside them it is refused. The reverse is fine: a listed file that is gone
// does not matter.
bool ReportFolder::usable(std::string &error) const
{
    std::error_code ec;
    const fs::path folder(path_);
    const fs::file_status st = fs::status(folder, ec);
    if (!fs::exists(st))
        return true;
    if (!fs::is_directory(st)) {
        error = "--report " + in_quotes(path_) + " is not a folder";
        return false;
    }
    std::vector<std::string> entries;
    // The error_code forms do not throw; a failure ends the loop and stays in `ec`, so a half-read
    // folder is not taken for an empty one.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path().filename().string());
    if (ec) {
        error = "cannot read the folder " + in_quotes(path_) + ": " + ec.message();
        return false;
    }
    if (entries.empty())
        return true;
    std::set<std::string> names;
    if (!earlier_report(folder, names)) {
        error = "--report " + in_quotes(path_)
            + " is not empty and holds no report of camera-check-replay; give a new or an empty folder";
        return false;
    }
    for (const std::string &e : entries)
        if (!names.count(e)) {
            error = "--report " + in_quotes(path_) + " holds an earlier report and also " + in_quotes(e)
                + ", which is not part of it; nothing was changed";
            return false;
        }
    return true;
}

bool ReportFolder::prepare(std::string &error)
{
    if (!usable(error))
        return false;
    std::error_code ec;
    const fs::path folder(path_);
    std::set<std::string> names;
    if (earlier_report(folder, names)) {
        // The marker last: a removal cut short still leaves a folder a later run may replace.
        for (const std::string &name : names)
            if (name != marker_name)
                fs::remove(folder / name, ec);
        fs::remove(folder / marker_name, ec);
    }
    // Asked before create_directories, after which the answer would always be that it exists.
    const bool made = !fs::exists(folder, ec);
    fs::create_directories(folder, ec);
    // create_directories resets `ec`, so only its own failure counts here, not one from the
    // removals above; a folder that already exists is no error.
    if (ec) {
        error = "cannot make the folder " + in_quotes(path_) + ": " + ec.message();
        return false;
    }
    marker_ = std::fopen((folder / marker_name).c_str(), "w");
    if (!marker_ || std::fprintf(marker_, "%s\n", marker_heading) < 0 || std::fflush(marker_) != 0) {
        // The message is built before fclose and remove, which could change errno.
        error = "cannot write into the folder " + in_quotes(path_) + ": " + std::strerror(errno);
        // A marker without its heading would make the next run refuse the folder as not ours:
        // leave it as it was found, empty, or not there at all.
        if (marker_)
            std::fclose(marker_);
        // Null keeps the destructor from closing it a second time, and makes record() fail.
        marker_ = nullptr;
        fs::remove(folder / marker_name, ec);
        if (made)
            fs::remove(folder, ec);
        return false;
    }
    return true;
}

// One name a line, flushed each time so that it does not wait in the process's buffer. The name
// must be plain, without a slash, or earlier_report() will skip it.
bool ReportFolder::record(const std::string &name)
{
    // Listed before it is written, so that a run killed midway leaves nothing unlisted.
    if (!marker_ || std::fprintf(marker_, "%s\n", name.c_str()) < 0 || std::fflush(marker_) != 0) {
        // Only the first failure is kept; later ones often just follow from it.
        if (write_error_.empty())
            write_error_ = "cannot add to the list of the report's files in " + in_quotes(path_);
        return false;
    }
    return true;
}

// imwrite picks the format by the name's extension, so `name` must end in .png for this setting to
// apply.
bool ReportFolder::write_png(const std::string &name, const cv::Mat &image)
{
    return write_image(name, image, {cv::IMWRITE_PNG_COMPRESSION, 6});
}

bool ReportFolder::write_jpeg(const std::string &name, const cv::Mat &image)
{
    return write_image(name, image, {cv::IMWRITE_JPEG_QUALITY, 90});
}

bool ReportFolder::write_image(const std::string &name, const cv::Mat &image, const std::vector<int> &params)
{
    if (!record(name))
        return false;
    cv::Mat bgr;
    // Three-channel pictures come in as RGB, while imwrite expects BGR; without the swap red and
    // blue would trade places. Others go through as they are, sharing their pixels.
    if (image.channels() == 3)
        cv::cvtColor(image, bgr, cv::COLOR_RGB2BGR);
    else
        bgr = image;
    bool written = false;
    // imwrite may throw as well as return false; both end as a false result here, so one bad
    // picture does not stop the replay.
    try {
        written = cv::imwrite((fs::path(path_) / name).string(), bgr, params);
    } catch (const cv::Exception &) {
        written = false;
    }
    if (!written && write_error_.empty())
        write_error_ = "cannot write " + in_quotes((fs::path(path_) / name).string());
    return written;
}

bool ReportFolder::write_page(const std::string &html, std::string &error)
{
    const fs::path page = fs::path(path_) / page_name;
    const fs::path part = fs::path(path_) / (std::string(page_name) + ".part");
    {
        // Closed at the end of this block, before the rename.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(html.data(), static_cast<std::streamsize>(html.size()));
        // Flushed before the test so that a full disk shows in the stream's state; the destructor
        // could not report it. A file that did not open fails the same test.
        out.flush();
        if (!out) {
            error = "cannot write " + in_quotes(page.string());
            return false;
        }
    }
    std::error_code ec;
    // The rename puts the finished page in place in one step, so index.html is never seen half
    // written.
    fs::rename(part, page, ec);
    if (ec) {
        error = "cannot write " + in_quotes(page.string()) + ": " + ec.message();
        return false;
    }
    return true;
}
