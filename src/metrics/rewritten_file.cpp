#include "metrics/rewritten_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessaline {

namespace {

bool can_be_cut(int fd, off_t size) noexcept {
#ifdef F_GET_SEALS
    const int seals = ::fcntl(fd, F_GET_SEALS);
    if (seals > 0 && (seals & (F_SEAL_SHRINK | F_SEAL_WRITE)) != 0) return false;
#endif
    return ::ftruncate(fd, size) == 0;  // to its own length: nothing changes
}

}  // namespace

RewrittenFile::RewrittenFile(const std::string& path) noexcept {
    // A path holding a NUL byte names no file (the system would read a
    // shorter path and write another one).
    if (path.find('\0') != std::string::npos) return;
    auto open_file = [&path](int flags) {
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    fd_ = open_file(0);
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) return;
    // A file whose length cannot be changed (sealed against shrinking, or on
    // a file system without it) could not be cut at the end: it is opened
    // truncated instead, and then fails or not as opening it "w" does.
    if (!can_be_cut(fd_, status.st_size)) {
        ::close(fd_);
        fd_ = open_file(O_TRUNC);
        return;
    }
    regular_ = true;
}

RewrittenFile::~RewrittenFile() {
    if (fd_ < 0) return;
    if (regular_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
        // errors pass silently, as documented
    }
    ::close(fd_);
}

void RewrittenFile::write(const char* data, std::size_t size) noexcept {
    while (size != 0) {
        const ssize_t taken = ::write(fd_, data, size);
        if (taken < 0 && errno == EINTR) continue;
        if (taken <= 0) return;
        written_ += static_cast<std::uint64_t>(taken);
        data += taken;
        size -= static_cast<std::size_t>(taken);
    }
}

}  // namespace tessaline
