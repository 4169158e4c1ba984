// camera-check-replay --report: the page built from plain data, the report folder's rules, and
// the built tool's report on footage of its own opened in headless Chromium.
#include "support/chromium.h"
#include "support/html_tags.h"
#include "support/replay_run.h"
#include "support/station_fixture.h"

#include "core/master_file.h"

#include "tools/report/report_folder.h"
#include "tools/report/report_html.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// The page from plain data

TEST(ReportHtml, EscapesEveryCharacterThatCouldEndATextOrAnAttribute)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"line.avi", "line.avi"},
        {"a<b>c", "a&lt;b&gt;c"},
        {"R&D \"night\" shift's", "R&amp;D &quot;night&quot; shift&#39;s"},
        {"</title><script>alert(1)</script>", "&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"&amp;", "&amp;amp;"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(html_escape(c.first), c.second) << c.first;
    EXPECT_EQ(tick_time_text(153), "15.3");
    EXPECT_EQ(tick_time_text(9), "0.9");
    EXPECT_EQ(tick_time_text(36000), "3600.0");
}

TEST(ReportHtml, ColumnsKeepTheLeastAndGreatestOfTheirSamples)
{
    struct Case {
        const char *name;
        std::vector<int> samples;
        double offset, step, span;
        int columns;
        std::vector<std::pair<int, int>> expected;  // min, max per column
    };
    const std::vector<Case> cases = {
        {"two samples a column", {5, 1, 7, 7, 0, 9}, 0, 1, 6, 3, {{1, 5}, {7, 7}, {0, 9}}},
        // A spike of one sample in a thousand survives the reduction.
        {"spike", [] { std::vector<int> v(1000, 2); v[617] = 4000; return v; }(), 0, 1, 1000, 4,
         {{2, 2}, {2, 2}, {2, 4000}, {2, 2}}},
        // Fewer samples than columns: a column without one repeats the one before.
        {"sparse", {3, 8}, 0, 2, 4, 4, {{3, 3}, {3, 3}, {8, 8}, {8, 8}}},
        // Ticks from m = 1 at m / 10 s over 0.4 s: the last tick sits at the very end.
        {"ticks", {10, 20, 30, 40}, 1, 0.1, 0.4, 2, {{10, 10}, {20, 40}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<ColumnRange> got = column_ranges(c.samples, c.offset, c.step, c.span, c.columns);
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].min, c.expected[i].first) << "column " << i;
            EXPECT_EQ(got[i].max, c.expected[i].second) << "column " << i;
        }
    }
}

// A summary and two cards as a replay of 900 frames would give them.
struct PageData {
    ReportSummary summary;
    ReportSignals traces;
    std::vector<ReportCard> cards;
};

PageData sample_page(const std::string &footage, long long frames)
{
    PageData d;
    d.summary.footage = footage;
    d.summary.width = 640;
    d.summary.height = 480;
    d.summary.frames = frames;
    d.summary.ok = 1;
    d.summary.ng = 1;
    for (int i = 0; i < 24; ++i)
        d.summary.config.push_back({"value_" + std::to_string(i), i * 10});
    d.summary.widgets = {{"Show_Teach", "on"}};
    d.traces.frames.assign(static_cast<size_t>(frames), frame_bits::pack(false, false, 3));
    for (long long k = 100; k < 200; ++k)
        d.traces.frames[static_cast<size_t>(k)] = frame_bits::pack(true, true, 1);
    d.traces.black.assign(static_cast<size_t>(frames / 3), 500);
    d.traces.limit.assign(static_cast<size_t>(frames / 3), 3400);
    for (int n = 1; n <= 2; ++n) {
        ReportCard c;
        c.number = n;
        c.ok = n == 1;
        c.frame = 150 * n;
        c.tick = 50 * n + 1;
        c.view = {"part-000" + std::to_string(n) + "-view.png", 500, 375};
        c.master = {"master-1.png", 120, 154};
        d.cards.push_back(c);
    }
    return d;
}

// Values of attribute `name` on every tag of `html`.
std::vector<std::string> attribute_values(const std::string &html, const std::string &name)
{
    std::vector<std::string> values;
    const QRegularExpression re(QStringLiteral("\\s%1=\"([^\"]*)\"").arg(QString::fromStdString(name)));
    auto it = re.globalMatch(QString::fromStdString(html));
    while (it.hasNext())
        values.push_back(it.next().captured(1).toStdString());
    return values;
}

TEST(ReportHtml, PageIsSelfContainedAndEscapesTheFootageName)
{
    const std::string hostile = "</title><script>alert('x')</script> & \"quotes\".avi";
    const PageData d = sample_page(hostile, 900);
    const std::string page = report_page(d.summary, d.traces, d.cards);

    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_NE(page.find("&lt;/title&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;quotes&quot;.avi"),
              std::string::npos);
    // Nothing is fetched: every link is a place in the page or a file beside it.
    for (const char *attribute : {"src", "href"})
        for (const std::string &v : attribute_values(page, attribute)) {
            SCOPED_TRACE(v);
            EXPECT_TRUE(v.rfind("#part-", 0) == 0 || (v.find('/') == std::string::npos && v.find(':') == std::string::npos));
        }
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
    // The cards and the marks as written, each mark leading to its card.
    EXPECT_EQ(attribute_values(page, "data-verdict"), (std::vector<std::string>{"OK", "NG"}));
    EXPECT_EQ(attribute_values(page, "data-frame"), (std::vector<std::string>{"150", "300"}));
    EXPECT_EQ(attribute_values(page, "data-time"), (std::vector<std::string>{"5.1", "10.1"}));
    std::vector<std::string> marks;
    for (const std::string &v : attribute_values(page, "href"))
        if (v.rfind("#part-", 0) == 0)
            marks.push_back(v);
    EXPECT_EQ(marks, (std::vector<std::string>{"#part-1", "#part-2"}));
    EXPECT_EQ(attribute_values(page, "id").front(), "summary");
    EXPECT_NE(page.find("id=\"timeline\""), std::string::npos);
    EXPECT_NE(page.find("<th>value_23</th><td>230</td>"), std::string::npos);
}

TEST(ReportHtml, ACardGivesTheSearchsValueToTheDigitThatDecidesAndTheRegionsInForce)
{
    struct Case {
        const char *name;
        bool searched;
        double value;
        const char *says;
    };
    // The station's result is a float: its largest value short of 1 must not print as 1.
    for (const Case &c : {Case{"just short", true, double(std::nextafter(1.0f, 0.0f)),
                               "greatest normalised value 0.99999994 (a match needs exactly 1)"},
                          Case{"a match", true, 1.0, "greatest normalised value 1 (exactly 1: a match)"},
                          Case{"no search", false, 0.0, "the search did not run at this frame"}}) {
        SCOPED_TRACE(c.name);
        PageData d = sample_page("line.avi", 900);
        d.cards[0].searched = c.searched;
        d.cards[0].normalised_max = c.value;
        d.cards[0].raw_best = 0.0123;
        d.cards[0].mode = 1;
        d.cards[0].picture_width = 640;
        d.cards[0].picture_height = 480;
        const int check[4] = {300, 141, 470, 300}, start[4] = {100, 100, 30, 30};  // the second drawn the other way
        std::copy(check, check + 4, d.cards[0].region);
        std::copy(start, start + 4, d.cards[0].start_region);
        const std::string page = report_page(d.summary, d.traces, d.cards);
        const std::string card = page.substr(page.find("id=\"part-1\""), page.find("id=\"part-2\"") - page.find("id=\"part-1\""));
        EXPECT_NE(card.find(c.says), std::string::npos) << card;
        EXPECT_EQ(card.find("raw best score 0.0123 (TM_SQDIFF_NORMED") != std::string::npos, c.searched);
        // Over the picture in its own pixels.
        EXPECT_NE(card.find("<svg viewBox=\"0 0 640 480\""), std::string::npos);
        EXPECT_NE(card.find("<rect class=\"check-region\" x=\"300\" y=\"141\" width=\"170\" height=\"159\"/>"), std::string::npos);
        EXPECT_NE(card.find("<rect class=\"start-region\" x=\"30\" y=\"30\" width=\"70\" height=\"70\"/>"), std::string::npos);
        EXPECT_EQ(page.find("id=\"inexact\""), std::string::npos) << "an exact replay";
    }
}

TEST(ReportHtml, TimelineOfAnHourStaysLight)
{
    // An hour at 30 frames a second, a part every 7.2 s, the match flickering frame by frame:
    // the worst case for the lanes, still a column per point.
    const long long frames = 30LL * 3600;
    PageData d = sample_page("hour.avi", frames);
    for (long long k = 0; k < frames; ++k)
        d.traces.frames[static_cast<size_t>(k)] = frame_bits::pack(k % 2 == 0, k % 216 < 150, k % 216 < 160 ? 1 : 3);
    d.traces.black.assign(36000, 0);
    for (size_t m = 0; m < d.traces.black.size(); ++m)
        d.traces.black[m] = m % 72 < 50 ? 12000 : 300;
    d.cards.clear();
    for (int n = 1; n <= 500; ++n) {
        ReportCard c;
        c.number = n;
        c.ok = n % 7 != 0;
        c.frame = n * 216 - 60;
        c.tick = (c.frame + 1) / 3 + 1;
        d.cards.push_back(c);
    }
    const std::string svg = timeline_svg(d.summary, d.traces, d.cards);
    EXPECT_LT(svg.size(), 400u * 1024) << "the timeline grows with the footage";
    EXPECT_EQ(svg.find("not decoded"), std::string::npos);
    EXPECT_EQ(std::count(svg.begin(), svg.end(), '\n'), 0);
    size_t marks = 0;
    for (size_t at = 0; (at = svg.find("<a class=\"mark", at)) != std::string::npos; ++at)
        ++marks;
    EXPECT_EQ(marks, 500u);

    // A frame that did not decode, a third of the way in, shows in a lane of its own.
    d.traces.frames[frames / 3] |= frame_bits::skipped;
    const std::string with_skipped = timeline_svg(d.summary, d.traces, d.cards);
    EXPECT_NE(with_skipped.find("not decoded"), std::string::npos);
    EXPECT_NE(with_skipped.find("<rect class=\"skipped mixed\" x=\"520.00\""), std::string::npos) << with_skipped.substr(0, 400);
}

// Over footage's undecoded frames the station's state stood still and its lanes go on; over a
// session's deleted segments it is not known, and only "not kept" is drawn there.
TEST(ReportHtml, ChannelLanesShowNothingOverASessionsDeletedSegments)
{
    const long long frames = 300;
    PageData d = sample_page("line", frames);
    d.cards.clear();
    for (long long k = 0; k < frames; ++k)
        d.traces.frames[static_cast<size_t>(k)] = frame_bits::pack(false, false, 3);
    // The NG channel's state before the stretch, carried over it.
    for (long long k = 100; k < 200; ++k)
        d.traces.frames[static_cast<size_t>(k)] = frame_bits::pack(false, false, 0) | frame_bits::skipped;
    d.summary.session = false;
    EXPECT_NE(timeline_svg(d.summary, d.traces, d.cards).find("<rect class=\"ng"), std::string::npos);
    d.summary.session = true;
    const std::string session = timeline_svg(d.summary, d.traces, d.cards);
    EXPECT_EQ(session.find("<rect class=\"ng"), std::string::npos) << session.substr(0, 600);
    EXPECT_NE(session.find("not kept"), std::string::npos);
    EXPECT_NE(session.find("<rect class=\"skipped"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The built tool

// The built tool in a working folder taught for the line; no window in this process.
class ReportTest : public ::testing::Test
{
protected:
    void SetUp() override { teach_station(); }
};

TEST_F(ReportTest, FolderIsMadeOrReplacedWholeButNeverTakenFromAnother)
{
    record_video(QStringLiteral("line.avi"), SimulatedLine({true, false}), 2 * 195);
    const auto report = [](const QString &folder) {
        return run_replay({QStringLiteral("--report"), folder, QStringLiteral("line.avi")});
    };

    // Made, parents and all; the same stdout as without a report.
    const Replay plain = run_replay({QStringLiteral("line.avi")});
    ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
    const Replay made = report(QStringLiteral("out/first"));
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    EXPECT_EQ(made.verdict_lines, plain.verdict_lines);
    EXPECT_EQ(made.verdicts.size(), 2u);
    EXPECT_TRUE(QFileInfo(QStringLiteral("out/first/index.html")).isFile());

    // An earlier report is replaced whole: a picture of it that the new one has no use for
    // is gone.
    write_file(QStringLiteral("out/first/part-0099-view.png"), "old");
    QFile marker(QStringLiteral("out/first/") + QString::fromLatin1(ReportFolder::marker_name));
    ASSERT_TRUE(marker.open(QIODevice::Append));
    marker.write("part-0099-view.png\n../outside.txt\n");
    marker.close();
    write_file(QStringLiteral("out/outside.txt"), "keep me");
    const Replay again = report(QStringLiteral("out/first"));
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("out/first/part-0099-view.png")));
    EXPECT_EQ(read_file(QStringLiteral("out/outside.txt")), QByteArray("keep me"));
    EXPECT_TRUE(QFileInfo(QStringLiteral("out/first/index.html")).isFile());

    // Refused, with status 2 and one line, before anything is replayed or changed.
    QDir().mkpath(QStringLiteral("photos"));
    write_file(QStringLiteral("photos/holiday.jpg"), "mine");
    write_file(QStringLiteral("plain-file"), "a file");
    write_file(QStringLiteral("out/first/notes.txt"), "added by hand");
    struct Refusal {
        QString folder;
        const char *says;
    };
    for (const Refusal &c : {Refusal{QStringLiteral("photos"), "holds no report of camera-check-replay"},
                             Refusal{QStringLiteral("plain-file"), "is not a folder"},
                             Refusal{QStringLiteral("out/first"), "\"notes.txt\", which is not part of it"}}) {
        SCOPED_TRACE(c.folder.toStdString());
        const auto before = tree_state(QStringLiteral("."));
        const Replay r = report(c.folder);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, QByteArray());
        EXPECT_TRUE(r.err.startsWith("camera-check-replay: --report ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1);
        EXPECT_TRUE(tree_state(QStringLiteral(".")) == before);
    }
    // A replay that cannot run leaves an earlier report as it was.
    QFile::remove(QStringLiteral("out/first/notes.txt"));
    const auto before = tree_state(QStringLiteral("out"));
    EXPECT_EQ(run_replay({QStringLiteral("--report"), QStringLiteral("out/first"), QStringLiteral("missing.avi")}).status, 3);
    EXPECT_TRUE(tree_state(QStringLiteral("out")) == before);

    // A page that cannot be written (its temporary name taken by a folder that is not empty):
    // the lines are complete, the status and one line say what is missing.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("out/first/index.html.part/in-the-way")));
    const Replay unwritten = report(QStringLiteral("out/first"));
    EXPECT_EQ(unwritten.status, 6);
    EXPECT_EQ(unwritten.verdict_lines, plain.verdict_lines);
    EXPECT_TRUE(unwritten.out.contains("\"event\":\"summary\""));
    EXPECT_TRUE(unwritten.err.contains("the report could not be written")) << unwritten.err.toStdString();

    // A disk full from the very start (no file may grow): refused with its reason, and nothing
    // left that would make the next run refuse the folder as another program's.
    for (const QString &folder : {QStringLiteral("full-new"), QStringLiteral("full-empty")}) {
        SCOPED_TRACE(folder.toStdString());
        if (folder.endsWith(QLatin1String("empty"))) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        QProcess full;
        full.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\""),
                                               replay_binary, QStringLiteral("--report"), folder, QStringLiteral("line.avi")});
        ASSERT_TRUE(full.waitForFinished(120000));
        EXPECT_EQ(full.exitCode(), 2);
        EXPECT_TRUE(full.readAllStandardError().contains("cannot write into the folder"));
        const Replay next = report(folder);
        EXPECT_EQ(next.status, 0) << next.err.toStdString();
        EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/index.html")).isFile());
    }
}

TEST_F(ReportTest, PartsLeftUnjudgedAndPartsJudgedWrongHaveCardsThatSaySo)
{
    // An NG hold longer than an NG part stays: both NG parts leave with no verdict counted.
    record_video(QStringLiteral("line.avi"), SimulatedLine({true, false, true, false}), 4 * 195 + 25);
    write_file(QStringLiteral("expected.txt"), "NG\nNG\nOK\nOK\n");
    const Replay r = run_replay({QStringLiteral("--set"), QStringLiteral("ng_hold=2000"), QStringLiteral("--expect"),
                                 QStringLiteral("expected.txt"), QStringLiteral("--report"), QStringLiteral("report"),
                                 QStringLiteral("line.avi")},
                                QString(), false);
    ASSERT_EQ(r.status, 1) << r.err.toStdString();  // parts judged otherwise than expected
    ASSERT_TRUE(r.out.contains("\"ok\":2,\"ng\":0,\"unjudged\":2")) << r.out.toStdString();

    const QString html = QString::fromUtf8(read_file(QStringLiteral("report/index.html")));
    struct Card {
        QString id, verdict, part, expected;
        bool unjudged, wrong;
    };
    std::vector<Card> cards;
    for (const Tag &t : start_tags(html))
        if (has_class(t, "part")) {
            const auto value = [&](const char *name) {
                const auto it = t.attributes.find(QLatin1String(name));
                return it == t.attributes.end() ? QString() : it->second;
            };
            cards.push_back({value("id"), value("data-verdict"), value("data-part"), value("data-expected"),
                             has_class(t, "unjudged"), has_class(t, "wrong")});
        }
    // A card per part, in the order they arrived; the unjudged ones numbered among themselves.
    ASSERT_EQ(cards.size(), 4u);
    const char *const ids[] = {"part-1", "unjudged-1", "part-2", "unjudged-2"};
    const char *const verdicts[] = {"OK", "none", "OK", "none"};
    const char *const expected[] = {"NG", "NG", "OK", "OK"};
    const bool wrong[] = {true, true, false, true};  // expected NG but OK; NG expected, none counted (twice)
    for (size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cards[i].id, QLatin1String(ids[i]));
        EXPECT_EQ(cards[i].verdict, QLatin1String(verdicts[i]));
        EXPECT_EQ(cards[i].part, QString::number(i + 1));
        EXPECT_EQ(cards[i].expected, QLatin1String(expected[i]));
        EXPECT_EQ(cards[i].unjudged, cards[i].verdict == QLatin1String("none"));
        EXPECT_EQ(cards[i].wrong, wrong[i]);
    }
    // An unjudged card shows the part as the station saw it and why no verdict came.
    const int second = html.indexOf(QStringLiteral("id=\"unjudged-1\""));
    const QString card = html.mid(second, html.indexOf(QStringLiteral("</section>"), second) - second);
    EXPECT_TRUE(card.contains(QStringLiteral("against the NG hold of 200"))) << card.toStdString();
    EXPECT_TRUE(card.contains(QStringLiteral("judged wrong: expected NG"))) << card.toStdString();
    for (const char *picture : {"unjudged-0001-view.png", "unjudged-0001-camera.jpg", "unjudged-0001-check.png"}) {
        EXPECT_TRUE(card.contains(QLatin1String(picture))) << picture;
        EXPECT_TRUE(QFileInfo(QStringLiteral("report/") + QLatin1String(picture)).isFile()) << picture;
    }
    // Their marks on the timeline lead to them.
    EXPECT_TRUE(html.contains(QStringLiteral("<a class=\"mark unjudged wrong\" href=\"#unjudged-2\"")));
    EXPECT_TRUE(html.contains(QStringLiteral("<a class=\"mark ok wrong\" href=\"#part-1\"")));
}

// ---------------------------------------------------------------------------------------------
// The page in a real browser

TEST_F(ReportTest, PageInChromiumShowsACardPerVerdictLine)
{
    const QString chromium = chromium_binary();
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh --tests installs it)";

    // Footage no other test plays: its own order of parts and its own timing, in a file whose
    // name needs escaping.
    LineTiming timing;
    timing.in_frames = 10;
    timing.dwell_frames = 110;
    timing.out_frames = 12;
    timing.gap_frames = 40;
    const SimulatedLine line({false, true, true, false, true, false, false}, timing, 777);
    const QString video = QStringLiteral("shift <3> & \"night's\".avi");
    record_video(video, line, 7 * timing.frames_per_part() + 25);

    const Replay r = run_replay({QStringLiteral("--report"), QStringLiteral("report"), video});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_EQ(r.verdicts.size(), 7u);
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("report"));
    const QString url = QUrl::fromLocalFile(folder + QStringLiteral("/index.html")).toString();

    const Browser dom = run_chromium(chromium, {QStringLiteral("--dump-dom")}, url);
    ASSERT_EQ(dom.status, 0) << dom.err.toStdString();
    const QString html = QString::fromUtf8(dom.out);
    const std::vector<Tag> tags = start_tags(html);
    ASSERT_FALSE(tags.empty()) << dom.err.toStdString();

    // The page's scripts ran to their end and none raised an error.
    const Tag &root = *std::find_if(tags.begin(), tags.end(), [](const Tag &t) { return t.name == QLatin1String("html"); });
    EXPECT_EQ(root.attributes.count(QStringLiteral("data-script-errors")), 0u)
        << root.attributes.at(QStringLiteral("data-script-errors")).toStdString();
    EXPECT_EQ(root.attributes.count(QStringLiteral("data-ready")), 1u);
    EXPECT_FALSE(dom.err.contains("Uncaught")) << dom.err.toStdString();

    // One card per verdict line, in order, with its verdict, frame and time.
    std::vector<const Tag *> cards;
    for (const Tag &t : tags)
        if (has_class(t, "part"))
            cards.push_back(&t);
    ASSERT_EQ(cards.size(), r.verdicts.size());
    const QList<QByteArray> lines = r.verdict_lines.split('\n');
    for (size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(i);
        const Verdict &v = r.verdicts[i];
        const auto &a = cards[i]->attributes;
        EXPECT_EQ(a.at(QStringLiteral("data-verdict")).toStdString(), v.verdict);
        EXPECT_EQ(a.at(QStringLiteral("data-frame")).toLongLong(), v.frame);
        // The time as the line writes it.
        EXPECT_TRUE(lines[int(i)].endsWith("\"time\":" + a.at(QStringLiteral("data-time")).toUtf8() + "}"))
            << lines[int(i)].toStdString();
        EXPECT_EQ(a.count(QStringLiteral("hidden")), 0u);
    }
    // The line's own order of parts.
    EXPECT_EQ(verdict_names(r.verdicts), "NG OK OK NG OK NG NG");

    // A timeline with a mark per verdict, each leading to a card that is there.
    EXPECT_TRUE(std::any_of(tags.begin(), tags.end(), [](const Tag &t) {
        return t.name == QLatin1String("svg") && t.attributes.count(QStringLiteral("id"))
            && t.attributes.at(QStringLiteral("id")) == QLatin1String("timeline");
    }));
    std::vector<QString> card_ids, mark_targets;
    for (const Tag *c : cards)
        card_ids.push_back(QLatin1Char('#') + c->attributes.at(QStringLiteral("id")));
    for (const Tag &t : tags)
        if (t.name == QLatin1String("a") && has_class(t, "mark"))
            mark_targets.push_back(t.attributes.at(QStringLiteral("href")));
    EXPECT_EQ(mark_targets, card_ids);

    // Every picture is a file inside the report's folder, and a picture.
    int pictures = 0;
    for (const Tag &t : tags) {
        if (t.name != QLatin1String("img"))
            continue;
        ++pictures;
        const QString src = t.attributes.at(QStringLiteral("src"));
        SCOPED_TRACE(src.toStdString());
        const QString path = QFileInfo(folder + QLatin1Char('/') + src).canonicalFilePath();
        ASSERT_FALSE(path.isEmpty());
        EXPECT_TRUE(path.startsWith(QFileInfo(folder).canonicalFilePath() + QLatin1Char('/')));
        const cv::Mat image = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(image.empty());
        EXPECT_LE(image.cols, 500);
        EXPECT_EQ(QString::number(image.cols), t.attributes.at(QStringLiteral("width")));
    }
    EXPECT_EQ(pictures, 4 * 7);
    // A card's check region is the station's mask of its verdict frame, enlarged; only the
    // rectangles the station drew differ from black and white.
    for (size_t i = 0; i < r.verdicts.size(); ++i) {
        SCOPED_TRACE(i);
        const QImage mask = line_mask_picture(line, r.verdicts[i].frame);
        const ConfigValues d = default_config();
        const cv::Mat mask_mat(mask.height(), mask.width(), CV_8UC3, const_cast<uchar *>(mask.constBits()),
                               static_cast<size_t>(mask.bytesPerLine()));
        cv::Mat expected;
        cv::resize(mask_mat(cv::Rect(d[CheckLeft], d[CheckTop], d[CheckRight] - d[CheckLeft], d[CheckBottom] - d[CheckTop])),
                   expected, cv::Size(), 2, 2, cv::INTER_NEAREST);
        const cv::Mat got = cv::imread(
            QFile::encodeName(folder + QStringLiteral("/part-%1-check.png").arg(i + 1, 4, 10, QLatin1Char('0'))).toStdString());
        ASSERT_EQ(got.size(), expected.size());
        long long plain = 0, differ = 0;
        for (int y = 0; y < got.rows; ++y)
            for (int x = 0; x < got.cols; ++x) {
                const cv::Vec3b g = got.at<cv::Vec3b>(y, x);
                if (g != cv::Vec3b(0, 0, 0) && g != cv::Vec3b(255, 255, 255))
                    continue;  // a rectangle's line
                ++plain;
                differ += g != expected.at<cv::Vec3b>(y, x);
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(plain, got.total() * 9 / 10);

        // The whole picture too, also where the replay made no mask of its own: scaled down,
        // it departs from the mask of that frame only along the rectangles drawn into it.
        cv::Mat scaled, bgr_mask;
        cv::cvtColor(mask_mat, bgr_mask, cv::COLOR_RGB2BGR);
        cv::resize(bgr_mask, scaled, cv::Size(500, 375), 0, 0, cv::INTER_AREA);
        const cv::Mat view = cv::imread(
            QFile::encodeName(folder + QStringLiteral("/part-%1-view.png").arg(i + 1, 4, 10, QLatin1Char('0'))).toStdString());
        ASSERT_EQ(view.size(), scaled.size());
        cv::Mat far;
        cv::compare(cv::abs(view - scaled) + cv::abs(scaled - view), cv::Scalar::all(60), far, cv::CMP_GT);
        EXPECT_LT(cv::countNonZero(far.reshape(1)), int(view.total()) / 50);

        // Beside it the camera's own frame, before the mask: the line's picture of that frame.
        cv::Mat frame, frame_scaled;
        line.render(r.verdicts[i].frame, frame);
        cv::resize(frame, frame_scaled, cv::Size(500, 375), 0, 0, cv::INTER_AREA);
        const cv::Mat camera = cv::imread(
            QFile::encodeName(folder + QStringLiteral("/part-%1-camera.jpg").arg(i + 1, 4, 10, QLatin1Char('0'))).toStdString());
        ASSERT_EQ(camera.size(), frame_scaled.size());
        EXPECT_LT(cv::norm(camera, frame_scaled, cv::NORM_L1) / double(camera.total() * 3), 3.0);

        // The search's own value at that frame: exactly 1 on an OK card, short of it on an NG one.
        const int card_at = html.indexOf(QStringLiteral("id=\"part-%1\"").arg(i + 1));
        const QString search = html.mid(html.indexOf(QStringLiteral("<dt>Search</dt>"), card_at), 160);
        EXPECT_EQ(search.contains(QStringLiteral("greatest normalised value 1 (exactly 1: a match)")), r.verdicts[i].verdict == "OK")
            << search.toStdString();
        EXPECT_TRUE(search.contains(QStringLiteral("raw best score"))) << search.toStdString();
    }

    // The footage's name came through as text, not as markup.
    EXPECT_TRUE(html.contains(QStringLiteral("shift &lt;3&gt; &amp; \"night's\".avi"))) << html.left(3000).toStdString();

    // The NG filter, switched on by the page's own link: OK cards hidden, NG cards shown.
    const Browser filtered = run_chromium(chromium, {QStringLiteral("--dump-dom")}, url + QStringLiteral("#ng"));
    ASSERT_EQ(filtered.status, 0) << filtered.err.toStdString();
    int hidden = 0, shown = 0;
    for (const Tag &t : start_tags(QString::fromUtf8(filtered.out)))
        if (has_class(t, "part")) {
            const bool is_hidden = t.attributes.count(QStringLiteral("hidden")) > 0;
            EXPECT_EQ(is_hidden, t.attributes.at(QStringLiteral("data-verdict")) == QLatin1String("OK"));
            (is_hidden ? hidden : shown)++;
        }
    EXPECT_EQ(hidden, 3);
    EXPECT_EQ(shown, 4);

    // And it renders: a screenshot that is not blank.
    const QString shot = QDir::current().absoluteFilePath(QStringLiteral("report.png"));
    const Browser screenshot = run_chromium(
        chromium, {QStringLiteral("--screenshot=") + shot, QStringLiteral("--window-size=1280,1600"),
                   QStringLiteral("--hide-scrollbars"), QStringLiteral("--virtual-time-budget=5000")},
        url);
    ASSERT_EQ(screenshot.status, 0) << screenshot.err.toStdString();
    const cv::Mat png = cv::imread(QFile::encodeName(shot).toStdString());
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(png.cols, 1280);
    cv::Scalar mean, deviation;
    cv::meanStdDev(png, mean, deviation);
    EXPECT_GT(deviation[0], 20.0) << "a blank page";
    if (const char *keep = std::getenv("REPORT_SCREENSHOT"))
        QFile::copy(shot, QString::fromLocal8Bit(keep));
}

} // namespace

TEST(ReportHtml, AWeeksPartsMakeOnePageWithACardForEachPartToLookAt)
{
    PageData d = sample_page("week", 3000 * 200);
    d.cards.clear();
    for (int n = 1; n <= 3000; ++n) {
        ReportCard c;
        c.number = n;
        c.part = n;
        c.ok = n % 50 != 0;
        c.wrong = n == 1234;
        c.frame = 200LL * n;
        c.tick = 67LL * n;
        c.view = {"part-" + std::to_string(n) + "-view.png", 500, 375};
        d.cards.push_back(c);
    }
    const std::string page = report_page(d.summary, d.traces, d.cards);
    // 60 NG parts and the wrong one have cards; the others a line each.
    const auto cards = attribute_values(page, "data-verdict");
    EXPECT_EQ(cards.size(), 61u);
    EXPECT_EQ(std::count(cards.begin(), cards.end(), "NG"), 60);
    EXPECT_NE(page.find("2939 parts judged OK"), std::string::npos);
    EXPECT_LT(page.size(), 2000000u);
    // Every mark on the timeline leads to a card or a line of the page.
    const auto ids = attribute_values(page, "id");
    const std::set<std::string> targets(ids.begin(), ids.end());
    for (const std::string &href : attribute_values(page, "href")) {
        if (!href.empty() && href[0] == '#') {
            EXPECT_TRUE(targets.count(href.substr(1))) << href;
        }
    }
    // A few parts keep their cards as before.
    d.cards.resize(5);
    EXPECT_EQ(attribute_values(report_page(d.summary, d.traces, d.cards), "data-verdict").size(), 5u);
    if (!qEnvironmentVariableIsEmpty("CAMERA_CHECK_KEEP_PAGE"))
        write_file(QString::fromLocal8Bit(qgetenv("CAMERA_CHECK_KEEP_PAGE")), QByteArray::fromStdString(page));
}
