// Temporary folders and small file helpers for tests.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Runs argv (no shell) and returns its standard output; exit status in *status when given.
std::string run_output(const std::string& argv0, const std::initializer_list<std::string>& args, int* status = nullptr);
// The same with the whole argument vector (argv[0] first) built at run time.
std::string run_output(const std::vector<std::string>& argv, int* status = nullptr);

}  // namespace testsupport
