// A state file (state_folder.h) whose room on the disk is taken once and never given back while the service uses it,
// so that however full the disk stays, what the file must hold always finds room there and no other file can take it.
//
// The file and a spare beside it (NAME.spare) each have the same room, allocated whole (their size is their room):
// past its records a file holds NUL bytes, which its reader takes as a record cut short, and ignores. Records are
// written at the end of the records, in the room. The file is written anew into the spare, which is flushed and then
// exchanged with the file under its name in one step (renameat2 RENAME_EXCHANGE): a kill leaves the file as it was
// or as it was written anew, never half of one, and the file as it was becomes the spare, blocks and all. The spare's
// content is never read.
//
// Where the file system cannot exchange two names, the file written anew is renamed over the file, whose room is then
// given back, and a new spare is made (which may find no room on a full disk). Where it cannot allocate room ahead,
// the room is written with NUL bytes.
#pragma once

#include <sys/types.h>

#include <string>

#include "schedsource/state_folder.h"

namespace sched {

class KeptRoomFile {
public:
    KeptRoomFile() = default;
    ~KeptRoomFile() { close(); }
    KeptRoomFile(const KeptRoomFile&) = delete;
    KeptRoomFile& operator=(const KeptRoomFile&) = delete;

    // Takes the file `name` of the state folder open as `fd` (-1: there is none yet; owned from now on), whose
    // records end at `end`, and looks at its spare, made when missing (a spare that is not the service's own is set
    // aside: said in *notes). With `earlier`, a file written by an earlier version, which kept room allocated past its
    // end: that room becomes part of its own. The state folder must stay open while this is.
    void open(const StateFolder& state, const std::string& name, int fd, off_t end, bool earlier = false,
              std::string* notes = nullptr);
    void close();
    bool is_open() const { return state_ != nullptr; }

    // The room that the file and its spare both have (0 while either is missing), and that of the file.
    off_t room() const;
    off_t file_room() const { return fd_ >= 0 ? room_ : 0; }
    // Where the records of the file end (0 while there is no file).
    off_t end() const { return end_; }
    bool has_file() const { return fd_ >= 0; }

    // Gives the file and its spare `bytes` of room each where they have less (a spare is made where missing). True
    // when both have that much; false with *error when the disk had no room (what they had stays theirs).
    bool grow(off_t bytes, std::string* error = nullptr);
    // A spare with more than twice `bytes` of room gives back what it holds past them (the store shrank).
    void trim_spare(off_t bytes);

    // Writes the record at the end of the records: false with *error when the room lacks it (nothing is written)
    // or the write failed (what it wrote is overwritten with NUL bytes again).
    bool append(const std::string& line, std::string* error = nullptr);
    // Flushes the records written to the disk: false with *error.
    bool flush(std::string* error = nullptr);
    // Writes `text` as the whole file, into the spare, which then takes the name (above): false with *error when the
    // spare lacks the room or a write failed (the file is as it was).
    bool rewrite(const std::string& text, std::string* error = nullptr);

private:
    // Opens the spare, made when missing (empty: it takes room when it grows): its descriptor, or -1 with *error. The
    // spare is open only while it is used, so that the file costs one descriptor.
    int open_spare(std::string* error);
    // The spare (open as `spare`) takes the file's name: the file as it was becomes the spare (or is gone, where
    // names cannot be exchanged). False with *error.
    bool take_name(int spare, std::string* error);

    const StateFolder* state_ = nullptr;
    std::string name_, spare_name_;
    int fd_ = -1;
    bool has_spare_ = false;
    off_t end_ = 0;
    off_t room_ = 0, spare_room_ = 0;  // the size of each, all of it allocated
    off_t used_ = 0, spare_used_ = 0;  // each holds no byte but NUL past this
};

}  // namespace sched
