/*
 * Carries stops, log wake-ups and message boxes from the run thread to the GUI thread. Stops and
 * log wake-ups are posted as thread events to the application object, whose handler passes them to
 * the attached sink. A stop is first matched against the adopted runs, so the sink hears only of
 * runs that were not handed over. The sink pointer and the adopted runs have no lock and are used
 * on the GUI thread alone.
 */
#include "scpsource/gui/debugger/debug_dispatcher.h"

#include <future>
#include <vector>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/msgdlg.h>

#include "engine/api/owner_wake.h"
#include "scpsource/debugger/debug_session.h"
#include "scpsource/debugger/log_queue.h"
#include "scpsource/debugger/run_thread.h"
#include "scpsource/gui/debugger/execution_log_ctrl.h"

namespace panelgui {

namespace {

wxDEFINE_EVENT(EVT_DEBUG_DISPATCH, wxThreadEvent);

enum Kind : int { SCRIPT_STOPPED = 2, LOG_QUEUED = 3 };

struct Dispatcher {
    debugger::RunThread thread;
    DebugEventSink* sink = nullptr;
    std::vector<std::unique_ptr<debugger::DebugRun>> orphans;

    // The event's int holds the kind; for a stop, the extra long holds the run's id.
    void on_event(wxThreadEvent& event) {
        switch (event.GetInt()) {
            case SCRIPT_STOPPED: {
                const int id = static_cast<int>(event.GetExtraLong());
                for (auto it = orphans.begin(); it != orphans.end(); ++it) {
                    if ((*it)->id == id) {
                        // Stopped: freed where it worked.
                        std::shared_ptr<debugger::DebugRun> run(std::move(*it));
                        // The slot is already empty after the move. Erasing invalidates the
                        // iterator, so the loop must be left at once.
                        orphans.erase(it);
                        // The empty task exists only to own the run, which is destroyed along with
                        // it. A shared_ptr keeps the lambda copyable, as std::function requires.
                        thread.post([run = std::move(run)] {});
                        return;
                    }
                }
                if (sink) sink->handle_stop(id);
                break;
            }
            case LOG_QUEUED:
                if (sink)
                    sink->flush_log();
                else
                    debugger::debug_log_queue().clear();  // nobody shows them
                break;
        }
    }
};

// Set once on the GUI thread, before any run exists; never freed (its thread may still serve a run
// when the program ends).
Dispatcher* dispatcher = nullptr;

// May be called from any thread, since wxQueueEvent locks the queue and takes ownership of the
// event. Without an application object the notice is dropped.
void post(int kind, int run_id = 0) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app) return;
    auto* event = new wxThreadEvent(EVT_DEBUG_DISPATCH);
    event->SetInt(kind);
    event->SetExtraLong(run_id);
    wxQueueEvent(app, event);
}

Dispatcher& get() {
    if (!dispatcher) {
        dispatcher = new Dispatcher;
        wxAppConsole::GetInstance()->Bind(EVT_DEBUG_DISPATCH,
                                          [](wxThreadEvent& event) { dispatcher->on_event(event); });
        debugger::debug_log_queue().set_notify([] { post(LOG_QUEUED); });
    }
    return *dispatcher;
}

// On the run thread: shows the box on the GUI thread and waits until it is closed (or until the
// program ends and drops the call).
void show_message(const std::string& text, bool warning) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app) return;
    auto shown = std::make_shared<std::promise<void>>();
    std::future<void> closed = shown->get_future();
    app->CallAfter([shown, text, warning] {
        // The sink is read when the box opens, not when it was asked for, so a debugger detached
        // in between gives a box without a parent.
        wxWindow* parent = dispatcher->sink ? dispatcher->sink->message_parent() : nullptr;
        wxMessageDialog box(parent, debug_display_text(text), warning ? "Script warning" : "Script message",
                            wxOK | (warning ? wxICON_WARNING : wxICON_INFORMATION));
        box.ShowModal();
        shown->set_value();
    });
    // Must not be reached on the GUI thread: the wait would block the event loop that has to show
    // the box.
    closed.wait();
}

}  // namespace

namespace debug_dispatch {

void attach(DebugEventSink* sink) { get().sink = sink; }

void detach(DebugEventSink* sink) {
    // Only the current receiver can detach itself; if another sink was attached since, that one
    // stays.
    if (dispatcher && dispatcher->sink == sink) dispatcher->sink = nullptr;
}

void adopt(std::unique_ptr<debugger::DebugRun> run) {
    if (run) get().orphans.push_back(std::move(run));
}

void fill_ports(debugger::DebugPorts& ports) {
    Dispatcher& d = get();
    ports.transfer_wake = engine::OwnerWake::wake_transfer;
    ports.mail_wake = engine::OwnerWake::wake_mail;
    ports.wake_user = d.thread.wake_user();
    ports.post_stop = [](int run_id) { post(SCRIPT_STOPPED, run_id); };
    ports.message_box = show_message;
    // Holding the dispatcher by reference is sound because it is never freed, so the port may
    // outlive the debugger that asked for it.
    ports.run_thread = [&d](std::function<void()> task) { d.thread.post(std::move(task)); };
}

}  // namespace debug_dispatch

}  // namespace panelgui
