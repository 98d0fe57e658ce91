/*
 * Turns a checked model into script text and, on request, puts that text on disk. gen_write_script
 * renders before it touches the file system, so a refused model leaves no trace there. In
 * gen_render the job writers share one ScriptWriter through the GenContext, and a failure they
 * leave in it is picked up once they return. The finished file takes the target's place by rename,
 * so no reader meets a half-written script.
 */
#include "scpsource/generator/script_generator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/password_protect.h"
#include "platform/whole_io.h"
#include "scpsource/generator/gen_blocks.h"

namespace scriptgen {

namespace {

bool engine_protector(std::string& text, std::string* error) { return engine::pw_protect_string(text, error); }

}  // namespace

GenResult gen_render(const ScriptModel& model, const GenOptions& options) {
    GenResult result;
    result.error = gen_check_model(model);
    if (!result.error.empty()) return result;
    result.ok = true;
    // VB.NET has no writer, and the empty job exists only in the script language: an empty output.
    if (model.language == LANG_VBNET) return result;
    if (model.task == TASK_EMPTY && model.language != LANG_SCRIPT) return result;

    PasswordProtector protect = options.protect ? options.protect : PasswordProtector(engine_protector);
    ScriptWriter w(model.language);
    GenContext g{model, w, protect};
    switch (model.task) {
        case TASK_DOWNLOAD:
        case TASK_UPLOAD: gen_transfer_script(g); break;
        case TASK_EMPTY: gen_empty_script(g); break;
        default: gen_folder_job_script(g); break;
    }
    if (!w.ok()) {
        result.ok = false;
        result.error = w.error();
        return result;
    }
    result.text = w.text();
    return result;
}

std::string gen_output_path(const ScriptModel& model) {
    if (model.scriptFolder.empty()) return model.scriptName;
    std::string path = model.scriptFolder;
    if (path.back() != '/') path += '/';
    return path + model.scriptName;
}

GenResult gen_write_script(const ScriptModel& model, const GenOptions& options) {
    GenResult result;
    if (model.scriptName.empty()) {
        result.error = "the script has no file name";
        return result;
    }
    result = gen_render(model, options);
    if (!result.ok) return result;
    std::string path = gen_output_path(model);
    // An empty folder becomes "." so that the temporary file lies beside the target: rename cannot
    // cross file systems. "/jobs" and "a.txt" give "/jobs/.a.txt.XXXXXX".
    std::string folder = model.scriptFolder.empty() ? "." : model.scriptFolder;
    std::string temp = folder + "/." + model.scriptName + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created readable and writable by its owner only
    auto failed = [&](const char* step) {
        int e = errno;
        result.ok = false;
        result.error = std::string("cannot ") + step + " " + path + ": " + std::strerror(e);
        return result;
    };
    if (fd < 0) return failed("create");
    // fsync comes before the rename, so that after a crash the target name does not stand for data
    // that never reached the disk.
    bool written = fd_write_all(fd, result.text.data(), result.text.size()) == result.text.size() && ::fsync(fd) == 0;
    // close can overwrite errno, so the reason of an earlier failure is kept aside.
    int saved = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (written) saved = errno;
        ::unlink(temp.c_str());
        // unlink may have changed errno, which failed() reads for its message.
        errno = saved;
        return failed("write");
    }
    return result;
}

}  // namespace scriptgen
