// The bridge between one automation object and its engine context: the wait on the caller's thread
// for an operation's completion (draining the engine's finished steps there), the log sink with its
// console echo and log file, the settings that members keep for later members, the result flags, and
// the store of engine lists behind the list objects.
#pragma once
#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/file_object.h"
#include "base/records.h"
#include "base/time_text.h"
#include "engine/api/owner_wake.h"
#include "engine/ops/op_pgp_handlers.h"
#include "platform/poll_event.h"

namespace engine {
struct EngineContext;
}

namespace tarvo {

// The seven result flags, in the order of the success properties.
enum ResultFlag { FTP_RESULT, MAIL_RESULT, FILE_RESULT, SYNC_RESULT, BACKUP_RESULT, COMPARE_RESULT, PGP_RESULT };

// One engine list behind a list result, kept while a collection or an item shows it.
struct ComListSlot {
    int id = 0;
    int holders = 0;  // the collection and the items that show the list (and a list result being made)
    engine::ItemList items;
};

class ComBridgeContext {
public:
    ComBridgeContext();
    ~ComBridgeContext();
    ComBridgeContext(const ComBridgeContext&) = delete;
    ComBridgeContext& operator=(const ComBridgeContext&) = delete;

    // The engine context (made and freed by the automation object) and its wake-ups, whose completions (of any
    // object of the process) run on the thread that waits, one thread at a time.
    engine::EngineContext* engine = nullptr;
    engine::OwnerWake owner;

    // Connection texts for the next connect.
    std::string host, user, password;
    // Keyrings, armour and the signing choices of the next encryption.
    engine::PgpSettings pgp;
    std::string random_seed_file;
    int results[7] = {-1, -1, -1, -1, -1, -1, -1};

    // The store of list results by id (an id is never given twice). A slot lives while something holds
    // it: its collection, each of its items (an item may outlive its collection) and, while it is being
    // made, the list result; the last release frees its list. Whatever the host releases, nothing it
    // still holds changes, and a host that drops each listing keeps the memory flat.
    ComListSlot& list_slot_append();
    // The slot of a held id, or null.
    ComListSlot* list_slot_at(int id);
    void list_slot_hold(int id);
    void list_slot_release(int id);

    // Engine callback (user word: the bridge).
    static void log_sink(const char* text, int category, int whole_line, void* bridge);
    // Called by the engine's completion of this object's operation, on whichever thread drains.
    void signal_done();
    // Waits on the calling thread until this object's operation has completed, running the engine's
    // finished steps (of any object of the process, one thread at a time) meanwhile. Once a stop has been
    // requested, the operation is interrupted and fails soon.
    void wait_for_completion();
    // Asks the call in flight, if any, to end as soon as it can, and every later call at once; any thread.
    // Network operations are interrupted (a download keeps what arrived), local work that waits ends early.
    void request_stop();
    // The descriptor that is readable once a stop has been requested (-1 when none could be made).
    int stop_fd() const { return stop_.fd(); }

    // SetLogFile and ConsoleLog.
    void set_log_file(const std::string& name, bool append, std::uint32_t rollover);
    void set_console_echo(bool on);

private:
    // Holders may be released on any thread: the map is changed under the lock; a held slot's node
    // does not move.
    std::mutex list_lock_;
    std::map<int, ComListSlot> list_store_;
    int next_list_id_ = 0;

    std::atomic<bool> done_{false};
    PollEvent stop_;

    std::mutex log_lock_;
    bool console_colours_ = false;  // standard output is a terminal
    std::unique_ptr<engine::FileObject> log_file_;
    bool at_line_start_ = true;
    bool console_echo_ = true;
};

// The stamp of a log-file line ("12/5/2026 3:04:05 PM").
inline std::string com_log_timestamp(const std::tm& local) { return engine::time_log_stamp(local); }
// A text written to the host process's standard output at once (keyword errors).
void com_print(const std::string& text);
// Wipes a secret text and empties it.
void com_wipe(std::string& text);

}  // namespace tarvo
