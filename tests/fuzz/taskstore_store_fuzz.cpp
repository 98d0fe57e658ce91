// Arbitrary bytes read as a task store: the completeness test and the reader must take anything,
// and whatever the reader accepts and the writer agrees to write must read back the same.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/file_object.h"
#include "taskstore/store_format.h"

namespace {

using namespace taskstore;

const std::string KEY = "fuzzing key!";

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// A file of its own in the temporary folder for the whole run, named by its real path: the store's
// writer never follows a link, so a /proc/self/fd name will not do.
struct ScratchFile {
    explicit ScratchFile(const char* name) {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-" + name + "-XXXXXX";
        fd = mkstemp(path.data());
        check(fd >= 0);
    }
    ~ScratchFile() {
        unlink(path.c_str());
        close(fd);
    }
    int fd = -1;
    std::string path;
};

void put(const ScratchFile& f, const std::string& bytes) {
    const int fd = f.fd;
    check(ftruncate(fd, 0) == 0);
    check(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
}

TaskLists& parse(const ScratchFile& f, TaskLists& lists) {
    engine::FileObject file;
    engine::file_init(file, f.path);
    check(engine::file_open(file, engine::FILE_MODE_READ) == 0);
    check(store_parse(file, lists, KEY) == 0);
    return lists;
}

bool write(const ScratchFile& f, const TaskLists& lists) {
    engine::FileObject file;
    engine::file_init(file, f.path);
    check(engine::file_open(file, engine::FILE_MODE_WRITE) == 0);
    return store_write(file, lists, KEY, nullptr) == 0;
}

void same_definition(const TaskDefinition& a, const TaskDefinition& b) {
    check(a.name == b.name && a.kind == b.kind && a.program == b.program && a.arguments == b.arguments);
    check(a.output_file == b.output_file && a.runner == b.runner && a.save_output == b.save_output);
    check(a.append_output == b.append_output && a.roll_output == b.roll_output && a.roll_size == b.roll_size);
    check(a.reserved == b.reserved && a.run_as_user == b.run_as_user && a.user == b.user);
    check(a.password == b.password && a.event_mask == b.event_mask && a.folder == b.folder);
    check(a.one_at_a_time == b.one_at_a_time && a.environment.count == b.environment.count);
    for (const EnvVar *x = a.environment.first, *y = b.environment.first; x; x = x->next, y = y->next)
        check(x->name == y->name && x->value == y->value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFile in("store");
    static const ScratchFile out("rewritten");
    put(in, std::string(reinterpret_cast<const char*>(data), size));

    {
        engine::FileObject file;
        engine::file_init(file, in.path);
        check(engine::file_open(file, engine::FILE_MODE_READ) == 0);
        store_file_is_complete(file);
    }
    TaskLists first;
    parse(in, first);
    check(first.next_id == first.scheduled.count + first.triggered.count);
    if (!write(out, first)) return 0;  // a text the writer refuses (a marker, a line end, too long)

    TaskLists second;
    parse(out, second);
    check(second.scheduled.count == first.scheduled.count && second.triggered.count == first.triggered.count);
    for (const ScheduledTask *a = first.scheduled.first, *b = second.scheduled.first; a; a = a->next, b = b->next) {
        check(a->stamp == b->stamp && a->next_run == b->next_run && a->repeat == b->repeat);
        check(a->repeat_count == b->repeat_count && a->repeat_unit == b->repeat_unit);
        same_definition(a->def, b->def);
    }
    for (const TriggeredTask *a = first.triggered.first, *b = second.triggered.first; a; a = a->next, b = b->next) {
        check(a->stamp == b->stamp);
        same_definition(a->def, b->def);
    }
    {
        engine::FileObject file;
        engine::file_init(file, out.path);
        check(engine::file_open(file, engine::FILE_MODE_READ) == 0);
        check(store_file_is_complete(file));
    }
    return 0;
}
