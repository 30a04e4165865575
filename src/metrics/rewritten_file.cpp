#include "metrics/rewritten_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessaline {

RewrittenFile::RewrittenFile(const std::string& path) noexcept {
    // A path holding a NUL byte names no file (the system would read a
    // shorter path and write another one).
    if (path.find('\0') != std::string::npos) return;
    do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (fd_ < 0 && errno == EINTR);
    struct stat status {};
    regular_ = fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
}

RewrittenFile::~RewrittenFile() {
    if (fd_ < 0) return;
    if (regular_) static_cast<void>(::ftruncate(fd_, static_cast<off_t>(written_)));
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
