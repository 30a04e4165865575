// Runs a fuzz target's entry point once on every file named on the command
// line, and on every regular file inside a directory named there (not
// recursively). For builds without libFuzzer; exits non-zero when a path
// cannot be read.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool run_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool ok = true;
    std::size_t runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        if (!path.empty() && path[0] == '-') continue;  // libFuzzer-style options are ignored
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            std::vector<std::string> files;
            if (DIR* dir = ::opendir(path.c_str())) {
                while (const dirent* item = ::readdir(dir)) {
                    const std::string file = path + "/" + item->d_name;
                    struct stat file_status {};
                    if (::stat(file.c_str(), &file_status) == 0 && S_ISREG(file_status.st_mode)) {
                        files.push_back(file);
                    }
                }
                ::closedir(dir);
            }
            std::sort(files.begin(), files.end());
            for (const std::string& file : files) {
                ok = run_file(file) && ok;
                ++runs;
            }
        } else {
            ok = run_file(path) && ok;
            ++runs;
        }
    }
    std::fprintf(stderr, "%s: %zu inputs run\n", argv[0], runs);
    return ok ? 0 : 1;
}
