/*
 * Records a replay as a list of steps, frames and ticks, that a tune can re-run under other
 * settings. Each step points at a segment, the settings and geometry that held for it, and a
 * filtered frame also points at a distinct picture that frames with equal pixels share. frame_done
 * and tick_done first let note_segment open a segment if something changed, then append to vectors
 * that run in parallel. operator_action only leaves marks that the next step takes up. When the
 * kept pictures fill a piece, judge_piece feeds them to the stream and releases their pixels. A
 * set error or unrunnable stops the recording, though tick_done still keeps ticks and verdicts.
 */
#include "tools/tune/tune_trace.h"

#include "tools/replay/replay_stderr.h"
#include "tools/tune/tune_command.h"

#include "core/cycle.h"
#include "core/search.h"
#include "core/region_mask.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/resource.h>

namespace {

// One round of the hash. With an odd multiplier, as both callers' constants are, each operation
// can be undone, so from the same h two different words never give the same result.
std::uint64_t mix(std::uint64_t h, std::uint64_t w, std::uint64_t k)
{
    h ^= w;
    h *= k;
    return h ^ (h >> 31);
}

// Wraps the picture's own pixels without a copy, so the view must not outlive the picture and must
// only be read: the const_cast is there for cv::Mat's constructor. The row stride is passed
// because QImage pads its rows to a multiple of four bytes.
cv::Mat picture_view(const QImage &picture)
{
    return cv::Mat(picture.height(), picture.width(), CV_8UC3, const_cast<uchar *>(picture.constBits()),
                   static_cast<size_t>(picture.bytesPerLine()));
}

// What a search's result depends on besides the searched pixels.
std::pair<std::uint64_t, std::uint64_t> search_key(const TuneGeometry &g)
{
    // The mode and the four edges of the check region are hashed first, as a one-row image, and
    // the result seeds the hash of the master's pixels. A change in either gives another key.
    const int fixed[5] = {g.mode, g.check.left, g.check.top, g.check.right, g.check.bottom};
    return pixels_hash(g.master, pixels_hash(cv::Mat(1, 5, CV_32SC1, const_cast<int *>(fixed))));
}

// Clones, because a plain sub-image would share the station's buffer and would change or hold it
// whole. An empty rectangle gives an empty image, which counts as zero bytes in the memory sums.
cv::Mat crop(const cv::Mat &image, const cv::Rect &r)
{
    return r.empty() ? cv::Mat() : image(r).clone();
}

} // namespace

// Gives two 64-bit halves, each fed with every byte of the image but mixed differently. The result
// can be the seed of another call, which is how several regions end up in one key.
std::pair<std::uint64_t, std::uint64_t> pixels_hash(const cv::Mat &image, std::pair<std::uint64_t, std::uint64_t> seed)
{
    std::uint64_t a = seed.first ^ 0x243F6A8885A308D3ULL, b = seed.second ^ 0x13198A2E03707344ULL;
    // The size goes in first, rows in the upper half and columns in the lower, so that 2 rows of 8
    // and 4 rows of 4 with the same bytes in sequence differ.
    a = mix(a, static_cast<std::uint64_t>(image.rows) << 32 | static_cast<std::uint32_t>(image.cols), 0x9E3779B97F4A7C15ULL);
    const size_t row_bytes = image.empty() ? 0 : image.cols * image.elemSize();
    // Goes row by row through ptr() because the image may be a region of a larger frame, whose
    // rows don't follow one another in memory.
    for (int y = 0; y < image.rows; ++y) {
        const uchar *p = image.ptr(y);
        size_t i = 0;
        for (; i + 8 <= row_bytes; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            a = mix(a, w, 0x9E3779B97F4A7C15ULL);
            b = mix(b + w, w >> 7 | w << 57, 0xC2B2AE3D27D4EB4FULL);
        }
        // The 0 to 7 bytes left over are padded with zeros: a row of 10 BGR pixels is 30 bytes,
        // three whole words and a tail of 6.
        std::uint64_t tail = 0;
        std::memcpy(&tail, p + i, row_bytes - i);
        // A tail has at most 7 bytes, so on a little-endian machine its top byte is free for the
        // low 8 bits of the row number.
        a = mix(a, tail ^ (std::uint64_t(y) << 56), 0x9E3779B97F4A7C15ULL);
        b = mix(b + tail, ~tail, 0xC2B2AE3D27D4EB4FULL);
    }
    return {a, b};
}

// When pixels are kept, what the stream itself holds comes off the budget first. The min keeps the
// unsigned subtraction from wrapping: a budget of 20 with 30 held gives 0. Members are initialised
// in the order of their declaration, so memory_budget_ has to be declared before piece_bytes_,
// which is computed from it.
TuneRecorder::TuneRecorder(const Station &station, bool keep_pixels, const std::vector<bool> *expected,
                           std::size_t memory_budget)
    : keep_pixels_(keep_pixels)
    , memory_budget_(keep_pixels ? memory_budget - std::min(memory_budget, TuneStream::held_bytes()) : memory_budget)
    , piece_bytes_(std::min(memory_budget_, tune_piece_bytes()))
{
    trace_.start = station.cycle_signals().cycle;
    if (keep_pixels)
        trace_.stream = std::make_shared<TuneStream>(expected, usable_cores());
}

// Hands the stream all that was recorded so far, then lets the pixels go whether or not the
// judging succeeded. Failures, running out of memory among them, end up in trace_.error instead of
// leaving as exceptions, so the caller must look there before it records on.
void TuneRecorder::judge_piece()
{
    std::string error;
    // Read before add(), which moves this mark forward; afterwards the pictures to be emptied
    // could no longer be told from those emptied earlier.
    const size_t first = trace_.stream->judged_distinct();
    try {
        if (!trace_.stream->add(trace_, trace_.steps.size(), error))
            trace_.error = error;
    } catch (const std::bad_alloc &) {
        trace_.error = "out of memory";
    } catch (const cv::Exception &e) {
        trace_.error = e.code == cv::Error::StsNoMem ? "out of memory" : e.what();
    }
    // The pictures judged are done with; repeats of them from now on are pictures of their own.
    for (size_t i = first; i < trace_.distinct.size(); ++i) {
        DistinctFrame &d = trace_.distinct[i];
        d.bgr_check = d.bgr_start = d.hsv_check = d.hsv_start = cv::Mat();
    }
    // Ticks may still count the last filtered picture (while the filter is off).
    const int last = last_filtered_ >= 0 ? trace_.frame_distinct[static_cast<size_t>(last_filtered_)] : -1;
    // With pictures 0 to 9 judged and the last filtered frame showing picture 7, those from 7 on
    // stay as entries without pixels. frame_distinct goes on holding the ids from before, so
    // dropping must not renumber the rest.
    trace_.distinct.drop_before(last >= 0 ? static_cast<size_t>(last) : trace_.distinct.size());
    seen_.clear();
    kept_bytes_ = 0;
    tune_memory_claim().note_use(kept_bytes_);
}

// The first reason stays; later ones are mostly consequences of it. Callers go on after this call,
// so they must return themselves where the rest no longer makes sense.
void TuneRecorder::fail(const std::string &why)
{
    if (trace_.unrunnable.empty())
        trace_.unrunnable = why;
}

// Everything that must stay equal for two steps to share a segment, flattened so that one
// comparison of vectors finds a change. A value that influences the replay but isn't listed here
// would change without a new segment being opened.
std::vector<int> TuneRecorder::fixed_now(const Station &station) const
{
    const ConfigValues v = station.values();
    const StationDrag drag = station.drag();
    const StationWidgets w = station.widgets();
    const MaskLimits l = station.sliders();
    const cv::Mat &frame = station.camera_frame();
    // The drag's corners are drawn only while it lasts; the pass moves them at other times.
    const bool dragging = drag.active == 1;
    return {v[CheckLeft], v[CheckTop], v[CheckRight], v[CheckBottom], v[MasterLeft], v[MasterTop], v[MasterRight],
            v[MasterBottom], v[StartLeft], v[StartTop], v[StartRight], v[StartBottom], v[StartThreshold],
            v[InputWait], v[OkHold], v[NgHold], drag.active, dragging ? drag.x1 : 0, dragging ? drag.y1 : 0,
            dragging ? drag.x2 : 0, dragging ? drag.y2 : 0, station.line_thickness(), station.match_mode(),
            frame.cols, frame.rows, w.label_width, w.label_height, l.loc1, l.loc2, l.hue1, l.hue2, l.sat1, l.sat2,
            l.val1, l.val2, w.show_teach, static_cast<int>(w.teach)};
}

void TuneRecorder::take_geometry(const Station &station, TuneSegment &s)
{
    TuneGeometry &g = s.geometry;
    // The segment arrives as a copy of the one before it. The reset drops the copied rectangles
    // counted by ticks and the copied master image; note_segment fills in the master once a frame
    // has searched with it.
    g = TuneGeometry{};
    g.cols = station.camera_frame().cols;
    g.rows = station.camera_frame().rows;
    g.check = station.check_region();
    g.start = station.start_region();
    const ConfigValues v = station.values();
    const int check_left = v[CheckLeft], check_top = v[CheckTop], check_right = v[CheckRight],
              check_bottom = v[CheckBottom];
    const int start_left = v[StartLeft], start_top = v[StartTop], start_right = v[StartRight],
              start_bottom = v[StartBottom];

    // Widened first, since the difference of two int edges may not fit an int: 2000000000 less
    // -2000000000 is 4000000000.
    const long long w = static_cast<long long>(check_right) - check_left;
    const long long h = static_cast<long long>(check_bottom) - check_top;
    // A check region that reaches outside the frame isn't clipped: on a frame 640 wide, a right
    // edge of 641 leaves check_read empty and no check pixels are kept.
    if (!restricts_search(g.check))
        g.check_read = cv::Rect(0, 0, g.cols, g.rows);
    else if (w > 0 && h > 0 && check_left >= 0 && check_top >= 0 && check_right <= g.cols && check_bottom <= g.rows)
        g.check_read = cv::Rect(check_left, check_top, int(w), int(h));
    // The start region that the ticks count; during a drag they count the dragged rectangle,
    // which they add when they count it.
    const int x0 = std::max(start_left, 0), x1 = std::min(start_right, g.cols);
    const int y0 = std::max(start_top, 0), y1 = std::min(start_bottom, g.rows);
    // The start region, unlike the check region, is clipped: edges of -5 and 100 give x 0 and
    // width 100. Nothing is left when the clipped edges meet or cross.
    if (station.drag().active != 1 && x0 < x1 && y0 < y1)
        g.start_read = cv::Rect(x0, y0, x1 - x0, y1 - y0);
    g.check_wide = analysis_piece(g.check_read, cv::Size(g.cols, g.rows));
    g.start_wide = analysis_piece(g.start_read, cv::Size(g.cols, g.rows));
    const StationWidgets widgets = station.widgets();
    g.teaching = teaching_rectangle(widgets.show_teach, widgets.teach);
    g.mode = station.match_mode();

    s.limits = station.sliders();
    s.cycle = {v[InputWait], v[OkHold], v[NgHold], v[StartThreshold]};
}

// Makes current_ the segment that holds for the step about to be recorded, so it must run before
// that step is pushed. It returns early when nothing changed and otherwise builds a new segment
// from the current one and the marks the operator's actions left.
void TuneRecorder::note_segment(const Station &station, bool at_frame)
{
    // The master image a pass searched with is the one the check step left in master_template.
    const cv::Mat &master_template = station.master_template();
    // The address alone isn't enough, because a newly decoded image can land where the old one
    // was; the decode count tells those apart.
    const bool master_new = at_frame && (master_template.data != master_data_ || master_image_decodes() != master_decodes_);
    const std::vector<int> now = fixed_now(station);
    // A segment opened by a tick has no master yet. The first frame after it, if nothing else
    // changed, fills that segment in rather than opening another; only a segment that already has
    // its master is split by a new one.
    if (!trace_.segments.empty() && !acted_ && !restarted_ && now == fixed_ && !(master_new && master_taken_)) {
        if (at_frame && !master_taken_) {
            TuneGeometry &g = trace_.segments[current_].geometry;
            g.master = master_template;
            g.master_key = search_key(g);
            master_taken_ = true;
            master_data_ = master_template.data;
            master_decodes_ = master_image_decodes();
        }
        return;
    }
    // Copying the current segment carries the since marks along, so they add up over the session.
    // After a restart they begin afresh, the checkpoint being the new start.
    TuneSegment s = trace_.segments.empty() || restarted_ ? TuneSegment{} : trace_.segments[current_];
    restarted_ = false;
    for (int i = 0; i < ConfigValueCount; ++i)
        if (touched_[static_cast<size_t>(i)])
            s.since[static_cast<size_t>(i)] = SinceStart::Recorded;
    if (save_pending_)
        // config_save takes each box as it stands: the value at the start, clamped to the box's
        // range, unless the operator set the box.
        for (size_t k = 0; k < spin_touched_.size(); ++k) {
            SinceStart &since = s.since[static_cast<size_t>(spin_box_values[k])];
            if (spin_touched_[k])
                since = SinceStart::Recorded;
            else if (since == SinceStart::Same)
                since = SinceStart::Clamped;
        }
    take_geometry(station, s);
    // Teaching sets the threshold to the count of a tick, and other filter values would make that
    // count another. The segment therefore remembers the tick. If that tick counted 412 and the
    // threshold now in force is 413, the value came from elsewhere and the trace can't be re-run.
    // With no tick yet, threshold_tick is -1.
    if (start_taught_) {
        s.since[StartThreshold] = SinceStart::Recorded;
        s.threshold_tick = taught_from_tick_;
        if (taught_from_tick_ >= 0
            && trace_.tick_black[static_cast<size_t>(taught_from_tick_)] != station.values()[StartThreshold])
            fail("the start region was taught from a count that no recorded tick made");
    }
    // spin_touched_ is left alone on purpose of the rule above: a box keeps what the operator put
    // in it, so a later save must still find it marked.
    touched_.fill(false);
    save_pending_ = start_taught_ = false;
    acted_ = false;
    fixed_ = now;
    master_taken_ = at_frame;
    if (at_frame) {
        s.geometry.master = master_template;
        s.geometry.master_key = search_key(s.geometry);
        master_data_ = master_template.data;
        master_decodes_ = master_image_decodes();
    }
    if (trace_.segments.empty()) {
        trace_.limits = s.limits;
        trace_.cycle = s.cycle;
    }
    // Set from the size, not by adding one, because widen_read appends segments of its own without
    // making them current.
    current_ = trace_.segments.size();
    trace_.segments.push_back(std::move(s));
}

// Only leaves marks; the next step's note_segment turns them into a segment. Any action, even one
// not handled below, sets acted_ and so forces a new segment. A capture is judged by the drag as
// it stands at the call, so the drag must still be active then.
void TuneRecorder::operator_action(const Station &station, const QString &type, const QString &widget,
                                   long long after_frame)
{
    acted_ = true;
    const std::string where = " after frame " + std::to_string(after_frame);
    if (type == QLatin1String("slider")) {
        const int index = config_widget_index(widget);
        if (index >= 0)
            touched_[static_cast<size_t>(index)] = true;
    } else if (type == QLatin1String("spin")) {
        for (size_t i = 0; i < spin_touched_.size(); ++i)
            if (widget == QLatin1String(session_spin_boxes[i]))
                spin_touched_[i] = true;
    } else if (type == QLatin1String("master")) {
        // The session supplies the image that was cut, so the doubt raised by the capture is gone.
        // If none comes before the next frame, frame_done refuses the trace.
        cut_after_.clear();
    } else if (type == QLatin1String("click") && widget == QLatin1String(widget_name::config_save)) {
        save_pending_ = true;
    } else if (type == QLatin1String("click") && widget == QLatin1String(widget_name::capture)) {
        const StationDrag drag = station.drag();
        const bool dragged = drag.active == 1 && drag.moved == 1;
        const TeachChoice choice = station.widgets().teach;
        if (dragged && choice == TeachChoice::StartRegion) {
            start_taught_ = true;
            // The index of the latest recorded tick, or -1 when there is none.
            taught_from_tick_ = static_cast<int>(trace_.tick_black.size()) - 1;
        } else if (dragged && choice == TeachChoice::MasterRegion && !station.view_image().isNull()
                   && drag.bounds.right > drag.bounds.left && drag.bounds.bottom > drag.bounds.top) {
            // The cut comes from the picture, which other filter values make otherwise; the
            // session holds the image cut only when it differed from the one before.
            cut_after_ = widget_name::capture + where;
        }
    }
}

// Notes at which step the footage resumes and with what cycle state. Marks from before the gap are
// dropped, and last_filtered_ goes back to -1 so that no tick counts a picture from the other side
// of it.
void TuneRecorder::restart(const Station &station)
{
    if (!trace_.error.empty() || !trace_.unrunnable.empty())
        return;
    trace_.restarts.push_back({trace_.steps.size(), station.cycle_signals().cycle});
    // What the operator did before the missing footage is in the checkpoint's values already.
    restarted_ = true;
    touched_.fill(false);
    spin_touched_.fill(false);
    save_pending_ = start_taught_ = false;
    taught_from_tick_ = -1;
    cut_after_.clear();
    acted_ = false;
    last_filtered_ = -1;
}

// Speaks of the latest tick, so it must follow its tick_done; with no tick at all the subtraction
// would wrap. Ticks nobody reported on become 1: with 5 ticks and 2 entries, ticks 2 and 3 get 1
// and tick 4 gets `told`. A second call for the same tick replaces the first.
void TuneRecorder::tick_told(bool told)
{
    trace_.tick_told.resize(trace_.tick_number.size() - 1, 1);
    trace_.tick_told.push_back(told ? 1 : 0);
}

void TuneRecorder::frame_done(const Station &station, long long index)
{
    if (!trace_.error.empty() || !trace_.unrunnable.empty())
        return;
    if (!cut_after_.empty()) {
        fail(cut_after_ + " cut the master image that was already in use: other filter values would cut "
                          "another, which the session does not hold");
        return;
    }
    note_segment(station, true);
    // The size of the last new picture stands for that of the next: with a piece of 100, 90 kept
    // and 12 for the last, the piece is judged now. This comes before the frame's step is pushed,
    // so the judged steps don't include a frame whose picture isn't stored yet.
    if (trace_.stream && kept_bytes_ > 0 && kept_bytes_ + last_frame_bytes_ > piece_bytes_) {
        judge_piece();
        if (!trace_.error.empty())
            return;
    }
    const StationWidgets widgets = station.widgets();
    const bool filtered = widgets.filter;
    const bool checked = filtered && widgets.show_check;
    const bool matched = station.cycle_signals().matched;
    const cv::Mat &camera_frame = station.camera_frame();
    const cv::Mat &hsv_frame = station.hsv_frame();
    const std::uint32_t segment = static_cast<std::uint32_t>(current_);
    const TuneGeometry &g = trace_.segments[current_].geometry;
    trace_.steps.push_back({CycleStep::Frame, checked, segment});
    trace_.frame_match.push_back(matched ? 1 : 0);
    trace_.frame_index.push_back(index);
    if (!filtered || !keep_pixels_) {
        trace_.frame_distinct.push_back(-1);
        return;
    }
    // Taken before frame_distinct grows, so it is the index of this frame.
    last_filtered_ = static_cast<int>(trace_.frame_distinct.size());

    // Frames whose read pixels are the same give the same picture under any settings.
    std::pair<std::uint64_t, std::uint64_t> key{segment, 0};
    if (!g.check_wide.empty())
        key = pixels_hash(camera_frame(g.check_wide), key);
    if (!g.start_wide.empty())
        key = pixels_hash(camera_frame(g.start_wide), key);
    // The same pixels with the check shown and not shown are judged differently, so they must not
    // share a picture.
    key.first ^= checked ? 1 : 0;
    const auto seen = seen_.find(key);
    if (seen != seen_.end()) {
        trace_.frame_distinct.push_back(seen->second);
        return;
    }
    DistinctFrame d;
    d.bgr_check = crop(camera_frame, g.check_wide);
    d.bgr_start = crop(camera_frame, g.start_wide);
    d.hsv_check = crop(hsv_frame, g.check_read);
    d.hsv_start = crop(hsv_frame, g.start_read);
    const cv::Mat view = picture_view(station.view_image());
    // Of what the station displayed only hashes are kept, enough for the stream to check its own
    // re-run against them.
    if (!g.check_read.empty())
        d.view_check = pixels_hash(view(g.check_read));
    if (!g.start_read.empty())
        d.view_start = pixels_hash(view(g.start_read));
    d.checked = checked;
    d.match = matched ? 1 : 0;
    d.first_frame = index;
    d.segment = static_cast<int>(segment);
    d.drag = station.drag().active == 1;
    last_frame_bytes_ = 0;
    for (const cv::Mat *m : {&d.bgr_check, &d.bgr_start, &d.hsv_check, &d.hsv_start})
        last_frame_bytes_ += m->total() * m->elemSize();
    kept_bytes_ += last_frame_bytes_;
    tune_memory_claim().note_use(kept_bytes_);
    if (kept_bytes_ > memory_budget_) {
        // Better a clear refusal than a machine that swaps or a process the kernel kills.
        trace_.error = "the pictures a tune keeps of this footage outgrow the memory it may use ("
                     + std::to_string(kept_bytes_ >> 20) + " MiB of " + std::to_string(memory_budget_ >> 20)
                     + " MiB by frame " + std::to_string(index) + ", " + std::to_string(trace_.distinct.size() + 1)
                     + " distinct pictures held at once): give it more memory";
        // Said now, not when the footage is over: on a shift's footage that is hours later.
        std::fprintf(replay_stderr(), "camera-check-replay: %s; the replay goes on for its verdicts\n",
                     trace_.error.c_str());
        std::fflush(replay_stderr());
        // Frees all pictures at once. With the error set, later frames return at the top, so
        // nothing is added again.
        trace_.distinct.drop_before(trace_.distinct.size());
        seen_.clear();
        return;
    }
    const int id = static_cast<int>(trace_.distinct.size());
    trace_.distinct.push_back(std::move(d));
    seen_.emplace(key, id);
    trace_.frame_distinct.push_back(id);
}

// Works only for the latest frame, since the new crops are read from the images the station holds
// now; tick_done checks that before calling. Returns the id of the picture to count on, which may
// be a new one.
int TuneRecorder::widen_read(const Station &station, int source, const cv::Rect &read)
{
    // The frame gets a picture of its own, read there from the station's: the other frames
    // with the same pixels where the pass reads may differ there. Later ones get theirs.
    int id = trace_.frame_distinct[static_cast<size_t>(source)];
    if (trace_.distinct[static_cast<size_t>(id)].first_frame != trace_.frame_index[static_cast<size_t>(source)]) {
        // Copying the entry shares the check region's pixels by reference count; only the start
        // region is cropped anew below.
        DistinctFrame own = trace_.distinct[static_cast<size_t>(id)];
        own.first_frame = trace_.frame_index[static_cast<size_t>(source)];
        id = static_cast<int>(trace_.distinct.size());
        trace_.distinct.push_back(std::move(own));
        trace_.frame_distinct[static_cast<size_t>(source)] = id;
    }
    // A later frame with the same key must not join this picture, because its pixels may differ in
    // the part just added.
    for (auto it = seen_.begin(); it != seen_.end();)
        it = it->second == id ? seen_.erase(it) : std::next(it);
    // It moves to a copy of its segment that reads `read` for the ticks' counts; the copy
    // judges alike.
    TuneSegment wider = trace_.segments[static_cast<size_t>(trace_.distinct[static_cast<size_t>(id)].segment)];
    TuneGeometry &g = wider.geometry;
    g.start_read = read;
    g.start_wide = analysis_piece(g.start_read, cv::Size(g.cols, g.rows));
    DistinctFrame &d = trace_.distinct[static_cast<size_t>(id)];
    d.bgr_start = crop(station.camera_frame(), g.start_wide);
    d.hsv_start = crop(station.hsv_frame(), g.start_read);
    for (const cv::Mat *m : {&d.bgr_start, &d.hsv_start})
        kept_bytes_ += m->total() * m->elemSize();
    tune_memory_claim().note_use(kept_bytes_);
    d.view_start = g.start_read.empty() ? std::pair<std::uint64_t, std::uint64_t>{0, 0}
                                        : pixels_hash(picture_view(station.view_image())(g.start_read));
    d.segment = static_cast<int>(trace_.segments.size());
    // The copy keeps the counted rectangles in their order, so slots given to earlier ticks on
    // this picture still hold. current_ stays where it was, and later steps go on using the
    // original segment.
    trace_.segments.push_back(std::move(wider));
    return id;
}

// Records which picture the tick counted and which rectangle on it, as a slot in the list of its
// segment. The verdict is stored before tick_number grows, so its index is that of this tick: 2
// for the third.
void TuneRecorder::tick_done(const Station &station, long long m, long long last_frame, const char *verdict)
{
    // The verdicts and their ticks are kept whatever happened; the signals only while a tune
    // can re-run them.
    if (verdict)
        trace_.verdicts.push_back({static_cast<long long>(trace_.tick_number.size()), std::strcmp(verdict, "OK") == 0});
    trace_.tick_number.push_back(m);
    trace_.tick_last_frame.push_back(last_frame);
    if (!trace_.error.empty() || !trace_.unrunnable.empty())
        return;
    note_segment(station, false);
    const StationSignals now = station.cycle_signals();
    const std::uint32_t segment = static_cast<std::uint32_t>(current_);
    trace_.steps.push_back({CycleStep::Tick, now.cycle.check_on == 1, segment});
    trace_.tick_black.push_back(now.black_count);
    // While the filter is off the last filtered picture goes on being counted; -1 means that no
    // picture was.
    const int source = now.camera_open ? last_filtered_ : -1;
    trace_.tick_source.push_back(source);
    int slot = 0;
    if (source >= 0) {
        // What update() scanned: the dragged rectangle during a drag, else the start region.
        const StationDrag drag = station.drag();
        const Region counted = drag.active == 1 ? drag.bounds
                             : drag.active == 0 ? station.start_region()
                                                : Region{0, 0, 0, 0};
        int id = trace_.frame_distinct[static_cast<size_t>(source)];
        const auto same = [&](const Region &r) {
            return r.left == counted.left && r.top == counted.top && r.right == counted.right && r.bottom == counted.bottom;
        };
        TuneGeometry *g = &trace_.segments[static_cast<size_t>(trace_.distinct[static_cast<size_t>(id)].segment)].geometry;
        // Rectangles are listed once per segment: ticks that count A, B and A again get slots 0, 1
        // and 0.
        auto at = std::find_if(g->counts.begin(), g->counts.end(), same);
        if (at == g->counts.end()) {
            const cv::Rect inside =
                clipped_region(counted.left, counted.top, counted.right, counted.bottom, cv::Size(g->cols, g->rows));
            if (!inside.empty() && (inside & g->start_read) != inside) {
                // The dragged rectangle: the frame's picture is still the station's, and the
                // station analysed it on the image label's area, in which every dragged rectangle
                // lies (during a drag always, else when it analyses what the label shows).
                const StationWidgets widgets = station.widgets();
                const cv::Rect label = cv::Rect(0, 0, widgets.label_width, widgets.label_height);
                const bool drag_frame = trace_.distinct[static_cast<size_t>(id)].drag;
                const cv::Rect wider = g->start_read.empty() ? inside : (g->start_read | inside);
                if (source != static_cast<int>(trace_.frame_distinct.size()) - 1
                    || !(drag_frame || shown_area_is_analysed()) || (wider & label) != wider) {
                    fail("the tick after frame " + std::to_string(last_frame)
                         + " counted a dragged rectangle on a picture that the station did not make there");
                    // Also pushed on refusal, so that tick_count stays as long as tick_source.
                    trace_.tick_count.push_back(0);
                    return;
                }
                id = widen_read(station, source, wider);
                // widen_read appends to trace_.segments, which may move them all, so the pointer
                // and the iterator from before are no longer valid.
                g = &trace_.segments[static_cast<size_t>(trace_.distinct[static_cast<size_t>(id)].segment)].geometry;
                at = g->counts.end();
            }
        }
        // Taken before the push below, which may invalidate the iterator. For a rectangle not yet
        // listed it equals the size, the very slot it is about to get.
        slot = static_cast<int>(at - g->counts.begin());
        // The pixels of a judged picture are gone, so a rectangle that wasn't listed can't be
        // counted on it any more.
        if (at == g->counts.end() && trace_.stream && static_cast<size_t>(id) < trace_.stream->judged_distinct()) {
            fail("the tick after frame " + std::to_string(last_frame)
                 + " counted another rectangle on a picture judged before");
            trace_.tick_count.push_back(0);
            return;
        }
        if (at == g->counts.end()) {
            if (g->counts.size() >= static_cast<size_t>(max_counts))
                fail("the ticks after frame " + std::to_string(last_frame) + " counted more rectangles on one picture "
                     "than a tune re-runs");
            else
                g->counts.push_back(counted);
        }
    }
    trace_.tick_count.push_back(slot);
}
