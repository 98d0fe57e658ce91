// The members of the automation object (ITarvoAutomation) that generated VBScript and C# scripts may
// call: name, dispatch id, kind, parameters and which members take stored-password texts. The one
// table that the VBScript lint, the VBScript walker and the C# fake are built from; to be checked
// against the automation library's own member table once that exists.
#pragma once
#include <string>
#include <vector>

namespace scriptgen_test {

enum class MemberKind { Put, Get, Method };

struct AutomationMember {
    int id;
    const char* name;
    MemberKind kind;
    // One letter per parameter: t text, n number, f flag; upper case = optional (has a default).
    const char* params;
    // What a property get returns: 'f' flag, 't' text, 'l' list object; ' ' for puts and methods.
    char returns;
    // The result flag the member writes: 'F' ftpresult, 'P' pgpresult, 'M' mailresult, 'S' syncresult,
    // 'B' backupresult, 'C' compareresult, 'R' sync and backup (reset to -1), '-' none.
    char result;
    bool takes_stored_password;  // HostEnc, UserEnc, PassEnc
};

const std::vector<AutomationMember>& automation_members();
// The member of a name (exact case, as VBScript binding is by name), or null.
const AutomationMember* automation_member(const std::string& name);

int member_required_args(const AutomationMember& m);
int member_total_args(const AutomationMember& m);

}  // namespace scriptgen_test
