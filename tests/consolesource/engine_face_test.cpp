// The console runner uses the engine through its public face (engine/api/) and its general helpers
// (base/), never through the engine's inner layers.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

TEST(EngineFace, TheRunnerIncludesOnlyThePublicFace) {
    const char* root = std::getenv("TARVO_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string folder = std::string(root) + "/consolesource";
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    int files = 0;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() < 3 || (name.substr(name.size() - 2) != ".h" && name.substr(name.size() - 4) != ".cpp"))
            continue;
        ++files;
        std::ifstream in(folder + "/" + name);
        for (std::string line; std::getline(in, line);) {
            const std::string mark = "#include \"engine/";
            if (line.rfind(mark, 0) != 0) continue;
            std::string layer = line.substr(mark.size(), line.find('/', mark.size()) - mark.size());
            EXPECT_TRUE(layer == "api" || layer == "base") << name << ": " << line;
        }
    }
    closedir(dir);
    EXPECT_GT(files, 0);
}
