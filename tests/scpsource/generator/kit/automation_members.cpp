/*
 * Keeps one table of automation members and answers questions about it, so that the lint, the
 * walker and the C# fake agree on names, kinds and argument counts. Lookups by name go through
 * automation_member, while the fake's generator loops over the whole table. Argument counts are
 * worked out from the parameter letters instead of being stored, so editing a row's letters
 * changes what the lint accepts, what the walker logs and the signatures of the fake.
 */
#include "kit/automation_members.h"

#include <cctype>
#include <cstring>

namespace scriptgen_test {

namespace {
// Short aliases that keep a table row on one line; the unnamed namespace keeps such common letters
// from clashing with other sources.
constexpr MemberKind P = MemberKind::Put;
constexpr MemberKind G = MemberKind::Get;
constexpr MemberKind M = MemberKind::Method;
}  // namespace

// The table is built on the first call and lives until the program ends, so references to it and
// pointers to its rows stay valid for callers.
const std::vector<AutomationMember>& automation_members() {
    // A row reads id, name, kind, parameters, return, result flag, stored password. Row 24,
    // FTPDownload with "ttT", ' ' and 'F', is a method with two required texts and an optional
    // third that returns nothing and writes the FTP flag. In every row the upper-case letters
    // follow the lower-case ones; keep it so, because the fake turns them into default parameters
    // and C# accepts those only at the end of a list.
    static const std::vector<AutomationMember> table = {
        {1, "Host", P, "t", ' ', '-', false},
        {2, "HostEnc", P, "t", ' ', '-', true},
        {3, "User", P, "t", ' ', '-', false},
        {4, "UserEnc", P, "t", ' ', '-', true},
        {5, "Pass", P, "t", ' ', '-', false},
        {6, "PassEnc", P, "t", ' ', '-', true},
        {7, "FTPConnect", M, "N", ' ', 'F', false},
        {8, "FTPConnectSSL", M, "N", ' ', 'F', false},
        {9, "FTPConnectSSLI", M, "N", ' ', 'F', false},
        {10, "FTPConnectSSLC", M, "N", ' ', 'F', false},
        {11, "FTPConnectSSH", M, "N", ' ', 'F', false},
        {12, "FTPDisconnect", M, "", ' ', 'F', false},
        {13, "IsFTPSuccess", G, "", 'f', '-', false},
        {14, "IsMailSuccess", G, "", 'f', '-', false},
        {15, "IsFileSuccess", G, "", 'f', '-', false},
        {16, "IsSyncSuccess", G, "", 'f', '-', false},
        {17, "IsBackupSuccess", G, "", 'f', '-', false},
        {18, "IsCompareSuccess", G, "", 'f', '-', false},
        {19, "IsPGPSuccess", G, "", 'f', '-', false},
        {20, "IsSuccess", G, "t", 'f', '-', false},
        {21, "SetLogFile", M, "tFN", ' ', '-', false},
        {22, "ConsoleLog", P, "f", ' ', '-', false},
        {23, "FTPSetPath", M, "tt", ' ', 'F', false},
        {24, "FTPDownload", M, "ttT", ' ', 'F', false},
        {25, "FTPDownloadV", M, "tttT", ' ', 'F', false},
        {26, "FTPUpload", M, "ttT", ' ', 'F', false},
        {27, "FTPUploadV", M, "tttT", ' ', 'F', false},
        {28, "SetSource", M, "ttTT", ' ', 'R', false},
        {29, "SetDestination", M, "ttTT", ' ', 'R', false},
        {30, "SyncRun", M, "t", ' ', 'S', false},
        {31, "SyncRunV", M, "tt", ' ', 'S', false},
        {32, "BackupRun", M, "t", ' ', 'B', false},
        {33, "BackupRunV", M, "tt", ' ', 'B', false},
        {34, "CompareRun", M, "t", ' ', 'C', false},
        {35, "FTPRename", M, "ttt", ' ', 'F', false},
        {36, "FTPMakeFolder", M, "tt", ' ', 'F', false},
        {37, "FTPDelete", M, "ttt", ' ', 'F', false},
        {38, "FTPCompress", G, "t", 't', 'F', false},
        {39, "FTPUncompress", M, "t", ' ', 'F', false},
        {40, "FTPCopyLocal", M, "tt", ' ', 'F', false},
        {41, "FTPMoveLocal", M, "tt", ' ', 'F', false},
        {42, "FTPCustomCmd", M, "t", ' ', 'F', false},
        {43, "DisablePASV", M, "", ' ', '-', false},
        {44, "EnablePASV", M, "", ' ', '-', false},
        {45, "SetNLST", M, "", ' ', '-', false},
        {46, "UnsetNLST", M, "", ' ', '-', false},
        {47, "FTPRunProgram", M, "ttTTNN", ' ', 'F', false},
        {48, "SetDupeRules", M, "ttttT", ' ', '-', false},
        {49, "SetTransferType", M, "t", ' ', '-', false},
        {50, "CertLoad", M, "ttT", ' ', '-', false},
        {51, "PkeyLoad", M, "tT", ' ', '-', false},
        {52, "MailCreate", M, "tttt", ' ', 'M', false},
        {53, "MailAddLine", M, "t", ' ', 'M', false},
        {54, "MailAddFile", M, "t", ' ', 'M', false},
        {55, "MailSend", M, "tnttTT", ' ', 'M', false},
        {56, "MailSendSSL", M, "tnttTT", ' ', 'M', false},
        {57, "MailSendTLS", M, "tnttTT", ' ', 'M', false},
        {58, "PGPArmorOn", M, "", ' ', 'P', false},
        {59, "PGPArmorOff", M, "", ' ', 'P', false},
        {60, "PGPDecrypt", M, "tttT", ' ', 'P', false},
        {61, "PGPEncrypt", M, "tttT", ' ', 'P', false},
        {62, "PGPExportPrivKey", M, "ttT", ' ', 'P', false},
        {63, "PGPExportPubKey", M, "ttT", ' ', 'P', false},
        {64, "PGPImportPrivKey", M, "tT", ' ', 'P', false},
        {65, "PGPImportPubKey", M, "tT", ' ', 'P', false},
        {66, "PGPSign", M, "ttT", ' ', 'P', false},
        {67, "WaitSecs", M, "n", ' ', '-', false},
        {68, "SetTimeSkew", M, "n", ' ', '-', false},
        {69, "GetCompName", G, "", 't', '-', false},
        {70, "GetEnvVar", G, "t", 't', '-', false},
        {71, "GetUsername", G, "", 't', '-', false},
        {72, "GetTimestamp", G, "TTN", 't', '-', false},
        {73, "ReadWinRegistry", G, "ttt", 't', '-', false},
        {74, "FormatTimestamp", G, "tT", 't', '-', false},
        {75, "FTPGetList", G, "tN", 'l', 'F', false},
        {76, "FTPLoadList", G, "t", 'l', 'F', false},
        {77, "IsWildcardMatch", G, "ttT", 'f', '-', false},
        {78, "IsRegexMatch", G, "ttT", 'f', '-', false},
        {79, "GetCompareList", G, "T", 'l', '-', false},
        {80, "PGPSignSrc", M, "ttT", ' ', 'P', false},
    };
    return table;
}

// Scans the rows for an exact match, so "ftpupload" gives null although "FTPUpload" exists. The
// lint turns null into a problem and the walker throws on it.
const AutomationMember* automation_member(const std::string& name) {
    // The loop variable has to be a reference: the address returned must be that of the table row,
    // not of a copy that ends with the loop.
    for (const AutomationMember& m : automation_members())
        if (name == m.name) return &m;
    return nullptr;
}

// Counts the lower-case letters: "tnttTT" gives 4, and an empty string gives 0.
int member_required_args(const AutomationMember& m) {
    int n = 0;
    // The cast keeps the argument in the range std::islower is defined for, whatever the sign of
    // char.
    for (const char* p = m.params; *p; ++p)
        if (std::islower(static_cast<unsigned char>(*p))) ++n;
    return n;
}

// Counts every letter, required or optional: "tnttTT" gives 6, so MailSend takes 4 to 6 arguments.
int member_total_args(const AutomationMember& m) { return static_cast<int>(std::strlen(m.params)); }

}  // namespace scriptgen_test
