#include "tools/tune/memory_budget.h"

#include "tools/tune/tune_sweep.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Threads' stacks and heaps, the tables and the decoder come on top of the pixels a tune keeps.
constexpr long long reserve_bytes = 256LL << 20;

// cgroup v1 writes "no limit" as the largest page-aligned number it has.
constexpr long long no_limit_from = 1LL << 62;

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// A "Name: value" line's value of a /proc status file, or -1.
long long proc_field(const std::string &path, const char *name)
{
    std::istringstream lines(read_file(path));
    const std::size_t n = std::strlen(name);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':')
            return std::atoll(line.c_str() + n + 1);
    return -1;
}

// A control group file holding one number, or -1 ("max", missing, unreadable).
long long cgroup_number(const std::string &path)
{
    const std::string text = read_file(path);
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return -1;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0 ? value : -1;
}

std::vector<std::string> fields(const std::string &line, char separator)
{
    std::vector<std::string> out;
    std::string::size_type at = 0;
    for (;;) {
        const auto next = line.find(separator, at);
        out.push_back(line.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos)
            return out;
        at = next + 1;
    }
}

bool has_word(const std::string &list, const char *word)
{
    for (const std::string &w : fields(list, ','))
        if (w == word)
            return true;
    return false;
}

struct Hierarchy {
    bool v2 = false;
    std::string mount_root;   // the part of the hierarchy the mount shows (a container's own)
    std::string mount_point;  // where it is mounted
};

// The mounted cgroup hierarchies that can limit memory: the unified one and v1's memory
// controller.
std::vector<Hierarchy> memory_hierarchies(const std::string &root)
{
    std::vector<Hierarchy> out;
    std::istringstream lines(read_file(root + "/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        // id parent dev root mount-point options [optional...] - type source super-options
        const auto dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        const std::vector<std::string> before = fields(line.substr(0, dash), ' ');
        const std::vector<std::string> after = fields(line.substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3)
            continue;
        Hierarchy h;
        h.mount_root = before[3];
        h.mount_point = before[4];
        if (after[0] == "cgroup2")
            h.v2 = true;
        else if (!(after[0] == "cgroup" && has_word(after[2], "memory")))
            continue;
        out.push_back(h);
    }
    return out;
}

// The room under the limits of `path` and every group above it, down to the mount point.
long long group_room(const std::string &root, const Hierarchy &h, std::string path)
{
    if (h.mount_root != "/" && path.compare(0, h.mount_root.size(), h.mount_root) == 0)
        path = path.substr(h.mount_root.size());
    else if (h.mount_root != "/")
        path.clear();  // a group outside what the mount shows: only the mount's own limits are seen
    const char *limit_name = h.v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char *usage_name = h.v2 ? "/memory.current" : "/memory.usage_in_bytes";
    long long room = LLONG_MAX;
    for (;;) {
        const std::string dir = root + h.mount_point + (path == "/" ? std::string() : path);
        const long long limit = cgroup_number(dir + limit_name);
        const long long used = cgroup_number(dir + usage_name);
        if (limit >= 0 && limit < no_limit_from)
            room = std::min(room, std::max(0LL, limit - std::max(0LL, used)));
        if (path.empty() || path == "/")
            return room;
        const auto slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
    }
}

long long cgroups_room(const std::string &root)
{
    const std::vector<Hierarchy> hierarchies = memory_hierarchies(root);
    long long room = LLONG_MAX;
    std::istringstream lines(read_file(root + "/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        // hierarchy-id:controllers:path; the unified hierarchy has id 0 and no controllers
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        if (!v2 && !has_word(controllers, "memory"))
            continue;
        for (const Hierarchy &h : hierarchies)
            if (h.v2 == v2)
                room = std::min(room, group_room(root, h, path));
    }
    return room;
}

struct ProcessStat {
    char state = '?';
    unsigned long long start_time = 0;  // 0 when unknown
};

// A process's state (field 3 of its stat file) and the kernel's start time of it (field 22), so
// that an exited process or a reused process id is not taken for the claim's owner.
ProcessStat process_stat(long pid)
{
    ProcessStat out;
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return out;
    std::istringstream rest(stat.substr(paren + 2));
    std::string field;
    rest >> out.state;
    for (int i = 4; i < 22 && rest >> field; ++i) {
    }
    rest >> out.start_time;
    return out;
}

unsigned long long start_time(long pid)
{
    return process_stat(pid).start_time;
}

bool alive(long pid, unsigned long long started)
{
    if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM))
        return false;
    const ProcessStat stat = process_stat(pid);
    // An exited process that its parent has not reaped yet uses no memory any more.
    if (stat.state == 'Z' || stat.state == 'X')
        return false;
    return started == 0 || stat.start_time == started;
}

// The ledger, locked for as long as this object lives; one claim a line: "pid start bytes used".
class LockedLedger
{
public:
    explicit LockedLedger(const std::string &path)
    {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LockedLedger()
    {
        if (fd_ >= 0)
            ::close(fd_);  // releases the lock
    }
    bool usable() const { return fd_ >= 0; }

    // The claims whose processes still run; those of processes that are gone are dropped.
    std::vector<std::string> live_claims() const
    {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
            if (text.size() > (1u << 20))
                break;  // not a ledger of ours: start it again
        }
        std::vector<std::string> out;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            long pid = 0;
            unsigned long long started = 0, bytes = 0;
            if (std::sscanf(line.c_str(), "%ld %llu %llu", &pid, &started, &bytes) >= 3 && alive(pid, started))
                out.push_back(line);
        }
        return out;
    }

    void write(const std::vector<std::string> &claims) const
    {
        std::string text;
        for (const std::string &c : claims)
            text += c + "\n";
        if (::ftruncate(fd_, 0) == 0 && !text.empty())
            (void)!::pwrite(fd_, text.data(), text.size(), 0);
    }

private:
    int fd_ = -1;
};

// What a live claim may still take: what it claimed less what its process has noted using, which
// the machine's free memory already leaves out.
unsigned long long outstanding_bytes(const std::string &line)
{
    long pid = 0;
    unsigned long long started = 0, bytes = 0, used = 0;
    const int n = std::sscanf(line.c_str(), "%ld %llu %llu %llu", &pid, &started, &bytes, &used);
    if (n < 3)
        return 0;
    return n == 4 && used < bytes ? bytes - used : n == 4 ? 0 : bytes;
}

// The owner's part of a line, by which it finds its claim again.
std::string owner_of(const std::string &line)
{
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    return line.substr(0, second);
}

} // namespace

std::size_t memory_room(const std::string &root)
{
    long long room = LLONG_MAX;
    const long long available_kb = proc_field(root + "/proc/meminfo", "MemAvailable");
    if (available_kb >= 0)
        room = std::min(room, available_kb * 1024);
    room = std::min(room, cgroups_room(root));
    const struct {
        int resource;
        const char *field;
    } limits[] = {{RLIMIT_AS, "VmSize"}, {RLIMIT_DATA, "VmData"}};
    for (const auto &l : limits) {
        struct rlimit r;
        const long long in_use_kb = proc_field("/proc/self/status", l.field);
        if (getrlimit(l.resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY && in_use_kb >= 0)
            room = std::min(room, std::max(0LL, static_cast<long long>(r.rlim_cur) - in_use_kb * 1024));
    }
    return room == LLONG_MAX ? SIZE_MAX : static_cast<std::size_t>(room);
}

std::string memory_ledger_path()
{
    if (const char *named = std::getenv("CAMERA_CHECK_MEMORY_LEDGER"); named && *named)
        return named;
    const std::string name = "/camera-check-memory-" + std::to_string(getuid());
    struct stat shm;
    if (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode))
        return "/dev/shm" + name;
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + name;
}

MemoryClaim::MemoryClaim(std::size_t room, const std::string &ledger, std::size_t most)
    : ledger_(ledger)
{
    if (room == SIZE_MAX) {
        bytes_ = most;  // nothing bounds it: nothing to share
        return;
    }
    LockedLedger locked(ledger_);
    std::vector<std::string> claims;
    unsigned long long others = 0;
    if (locked.usable()) {
        claims = locked.live_claims();
        for (const std::string &c : claims)
            others += outstanding_bytes(c);
    }
    const long long left = static_cast<long long>(std::min<std::size_t>(room, LLONG_MAX)) - reserve_bytes
                         - static_cast<long long>(std::min<unsigned long long>(others, LLONG_MAX / 2));
    // Half of the rest leaves room for the next; more than it can use would only take that from
    // the tunes that start after it (a dozen side by side would each get half of the last).
    bytes_ = std::min(static_cast<std::size_t>(std::max(0LL, left) / 2), most);
    if (!locked.usable() || bytes_ == 0)
        return;
    owner_ = std::to_string(getpid()) + " " + std::to_string(start_time(getpid()));
    entry_ = owner_ + " " + std::to_string(bytes_) + " 0";
    claims.push_back(entry_);
    locked.write(claims);
}

MemoryClaim::~MemoryClaim()
{
    rewrite_entry(std::string());
}

void MemoryClaim::note_use(std::size_t used)
{
    if (entry_.empty())
        return;
    // Rewritten in steps, not at every picture kept: the others need a fair figure, not an exact one.
    const std::size_t step = std::max<std::size_t>(bytes_ / 16, 16u << 20);
    if (used < noted_used_ + step && used + step > noted_used_)
        return;
    noted_used_ = used;
    rewrite_entry(owner_ + " " + std::to_string(bytes_) + " " + std::to_string(used));
}

void MemoryClaim::rewrite_entry(const std::string &line)
{
    if (entry_.empty())
        return;
    LockedLedger locked(ledger_);
    if (!locked.usable())
        return;
    std::vector<std::string> claims = locked.live_claims();
    claims.erase(std::remove_if(claims.begin(), claims.end(),
                                [this](const std::string &c) { return owner_of(c) == owner_; }),
                 claims.end());
    if (!line.empty())
        claims.push_back(line);
    locked.write(claims);
    entry_ = line;
}

// A piece as large as this lets most windows' ends show within it: a value beyond a window's end
// is run only until a nearer value's verdicts go wrong in the same piece, and only values run
// need their searches. CAMERA_CHECK_TUNE_PIECE (bytes) sets another: the tests cut short
// footage into many pieces with it.
std::size_t tune_piece_bytes()
{
    const char *given = std::getenv("CAMERA_CHECK_TUNE_PIECE");
    char *end = nullptr;
    const unsigned long long bytes = given ? std::strtoull(given, &end, 10) : 0;
    return given && *given && end && *end == '\0' && bytes > 0 ? static_cast<std::size_t>(bytes)
                                                              : std::size_t(256) << 20;
}

std::size_t tune_memory_need()
{
    const std::size_t piece = tune_piece_bytes();
    const std::size_t held = TuneStream::held_bytes();
    return piece > (SIZE_MAX - held) / 2 ? SIZE_MAX : 2 * piece + held;
}

MemoryClaim &tune_memory_claim()
{
    static MemoryClaim claim(memory_room(), memory_ledger_path(), tune_memory_need());
    return claim;
}

std::size_t tune_memory_budget()
{
    return tune_memory_claim().bytes();
}
