/*
 * Turns the JSON text of a model file into a filled ScriptModel in two passes. A small recursive
 * parser first builds the whole tree of values, so a syntax error surfaces before any field is set
 * from the text. Each key of the top object is then looked up in a table that ties it to a model
 * member, and the value is converted by that member's kind, with codes going through a second
 * table of constant names. Failures travel up as false plus a reason, and the outer level adds the
 * field's name. The same two tables supply the name lists handed to callers.
 */
#include "scpsource/generator/model_file.h"

#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "base/text_util.h"
#include "platform/error_text.h"
#include "platform/regular_file.h"
#include "scpsource/generator/script_literal.h"

namespace scriptgen {

namespace {

// A model file is a few kilobytes of JSON; anything far larger is no model file.
constexpr std::size_t MODEL_FILE_LIMIT = 16u << 20;

// A parsed JSON value (only what model files use).
struct Json;
using JsonObject = std::vector<std::pair<std::string, Json>>;
using JsonArray = std::vector<Json>;
// Null comes first in the variant, so a fresh Json is null. Arrays and objects sit behind
// shared_ptr, which lets a Json hold further Json values; copying one therefore shares the
// container instead of duplicating it. An object is a vector of pairs, so keys keep their written
// order and a repeated key stays as two entries.
struct Json {
    std::variant<std::nullptr_t, bool, long long, std::string, std::shared_ptr<JsonArray>, std::shared_ptr<JsonObject>>
        v;
};

// Recursive descent over one cursor, p_, which never passes t_.size(); the compare in word() and
// the subtraction in hex4() rely on that. A method that returns false ends the whole parse, as its
// callers return false too. One Parser reads one text, since neither p_ nor error_ is ever reset.
class Parser {
public:
    // Keeps a reference, not a copy, so the string must outlive the parser; a temporary would be
    // gone once the constructor call ends.
    explicit Parser(const std::string& t) : t_(t) {}

    bool document(Json& out) {
        if (!value(out, 0)) return false;
        // value() skips blanks before a value but not after it, so without this a final newline
        // would count as extra text.
        space();
        if (p_ != t_.size()) return fail("text after the JSON value");
        return true;
    }
    // Meaningful only after a failure. The position is where the cursor stopped, which can be one
    // past the offending byte, because string() and hex4() step over a character before judging
    // it.
    std::string error() const { return error_ + " (at byte " + std::to_string(p_) + ")"; }

private:
    bool fail(const std::string& why) {
        if (error_.empty()) error_ = why;
        return false;
    }
    void space() {
        while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
    }
    // Moves the cursor only on a full match, so callers can try one word after another. Near the
    // end of the text compare() sees fewer than n characters and reports a difference, so "tru" at
    // the end does not match.
    bool word(const char* w) {
        size_t n = std::char_traits<char>::length(w);
        if (t_.compare(p_, n, w) != 0) return false;
        p_ += n;
        return true;
    }
    bool value(Json& out, int depth) {
        // The outermost value has depth 0 and the items of each array or object are one deeper, so
        // a value inside 17 containers is refused. The bound keeps a long run of '[' from using up
        // the stack.
        if (depth > 16) return fail("nested too deeply");
        space();
        if (p_ >= t_.size()) return fail("unexpected end of the text");
        char c = t_[p_];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            std::string s;
            if (!string(s)) return false;
            out.v = std::move(s);
            return true;
        }
        // The comma operator stores the value and then returns true. What follows the word is not
        // looked at here: in "truex" the x is refused by the caller, which wants a comma, a
        // closing bracket or the end of the text.
        if (word("true")) return out.v = true, true;
        if (word("false")) return out.v = false, true;
        if (word("null")) return out.v = nullptr, true;
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return fail("unexpected character");
    }
    bool number(Json& out) {
        size_t start = p_;
        if (t_[p_] == '-') ++p_;
        while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') ++p_;
        // Without this test "2.5" would be read as 2 and the caller would complain about the
        // point, which hides the real reason.
        if (p_ < t_.size() && (t_[p_] == '.' || t_[p_] == 'e' || t_[p_] == 'E')) return fail("only whole numbers");
        std::string digits = t_.substr(start, p_ - start);
        // Keeps stoll from throwing: a lone "-" has no digits to convert, and 12 characters, the
        // minus sign included, reach at most 999999999999, far inside the range of long long.
        if (digits.empty() || digits == "-" || digits.size() > 12) return fail("bad number");
        out.v = std::stoll(digits);
        return true;
    }
    // Appends one code point as one to four bytes: the lead byte carries the top bits and each
    // following byte six more. U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80
    // | 0x2C give E2 82 AC. Surrogates must not get here; string() pairs or refuses them first.
    static void put_utf8(std::string& s, char32_t c) {
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (c >> 6)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (c >> 12)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (c >> 18)));
            s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    bool hex4(char32_t& out) {
        if (t_.size() - p_ < 4) return fail("short \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = engine::text_hex_digit(t_[p_++]);
            if (d < 0) return fail("bad \\u escape");
            out = out * 16 + static_cast<char32_t>(d);
        }
        return true;
    }
    // Expects the cursor on the opening quote, which both callers have checked, and leaves it
    // after the closing one. Decoded bytes are appended to out. Bytes from 0x80 up are copied as
    // they stand, with no check that they form valid UTF-8.
    bool string(std::string& out) {
        ++p_;  // the opening quote
        for (;;) {
            if (p_ >= t_.size()) return fail("unterminated string");
            char c = t_[p_++];
            if (c == '"') return true;
            // Where char is signed, bytes from 0x80 up are negative and would count as control
            // characters without the cast, so all non-ASCII text would be refused.
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (p_ >= t_.size()) return fail("unterminated string");
            char e = t_[p_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    char32_t c1 = 0;
                    if (!hex4(c1)) return false;
                    if (c1 >= 0xD800 && c1 <= 0xDBFF) {
                        char32_t c2 = 0;
                        if (!word("\\u") || !hex4(c2) || c2 < 0xDC00 || c2 > 0xDFFF) return fail("lone surrogate");
                        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                    } else if (c1 >= 0xDC00 && c1 <= 0xDFFF) {
                        return fail("lone surrogate");
                    }
                    put_utf8(out, c1);
                    break;
                }
                default: return fail("bad escape");
            }
        }
    }
    // Expects the cursor on '['. The empty array is handled before the loop because each turn of
    // the loop demands a value; for the same reason "[1,]" fails at the ']' with "unexpected
    // character". out is set only once the closing bracket is found.
    bool array(Json& out, int depth) {
        ++p_;
        auto a = std::make_shared<JsonArray>();
        space();
        if (p_ < t_.size() && t_[p_] == ']') {
            ++p_;
            out.v = a;
            return true;
        }
        for (;;) {
            Json item;
            if (!value(item, depth + 1)) return false;
            a->push_back(std::move(item));
            space();
            if (p_ < t_.size() && t_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < t_.size() && t_[p_] == ']') {
                ++p_;
                out.v = a;
                return true;
            }
            return fail("expected ',' or ']'");
        }
    }
    // Works like array(), with a quoted key and a colon before each value. A comma must be
    // followed by another key, so a trailing one fails with "expected a key". Repeated keys are
    // not refused here.
    bool object(Json& out, int depth) {
        ++p_;
        auto o = std::make_shared<JsonObject>();
        space();
        if (p_ < t_.size() && t_[p_] == '}') {
            ++p_;
            out.v = o;
            return true;
        }
        for (;;) {
            space();
            if (p_ >= t_.size() || t_[p_] != '"') return fail("expected a key");
            std::string key;
            if (!string(key)) return false;
            space();
            if (p_ >= t_.size() || t_[p_] != ':') return fail("expected ':'");
            ++p_;
            Json item;
            if (!value(item, depth + 1)) return false;
            o->emplace_back(std::move(key), std::move(item));
            space();
            if (p_ < t_.size() && t_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < t_.size() && t_[p_] == '}') {
                ++p_;
                out.v = o;
                return true;
            }
            return fail("expected ',' or '}'");
        }
    }

    const std::string& t_;
    size_t p_ = 0;
    std::string error_;
};

// The named codes of each group.
const std::map<std::string, int>& code_names() {
    // The prefix of a name is its group: set_code() compares it with Field::group, so the spelling
    // of a new entry decides which fields accept it. The same number may appear in several groups,
    // because a lookup by number tests the prefix as well.
    static const std::map<std::string, int> names = {
        {"TASK_DOWNLOAD", TASK_DOWNLOAD},
        {"TASK_UPLOAD", TASK_UPLOAD},
        {"TASK_SYNC", TASK_SYNC},
        {"TASK_BACKUP", TASK_BACKUP},
        {"TASK_COMPARE", TASK_COMPARE},
        {"TASK_EMPTY", TASK_EMPTY},
        {"ITEM_FILES", ITEM_FILES},
        {"ITEM_FOLDERS", ITEM_FOLDERS},
        {"MATCH_NAME", MATCH_NAME},
        {"MATCH_WILDCARD", MATCH_WILDCARD},
        {"MATCH_REGEX", MATCH_REGEX},
        {"DUPE_OVERWRITE", DUPE_OVERWRITE},
        {"DUPE_RESUME", DUPE_RESUME},
        {"DUPE_RENAME", DUPE_RENAME},
        {"DUPE_SKIP", DUPE_SKIP},
        {"CONN_FTP", CONN_FTP},
        {"CONN_SFTP", CONN_SFTP},
        {"CONN_FTPS_EXPLICIT", CONN_FTPS_EXPLICIT},
        {"CONN_FTPS_IMPLICIT", CONN_FTPS_IMPLICIT},
        {"NOTIFY_NONE", NOTIFY_NONE},
        {"NOTIFY_ALWAYS", NOTIFY_ALWAYS},
        {"NOTIFY_ON_ERROR", NOTIFY_ON_ERROR},
        {"NOTIFY_ON_SUCCESS", NOTIFY_ON_SUCCESS},
        {"LANG_VBSCRIPT", LANG_VBSCRIPT},
        {"LANG_VBNET", LANG_VBNET},
        {"LANG_CSHARP", LANG_CSHARP},
        {"LANG_SCRIPT", LANG_SCRIPT},
        {"SYNCDIR_LOCAL_TO_REMOTE", SYNCDIR_LOCAL_TO_REMOTE},
        {"SYNCDIR_REMOTE_TO_LOCAL", SYNCDIR_REMOTE_TO_LOCAL},
        {"SYNCDIR_LOCAL_TO_LOCAL", SYNCDIR_LOCAL_TO_LOCAL},
        {"COPYDIR_LOCAL_TO_REMOTE", COPYDIR_LOCAL_TO_REMOTE},
        {"COPYDIR_REMOTE_TO_LOCAL", COPYDIR_REMOTE_TO_LOCAL},
        {"COPYDIR_LOCAL_TO_LOCAL", COPYDIR_LOCAL_TO_LOCAL},
        {"BY_SIZE", BY_SIZE},
        {"BY_DATE", BY_DATE},
        {"BY_CRC", BY_CRC},
        {"BY_MD5", BY_MD5},
        {"BY_SHA1", BY_SHA1},
        {"BY_LARGER_SIZE", BY_LARGER_SIZE},
        {"BY_NEWER_DATE", BY_NEWER_DATE},
        {"SRC_INCLUDE_ALL", SRC_INCLUDE_ALL},
        {"SRC_INCLUDE", SRC_INCLUDE},
        {"SRC_EXCLUDE", SRC_EXCLUDE},
        {"DST_REMOVE_ALL", DST_REMOVE_ALL},
        {"DST_REMOVE", DST_REMOVE},
        {"DST_PRESERVE_ALL", DST_PRESERVE_ALL},
        {"DST_PRESERVE", DST_PRESERVE},
    };
    return names;
}

// Codes, flags and numbers all end up in int members; the kind decides which JSON values are
// accepted for them.
enum FieldKind { F_TEXT, F_CODE, F_FLAG, F_NUMBER, F_RULES };

// Says where a value goes and how it is checked. Just one of the three member pointers is set, the
// one that fits the kind; set_field() uses it without a null test, so kind and pointer must agree.
struct Field {
    FieldKind kind;
    const char* group;  // codes: the prefix of their names
    std::string ScriptModel::*text = nullptr;
    int ScriptModel::*number = nullptr;
    RuleList ScriptModel::*rules = nullptr;
};

// Maps each JSON key to its member. The small lambdas build the rows so that kind and pointer
// cannot disagree. A member without a row cannot be set from a model file, and renaming a key
// makes files that use the old one fail as having an unknown field.
const std::map<std::string, Field>& fields() {
    using M = ScriptModel;
    auto text = [](std::string M::*p) { return Field{F_TEXT, "", p, nullptr, nullptr}; };
    auto code = [](const char* g, int M::*p) { return Field{F_CODE, g, nullptr, p, nullptr}; };
    auto flag = [](int M::*p) { return Field{F_FLAG, "", nullptr, p, nullptr}; };
    auto num = [](int M::*p) { return Field{F_NUMBER, "", nullptr, p, nullptr}; };
    auto rules = [](RuleList M::*p) { return Field{F_RULES, "", nullptr, nullptr, p}; };
    static const std::map<std::string, Field> table = {
        {"task", code("TASK_", &M::task)},
        {"dlKind", code("ITEM_", &M::dlKind)},
        {"dlMatch", code("MATCH_", &M::dlMatch)},
        {"dlPattern", text(&M::dlPattern)},
        {"dlRemoteFolder", text(&M::dlRemoteFolder)},
        {"dlItemName", text(&M::dlItemName)},
        {"dlLocalFolder", text(&M::dlLocalFolder)},
        {"dlCompareBy", code("BY_", &M::dlCompareBy)},
        {"dlIfSmallerOlder", code("DUPE_", &M::dlIfSmallerOlder)},
        {"dlIfSame", code("DUPE_", &M::dlIfSame)},
        {"dlIfLargerNewer", code("DUPE_", &M::dlIfLargerNewer)},
        {"pdDeleteRemote", flag(&M::pdDeleteRemote)},
        {"pdUncompress", flag(&M::pdUncompress)},
        {"pdDecrypt", flag(&M::pdDecrypt)},
        {"pdCopy", flag(&M::pdCopy)},
        {"pdMove", flag(&M::pdMove)},
        {"pdRename", flag(&M::pdRename)},
        {"pdRunProgram", flag(&M::pdRunProgram)},
        {"pdPassphrase", text(&M::pdPassphrase)},
        {"pdCopyFolder", text(&M::pdCopyFolder)},
        {"pdMoveFolder", text(&M::pdMoveFolder)},
        {"pdNewName", text(&M::pdNewName)},
        {"pdProgramPath", text(&M::pdProgramPath)},
        {"pdProgramParams", text(&M::pdProgramParams)},
        {"ulKind", code("ITEM_", &M::ulKind)},
        {"ulMatch", code("MATCH_", &M::ulMatch)},
        {"ulPattern", text(&M::ulPattern)},
        {"ulRemoteFolder", text(&M::ulRemoteFolder)},
        {"ulLocalFolder", text(&M::ulLocalFolder)},
        {"ulItemName", text(&M::ulItemName)},
        {"ulCompareBy", code("BY_", &M::ulCompareBy)},
        {"ulIfSmallerOlder", code("DUPE_", &M::ulIfSmallerOlder)},
        {"ulIfSame", code("DUPE_", &M::ulIfSame)},
        {"ulIfLargerNewer", code("DUPE_", &M::ulIfLargerNewer)},
        {"ulCompress", flag(&M::ulCompress)},
        {"ulEncrypt", flag(&M::ulEncrypt)},
        {"ulRecipient", text(&M::ulRecipient)},
        {"puCopy", flag(&M::puCopy)},
        {"puMove", flag(&M::puMove)},
        {"puRename", flag(&M::puRename)},
        {"puDeleteLocal", flag(&M::puDeleteLocal)},
        {"puRunProgram", flag(&M::puRunProgram)},
        {"puCopyFolder", text(&M::puCopyFolder)},
        {"puMoveFolder", text(&M::puMoveFolder)},
        {"puNewName", text(&M::puNewName)},
        {"puProgramPath", text(&M::puProgramPath)},
        {"puProgramParams", text(&M::puProgramParams)},
        {"syncDirection", code("SYNCDIR_", &M::syncDirection)},
        {"syncSource", text(&M::syncSource)},
        {"syncDest", text(&M::syncDest)},
        {"syncCompareBy", code("BY_", &M::syncCompareBy)},
        {"backupDirection", code("COPYDIR_", &M::backupDirection)},
        {"backupSource", text(&M::backupSource)},
        {"backupDest", text(&M::backupDest)},
        {"backupCompareBy", code("BY_", &M::backupCompareBy)},
        {"cmpDirection", code("COPYDIR_", &M::cmpDirection)},
        {"cmpSource", text(&M::cmpSource)},
        {"cmpDest", text(&M::cmpDest)},
        {"cmpCompareBy", code("BY_", &M::cmpCompareBy)},
        {"syncSourceRule", code("SRC_", &M::syncSourceRule)},
        {"syncIncludeList", rules(&M::syncIncludeList)},
        {"syncExcludeList", rules(&M::syncExcludeList)},
        {"syncDestRule", code("DST_", &M::syncDestRule)},
        {"syncPreserveList", rules(&M::syncPreserveList)},
        {"syncRemoveList", rules(&M::syncRemoveList)},
        {"backupSourceRule", code("SRC_", &M::backupSourceRule)},
        {"backupIncludeList", rules(&M::backupIncludeList)},
        {"backupExcludeList", rules(&M::backupExcludeList)},
        {"backupDestRule", code("DST_", &M::backupDestRule)},
        {"backupPreserveList", rules(&M::backupPreserveList)},
        {"backupRemoveList", rules(&M::backupRemoveList)},
        {"mailNotify", code("NOTIFY_", &M::mailNotify)},
        {"mailSenderName", text(&M::mailSenderName)},
        {"mailSenderEmail", text(&M::mailSenderEmail)},
        {"mailServerName", text(&M::mailServerName)},
        {"mailServerPort", num(&M::mailServerPort)},
        {"mailServerLogin", text(&M::mailServerLogin)},
        {"mailServerPassword", text(&M::mailServerPassword)},
        {"protectMailPassword", flag(&M::protectMailPassword)},
        {"mailRecipientName", text(&M::mailRecipientName)},
        {"mailRecipientEmail", text(&M::mailRecipientEmail)},
        {"mailSubject", text(&M::mailSubject)},
        {"mailMessage", text(&M::mailMessage)},
        {"connectionType", code("CONN_", &M::connectionType)},
        {"serverAddress", text(&M::serverAddress)},
        {"protectAddress", flag(&M::protectAddress)},
        {"serverPort", num(&M::serverPort)},
        {"loginName", text(&M::loginName)},
        {"protectLogin", flag(&M::protectLogin)},
        {"loginPassword", text(&M::loginPassword)},
        {"protectPassword", flag(&M::protectPassword)},
        {"loadPrivateKey", flag(&M::loadPrivateKey)},
        {"loadClientCert", flag(&M::loadClientCert)},
        {"privateKeyPath", text(&M::privateKeyPath)},
        {"clientCertPath", text(&M::clientCertPath)},
        {"language", code("LANG_", &M::language)},
        {"scriptName", text(&M::scriptName)},
        {"scriptFolder", text(&M::scriptFolder)},
    };
    return table;
}

// Accepts a code by name or by number, but only from the field's own group; out stays untouched on
// failure.
bool set_code(const Field& f, const Json& v, int& out, std::string& why) {
    if (const auto* s = std::get_if<std::string>(&v.v)) {
        auto it = code_names().find(*s);
        // rfind with position 0 tests only the start of the name. "TASK_SYNC" given for dlMatch is
        // a known name, yet it does not begin with "MATCH_", so it is refused.
        if (it == code_names().end() || it->first.rfind(f.group, 0) != 0) {
            why = "\"" + *s + "\" is not one of the " + f.group + "* codes";
            return false;
        }
        out = it->second;
        return true;
    }
    if (const auto* n = std::get_if<long long>(&v.v)) {
        // The comparison is made in long long, so a large number cannot wrap into a valid code:
        // 4294967397, which is 2^32 + 101, does not match 101.
        for (const auto& [name, value] : code_names())
            if (value == *n && name.rfind(f.group, 0) == 0) {
                out = value;
                return true;
            }
        why = std::to_string(*n) + " is not one of the " + f.group + "* codes";
        return false;
    }
    why = "a code must be a name or a number";
    return false;
}

// Replaces the whole list rather than adding to it. If a later item is bad, the rules before it
// are already in out, so the list is of use only when the result is true.
bool set_rules(const Json& v, RuleList& out, std::string& why) {
    const auto* a = std::get_if<std::shared_ptr<JsonArray>>(&v.v);
    if (!a) {
        why = "a rule list must be an array";
        return false;
    }
    out.clear();
    for (const Json& item : **a) {
        if (const auto* s = std::get_if<std::string>(&item.v)) {
            // A bare text is the short form for a rule that covers both files and folders.
            out.push_back({*s, RULE_BOTH});
            continue;
        }
        const auto* o = std::get_if<std::shared_ptr<JsonObject>>(&item.v);
        if (!o) {
            why = "a rule must be a text or an object with \"text\" and \"tag\"";
            return false;
        }
        // Either key may be left out, in which case that member keeps the value RuleItem starts
        // with.
        RuleItem r;
        for (const auto& [key, value] : **o) {
            if (key == "text" && std::holds_alternative<std::string>(value.v)) {
                r.text = std::get<std::string>(value.v);
            } else if (key == "tag" && std::holds_alternative<long long>(value.v)) {
                r.tag = static_cast<int>(std::get<long long>(value.v));
            } else {
                // Reached by an unknown key and also by a known key whose value has the wrong
                // type, hence the types in the message.
                why = "a rule holds \"text\" (a text) and \"tag\" (a number) only";
                return false;
            }
        }
        out.push_back(std::move(r));
    }
    return true;
}

// Writes one checked value through the member pointer that f.kind selects. The variant tests are
// exact and nothing is converted between types, so the text "22" is no number and the number 1 is
// no text.
bool set_field(ScriptModel& m, const Field& f, const Json& v, std::string& why) {
    switch (f.kind) {
        case F_TEXT:
            if (!std::holds_alternative<std::string>(v.v)) return why = "a text is expected", false;
            m.*f.text = std::get<std::string>(v.v);
            return true;
        case F_CODE: return set_code(f, v, m.*f.number, why);
        case F_FLAG:
            // Flags are int members, so both JSON forms are stored as 0 or 1.
            if (const auto* b = std::get_if<bool>(&v.v)) return m.*f.number = *b ? 1 : 0, true;
            if (const auto* n = std::get_if<long long>(&v.v); n && (*n == 0 || *n == 1))
                return m.*f.number = static_cast<int>(*n), true;
            return why = "a flag must be true, false, 0 or 1", false;
        case F_NUMBER:
            // The parser lets through up to 12 characters, more than an int can hold, so the range
            // is tested before the cast.
            if (const auto* n = std::get_if<long long>(&v.v); n && *n >= -2147483647LL && *n <= 2147483647LL)
                return m.*f.number = static_cast<int>(*n), true;
            return why = "a whole number is expected", false;
        default: return set_rules(v, m.*f.rules, why);
    }
}

}  // namespace

// Fields are set in the order they are written, and a repeated key overwrites its earlier value.
// On failure the model holds the defaults plus whatever was set before the bad field, so callers
// should not use it.
bool model_from_json(const std::string& text, ScriptModel& model, std::string* error) {
    // Comes first so that fields missing from the text get their defaults, not leftovers from an
    // earlier use of the model.
    gen_model_init(model);
    Parser p(text);
    Json doc;
    if (!p.document(doc)) {
        set_error(error, "not a valid model file: " + p.error());
        return false;
    }
    const auto* o = std::get_if<std::shared_ptr<JsonObject>>(&doc.v);
    if (!o) {
        set_error(error, "a model file holds one JSON object");
        return false;
    }
    for (const auto& [key, value] : **o) {
        auto it = fields().find(key);
        if (it == fields().end()) {
            set_error(error, "unknown model field \"" + key + "\"");
            return false;
        }
        std::string why;
        if (!set_field(model, it->second, value, why)) {
            set_error(error, "model field \"" + key + "\": " + why);
            return false;
        }
    }
    return true;
}

// When reading fails the model is left as it was; once the text has been read, model_from_json()
// resets it even if the text turns out to be bad.
bool model_load_file(const std::string& path, ScriptModel& model, std::string* error) {
    std::string text, why;
    if (regular_file_read_all(path, &text, MODEL_FILE_LIMIT, &why) != 0) {
        set_error(error, "cannot read " + why);  // "<path>: <reason>"
        return false;
    }
    return model_from_json(text, model, error);
}

// The names come out in the map's byte order, not in the order of the table, so "backupCompareBy"
// is first.
std::vector<std::string> model_field_names() {
    std::vector<std::string> names;
    for (const auto& [name, field] : fields()) names.push_back(name);
    return names;
}

// Sorted in the same way, which keeps the codes of one prefix together.
std::vector<std::string> model_code_names() {
    std::vector<std::string> names;
    for (const auto& [name, code] : code_names()) names.push_back(name);
    return names;
}

// Matching is exact and case-sensitive, so "VBS" gives 0. Callers can tell 0 from a language only
// as long as no LANG_ constant has that value.
int model_language_code(const std::string& name) {
    if (name == "fscr" || name == "script") return LANG_SCRIPT;
    if (name == "vbs" || name == "vbscript") return LANG_VBSCRIPT;
    if (name == "cs" || name == "csharp") return LANG_CSHARP;
    if (name == "vbnet") return LANG_VBNET;
    return 0;
}

}  // namespace scriptgen
