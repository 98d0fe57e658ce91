#include "platform/run_as.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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

std::vector<gid_t> groups_of(const char* user, gid_t gid) {
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (getgrouplist(user, gid, groups.data(), &count) < 0) groups.resize(static_cast<size_t>(count *= 2));
    groups.resize(static_cast<size_t>(count));
    return groups;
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
        if (reason) *reason = text;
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
    id.groups = groups_of(pw.pw_name, pw.pw_gid);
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
