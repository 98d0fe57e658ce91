#include "platform/registry_file.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "platform/data_folder.h"

namespace platform {

namespace {

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

// Normalises a key path for comparison: upper case, '/' read as '\', no separators at either end.
std::string key_form(const std::string& path) {
    std::string k = upper(path);
    for (char& c : k)
        if (c == '/') c = '\\';
    size_t b = k.find_first_not_of('\\');
    size_t e = k.find_last_not_of('\\');
    return b == std::string::npos ? "" : k.substr(b, e - b + 1);
}

// A quoted text at text[i] ('"' there): its unescaped content; i moves past the closing quote.
bool read_quoted(const std::string& text, size_t& i, std::string& out) {
    out.clear();
    for (++i; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\' && i + 1 < text.size()) c = text[++i];
        out += c;
    }
    return false;
}

std::string until_nul(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// The data of a value: "text", dword:xxxxxxxx, hex:aa,bb or hex(n):aa,bb.
bool decode_data(const std::string& data, std::string& out) {
    if (!data.empty() && data[0] == '"') {
        size_t i = 0;
        return read_quoted(data, i, out);
    }
    std::string lower = data;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.rfind("dword:", 0) == 0) {
        char* end = nullptr;
        std::string digits = trim(lower.substr(6));
        unsigned long v = std::strtoul(digits.c_str(), &end, 16);
        if (digits.empty() || *end != '\0' || v > 0xffffffffUL) return false;
        std::string bytes;
        for (int k = 0; k < 4; ++k) bytes += static_cast<char>((v >> (8 * k)) & 0xff);
        out = until_nul(bytes);
        return true;
    }
    if (lower.rfind("hex", 0) == 0) {
        size_t colon = lower.find(':');
        if (colon == std::string::npos) return false;
        std::string bytes, digits;
        for (size_t i = colon + 1; i <= lower.size(); ++i) {
            char c = i < lower.size() ? lower[i] : ',';
            if (c == ' ' || c == '\t' || c == '\\') continue;
            if (c != ',') {
                digits += c;
                continue;
            }
            if (digits.empty()) continue;
            char* end = nullptr;
            unsigned long b = std::strtoul(digits.c_str(), &end, 16);
            if (*end != '\0' || b > 0xff) return false;
            bytes += static_cast<char>(b);
            digits.clear();
        }
        out = until_nul(bytes);
        return true;
    }
    return false;
}

}  // namespace

bool registry_root_known(const std::string& root) {
    std::string r = upper(root);
    return r == "HKEY_CLASSES_ROOT" || r == "HKEY_CURRENT_CONFIG" || r == "HKEY_CURRENT_USER" ||
           r == "HKEY_LOCAL_MACHINE" || r == "HKEY_USERS";
}

int registry_read_value_from(const std::string& path, const std::string& root, const std::string& sub_key,
                             const std::string& value_name, std::string& out) {
    if (!registry_root_known(root)) return REGISTRY_NO_KEY;
    std::ifstream in(path, std::ios::binary);
    if (!in) return REGISTRY_NO_KEY;
    const std::string wanted_key = key_form(root + "\\" + sub_key);
    const std::string wanted_name = value_name == "@" ? "" : upper(value_name);
    bool in_key = false, key_seen = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        // A value may go on over lines that end with '\'.
        while (!t.empty() && t.back() == '\\' && std::getline(in, line)) {
            t.pop_back();
            t += trim(line);
        }
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.rfind(']');
            in_key = close != std::string::npos && key_form(t.substr(1, close - 1)) == wanted_key;
            key_seen = key_seen || in_key;
            continue;
        }
        if (!in_key) continue;
        std::string name;
        size_t i = 0;
        if (t[0] == '@') {
            i = 1;
        } else if (t[0] != '"' || !read_quoted(t, i, name)) {
            continue;
        }
        size_t eq = t.find_first_not_of(" \t", i);
        if (eq == std::string::npos || t[eq] != '=') continue;
        if (upper(name) != wanted_name) continue;
        std::string value;
        if (!decode_data(trim(t.substr(eq + 1)), value)) continue;
        out = value;
        return REGISTRY_FOUND;
    }
    return key_seen ? REGISTRY_NO_VALUE : REGISTRY_NO_KEY;
}

int registry_read_value(const std::string& root, const std::string& sub_key, const std::string& value_name,
                        std::string& out) {
    return registry_read_value_from(data_folder_path() + "/registry.reg", root, sub_key, value_name, out);
}

}  // namespace platform
