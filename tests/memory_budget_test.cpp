// The memory a tune plans on: every control group limit above the process binds it, and tunes
// started side by side do not plan on the same free memory.
#include "tools/tune/memory_budget.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void put(const std::string &path, const std::string &text)
{
    QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
    std::ofstream(path) << text;
}

constexpr long long MiB = 1LL << 20;

struct Machine {
    const char *name;
    const char *cgroup;     // /proc/self/cgroup
    const char *mountinfo;  // /proc/self/mountinfo
    // files under the mount points: path, content
    std::vector<std::pair<std::string, std::string>> files;
    long long room;  // expected, bytes
};

// MemAvailable is 8000 MiB in every machine below.
const Machine machines[] = {
    {"no control group limits", "0::/user.slice/session-1.scope\n",
     "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
     {{"/sys/fs/cgroup/user.slice/session-1.scope/memory.max", "max\n"}},
     8000 * MiB},
    {"v2: the limit of a grandparent binds", "0::/a/b/c\n",
     "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
     {{"/sys/fs/cgroup/a/b/c/memory.max", "max\n"},
      {"/sys/fs/cgroup/a/b/c/memory.current", "100\n"},
      {"/sys/fs/cgroup/a/b/memory.max", "max\n"},
      {"/sys/fs/cgroup/a/memory.max", std::to_string(3000 * MiB) + "\n"},
      {"/sys/fs/cgroup/a/memory.current", std::to_string(1000 * MiB) + "\n"}},
     2000 * MiB},
    {"v2: the tightest of several levels", "0::/a/b\n",
     "30 1 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
     {{"/sys/fs/cgroup/a/b/memory.max", std::to_string(900 * MiB)},
      {"/sys/fs/cgroup/a/b/memory.current", std::to_string(400 * MiB)},
      {"/sys/fs/cgroup/a/memory.max", std::to_string(5000 * MiB)},
      {"/sys/fs/cgroup/a/memory.current", std::to_string(400 * MiB)}},
     500 * MiB},
    {"v1 memory controller, container mount of its own group",
     "12:cpu,cpuacct:/docker/x\n9:memory:/docker/x\n0::/\n",
     "40 1 0:30 /docker/x /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
     "41 1 0:31 /docker/x /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n",
     {{"/sys/fs/cgroup/memory/memory.limit_in_bytes", std::to_string(1500 * MiB)},
      {"/sys/fs/cgroup/memory/memory.usage_in_bytes", std::to_string(250 * MiB)},
      {"/sys/fs/cgroup/cpu/memory.limit_in_bytes", std::to_string(10 * MiB)}},
     1250 * MiB},
    {"v1 without a limit", "9:memory:/x\n",
     "40 1 0:30 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
     {{"/sys/fs/cgroup/memory/x/memory.limit_in_bytes", "9223372036854771712\n"},
      {"/sys/fs/cgroup/memory/x/memory.usage_in_bytes", "1000\n"}},
     8000 * MiB},
};

void PrintTo(const Machine &m, std::ostream *os)
{
    *os << m.name;
}

class MemoryRoom : public ::testing::TestWithParam<Machine> {};

TEST_P(MemoryRoom, IsTheLeastThatAnyLevelLeaves)
{
    const Machine &m = GetParam();
    const std::string root = QDir::currentPath().toStdString() + "/machine";
    put(root + "/proc/meminfo", "MemTotal: 16000000 kB\nMemAvailable: " + std::to_string(8000 * 1024) + " kB\n");
    put(root + "/proc/self/cgroup", m.cgroup);
    put(root + "/proc/self/mountinfo", m.mountinfo);
    for (const auto &f : m.files)
        put(root + f.first, f.second);
    EXPECT_EQ(memory_room(root), static_cast<std::size_t>(m.room)) << m.name;
}

INSTANTIATE_TEST_SUITE_P(Machines, MemoryRoom, ::testing::ValuesIn(machines),
                         [](const auto &info) { return "M" + std::to_string(info.index); });

TEST(MemoryClaim, TunesSideBySidePlanOnWhatTheOthersLeft)
{
    const std::string ledger = QDir::currentPath().toStdString() + "/ledger";
    const std::size_t room = 4256 * MiB;  // 4000 MiB over the reserve
    std::size_t second = 0;
    {
        MemoryClaim first(room, ledger);
        EXPECT_EQ(first.bytes(), static_cast<std::size_t>(2000 * MiB));
        MemoryClaim next(room, ledger);
        second = next.bytes();
        EXPECT_EQ(second, static_cast<std::size_t>(1000 * MiB));
    }
    {
        // What a tune has noted using is already gone from the free memory that the next one
        // measures: only the rest of its claim is held against the next.
        MemoryClaim first(room, ledger);
        first.note_use(1500 * MiB);
        MemoryClaim next(room, ledger);
        EXPECT_EQ(next.bytes(), static_cast<std::size_t>((4000 - 500) / 2 * MiB));
    }
    // Both ended: a new tune has the whole room again.
    MemoryClaim again(room, ledger);
    EXPECT_EQ(again.bytes(), static_cast<std::size_t>(2000 * MiB));
}

// Each claims what it can use while the room lasts, not half of what the ones before it left:
// a dozen tunes of a suite started together on a large machine all get to tune.
TEST(MemoryClaim, ADozenSideBySideEachGetWhatTheyCanUse)
{
    const std::string ledger = QDir::currentPath().toStdString() + "/ledger";
    const std::size_t room = 4256 * MiB;  // 4000 MiB over the reserve
    const std::size_t most = 300 * MiB;
    std::vector<std::unique_ptr<MemoryClaim>> claims;
    for (int i = 0; i < 12; ++i) {
        claims.push_back(std::make_unique<MemoryClaim>(room, ledger, most));
        EXPECT_EQ(claims.back()->bytes(), most) << "tune " << i + 1;
    }
    // 400 MiB are left: the next gets half of them, as before.
    MemoryClaim next(room, ledger, most);
    EXPECT_EQ(next.bytes(), static_cast<std::size_t>(200 * MiB));
    EXPECT_GT(tune_memory_need(), tune_piece_bytes());
}

// A child claims and ends without unwinding, as a killed tune does; reaped or not yet reaped by
// its parent, its claim no longer counts.
class GoneClaim : public ::testing::TestWithParam<bool> {};

TEST_P(GoneClaim, NoLongerCounts)
{
    const bool reaped = GetParam();
    const std::string ledger = QDir::currentPath().toStdString() + "/ledger";
    const std::size_t room = 4256 * MiB;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MemoryClaim claim(room, ledger);
        _exit(claim.bytes() == static_cast<std::size_t>(2000 * MiB) ? 0 : 1);
    }
    int status = 0;
    if (reaped) {
        ASSERT_EQ(waitpid(child, &status, 0), child);
    } else {
        // Until the child has exited: then it is a zombie that only its parent can remove.
        siginfo_t info{};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    }
    std::ifstream in(ledger);
    std::string line;
    EXPECT_TRUE(std::getline(in, line)) << "the child's claim was not noted";
    MemoryClaim claim(room, ledger);
    EXPECT_EQ(claim.bytes(), static_cast<std::size_t>(2000 * MiB));
    if (!reaped) {
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

INSTANTIATE_TEST_SUITE_P(ReapedOrNot, GoneClaim, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Reaped" : "NotYetReaped"; });

} // namespace
