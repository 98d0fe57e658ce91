// Logging a user on, for running programs under that user's account.
//
// A logon goes through PAM with the service file the system installs (/etc/pam.d/tarvo-runas,
// from platform/pam/): the password is checked (empty passwords are refused), the account must be
// usable (not expired or locked), credentials are established and a session is opened. The
// identity it yields carries the user's groups, home folder and a fresh environment (HOME, USER,
// LOGNAME, SHELL, a standard PATH and what the PAM session adds); nothing of the caller's own
// environment is passed on. Only root can log another user on.
//
// Every logon of the system goes through the logon program (runas_proc_run): PAM modules need not be
// thread-safe nor safe in a copy of a process with other threads, so PAM never runs in a program of the
// system, only in the fresh process of one logon. runas_login is that process's step (and a test's).
//
// The logon holds its PAM session until it is destroyed, which closes the session.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/process_run.h"

constexpr const char* RUNAS_PAM_SERVICE = "tarvo-runas";

class RunAsLogin {
public:
    RunAsLogin();
    ~RunAsLogin();
    RunAsLogin(const RunAsLogin&) = delete;
    RunAsLogin& operator=(const RunAsLogin&) = delete;

    bool logged_in() const;
    const ProcessIdentity& identity() const;
    // Closes the session and ends the logon (also done by the destructor).
    void logout();

    struct State;

private:
    friend int runas_login(const std::string&, const std::string&, RunAsLogin&, std::string*, const char*);
    std::unique_ptr<State> state_;
};

// Logs `user` on with `password`: 0, or 1 with the reason in *reason (for a message such as
// "Could not login as user %s"). The password is never kept after the call.
int runas_login(const std::string& user, const std::string& password, RunAsLogin& login, std::string* reason,
                const char* service = RUNAS_PAM_SERVICE);

// A run of a program as a user who logs on in the process that runs it: the logon program (tarvologon,
// beside the running program), started for the run, logs the user on (as runas_login), starts the program
// with that identity, waits for it, closes the session and ends as the program ended. Logons of different
// runs therefore go on side by side, each PAM stack in a fresh process of its own (never in a copy of this
// one, whose other threads may hold locks), and the session's limits apply to the program.
struct RunAsStart {
    std::string user;
    std::string password;  // wiped once the logon process has it
    const char* service = RUNAS_PAM_SERVICE;
    // Called once the user is logged on, before the program starts, with the identity it runs as.
    std::function<void(const ProcessIdentity&)> on_logged_in;
    bool logon_failed = false;  // set when the logon was refused: reason says why (as runas_login's)
    std::string reason;
};

// proc_run with that start: 0 when the program ran, 1 when it could not be started (logon.logon_failed
// when the logon was refused, else result.start_error says why).
int runas_proc_run(RunAsStart& logon, const ProcessRequest& request, ProcessResult& result);

// The whole work of the logon program (tarvologon): started by runas_proc_run, it reads the request and
// reports through descriptor 3. Returns only when it was not started that way (2, with a message).
int runas_logon_program();
