// The shape of the engine's operation machines (connect, transfer, download, upload, delete, listing, the
// join of a data transfer). Each machine has its own event type - an enum whose values are the events'
// numbers - and a table of their names, so that
//  - a trace names every transition: with tracing on, each event a machine receives is logged as
//    "Trace: <machine>: <event> (<number>), result <r>";
//  - an event the machine does not know fails the operation with one line, "ERROR: <machine>: unexpected
//    event <number>", instead of leaving the client busy for ever.
// A machine switches over its enum without a default (so the compiler checks that every event is handled)
// and hands whatever falls out of the switch to its one unexpected-event ending.
#pragma once
#include <span>
#include <string>

#include "base/engine_log.h"

namespace engine {

template <class Event>
struct EventName {
    Event event;
    const char* name;
};

template <class Event>
struct EventMachine {
    const char* name;  // "FTP transfer"
    std::span<const EventName<Event>> events;

    // The event's name, or null when the machine has none for it.
    const char* event_name(int value) const {
        for (const EventName<Event>& e : events)
            if (static_cast<int>(e.event) == value) return e.name;
        return nullptr;
    }
};

// Tracing of the machines' transitions (off unless the environment sets TARVO_TRACE=1 or a test turns it on).
bool event_trace_on();
void event_trace_set(bool on);

// "Trace: <machine>: <event> (<number>), result <r>", or "... <number>, result <r>" for an unnamed event.
std::string event_trace_text(const char* machine, const char* event_name, int value, int result);
// "ERROR: <machine>: unexpected event <number>".
std::string event_unexpected_text(const char* machine, int value);

// Logs the transition (category 101, whole line) when tracing is on.
template <class Event>
void event_trace(const EventMachine<Event>& machine, int value, StepResult result, LogCallback log_cb, void* log_user) {
    if (event_trace_on() && log_cb)
        log_cb(event_trace_text(machine.name, machine.event_name(value), value, status_of(result)).c_str(), LOG_INFO, 1,
               log_user);
}

// The states of a protocol's socket steps have the same shape: an enum whose values are the states' numbers, a
// table of their names, and one setter per protocol through which every change of state goes, so that with
// tracing on each change is logged as "Trace: <steps>: state <state> (<number>)".
std::string state_trace_text(const char* machine, const char* state_name, int value);

// Puts `state` into the step's state word and, with tracing on, hands the trace line to `log`.
template <class State, class Log>
void step_state_enter(int& word, const EventMachine<State>& states, State state, Log&& log) {
    word = static_cast<int>(state);
    if (event_trace_on()) log(state_trace_text(states.name, states.event_name(word), word));
}

}  // namespace engine
