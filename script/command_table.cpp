#include "script/command_table.h"

#include <array>
#include <initializer_list>

#include "script/keywords.h"

namespace script {

namespace {

constexpr ArgCountRule exactly(std::initializer_list<int> counts) {
    ArgCountRule r;
    for (int c : counts) r.exact |= 1u << c;
    return r;
}
constexpr ArgCountRule from(int n) {
    ArgCountRule r;
    r.at_least = n;
    return r;
}
constexpr ArgCountRule range(int lo, int hi) {
    ArgCountRule r;
    for (int c = lo; c <= hi; ++c) r.exact |= 1u << c;
    return r;
}

using RuleTable = std::array<ArgCountRule, CMD_LAST + 1>;

const RuleTable RULES = [] {
    RuleTable t{};
    auto set = [&t](std::initializer_list<int> ids, ArgCountRule rule) {
        for (int id : ids) t[static_cast<size_t>(id)] = rule;
    };
    set({KW_EXITLOOP, KW_ENDSCRIPT, CMD_ENABLEPASV, CMD_DISABLEPASV, CMD_SETNLST, CMD_UNSETNLST, CMD_DISABLESIZECHECK,
         CMD_FTPDISCONNECT, CMD_FILECLOSE, CMD_PGPARMORON, CMD_PGPARMOROFF},
        exactly({0}));
    set({CMD_MAILATTACH, CMD_RESCHEDSCRIPT}, from(0));
    set({CMD_PRINT,           CMD_STRPRINT,         CMD_STRINGJOIN, CMD_MAILGET,         CMD_PGPSIGN,
         CMD_PGPSIGNSRC,      CMD_PGPENCRYPT,       CMD_PGPDECRYPT, CMD_PGPIMPORTPUBKEY, CMD_PGPIMPORTPRIVKEY,
         CMD_PGPEXPORTPUBKEY, CMD_PGPEXPORTPRIVKEY, CMD_SETSOURCE,  CMD_SETDESTINATION,  CMD_SYNCRUN,
         CMD_SYNCRUNV,        CMD_SYNCALLRUN,       CMD_BACKUPRUN,  CMD_BACKUPRUNV,      CMD_COMPARERUN},
        from(1));
    set({CMD_GETCOMPNAME, CMD_STRLOWER, CMD_STRINGLOWER, CMD_STRUPPER, CMD_STRINGUPPER, CMD_INCREMENT, CMD_DECREMENT,
         CMD_FILEREADLINE, CMD_FILEWRITELINE, CMD_GETUSERNAME, CMD_SETEXITCODE, CMD_WAITSECS, CMD_SETTRANSFERTYPE,
         CMD_SETERRORLIMIT},
        exactly({1}));
    set({CMD_PKEYLOAD, CMD_SETTIMESKEW}, exactly({1, 2}));
    set({CMD_MESSAGEBOX, CMD_MESSAGEBOXWARN, CMD_MAILADDLINE, CMD_MAILADDFILE, CMD_FTPCUSTOMCMD, CMD_FTPUNCOMPRESS},
        exactly({1, 3}));
    set({CMD_GETTIMESTAMP}, exactly({1, 4}));
    set({CMD_GETENVVAR, CMD_FILEOPEN, CMD_RUNGPG, CMD_FTPMAKEFOLDER, CMD_FTPSETPATH}, exactly({2}));
    set({CMD_FTPMODTIME, CMD_FTPSIZE}, from(2));
    set({CMD_LISTAPPEND, CMD_FTPGETLIST, CMD_FTPLOADLIST, CMD_FTPSAVELIST, CMD_CERTLOAD, CMD_FORMATTIMESTAMP},
        exactly({2, 3}));
    set({CMD_PROXYHTTP}, exactly({2, 3, 4}));
    set({CMD_SETVAR, CMD_SETPROTECTEDVAR, CMD_FTPCOMPRESS}, exactly({2, 4}));
    set({CMD_FTPMOVELOCAL, CMD_FTPCOPYLOCAL}, exactly({2, 4, 6}));
    set({CMD_FTPRUNPROGRAM}, range(2, 6));
    set({CMD_FTPUPLOAD, CMD_FTPDOWNLOAD}, exactly({2, 3, 4, 5, 7}));
    set({CMD_LISTSORT}, exactly({3}));
    set({CMD_FTPGETINFO}, exactly({3, 4}));
    set({CMD_FORMATFILENAME}, range(3, 6));
    set({CMD_FTPDELETE}, exactly({3, 5}));
    set({CMD_FTPREGEXMATCH, CMD_FTPGLOBMATCH, CMD_FTPWILDCARDMATCH, CMD_FTPRENAME}, exactly({3, 5, 7}));
    set({CMD_FTPUPLOADV, CMD_FTPDOWNLOADV}, exactly({3, 4, 5, 6, 8}));
    set({CMD_STRSLICE, CMD_STRINGSLICE, CMD_MAILCREATE, CMD_READWINREGISTRY}, exactly({4}));
    set({CMD_FTPCONNECT, CMD_FTPCONNECTSSH, CMD_FTPCONNECTSSL, CMD_FTPCONNECTSSLC, CMD_FTPCONNECTSSLI,
         CMD_SETDUPERULES},
        exactly({4, 5}));
    set({CMD_MAILSEND, CMD_MAILSENDSSL, CMD_MAILSENDTLS}, exactly({4, 6}));
    set({CMD_REGEXREPLACE}, exactly({4, 6, 8}));
    set({CMD_LISTCOMPARE}, exactly({7}));
    return t;
}();

}  // namespace

ArgCountRule script_arg_count_rule(int id) {
    if (id < KW_EXITLOOP || id > CMD_LAST) return ArgCountRule{};
    return RULES[static_cast<size_t>(id)];
}

bool script_arg_count_allowed(int id, int count) {
    ArgCountRule r = script_arg_count_rule(id);
    if (count < 0) return false;
    if (r.at_least >= 0 && count >= r.at_least) return true;
    return count < 32 && (r.exact & (1u << count)) != 0;
}

int script_result_class(int command_id) {
    switch (command_id) {
        case CMD_FTPDISCONNECT:
        case CMD_FTPCUSTOMCMD:
        case CMD_FTPREGEXMATCH:
        case CMD_FTPGLOBMATCH:
        case CMD_FTPWILDCARDMATCH:
        case CMD_FTPMOVELOCAL:
        case CMD_FTPCOPYLOCAL:
        case CMD_FTPRENAME:
        case CMD_FTPUNCOMPRESS:
        case CMD_FTPCOMPRESS:
        case CMD_FTPUPLOAD:
        case CMD_FTPUPLOADV:
        case CMD_FTPDOWNLOADV:
        case CMD_FTPRUNPROGRAM:
        case CMD_FTPMODTIME:
        case CMD_FTPSIZE:
        case CMD_RUNGPG:
        case CMD_FTPMAKEFOLDER:
        case CMD_FTPDELETE:
        case CMD_FTPGETLIST:
        case CMD_FTPLOADLIST:
        case CMD_FTPSAVELIST:
        case CMD_FTPSETPATH:
        case CMD_FTPCONNECT:
        case CMD_FTPCONNECTSSH:
        case CMD_FTPCONNECTSSL:
        case CMD_FTPCONNECTSSLC:
        case CMD_FTPCONNECTSSLI:
        case CMD_FTPDOWNLOAD: return KW_FTPRESULT;
        case CMD_MAILCREATE:
        case CMD_MAILADDLINE:
        case CMD_MAILADDFILE:
        case CMD_MAILSEND:
        case CMD_MAILSENDSSL:
        case CMD_MAILSENDTLS:
        case CMD_MAILGET: return KW_MAILRESULT;
        case CMD_PGPENCRYPT:
        case CMD_PGPDECRYPT:
        case CMD_PGPIMPORTPUBKEY:
        case CMD_PGPIMPORTPRIVKEY:
        case CMD_PGPEXPORTPUBKEY:
        case CMD_PGPEXPORTPRIVKEY: return KW_PGPRESULT;
        case CMD_SYNCRUN:
        case CMD_SYNCRUNV:
        case CMD_SYNCALLRUN: return KW_SYNCRESULT;
        case CMD_BACKUPRUN:
        case CMD_BACKUPRUNV: return KW_BACKUPRESULT;
        case CMD_COMPARERUN: return KW_COMPARERESULT;
        default: return 0;
    }
}

bool script_is_match_command(int command_id) {
    return command_id == CMD_FTPREGEXMATCH || command_id == CMD_FTPGLOBMATCH || command_id == CMD_FTPWILDCARDMATCH;
}

}  // namespace script
