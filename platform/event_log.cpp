/*
 * Passes each report to the sink when one is set, otherwise to syslog; one mutex guards the
 * identity, the sink and the calls made with them.
 */
#include "platform/event_log.h"

#include <syslog.h>

#include <mutex>

namespace {

std::mutex g_lock;
std::string g_identity;  // syslog keeps the pointer: it must live as long as the process
EventLogSink g_sink;

}  // namespace

void event_log_open(const std::string& identity) {
    std::lock_guard lock(g_lock);
    if (g_identity == identity) return;
    g_identity = identity;
    ::openlog(g_identity.c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
}

void event_log_report(int kind, const std::string& text) {
    std::lock_guard lock(g_lock);
    // Called with g_lock held, so a sink must not call these functions itself.
    if (g_sink) {
        g_sink(kind, text);
        return;
    }
    // A kind that is not known is logged as information.
    const int priority = kind == EVENT_ERROR ? LOG_ERR : kind == EVENT_WARNING ? LOG_WARNING : LOG_INFO;
    ::syslog(LOG_DAEMON | priority, "%s", text.c_str());
}

void event_log_set_sink(EventLogSink sink) {
    std::lock_guard lock(g_lock);
    g_sink = std::move(sink);
}
