#include "platform/run_as.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/accounts.h"
#include "platform/error_text.h"
#include "platform/spawn_gate.h"
#include "platform/unique_fd.h"
#include "platform/whole_io.h"

extern char** environ;

struct RunAsLogin::State {
    pam_handle_t* pam = nullptr;
    int last = PAM_SUCCESS;
    bool credentials = false;
    bool session = false;
    std::string user;
    std::string password;  // only while runas_login runs
    std::string messages;  // what the modules said
    ProcessIdentity identity;
};

namespace {

void wipe(std::string& secret) {
    explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void free_replies(pam_response* replies, int count) {
    for (int i = 0; i < count; ++i) {
        if (replies[i].resp) {
            explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
            std::free(replies[i].resp);
        }
    }
    std::free(replies);
}

// Answers the modules' prompts: hidden ones with the password, visible ones with the user name;
// their messages are kept for the reason of a failure.
int converse(int count, const pam_message** messages, pam_response** out, void* data) {
    auto* state = static_cast<RunAsLogin::State*>(data);
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const pam_message* m = messages[i];
        switch (m->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
            case PAM_PROMPT_ECHO_ON: {
                const std::string& answer = m->msg_style == PAM_PROMPT_ECHO_OFF ? state->password : state->user;
                replies[i].resp = strdup(answer.c_str());
                if (!replies[i].resp) {
                    free_replies(replies, count);
                    return PAM_BUF_ERR;
                }
                break;
            }
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                if (m->msg && *m->msg) {
                    if (!state->messages.empty()) state->messages += "; ";
                    state->messages += m->msg;
                }
                break;
            default: free_replies(replies, count); return PAM_CONV_ERR;
        }
    }
    *out = replies;
    return PAM_SUCCESS;
}

std::string pam_reason(RunAsLogin::State& s, int rc, const char* step) {
    std::string text = std::string(step) + ": " + pam_strerror(s.pam, rc);
    if (!s.messages.empty()) text += " (" + s.messages + ")";
    return text;
}

void set_variable(std::vector<std::string>& env, const std::string& entry) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) return;
    for (std::string& e : env) {
        if (e.compare(0, eq + 1, entry, 0, eq + 1) == 0) {
            e = entry;
            return;
        }
    }
    env.push_back(entry);
}

}  // namespace

RunAsLogin::RunAsLogin() = default;

RunAsLogin::~RunAsLogin() { logout(); }

bool RunAsLogin::logged_in() const { return state_ && state_->session; }

const ProcessIdentity& RunAsLogin::identity() const {
    static const ProcessIdentity none;
    return state_ ? state_->identity : none;
}

void RunAsLogin::logout() {
    if (!state_) return;
    State& s = *state_;
    if (s.pam) {
        if (s.session) s.last = pam_close_session(s.pam, PAM_SILENT);
        if (s.credentials) pam_setcred(s.pam, PAM_DELETE_CRED | PAM_SILENT);
        pam_end(s.pam, s.last);
    }
    wipe(s.password);
    state_.reset();
}

int runas_login(const std::string& user, const std::string& password, RunAsLogin& login, std::string* reason,
                const char* service) {
    login.logout();
    auto fail = [&](const std::string& text) {
        set_error(reason, text);
        login.logout();
        return 1;
    };
    if (geteuid() != 0) return fail("only root can run a program as another user");
    if (user.empty()) return fail("no user name was given");

    login.state_ = std::make_unique<RunAsLogin::State>();
    RunAsLogin::State& s = *login.state_;
    s.user = user;
    s.password = password;
    const pam_conv conversation{converse, &s};
    int rc = pam_start(service, user.c_str(), &conversation, &s.pam);
    if (rc != PAM_SUCCESS) {
        s.pam = nullptr;
        return fail(std::string("PAM could not start: ") + pam_strerror(nullptr, rc));
    }
    rc = pam_authenticate(s.pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    wipe(s.password);
    if (rc != PAM_SUCCESS) return s.last = rc, fail(pam_reason(s, rc, "authentication failed"));
    rc = pam_acct_mgmt(s.pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc != PAM_SUCCESS) return s.last = rc, fail(pam_reason(s, rc, "the account cannot be used"));

    // A module may have mapped the name to another account.
    const void* item = nullptr;
    std::string name = user;
    if (pam_get_item(s.pam, PAM_USER, &item) == PAM_SUCCESS && item) name = static_cast<const char*>(item);
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    while (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
    if (!found) return fail("the user " + name + " has no account entry");
    ProcessIdentity& id = s.identity;
    id.uid = pw.pw_uid;
    id.gid = pw.pw_gid;
    id.groups = account_groups(pw.pw_name, pw.pw_gid);
    id.home = pw.pw_dir && *pw.pw_dir ? pw.pw_dir : "/";

    rc = pam_setcred(s.pam, PAM_ESTABLISH_CRED | PAM_SILENT);
    if (rc != PAM_SUCCESS) return s.last = rc, fail(pam_reason(s, rc, "credentials could not be established"));
    s.credentials = true;
    rc = pam_open_session(s.pam, PAM_SILENT);
    if (rc != PAM_SUCCESS) return s.last = rc, fail(pam_reason(s, rc, "the session could not be opened"));
    s.session = true;

    const std::string shell = pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh";
    id.environment = {"HOME=" + id.home, "USER=" + name, "LOGNAME=" + name, "SHELL=" + shell,
                      id.uid == 0 ? "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                                  : "PATH=/usr/local/bin:/usr/bin:/bin"};
    if (char** list = pam_getenvlist(s.pam)) {
        for (char** e = list; *e; ++e) {
            set_variable(id.environment, *e);
            std::free(*e);
        }
        std::free(list);
    }
    return 0;
}

namespace {

// The run hands the logon program its request as one frame without a kind (32-bit length, bytes: the user,
// the password, the PAM service and the program's arguments, each as a text); the logon program tells the
// run, in this order, each as a frame (kind, 32-bit length, bytes):
constexpr char FRAME_LET_GO = 'C';      // it runs, holding none of the service's descriptors any more
constexpr char FRAME_NO_PROGRAM = 'X';  // the logon program could not be started: the errno value
constexpr char FRAME_LOGGED_ON = 'L';   // the logon succeeded: the identity
constexpr char FRAME_REFUSED = 'F';     // the logon failed: the reason
constexpr char FRAME_STARTED = 'S';     // the program's start: 0, or the errno value of its failure
constexpr int REPORT_FD = 3;            // the frames' descriptor in the logon program
constexpr uint32_t MAX_REQUEST = 64u << 20;

void put_number(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

void put_text(std::string& out, const std::string& text) {
    put_number(out, static_cast<uint32_t>(text.size()));
    out += text;
}

void send_frame(char kind, const std::string& payload) {
    std::string frame(1, kind);
    put_number(frame, static_cast<uint32_t>(payload.size()));
    frame += payload;
    static_cast<void>(fd_write_all(REPORT_FD, frame.data(), frame.size()));
}

// Reads the next frame: false at the end of the stream (the logon process is gone).
bool read_frame(int fd, char& kind, std::string& payload) {
    uint32_t size = 0;
    if (!fd_read_all(fd, &kind, 1) || !fd_read_all(fd, reinterpret_cast<char*>(&size), sizeof size)) return false;
    payload.assign(size, '\0');
    return fd_read_all(fd, payload.data(), size);
}

class FrameReader {
public:
    explicit FrameReader(const std::string& payload) : text_(payload) {}
    uint32_t number() {
        uint32_t value = 0;
        if (at_ + sizeof value <= text_.size()) std::memcpy(&value, text_.data() + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    std::string text() {
        const size_t size = number();
        std::string out = at_ <= text_.size() ? text_.substr(at_, size) : std::string();
        at_ += size;
        return out;
    }

private:
    const std::string& text_;
    size_t at_ = 0;
};

std::string identity_frame(const ProcessIdentity& id) {
    std::string out;
    put_number(out, id.uid);
    put_number(out, id.gid);
    put_number(out, static_cast<uint32_t>(id.groups.size()));
    for (gid_t g : id.groups) put_number(out, g);
    put_text(out, id.home);
    put_number(out, static_cast<uint32_t>(id.environment.size()));
    for (const std::string& e : id.environment) put_text(out, e);
    return out;
}

ProcessIdentity identity_of(const std::string& payload) {
    FrameReader in(payload);
    ProcessIdentity id;
    id.uid = in.number();
    id.gid = in.number();
    for (uint32_t n = in.number(), i = 0; i < n && i < 65536; ++i) id.groups.push_back(in.number());
    id.home = in.text();
    for (uint32_t n = in.number(), i = 0; i < n && i < 65536; ++i) id.environment.push_back(in.text());
    return id;
}

volatile sig_atomic_t g_ending = 0;

void note_ending(int) { g_ending = 1; }

// Ends the logon process as the program ended: with its exit code, or by the signal that killed it.
[[noreturn]] void end_like(int status) {
    if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        prctl(PR_SET_DUMPABLE, 0);  // no core of this process
        signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
        _exit(128 + sig);
    }
    _exit(127);
}

// The logon program of the installation that holds this code: tarvologon beside the program, or, in a library
// loaded by a program of its own (the automation library in its host), in the programs' folder beside the
// libraries' folder; the build's own while this code lies in the build tree.
std::string logon_program() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::string self = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    std::string object = self;
    static const char here = 0;
    Dl_info info{};
    if (dladdr(&here, &info) != 0 && info.dli_fname && info.dli_fname[0] == '/' && realpath(info.dli_fname, buf))
        object = buf;
#if defined(TARVO_BUILD_TREE) && defined(TARVO_BUILD_LOGON)
    const std::string tree = std::string(TARVO_BUILD_TREE) + "/";
    if (object.compare(0, tree.size(), tree) == 0) return TARVO_BUILD_LOGON;
#endif
    const size_t cut = object.find_last_of('/');
    std::string folder = cut == std::string::npos ? std::string("/") : object.substr(0, cut + 1);
#if defined(TARVO_LIBRARIES_TO_PROGRAMS)
    if (object != self) folder += TARVO_LIBRARIES_TO_PROGRAMS "/";
#endif
    return folder + "tarvologon";
}

// The child side of the start of the logon program: made by vfork from the run's thread, with every signal
// blocked, it makes only async-signal-safe calls (another thread of this process may hold a lock of the C
// library or of the allocator, which would never be let go here) and leaves by execve or _exit. The signals
// stay blocked until the logon program has set its handlers.
[[noreturn]] void logon_child(int in_fd, int out_fd, int report_fd, pid_t parent, const char* program,
                              char* const* envp) {
    int err = 0;
    if (setsid() < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0 ||
        dup2(report_fd, REPORT_FD) < 0)
        err = errno;
    if (err == 0) {
        spawn_close_inherited(REPORT_FD);
        report_fd = REPORT_FD;
        int flags = fcntl(REPORT_FD, F_GETFD);
        if (flags < 0 || fcntl(REPORT_FD, F_SETFD, flags & ~FD_CLOEXEC) != 0) err = errno;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    // The logon and the program do not outlive the thread that waits for them; a parent that is already
    // gone ends the start.
    if (err == 0 && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) err = ECHILD;
    if (err == 0) {
        char* const argv[] = {const_cast<char*>(program), nullptr};
        execve(program, argv, envp);
        err = errno;
    }
    char frame[1 + 2 * sizeof(uint32_t)] = {FRAME_NO_PROGRAM};
    const uint32_t size = sizeof(uint32_t), value = static_cast<uint32_t>(err);
    std::memcpy(frame + 1, &size, sizeof size);
    std::memcpy(frame + 1 + sizeof size, &value, sizeof value);
    ssize_t ignored = write(report_fd, frame, sizeof frame);
    (void)ignored;
    _exit(127);
}

// The start of RunAsStart: see runas_proc_run.
int logon_start(RunAsStart& logon, const std::vector<std::string>& argv, int in_fd, int out_fd, pid_t& pid) {
    int report[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report) != 0) return errno;
    UniqueFd report_r(report[0]), report_w(report[1]);
    if (report_w.get() <= REPORT_FD) {  // keep it clear of the standard streams and of the place it goes to
        UniqueFd moved(fcntl(report_w.get(), F_DUPFD_CLOEXEC, REPORT_FD + 1));
        if (moved.get() < 0) return errno;
        report_w = std::move(moved);
    }
    const std::string program = logon_program();
    size_t room = 64 + logon.user.size() + logon.password.size();
    for (const std::string& word : argv) room += 4 + word.size();
    std::string body, request;
    body.reserve(room);  // built in place: no copy of the password is left behind by a growing buffer
    request.reserve(room + 4);
    put_text(body, logon.user);
    put_text(body, logon.password);
    put_text(body, logon.service ? logon.service : RUNAS_PAM_SERVICE);
    put_number(body, static_cast<uint32_t>(argv.size()));
    for (const std::string& word : argv) put_text(body, word);
    put_text(request, body);
    wipe(body);
    wipe(logon.password);

    std::optional<SpawnWindow> window;  // until the logon program runs, which holds none of these descriptors
    window.emplace();
    const pid_t parent = getpid();
    // vfork: the child only places its descriptors and runs the logon program, which logs on in a process of
    // its own. Every signal stays blocked until that program has set them all as it needs them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid = vfork();
    if (pid == 0) logon_child(in_fd, out_fd, report_w.get(), parent, program.c_str(), environ);
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) {
        wipe(request);
        return fork_error;
    }
    report_w.reset();
    // The request goes through the socket, never the command line or the environment. A logon program that
    // could not start leaves it unread: its report says why.
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(report_r.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    wipe(request);

    auto gone = [&](int err) {
        int ignored;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {}
        return err;
    };
    char kind = 0;
    std::string payload;
    for (;;) {
        if (!read_frame(report_r.get(), kind, payload)) return gone(ECHILD);
        switch (kind) {
            case FRAME_LET_GO: window.reset(); break;
            case FRAME_NO_PROGRAM:
                logon.logon_failed = true;
                logon.reason = "the logon program " + program + " could not be started: " +
                               std::strerror(static_cast<int>(FrameReader(payload).number()));
                return gone(EACCES);
            case FRAME_REFUSED:
                logon.logon_failed = true;
                logon.reason = payload;
                return gone(EACCES);
            case FRAME_LOGGED_ON:
                if (logon.on_logged_in) logon.on_logged_in(identity_of(payload));
                break;
            case FRAME_STARTED: {
                const int err = static_cast<int>(FrameReader(payload).number());
                return err == 0 ? 0 : gone(err);
            }
            default: return gone(EPROTO);
        }
    }
}

}  // namespace

int runas_logon_program() {
    struct stat st {};
    if (fstat(REPORT_FD, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        std::fputs("tarvologon: logs a user on for a program run as that user; only the Tarvo programs start it\n",
                   stderr);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = note_ending;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    send_frame(FRAME_LET_GO, {});

    std::string payload;
    uint32_t size = 0;
    std::string user, password, service;
    std::vector<std::string> argv;
    if (fd_read_all(REPORT_FD, reinterpret_cast<char*>(&size), sizeof size) && size <= MAX_REQUEST) {
        payload.assign(size, '\0');
        if (fd_read_all(REPORT_FD, payload.data(), size)) {
            FrameReader in(payload);
            user = in.text();
            password = in.text();
            service = in.text();
            for (uint32_t n = in.number(), i = 0; i < n && i < 65536; ++i) argv.push_back(in.text());
        }
        wipe(payload);
    }
    if (user.empty() || argv.empty()) _exit(127);

    RunAsLogin login;
    std::string reason;
    const int rc = runas_login(user, password, login, &reason, service.c_str());
    wipe(password);
    if (rc != 0) {
        send_frame(FRAME_REFUSED, reason);
        _exit(1);
    }
    send_frame(FRAME_LOGGED_ON, identity_frame(login.identity()));
    pid_t program = -1;
    const int err = g_ending ? ECANCELED : proc_start_here(argv, login.identity(), program);
    std::string started;
    put_number(started, static_cast<uint32_t>(err));
    send_frame(FRAME_STARTED, started);
    close(REPORT_FD);
    // The program has the output now; what PAM may still print goes nowhere.
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        close(null_fd);
    }
    int status = 0;
    if (err == 0)
        while (waitpid(program, &status, 0) < 0 && errno == EINTR) {}
    login.logout();
    if (err != 0) _exit(127);
    end_like(status);
}

int runas_proc_run(RunAsStart& logon, const ProcessRequest& request, ProcessResult& result) {
    logon.logon_failed = false;
    logon.reason.clear();
    if (geteuid() != 0 || logon.user.empty()) {
        // Refused here as runas_login refuses it, without a process.
        RunAsLogin none;
        runas_login(logon.user, logon.password, none, &logon.reason, logon.service);
        wipe(logon.password);
        logon.logon_failed = true;
        result = ProcessResult{};
        result.start_error = EACCES;
        return 1;
    }
    ProcessRequest own = request;
    own.start = [&](int in_fd, int out_fd, pid_t& pid) { return logon_start(logon, request.argv, in_fd, out_fd, pid); };
    const int rc = proc_run(own, result);
    wipe(logon.password);
    return rc;
}
