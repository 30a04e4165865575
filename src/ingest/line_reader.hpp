#pragma once
// Reads a text file a large block at a time and hands out its lines as views.
// A line ends at a line feed, which is not part of it, and so is a carriage
// return right before it or ending a last line that has no line feed. Memory
// stays bounded by the block size and the longest line, whatever the file size.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

class LineReader {
public:
    // Throws std::runtime_error "Nie można otworzyć pliku: " + csv_path when the
    // path cannot be opened for reading as a regular file (a directory included).
    explicit LineReader(const std::string& csv_path);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, valid until the following call; false at the end of the
    // file (a read error ends the file too).
    bool next(std::string_view& line);

private:
    bool refill();

    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;  // start of the unread bytes in buffer_
    std::size_t end_ = 0;    // end of the bytes read so far
    bool eof_ = false;
};

}  // namespace tessaline
