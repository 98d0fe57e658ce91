// Path rules of the engine.
//
// Local paths are POSIX: a local name is absolute when it begins with '/'. A backslash in a local
// name that a user wrote (script, command line, task) is read as '/', so scripts written with '\'
// keep working; drive letters and UNC prefixes have no meaning. Remote paths use '/' as well.
//
// Names that come from outside (listing entries, SFTP names, archive entries, folder events,
// server replies) are never split at '\' or '/' and never resolved: each must pass
// path_is_safe_component, is joined with path_append_component, and the result is checked with
// path_is_within against the folder it was meant for. Names read from a local folder listing
// may hold '\' (a legal byte of a Linux name) and are joined with path_append_component alone: a
// path made that way is never normalised again (which would split it at the '\'). Such a name goes
// to a server only when path_local_name_fits_remote.
//
// No path is ever cut: a result longer than PATH_CAPACITY is refused with an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

constexpr std::size_t PATH_CAPACITY = 4095;

// Local rules, in place: '\' becomes '/'; a leading run of separators (with any spaces before
// the first of them) becomes one '/'; runs of separators become one; separators at the end are
// removed, but '/' alone stays the root.
std::string& path_normalize_local(std::string& path);
// Remote rules, in place: one leading '/' (added to a text without one; an empty text stays
// empty); '\' becomes '/'; runs of separators become one; separators at the end are removed
// unless the path is '/' alone.
std::string& path_normalize_remote(std::string& path);
// Lexical resolution of a '/'-separated path, in place: "." components go, ".." removes the
// component before it; ".." at the root stays at the root; leading ".." of a relative path stay.
std::string& path_remove_dotdot(std::string& path);

// Creates every missing folder of a local path (mode 0777 before the umask), each made or entered from the one
// above it; a link on the way is followed only by the rule of platform/path_walk.h. 0 when the path names a folder
// at the end, or 1 with the reason in *error (a file in the chain, or at its end, is no folder; a link refused on
// the way is named with why).
[[nodiscard]] int path_create_dirs(const std::string& path, std::string* error = nullptr);
// 1 folder, 0 exists but is no folder, -1 does not exist (or cannot be examined, or is reached only through a link
// that the rule of platform/path_walk.h does not follow).
int path_is_dir(const std::string& path);

// Makes a user-written local name absolute, in place: a name beginning with '/' (or '\') is only
// normalised; any other is joined to the current local folder and normalised. 0, or 1 (name left
// unchanged, reason in *error) when the result would be longer than PATH_CAPACITY.
[[nodiscard]] int path_make_local(std::string& name, const std::string& current_local_folder,
                                  std::string* error = nullptr);
// The one join of remote paths: makes a remote name absolute against the current remote folder, in place. A
// name beginning with '/' is only normalised (remote rules). Any other is appended to the folder with '/' and
// normalised; an empty folder counts as the root. A folder in a server's own form that does not begin with a
// separator ("C:/data", "DISK$U:[DIR]") keeps that form: no '/' is put in front, only the separators are tidied
// ('\' becomes '/', runs become one, none at the end).
void path_join_remote(std::string& name, const std::string& current_remote_folder);
// path_join_remote, refused (1, name left unchanged, reason in *error) when the result would be longer than
// PATH_CAPACITY.
[[nodiscard]] int path_make_remote(std::string& name, const std::string& current_remote_folder,
                                   std::string* error = nullptr);

// A name taken from the other side, made a path inside the current folder of this side, in place: the remote
// path of a download that names no local file gives its local name (path_make_local_inside), the local path of an
// upload that names no remote file its remote name (path_make_remote_inside). The name is read as the user wrote
// it ('\' as '/'); a leading separator does not make it absolute: it is joined below the folder, and ".." steps
// back only within it ("/data/x.txt" gives FOLDER/data/x.txt, "a/../b" FOLDER/b). 1 (name left unchanged,
// reason in *error, naming the name) when it would climb out of the folder, or would be too long.
[[nodiscard]] int path_make_local_inside(std::string& name, const std::string& current_local_folder,
                                         std::string* error = nullptr);
[[nodiscard]] int path_make_remote_inside(std::string& name, const std::string& current_remote_folder,
                                          std::string* error = nullptr);

// Keeps the part after the last '/' (unchanged when there is none).
void path_local_name(std::string& path);
void path_remote_name(std::string& path);

// out := full relative to root and 0, when root names full or a folder above it (the root must
// be followed by '/' or the end: /a does not contain /ab). Otherwise out := the last component of
// full and 1. An empty root just drops a leading '/'.
int path_relative_to(const std::string& full, const std::string& root, std::string& out);

// Ordering of paths: -1, 0, 1. Two separators ('/' or '\') are equal; a separator against
// another character compares as '/'; other bytes compare as signed 8-bit values.
int path_compare(std::string_view a, std::string_view b);

// True when a name from a peer is one safe component: not empty, not "." or "..", no '/', no '\',
// no NUL byte and no other control character (ESC, CR, LF, DEL, ...).
bool path_is_safe_component(std::string_view name);
// True when path, resolved lexically, is root itself or lies below it. Both must be absolute.
bool path_is_within(const std::string& root, const std::string& path);
// out := folder + '/' + name: 0, or 1 (out unchanged, reason in *error) when the name is not one
// component (empty, "." or "..", or holding '/' or NUL) or the result would be too long. A '\'
// stays part of the name.
int path_append_component(std::string& out, const std::string& folder, std::string_view name,
                          std::string* error = nullptr);

// True when a local name (one component as a local folder holds it, '\' included) can be given to a server as
// one name: no control character, and no piece between backslashes that is empty, "." or "..". A server that
// reads '\' as a folder separator then still keeps the file inside the folder it was meant for; one that does not
// (every Unix server) takes the name as it is.
bool path_local_name_fits_remote(std::string_view name);
// out := remote folder + '/' + a local name that fits a server (path_local_name_fits_remote), taken as it is (a
// '\' in it stays; nothing is tidied): 0, or 1 (out unchanged, reason in *error) for a name that does not fit or
// a result that would be too long.
int path_append_remote_component(std::string& out, const std::string& folder, std::string_view name,
                                 std::string* error = nullptr);

}  // namespace engine
