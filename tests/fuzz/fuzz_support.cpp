/*
 * Gives the fuzz targets a temporary directory, whole-file writes, capture of the C++ console
 * streams and a way to stop on a mismatch. The directory is created on first use, and its path
 * stays in a global that the exit handler reads to clean up. Errors go to C stderr, which the
 * capture does not redirect, and end in abort, which skips that handler and leaves the files in
 * place.
 */
#include "fuzz_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>

namespace tessaline::fuzz {

namespace {

// Never freed, so no static destructor can destroy the path before the exit handler uses it.
std::string* g_scratch = nullptr;

// Handles plain files only; a subdirectory would survive and make rmdir fail.
void remove_scratch_dir() {
    if (g_scratch == nullptr) return;
    if (DIR* dir = ::opendir(g_scratch->c_str())) {
        while (const dirent* item = ::readdir(dir)) {
            const std::string name = item->d_name;
            if (name == "." || name == "..") continue;
            ::unlink((*g_scratch + "/" + name).c_str());
        }
        ::closedir(dir);
    }
    ::rmdir(g_scratch->c_str());
}

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "fuzz support: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

}  // namespace

const std::string& scratch_dir() {
    if (g_scratch == nullptr) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
        pattern += "/tessaline-fuzz-XXXXXX";
        // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) fatal("mkdtemp");
        g_scratch = new std::string(buffer.data());
        std::atexit(remove_scratch_dir);
    }
    return *g_scratch;
}

void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fatal("open");
    std::size_t written = 0;
    // A write may accept fewer bytes than asked, so the loop resumes at the offset reached.
    while (written < size) {
        const ssize_t count = ::write(fd, data + written, size - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            fatal("write");
        }
        written += static_cast<std::size_t>(count);
    }
    if (::close(fd) != 0) fatal("close");
}

// rdbuf returns the buffer it replaces, which is kept for the destructor to restore.
ConsoleCapture::ConsoleCapture()
    : saved_out_(std::cout.rdbuf(out_.rdbuf())), saved_err_(std::cerr.rdbuf(err_.rdbuf())) {}

ConsoleCapture::~ConsoleCapture() {
    std::cout.rdbuf(saved_out_);
    std::cerr.rdbuf(saved_err_);
}

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Without the unsigned cast, a negative char would sign-extend: byte E9 must print as
        // \xE9.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n\n";  // keep the report readable line by line
        } else if (byte < 0x20 || byte >= 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

void disagreement(std::string_view what, std::string_view expected, std::string_view actual) {
    std::fprintf(stderr, "\n==== DISAGREEMENT: %.*s\n---- expected (reference):\n%s\n---- actual:\n%s\n====\n",
                 static_cast<int>(what.size()), what.data(), escaped(expected).c_str(), escaped(actual).c_str());
    // abort need not flush C streams.
    std::fflush(stderr);
    std::abort();
}

}  // namespace tessaline::fuzz
