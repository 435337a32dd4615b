// Reads command lines from a file descriptor in chunks, with bounded memory: a line longer than
// kMaxCommandLine is skipped whole without being kept. Used by the reader thread only.
#pragma once

#include <cstddef>
#include <string>

namespace hxv {

// A command line longer than this is discarded whole.
inline constexpr std::size_t kMaxCommandLine = 1024;

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // Next line of at most kMaxCommandLine bytes, line feed removed (a last line without one
    // counts). False at end of input or on a read error.
    bool next(std::string& line);

private:
    int fd_;
    char buf_[64 * 1024];
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
};

}  // namespace hxv
