/*
 * Rewrites, joins and compares local and remote paths as text; only path_create_dirs and
 * path_is_dir reach the file system. Normalizing takes '/' and '\' alike and leaves single '/'
 * separators, which path_remove_dotdot, path_relative_to and the name functions then count on. The
 * functions that build a path work on a copy and hand it over only after the length check, so a
 * refused call leaves the caller's string unchanged. Joining lets an absolute name replace the
 * folder, the inside variants keep each name below it, and the append functions add a single
 * checked component.
 */
#include "base/paths.h"

#include <sys/stat.h>

#include <vector>

#include "platform/error_text.h"
#include "platform/path_walk.h"
#include "platform/unique_fd.h"

namespace engine {
namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Length of the leading run: spaces followed by at least one separator, and the separators.
// 0 when the text does not begin that way.
std::size_t leading_run(const std::string& p) {
    // Spaces count only when a separator follows them: "  //a" gives 4, while " a" gives 0 and
    // keeps its space as part of the name.
    std::size_t i = p.find_first_not_of(' ');
    if (i == std::string::npos || !is_sep(p[i])) return 0;
    while (i < p.size() && is_sep(p[i])) ++i;
    return i;
}

// Copies p from `from` on into out with every separator as '/' and runs of them as one.
void append_collapsed(std::string& out, const std::string& p, std::size_t from) {
    // Looks at the end of out, not at p, so a '/' the caller has already put there also swallows
    // separators that follow. Trailing separators are cut afterwards, except for a lone "/".
    for (std::size_t k = from; k < p.size(); ++k) {
        char c = is_sep(p[k]) ? '/' : p[k];
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    while (out.size() > 1 && out.back() == '/') out.pop_back();
}

// Returns 1 so that callers can pass the failure on in one statement; the message shows only the
// first 200 bytes.
int too_long(std::string* error, const std::string& what) {
    set_error(error, "Path too long (more than " + std::to_string(PATH_CAPACITY) +
                         " characters): " + what.substr(0, 200) + "...");
    return 1;
}

}  // namespace

// Keeps a relative path relative and an empty one empty: " \dir\\a/" becomes "/dir/a", and "a\b"
// becomes "a/b". Components "." and ".." stay.
std::string& path_normalize_local(std::string& path) {
    std::size_t run = leading_run(path);
    std::string out = run ? "/" : "";
    append_collapsed(out, path, run);
    path = std::move(out);
    return path;
}

// Unlike the local form, a path that is not empty always comes out absolute: "a\b" becomes "/a/b".
std::string& path_normalize_remote(std::string& path) {
    if (path.empty()) return path;
    std::size_t run = leading_run(path);
    std::string out = "/";
    append_collapsed(out, path, run);
    path = std::move(out);
    return path;
}

// Resolves "." and ".." by text alone, without looking at links on disk. Above the root ".." is
// dropped, so "/a/../../b" gives "/b"; a relative path keeps what it cannot resolve, so
// "a/../../b" gives "../b". The result may be empty, as for "a/..". Only '/' separates here, so
// '\' has to be normalized before.
std::string& path_remove_dotdot(std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    // These views point into path, which must stay untouched until out has been built.
    std::vector<std::string_view> parts;
    std::string_view rest(path);
    while (!rest.empty()) {
        std::size_t cut = rest.find('/');
        std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    path = std::move(out);
    return path;
}

int path_create_dirs(const std::string& path, std::string* error) {
    std::string p = path;
    path_normalize_local(p);
    // An empty path names nothing to make and counts as success.
    if (p.empty()) return 0;
    if (p.size() > PATH_CAPACITY) return too_long(error, p);
    // Each folder made or entered from the one above it, a link on the way followed only by the rule.
    std::string reason;
    const UniqueFd made(path_walk_make_folders(p, 0777, &reason));
    if (made.get() >= 0) return 0;
    set_error(error, reason);
    return 1;
}

// Gives 1 for a folder, 0 for anything else that exists and -1 for an empty path or a failed
// lookup. Compare with 1: as a plain condition, -1 would count as true.
int path_is_dir(const std::string& path) {
    struct stat st;
    if (path.empty() || path_walk_stat(path, &st) != 0) return -1;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

// A name that is absolute once normalized wins over the folder. Otherwise "a\b" in "/home/u" gives
// "/home/u/a/b", and an empty name gives the folder itself. ".." is not resolved, so the result
// may lie outside the folder; path_make_local_inside is the variant that refuses this.
int path_make_local(std::string& name, const std::string& current_local_folder, std::string* error) {
    std::string result = name;
    path_normalize_local(result);
    if (result.empty() || result[0] != '/') {
        if (!current_local_folder.empty()) {
            result = result.empty() ? current_local_folder : current_local_folder + "/" + result;
            path_normalize_local(result);
        }
    }
    if (result.size() > PATH_CAPACITY) return too_long(error, result);
    name = std::move(result);
    return 0;
}

void path_join_remote(std::string& name, const std::string& current_remote_folder) {
    // Only a leading '/' makes the name absolute here; "\x" in folder "/d" is joined and gives
    // "/d/x".
    if (!name.empty() && name[0] == '/') {
        path_normalize_remote(name);
        return;
    }
    std::string joined = current_remote_folder + "/" + name;
    // An empty folder stands for the root. A folder without a leading separator keeps the result
    // relative: "d" and "a" give "d/a".
    if (current_remote_folder.empty() || leading_run(current_remote_folder) > 0) {
        name = std::move(path_normalize_remote(joined));
        return;
    }
    std::string out;
    append_collapsed(out, joined, 0);
    name = std::move(out);
}

int path_make_remote(std::string& name, const std::string& current_remote_folder, std::string* error) {
    std::string result = name;
    path_join_remote(result, current_remote_folder);
    if (result.size() > PATH_CAPACITY) return too_long(error, result);
    name = std::move(result);
    return 0;
}

namespace {

// The name read as the user wrote it, relative ('\' as '/', no leading separator), with ".." resolved within
// it; false when a ".." climbs out of it.
bool relative_inside(const std::string& name, std::string& relative) {
    relative = name;
    path_normalize_local(relative);
    // A leading separator is dropped rather than honoured, so "/x" means x below the folder.
    if (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
    path_remove_dotdot(relative);
    // After path_remove_dotdot a ".." can only remain at the front, so testing the start is
    // enough: "a/../../b" has become "../b" and is refused. A name such as "..x" passes.
    return relative != ".." && relative.rfind("../", 0) != 0;
}

int outside(std::string* error, const std::string& name, const char* side, const std::string& folder) {
    set_error(error, "The name " + name + " gives a " + side + " path outside the " + side + " folder " + folder);
    return 1;
}

}  // namespace

int path_make_local_inside(std::string& name, const std::string& current_local_folder, std::string* error) {
    std::string relative;
    if (!relative_inside(name, relative)) return outside(error, name, "local", current_local_folder);
    std::string result = current_local_folder;
    // No '/' is added after an empty folder or the root, as that would make a relative result
    // absolute or double the separator.
    if (!relative.empty()) result = result.empty() || result == "/" ? result + relative : result + "/" + relative;
    if (result.empty()) result = relative;
    if (result.size() > PATH_CAPACITY) return too_long(error, result);
    name = std::move(result);
    return 0;
}

int path_make_remote_inside(std::string& name, const std::string& current_remote_folder, std::string* error) {
    std::string relative;
    if (!relative_inside(name, relative)) return outside(error, name, "remote", current_remote_folder);
    std::string result = relative;
    // The relative text has no leading '/', so the join cannot take it for an absolute path and
    // drop the folder.
    path_join_remote(result, current_remote_folder);
    if (result.size() > PATH_CAPACITY) return too_long(error, result);
    name = std::move(result);
    return 0;
}

// Expects '/' separators. A path ending in '/' is left empty, and one without any stays whole.
void path_local_name(std::string& path) {
    std::size_t cut = path.rfind('/');
    if (cut != std::string::npos) path.erase(0, cut + 1);
}

void path_remote_name(std::string& path) { path_local_name(path); }

// Returns 0 with the part below root, or 1 with just the last component when full does not lie
// under root. "/a/b/c" under "/a" gives "b/c"; equal paths give an empty text and 0. The
// comparison is byte by byte, so both paths must be written in the same form.
int path_relative_to(const std::string& full, const std::string& root, std::string& out) {
    auto fallback = [&] {
        std::size_t cut = full.rfind('/');
        out = cut == std::string::npos ? full : full.substr(cut + 1);
        return 1;
    };
    if (root.size() > full.size()) return fallback();
    if (root.empty()) {
        out = !full.empty() && full[0] == '/' ? full.substr(1) : full;
        return 0;
    }
    if (full.compare(0, root.size(), root) != 0) return fallback();
    std::string rest = full.substr(root.size());
    if (root.back() == '/' || rest.empty()) {
        out = rest;
        return 0;
    }
    if (rest[0] != '/') return fallback();  // /a is no folder above /ab
    out = rest.substr(1);
    return 0;
}

// Orders by bytes, with '/' and '\' equal; where one text begins the other, the shorter comes
// first.
int path_compare(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (is_sep(a[i]) && is_sep(b[i])) continue;
        // Bytes compare as signed, so those from 0x80 up, as in UTF-8 letters beyond ASCII, sort
        // before all ASCII characters.
        signed char ca = static_cast<signed char>(is_sep(a[i]) ? '/' : a[i]);
        signed char cb = static_cast<signed char>(is_sep(b[i]) ? '/' : b[i]);
        if (ca != cb) return ca > cb ? 1 : -1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() > b.size() ? 1 : -1;
}

namespace {

// One component of a local path: what a folder listing of this machine can hold.
bool path_has_control(std::string_view name) {
    // Read as unsigned, since a signed char would make UTF-8 bytes negative and count them as
    // control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

bool is_local_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The length 2 is given because a view built from the literal alone would end at its NUL. '\'
    // is allowed, being an ordinary character in a local file name.
    return name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// A name for a message: at most 200 bytes, a NUL shown as '?'.
std::string shown_name(std::string_view name) {
    std::string shown(name.substr(0, 200));
    for (char& c : shown)
        if (c == '\0') c = '?';
    return shown;
}

}  // namespace

bool path_is_safe_component(std::string_view name) {
    // '\' is refused too: local names written by users read '\' as '/', so a name from a peer
    // that holds one could turn into a separator (and "..\x" into a way out) further on. So are
    // control characters (ESC, CR, LF, ...): as a local name they would steer a terminal or
    // start a forged line in a log or a list file.
    return is_local_component(name) && name.find('\\') == std::string_view::npos && !path_has_control(name);
}

bool path_is_within(const std::string& root, const std::string& path) {
    // Relative paths are refused since their place depends on a folder not known here.
    if (root.empty() || path.empty() || root[0] != '/' || path[0] != '/') return false;
    std::string r = root, p = path;
    path_remove_dotdot(r);
    path_remove_dotdot(p);
    // The root needs its own case: the test below looks for '/' just after r, and for "/a" that
    // position holds 'a'.
    if (r == "/") return true;
    // A path counts as within itself. The separator test keeps "/ab" out of "/a".
    return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

int path_append_component(std::string& out, const std::string& folder, std::string_view name, std::string* error) {
    if (!is_local_component(name)) {
        set_error(error, "Unsafe name skipped: \"" + shown_name(name) + "\"");
        return 1;
    }
    // Built apart from out, so out and folder may be the same string. An empty folder gives the
    // bare name.
    std::string result = folder;
    if (!result.empty() && result.back() != '/') result += '/';
    result += name;
    if (result.size() > PATH_CAPACITY) return too_long(error, result);
    out = std::move(result);
    return 0;
}

// Checks the name as a receiver that reads '\' as a separator would see it: "a\b" passes, while
// "a\..\b" fails for its ".." and "a\" for its empty last piece.
bool path_local_name_fits_remote(std::string_view name) {
    if (!is_local_component(name) || path_has_control(name)) return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = name.find('\\', start);
        const std::string_view piece = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

int path_append_remote_component(std::string& out, const std::string& folder, std::string_view name,
                                 std::string* error) {
    if (!path_local_name_fits_remote(name)) {
        set_error(error, "the name \"" + shown_name(name) + "\" cannot be given to a server as one name");
        return 1;
    }
    std::string result = folder;
    // An empty folder stands for the root here, so the result is "/name", where
    // path_append_component would give "name".
    if (result.empty() || result.back() != '/') result += '/';
    result += name;
    if (result.size() > PATH_CAPACITY) return too_long(error, result);
    out = std::move(result);
    return 0;
}

}  // namespace engine
