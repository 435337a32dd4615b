#include "line_reader.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace hxv {

bool LineReader::next(std::string& line) {
    line.clear();
    bool pending = false;   // some byte of the current line has been read
    bool overlong = false;  // the current line passed kMaxCommandLine; its bytes are not kept
    for (;;) {
        if (pos_ == end_) {
            if (!eof_) {
                const ssize_t got = ::read(fd_, buf_, sizeof buf_);
                if (got < 0 && errno == EINTR) continue;
                if (got > 0) {
                    pos_ = 0;
                    end_ = static_cast<std::size_t>(got);
                    continue;
                }
                // End of input and a read error end the stream alike; never read again.
                eof_ = true;
            }
            // A last line without a line feed still counts, unless it was over-long.
            if (pending && !overlong) return true;
            line.clear();
            return false;
        }
        const char* start = buf_ + pos_;
        const auto* nl = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
        const std::size_t len = nl ? static_cast<std::size_t>(nl - start) : end_ - pos_;
        pos_ += len + (nl ? 1 : 0);
        pending = true;
        if (!overlong) {
            if (line.size() + len > kMaxCommandLine) {
                overlong = true;
                line.clear();
            } else {
                line.append(start, len);
            }
        }
        if (!nl) continue;
        if (!overlong) return true;
        // Over-long line finished: drop it and start on the next one.
        pending = overlong = false;
    }
}

}  // namespace hxv
