#include "metrics/replacing_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace tessaline {

namespace {

// A name no other writer picks: the process, the time and random bits.
std::string temporary_name_for(const std::string& path, unsigned attempt) {
    std::random_device entropy;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::uint64_t mix = (std::uint64_t{entropy()} << 32 | entropy()) ^ now ^ attempt;
    char suffix[64];
    const int length = std::snprintf(suffix, sizeof suffix, ".%ld.%016llx.tmp", static_cast<long>(::getpid()),
                                     static_cast<unsigned long long>(mix));
    return path + std::string(suffix, static_cast<std::size_t>(length));
}

int open_exclusive(const std::string& name) noexcept {
    int fd;
    do {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path) noexcept {
    // A path holding a NUL byte names no file (the system would read a
    // shorter path and write another one).
    if (path.empty() || path.find('\0') != std::string::npos) return;
    try {
        path_ = std::move(path);
        struct stat status {};
        if (::lstat(path_.c_str(), &status) == 0) {
            if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) return;
            if (S_ISREG(status.st_mode)) {
                old_mode_ = status.st_mode & 07777;
                has_old_mode_ = true;
            }
        }
        for (unsigned attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            temporary_ = temporary_name_for(path_, attempt);
            fd_ = open_exclusive(temporary_);
            if (fd_ < 0 && errno != EEXIST) return;
        }
        // The old file's permissions before a byte is written: the new table
        // is never readable by more users than the one it replaces (commit
        // sets them again, should this fail).
        if (fd_ >= 0 && has_old_mode_) ::fchmod(fd_, static_cast<mode_t>(old_mode_));
    } catch (...) {  // no memory for the names
        fd_ = -1;
    }
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::write(const char* data, std::size_t size) noexcept {
    while (size != 0 && !failed_) {
        const ssize_t taken = ::write(fd_, data, size);
        if (taken < 0 && errno == EINTR) continue;
        if (taken <= 0) {
            failed_ = true;
            return;
        }
        data += taken;
        size -= static_cast<std::size_t>(taken);
    }
}

bool ReplacingFile::commit() noexcept {
    if (fd_ < 0) return false;
    bool whole = !failed_ && ::fsync(fd_) == 0;
    if (whole && has_old_mode_) whole = ::fchmod(fd_, static_cast<mode_t>(old_mode_)) == 0;
    const int fd = fd_;
    fd_ = -1;
    whole = ::close(fd) == 0 && whole;
    if (whole && ::rename(temporary_.c_str(), path_.c_str()) == 0) {
        temporary_.clear();
        return true;
    }
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
}

void ReplacingFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace tessaline
