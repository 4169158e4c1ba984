// Power cuts: the station is killed hard, again and again, at random moments while it rewrites
// "Master.txt" and stores counted verdicts. After every cut the file must be whole and the store
// must hold every verdict the station had counted.
#include "support/station_fixture.h"

#include "core/master_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <array>
#include <cstdio>
#include <random>
#include <set>
#include <string>

namespace {

// Set for the child process only: its round number.
const char child_round_variable[] = "CAMERA_CHECK_POWER_CUT_ROUND";
constexpr int rounds = 40;

using Waits = std::array<int, 3>;  // input_wait, ok_hold, ng_hold

// The wait values of save number `id`, all different from the save before, in the spin boxes' range.
Waits waits_of_save(long long id)
{
    return {static_cast<int>(10 + id % 4991), static_cast<int>(10 + (id * 7 + 3) % 4991),
            static_cast<int>(10 + (id * 13 + 5) % 4991)};
}

// The counter store's value for `key` as it is on disk, -1 when it is not there.
long long stored(const char *key)
{
    const QString path = QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/settingName.conf");
    const QRegularExpression line(QStringLiteral("^%1=(\\d+)$").arg(QLatin1String(key)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(read_file(path)));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

void say(const char *format, long long value)
{
    std::printf(format, value);
    std::fflush(stdout);
}

} // namespace

// The station of one round: it saves the wait values and counts a verdict in turn, as fast as
// it can, and reports each save and count once the call that made it has returned. It is
// registered in the child process only, so it is never listed as a test of its own.
class PowerCutChild : public StationTest
{
public:
    void TestBody() override;
};

[[maybe_unused]] const bool child_registered = qEnvironmentVariableIsSet(child_round_variable) && [] {
    testing::RegisterTest("PowerCutChild", "SavesAndCountsUntilKilled", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> StationTest * { return new PowerCutChild; });
    return true;
}();

void PowerCutChild::TestBody()
{
    const QByteArray round = qgetenv(child_round_variable);
    const long long first_save = round.toLongLong() * 1000000;

    // Checking on. The channels are set as the frames would set them: a part present with a
    // verdict for one tick, then the station empty for one tick, which re-arms.
    invoke("on_Start_clicked");
    invoke("main1");
    say("ready %lld\n", 0);
    QElapsedTimer alive;
    alive.start();
    // A count takes about ten times as long as a save (the prompt starts first): four saves
    // for each count let the cuts fall into both.
    long long id = first_save;
    for (long long n = 0; alive.elapsed() < 120000; ++n) {  // ends when nobody kills it
        for (int s = 0; s < 4; ++s, ++id) {
            const Waits w = waits_of_save(id);
            ui->wait_input->setValue(w[0]);
            ui->wait_ok->setValue(w[1]);
            ui->wait_ng->setValue(w[2]);
            click(ui->config_save);
            say("saved %lld\n", id);
        }

        const bool ok = n % 2 == 0;
        debounce_state[1] = 1;
        debounce_state[2] = ok ? 1 : 0;
        invoke("main1");
        say(ok ? "counted OK %lld\n" : "counted NG %lld\n", ok ? ok_count : ng_count);
        debounce_state[1] = 0;
        invoke("main1");
    }
    FAIL() << "was not killed";
}

TEST(PowerCut, KilledWhileSavingAndCountingLosesNothing)
{
    std::mt19937 rng(19890604);
    const ConfigValues defaults = default_config();
    // What "Master.txt" may hold after the cut: the last save the child reported or the one it
    // was making; before any save of a round, what the file held after the round before.
    std::set<Waits> allowed{{defaults[InputWait], defaults[OkHold], defaults[NgHold]}};
    long long ok_before = 0, ng_before = 0;
    long long saves = 0, counts = 0, rounds_counting = 0;

    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE(testing::Message() << "round " << r);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(child_round_variable), QString::number(r + 1));
        child.setProcessEnvironment(env);
        child.setStandardErrorFile(QProcess::nullDevice());
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=PowerCutChild.SavesAndCountsUntilKilled")});
        ASSERT_TRUE(child.waitForStarted(10000));

        // Every eighth cut falls into the start-up (the first round's writes the defaults). The
        // others fall into the loop: after a random number of the child's reports (0 to 14, that
        // is up to three loops of four saves and a count) and a random few milliseconds more, so
        // that they land in the save or count being made, however fast the child runs.
        QByteArray out;
        const bool during_start_up = r % 8 == 0;
        const int reports_before_cut = during_start_up ? -1 : static_cast<int>(rng() % 15);
        const int delay_ms = static_cast<int>(rng() % (during_start_up ? 300 : 30));
        const auto reports = [&out] { return out.count("saved ") + out.count("counted "); };
        QElapsedTimer clock;
        clock.start();
        if (!during_start_up) {
            while ((!out.contains("ready") || reports() < reports_before_cut) && clock.elapsed() < 60000) {
                child.waitForReadyRead(100);
                out += child.readAllStandardOutput();
            }
            ASSERT_TRUE(out.contains("ready") && reports() >= reports_before_cut)
                << "the child made no progress: " << out.toStdString();
            clock.restart();
        }
        // Keep reading while waiting, or the child would block on a full pipe, not in a save.
        while (clock.elapsed() < delay_ms) {
            child.waitForReadyRead(qMax<qint64>(1, delay_ms - clock.elapsed()));
            out += child.readAllStandardOutput();
        }
        child.kill();  // SIGKILL: nothing runs after it
        ASSERT_TRUE(child.waitForFinished(10000));
        out += child.readAllStandardOutput();
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << out.toStdString();

        long long last_save = -1, last_ok = -1, last_ng = -1, first_ok = -1, first_ng = -1;
        for (const QByteArray &line : out.split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() == 2 && words[0] == "saved") {
                last_save = words[1].toLongLong();
                ++saves;
            } else if (words.size() == 3 && words[0] == "counted") {
                long long &last = words[1] == "OK" ? last_ok : last_ng;
                long long &first = words[1] == "OK" ? first_ok : first_ng;
                last = words[2].toLongLong();
                if (first < 0)
                    first = last;
                ++counts;
            }
        }
        if (last_ok >= 0 || last_ng >= 0)
            ++rounds_counting;

        // "Master.txt": five whole lines in the station's exact format, holding a save that was
        // made. Only a cut in the very first start-up may come before the file exists at all.
        const long long first_save = (r + 1) * 1000000LL;
        if (last_save >= 0)
            allowed = {waits_of_save(last_save), waits_of_save(last_save + 1)};
        else
            allowed.insert(waits_of_save(first_save));
        if (r > 0 || QFile::exists(QStringLiteral("Master.txt"))) {
            const QByteArray text = read_file(QStringLiteral("Master.txt"));
            const ConfigValues values = parse_master_text(text, ConfigValues{});
            EXPECT_EQ(text.count('\n'), 4) << text.toStdString();
            EXPECT_EQ(format_master_text(values).toUtf8(), text);
            const Waits on_disk{values[InputWait], values[OkHold], values[NgHold]};
            EXPECT_EQ(allowed.count(on_disk), 1u) << "waits " << on_disk[0] << "," << on_disk[1] << "," << on_disk[2];
            allowed = {on_disk};
        }

        // The store: every reported count, and at most the one being made when the cut came.
        const long long ok = std::max(stored("OK"), 0LL), ng = std::max(stored("NG"), 0LL);
        if (first_ok >= 0) {
            EXPECT_EQ(first_ok, ok_before + 1) << "the child did not start from the stored OK count";
        }
        if (first_ng >= 0) {
            EXPECT_EQ(first_ng, ng_before + 1) << "the child did not start from the stored NG count";
        }
        const long long reported_ok = last_ok >= 0 ? last_ok : ok_before;
        const long long reported_ng = last_ng >= 0 ? last_ng : ng_before;
        EXPECT_GE(ok, reported_ok);
        EXPECT_LE(ok, reported_ok + 1);
        EXPECT_GE(ng, reported_ng);
        EXPECT_LE(ng, reported_ng + 1);
        EXPECT_LE(ok + ng, reported_ok + reported_ng + 1);
        ok_before = ok;
        ng_before = ng;
        if (::testing::Test::HasFailure())
            break;
    }

    const QStringList leftovers = QDir(QStringLiteral(".")).entryList({QStringLiteral("Master.txt.*")}, QDir::Files | QDir::Hidden);
    std::printf("[power-cut] %d rounds, %lld saves and %lld counts reported, %lld rounds cut while counting; "
                "stored OK %lld NG %lld; %d temporary files left by cut saves\n",
                rounds, saves, counts, rounds_counting, ok_before, ng_before, static_cast<int>(leftovers.size()));
    std::fflush(stdout);
    // The cuts must have hit the loop, not only the start-up. Where a cut falls depends on the
    // child's pace; about half the rounds count before it on any machine, a quarter is certain.
    EXPECT_GE(rounds_counting, rounds / 4);
}
