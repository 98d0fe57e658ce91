// help_pages OUTPUT_FOLDER: writes the generated help pages, run by the build.
//   ftpscript/commands.html  every command of the interpreter's command table: its arguments (the
//                            editor's call tip, else the counts the parser accepts), its result
//                            variable, and an example built from the arguments
//   mervask/automation.html  every member of the automation library's member tables
// The pages are made from the tables the programs run on, so they cannot drift from them. The
// hand-written pages beside them (the language, tarvoftp, the service, the control panel) are
// copied by the build. The editor offers no call tip for older second names of commands and for
// commands that are accepted without being carried out; the table below says what they are. A
// command with neither fails the run, so that none goes unexplained.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "comsource/member_table.h"
#include "scpsource/editor/call_tips.h"
#include "script/command_table.h"
#include "script/keywords.h"

namespace {

std::string html(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string page_head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html(title) +
           "</title><link rel=\"stylesheet\" href=\"../help.css\"></head>\n<body>\n<h1>" + html(title) + "</h1>\n";
}

const char* const PAGE_END = "</body></html>\n";

// A sample value for one argument of a call tip ("<file name string>", "<keywords: file, folder>").
std::string sample_value(std::string arg) {
    auto has = [&](const char* word) { return arg.find(word) != std::string::npos; };
    const std::size_t keywords = arg.find("keywords:");
    if (keywords != std::string::npos) {
        std::string first = arg.substr(keywords + 9);
        const std::size_t end = first.find_first_of(",>");
        first = first.substr(0, end);
        const std::size_t start = first.find_first_not_of(' ');
        return start == std::string::npos ? first : first.substr(start);
    }
    if (has("list")) return "@files";
    if (has("item")) return "$f";
    if (has("variable")) return "~result";
    if (has("port")) return "21";
    if (has("number") || has("seconds") || has("count") || has("limit") || has("size")) return "10";
    if (has("password") || has("passphrase")) return "~password";
    if (has("user")) return "\"ann\"";
    if (has("address") || has("host")) return "\"ftp.example.org\"";
    if (has("pattern")) return "\"*.csv\"";
    if (has("regular")) return "\"^report.*\\.csv$\"";
    if (has("option letters")) return "\"i\"";
    if (has("subject")) return "\"report.csv\"";
    if (has("arguments")) return "\"--list-keys\"";
    if (has("folder") || has("path")) return "\"reports\"";
    if (has("file") || has("name")) return "\"report.csv\"";
    return "\"text\"";
}

// "word <a>, <b> [, optional: <c>];" to "word SAMPLE_A, SAMPLE_B;" (the optional ones left out).
std::string example_of(const std::string& usage) {
    std::string line = usage.substr(0, usage.find(';'));
    const std::size_t optional = line.find('[');
    if (optional != std::string::npos) line = line.substr(0, optional);
    std::string out = line.substr(0, line.find(' '));
    bool first = true;
    for (std::size_t at = line.find('<'); at != std::string::npos; at = line.find('<', at + 1)) {
        const std::size_t end = line.find('>', at);
        if (end == std::string::npos) break;
        out += (first ? " " : ", ") + sample_value(line.substr(at, end - at + 1));
        first = false;
        at = end;
    }
    return out + ";";
}

std::string counts_text(const script::ArgCountRule& rule) {
    std::vector<int> exact;
    for (int n = 0; n < 32; ++n)
        if (rule.exact & (1u << n)) exact.push_back(n);
    std::string text;
    for (std::size_t i = 0; i < exact.size(); ++i)
        text += (i ? (i + 1 == exact.size() && rule.at_least < 0 ? " or " : ", ") : "") + std::to_string(exact[i]);
    if (rule.at_least >= 0) text += (text.empty() ? "" : " or ") + std::to_string(rule.at_least) + " or more";
    return text.empty() ? "none" : text;
}

struct Supplement {
    std::string_view word;
    std::string_view same_as;  // an older name of this command
    std::string_view tip;      // else a tip of its own ("usage;\nSummary: ...")
};

constexpr Supplement SUPPLEMENTS[] = {
    {"strprint", "stringjoin", ""},
    {"strlower", "stringlower", ""},
    {"strupper", "stringupper", ""},
    {"strslice", "stringslice", ""},
    {"ftpglobmatch", "ftpwildcardmatch", ""},
    {"messagebox", "",
     "messagebox <text string>;\nSummary: Show a message (in the debugger a message box; elsewhere a line of the log)"},
    {"messageboxwarn", "",
     "messageboxwarn <text string>;\nSummary: Show a warning (in the debugger a message box; elsewhere a line of the "
     "log)"},
    {"rungpg", "",
     "rungpg <arguments string>, <input text>;\nSummary: Run gpg (found on the PATH) with the arguments, the text "
     "as its input"},
    {"mailget", "",
     "mailget <server string>, <port number>, <username>, <password>, <user variable>, <user variable>, "
     "<user variable>;\nSummary: Accepted for older scripts: mail is not fetched, and the status is 1"},
};

// The tip of a command: the editor's, or the supplement's; empty when there is none.
std::string tip_of(const std::string& word) {
    if (const auto tip = editor::call_tip(word)) return std::string(*tip);
    for (const Supplement& s : SUPPLEMENTS) {
        if (s.word != word) continue;
        if (!s.tip.empty()) return std::string(s.tip);
        const auto tip = editor::call_tip(s.same_as);
        if (!tip) return std::string();
        std::string text(*tip);
        text.replace(0, s.same_as.size(), word);
        return text + " (an older name of " + std::string(s.same_as) + ")";
    }
    return std::string();
}

struct Command {
    std::string word;
    std::string usage;    // the call tip's first line
    std::string summary;  // its second line without "Summary: "
    const script::CommandRow* row;
};

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::cerr << "help_pages: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

bool command_page(const std::string& folder) {
    std::vector<Command> commands;
    bool complete = true;
    for (int id = script::KW_EXITLOOP; id <= script::CMD_LAST; ++id) {
        const std::string word(script::script_keyword_word(id));
        const script::CommandRow* row = script::script_command_row(id);
        std::string text = tip_of(word);
        if (text.empty() && row && !row->run && id >= script::CMD_FIRST)
            text = word + " ...;\nSummary: Accepted for older scripts and not carried out: the status is 1";
        if (text.empty()) {
            std::cerr << "help_pages: the command " << word << " has no call tip\n";
            complete = false;
            continue;
        }
        const std::size_t newline = text.find('\n');
        Command c{word, text.substr(0, newline), "", row};
        if (newline != std::string::npos) {
            c.summary = text.substr(newline + 1);
            if (c.summary.rfind("Summary: ", 0) == 0) c.summary = c.summary.substr(9);
        }
        commands.push_back(std::move(c));
    }
    if (!complete) return false;
    std::sort(commands.begin(), commands.end(), [](const Command& a, const Command& b) { return a.word < b.word; });

    std::ostringstream page;
    page << page_head("Script commands");
    page << "<p>Every command of the script language, in alphabetical order. Arguments in <code>&lt;...&gt;</code>"
            " are required, those after <code>optional:</code> may be left out; a keyword argument takes one of the"
            " words listed. A command that sets a result variable leaves <code>success</code> (0) there when it"
            " worked; see <a href=\"language.html#errors\">error handling</a>.</p>\n<p class=\"index\">";
    for (const Command& c : commands) page << "<a href=\"#" << c.word << "\">" << c.word << "</a> ";
    page << "</p>\n";
    for (const Command& c : commands) {
        page << "<h2 id=\"" << c.word << "\">" << c.word << "</h2>\n<p>" << html(c.summary) << ".</p>\n";
        page << "<p class=\"usage\"><code>" << html(c.usage) << "</code></p>\n<dl>\n";
        if (c.row) page << "<dt>Arguments</dt><dd>" << counts_text(c.row->counts) << "</dd>\n";
        const int result = c.row ? c.row->result : 0;
        page << "<dt>Result variable</dt><dd>"
             << (result ? "<code>" + std::string(script::script_keyword_word(result)) + "</code>" +
                              (c.row->match ? " (1: no match, which is not an error)" : "")
                        : std::string("none"))
             << "</dd>\n";
        if (c.row && c.row->secret >= 0) page << "<dt>Secret</dt><dd>shown as \"(not displayed)\" in the log</dd>\n";
        page << "<dt>Example</dt><dd><pre>" << html(example_of(c.usage)) << "</pre></dd>\n</dl>\n";
    }
    page << PAGE_END;
    return write_file(folder + "/commands.html", page.str());
}

const char* kind_text(com::MemberKind kind) {
    switch (kind) {
    case com::MemberKind::Get: return "property (read)";
    case com::MemberKind::Put: return "property (write)";
    default: return "method";
    }
}

const char* type_text(com::VARTYPE vt) {
    switch (vt) {
    case com::VT_BSTR: return "string";
    case com::VT_UINT: return "unsigned number";
    case com::VT_BOOL: return "boolean";
    case com::VT_VARIANT: return "variant";
    case com::VT_DISPATCH: return "object";
    case com::VT_UNKNOWN: return "object";
    case com::VT_EMPTY: return "";
    default: return "number";
    }
}

void interface_section(std::ostringstream& page, const com::InterfaceInfo& info) {
    page << "<h2 id=\"" << info.name << "\">" << info.name << "</h2>\n<table>\n"
         << "<tr><th>member</th><th>kind</th><th>parameters</th><th>result</th></tr>\n";
    for (std::size_t i = 0; i < info.count; ++i) {
        const com::MemberInfo& m = info.members[i];
        page << "<tr><td><code>" << m.name << "</code></td><td>" << kind_text(m.kind) << "</td><td>";
        for (int p = 0; p < m.name_count; ++p) {
            page << (p ? ", " : "") << "<code>" << m.params[p].name << "</code>";
            if (p < m.param_count) page << " (" << type_text(m.param_types[p]) << ")";
            if (m.params[p].default_text)
                page << " = <code>" << (*m.params[p].default_text ? html(m.params[p].default_text) : "\"\"")
                     << "</code>";
        }
        page << "</td><td>" << type_text(m.retval_type) << "</td></tr>\n";
    }
    page << "</table>\n";
}

bool automation_page(const std::string& folder) {
    std::ostringstream page;
    page << page_head("Automation library members");
    page << "<p>The members of <code>TarvoAutomation.Application</code> and of the list objects it returns, as the"
            " library's member tables declare them. Late-bound clients call them by name; early-bound clients"
            " through <code>comsource/tarvo_automation.h</code>. A parameter with <code>=</code> is optional and"
            " has the value shown when left out. See <a href=\"automation_intro.html\">the automation library</a>"
            " for how to load the library and read results.</p>\n";
    interface_section(page, tarvo::AUTOMATION_INTERFACE);
    interface_section(page, tarvo::LIST_ITEMS_INTERFACE);
    interface_section(page, tarvo::LIST_ITEM_INTERFACE);
    page << PAGE_END;
    return write_file(folder + "/automation.html", page.str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: help_pages OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string out = argv[1];
    for (const std::string& folder : {out, out + "/ftpscript", out + "/mervask"})
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            std::perror(folder.c_str());
            return 1;
        }
    return command_page(out + "/ftpscript") && automation_page(out + "/mervask") ? 0 : 1;
}
