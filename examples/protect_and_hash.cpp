// Protects a password the way scripts and task definitions store it, reads it back, and
// prints the CRC-32, MD5 and SHA-1 of a file as transfer verification computes them.
//   protect_and_hash PASSWORD FILE
#include "engine/file_hash.h"
#include "engine/password_protect.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PASSWORD FILE\n", argv[0]);
        return 2;
    }
    const std::string password = argv[1];
    std::string text = password, error;
    if (!engine::pw_protect_string(text, &error)) {
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
        return 1;
    }
    std::printf("protected  %s\n", text.c_str());
    if (!engine::pw_unprotect_string(text, &error)) {
        std::fprintf(stderr, "ERROR: %s\n", error.c_str());
        return 1;
    }
    const bool same = text == password;
    std::printf("read back  %s (%zu characters, not displayed)\n", same ? "matches" : "DIFFERS", text.size());

    struct {
        const char* name;
        size_t (*hash)(const std::string&, std::string&, std::string*);
    } const hashes[] = {{"CRC32", engine::hash_file_crc32}, {"MD5", engine::hash_file_md5}, {"SHA1", engine::hash_file_sha1}};
    for (const auto& h : hashes) {
        std::string out;
        if (h.hash(argv[2], out, &error) == 0) {
            std::fprintf(stderr, "ERROR: %s\n", error.c_str());
            return 1;
        }
        std::printf("%-6s     %s\n", h.name, out.c_str());
    }
    return same ? 0 : 1;
}
