/*
 * Builds the replay report as one HTML string, with its styles, script and timeline drawing inside
 * it. report_page sets the order of the page and hands the growing string to helpers that append
 * their section; the helpers return nothing, so the order of the calls is the order on the page.
 * ReportTimes turns frame and tick numbers into seconds, from a session's recorded clock where
 * there is one and from a steady rate otherwise, and cards and timeline both take their times from
 * it. column_ranges squeezes per-frame and per-tick samples into one range per drawn column, which
 * timeline_svg then turns into rectangles and paths. Marks, cards and the page script find each
 * other through the ids that card_id makes.
 */
#include "tools/report/report_html.h"

#include "core/cycle.h"
#include "tools/replay/replay_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// The plot area of the timeline, in SVG units: lanes are drawn from x = plot_left.
constexpr double plot_left = 120;
// A time t of a replay of length span lies at x = 120 + t / span * 1200. timeline_svg adds 10
// units on the right, so the drawing is 1330 units wide whatever the length.
constexpr double plot_width = 1200;

std::string number(double v, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

std::string integer(long long v)
{
    return std::to_string(v);
}

// Falls back to 30 when either half of the fraction is zero or negative, so the result is above
// zero and callers may divide by it. 30000/1001 gives about 29.97.
double frames_per_second(const ReportSummary &s)
{
    return s.rate_den > 0 && s.rate_num > 0 ? double(s.rate_num) / double(s.rate_den) : 30.0;
}

// Rounds down at each step, so a time never shows as later than it is. 3725.48 with tenths splits
// into 1 h, 62 % 60 = 2 min and 5 s, and prints "1:02:05.4"; 75 has no hour and prints "1:15".
std::string clock_text(double seconds, bool tenths)
{
    const long long whole = static_cast<long long>(std::floor(seconds));
    const long long h = whole / 3600, m = whole / 60 % 60, sec = whole % 60;
    char text[64];
    if (h > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, sec);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", m, sec);
    std::string out = text;
    if (tenths)
        out += "." + integer(static_cast<long long>(std::floor((seconds - double(whole)) * 10)));
    return out;
}

// A whole rate prints plainly, as "25 frames/s". Other rates show the quotient and the exact
// fraction, as "29.970 frames/s (30000/1001)", because the rounded quotient alone would not tell
// 29.97 from 30000/1001.
std::string rate_text(const ReportSummary &s)
{
    if (s.rate_den == 1)
        return integer(s.rate_num) + " frames/s";
    return number(frames_per_second(s), 3) + " frames/s (" + integer(s.rate_num) + "/" + integer(s.rate_den) + ")";
}

// A session's clock counts milliseconds: its times are given to the millisecond, as its verdict
// lines give them.
std::string seconds_text(double seconds, const ReportTimes &times)
{
    // 12.3456 becomes "12.346" for a session and "12.35" for footage.
    return number(seconds, times.session() ? 3 : 2);
}

// Frame 90 of footage at 30 frames/s gives "frame 90 (3.00 s)".
std::string frame_at(long long frame, const ReportTimes &times)
{
    return "frame " + integer(frame) + " (" + seconds_text(times.frame(frame), times) + " s)";
}

// Runs of columns in the same state (0 off, 1 on in every sample, 2 on in some) as rectangles.
void binary_lane(std::string &svg, const std::vector<ColumnRange> &columns, double y, double height,
                 const char *css_class)
{
    // Divides by the number of columns, so the list must not be empty; column_ranges returns at
    // least one column.
    const double width = plot_width / double(columns.size());
    int state = 0;
    size_t begin = 0;
    // Closes the run that covers columns begin up to, but not including, end. Runs of state 0 draw
    // nothing and let the lane's background show. Column states 0, 1, 1, 2 give one rectangle two
    // columns wide from column 1 and one "mixed" rectangle over column 3.
    const auto flush = [&](size_t end) {
        if (state == 0 || end == begin)
            return;
        svg += "<rect class=\"" + std::string(css_class) + (state == 2 ? " mixed" : "") + "\" x=\""
            + number(plot_left + double(begin) * width, 2) + "\" y=\"" + number(y) + "\" width=\""
            + number(double(end - begin) * width, 2) + "\" height=\"" + number(height) + "\"/>";
    };
    for (size_t c = 0; c < columns.size(); ++c) {
        const ColumnRange &r = columns[c];
        // Samples of both 0 and 1 in one column leave min 0 and max 1, which passes neither of the
        // first two tests and so becomes state 2.
        const int now = r.max <= 0 ? 0 : r.min >= 1 ? 1 : 2;
        if (now != state) {
            flush(c);
            state = now;
            begin = c;
        }
    }
    // No change of state follows the last run, so it has to be closed here or a lane that is on at
    // its right edge would lose its end.
    flush(columns.size());
}

// Serves two places in timeline_svg: finding the columns that lie wholly in skipped frames, and
// drawing the lane of skipped frames.
int skipped_bit(std::uint8_t b)
{
    return (b & frame_bits::skipped) ? 1 : 0;
}

// With `unknown_skipped`, a skipped frame shows nothing: the station's state over it is not
// known (a session's deleted segments), where over footage's undecoded frames it stood still.
std::vector<int> lane_of(const std::vector<std::uint8_t> &frames, int (*pick)(std::uint8_t), bool unknown_skipped = false)
{
    // Keeps one entry per frame at the frame's own index, because the caller turns that index back
    // into a time. A blanked frame therefore becomes 0 and is not left out; leaving it out would
    // shift all later frames to the left.
    std::vector<int> lane(frames.size());
    std::transform(frames.begin(), frames.end(), lane.begin(), [&](std::uint8_t b) {
        return unknown_skipped && (b & frame_bits::skipped) ? 0 : pick(b);
    });
    return lane;
}

// The style anchors the text at its end and centres it on y, so a label finishes 8 units left of
// the plot, and y is the middle of the lane, not its baseline.
void lane_label(std::string &svg, double y, const std::string &text)
{
    svg += "<text class=\"label\" x=\"" + number(plot_left - 8) + "\" y=\"" + number(y) + "\">" + html_escape(text)
        + "</text>";
}

// A step between time labels that gives about eight of them.
double label_step(double span)
{
    // The list must stay in rising order, because the first step that gives ten or fewer intervals
    // is taken. A span of 95 s would need 19 intervals of 5 s, so it gets the 10 s step with 9.5.
    static const double steps[] = {0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 14400};
    for (const double s : steps)
        if (span / s <= 10)
            return s;
    // Reached only for spans above 144000 s (40 hours), where the step becomes a whole number of
    // hours: 200000 s gives 5.56 h, rounded up to 6 h.
    return std::ceil(span / 10 / 3600) * 3600;
}

// The class names and ids here are the ones the builders below write and the script toggles, so a
// rename has to be made in all of them. Everything between the raw string's delimiters goes into
// the page, C++ comments included. The scroll-margin-top values keep a card that is jumped to
// clear of the sticky bar at the top.
const char page_style[] = R"css(
:root { --ok: #1a8a2a; --ng: #d21f1f; --ink: #1d232b; --muted: #5b6673; --line: #d5dbe2; }
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.4 system-ui, "DejaVu Sans", Arial, sans-serif; color: var(--ink); background: #f3f5f7; }
header.top { background: #1d232b; color: #fff; padding: 14px 24px; }
header.top h1 { margin: 0; font-size: 20px; font-weight: 600; }
header.top .footage { font-family: ui-monospace, "DejaVu Sans Mono", monospace; color: #cfd6de; word-break: break-all; }
main { padding: 16px 24px 40px; }
section.block { background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: 12px 16px; margin-bottom: 16px; }
h2 { font-size: 16px; margin: 0 0 10px; }
.facts { display: flex; flex-wrap: wrap; gap: 8px 28px; margin: 0; }
.facts div { min-width: 120px; }
.facts dt { color: var(--muted); font-size: 12px; }
.facts dd { margin: 0; font-weight: 600; }
.count-ok { color: var(--ok); } .count-ng { color: var(--ng); }
table.values { border-collapse: collapse; font-size: 13px; margin: 6px 12px 0 0; display: inline-table; vertical-align: top; }
table.values th, table.values td { border: 1px solid var(--line); padding: 2px 8px; text-align: left; }
table.values th { background: #f3f5f7; font-weight: normal; font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
table.values td { text-align: right; font-variant-numeric: tabular-nums; }
#timeline { width: 100%; height: auto; display: block; }
#timeline .label { font-size: 12px; text-anchor: end; fill: var(--muted); dominant-baseline: middle; }
#timeline .axis { font-size: 11px; text-anchor: middle; fill: var(--muted); }
#timeline .grid { stroke: #eef1f4; stroke-width: 1; }
#timeline .black { stroke: #30343a; fill: none; }
#timeline .limit { stroke: #e08a00; stroke-dasharray: 6 4; fill: none; stroke-width: 1.5; }
#timeline .match { fill: #2f9e44; } #timeline .present { fill: #3b6fd8; }
#timeline .ok { fill: var(--ok); } #timeline .ng { fill: var(--ng); } #timeline .skipped { fill: #8a5a00; }
#timeline .mixed { opacity: 0.45; }
#timeline .lane-bg { fill: #f6f7f9; }
#timeline a.mark path { stroke: #fff; stroke-width: 0.8; cursor: pointer; }
#timeline a.mark.ok path { fill: var(--ok); } #timeline a.mark.ng path { fill: var(--ng); }
#timeline a.mark.unjudged path { fill: #b07800; } #timeline a.mark.wrong path { stroke: #000; stroke-width: 1.5; }
#timeline a.mark:hover path { stroke: #000; }
table.windows { border-collapse: collapse; font-size: 13px; }
table.windows th, table.windows td { border-bottom: 1px solid var(--line); padding: 3px 10px; text-align: right; font-variant-numeric: tabular-nums; }
table.windows th:first-child, table.windows td:first-child { text-align: left; font-family: ui-monospace, "DejaVu Sans Mono", monospace; }
table.windows td.span { width: 320px; text-align: left; }
.span .range { position: relative; height: 12px; background: #eef1f4; border-radius: 2px; }
.span .window { position: absolute; top: 0; bottom: 0; background: #8fc79a; }
.span .value { position: absolute; top: -3px; bottom: -3px; width: 2px; margin-left: -1px; background: var(--ink); }
tr.wrong td { color: var(--ng); }
.legend { font-size: 12px; color: var(--muted); margin-top: 6px; }
.bar { position: sticky; top: 0; z-index: 2; background: #f3f5f7; padding: 8px 0; display: flex; gap: 18px; align-items: center; }
.bar label { font-weight: 600; cursor: pointer; }
#filmstrip { display: flex; flex-direction: column; gap: 12px; }
#ok-parts summary { font-weight: 600; cursor: pointer; }
#ok-parts p { columns: 8em; column-gap: 14px; font-size: 12px; line-height: 1.5; margin: 8px 0 0; }
#ok-parts span { display: block; white-space: nowrap; scroll-margin-top: 60px; }
#ok-parts span:target { background: #dfe9fb; }
.part { background: #fff; border: 1px solid var(--line); border-left: 6px solid var(--ok); border-radius: 6px; padding: 10px 14px; scroll-margin-top: 60px; }
.part.ng { border-color: #f1a3a3; border-left-color: var(--ng); background: #fff5f5; }
.part.focus { outline: 3px solid #3b6fd8; }
.part.unjudged { border-color: #e2c07a; border-left-color: #b07800; background: #fffaf0; }
.part.unjudged .verdict { color: #b07800; }
.part.wrong { outline: 3px dashed var(--ng); outline-offset: -3px; }
.wrong-badge { color: #fff; background: #7a0b0b; padding: 1px 8px; border-radius: 4px; font-weight: 700; }
.part > header { display: flex; gap: 14px; align-items: baseline; margin-bottom: 8px; }
.part .n { color: var(--muted); font-weight: 600; }
.part .verdict { font-size: 22px; font-weight: 800; letter-spacing: 1px; color: var(--ok); }
.part.ng .verdict { color: #fff; background: var(--ng); padding: 0 10px; border-radius: 4px; }
.pics { display: flex; flex-wrap: wrap; gap: 12px; align-items: flex-start; }
figure { margin: 0; }
figure img { display: block; border: 1px solid var(--line); image-rendering: pixelated; max-width: 100%; height: auto; }
figcaption { font-size: 12px; color: var(--muted); margin-top: 3px; max-width: 500px; }
.zoomed { position: relative; display: inline-block; }
.zoomed svg { position: absolute; left: 1px; top: 1px; width: calc(100% - 2px); height: calc(100% - 2px); }
.zoomed svg rect { fill: none; stroke: #00b7ff; stroke-width: 1.5; stroke-dasharray: 4 3; vector-effect: non-scaling-stroke; }
.zoomed svg rect.check-region { stroke: #ff2bd6; stroke-width: 2; stroke-dasharray: none; }
.zoomed svg rect.start-region { stroke: #ff9d00; stroke-width: 2; stroke-dasharray: none; }
.key-check { color: #d1009f; font-weight: 600; } .key-start { color: #c46f00; font-weight: 600; }
section.inexact { border: 2px solid var(--ng); background: #fff5f5; }
section.inexact h2 { color: var(--ng); }
section.inexact p { margin: 4px 0; }
#timeline .exact-end { stroke: var(--ng); stroke-width: 2; stroke-dasharray: 3 3; }
#timeline .exact-end-label { font-size: 11px; fill: var(--ng); text-anchor: start; }
#timeline .action rect { fill: #7048c8; } #timeline .action:hover rect { fill: #000; }
.part dl { display: grid; grid-template-columns: max-content 1fr; gap: 2px 14px; margin: 10px 0 0; font-size: 13px; }
.part dt { color: var(--muted); } .part dd { margin: 0; }
.none { color: var(--muted); font-style: italic; }
footer { color: var(--muted); font-size: 12px; padding: 0 24px 24px; }
)css";

// Behaviour only: the cards and the timeline are in the page as written.
const char page_script[] = R"js(
(function () {
  var box = document.getElementById('ng-only');
  var cards = Array.prototype.slice.call(document.querySelectorAll('#filmstrip .part'));
  var shown = document.getElementById('shown');
  function apply() {
    var n = 0;
    cards.forEach(function (card) {
      card.hidden = box.checked && card.getAttribute('data-verdict') === 'OK';
      if (!card.hidden) n++;
    });
    shown.textContent = n + ' of ' + cards.length + ' parts shown';
  }
  box.addEventListener('change', apply);
  if (location.hash === '#ng') box.checked = true;
  apply();
  var focused = null;
  document.getElementById('timeline').addEventListener('click', function (event) {
    var mark = event.target.closest ? event.target.closest('a.mark') : null;
    if (!mark) return;
    var card = document.getElementById((mark.getAttribute('href') || '').slice(1));
    if (!card) return;
    event.preventDefault();
    if (card.hidden) { box.checked = false; apply(); }
    if (focused) focused.classList.remove('focus');
    focused = card;
    card.classList.add('focus');
    card.scrollIntoView({block: 'center'});
    if (history.replaceState) history.replaceState(null, '', '#' + card.id);
  });
  document.documentElement.setAttribute('data-ready', '1');
})();
)js";

// First in the page, so that it sees the errors of every later script, its own last.
const char error_catcher[] =
    "<script>window.addEventListener('error',function(e){var h=document.documentElement;"
    "h.setAttribute('data-script-errors',(h.getAttribute('data-script-errors')||'')+(e.message||'error')+'\\n');});"
    "</script>";

// Width and height are given so that the browser keeps the room free before a lazy picture loads;
// without them the page would grow while loading and a jump to a card would end in the wrong
// place. Both strings are escaped here, so callers pass them plain.
void picture(std::string &out, const ReportPicture &p, const std::string &alt)
{
    out += "<img src=\"" + html_escape(p.file) + "\" width=\"" + integer(p.width) + "\" height=\"" + integer(p.height)
        + "\" alt=\"" + html_escape(alt) + "\" loading=\"lazy\">";
}

// The time the verdict line gives.
std::string card_time_text(const ReportCard &c)
{
    // A card that brings its own time text keeps it; otherwise the text is made from the tick
    // number.
    return c.time.empty() ? tick_time_text(c.tick) : c.time;
}

// The check and start regions in force, over the station's picture scaled to the thumbnail.
std::string region_overlay(const ReportCard &c)
{
    // The two corners of a region may come in either order. {200, 50, 100, 80} becomes x 100, y
    // 50, width 100, height 30; a negative width would make the rectangle invalid in SVG. The
    // subtraction is done in long long, so corners far apart cannot overflow int.
    const auto rect = [](const int (&r)[4], const char *css) {
        const int x = std::min(r[0], r[2]), y = std::min(r[1], r[3]);
        const long long w = std::llabs(static_cast<long long>(r[2]) - r[0]), h = std::llabs(static_cast<long long>(r[3]) - r[1]);
        return "<rect class=\"" + std::string(css) + "\" x=\"" + integer(x) + "\" y=\"" + integer(y) + "\" width=\""
            + integer(w) + "\" height=\"" + integer(h) + "\"/>";
    };
    // The viewBox is the station picture's own size and is stretched over the thumbnail without
    // keeping its aspect, so region coordinates go in unscaled and still fit when the browser
    // shrinks the picture.
    return "<svg viewBox=\"0 0 " + integer(c.picture_width) + " " + integer(c.picture_height)
        + "\" preserveAspectRatio=\"none\" aria-hidden=\"true\">" + rect(c.region, "check-region")
        + rect(c.start_region, "start-region") + "</svg>";
}

const char *mode_name(int mode)
{
    // The position in the list is the value of OpenCV's template matching mode, 0 to 5, so the
    // order must not change.
    static const char *const names[] = {"TM_SQDIFF", "TM_SQDIFF_NORMED", "TM_CCORR", "TM_CCORR_NORMED", "TM_CCOEFF",
                                        "TM_CCOEFF_NORMED"};
    return mode >= 0 && mode < 6 ? names[mode] : "unknown mode";
}

std::string search_text(const ReportCard &c)
{
    // Without a search at this frame there are no scores to show, so this returns before any score
    // field is read.
    if (!c.searched)
        return "<span class=\"none\">the search did not run at this frame (judged as no match)</span>";
    // Nine significant digits keep 0.99999994, the greatest float below 1, apart from 1; with six
    // it would print as "1" beside the words that say a match needs exactly 1.
    char normalised[64], raw[64];
    // Enough digits that a value just short of 1 never prints as 1.
    std::snprintf(normalised, sizeof normalised, "%.9g", c.normalised_max);
    std::snprintf(raw, sizeof raw, "%.9g", c.raw_best);
    // The comparison with 1.0 is exact, with no tolerance, in line with the rule the text states.
    // Modes 0 and 1 are the squared-difference ones, where a smaller score is a better fit; in the
    // others a greater one is.
    return std::string("greatest normalised value ") + normalised
        + (c.normalised_max == 1.0 ? " (exactly 1: a match)" : " (a match needs exactly 1)") + "; raw best score " + raw
        + " (" + mode_name(c.mode) + ", " + (c.mode <= 1 ? "least" : "greatest") + " is best)";
}

// The prefix keeps a judged and an unjudged part with the same number from sharing an id. The
// card, its short line on a compact page and its mark on the timeline all have to take the id from
// here, or the links break.
std::string card_id(const ReportCard &c)
{
    return (c.judged ? "part-" : "unjudged-") + integer(c.number);
}

// Appends one card in three layers: data attributes for scripts, the header and pictures for the
// eye, and a list that explains the verdict. Anything not known is left out or replaced by a short
// note, so a card with few fields filled is still whole HTML.
void card_html(std::string &out, const ReportCard &c, const ReportTimes &times)
{
    // The page script hides a card only when data-verdict is exactly "OK", so an unjudged card,
    // which gets "none", stays in view when the box is ticked.
    const std::string verdict = !c.judged ? "none" : c.ok ? "OK" : "NG";
    out += "<section class=\"part " + std::string(!c.judged ? "unjudged" : c.ok ? "ok" : "ng") + (c.wrong ? " wrong" : "")
        + "\" id=\"" + card_id(c) + "\" data-verdict=\"" + verdict + "\" data-frame=\"" + integer(c.frame) + "\"";
    if (c.judged)
        out += " data-time=\"" + card_time_text(c) + "\"";
    // Zero or less means the part has no number by arrival; the header below uses the same test.
    // In the same way an empty text or a negative frame number leaves its attributes out, so a
    // reader of the page can tell "not known" from a real value such as frame 0.
    if (c.part > 0)
        out += " data-part=\"" + integer(c.part) + "\"";
    if (!c.expected.empty())
        out += " data-expected=\"" + c.expected + "\"";
    if (c.arrived >= 0)
        out += " data-arrived=\"" + integer(c.arrived) + "\" data-arrived-time=\"" + seconds_text(times.frame(c.arrived), times) + "\"";
    if (c.left >= 0)
        out += " data-left=\"" + integer(c.left) + "\" data-left-time=\"" + seconds_text(times.frame(c.left), times) + "\"";
    out += ">";
    out += "<header><span class=\"n\">" + (c.judged ? "#" + integer(c.number) : std::string()) + "</span>";
    if (c.judged)
        out += "<span class=\"verdict\">" + verdict + "</span><span>counted at " + card_time_text(c) + " s, after frame "
            + integer(c.frame) + "</span>";
    else
        out += "<span class=\"verdict\">no verdict</span><span>arrived and left without a verdict counted</span>";
    if (c.part > 0)
        out += "<span class=\"n\">part " + integer(c.part) + " by arrival</span>";
    // An empty expected verdict on a wrong card means that no part was expected there at all, so
    // it is worded that way instead of leaving a blank.
    if (c.wrong)
        out += "<span class=\"wrong-badge\">judged wrong: expected " + (c.expected.empty() ? std::string("no part") : c.expected)
            + "</span>";
    out += "</header><div class=\"pics\">";

    // An empty file name stands for a picture that is not there. Its figure is then left out
    // whole, since an img without a file would show as broken.
    if (!c.view.file.empty()) {
        out += "<figure><div class=\"zoomed\">";
        picture(out, c.view, "the station's picture at frame " + integer(c.frame));
        // The overlay has to be inside the "zoomed" div that holds the picture, because the style
        // places it absolutely against that div.
        out += region_overlay(c) + "</div><figcaption>The station's picture at frame " + integer(c.frame)
            + ", as it drew it; <span class=\"key-check\">check region</span> and <span class=\"key-start\">start "
              "region</span> in force</figcaption></figure>";
    }
    if (!c.camera.file.empty()) {
        out += "<figure>";
        picture(out, c.camera, "the camera's picture at frame " + integer(c.frame));
        out += "<figcaption>The camera's own picture at frame " + integer(c.frame) + "</figcaption></figure>";
    }
    // The match corners count from the corner of the whole picture, so the region's left and top
    // are taken off them: match_x1 340 with check_left 300 draws at x 40. The viewBox is the
    // region's unenlarged size, so the zoom does not enter the sum and shows only in the caption.
    if (!c.check.file.empty()) {
        out += "<figure><div class=\"zoomed\">";
        picture(out, c.check, "the check region at frame " + integer(c.frame));
        // The best-match place over the enlarged region, in the region's own pixels.
        out += "<svg viewBox=\"0 0 " + integer(c.region_width) + " " + integer(c.region_height) + "\" preserveAspectRatio=\"none\" aria-hidden=\"true\">"
            + "<rect x=\"" + integer(c.match_x1 - c.check_left) + "\" y=\"" + integer(c.match_y1 - c.check_top)
            + "\" width=\"" + integer(c.match_x2 - c.match_x1) + "\" height=\"" + integer(c.match_y2 - c.match_y1)
            + "\"/></svg></div><figcaption>" + (c.whole_picture ? std::string("The whole picture (the check region is too small to restrict the search)") : std::string("The check region"))
            + (c.zoom > 1 ? " \xc3\x97" + integer(c.zoom) : std::string()) + "; dashed: the best-match place</figcaption></figure>";
    }
    if (!c.master.file.empty()) {
        out += "<figure>";
        picture(out, c.master, "the master image");
        out += "<figcaption>The master image" + (c.zoom > 1 ? " \xc3\x97" + integer(c.zoom) : std::string())
            + "</figcaption></figure>";
    } else {
        // Unlike the other pictures, a missing master image is reported on the card, since it
        // bears on how the verdict came about.
        out += "<figure><figcaption class=\"none\">No master image could be read</figcaption></figure>";
    }
    out += "</div><dl>";

    // A negative frame number means the part was already there when the footage began; the "Left"
    // entry treats a part still there at the end in the same manner.
    out += "<dt>Arrived</dt><dd>" + (c.arrived >= 0 ? frame_at(c.arrived, times) + ": channel 1 reported the part"
                                                    : std::string("<span class=\"none\">before the footage began</span>"))
        + "</dd>";
    out += "<dt>Left</dt><dd>" + (c.left >= 0 ? frame_at(c.left, times) + ": channel 1 dropped it"
                                              : std::string("<span class=\"none\">not within the footage</span>"))
        + "</dd>";
    // run and hold belong to the side that won, other_run and other_hold to the side that lost, so
    // the wording swaps with the verdict. An unjudged card has no winner: there run and hold are
    // the OK side and the other pair the NG side.
    const std::string kind = c.ok ? "matching frames" : "frames without a match";
    const std::string other = c.ok ? "frames without a match" : "matching frames";
    if (!c.judged) {
        // Why none was counted: neither run reached its hold while the part was there.
        out += "<dt>No verdict</dt><dd>at most " + integer(c.run) + " matching frames in a row against the OK hold of "
            + integer(c.hold) + ", at most " + integer(c.other_run) + " frames without a match in a row against the NG hold of "
            + integer(c.other_hold) + "</dd>";
    } else if (c.decided >= 0) {
        // decided is the last frame of the run, and both ends are counted: a run of 5 decided at
        // frame 120 covers frames 116 to 120, hence the + 1.
        out += "<dt>Decided</dt><dd>" + integer(c.run) + " " + kind + " in a row, frames " + integer(c.decided - c.run + 1)
            + "\xe2\x80\x93" + integer(c.decided) + ", against the " + verdict + " hold of " + integer(c.hold) + "</dd>";
        out += "<dt>Against it</dt><dd>at most " + integer(c.other_run) + " " + other + " in a row before, against the "
            + (c.ok ? "NG" : "OK") + " hold of " + integer(c.other_hold) + "</dd>";
    } else {
        // A verdict can be counted without its deciding frame being known; decided is negative
        // then and no run is claimed.
        out += "<dt>Decided</dt><dd class=\"none\">not seen</dd>";
    }
    out += "<dt>Best match</dt><dd>(" + integer(c.match_x1) + ", " + integer(c.match_y1) + ") to (" + integer(c.match_x2)
        + ", " + integer(c.match_y2) + "), " + (c.matched ? "a match at this frame" : "no match at this frame") + "</dd>";
    out += "<dt>Search</dt><dd>" + search_text(c) + "</dd>";
    out += "<dt>Start region</dt><dd>" + integer(c.black_count) + " black pixels at the " + (c.judged ? "verdict tick" : "last tick before that frame") + ", limit "
        + integer(c.black_limit) + "</dd>";
    out += "</dl></section>\n";
}

// Writes nothing for an empty list. The names are escaped here, the numbers need no escaping.
void values_table(std::string &out, const std::vector<std::pair<std::string, int>> &values)
{
    // Four tables of six, side by side where the page is wide enough.
    for (size_t begin = 0; begin < values.size(); begin += 6) {
        out += "<table class=\"values\">";
        // The bound lets the last table be shorter: 14 values give tables of 6, 6 and 2 rows.
        for (size_t i = begin; i < std::min(values.size(), begin + 6); ++i)
            out += "<tr><th>" + html_escape(values[i].first) + "</th><td>" + integer(values[i].second) + "</td></tr>";
        out += "</table>";
    }
}

// Writes a row per setting with its numbers as text, a small bar drawn with plain divs, and data
// attributes with the same numbers. A setting with no window found keeps its row, but gets dashes
// and no low and high attributes.
void windows_table(std::string &out, const std::vector<ReportWindow> &windows, bool session)
{
    out += "<section class=\"block\" id=\"windows\"><h2>Windows (--tune)</h2><table class=\"windows\"><tr><th>setting</th>"
           "<th>value</th><th>low</th><th>high</th><th>range</th><th>window in the range</th><th></th></tr>";
    for (const ReportWindow &w : windows) {
        // At least 1, because a setting whose range has equal ends would otherwise divide by zero
        // below.
        const double range = std::max(1.0, double(w.range_high - w.range_low));
        // Turns a value into its percentage of the range: 51 in a range of 0 to 255 gives "20.00".
        // A value outside the range is drawn at the nearer end, so it cannot stick out of the bar.
        const auto at = [&](long long v) { return number(std::clamp(double(v - w.range_low) / range, 0.0, 1.0) * 100.0, 2); };
        out += "<tr class=\"setting" + std::string(w.keeps ? "" : " wrong") + "\" data-setting=\"" + html_escape(w.setting)
            + "\" data-value=\"" + integer(w.value) + "\"";
        if (w.found)
            out += " data-low=\"" + integer(w.low) + "\" data-high=\"" + integer(w.high) + "\"";
        out += "><td>" + html_escape(w.setting) + "</td><td>" + integer(w.value) + "</td><td>"
            + (w.found ? integer(w.low) : "\xe2\x80\x93") + "</td><td>" + (w.found ? integer(w.high) : "\xe2\x80\x93")
            + "</td><td>" + integer(w.range_low) + "\xe2\x80\xa6" + integer(w.range_high) + "</td><td class=\"span\">"
            + "<div class=\"range\">";
        // Half a per cent is the least width, since a window of one single value, low equal to
        // high, would otherwise have no width and not be seen.
        if (w.found)
            out += "<div class=\"window\" style=\"left:" + at(w.low) + "%;width:"
                + number(std::max(0.5, std::clamp(double(w.high - w.low) / range, 0.0, 1.0) * 100.0), 2) + "%\"></div>";
        // Written after the window so that the browser paints the line of the value in force on
        // top of the green area.
        out += "<div class=\"value\" style=\"left:" + at(w.value) + "%\"></div></div></td><td>"
            + std::string(w.keeps ? "" : "judged wrong here") + "</td></tr>";
    }
    out += "</table><div class=\"legend\">Each setting alone, the others as they were: the values over which the "
           "verdicts stay the target ones, as counted or as expected (green), against the widget's range, the value in force marked.";
    if (session)
        out += " A value applies from the session's start until the operator's own first change of that setting; "
               "the recorded values apply after it.";
    out += "</div></section>\n";
}

// At the top of the page, where a replay stopped judging as the station did and why.
void inexact_block(std::string &out, const ReportSummary &s, const ReportTimes &times)
{
    // Three separate things can call for the warning: the replay stopped being exact, values were
    // replaced, or the defaults had to be used. Each adds its own paragraph below, and the block
    // is left out only when none holds.
    if (s.exact && s.values_changed.empty() && !s.default_configuration)
        return;
    out += "<section class=\"block inexact\" id=\"inexact\" data-exact-through=\"" + integer(s.exact_through_frame)
        + "\"><h2>Not an exact replay</h2>";
    if (!s.exact) {
        out += "<p>";
        // A negative frame number means that not even frame 0 was exact, so there is no frame to
        // name.
        if (s.exact_through_frame >= 0)
            out += "Exact up to " + frame_at(s.exact_through_frame, times) + " only";
        else
            out += "Not exact from the first frame on";
        out += ": " + html_escape(s.inexact_reason) + ". Nothing after that frame was replayed as the station ran it.</p>";
    }
    if (!s.values_changed.empty()) {
        out += "<p>Values replaced with --set before the start: ";
        for (size_t i = 0; i < s.values_changed.size(); ++i)
            out += (i ? ", " : "") + html_escape(s.values_changed[i]);
        out += ". The verdicts are those of these values, not the ones the station counted.</p>";
    }
    if (s.default_configuration)
        out += "<p>The session holds no Master.txt, or an empty one: it was replayed on the default values, as the "
               "station starts without one.</p>";
    out += "</section>\n";
}

} // namespace

// Both kinds of quote are replaced too, so the result fits in attribute values as well as between
// tags. Each character is looked at once, so the & of an entity just written is not replaced
// again, but a second call would do that: "a&b" gives "a&amp;b", then "a&amp;amp;b". UTF-8 text
// passes unchanged, as the bytes of its longer characters never equal one of these five.
std::string html_escape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += ch;
        }
    }
    return out;
}

// Takes no ReportTimes, so it knows nothing of a session's clock; a card from a session has to
// bring its own time text to be shown on that clock.
std::string tick_time_text(long long tick)
{
    return seconds_text(tick_seconds(tick));
}

// For evenly spaced samples: sample i lies at (i + offset) * step. With offset 1 and step 0.1 the
// first sample is at 0.1 and the tenth at 1.0. No column is marked unknown from outside here.
std::vector<ColumnRange> column_ranges(const std::vector<int> &samples, double offset, double step, double span,
                                       int columns)
{
    return column_ranges(samples, [&](size_t i) { return (double(i) + offset) * step; }, span, columns);
}

// Works in three passes: sort the samples into columns, mark empty columns the caller knows to be
// unknown, then fill the other empty ones from their left neighbour. position must give the place
// in the same unit as span, and span must be above zero. With unknown_columns null the second pass
// changes nothing.
std::vector<ColumnRange> column_ranges(const std::vector<int> &samples, const std::function<double(size_t)> &position,
                                       double span, int columns, const std::vector<bool> *unknown_columns)
{
    // Zero or negative columns are taken as one, so that callers can index and divide by the size
    // of the result.
    std::vector<ColumnRange> out(static_cast<size_t>(std::max(1, columns)));
    const double scale = double(out.size()) / span;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double at = position(i) * scale;
        // With a span of 10 and 100 columns, position 3.27 falls in column 32. Position 10, the
        // very end, would give column 100, one past the last, and is held to 99. The lower bound
        // comes before the cast, because a negative double must not be cast to size_t.
        const size_t c = std::min(out.size() - 1, static_cast<size_t>(std::max(0.0, std::floor(at))));
        ColumnRange &r = out[c];
        const int v = samples[i];
        if (v == unknown_sample) {
            // The column counts as unknown only as long as it has no known sample. A known one
            // clears the mark below and a later unknown one cannot set it again, so the result
            // does not depend on their order.
            r.unknown = r.count == 0;
            continue;
        }
        r.unknown = false;
        // The first known sample sets both ends, so the starting values of min and max do not
        // enter the range. Taking min and max against them instead could pull a column of high
        // counts down.
        if (r.count == 0) {
            r.min = r.max = v;
        } else {
            r.min = std::min(r.min, v);
            r.max = std::max(r.max, v);
        }
        ++r.count;
    }
    // Only columns without a sample can be marked, so a real measurement wins over the caller's
    // mark. This has to run before the next pass, which carries the marks on to the right.
    for (size_t c = 0; c < out.size(); ++c)
        if (out[c].count == 0 && unknown_columns && c < unknown_columns->size() && (*unknown_columns)[c])
            out[c].unknown = true;
    // Going from left to right lets a value pass over several gaps: with samples only in column 5,
    // columns 6 and 7 both get its range. An unknown column is passed on likewise until the next
    // sample. count stays 0 in a filled column, and empty columns before the first sample have
    // nothing to take over.
    for (size_t c = 1; c < out.size(); ++c)
        if (out[c].count == 0) {
            out[c].unknown = out[c].unknown || out[c - 1].unknown;
            if (!out[c].unknown) {
                out[c].min = out[c - 1].min;
                out[c].max = out[c - 1].max;
            }
        }
    return out;
}

// One of the two clock lists is enough to make it a session. The span is worked out in the body
// and not in the initialiser list, because frame() and tick() read the session flag, the rate and
// the traces, which must be set by then.
ReportTimes::ReportTimes(const ReportSummary &summary, const ReportSignals &traces)
    : traces_(traces)
    , fps_(frames_per_second(summary))
    , session_(!traces.frame_ms.empty() || !traces.tick_ms.empty())
{
    if (!session_) {
        // 300 frames at 30 frames/s last 10 s. Footage without frames counts as one frame long, so
        // that the span stays above zero for the divisions by it.
        span_ = std::max(1.0, double(summary.frames)) / fps_;
        return;
    }
    // Takes the latest of the recorded end, the last frame and the last tick, so that none of them
    // falls beyond the right edge. Ticks count from 1, so the number of black samples is also the
    // number of the last tick. The 0.1 keeps the span of an empty session above zero.
    span_ = std::max({double(traces.end_ms) / 1000.0, frame(std::max(0LL, summary.frames - 1)),
                      tick(static_cast<long long>(traces.black.size())), 0.1});
}

// Frames count from 0. Footage places them evenly; a session takes the recorded milliseconds, so
// gaps and uneven reading show as they were.
double ReportTimes::frame(long long k) const
{
    if (!session_)
        return double(k) / fps_;
    const std::vector<long long> &ms = traces_.frame_ms;
    if (k >= 0 && k < static_cast<long long>(ms.size()))
        return double(ms[static_cast<size_t>(k)]) / 1000.0;
    // Past the last frame the session's clock placed: on at the measured rate.
    const long long last = static_cast<long long>(ms.size()) - 1;
    // With three recorded frames, the last at 200 ms, frame 5 lies three frames further: 0.2 + 3 /
    // 30 = 0.3 s at 30 frames/s. With no recorded frames last is -1, so frame 0 is placed one
    // frame length after zero.
    return (ms.empty() ? 0.0 : double(ms.back()) / 1000.0) + double(k - last) / fps_;
}

// Ticks count from 1, so tick m is entry m - 1 of the session's list.
double ReportTimes::tick(long long m) const
{
    const std::vector<long long> &ms = traces_.tick_ms;
    if (session_ && m >= 1 && m <= static_cast<long long>(ms.size()))
        return double(ms[static_cast<size_t>(m - 1)]) / 1000.0;
    // Ticks are 100 ms apart when no recorded time applies, for footage as well as for a tick
    // outside a session's list: tick 25 is at 2.5 s.
    return double(m) / 10.0;
}

// A negative value means that the card has no time of its own and is placed by its tick. Zero is a
// real time, the very start.
double ReportTimes::card(const ReportCard &c) const
{
    return c.seconds >= 0 ? c.seconds : tick(c.tick);
}

// Draws from back to front and from top to bottom: grid, black counts with their limit, one lane
// per state, the operator's actions, the end of exactness and the marks. All x positions come from
// seconds, so a tick, a frame and a verdict of the same moment stand above each other.
std::string timeline_svg(const ReportSummary &summary, const ReportSignals &traces,
                         const std::vector<ReportCard> &cards, int columns)
{
    const ReportTimes times(summary, traces);
    const double span = times.span();
    // No more columns than frames: 50 frames give 50 wide columns even if 1200 were asked for, so
    // footage does not leave columns without a frame. At least one remains when there are no
    // frames, as the next line divides by it.
    const int cols = static_cast<int>(std::max<long long>(1, std::min<long long>(columns, summary.frames)));
    const double colw = plot_width / cols;
    // Times before the start or after the end are held to the edges of the plot and not dropped,
    // so their marks stay visible and can be clicked.
    const auto x_at = [&](double seconds) { return plot_left + std::clamp(seconds / span, 0.0, 1.0) * plot_width; };

    // Lanes, top to bottom.
    const double black_top = 10, black_h = 90;
    const double lane_h = 14, gap = 6;
    const double match_y = black_top + black_h + 12;
    const double present_y = match_y + lane_h + gap;
    const double ok_y = present_y + lane_h + gap;
    const double ng_y = ok_y + lane_h + 2;
    // Frames that did not decode get a lane of their own, only when there are any.
    const bool skipped = std::any_of(traces.frames.begin(), traces.frames.end(),
                                     [](std::uint8_t b) { return (b & frame_bits::skipped) != 0; });
    const double skipped_y = ng_y + lane_h + gap;
    // The operator's recorded actions, on a session's page.
    const bool acted = !traces.actions.empty();
    // Each lane starts where the one above ends, and an absent lane takes no height. Without
    // skipped frames and actions the marks start at 188 and the drawing is 226 high; each of the
    // two lanes adds 20 to both.
    const double actions_y = skipped_y + (skipped ? lane_h + gap : 0);
    const double marks_y = actions_y + (acted ? lane_h + gap : 0);
    const double axis_y = marks_y + 30;
    const double height = axis_y + 8;

    std::string svg;
    svg.reserve(64 * 1024);
    svg += "<svg id=\"timeline\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + number(plot_left + plot_width + 10, 0)
        + " " + number(height, 0) + "\" data-span=\"" + number(span, 3) + "\" role=\"img\" aria-label=\"Timeline of the "
        + (times.session() ? "session" : "footage") + "\">";

    // Time grid and labels.
    const double every = label_step(span);
    // The small margin keeps the last label when the span comes out a hair below a whole number of
    // steps through rounding.
    for (double t = 0; t <= span + 1e-9; t += every) {
        const double x = x_at(t);
        svg += "<line class=\"grid\" x1=\"" + number(x, 2) + "\" y1=\"" + number(black_top) + "\" x2=\"" + number(x, 2)
            + "\" y2=\"" + number(marks_y + 18) + "\"/>";
        // Tenths are shown only for steps below a second; otherwise the labels at 0 and 0.5 s
        // would both read "0:00".
        svg += "<text class=\"axis\" x=\"" + number(x, 2) + "\" y=\"" + number(axis_y) + "\">"
            + clock_text(t, every < 1) + "</text>";
    }

    // Frames a session did not replay lay in deleted segments: its state there is not known.
    const auto frame_at_index = [&](size_t i) { return times.frame(static_cast<long long>(i)); };
    // Stays false throughout for footage, whose black line is then drawn without gaps.
    std::vector<bool> deleted(static_cast<size_t>(cols), false);
    if (summary.session) {
        const std::vector<ColumnRange> skipped_frames = column_ranges(
            lane_of(traces.frames, skipped_bit), frame_at_index, span, cols);
        // A column counts as deleted only if all its frames were skipped. One that also holds a
        // replayed frame has min 0 and keeps its line.
        for (size_t c = 0; c < deleted.size() && c < skipped_frames.size(); ++c)
            deleted[c] = skipped_frames[c].min >= 1;
    }

    // Black count per tick against the presence limit.
    const auto tick_at = [&](size_t i) { return times.tick(static_cast<long long>(i) + 1); };
    const std::vector<ColumnRange> black = column_ranges(traces.black, tick_at, span, cols, &deleted);
    const std::vector<ColumnRange> limit = column_ranges(traces.limit, tick_at, span, cols, &deleted);
    // Starts at 1, so that counts of zero throughout do not lead to a division by zero in y_of.
    // The limit takes part as well, so its line stays inside the plot even when the counts lie far
    // below it.
    double top_value = 1;
    for (size_t c = 0; c < black.size(); ++c)
        top_value = std::max({top_value, double(black[c].max), double(limit[c].max)});
    // Leaves headroom over the highest value: with a greatest value of 1000 the top stands for
    // 1100, and 1000 is drawn at y = 100 - 1000 / 1100 * 90 = 18.2, not on the upper edge at 10.
    top_value *= 1.1;
    const auto y_of = [&](double v) { return black_top + black_h - std::max(0.0, v) / top_value * black_h; };
    svg += "<rect class=\"lane-bg\" x=\"" + number(plot_left) + "\" y=\"" + number(black_top) + "\" width=\""
        + number(plot_width) + "\" height=\"" + number(black_h) + "\"/>";
    // Columns before the first tick have no sample of their own.
    size_t first = 0;
    // count tells a column with samples from a filled one, since filling leaves it at 0. Only the
    // columns in front are skipped; gaps further on have taken over a value and are drawn. If no
    // column has a sample, both paths are left out and the label stays at the bottom line.
    while (first < black.size() && black[first].count == 0)
        ++first;
    double limit_y = y_of(0);
    if (first < black.size()) {
        // Through each column's greatest and least value in turn: a band where the count
        // varies within a column, a line where it does not, and every step drawn.
        // Nothing over columns whose ticks are not known: the line starts again after them.
        std::string d;
        for (size_t c = first; c < black.size(); ++c) {
            if (black[c].unknown)
                continue;
            const double x = plot_left + (double(c) + 0.5) * colw;
            // "M" lifts the pen at the start and after a gap, "L" draws on from the column before.
            // The test for the first column comes first, so black[c - 1] is never read at c = 0.
            d += (c == first || black[c - 1].unknown ? "M" : "L") + number(x, 2) + " " + number(y_of(black[c].max))
                + "L" + number(x, 2) + " " + number(y_of(black[c].min));
        }
        svg += "<path class=\"black\" stroke-width=\"1.2\" d=\"" + d + "\"/>";
        std::string l;
        for (size_t c = first; c < limit.size(); ++c) {
            if (limit[c].unknown)
                continue;
            const double x0 = plot_left + double(c) * colw;
            // A new "M" at each change leaves the limit as level pieces with no upright stroke
            // between them. A column in which the limit changed shows its greater value.
            if (c == first || limit[c - 1].unknown || limit[c].max != limit[c - 1].max)
                l += "M" + number(x0, 2) + " " + number(y_of(limit[c].max));
            l += "H" + number(x0 + colw, 2);
        }
        svg += "<path class=\"limit\" d=\"" + l + "\"/>";
        // The label sits by the limit at the left end of the line, wherever the limit moves later
        // on.
        limit_y = y_of(limit[first].max);
    }
    lane_label(svg, black_top + 12, "black pixels");
    lane_label(svg, black_top + 28, "(start region)");
    svg += "<text class=\"label\" x=\"" + number(plot_left + plot_width - 4) + "\" y=\"" + number(limit_y - 7)
        + "\" style=\"fill:#e08a00\">start_threshold + " + std::to_string(presence_margin) + "</text>";

    // Per-frame traces.
    const auto lane = [&](double y, const char *css, const char *name, int (*pick)(std::uint8_t), bool state = true) {
        svg += "<rect class=\"lane-bg\" x=\"" + number(plot_left) + "\" y=\"" + number(y) + "\" width=\""
            + number(plot_width) + "\" height=\"" + number(lane_h) + "\"/>";
        // In a session, skipped frames are blanked in the state lanes, because their bits say
        // nothing about the station. The lane of skipped frames passes state as false, as it would
        // otherwise blank the very frames it is to show.
        binary_lane(svg, column_ranges(lane_of(traces.frames, pick, state && summary.session), frame_at_index,
                                       span, cols), y, lane_h, css);
        lane_label(svg, y + lane_h / 2, name);
    };
    // The masked value is passed on as it is: binary_lane takes anything of 1 or more as on.
    lane(match_y, "match", "match", [](std::uint8_t b) { return int(b & frame_bits::matched); });
    lane(present_y, "present", "channel 1: part", [](std::uint8_t b) { return (b & frame_bits::present) ? 1 : 0; });
    // This lane and the next split one channel in two: state 1 is drawn here, state 0 in the NG
    // lane, and any other state leaves both empty.
    lane(ok_y, "ok", "channel 2: OK", [](std::uint8_t b) { return frame_bits::verdict_state(b) == 1 ? 1 : 0; });
    lane(ng_y, "ng", "channel 2: NG", [](std::uint8_t b) { return frame_bits::verdict_state(b) == 0 ? 1 : 0; });
    if (skipped)
        // A session never skips a frame it holds: what it did not replay lay in deleted segments.
        lane(skipped_y, "skipped", summary.session ? "not kept" : "not decoded",
             skipped_bit, false);

    if (acted) {
        svg += "<rect class=\"lane-bg\" x=\"" + number(plot_left) + "\" y=\"" + number(actions_y) + "\" width=\""
            + number(plot_width) + "\" height=\"" + number(lane_h) + "\"/>";
        lane_label(svg, actions_y + lane_h / 2, "operator");
        for (const ReportAction &a : traces.actions) {
            const double x = x_at(double(a.ms) / 1000.0);
            // An action that takes no time would have no width; 2 units keep it visible and give
            // the pointer something to hover over for the title.
            const double w = std::max(2.0, x_at(double(a.until_ms) / 1000.0) - x);
            svg += "<g class=\"action\" data-seconds=\"" + number(double(a.ms) / 1000.0, 3) + "\"><title>"
                + number(double(a.ms) / 1000.0, 3) + " s, after frame " + integer(a.frame) + ": " + html_escape(a.text)
                + "</title><rect x=\"" + number(x - 1, 2) + "\" y=\"" + number(actions_y + 1) + "\" width=\"" + number(w, 2)
                + "\" height=\"" + number(lane_h - 2) + "\"/></g>";
        }
    }

    // Where the replay stopped being the station's.
    if (!summary.exact) {
        // With no exact frame at all the line stands at the left edge, so the whole timeline lies
        // after it.
        const double x = x_at(summary.exact_through_frame >= 0 ? times.frame(summary.exact_through_frame) : 0.0);
        svg += "<line class=\"exact-end\" x1=\"" + number(x, 2) + "\" y1=\"" + number(black_top) + "\" x2=\"" + number(x, 2)
            + "\" y2=\"" + number(marks_y + 14) + "\"/><text class=\"exact-end-label\" x=\"" + number(x + 3, 2) + "\" y=\""
            + number(black_top + black_h - 4) + "\">not exact after this</text>";
    }

    // A mark per counted verdict, a link to its card.
    lane_label(svg, marks_y + 8, "verdicts");
    for (const ReportCard &c : cards) {
        const std::string wrong = c.wrong ? " wrong" : "";
        // A part that was still there at the end has no leaving frame; its mark then goes to the
        // card's own frame.
        if (!c.judged) {
            // A part never judged: marked where it left.
            const double left = c.left >= 0 ? times.frame(c.left) : times.frame(c.frame);
            svg += "<a class=\"mark unjudged" + wrong + "\" href=\"#" + card_id(c) + "\" data-seconds=\""
                + seconds_text(left, times) + "\"><title>no verdict, part " + integer(c.part) + ", left at frame "
                + integer(c.left) + ", " + seconds_text(left, times) + " s</title><path d=\"M" + number(x_at(left), 2) + " "
                + number(marks_y) + "l-5 14h10z\"/></a>";
            continue;
        }
        const double x = x_at(times.card(c));
        // The path is a triangle 10 wide and 14 high whose upper tip is the exact moment. The link
        // works without the script through the id; the script adds the scrolling and the
        // highlight, and finds marks by the class "mark".
        svg += "<a class=\"mark " + std::string(c.ok ? "ok" : "ng") + wrong + "\" href=\"#" + card_id(c)
            + "\" data-seconds=\"" + card_time_text(c) + "\"><title>#" + integer(c.number) + " " + (c.ok ? "OK" : "NG")
            + ", frame " + integer(c.frame) + ", " + card_time_text(c) + " s" + (c.wrong ? ", judged wrong" : "")
            + "</title><path d=\"M" + number(x, 2) + " " + number(marks_y) + "l-5 14h10z\"/></a>";
    }
    svg += "</svg>";
    return svg;
}

// Puts the page together in reading order, with warnings ahead of the figures they qualify. The
// pictures are only named here: the files must be in the same folder under the names the cards
// carry.
std::string report_page(const ReportSummary &s, const ReportSignals &traces, const std::vector<ReportCard> &cards)
{
    std::string out;
    // A rough guess of 2 KB per card, made only to spare repeated growing of the string; a longer
    // page still fits.
    out.reserve(4096 + cards.size() * 2048);
    // Escaped once for its three uses in the title, the header and the facts. fact() below writes
    // its value as it gets it, so text that may hold special characters has to be escaped before
    // the call.
    const std::string name = html_escape(s.footage);
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    out += error_catcher;
    out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    out += "<title>Replay report: " + name + "</title><style>" + std::string(page_style) + "</style></head><body>\n";
    out += "<header class=\"top\"><h1>camera-check replay report</h1><div class=\"footage\">" + name + "</div></header><main>\n";
    const ReportTimes times(s, traces);
    inexact_block(out, s, times);

    out += "<section class=\"block\" id=\"summary\"><h2>Summary</h2><dl class=\"facts\">";
    const auto fact = [&](const std::string &term, const std::string &value, const char *css = nullptr) {
        out += "<div><dt>" + term + "</dt><dd" + (css ? std::string(" class=\"") + css + "\"" : std::string()) + ">" + value
            + "</dd></div>";
    };
    fact("Footage", name);
    // A negative size means unknown and leaves the entry out. Megabytes are counted in millions:
    // 2500000 prints "2.5 MB", 999999 still prints "999999 bytes".
    if (s.file_bytes >= 0)
        fact("File", s.file_bytes >= 1000000 ? number(double(s.file_bytes) / 1e6, 1) + " MB"
                                             : integer(s.file_bytes) + " bytes");
    fact("Picture", integer(s.width) + " \xc3\x97 " + integer(s.height) + " px");
    fact("Frame rate", rate_text(s));
    fact("Length", clock_text(times.span(), true));
    fact("Frames", integer(s.frames));
    fact("OK", integer(s.ok), "count-ok");
    fact("NG", integer(s.ng), "count-ng");
    fact("ms per frame", "median " + number(s.ms_median, 2) + " \xc2\xb7 p90 " + number(s.ms_p90, 2) + " \xc2\xb7 max "
                             + number(s.ms_max, 2));
    // The count is complete but the list may hold only some of the frames; the closing ellipsis
    // shows that. 12 bad frames with 10 listed print the 12, the ten numbers and the ellipsis.
    std::string bad = integer(s.bad_frames);
    if (!s.bad_frame_list.empty()) {
        bad += ": ";
        for (size_t i = 0; i < s.bad_frame_list.size(); ++i)
            bad += (i ? ", " : "") + integer(s.bad_frame_list[i]);
        if (static_cast<long long>(s.bad_frame_list.size()) < s.bad_frames)
            bad += ", \xe2\x80\xa6";
    }
    fact("Bad frames", bad);
    out += "</dl></section>\n";

    out += "<section class=\"block\" id=\"configuration\"><h2>Configuration (Master.txt) and widgets at the first frame</h2>";
    values_table(out, s.config);
    out += "<table class=\"values\">";
    for (const auto &w : s.widgets)
        out += "<tr><th>" + html_escape(w.first) + "</th><td>" + html_escape(w.second) + "</td></tr>";
    out += "</table></section>\n";
    if (!s.windows.empty())
        windows_table(out, s.windows, s.session);

    out += "<section class=\"block\"><h2>Timeline</h2>" + timeline_svg(s, traces, cards)
        + "<div class=\"legend\">Per 100 ms tick the start region's black count (dark) against start_threshold + "
        + std::to_string(presence_margin)
        + " (dashed); per frame the match flag and the two channels' states, pale where a column holds both; a mark "
          "per counted verdict: click it for its card."
        + std::string(times.session() ? " Times are the session's own: a frame sits where it was read, a tick where it ran;"
                                        " the operator's lane holds the recorded actions (hover for each); \"not kept\" marks the frames of"
                                        " segments deleted since."
                                      : "")
        + "</div></section>\n";

    // The label of the box has to say what ticking it leaves in view: unjudged cards stay along
    // with the NG ones, so it names them when there are any.
    const bool unjudged = std::any_of(cards.begin(), cards.end(), [](const ReportCard &c) { return !c.judged; });
    // The bar is written even without any card, because the script uses "ng-only" and "shown"
    // without testing that they exist. The number given here is for a browser without scripts; the
    // script replaces it as soon as it runs.
    out += std::string("<div class=\"bar\"><label><input type=\"checkbox\" id=\"ng-only\"> ")
        + (unjudged ? "NG and unjudged only" : "NG only") + "</label><span id=\"shown\">"
        + integer(static_cast<long long>(cards.size())) + " parts</span></div>\n<div id=\"filmstrip\">\n";
    if (cards.empty())
        out += "<p class=\"none\">No verdict was counted.</p>";
    // Many parts: a card where something is to be looked at, a line for each part judged OK.
    const bool compact = cards.size() > report_full_cards;
    // The short lines are collected aside, because the filmstrip's div is still open during the
    // loop and they belong in a section of their own after it.
    std::string ok_lines;
    long long listed = 0;
    for (const ReportCard &c : cards) {
        // On a compact page a full card remains for a part that is unjudged, NG or judged wrong.
        // An OK that contradicts the expected verdict thus keeps its pictures and is not lost
        // among the short lines.
        if (!compact || !c.judged || !c.ok || c.wrong) {
            card_html(out, c, times);
            continue;
        }
        ++listed;
        // Carries the same id the card would have had, so the mark on the timeline still has a
        // target on a compact page.
        ok_lines += "<span id=\"" + card_id(c) + "\" title=\"OK after frame " + integer(c.frame)
            + (c.part > 0 ? ", part " + integer(c.part) : std::string()) + "\">#" + integer(c.number) + " \xc2\xb7 "
            + card_time_text(c) + " s</span>";
    }
    out += "</div>\n";
    if (listed > 0)
        out += "<section class=\"block\" id=\"ok-parts\"><details><summary>" + integer(listed)
            + " parts judged OK: their verdicts and times</summary><p>" + ok_lines + "</p></details></section>\n";
    out += "</main><footer>Written by camera-check-replay. Everything this page shows is in its folder.</footer>\n";
    // The script runs as soon as it is read and looks up the cards, the box and the timeline at
    // once, so it has to come after all of them.
    out += "<script>" + std::string(page_script) + "</script></body></html>\n";
    return out;
}
