/*
 * Writes the C# source of a fake automation class from the member table, and compiles and runs
 * generated C# scripts with mcs and mono. A script can be compiled alone, run against the built
 * library, or run with its object creation replaced by the fake. The fake prints a marked line for
 * the calls it logs, and fake_calls picks those lines out of the run's output again. When mcs
 * fails in one of the run functions, its status comes back with "mcs: " before the output and
 * nothing is run.
 */
#include "kit/csharp_fake.h"

#include "kit/automation_members.h"
#include "kit/tool_process.h"
#include "support/temp_dir.h"

namespace scriptgen_test {

namespace {

// The text stops inside FakeTarvoAutomation: csharp_fake_source appends the members and the
// closing brace. Call wraps both the FAKE_FAIL list and the member name in commas so that whole
// names match: a list of "FTPDownloadV" does not fail FTPDownload. A flag that no call has written
// yet reads false.
const char* FAKE_PROLOGUE = R"CS(using System;
using System.Collections;
using System.Collections.Generic;
using System.Text.RegularExpressions;

public class FakeListItem {
  public string Name { get; set; }
  public bool IsFolder { get; set; }
  public string Size { get { return "0"; } }
  public string ModTime { get { return "20240101000000"; } }
}

public class FakeList : IEnumerable {
  private List<FakeListItem> items = new List<FakeListItem>();
  public FakeList(string spec) {
    if (string.IsNullOrEmpty(spec)) return;
    foreach (string s in spec.Split(',')) {
      bool folder = s.EndsWith("/");
      items.Add(new FakeListItem { Name = folder ? s.Substring(0, s.Length - 1) : s, IsFolder = folder });
    }
  }
  public int Count { get { return items.Count; } }
  public object Item(object index) { return items[Convert.ToInt32(index)]; }
  public IEnumerator GetEnumerator() { return items.GetEnumerator(); }
  public void FTPSaveList(object path) { }
}

public class FakeTarvoAutomation {
  private Dictionary<char, bool> flags = new Dictionary<char, bool>();
  private static string Text(object o) { return o == null ? "" : o.ToString(); }
  private void Call(string member, char result, params object[] args) {
    var parts = new List<string>();
    foreach (object a in args) parts.Add(Text(a));
    Console.WriteLine("@@ " + member + "(" + string.Join("|", parts) + ")");
    string fail = "," + (Environment.GetEnvironmentVariable("FAKE_FAIL") ?? "") + ",";
    bool ok = !fail.Contains("," + member + ",");
    if (result == 'R') { flags['S'] = ok; flags['B'] = ok; }
    else if (result != '-') flags[result] = ok;
  }
  private bool Flag(char result) { bool v; return flags.TryGetValue(result, out v) && v; }
  private static bool Glob(string name, string pattern, string options) {
    string rx = "^" + Regex.Escape(pattern).Replace("\\*", ".*").Replace("\\?", ".") + "$";
    return Regex.IsMatch(name, rx, Text(options).Contains("i") ? RegexOptions.IgnoreCase : RegexOptions.None);
  }
)CS";

// The C# parameter list of a member: every parameter an object, optional ones defaulting to null.
std::string parameters(const AutomationMember& m, std::string& names) {
    // Fills two strings in step. For "ttT" the list becomes "object p0, object p1, object p2 =
    // null" and names gets ", p0, p1, p2", whose leading comma lets it follow the result letter in
    // the Call expression.
    std::string list;
    for (int i = 0; m.params[i]; ++i) {
        std::string p = "p" + std::to_string(i);
        list += (i ? ", " : "") + std::string("object ") + p;
        // An argument left out arrives as null, which Text prints as nothing, so a two-argument
        // FTPDownload is logged as "@@ FTPDownload(a|b|)". The walker in vbs_check.cpp writes its
        // calls in the same shape.
        if (m.params[i] >= 'A' && m.params[i] <= 'Z') list += " = null";
        names += ", " + p;
    }
    return list;
}

// Gives C# source text, not a value: the expression is pasted into the generated getter and
// evaluated when the script runs.
std::string flag_of(const std::string& name) {
    if (name == "IsFTPSuccess") return "Flag('F')";
    if (name == "IsMailSuccess") return "Flag('M')";
    // A constant, as no row of the member table writes a result flag for file operations.
    if (name == "IsFileSuccess") return "false";
    if (name == "IsSyncSuccess") return "Flag('S')";
    if (name == "IsBackupSuccess") return "Flag('B')";
    if (name == "IsCompareSuccess") return "Flag('C')";
    return "Flag('P')";
}

}  // namespace

std::string csharp_fake_source() {
    std::string src = FAKE_PROLOGUE;
    for (const AutomationMember& m : automation_members()) {
        std::string name = m.name;
        std::string result = std::string("'") + m.result + "'";
        // A put becomes a property with a setter alone. It logs the assigned value, and the '-'
        // leaves the result flags as they were.
        if (m.kind == MemberKind::Put) {
            src += "  public object " + name + " { set { Call(\"" + name + "\", '-', value); } }\n";
            continue;
        }
        // A get without parameters becomes a plain property that does not log, so reading
        // IsFTPSuccess after a download adds no line to the calls. The walker leaves such reads
        // out as well.
        if (m.kind == MemberKind::Get && m.params[0] == '\0') {
            std::string type = m.returns == 'f' ? "bool" : m.returns == 'l' ? "object" : "string";
            std::string value = m.returns == 'f' ? flag_of(name) : m.returns == 'l' ? "new FakeList(\"\")" : "\"\"";
            src += "  public " + type + " " + name + " { get { return " + value + "; } }\n";
            continue;
        }
        // Has to exist before the next line, since parameters() appends the argument names to it
        // while it builds the list.
        std::string names;
        std::string params = parameters(m, names);
        // For FTPSetPath this gives Call("FTPSetPath", 'F', p0, p1); with the arguments in table
        // order.
        std::string call = "Call(\"" + name + "\", " + result + names + ");";
        if (m.kind == MemberKind::Method) {
            src += "  public void " + name + "(" + params + ") { " + call + " }\n";
            continue;
        }
        // What remains are gets with parameters, which become methods with a return value. Members
        // with an answer of their own are picked by name first, and the rest fall back on their
        // return letter.
        std::string body;
        if (name == "FTPGetList" || name == "FTPLoadList")
            body = "return new FakeList(Environment.GetEnvironmentVariable(\"FAKE_LIST\"));";
        else if (name == "GetCompareList")
            body = "return new FakeList(Environment.GetEnvironmentVariable(\"FAKE_COMPARE_\" + Text(p0)));";
        else if (name == "IsWildcardMatch")
            body = "return Glob(Text(p0), Text(p1), Text(p2));";
        else if (name == "IsRegexMatch")
            body =
                "return Regex.IsMatch(Text(p0), Text(p1), Text(p2).Contains(\"i\") ? RegexOptions.IgnoreCase : "
                "RegexOptions.None);";
        else if (name == "FTPCompress")
            body = "return Text(p0) + \".zip\";";
        else if (name == "FormatTimestamp")
            body = "return Text(p0);";
        else if (m.returns == 'f')
            body = "return " + flag_of(name) + ";";
        else
            body = "return \"\";";
        // The type must fit the expression chosen above, or the fake does not compile. The call
        // stands before the body because the body returns: placed after it, the logging would not
        // be reached.
        std::string type = m.returns == 'f' ? "bool" : m.returns == 'l' ? "object" : "string";
        src += "  public " + type + " " + name + "(" + params + ") { " + call + " " + body + " }\n";
    }
    // Closes the class that the prologue opened.
    src += "}\n";
    return src;
}

namespace {

// Leaves script.cs and script.exe in `dir`, where csharp_run_with_library expects the program.
// Arguments reach mcs without a shell, so paths need no quoting.
ToolRun compile_in(const std::string& dir, const std::string& script) {
    testsupport::write_file(dir + "/script.cs", script);
    return run_tool(
        {"mcs", "-nologo", "-warnaserror-", "-r:Microsoft.CSharp", "-r:" + std::string(TARVO_CSHARP_BINDING),
         "-out:" + dir + "/script.exe", dir + "/script.cs"});
}

// Runs a compiled script. Mono writes the console in the locale's character set: without a locale (a bare
// environment) every character past ASCII would come out as '?'.
ToolRun run_mono(const std::string& exe, std::vector<std::string> env, const std::string& cwd = {}) {
    // Put in front so that an LC_ALL from the caller comes later and wins: run_tool sets the
    // entries in order.
    env.insert(env.begin(), "LC_ALL=C.UTF-8");
    return run_tool({"mono", exe}, env, cwd);
}

}  // namespace

ToolRun csharp_compile(const std::string& script) {
    testsupport::TempDir dir;
    return compile_in(dir.path(), script);
}

ToolRun csharp_run_with_library(const std::string& script, const std::string& dir,
                                const std::vector<std::string>& env) {
    ToolRun built = compile_in(dir, script);
    if (built.status != 0) return {built.status, "mcs: " + built.out};
    std::string binding_dir = TARVO_CSHARP_BINDING;
    // Cuts the assembly's file name off, "/x/lib/B.dll" becoming "/x/lib", since MONO_PATH takes
    // directories. The constant must contain a slash, as erase throws when rfind finds none.
    binding_dir.erase(binding_dir.rfind('/'));
    std::vector<std::string> all = {"MONO_PATH=" + binding_dir, "TARVO_COM_LIBRARY_DIR=" TARVO_AUTOMATION_DIR};
#ifdef TARVO_SANITIZER_RUNTIME
    // Mono's own allocations are not the library's to answer for.
    all.push_back("LD_PRELOAD=" TARVO_SANITIZER_RUNTIME);
    // AddressSanitizer looks for leaks when the process exits, and a finding would replace the
    // script's own exit status.
    all.push_back("ASAN_OPTIONS=detect_leaks=0");
#endif
    // The caller's entries go last so that they override the ones above.
    all.insert(all.end(), env.begin(), env.end());
    return run_mono(dir + "/script.exe", all, dir);
}

ToolRun csharp_run_with_fake(const std::string& script, const std::vector<std::string>& env) {
    // The creation of the automation object becomes the fake.
    std::string patched = script;
    // The match is by exact text: a script that spells the creation differently, even by a space,
    // ends with status -1 before anything is compiled.
    const std::string create = "Tarvo.Automation.CreateObject(\"TarvoAutomation.Application\")";
    size_t at = patched.find(create);
    if (at == std::string::npos) return {-1, "the script does not create the automation object"};
    patched.replace(at, create.size(), "new FakeTarvoAutomation()");
    testsupport::TempDir dir;
    testsupport::write_file(dir / "script.cs", patched);
    testsupport::write_file(dir / "fake.cs", csharp_fake_source());
    ToolRun built = run_tool(
        {"mcs", "-nologo", "-r:Microsoft.CSharp", "-out:" + (dir / "script.exe"), dir / "script.cs", dir / "fake.cs"});
    if (built.status != 0) return {built.status, "mcs: " + built.out};
    return run_mono(dir / "script.exe", env);
}

// Takes "@@ FTPSetPath(1|/in)" to "FTPSetPath(1|/in)" and drops the script's own output. A last
// line without a newline counts too, and a carriage return at the end is removed.
std::vector<std::string> fake_calls(const std::string& output) {
    std::vector<std::string> calls;
    size_t p = 0;
    while (p < output.size()) {
        size_t e = output.find('\n', p);
        if (e == std::string::npos) e = output.size();
        std::string line = output.substr(p, e - p);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Searching backwards from position 0 can match at the start of the line alone, so a "@@ "
        // further in does not count.
        if (line.rfind("@@ ", 0) == 0) calls.push_back(line.substr(3));
        p = e + 1;
    }
    return calls;
}

}  // namespace scriptgen_test
