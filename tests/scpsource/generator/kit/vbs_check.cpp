/*
 * Checks generated VBScript without a script host. Lines are split into tokens, parsed into
 * expression trees and nested into statements, which the linter checks against the declared names
 * and the member table. vbs_lint stops there; vbs_walk goes on to execute the statements, but only
 * when no problem was found, because the walker leans on what the parser and linter have
 * established. Automation calls are simulated: they are logged, their flags follow the caller's
 * fail list, and the object is recognised by the variable name app.
 */
#include "kit/vbs_check.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "base/regex_util.h"
#include "base/wildcard.h"
#include "kit/automation_members.h"

namespace scriptgen_test {

namespace {

// VBScript ignores case in names, so keywords, variables and functions are compared in this form.
// Automation members are the exception and keep their exact spelling.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- tokens ----

struct Tok {
    // Keywords have no kind of their own: they arrive as Name and the parser tells them apart by
    // text. End stands last in each list that was read without an error.
    enum Kind { Name, Str, Num, Op, End } kind = End;
    std::string text;
};

// On failure `error` is set and the list comes back without its End token, so callers must look at
// `error` before parsing. A blank line or a comment gives the End token alone.
std::vector<Tok> tokenize(const std::string& line, std::string& error) {
    std::vector<Tok> out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '\'') {
            break;  // a comment to the end of the line
        } else if (c == '"') {
            std::string s;
            ++i;
            for (;;) {
                if (i >= line.size()) {
                    error = "unterminated string";
                    return out;
                }
                if (line[i] == '"') {
                    // A doubled quote stands for one quote inside the text: "a""b" is read as a"b.
                    // This has to be tested before a quote is taken as the end of the string.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        s.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                // Characters past ASCII have to be written with ChrW, which the walker turns into
                // UTF-8.
                if (static_cast<unsigned char>(line[i]) >= 0x80) {
                    error = "a byte outside ASCII in a string";
                    return out;
                }
                s.push_back(line[i++]);
            }
            out.push_back({Tok::Str, s});
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            // A name starts with a letter and may go on with digits and underscores; an underscore
            // in front is reported as an unexpected character.
            size_t j = i;
            while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '_')) ++j;
            out.push_back({Tok::Name, line.substr(i, j - i)});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // Whole numbers only: "1.5" becomes a number, a dot and a number, and the parser
            // rejects what follows the 1.
            size_t j = i;
            while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
            out.push_back({Tok::Num, line.substr(i, j - i)});
            i = j;
        } else if (c == '<' && i + 1 < line.size() && (line[i + 1] == '>' || line[i + 1] == '=')) {
            // Two-character operators are tried before single ones; otherwise "<>" would come out
            // as "<" and ">" and the comparison would not parse.
            out.push_back({Tok::Op, line.substr(i, 2)});
            i += 2;
        } else if (c == '>' && i + 1 < line.size() && line[i + 1] == '=') {
            out.push_back({Tok::Op, ">="});
            i += 2;
        } else if (std::string("&+-=<>(),.").find(c) != std::string::npos) {
            out.push_back({Tok::Op, std::string(1, c)});
            ++i;
        } else {
            error = std::string("unexpected character '") + c + "'";
            return out;
        }
    }
    out.push_back({Tok::End, ""});
    return out;
}

// ---- tree ----

struct Expr;
using ExprPtr = std::shared_ptr<Expr>;

// One link of a dotted chain. app.FTPSetPath("1", "/in") has two, the second with `call` set and
// two arguments. `call` also tells f() from a bare f, which both have no arguments.
struct Seg {
    std::string name;
    bool call = false;  // followed by (arguments)
    std::vector<ExprPtr> args;
};

// The kind decides which fields count: Not and Neg use `a` alone, Binary uses both sides, and
// Chain uses neither. Nodes are shared pointers, so copying a statement onto the block stack
// shares its trees.
struct Expr {
    enum Kind { Str, Num, Chain, Binary, Not, Neg } kind = Str;
    std::string text;        // Str, Num, Binary operator
    std::vector<Seg> chain;  // Chain
    ExprPtr a, b;
};

struct Stmt {
    enum Kind { Option, Dim, Set, Assign, If, ForEach, Function, Echo, Quit, Call } kind = Call;
    int line = 0;
    std::vector<std::string> names;  // Dim; Function: name then parameters; ForEach: the variable
    ExprPtr target;                  // Set, Assign: the chain assigned to; Call: the chain called
    ExprPtr value;                   // Set, Assign, Echo, If condition, ForEach collection
    std::vector<ExprPtr> call_args;  // Call without parentheses
    std::vector<Stmt> body, else_body;
    bool has_else = false;
};

// Recursive descent over the tokens of a single line, with one method for each level of
// precedence. Errors are thrown as runtime_error, and parse() records them with the line number.
// The token list must end in End, because peek() indexes without a check.
class LineParser {
public:
    LineParser(std::vector<Tok> t, int line) : t_(std::move(t)), line_(line) {}

    const Tok& peek() const { return t_[p_]; }
    bool at_end() const { return peek().kind == Tok::End; }
    bool is_op(const char* op) const { return peek().kind == Tok::Op && peek().text == op; }
    bool is_word(const char* w) const { return peek().kind == Tok::Name && lower(peek().text) == w; }
    // Does not step past the End token, so peek() stays valid however often this is called.
    Tok take() { return t_[p_ < t_.size() - 1 ? p_++ : p_]; }
    void expect_op(const char* op) {
        if (!is_op(op)) throw std::runtime_error(std::string("expected '") + op + "'");
        take();
    }
    void expect_word(const char* w) {
        if (!is_word(w)) throw std::runtime_error(std::string("expected ") + w);
        take();
    }
    std::string name() {
        if (peek().kind != Tok::Name) throw std::runtime_error("expected a name");
        return take().text;
    }

    // Not covers everything to its right, so Not a = b negates the comparison. At most one
    // comparison is read at a level: in a = b = c the second "=" is left over, and the caller
    // reports it.
    ExprPtr expr() {  // Not < comparison < & < + -
        if (is_word("not")) {
            take();
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Not;
            e->a = expr();
            return e;
        }
        ExprPtr left = concat();
        for (const char* op : {"=", "<>", "<", ">", "<=", ">="}) {
            if (is_op(op)) {
                take();
                return binary(op, left, concat());
            }
        }
        return left;
    }
    // Reads names joined by dots, each with an optional argument list. It stops before an "=",
    // which is how parse() can tell an assignment from a call afterwards.
    ExprPtr chain() {
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Chain;
        for (;;) {
            Seg s;
            s.name = name();
            if (is_op("(")) {
                take();
                s.call = true;
                if (!is_op(")")) {
                    for (;;) {
                        s.args.push_back(expr());
                        if (!is_op(",")) break;
                        take();
                    }
                }
                expect_op(")");
            }
            e->chain.push_back(std::move(s));
            if (!is_op(".")) break;
            take();
        }
        return e;
    }
    // Arguments of a call written without parentheses, up to the last comma-separated one. An
    // expression must follow each comma, so leaving out an argument in the middle is an error.
    std::vector<ExprPtr> arg_list() {
        std::vector<ExprPtr> args;
        if (at_end()) return args;
        for (;;) {
            args.push_back(expr());
            if (!is_op(",")) break;
            take();
        }
        return args;
    }
    int line() const { return line_; }

private:
    static ExprPtr binary(const std::string& op, ExprPtr a, ExprPtr b) {
        auto e = std::make_shared<Expr>();
        e->kind = Expr::Binary;
        e->text = op;
        e->a = std::move(a);
        e->b = std::move(b);
        return e;
    }
    // Operands of "&" are whole sums, so "a" & 1 + 2 joins "a" with 3.
    ExprPtr concat() {
        ExprPtr left = additive();
        while (is_op("&")) {
            take();
            left = binary("&", left, additive());
        }
        return left;
    }
    // Folds to the left as it reads: 5 - 2 - 1 becomes (5 - 2) - 1, which is 2.
    ExprPtr additive() {
        ExprPtr left = unary();
        while (is_op("+") || is_op("-")) {
            std::string op = take().text;
            left = binary(op, left, unary());
        }
        return left;
    }
    ExprPtr unary() {
        if (is_op("-")) {
            take();
            auto e = std::make_shared<Expr>();
            e->kind = Expr::Neg;
            e->a = unary();
            return e;
        }
        return primary();
    }
    ExprPtr primary() {
        const Tok& t = peek();
        if (t.kind == Tok::Str || t.kind == Tok::Num) {
            auto e = std::make_shared<Expr>();
            e->kind = t.kind == Tok::Str ? Expr::Str : Expr::Num;
            e->text = take().text;
            return e;
        }
        // Parentheses leave no node behind; the shape of the tree already holds the grouping.
        if (is_op("(")) {
            take();
            ExprPtr e = expr();
            expect_op(")");
            return e;
        }
        return chain();
    }

    std::vector<Tok> t_;
    size_t p_ = 0;
    int line_;
};

// `functions` points at elements of `top`, so once it is filled `top` must not grow or be moved,
// and a copied Program would still point into the first one.
struct Program {
    std::vector<Stmt> top;
    std::map<std::string, const Stmt*> functions;  // lower-case name
    std::vector<std::string> problems;
};

void problem(Program& p, int line, const std::string& what) {
    p.problems.push_back("line " + std::to_string(line) + ": " + what);
}

// Parses the script into statements; block structure problems are recorded.
void parse(const std::string& script, Program& prog) {
    // A block whose closing line has not been seen yet. It is kept by value on the stack and moves
    // into its parent when it is closed.
    struct Open {
        Stmt stmt;
        bool in_else = false;
    };
    std::vector<Open> stack;
    // Puts a finished statement into the innermost open block, on the side of Else that is
    // current, or at the top level when no block is open.
    auto add = [&](Stmt s) {
        if (stack.empty()) {
            prog.top.push_back(std::move(s));
        } else {
            Open& o = stack.back();
            (o.in_else ? o.stmt.else_body : o.stmt.body).push_back(std::move(s));
        }
    };
    int number = 0;
    size_t pos = 0;
    while (pos < script.size()) {
        size_t end = script.find('\n', pos);
        if (end == std::string::npos) end = script.size();
        std::string text = script.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::string error;
        std::vector<Tok> toks = tokenize(text, error);
        // A line that cannot be tokenized is skipped after being reported. If it opened a block,
        // its closing line is reported as well.
        if (!error.empty()) {
            problem(prog, number, error);
            continue;
        }
        // Just the End token: a blank line or a comment.
        if (toks.size() == 1) continue;
        LineParser lp(toks, number);
        Stmt s;
        s.line = number;
        try {
            std::string first = lower(lp.peek().text);
            if (lp.peek().kind != Tok::Name) throw std::runtime_error("a statement begins with a name");
            if (first == "option") {
                lp.take();
                lp.expect_word("explicit");
                s.kind = Stmt::Option;
            } else if (first == "dim") {
                lp.take();
                s.kind = Stmt::Dim;
                for (;;) {
                    s.names.push_back(lp.name());
                    if (!lp.is_op(",")) break;
                    lp.take();
                }
            } else if (first == "set") {
                lp.take();
                s.kind = Stmt::Set;
                s.target = lp.chain();
                lp.expect_op("=");
                s.value = lp.expr();
            } else if (first == "if") {
                lp.take();
                s.kind = Stmt::If;
                s.value = lp.expr();
                lp.expect_word("then");
                if (!lp.at_end()) throw std::runtime_error("a single-line If is not part of the generated subset");
                // Opening lines push and continue, so that the statement is not also added below.
                // It enters the tree at its closing line, together with its body.
                stack.push_back({s, false});
                continue;
            } else if (first == "else") {
                lp.take();
                if (stack.empty() || stack.back().stmt.kind != Stmt::If || stack.back().in_else)
                    throw std::runtime_error("Else without If");
                // From here add() fills else_body. A second Else for the same If is refused by the
                // test above.
                stack.back().in_else = true;
                stack.back().stmt.has_else = true;
            } else if (first == "end") {
                lp.take();
                std::string what = lower(lp.name());
                // Call serves as the mark for an unsupported word here, since no End line closes a
                // call.
                Stmt::Kind want = what == "if" ? Stmt::If : what == "function" ? Stmt::Function : Stmt::Call;
                if (want == Stmt::Call) throw std::runtime_error("End " + what + " is not part of the subset");
                if (stack.empty() || stack.back().stmt.kind != want)
                    throw std::runtime_error("End " + what + " without its opening");
                Stmt done = std::move(stack.back().stmt);
                // Popped before it is added, so that the finished block lands in the one around it
                // and not in itself.
                stack.pop_back();
                add(std::move(done));
            } else if (first == "for") {
                lp.take();
                lp.expect_word("each");
                s.kind = Stmt::ForEach;
                s.names.push_back(lp.name());
                lp.expect_word("in");
                s.value = lp.expr();
                stack.push_back({s, false});
                continue;
            } else if (first == "next") {
                lp.take();
                if (stack.empty() || stack.back().stmt.kind != Stmt::ForEach)
                    throw std::runtime_error("Next without For");
                Stmt done = std::move(stack.back().stmt);
                stack.pop_back();
                add(std::move(done));
            } else if (first == "function") {
                lp.take();
                s.kind = Stmt::Function;
                // The function's own name goes first and the parameters follow, hence the loops
                // from 1 and the size minus 1 further down.
                s.names.push_back(lp.name());
                lp.expect_op("(");
                while (!lp.is_op(")")) {
                    s.names.push_back(lp.name());
                    if (lp.is_op(",")) lp.take();
                }
                lp.take();
                // Functions therefore stand at the top level, the one place where the index at the
                // end of parse() looks for them.
                if (!stack.empty()) throw std::runtime_error("a Function inside a block");
                stack.push_back({s, false});
                continue;
            } else if (lower(lp.peek().text) == "wscript") {
                // The chain takes WScript.Echo and the rest of the line is the value. Written as
                // WScript.Echo("x"), the value would already be inside the chain and the line is
                // rejected.
                ExprPtr c = lp.chain();
                const std::string member = c->chain.size() == 2 ? lower(c->chain[1].name) : "";
                if (member != "echo" && member != "quit")
                    throw std::runtime_error("only WScript.Echo and WScript.Quit are used");
                s.kind = member == "echo" ? Stmt::Echo : Stmt::Quit;
                s.value = lp.expr();
            } else {
                ExprPtr c = lp.chain();
                // A leading chain followed by "=" is an assignment; with anything else after it,
                // it is a call whose arguments follow without parentheses.
                if (lp.is_op("=")) {
                    lp.take();
                    s.kind = Stmt::Assign;
                    s.target = c;
                    s.value = lp.expr();
                } else {
                    s.kind = Stmt::Call;
                    s.target = c;
                    s.call_args = lp.arg_list();
                    const Seg& last = c->chain.back();
                    // VBScript refuses f(a, b) as a statement of its own but takes f(a), where the
                    // parentheses belong to the argument. Hence the limit of two.
                    if (last.call && last.args.size() >= 2 && s.call_args.empty())
                        throw std::runtime_error("a Sub call with two or more arguments in parentheses");
                }
            }
            if (!lp.at_end()) throw std::runtime_error("unexpected '" + lp.peek().text + "'");
        } catch (const std::exception& e) {
            problem(prog, number, e.what());
            continue;
        }
        // Else, End and Next only moved the block structure.
        std::string word = lower(toks[0].text);
        // These lines left `s` as an empty Call without a target. Adding it would hand a null
        // target to the linter.
        if (word == "else" || word == "end" || word == "next") continue;
        add(std::move(s));
    }
    // A block left open is reported at its opening line and does not reach the top level, so its
    // contents are not linted.
    for (const Open& o : stack) problem(prog, o.stmt.line, "block not closed");
    // Done last, when `top` has stopped growing and the addresses of its elements are final.
    for (const Stmt& s : prog.top)
        if (s.kind == Stmt::Function) prog.functions[lower(s.names[0])] = &s;
}

// ---- static rules ----

const std::set<std::string> BUILTINS = {"createobject", "instrrev", "left", "mid", "replace", "chrw", "cstr", "len"};
// Written in lower case, like the set above, because names are lowered before they are looked up.
const std::set<std::string> CONSTANTS = {"true", "false", "nothing", "vbtextcompare", "vbcr", "vblf", "vbcrlf"};

// A set of declared names with a link to the scope around it. The parent is not owned: check()
// keeps a function's scope on the stack while it works through the body, and the script's scope
// outlives both.
struct Scope {
    std::set<std::string> names;
    const Scope* parent = nullptr;
    bool has(const std::string& n) const { return names.count(n) || (parent && parent->has(n)); }
};

// Works in two passes: collect() gathers the declarations and check() then tests the statements
// against them, so a use above its Dim is accepted. Findings join those of the parser in the same
// list.
class Linter {
public:
    explicit Linter(Program& p) : p_(p) {}

    void run() {
        // Comments and blank lines may come before it, as they leave no statement.
        if (p_.top.empty() || p_.top[0].kind != Stmt::Option)
            problem(p_, 1, "the script does not begin with Option Explicit");
        // Script-level names are declared wherever their Dim stands at the top level (cscript
        // hoists them); functions see them too.
        collect(p_.top, global_);
        for (const Stmt& s : p_.top) check(s, global_);
    }

private:
    // Goes down into If and For Each bodies, because VBScript declares names for the whole
    // procedure and not for a block. Function bodies are left out, since check() gives them a
    // scope of their own. Dim a, A is reported as a redefinition.
    void collect(const std::vector<Stmt>& list, Scope& scope) {
        for (const Stmt& s : list) {
            if (s.kind == Stmt::Dim) {
                for (const std::string& n : s.names) {
                    if (!scope.names.insert(lower(n)).second) problem(p_, s.line, "Name redefined: " + n);
                }
            }
            if (s.kind == Stmt::Function) continue;
            collect(s.body, scope);
            collect(s.else_body, scope);
        }
    }
    void check(const Stmt& s, const Scope& scope) {
        switch (s.kind) {
            case Stmt::Function: {
                // The function's name is a variable as well, since assigning to it sets the return
                // value. It and the parameters go in before the Dims are collected, so a Dim that
                // repeats one of them is reported.
                Scope local;
                local.parent = &scope;
                local.names.insert(lower(s.names[0]));
                for (size_t i = 1; i < s.names.size(); ++i) local.names.insert(lower(s.names[i]));
                collect(s.body, local);
                for (const Stmt& b : s.body) check(b, local);
                return;
            }
            case Stmt::Set:
            case Stmt::Assign:
                assign_target(s, scope);
                value(s.value, scope, s.line);
                return;
            case Stmt::If:
            case Stmt::ForEach:
                if (s.kind == Stmt::ForEach && !scope.has(lower(s.names[0])))
                    problem(p_, s.line, "Variable is undefined: " + s.names[0]);
                value(s.value, scope, s.line);
                for (const Stmt& b : s.body) check(b, scope);
                for (const Stmt& b : s.else_body) check(b, scope);
                return;
            case Stmt::Echo:
            case Stmt::Quit: value(s.value, scope, s.line); return;
            case Stmt::Call: call_statement(s, scope); return;
            default: return;
        }
    }
    // Two forms are accepted: a declared variable, or a property of app that the table lists as a
    // put. Assigning to a method or a get is reported.
    void assign_target(const Stmt& s, const Scope& scope) {
        const auto& c = s.target->chain;
        if (c.size() == 1) {
            if (!scope.has(lower(c[0].name))) problem(p_, s.line, "Variable is undefined: " + c[0].name);
            return;
        }
        if (lower(c[0].name) == "app" && c.size() == 2) {
            const AutomationMember* m = automation_member(c[1].name);
            if (!m)
                problem(p_, s.line, "no member app." + c[1].name);
            else if (m->kind != MemberKind::Put)
                problem(p_, s.line, "app." + c[1].name + " is not a property that takes a value");
            return;
        }
        problem(p_, s.line, "assignment to an unknown target");
    }
    void call_statement(const Stmt& s, const Scope& scope) {
        const auto& c = s.target->chain;
        for (const ExprPtr& a : s.call_args) value(a, scope, s.line);
        if (c.size() == 2 && lower(c[0].name) == "app") {
            const AutomationMember* m = automation_member(c[1].name);
            if (!m) return problem(p_, s.line, "no member app." + c[1].name);
            if (m->kind != MemberKind::Method) return problem(p_, s.line, "app." + c[1].name + " is not a method");
            // Arguments come either in parentheses inside the chain or bare after it. The bare
            // ones were checked above, those inside the chain are checked next, and the count is
            // taken from the form in use.
            size_t n = c[1].call ? c[1].args.size() : s.call_args.size();
            for (const ExprPtr& a : c[1].args) value(a, scope, s.line);
            arity(*m, n, s.line);
            return;
        }
        if (c.size() == 1) return function_call(c[0], scope, s.line, s.call_args.size());
        problem(p_, s.line, "call of an unknown target");
    }
    // One argument for FTPDownload gives "app.FTPDownload takes 2 to 3 arguments, not 1". The
    // casts avoid comparing signed with unsigned numbers.
    void arity(const AutomationMember& m, size_t n, int line) {
        if (static_cast<int>(n) < member_required_args(m) || static_cast<int>(n) > member_total_args(m))
            problem(p_, line,
                    "app." + std::string(m.name) + " takes " + std::to_string(member_required_args(m)) + " to " +
                        std::to_string(member_total_args(m)) + " arguments, not " + std::to_string(n));
    }
    // Also handles bare names, because without parentheses a variable and a call look alike.
    // Script functions are tried first, then the built-in ones, then variables and constants.
    // `extra_args` counts arguments written without parentheses.
    void function_call(const Seg& seg, const Scope& scope, int line, size_t extra_args) {
        std::string n = lower(seg.name);
        for (const ExprPtr& a : seg.args) value(a, scope, line);
        auto f = p_.functions.find(n);
        if (f != p_.functions.end()) {
            size_t given = seg.args.size() + extra_args;
            // The first name is the function's own, so the parameters number one less than the
            // names.
            if (given != f->second->names.size() - 1) problem(p_, line, "wrong argument count for " + seg.name);
            return;
        }
        if (BUILTINS.count(n)) return;
        // A name followed by parentheses is not taken as a variable: x(1) is reported as an
        // unknown function even where x is declared.
        if (!seg.call && (scope.has(n) || CONSTANTS.count(n))) return;
        problem(p_, line, (seg.call ? "unknown function " : "Variable is undefined: ") + seg.name);
    }
    // Walks an expression and reports on its leaves. Literals need no check, operators pass on to
    // their operands, and what is left after the switch is a chain.
    void value(const ExprPtr& e, const Scope& scope, int line) {
        if (!e) return;
        switch (e->kind) {
            case Expr::Str:
            case Expr::Num: return;
            case Expr::Binary:
                value(e->a, scope, line);
                value(e->b, scope, line);
                return;
            case Expr::Not:
            case Expr::Neg: value(e->a, scope, line); return;
            default: break;
        }
        const auto& c = e->chain;
        if (c.size() == 1) return function_call(c[0], scope, line, 0);
        std::string base = lower(c[0].name);
        if (base == "app") {
            const AutomationMember* m = automation_member(c[1].name);
            if (!m) return problem(p_, line, "no member app." + c[1].name);
            // A method or a put inside an expression is reported, as neither gives a value.
            if (m->kind != MemberKind::Get) return problem(p_, line, "app." + c[1].name + " gives no value");
            for (const ExprPtr& a : c[1].args) value(a, scope, line);
            arity(*m, c[1].args.size(), line);
            return;
        }
        // For other objects, such as a list or a loop item, just the variable is checked here. The
        // walker throws when it meets a member it does not know.
        if (!scope.has(base)) problem(p_, line, "Variable is undefined: " + c[0].name);
    }

    Program& p_;
    Scope global_;
};

// ---- walking ----

struct Value;
using List = std::vector<std::pair<std::string, bool>>;  // name, folder
// A tagged value where `kind` tells which field holds it. Copies share the same list through the
// pointer, and a default Value is the Empty of a variable that was declared but not set.
struct Value {
    enum Kind { Empty, Bool, Num, Str, App, ListV, Item } kind = Empty;
    bool b = false;
    long long n = 0;
    std::string s;
    std::shared_ptr<List> list;
    std::pair<std::string, bool> item;

    // The text that "&", Echo and the call log use. Empty, lists and the application object come
    // out as an empty text, and a list item as its name.
    std::string text() const {
        switch (kind) {
            case Bool: return b ? "True" : "False";
            case Num: return std::to_string(n);
            case Str: return s;
            case Item: return item.first;
            default: return "";
        }
    }
    bool truth() const { return kind == Bool ? b : kind == Num ? n != 0 : !s.empty(); }
    // True counts as -1, as in VBScript, and an empty text as 0. Text that does not begin with a
    // number makes std::stoll throw, which ends the walk with a problem.
    long long number() const { return kind == Num ? n : kind == Bool ? (b ? -1 : 0) : std::stoll(s.empty() ? "0" : s); }
};

Value str(std::string s) {
    Value v;
    v.kind = Value::Str;
    v.s = std::move(s);
    return v;
}
Value num(long long n) {
    Value v;
    v.kind = Value::Num;
    v.n = n;
    return v;
}
Value boolean(bool b) {
    Value v;
    v.kind = Value::Bool;
    v.b = b;
    return v;
}

// "a.txt,d/" gives a.txt as a file and d as a folder. Empty entries are dropped, so an empty text
// gives an empty list.
List parse_list(const std::string& spec) {
    List out;
    size_t p = 0;
    while (p < spec.size()) {
        size_t e = spec.find(',', p);
        if (e == std::string::npos) e = spec.size();
        std::string s = spec.substr(p, e - p);
        bool folder = !s.empty() && s.back() == '/';
        if (folder) s.pop_back();
        if (!s.empty()) out.push_back({s, folder});
        p = e + 1;
    }
    return out;
}

// The matching of the automation object: wildcards and regular expressions, "i" ignoring case.
bool glob(const std::string& name, const std::string& pattern, bool nocase) {
    return nocase ? engine::wild_match(lower(name), lower(pattern)) : engine::wild_match(name, pattern);
}

bool regex_find(const std::string& subject, const std::string& pattern, bool nocase) {
    engine::RegexMatcher m;
    // A pattern that does not compile counts as no match, and the && keeps it from being run. The
    // matcher is freed on either path.
    bool found = engine::rx_compile(pattern, nocase ? "i" : "", nullptr, m) == 0 && engine::rx_match(m, subject);
    engine::rx_free(m);
    return found;
}

// One UTF-16 unit as UTF-8; a surrogate half as its own three bytes, joined to its pair by
// join_surrogates when the text leaves the walk.
std::string utf8_unit(unsigned c) {
    // Examples: 0xE9 gives the bytes C3 A9, and the surrogate half 0xD83D gives ED A0 BD.
    std::string s;
    if (c < 0x80) {
        s.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xE0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return s;
}

// ChrW(&HD83D) and ChrW(&HDE00) arrive as ED A0 BD ED B8 80. The halves combine to 0x10000 + (0x3D
// << 10) + 0x200 = 0x1F600, written as F0 9F 98 80. A half without its partner is copied as it
// stands.
std::string join_surrogates(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        // Six bytes must remain. Both halves start with ED; a second byte from A0 to AF marks the
        // high half, and from B0 up the low half.
        if (i + 5 < s.size() && b(i) == 0xED && b(i + 1) >= 0xA0 && b(i + 1) <= 0xAF && b(i + 3) == 0xED &&
            b(i + 4) >= 0xB0) {
            unsigned hi = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
            unsigned lo = ((b(i + 3) & 0x0F) << 12) | ((b(i + 4) & 0x3F) << 6) | (b(i + 5) & 0x3F);
            unsigned c = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            // Five here and one from the loop skip the six bytes read.
            i += 5;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// Replaces from left to right and does not look again at text it has put in. Replacing "A" with
// "aa" in "bab" gives "baab".
std::string replace_nocase(std::string text, const std::string& find, const std::string& with) {
    // An empty search text would match at each position without moving on, and the loop would not
    // end.
    if (find.empty()) return text;
    std::string out;
    size_t i = 0;
    // Lowering works byte by byte and keeps the length, so a position in the lowered copy is valid
    // in the original as well.
    std::string lt = lower(text), lf = lower(find);
    while (i < text.size()) {
        if (lt.compare(i, lf.size(), lf) == 0) {
            out += with;
            i += lf.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Thrown to leave nested blocks and functions at once. It does not derive from std::exception, so
// the handler that records problems does not catch it.
struct QuitSignal {};

// Executes the statement tree directly. Variables live in frames, automation calls go to
// call_member, and the log, echoed lines and exit code gather in result_. Results and flags add up
// over the walk, so one Walker serves one run.
class Walker {
public:
    Walker(const Program& p, const std::string& list, const std::string& fail) : p_(p), list_(parse_list(list)) {
        // Commas at both ends let a search for ",FTPDownload," match the whole name and not the
        // beginning of FTPDownloadV.
        std::string f = "," + fail + ",";
        fail_ = f;
    }

    VbsWalk run() {
        try {
            std::map<std::string, Value> globals;
            frames_.push_back(&globals);
            exec(p_.top);
        } catch (const QuitSignal&) {
            // WScript.Quit ends the script where it stands.
        } catch (const std::exception& e) {
            // What was logged and echoed before the error stays in the result next to the problem.
            result_.problems.push_back(e.what());
        }
        return result_;
    }

private:
    // The innermost frame (a function's), then the script's own names.
    Value* lookup(const std::string& name) {
        // Two frames at most are searched, so a function does not see the locals of its caller. At
        // script level both are the same map. Null means the name has not been declared so far.
        std::string n = lower(name);
        auto f = frames_.back()->find(n);
        if (f != frames_.back()->end()) return &f->second;
        auto g = frames_.front()->find(n);
        return g != frames_.front()->end() ? &g->second : nullptr;
    }
    void exec(const std::vector<Stmt>& list) {
        for (const Stmt& s : list) exec(s);
    }
    void exec(const Stmt& s) {
        switch (s.kind) {
            case Stmt::Dim:
                // Indexing the map creates an Empty value, and leaves a variable that already
                // exists unchanged.
                for (const std::string& n : s.names) (*frames_.back())[lower(n)];
                return;
            case Stmt::Set:
            case Stmt::Assign: {
                Value v = eval(s.value);
                const auto& c = s.target->chain;
                if (c.size() == 2) {  // app.Property = value
                    // The linter lets a two-part target through only for app, so the first part is
                    // not looked at again.
                    call_member(c[1].name, {v});
                    return;
                }
                Value* slot = lookup(c[0].name);
                if (!slot) throw std::runtime_error("line " + std::to_string(s.line) + ": undefined " + c[0].name);
                *slot = v;
                return;
            }
            case Stmt::If: exec(eval(s.value).truth() ? s.body : s.else_body); return;
            case Stmt::ForEach: {
                // This copy holds a share of the list, which therefore survives the loop even when
                // the body assigns something else to the variable it came from.
                Value coll = eval(s.value);
                if (coll.kind != Value::ListV) throw std::runtime_error("For Each over something not a list");
                for (const auto& item : *coll.list) {
                    Value* slot = lookup(s.names[0]);
                    if (!slot) throw std::runtime_error("undefined loop variable");
                    slot->kind = Value::Item;
                    slot->item = item;
                    exec(s.body);
                }
                return;
            }
            case Stmt::Echo: result_.echoed.push_back(join_surrogates(eval(s.value).text())); return;
            case Stmt::Quit:
                // The exit code is stored before the throw, because nothing after it runs.
                result_.exit_code = static_cast<int>(eval(s.value).number());
                throw QuitSignal{};
            case Stmt::Call: {
                const auto& c = s.target->chain;
                // Gathers the arguments of both call forms, those in parentheses and the bare
                // ones, into one list.
                std::vector<Value> args;
                for (const ExprPtr& a : c.back().args) args.push_back(eval(a));
                for (const ExprPtr& a : s.call_args) args.push_back(eval(a));
                if (c.size() == 2) {
                    call_member(c[1].name, args);
                } else {
                    call_function(c[0].name, args);
                }
                return;
            }
            default: return;
        }
    }
    // Runs a function of the script if there is one of that name, and otherwise a built-in.
    // Arguments are copied into the frame, so changing a parameter does not reach the caller.
    Value call_function(const std::string& name, const std::vector<Value>& args) {
        std::string n = lower(name);
        auto f = p_.functions.find(n);
        if (f != p_.functions.end()) {
            std::map<std::string, Value> frame;
            // The slot for the return value; a function that does not assign to its own name
            // returns Empty.
            frame[n];
            for (size_t i = 1; i < f->second->names.size(); ++i)
                frame[lower(f->second->names[i])] = i - 1 < args.size() ? args[i - 1] : Value{};
            frames_.push_back(&frame);
            exec(f->second->body);
            // The frame is a local variable, so its pointer has to leave the stack before this
            // function returns. A Quit skips this line, but then the walk is over.
            frames_.pop_back();
            return frame[n];
        }
        auto arg_text = [&](size_t i) { return i < args.size() ? args[i].text() : std::string(); };
        // at() throws when a needed argument is missing, and run() records that as a problem.
        if (n == "chrw") return str(utf8_unit(static_cast<unsigned>(args.at(0).number())));
        if (n == "instrrev") {
            size_t at = arg_text(0).rfind(arg_text(1));
            // Positions count from 1 and 0 means not found: the last "/" in "/a/b" is at index 2
            // and gives 3.
            return num(at == std::string::npos ? 0 : static_cast<long long>(at) + 1);
        }
        // A negative length is treated as 0, and one beyond the text gives the whole text.
        if (n == "left") return str(arg_text(0).substr(0, static_cast<size_t>(std::max(0LL, args.at(1).number()))));
        if (n == "mid") {
            long long start = args.at(1).number();
            std::string s = arg_text(0);
            // Mid counts from 1: starting at 2 in "abc" gives "bc", and starting at 4 gives an
            // empty text instead of an exception from substr.
            if (start < 1 || static_cast<size_t>(start) > s.size()) return str("");
            return str(s.substr(static_cast<size_t>(start - 1)));
        }
        if (n == "replace") return str(replace_nocase(arg_text(0), arg_text(1), arg_text(2)));
        if (n == "cstr") return str(arg_text(0));
        if (n == "createobject") {
            if (arg_text(0) != "TarvoAutomation.Application")
                throw std::runtime_error("CreateObject of " + arg_text(0));
            Value app;
            // The value is just a marker, as automation members are reached through the variable
            // name app.
            app.kind = Value::App;
            return app;
        }
        throw std::runtime_error("unknown function " + name);
    }
    // Simulates one automation call: builds its log line, updates the result flag the table names,
    // then answers by return letter or by name.
    Value call_member(const std::string& name, const std::vector<Value>& args) {
        const AutomationMember* m = automation_member(name);
        if (!m) throw std::runtime_error("no member app." + name);
        std::string line = name + "(";
        // Optional arguments that were left out show as empty, so FTPDownload with two arguments
        // gives "FTPDownload(a|b|)". The C# fake prints its calls in the same form, which lets
        // both be compared with one expected list.
        size_t shown = m->kind == MemberKind::Put ? 1 : static_cast<size_t>(member_total_args(*m));
        for (size_t i = 0; i < shown; ++i) line += (i ? "|" : "") + (i < args.size() ? args[i].text() : "");
        line += ")";
        // Gets without parameters are not logged, while methods without parameters are, as
        // "FTPDisconnect()".
        if (m->kind != MemberKind::Get || m->params[0] != '\0') result_.calls.push_back(join_surrogates(line));
        bool ok = fail_.find("," + name + ",") == std::string::npos;
        // Source and destination settings serve both sync and backup, so they write both flags.
        if (m->result == 'R') {
            flags_['S'] = ok;
            flags_['B'] = ok;
        } else if (m->result != '-') {
            flags_[m->result] = ok;
        }
        // Testing count first makes an unwritten flag read false without creating an entry.
        auto flag = [this](char r) { return flags_.count(r) && flags_[r]; };
        auto text = [&](size_t i) { return i < args.size() ? args[i].text() : std::string(); };
        if (m->returns == 'l') {
            Value v;
            v.kind = Value::ListV;
            // A new list for each call, so the values returned do not share storage with list_.
            v.list = std::make_shared<List>(name == "GetCompareList" ? List{} : list_);
            return v;
        }
        if (name == "IsWildcardMatch") return boolean(glob(text(0), text(1), text(2).find('i') != std::string::npos));
        if (name == "IsRegexMatch") {
            return boolean(regex_find(text(0), text(1), text(2).find('i') != std::string::npos));
        }
        if (name == "FTPCompress") return str(text(0) + ".zip");
        if (name == "FormatTimestamp") return str(text(0));
        if (name == "IsFTPSuccess") return boolean(flag('F'));
        if (name == "IsMailSuccess") return boolean(flag('M'));
        if (name == "IsSyncSuccess") return boolean(flag('S'));
        if (name == "IsBackupSuccess") return boolean(flag('B'));
        if (name == "IsCompareSuccess") return boolean(flag('C'));
        if (name == "IsPGPSuccess") return boolean(flag('P'));
        return m->returns == 'f' ? boolean(false) : str("");
    }
    // Evaluates a tree bottom up. Chains fall out of the switch and are resolved below as a name
    // or call, a member of app, or a member of an object in a variable.
    Value eval(const ExprPtr& e) {
        switch (e->kind) {
            case Expr::Str: return str(e->text);
            case Expr::Num: return num(std::stoll(e->text));
            case Expr::Not: return boolean(!eval(e->a).truth());
            case Expr::Neg: return num(-eval(e->a).number());
            case Expr::Binary: {
                // Both sides are evaluated, left before right, even when the left one would settle
                // the result. Calls inside them are therefore logged in reading order.
                Value a = eval(e->a), b = eval(e->b);
                const std::string& op = e->text;
                if (op == "&") return str(a.text() + b.text());
                if (op == "+") return num(a.number() + b.number());
                if (op == "-") return num(a.number() - b.number());
                // One number on either side makes the comparison numeric, so "10" = 10 is true.
                // Otherwise the texts are compared byte by byte with case counting, so "10" sorts
                // before "9".
                bool numeric = a.kind == Value::Num || b.kind == Value::Num;
                int cmp = numeric ? (a.number() < b.number()   ? -1
                                     : a.number() > b.number() ? 1
                                                               : 0)
                                  : a.text().compare(b.text());
                if (op == "=") return boolean(cmp == 0);
                if (op == "<>") return boolean(cmp != 0);
                if (op == "<") return boolean(cmp < 0);
                if (op == ">") return boolean(cmp > 0);
                if (op == "<=") return boolean(cmp <= 0);
                // The remaining operator is ">=".
                return boolean(cmp >= 0);
            }
            default: break;
        }
        const auto& c = e->chain;
        if (c.size() == 1) {
            std::string n = lower(c[0].name);
            // Without parentheses a name may be a constant, a variable or a call without
            // arguments, tried in that order. Inside a function its own name finds the return slot
            // here; a recursive call needs parentheses.
            if (!c[0].call) {
                if (n == "true" || n == "false") return boolean(n == "true");
                if (n == "vbtextcompare") return num(1);
                if (Value* v = lookup(n)) return *v;
            }
            std::vector<Value> args;
            for (const ExprPtr& a : c[0].args) args.push_back(eval(a));
            return call_function(c[0].name, args);
        }
        if (lower(c[0].name) == "app") {
            std::vector<Value> args;
            for (const ExprPtr& a : c[1].args) args.push_back(eval(a));
            return call_member(c[1].name, args);
        }
        // Serves loop items, with Name and IsFolder, and lists, with Count. The member name is
        // lowered here, unlike those of app.
        Value* base = lookup(c[0].name);
        if (!base) throw std::runtime_error("undefined " + c[0].name);
        std::string member = lower(c[1].name);
        if (base->kind == Value::Item && member == "name") return str(base->item.first);
        if (base->kind == Value::Item && member == "isfolder") return boolean(base->item.second);
        if (base->kind == Value::ListV && member == "count") return num(static_cast<long long>(base->list->size()));
        throw std::runtime_error("unknown member " + c[1].name + " of " + c[0].name);
    }

    const Program& p_;
    List list_;
    std::string fail_;
    std::map<char, bool> flags_;
    // The front is the script's own frame and the back is that of the running function. The maps
    // are locals of run() and call_function() and are not owned here.
    std::vector<std::map<std::string, Value>*> frames_;
    VbsWalk result_;
};

}  // namespace

// An empty result means that the script passed. Parse problems come first, then those of the
// linter.
std::vector<std::string> vbs_lint(const std::string& script) {
    Program p;
    parse(script, p);
    Linter(p).run();
    return p.problems;
}

VbsWalk vbs_walk(const std::string& script, const std::string& list, const std::string& fail) {
    Program p;
    parse(script, p);
    Linter(p).run();
    // With problems in the script nothing is executed: the walk comes back with the problems and
    // no calls.
    if (!p.problems.empty()) {
        VbsWalk w;
        w.problems = p.problems;
        return w;
    }
    return Walker(p, list, fail).run();
}

}  // namespace scriptgen_test
