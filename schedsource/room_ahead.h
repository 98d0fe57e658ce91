// The room an append-only state file keeps allocated ahead past its end, so that its records go on being written,
// and survive a kill, while the disk is full (the journal of folder events, trigger_journal.h, and the record of the
// scheduled runs, run_journal.h, each keep one).
//
// The file owes records: those that must always find room (the end of a run that was written down, so that a run
// that ended never runs again). Part of the room ahead is kept for them, and no other record may take it. Any other
// record also leaves the disk room to write the file anew from memory (free on the disk, or allocated ahead past what
// is owed, which give_back() frees before that rewrite), so that the room of records that are done can always be
// given back, however full the disk.
//
// Invariant, while room is kept (reserved_end() > 0):
//   size() + owed() <= reserved_end()
// fit() lets an owed record take the room up to reserved_end(), any other only what lies past the room owed (and
// only when the rewrite keeps its room); top_up() and give_back() never allocate or free into the room owed. Where
// the file system cannot allocate ahead (works() is false) no room is kept and records take room as they come.
#pragma once

#include <sys/types.h>

namespace sched {

class RoomAhead {
public:
    // `reserve`: the room allocated past what is owed, allocated again once half of it is used; `margin`: the room
    // left beyond the bytes of the file written anew, for its last block and what the file system needs with it.
    explicit RoomAhead(off_t reserve = 64 * 1024, off_t margin = 16 * 1024) : reserve_(reserve), margin_(margin) {}

    // The file (not owned) now ends at `size`, with nothing allocated ahead yet; the room is allocated at once.
    void attach(int fd, off_t size);
    // No file: nothing is kept (the counts stay).
    void detach();

    // What a record of `bytes`, with `need` bytes to come after it (what it will owe, and its place in the file
    // written anew), meets: it fits; the room kept ahead is used up; or no room would be left to write the file anew.
    enum class Fit { Fits, Used, NoRewrite };
    // Tops the room up first when it is short. An owed record may use the room owed (and needs no rewrite room).
    Fit fit(off_t bytes, off_t need, bool owed);
    // A record of `bytes` was written at the end.
    void wrote(off_t bytes) { size_ += bytes; }
    // A write failed (and the file was cut back to size()): what was allocated ahead is used up, or given back.
    void write_failed() { reserved_end_ = 0; }

    // The bytes the records owed may still need, and the bytes of the file written anew from memory now (at most).
    void owe(off_t delta) { owed_ += delta; }
    void count_rewrite(off_t delta) { rewrite_ += delta; }
    void set_counts(off_t owed, off_t rewrite) {
        owed_ = owed;
        rewrite_ = rewrite;
    }

    // Whether room is kept ahead at all: a file that expects no records (a journal of folder events without a task
    // that watches) keeps none, and gives back what it kept; records then take room as they come.
    void keep(bool on);
    // Allocates again once half of the room past what is owed is used.
    void top_up();
    // Frees the room allocated past what is owed: the file written anew takes it on a full disk.
    void give_back();

    off_t size() const { return size_; }
    off_t owed() const { return owed_; }
    off_t rewrite() const { return rewrite_; }
    off_t reserved_end() const { return reserved_end_; }
    bool works() const { return works_; }
    // The invariant above holds.
    bool consistent() const { return reserved_end_ == 0 || size_ + owed_ <= reserved_end_; }

private:
    bool room_to_rewrite(off_t bytes) const;

    off_t reserve_, margin_;
    int fd_ = -1;
    off_t size_ = 0;          // of the whole records in the file
    off_t reserved_end_ = 0;  // the end of the room allocated ahead (0: none)
    bool works_ = true;       // the file system can allocate ahead
    bool keep_ = true;        // room is kept ahead
    off_t owed_ = 0;
    off_t rewrite_ = 0;
};

}  // namespace sched
