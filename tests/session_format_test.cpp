// The readers of events.jsonl and session.json on their own: what a damaged file still gives.
#include "core/session_format.h"

#include <gtest/gtest.h>

namespace {

// Each row gives one text to parse_events and checks how many events come back, which line is
// named as damaged and a piece of the reason. The reader keeps what precedes the damage and does
// not resume after it: the junk row has two more good lines below the junk, yet still gives 2
// events.
TEST(SessionEvents, ReadUpToTheFirstLineThatIsNoWholeEvent)
{
    const QByteArray good = format_event("main1", 3, 10, {{"counted", "OK"}}) + format_event("update", 3, 11);
    const struct {
        const char *name;
        QByteArray text;
        size_t events;
        // Counted from 1; 0 when every line was read.
        long long damaged_line;
        const char *damage;
    } cases[] = {
        {"whole lines", good, 2, 0, ""},
        {"nothing", "", 0, 0, ""},
        {"CR LF line ends", QByteArray(good).replace('\n', "\r\n"), 2, 0, ""},
        {"a last line cut off", good + "{\"event\":\"upd", 2, 3, "cut off"},
        {"a line of junk", good + "}}\n" + good, 2, 3, "not a JSON object"},
        {"no event name", good + "{\"frame\":4}\n", 2, 3, "without an event name"},
        {"no frame", good + "{\"event\":\"update\"}\n", 2, 3, "without a frame index"},
        {"a frame that is no integer", good + "{\"event\":\"update\",\"frame\":4.5}\n", 2, 3, "not a whole number"},
        {"a frame below -1", "{\"event\":\"update\",\"frame\":-2}\n", 0, 1, "not a whole number"},
        {"a frame of 2^53 + 1", good + "{\"event\":\"update\",\"frame\":9007199254740993}\n", 2, 3, "2^53"},
        // Either line may be the false one: nothing above the lower frame is kept.
        {"a frame going back", good + format_event("update", 2, 12), 0, 3, "lower than the line before"},
        {"a frame running ahead of the next line's", good + format_event("update", 900, 12) + format_event("update", 4, 13),
         2, 4, "lower than the line before"},
        {"a line longer than any event", good + QByteArray(max_event_line_bytes + 1, ' ') + "\n" + good, 2, 3,
         "longer than any event"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SessionEvents read = parse_events(c.text);
        EXPECT_EQ(read.events.size(), c.events);
        EXPECT_EQ(read.damaged_line, c.damaged_line);
        EXPECT_NE(read.damage.find(c.damage), std::string::npos) << read.damage;
    }
    const SessionEvents read = parse_events(good);
    // Stops the test here if the count is wrong, before events[0] is indexed.
    ASSERT_EQ(read.events.size(), 2u);
    EXPECT_EQ(read.events[0].type, QStringLiteral("main1"));
    EXPECT_EQ(read.events[0].frame, 3);
    EXPECT_EQ(read.events[0].ms, 10);
    EXPECT_EQ(read.events[0].fields.value("counted").toString(), QStringLiteral("OK"));
}

// `read` and `error` are reused by every parse below, so the later checks also show that a parse
// replaces what the one before it left.
TEST(SessionInfoFile, RoundTripsAndRefusesWhatIsNoSession)
{
    SessionInfo info;
    info.started = QStringLiteral("2026-12-31T06:00:00+01:00");
    info.frame_width = 640;
    info.frame_height = 480;
    info.fps = 29.97;
    info.codec = QStringLiteral("HFYU");
    info.frames_written = 1234;
    info.frames_dropped = 5;
    info.closed_cleanly = true;
    SessionInfo read;
    std::string error;
    ASSERT_TRUE(parse_session_info(format_session_info(info), read, error)) << error;
    EXPECT_EQ(read.version, session_format_version);
    EXPECT_EQ(read.started, info.started);
    EXPECT_EQ(read.frame_width, 640);
    // Compared exactly, so the rate must be written with enough digits to give the same double
    // again.
    EXPECT_EQ(read.fps, 29.97);
    EXPECT_EQ(read.frames_written, 1234);
    EXPECT_EQ(read.frames_dropped, 5);
    EXPECT_TRUE(read.closed_cleanly);

    // A rate no camera has is no measurement: every use of it would overflow.
    for (const double fps : {1e17, 1e308}) {
        info.fps = fps;
        // An impossible rate does not refuse the file: it still parses, with the rate as 0.
        ASSERT_TRUE(parse_session_info(format_session_info(info), read, error)) << error;
        EXPECT_EQ(read.fps, 0) << fps;
    }

    // Written at the start: nothing known yet about the end.
    ASSERT_TRUE(parse_session_info(format_session_info(SessionInfo{}), read, error)) << error;
    // `read` held 1234 until this parse.
    EXPECT_EQ(read.frames_written, -1);
    EXPECT_FALSE(read.closed_cleanly);

    // Both keys are required, and the version must be one the reader knows: 99 is refused even
    // with the right format.
    for (const char *text : {"", "[]", "{\"format\":\"camera-check-session\"}",
                             "{\"format\":\"camera-check-session\",\"version\":99}", "{\"version\":1}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_session_info(text, read, error));
    }
}

} // namespace
