// /proc hidden from the calling thread, as in a container or a private mount namespace that mounts none: the thread
// takes a mount namespace of its own (unshare) in which an empty file system covers /proc, until the object dies.
// Needs the right to mount (root); ok() is false otherwise. Other threads still see /proc: what must miss it runs
// on this thread (a client whose network is served in the owner's waits).
#pragma once

#include <sched.h>
#include <sys/mount.h>

namespace testsupport {

class ProcHidden {
public:
    ProcHidden() {
        // The namespace's mounts are its own: nothing done below reaches the other threads' or the machine's.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        hidden_ = ::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=4k,mode=0555") == 0;
    }
    ~ProcHidden() {
        if (hidden_) ::umount2("/proc", MNT_DETACH);
    }
    ProcHidden(const ProcHidden&) = delete;
    ProcHidden& operator=(const ProcHidden&) = delete;

    bool ok() const { return hidden_; }

private:
    bool hidden_ = false;
};

}  // namespace testsupport
