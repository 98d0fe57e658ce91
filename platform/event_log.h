// The system's event log: syslog, facility LOG_DAEMON, under an identity of the program's own
// ("Tarvo Automation"). Messages are whole texts; nothing is numbered.
//
// A process may replace the destination (tests, or a program that keeps its own record): every
// report then goes to that sink instead of syslog.
#pragma once
#include <functional>
#include <string>

constexpr int EVENT_INFO = 1;
constexpr int EVENT_WARNING = 2;
constexpr int EVENT_ERROR = 3;

// Opens the system log with the identity (kept for the life of the process).
void event_log_open(const std::string& identity);
// Reports one message of a kind above.
void event_log_report(int kind, const std::string& text);

using EventLogSink = std::function<void(int kind, const std::string& text)>;
// Replaces syslog by the sink (an empty sink restores syslog).
void event_log_set_sink(EventLogSink sink);
