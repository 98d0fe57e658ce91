// Path rules fed with outside names: a name that passes the safe-component check, joined to a
// folder, must stay inside that folder; normalising is idempotent; lexical resolution of an
// absolute path leaves no "." or ".." component. The input is split at its first NUL into a
// folder text and a name.
#include "base/paths.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t cut = input.find('\0');
    std::string folder = input.substr(0, cut);
    std::string name = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    std::string local = folder;
    engine::path_normalize_local(local);
    std::string again = local;
    check(engine::path_normalize_local(again) == local);

    std::string remote = folder;
    engine::path_normalize_remote(remote);
    check(remote.empty() || remote[0] == '/');

    std::string root = "/" + local;
    engine::path_remove_dotdot(root);
    check(!root.empty() && root[0] == '/');
    check(root.find("/../") == std::string::npos && root.find("/./") == std::string::npos);
    check(!(root.size() >= 3 && root.compare(root.size() - 3, 3, "/..") == 0));

    std::string joined;
    if (engine::path_append_component(joined, root, name) == 0) {
        // One component of a local name (a backslash may stay part of it; peers' names are checked stricter).
        check(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos);
        const bool control = std::any_of(name.begin(), name.end(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
        check(!engine::path_is_safe_component(name) == (name.find('\\') != std::string::npos || control));
        check(engine::path_is_within(root, joined));
        check(joined != root);
    }

    std::string made = name;
    if (engine::path_make_local(made, root) == 0) check(made.size() <= engine::PATH_CAPACITY);
    std::string rel;
    engine::path_relative_to(joined.empty() ? root : joined, root, rel);
    engine::path_compare(folder, name);
    return 0;
}
