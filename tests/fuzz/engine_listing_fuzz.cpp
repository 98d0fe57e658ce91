// Listing replies from a server are outside input: arbitrary bytes go through the LIST and NLST
// builders, and every accepted entry must carry a safe name and the listed folder's path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/ftp/listing_parser.h"
#include "base/paths.h"
#include "base/time_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::tm now{};
    now.tm_year = 124;
    now.tm_mon = 2;
    now.tm_mday = 15;
    for (int nlst = 0; nlst < 2; ++nlst) {
        engine::ChainedBuffer buffer;
        engine::cbuf_append(buffer, text);
        engine::FileEntryList list;
        int links = 0;
        if (nlst)
            engine::ftp_nlst_to_entries(list, buffer, "/r", 0, 0, "/l");
        else
            engine::ftp_listing_to_entries(list, buffer, "/r", 0, 0, "/l", &links, nullptr, &now);
        for (const engine::FileEntry* e = list.first; e; e = e->next)
            if (!engine::path_is_safe_component(e->name) || e->full_path != "/r/" + e->name ||
                e->local_path != "/l/" + e->name)
                __builtin_trap();
    }
    engine::FileTime t = 0;
    engine::ftp_mdtm_to_filetime(text, t);
    return 0;
}
