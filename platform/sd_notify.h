// Service readiness for systemd (a service of Type=notify): the state lines of the notify
// protocol, sent as one datagram to the socket named by $NOTIFY_SOCKET.
#pragma once
#include <string>

// Sends the state text (lines such as "READY=1", "STOPPING=1", "STATUS=...") to $NOTIFY_SOCKET
// (a path, or an abstract name after '@'). 0 sent, 1 when the variable is not set (no systemd
// waits for it), -1 with *error when it could not be sent.
int sd_notify_send(const std::string& state, std::string* error = nullptr);

// Whether the process was started by systemd as a service: $NOTIFY_SOCKET or $INVOCATION_ID set.
bool sd_started_by_systemd();
