/*
 * Runs the waits, logging and list storage that one automation object needs around its engine
 * context. While an operation is in flight its caller sits in wait_for_completion, where finished
 * steps are drained under a process-wide lock until signal_done sets the flag; request_stop makes
 * that wait interrupt the operation. Log texts arrive in log_sink and go to the console and an
 * optional file under log_lock_. Lists are kept by id under list_lock_ and counted by holders, so
 * a list is freed with its last release.
 */
#include "base/password_protect.h"
#include "comsource/com_bridge.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>

#include "base/engine_log.h"
#include "base/time_text.h"
#include "engine/api/client.h"
#include "engine/api/engine_run.h"
#include "platform/data_folder.h"

namespace tarvo {

namespace {

// Finished steps are run by one thread at a time, whichever object's caller it is.
std::mutex drain_lock;

void run_transfer_completions() {
    std::lock_guard<std::mutex> drain(drain_lock);
    engine::client_run_completions();
}

void run_mail_completions() {
    std::lock_guard<std::mutex> drain(drain_lock);
    engine::client_run_mail_completions();
}

const char* colour_of(int category) {
    switch (category) {
        case engine::LOG_INFO: return "\033[1;36m";
        case engine::LOG_WARNING: return "\033[1;33m";
        case engine::LOG_ERROR: return "\033[1;31m";
        case engine::LOG_SENT: return "\033[1;34m";
        case engine::LOG_RECEIVED: return "\033[1;32m";
        // The empty text also makes log_sink leave out the reset sequence.
        default: return "";
    }
}

const char* tag_of(int category) {
    switch (category) {
        case engine::LOG_WARNING: return "[WRN] ";
        case engine::LOG_ERROR: return "[ERR] ";
        case engine::LOG_SENT: return "[CMD] ";
        case engine::LOG_RECEIVED: return "[RSP] ";
        // Information lines land here too; the blank tag is six characters wide like the others,
        // so texts line up in the log file.
        default: return "[   ] ";
    }
}

std::string temp_folder() {
    const char* t = std::getenv("TMPDIR");
    // An unset or empty TMPDIR gives "/tmp"; "/var/tmp//" is cut to "/var/tmp" below, while a lone
    // "/" is kept.
    std::string folder = t && *t ? t : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

void com_print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output to a pipe or file is buffered in blocks, so without the flush the text could appear
    // much later.
    std::fflush(stdout);
}

void com_wipe(std::string& text) { engine::pw_wipe(text); }

ComBridgeContext::ComBridgeContext()
    : owner(engine::OwnerWake::Drains{.transfer = run_transfer_completions, .mail = run_mail_completions}) {
    console_colours_ = isatty(STDOUT_FILENO) == 1;
    std::string folder = platform::data_folder_path();
    pgp.public_keyring = folder + "/public_pgpkeyring.pgp";
    pgp.private_keyring = folder + "/private_pgpkeyring.pgp";
    random_seed_file = folder + "/randdata.bin";
    pgp.temp_folder = temp_folder();
}

ComBridgeContext::~ComBridgeContext() {
    com_wipe(password);
    com_wipe(pgp.passphrase);
    std::lock_guard<std::mutex> guard(log_lock_);
    if (log_file_) engine::file_destroy(*log_file_);
    std::lock_guard<std::mutex> lists(list_lock_);
    // Frees whatever is still stored, without regard to the holder counts.
    for (auto& [id, slot] : list_store_) engine::list_free_items(slot.items);
}

ComListSlot& ComBridgeContext::list_slot_append() {
    std::lock_guard<std::mutex> guard(list_lock_);
    const int id = next_list_id_++;
    ComListSlot& slot = list_store_[id];
    slot.id = id;
    slot.holders = 1;  // the list result being made (list_result lets go of it)
    return slot;
}

ComListSlot* ComBridgeContext::list_slot_at(int id) {
    // The lock covers the lookup only; the pointer stays good just as long as the caller has a
    // hold on the id.
    std::lock_guard<std::mutex> guard(list_lock_);
    auto found = list_store_.find(id);
    return found == list_store_.end() ? nullptr : &found->second;
}

void ComBridgeContext::list_slot_hold(int id) {
    std::lock_guard<std::mutex> guard(list_lock_);
    auto found = list_store_.find(id);
    if (found != list_store_.end()) ++found->second.holders;
}

void ComBridgeContext::list_slot_release(int id) {
    engine::ItemList gone;
    {
        // The last holder moves the items out under the lock and frees them after it, so other
        // threads need not wait while a long list is freed. With two holders, the first release
        // returns here at 1 and the second erases the slot.
        std::lock_guard<std::mutex> guard(list_lock_);
        auto found = list_store_.find(id);
        if (found == list_store_.end() || --found->second.holders > 0) return;
        gone = std::move(found->second.items);
        list_store_.erase(found);
    }
    engine::list_free_items(gone);
}

void ComBridgeContext::signal_done() {
    // Set before the poke, so that the woken thread finds the flag when it checks again.
    done_ = true;
    owner.poke();
}

void ComBridgeContext::request_stop() {
    stop_.set();
    owner.poke();
}

void ComBridgeContext::wait_for_completion() {
    bool interrupted = false;
    // The condition takes drain_lock itself, and that mutex is not recursive, so it must not be
    // evaluated from inside a drain function. The local flag limits the interrupt to one per wait,
    // however often the condition is checked.
    owner.wait([this, &interrupted] {
        if (!interrupted && !done_.load() && stop_.is_set()) {
            interrupted = true;
            // The client's steps may complete on another object's waiting thread: not while they run.
            std::lock_guard<std::mutex> drain(drain_lock);
            engine::eng_interrupt(engine);
        }
        return done_.load();
    });
    // Cleared after the wait and not before it, so a completion signalled before the caller got
    // here still ends the wait.
    done_ = false;
}

void ComBridgeContext::log_sink(const char* text, int category, int whole_line, void* user) {
    auto* b = static_cast<ComBridgeContext*>(user);
    std::lock_guard<std::mutex> guard(b->log_lock_);
    if (b->console_echo_) {
        std::string out;
        const char* colour = b->console_colours_ ? colour_of(category) : "";
        out += colour;
        out += text;
        if (*colour) out += "\033[0m";
        if (whole_line) out += '\n';
        com_print(out);
    }
    if (b->log_file_) {
        engine::FileObject& f = *b->log_file_;
        // Only the first piece of a line gets the stamp and the tag of its category. "abc" with
        // whole_line 0 and then "def" with whole_line 1 give one stamped line ending in "abcdef".
        if (b->at_line_start_) {
            b->at_line_start_ = false;
            std::time_t now = std::time(nullptr);
            std::tm local{};
            localtime_r(&now, &local);
            std::string head = com_log_timestamp(local) + ": " + tag_of(category);
            static_cast<void>(engine::file_write(f, head.data(), head.size()));
        }
        if (whole_line) {
            static_cast<void>(engine::file_write_line(f, text));
            b->at_line_start_ = true;
        } else {
            static_cast<void>(engine::file_write(f, text, std::char_traits<char>::length(text)));
        }
    }
}

void ComBridgeContext::set_log_file(const std::string& name, bool append, std::uint32_t rollover) {
    std::unique_ptr<engine::FileObject> old;
    {
        std::lock_guard<std::mutex> guard(log_lock_);
        // The old file is closed before the new one is opened, so the same name can be given
        // again. If the opening fails, no log file is in use afterwards.
        old = std::move(log_file_);
    }
    if (old) engine::file_destroy(*old);
    auto file = std::make_unique<engine::FileObject>();
    engine::file_init_blank(*file);
    if (name.empty() || engine::file_set_path(*file, name) != 0 ||
        engine::file_open(*file, append ? engine::FILE_MODE_APPEND : engine::FILE_MODE_WRITE) != 0) {
        // Copied out first, because the file object is destroyed before the message is printed.
        const std::string refused = file->last_reason;  // a link on the way that was not followed
        engine::file_destroy(*file);
        com_print("ERROR: Log File " + name + " could not be opened" + (refused.empty() ? "" : ": " + refused));
        return;
    }
    if (rollover != 0) engine::file_set_rollover(*file, rollover);
    std::lock_guard<std::mutex> guard(log_lock_);
    log_file_ = std::move(file);
    at_line_start_ = true;
}

void ComBridgeContext::set_console_echo(bool on) {
    std::lock_guard<std::mutex> guard(log_lock_);
    console_echo_ = on;
}

}  // namespace tarvo
