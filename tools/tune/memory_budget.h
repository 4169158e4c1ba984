// How much memory a tune may plan on: what the machine, every control group the process is in
// and the process's own limits leave, less what tunes started beside it have claimed already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes this process may still allocate: the least of the machine's available memory, the room
// under the memory limit of every control group that holds the process (cgroup v2, or v1's
// memory controller, at any depth: a limit set on a parent binds its children), and the room under
// its own address-space and data limits. SIZE_MAX when nothing bounds it. `root` prefixes every
// path read (/proc, /sys), so that a test can lay out a machine of its own.
std::size_t memory_room(const std::string &root = std::string());

// The file in which the tunes of one user on this machine note what they plan on. The
// CAMERA_CHECK_MEMORY_LEDGER variable names another (the tests give each test its own).
std::string memory_ledger_path();

// A share of the room noted in the ledger for as long as this object lives: tunes started
// together then plan on memory that the others have not planned on already. A claim whose
// process is gone (killed, or ended without unwinding) no longer counts. Without a usable ledger
// the claim is made as if this process were alone.
class MemoryClaim
{
public:
    // Claims half of what `room` leaves after the reserve and the others' live claims, and no
    // more than `most`: what the claimant can use, so that many started together each get it.
    MemoryClaim(std::size_t room, const std::string &ledger, std::size_t most = SIZE_MAX);
    ~MemoryClaim();
    MemoryClaim(const MemoryClaim &) = delete;
    MemoryClaim &operator=(const MemoryClaim &) = delete;

    std::size_t bytes() const { return bytes_; }
    // Notes how much of the claim is in use: what is in use already counts against the
    // machine's free memory, so the others plan only on the rest of the claim.
    void note_use(std::size_t used);

private:
    void rewrite_entry(const std::string &line);  // empty: removes this claim

    std::string ledger_;
    std::string owner_;  // "pid start-time": whose line it is
    std::string entry_;  // this claim's line in the ledger; empty when none was written
    std::size_t bytes_ = 0;
    std::size_t noted_used_ = 0;
};

// The pictures a tune keeps before it judges them: 256 MB, or CAMERA_CHECK_TUNE_PIECE bytes.
std::size_t tune_piece_bytes();
// The most a tune can use: the pictures of two pieces (the one kept, and the masks and copies
// that judging it makes) and the smoothing's model.
std::size_t tune_memory_need();

// The claim of this process's tune: made at the first call (memory_room() into
// memory_ledger_path(), at most tune_memory_need()), the same on every later call.
MemoryClaim &tune_memory_claim();
// What a tune of this process may keep: tune_memory_claim().bytes().
std::size_t tune_memory_budget();
