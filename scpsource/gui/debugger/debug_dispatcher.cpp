#include "scpsource/gui/debugger/debug_dispatcher.h"

#include <vector>

#include <wx/app.h>
#include <wx/event.h>

#include "engine/api/owner_wake.h"
#include "scpsource/debugger/debug_session.h"
#include "scpsource/debugger/log_queue.h"

namespace panelgui {

namespace {

wxDEFINE_EVENT(EVT_DEBUG_DISPATCH, wxThreadEvent);

enum Kind : int { ENGINE_WOKEN = 1, SCRIPT_STOPPED = 2, LOG_QUEUED = 3 };

struct Dispatcher {
    engine::OwnerWake owner;  // each wake-up posts ENGINE_WOKEN, which runs the completions on the GUI thread
    DebugEventSink* sink = nullptr;
    std::vector<std::unique_ptr<debugger::DebugRun>> orphans;

    void on_event(wxThreadEvent& event) {
        switch (event.GetInt()) {
            case ENGINE_WOKEN:
                if (sink || !orphans.empty()) owner.run_pending();
                break;
            case SCRIPT_STOPPED: {
                const int id = static_cast<int>(event.GetExtraLong());
                for (auto it = orphans.begin(); it != orphans.end(); ++it) {
                    if ((*it)->id == id) {
                        orphans.erase(it);  // stopped: nothing of it is in use any more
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

// Set once on the GUI thread, before any worker of a debugger run exists; never freed.
Dispatcher* dispatcher = nullptr;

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
        dispatcher->owner.set_notify([] { post(ENGINE_WOKEN); });
        wxAppConsole::GetInstance()->Bind(EVT_DEBUG_DISPATCH,
                                          [](wxThreadEvent& event) { dispatcher->on_event(event); });
        debugger::debug_log_queue().set_notify([] { post(LOG_QUEUED); });
    }
    return *dispatcher;
}

}  // namespace

namespace debug_dispatch {

void attach(DebugEventSink* sink) { get().sink = sink; }

void detach(DebugEventSink* sink) {
    if (dispatcher && dispatcher->sink == sink) dispatcher->sink = nullptr;
}

void adopt(std::unique_ptr<debugger::DebugRun> run) {
    if (run) get().orphans.push_back(std::move(run));
}

void wake_transfer(void*) { engine::OwnerWake::wake_transfer(&dispatcher->owner); }
void wake_mail(void*) { engine::OwnerWake::wake_mail(&dispatcher->owner); }
void post_stop(int run_id) { post(SCRIPT_STOPPED, run_id); }

}  // namespace debug_dispatch

}  // namespace panelgui
