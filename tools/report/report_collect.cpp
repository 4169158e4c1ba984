#include "tools/report/report_collect.h"

#include "cli/json_line.h"
#include "core/cycle.h"
#include "core/region_mask.h"
#include "core/search.h"
#include "core/session_format.h"
#include "core/threshold.h"

#include <QAbstractSlider>
#include <QDoubleSpinBox>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>

namespace {

constexpr size_t bad_frames_listed = 200;

// A wait value's hold in frames, as its channel counts it (a hold below 1 is 1).
int hold_of(int index, int setting)
{
    return std::max(1, setting / hold_divisor(index));
}

std::string part_file(const ReportCard &c, const char *what, const char *type = "png")
{
    char name[64];
    std::snprintf(name, sizeof name, "%s-%04d-%s.%s", c.judged ? "part" : "unjudged", c.number, what, type);
    return name;
}

bool same_image(const cv::Mat &a, const cv::Mat &b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    if (a.empty())
        return true;
    cv::Mat differ;
    cv::compare(a, b, differ, cv::CMP_NE);
    return cv::countNonZero(differ.reshape(1)) == 0;
}

} // namespace

ReportCollector::ReportCollector(ReportFolder &folder)
    : folder_(folder)
{
}

void ReportCollector::read_setup()
{
    set_up_ = true;
    const Station &station = *station_;
    setup_.width = station.camera_frame().cols;
    setup_.height = station.camera_frame().rows;
    const ConfigValues values = station.values();
    setup_.config.clear();
    for (int i = 0; i < ConfigValueCount; ++i)
        setup_.config.emplace_back(config_value_name(i), values[static_cast<size_t>(i)]);
    const StationWidgets widgets = station.widgets();
    const auto on_off = [](bool checked) { return std::string(checked ? "on" : "off"); };
    std::string choice = "none";
    switch (widgets.teach) {
    case TeachChoice::CheckRegion: choice = "check region"; break;
    case TeachChoice::MasterRegion: choice = "master image"; break;
    case TeachChoice::StartRegion: choice = "start region"; break;
    case TeachChoice::None: break;
    }
    setup_.widgets = {
        {"Show_Teach", on_off(widgets.show_teach)},
        {"teaching choice", choice},
        {"Show_Check", on_off(widgets.show_check)},
        {"Filter", on_off(widgets.filter)},
        {"match_mode", std::to_string(station.match_mode())},
    };
}

void ReportCollector::frame_done(const Station &station, long long index)
{
    station_ = station;
    const StationSignals now = station.cycle_signals();
    if (!set_up_)
        read_setup();
    name_pending_action();

    // Frames that did not decode never reached the station: its state stood still over them.
    std::vector<std::uint8_t> &bits = traces_.frames;
    const std::uint8_t before = bits.empty() ? frame_bits::pack(false, false, 0) : bits.back();
    if (index > static_cast<long long>(bits.size()))
        bits.resize(static_cast<size_t>(index), static_cast<std::uint8_t>((before & ~frame_bits::skipped) | frame_bits::skipped));
    const int state = now.cycle.state[2];
    const bool present = now.cycle.state[1] == 1;
    bits.push_back(frame_bits::pack(now.matched, present, state));

    // Told before a new part's pictures replace those of one that left with no card yet.
    const std::vector<TrackedPart> &parts = parts_.parts();
    const bool awaiting_card =
        !parts.empty() && parts.back().left >= 0 && !parts.back().judged() && closed_parts_ < parts.size();
    parts_.frame(index, present);
    const bool arrived = present && !present_;
    if (arrived) {
        arrived_ = index;
    } else if (!present && present_) {
        for (size_t c = open_card_; c < cards_.size(); ++c)
            cards_[c].left = index;
        open_card_ = cards_.size();
    }
    present_ = present;

    // The frame that took channel 2 to a verdict: the run it extended reached the hold.
    if ((state == 0 || state == 1) && state != seen_state_) {
        decision_.frame = index;
        decision_.state = state;
        decision_.run = (state == 1 ? seen_on_run_ : seen_off_run_) + 1;
        const ConfigValues values = station.values();
        decision_.hold = state == 1 ? hold_of(OkHold, values[OkHold]) : hold_of(NgHold, values[NgHold]);
    }
    seen_state_ = state;
    seen_on_run_ = now.cycle.runs[2].on_run;
    seen_off_run_ = now.cycle.runs[2].off_run;

    now_.matched = now.matched;
    now_.match[0] = now.match.left, now_.match[1] = now.match.top, now_.match[2] = now.match.right,
    now_.match[3] = now.match.bottom;
    const Region check = station.check_region(), start = station.start_region();
    now_.check[0] = check.left, now_.check[1] = check.top, now_.check[2] = check.right, now_.check[3] = check.bottom;
    now_.start[0] = start.left, now_.start[1] = start.top, now_.start[2] = start.right, now_.start[3] = start.bottom;
    const StationWidgets widgets = station.widgets();
    now_.checked = widgets.filter && widgets.show_check;
    now_.master = station.master_template();
    now_.black = now.black_count;
    now_.black_limit = traces_.limit.empty() ? 0 : traces_.limit.back();

    // The next tick counts a verdict only from this state: keep the frame's pictures then,
    // and skip the copies on the frames in between. A part's arrival is kept too, for its card
    // should it leave without a verdict, unless those of a part that left untold are still needed.
    kept_frame_ = -1;
    if (present && (state == 0 || state == 1) && now.cycle.verdict_armed == 1)
        keep_pictures(index);
    else if (arrived && !awaiting_card)
        keep_pictures(index);
}

void ReportCollector::tick_done(const Station &station, long long m, long long last_frame, const char *verdict)
{
    station_ = station;
    const StationSignals now = station.cycle_signals();
    if (m > static_cast<long long>(traces_.black.size()) + 1) {
        // Ticks that were not replayed (a session's deleted segments, or what came before the
        // piece replayed): their counts are not known, and the page draws nothing over them.
        traces_.black.resize(static_cast<size_t>(m - 1), unknown_sample);
        traces_.limit.resize(static_cast<size_t>(m - 1), unknown_sample);
    }
    if (session_ && static_cast<long long>(traces_.tick_ms.size()) < m - 1) {
        // Spread over the time they were missed in, so that the page knows where they lay.
        const long long last = traces_.tick_ms.empty() ? 0 : traces_.tick_ms.back();
        const long long missed = m - 1 - static_cast<long long>(traces_.tick_ms.size());
        for (long long j = 1; j <= missed; ++j)
            traces_.tick_ms.push_back(last + (event_ms_ - last) * j / (missed + 1));
    }
    if (session_)
        traces_.tick_ms.push_back(event_ms_);
    traces_.black.push_back(now.black_count);
    traces_.limit.push_back(
        static_cast<int>(std::min<long long>(INT32_MAX, presence_limit(station.values()[StartThreshold]))));
    parts_.tick(m, last_frame, verdict);
    take_closed_parts();
    if (verdict && card_wanted(verdicts_++))
        add_card(m, last_frame, verdict[0] == 'O');
    // main1() resets channel 2 while the station is empty or checking is off.
    seen_state_ = now.cycle.state[2];
    seen_on_run_ = now.cycle.runs[2].on_run;
    seen_off_run_ = now.cycle.runs[2].off_run;
}

namespace {

// The operator's names for the widgets a session logs.
std::string widget_label(const QString &widget)
{
    static const std::pair<const char *, const char *> names[] = {
        {widget_name::show_teach, "Show_Teach"},
        {widget_name::show_check, "Show_Check"},
        {widget_name::filter, "Filter"},
        {widget_name::teach_check, "choose the check region"},
        {widget_name::teach_master, "choose the master-image region"},
        {widget_name::teach_start, "choose the start region"},
        {widget_name::reset_counters, "Reset counters"},
        {widget_name::config_save, "Save the timing values"},
        {widget_name::unlock, "Unlock the alarm"},
    };
    for (const auto &n : names)
        if (widget == QLatin1String(n.first))
            return n.second;
    return widget.toStdString();
}

std::string value_text(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace

void ReportCollector::place_frames_through(long long frame, long long ms)
{
    // A frame number never runs ahead of the frames the station was handed.
    frame = std::min(frame, static_cast<long long>(traces_.frames.size()) - 1);
    if (frame <= placed_frame_)
        return;
    // Frames placed_frame_ + 1 .. frame were read after the event at event_ms_ and by `ms`.
    const long long from = placed_frame_, span = frame - placed_frame_;
    for (long long k = from + 1; k <= frame; ++k)
        traces_.frame_ms.push_back(event_ms_ + (ms - event_ms_) * (k - from) / span);
    placed_frame_ = frame;
}

void ReportCollector::name_pending_action()
{
    if (pending_start_ < 0)
        return;
    std::string &text = traces_.actions[static_cast<size_t>(pending_start_)].text;
    const int check_on = station_->cycle_signals().cycle.check_on;
    text = check_on == check_on_before_ ? "Start / Stop Check: no effect (the button was disabled)"
        : check_on                     ? "Start Check"
                                       : "Stop Check";
    pending_start_ = -1;
}

void ReportCollector::session_event(const Station &station, const SessionEvent &e)
{
    station_ = station;
    name_pending_action();
    session_ = true;
    const long long ms = std::max(event_ms_, e.ms);  // the session's clock never runs back
    place_frames_through(e.frame, ms);
    event_ms_ = ms;
    traces_.end_ms = ms;

    const QString &type = e.type;
    const QJsonObject &f = e.fields;
    const QString widget = f.value(QStringLiteral("widget")).toString();
    std::string key, text, from;
    if (type == QLatin1String("click")) {
        if (widget == QLatin1String(widget_name::start)) {
            pending_start_ = static_cast<long long>(traces_.actions.size());
            check_on_before_ = station.cycle_signals().cycle.check_on;
            text = "Start / Stop Check";
        } else if (widget == QLatin1String(widget_name::capture)) {
            const TeachChoice choice = station.widgets().teach;
            text = std::string("Capture_pic: teach the ")
                + (choice == TeachChoice::CheckRegion    ? "check region"
                       : choice == TeachChoice::MasterRegion ? "master image"
                       : choice == TeachChoice::StartRegion  ? "start region"
                                                             : "region chosen (none)");
        } else {
            text = widget_label(widget);
        }
    } else if (type == QLatin1String("slider") || type == QLatin1String("spin")) {
        // Merged with the same widget's changes that follow at once, from the value before the first.
        key = type.toStdString() + ":" + widget.toStdString();
        if (const QAbstractSlider *slider = station.slider(widget))
            from = std::to_string(slider->value());
        else if (const QDoubleSpinBox *spin = station.spin_box(widget))
            from = value_text(spin->value());
        text = value_text(f.value(QStringLiteral("value")).toDouble());
    } else if (type == QLatin1String("check")) {
        text = widget_label(widget) + (f.value(QStringLiteral("checked")).toBool() ? " on" : " off");
    } else if (type == QLatin1String("radio")) {
        text = widget_label(widget);
    } else if (type == QLatin1String("camera")) {
        const QString action = f.value(QStringLiteral("action")).toString();
        text = action == QLatin1String("open")
            ? (f.value(QStringLiteral("opened")).toBool() ? "Open camera" : "Open camera: it did not open")
            : action == QLatin1String("close") ? "Close camera"
                                               : "Camera lost";
    } else if (type == QLatin1String("master")) {
        text = f.value(QStringLiteral("image")).isNull() ? "the master image was removed"
                                                          : "the station read a new master image";
    } else if (type == QLatin1String("mouse")) {
        key = "mouse";
        const QString kind = f.value(QStringLiteral("type")).toString();
        if (kind != QLatin1String("move"))
            merge_key_.clear();  // a press or a double click begins an action of its own
        QPoint at(f.value(QStringLiteral("x")).toInt(), f.value(QStringLiteral("y")).toInt());
        at -= station.picture_origin();
        text = "(" + std::to_string(at.x()) + ", " + std::to_string(at.y()) + ")";
        from = text;
    } else {
        return;  // ticks and the recorder's own records
    }

    if (!key.empty() && key == merge_key_ && !traces_.actions.empty()) {
        ReportAction &last = traces_.actions.back();
        last.until_ms = ms;
        last.frame = e.frame;
        last.text = key == "mouse" ? "mouse on the picture " + merge_from_ + " \xe2\x86\x92 " + text
                                   : widget.toStdString() + ": " + merge_from_ + " \xe2\x86\x92 " + text;
        return;
    }
    merge_key_ = key;
    merge_from_ = from;
    if (key == "mouse")
        text = (f.value(QStringLiteral("type")).toString() == QLatin1String("double") ? "double click on the picture at "
                                                                                      : "mouse on the picture at ")
            + text;
    else if (!key.empty())
        text = widget.toStdString() + ": " + from + " \xe2\x86\x92 " + text;
    traces_.actions.push_back({ms, ms, e.frame, text});
}

void ReportCollector::set_verdict_seconds(const std::vector<double> &seconds)
{
    for (size_t i = 0; i < cards_.size() && i < seconds.size(); ++i) {
        cards_[i].time = seconds_text(seconds[i]);  // as the verdict line prints it
        cards_[i].seconds = seconds[i];
    }
}

void ReportCollector::bad_frame(long long index)
{
    ++setup_.bad_frames;
    if (setup_.bad_frame_list.size() < bad_frames_listed)
        setup_.bad_frame_list.push_back(index);
}

int ReportCollector::longest_run(long long from, long long to, bool matched) const
{
    int longest = 0, run = 0;
    const long long end = std::min<long long>(to, static_cast<long long>(traces_.frames.size()) - 1);
    for (long long k = std::max(0LL, from); k <= end; ++k) {
        const std::uint8_t b = traces_.frames[static_cast<size_t>(k)];
        if (b & frame_bits::skipped)
            continue;  // never fed to the channel: breaks no run
        run = ((b & frame_bits::matched) != 0) == matched ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

void ReportCollector::keep_pictures(long long index)
{
    kept_frame_ = index;
    const QImage &view_image = station_->view_image();
    pictures_frame_ = index;
    if (!view_image.isNull()) {
        const cv::Mat header(view_image.height(), view_image.width(), CV_8UC3,
                             const_cast<uchar *>(view_image.constBits()), static_cast<size_t>(view_image.bytesPerLine()));
        header.copyTo(view_);  // into the same buffer, time after time
    } else {
        view_.release();
    }
    station_->camera_frame().copyTo(frame_);
    whole_ = whole_frame_is_analysed();
    pieces_ = analysed_pieces();
    limits_ = station_->sliders();
    kept_ = now_;
    read_search();
}

cv::Mat ReportCollector::whole_picture() const
{
    // The replay makes the mask only where the station reads it. The card shows the whole
    // picture: the pass's own pixels where it made them and every rectangle it drew, the rest
    // made from the same frame by the same mask step with the same limits.
    if (whole_ || frame_.size() != view_.size() || frame_.type() != CV_8UC3)
        return view_;
    cv::Mat filtered, hsv, mask;
    QImage made;
    make_mask(frame_, limits_,
              filtered, hsv, mask, made);
    if (made.isNull() || made.width() != view_.cols || made.height() != view_.rows)
        return view_;
    cv::Mat picture = cv::Mat(made.height(), made.width(), CV_8UC3, const_cast<uchar *>(made.constBits()),
                              static_cast<size_t>(made.bytesPerLine()))
                          .clone();
    cv::Mat black, white, drawn;
    cv::inRange(view_, cv::Scalar(0, 0, 0), cv::Scalar(0, 0, 0), black);
    cv::inRange(view_, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
    cv::bitwise_not(black | white, drawn);
    view_.copyTo(picture, drawn);
    const cv::Rect all(0, 0, view_.cols, view_.rows);
    for (const cv::Rect &piece : pieces_)
        view_(piece & all).copyTo(picture(piece & all));
    return picture;
}

// Scaled down to the thumbnail width as the station's picture is.
static cv::Mat thumbnail(const cv::Mat &picture)
{
    if (picture.cols <= ReportCollector::thumbnail_width)
        return picture;
    cv::Mat thumb;
    const int h = std::max(1, static_cast<int>(std::lround(double(picture.rows) * ReportCollector::thumbnail_width / picture.cols)));
    cv::resize(picture, thumb, cv::Size(ReportCollector::thumbnail_width, h), 0, 0, cv::INTER_AREA);
    return thumb;
}

void ReportCollector::write_camera_picture(ReportCard &c)
{
    // What the part really looked like: the frame the camera gave, before the mask.
    if (frame_.empty() || frame_.type() != CV_8UC3)
        return;
    cv::Mat rgb;
    cv::cvtColor(frame_, rgb, cv::COLOR_BGR2RGB);
    const cv::Mat thumb = thumbnail(rgb);
    c.camera = {part_file(c, "camera", "jpg"), thumb.cols, thumb.rows};
    folder_.write_jpeg(c.camera.file, thumb);
}

void ReportCollector::read_search()
{
    const int match_mode = station_->match_mode();
    const cv::Mat &search_image = station_->search_image(), &match_result = station_->match_result();
    // The pass leaves the searched pixels and the normalised result in the module state; the
    // check decides on the result's greatest value alone, so a value a hair below 1 fails.
    // Whether this pass searched at all is asked of the same search on the kept picture.
    kept_.searched = false;
    if (!kept_.checked || view_.empty())
        return;
    cv::Mat search, result;
    if (!search_master(view_, {kept_.check[0], kept_.check[1], kept_.check[2], kept_.check[3]}, kept_.master, match_mode,
                       search, result)
             .searched
        || search_image.empty() || match_result.empty())
        return;
    cv::Mat raw;
    try {
        cv::matchTemplate(search_image, kept_.master, raw, match_mode);
    } catch (const cv::Exception &) {
        return;
    }
    double least = 0, greatest = 0;
    cv::minMaxLoc(raw, &least, &greatest);
    kept_.raw_best = match_mode == cv::TM_SQDIFF || match_mode == cv::TM_SQDIFF_NORMED ? least : greatest;
    cv::minMaxLoc(match_result, nullptr, &kept_.normalised_max);
    kept_.searched = true;
}

void ReportCollector::add_card(long long m, long long frame, bool ok)
{
    // Kept at the verdict frame; should a verdict come from a state that frame did not show
    // (nothing in a replay does that), the picture is still that frame's: no pass ran since.
    if (kept_frame_ != frame)
        keep_pictures(frame);
    ReportCard c;
    c.number = verdicts_;
    c.ok = ok;
    c.frame = frame;
    c.tick = m;
    c.arrived = present_ ? arrived_ : -1;
    c.black_count = station_->cycle_signals().black_count;
    c.black_limit = traces_.limit.back();
    if (decision_.frame >= 0 && decision_.state == (ok ? 1 : 0)) {
        c.decided = decision_.frame;
        c.run = decision_.run;
        c.hold = decision_.hold;
        c.other_run = longest_run(c.arrived, c.decided - c.run, !ok);
    }
    c.other_hold = ok ? hold_of(NgHold, station_->values()[NgHold]) : hold_of(OkHold, station_->values()[OkHold]);
    write_pictures(c);
    cards_.push_back(std::move(c));
}

void ReportCollector::add_unjudged_card(const TrackedPart &part, size_t index)
{
    ReportCard c;
    c.judged = false;
    c.number = ++unjudged_cards_;
    c.part = static_cast<int>(index) + 1;
    c.arrived = part.arrived;
    c.left = part.left;
    // Why no verdict came: the longest run of each kind while the part was there.
    const long long last = part.left >= 0 ? part.left : static_cast<long long>(traces_.frames.size()) - 1;
    c.run = longest_run(part.arrived, last, true);
    c.hold = hold_of(OkHold, station_->values()[OkHold]);
    c.other_run = longest_run(part.arrived, last, false);
    c.other_hold = hold_of(NgHold, station_->values()[NgHold]);
    // The pictures kept while it was there, if a later part has not taken their place.
    if (pictures_frame_ >= part.arrived && pictures_frame_ <= last) {
        c.frame = pictures_frame_;
        c.black_count = kept_.black;
        c.black_limit = kept_.black_limit;
        write_pictures(c);
    } else {
        c.frame = part.arrived;
    }
    cards_.push_back(std::move(c));
}

void ReportCollector::write_pictures(ReportCard &c)
{
    const cv::Mat view = whole_picture();
    const FrameState &k = kept_;
    c.matched = k.matched;
    c.match_x1 = k.match[0], c.match_y1 = k.match[1], c.match_x2 = k.match[2], c.match_y2 = k.match[3];
    c.check_left = k.check[0], c.check_top = k.check[1];
    std::copy(k.check, k.check + 4, c.region);
    std::copy(k.start, k.start + 4, c.start_region);
    c.mode = station_->match_mode();
    c.searched = k.searched;
    c.normalised_max = k.normalised_max;
    c.raw_best = k.raw_best;

    if (!view.empty()) {
        // The station's picture as it drew it, scaled down to the thumbnail width.
        const cv::Mat thumb = thumbnail(view);
        c.view = {part_file(c, "view"), thumb.cols, thumb.rows};
        c.picture_width = view.cols;
        c.picture_height = view.rows;
        folder_.write_png(c.view.file, thumb);
        write_camera_picture(c);

        // The searched pixels, the station's way: the check region when it is wider or higher
        // than 5 pixels, else the whole picture.
        const long long w = static_cast<long long>(k.check[2]) - k.check[0], h = static_cast<long long>(k.check[3]) - k.check[1];
        cv::Rect region(0, 0, view.cols, view.rows);
        c.whole_picture = !restricts_search({k.check[0], k.check[1], k.check[2], k.check[3]});
        if (!c.whole_picture && w > 0 && h > 0 && w < INT32_MAX && h < INT32_MAX)
            region = cv::Rect(k.check[0], k.check[1], static_cast<int>(w), static_cast<int>(h)) & region;
        else if (!c.whole_picture)
            region = cv::Rect();
        if (!c.whole_picture) {
            // The match corners are picture coordinates here; searching the whole picture, the
            // station still shifted them by the region's corner.
            c.check_left = region.x;
            c.check_top = region.y;
        }
        if (region.area() > 0) {
            c.zoom = std::clamp(thumbnail_width / region.width, 1, 4);
            cv::Mat zoomed;
            if (region.width > thumbnail_width)
                cv::resize(view(region), zoomed,
                           cv::Size(thumbnail_width, std::max(1, region.height * thumbnail_width / region.width)), 0, 0,
                           cv::INTER_AREA);
            else
                cv::resize(view(region), zoomed, cv::Size(), c.zoom, c.zoom, cv::INTER_NEAREST);
            c.check = {part_file(c, "check"), zoomed.cols, zoomed.rows};
            c.region_width = region.width;
            c.region_height = region.height;
            folder_.write_png(c.check.file, zoomed);
        }
    }

    if (!k.master.empty()) {
        // One picture per master image: written again only when the station's master changed.
        if (master_file_.empty() || !same_image(k.master, written_master_)) {
            k.master.copyTo(written_master_);
            char name[64];
            std::snprintf(name, sizeof name, "master-%d.png", ++masters_);
            master_file_ = name;
            cv::Mat zoomed;
            cv::resize(k.master, zoomed, cv::Size(), c.zoom, c.zoom, cv::INTER_NEAREST);
            folder_.write_png(master_file_, zoomed);
        }
        c.master = {master_file_, k.master.cols * c.zoom, k.master.rows * c.zoom};
    }
}

void ReportCollector::take_closed_parts()
{
    for (const size_t i : parts_.take_closed()) {
        closed_parts_ = i + 1;
        if (parts_.parts()[i].unjudged() && (only_part_ <= 0 || static_cast<long long>(i) + 1 == only_part_))
            add_unjudged_card(parts_.parts()[i], i);
    }
}

bool ReportCollector::card_wanted(int verdict_index) const
{
    if (only_part_ <= 0)
        return true;
    const std::vector<TrackedPart> &parts = parts_.parts();
    for (size_t i = parts.size(); i-- > 0;)
        if (parts[i].verdict_index == verdict_index)
            return static_cast<long long>(i) + 1 == only_part_;
    return false;
}

void ReportCollector::finish()
{
    parts_.finish();
    take_closed_parts();
}

bool ReportCollector::write(ReportSummary summary, std::string &error)
{
    finish();
    // Each card knows its part by arrival (a session's own number where one is given), and with
    // --expect whether it was judged as expected. The cards are found first: an unjudged card
    // is known by its place among the parts until then.
    const std::vector<TrackedPart> &parts = parts_.parts();
    std::vector<ReportCard *> card_of(parts.size(), nullptr);
    for (size_t i = 0; i < parts.size(); ++i)
        for (ReportCard &c : cards_)
            if (parts[i].judged() ? c.judged && c.number == parts[i].verdict_index + 1
                                  : !c.judged && c.part == static_cast<int>(i) + 1)
                card_of[i] = &c;
    for (size_t i = 0; i < parts.size(); ++i) {
        const TrackedPart &p = parts[i];
        const long long number = numbers_ && i < numbers_->size() ? (*numbers_)[i] : static_cast<long long>(i) + 1;
        ReportCard *card = card_of[i];
        if (!card)
            continue;
        card->part = static_cast<int>(number);
        if (!expected_)
            continue;
        const bool have_expected = i < expected_->size(), expected = have_expected && (*expected_)[i];
        if (have_expected)
            card->expected = expected ? "OK" : "NG";
        card->wrong = judged_otherwise(p, have_expected ? &expected : nullptr);
    }
    // In the order the parts arrived (the verdict lines' order among the judged ones).
    std::stable_sort(cards_.begin(), cards_.end(), [](const ReportCard &a, const ReportCard &b) { return a.part < b.part; });
    summary.width = setup_.width;
    summary.height = setup_.height;
    summary.config = setup_.config;
    summary.widgets = setup_.widgets;
    summary.bad_frames = std::max(summary.bad_frames, setup_.bad_frames);
    summary.bad_frame_list = setup_.bad_frame_list;
    // Frames skipped at the very end never reached frame_done.
    if (summary.frames > static_cast<long long>(traces_.frames.size()) && !traces_.frames.empty())
        traces_.frames.resize(static_cast<size_t>(summary.frames),
                               static_cast<std::uint8_t>(traces_.frames.back() | frame_bits::skipped));
    if (!folder_.write_error().empty()) {
        error = folder_.write_error();
        return false;
    }
    return folder_.write_page(report_page(summary, traces_, cards_), error);
}
