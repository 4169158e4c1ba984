/*
 * Keeps the decoded master image between calls and looks for a master in a picture. master_image
 * compares the file's present identity with the cached one and decodes only when they differ.
 * search_master never touches that cache: it works on the master passed in and leaves its grey
 * picture and score map in the caller's buffers.
 */
#include "core/search.h"

#include "core/station_state.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

cv::Mat search_image;
cv::Mat master_template;
cv::Mat match_result;
double match_found;
int match_x1, match_y1, match_x2, match_y2;

const char master_image_file[] = "find.png";

namespace {

// Device and inode change when another file is renamed into place; ctime also moves when a rewrite
// sets the old mtime back.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    long long ctime_ns = 0;

    bool operator==(const FileIdentity &o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size
            && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
    }
};

FileIdentity identity_of(const QString &path)
{
    FileIdentity id;
    struct stat st {};
    const QByteArray name = path.toLocal8Bit();
    // A missing path or a folder keeps the default identity, so two such looks compare equal and
    // the empty image stays cached.
    if (::stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return id;
    id.exists = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.ctime_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return id;
}

struct MasterCache {
    bool valid = false;
    QString path;
    FileIdentity identity;
    cv::Mat image;
} master_cache;

long long decodes;

} // namespace

// The reference is to the cache's own Mat, which a later call or forget_master_image may empty or
// replace.
const cv::Mat &master_image(const QString &path)
{
    const FileIdentity now = identity_of(path);
    if (master_cache.valid && master_cache.path == path && master_cache.identity == now)
        return master_cache.image;
    master_cache.image.release();
    if (now.exists) {
        ++decodes;
        try {
            master_cache.image = cv::imread(path.toLocal8Bit().toStdString(), cv::IMREAD_GRAYSCALE);
        } catch (const cv::Exception &) {
            master_cache.image.release();  // a file the decoder chokes on is no master image
        }
    }
    // A file rewritten while it was being decoded may have given a torn image: keep it for this
    // frame only, so the next frame decodes the finished file.
    master_cache.valid = identity_of(path) == now;
    master_cache.path = path;
    master_cache.identity = now;
    return master_cache.image;
}

void forget_master_image()
{
    master_cache = MasterCache();
}

long long master_image_decodes()
{
    return decodes;
}

SearchResult search_master(const cv::Mat &picture, const Region &check, const cv::Mat &master,
                           int mode, cv::Mat &search, cv::Mat &result)
{
    const SearchResult no_search{false, 0.0, cv::Point()};
    if (picture.empty())
        return no_search;

    // The difference of two ints may not fit an int, so it is taken in long long.
    const long long w = static_cast<long long>(check.right) - check.left;
    const long long h = static_cast<long long>(check.bottom) - check.top;
    if (restricts_search(check)) {
        // One side over 5 is enough to get here, so the other may still be zero or negative: 50
        // wide and -3 high is refused. A region partly outside the picture is refused too, not
        // clipped.
        if (w <= 0 || h <= 0 || check.left < 0 || check.top < 0 || check.right > picture.cols
            || check.bottom > picture.rows)
            return no_search;
        // Only the check region is converted: the same grey pixels as converting the whole
        // picture and taking the region, at a fraction of the cost.
        cv::cvtColor(picture(cv::Rect(check.left, check.top, int(w), int(h))), search, cv::COLOR_RGB2GRAY);
    } else {
        cv::cvtColor(picture, search, cv::COLOR_RGB2GRAY);
    }

    // `search` is already filled at this point, even when no search follows.
    if (master.empty() || master.type() != CV_8UC1 || master.cols > search.cols || master.rows > search.rows
        || mode < cv::TM_SQDIFF || mode > cv::TM_CCOEFF_NORMED)
        return no_search;

    try {
        cv::matchTemplate(search, master, result, mode);
        cv::normalize(result, result, 0, 1, cv::NORM_MINMAX, -1);
        double min_value = 0, max_value = 0;
        cv::Point min_loc, max_loc;
        cv::minMaxLoc(result, &min_value, &max_value, &min_loc, &max_loc);
        // The squared-difference modes score a perfect match lowest, the others highest.
        const bool lowest_is_best = mode == cv::TM_SQDIFF || mode == cv::TM_SQDIFF_NORMED;
        // The place counts from the search image's corner: with check.left 100, a best x of 7 is
        // picture column 107.
        return {true, max_value == 1.0 ? 1.0 : 0.0, lowest_is_best ? min_loc : max_loc};
    } catch (const cv::Exception &) {
        return no_search;
    }
}
