/*
 * Tests the page-line encoder and the line writer. pageLine wraps a message as a JSON object whose
 * t is page and whose m holds the escaped message, writePageLine writes the same line into an
 * existing string, and emit writes one line to descriptor 1 followed by a newline. The encoder
 * tests strip the fixed head and tail and compare only the escaped body. The emit tests redirect
 * descriptor 1 into a temporary file through StdoutCapture and compare the exact bytes, including
 * the length limit and whole lines when two threads write at once.
 */
#include "host_lines.hpp"

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using hxv::emit;
using hxv::pageLine;

// The fixed opening of every page line, 17 bytes long; encoded checks it and the closing quote and
// brace, and returns only what lies between them.
const std::string kHead = R"({"t":"page","m":")";

// Every case also goes through writePageLine into a buffer a longer line used before, as the
// page bridge reuses one: nothing of the old line may remain.
std::string encoded(const std::string& message) {
    const std::string line = pageLine(message);
    // 2000 bytes of 0x01 escape to six bytes each, so the reused buffer starts about 12000 bytes
    // long and must be shortened as well as overwritten.
    std::string reused = pageLine(std::string(2000, '\x01'));
    hxv::writePageLine(reused, message);
    EXPECT_EQ(reused, line);
    EXPECT_EQ(line.substr(0, kHead.size()), kHead);
    EXPECT_EQ(line.substr(line.size() - 2), "\"}");
    // Example: for hi the line is {"t":"page","m":"hi"} and the body returned is hi.
    return line.substr(kHead.size(), line.size() - kHead.size() - 2);
}

TEST(PageLine, Encoding) {
    const struct {
        const char* label;
        std::string message;
        std::string want;
    } cases[] = {
        {"empty", "", ""},
        {"plain", "hello", "hello"},
        {"short escapes", "\t\n\r\"\\", R"(\t\n\r\"\\)"},
        {"backspace and form feed long form", "\b\f", R"(\u0008\u000c)"},
        {"zero byte, rest follows", "a\0b"s, R"(a\u0000b)"},
        {"unit separator", "\x1f", R"(\u001f)"},
        {"slash, delete and utf8 unchanged", "/\x7f\xc3\xa9\xe2\x82\xac\xff", "/\x7f\xc3\xa9\xe2\x82\xac\xff"},
        {"json text", R"({"ok":true})", R"({\"ok\":true})"},
        {"escapes between runs", "ab\ncd\x01" "ef", R"(ab\ncd\u0001ef)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(encoded(c.message), c.want);
    }
    EXPECT_EQ(pageLine("hi"), R"({"t":"page","m":"hi"})");
}

TEST(PageLine, EveryByte) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        std::string want;
        switch (b) {
            case '\t': want = "\\t"; break;
            case '\n': want = "\\n"; break;
            case '\r': want = "\\r"; break;
            case '"': want = "\\\""; break;
            case '\\': want = "\\\\"; break;
            default:
                if (b < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", b);
                    want = buf;
                } else {
                    want = std::string(1, static_cast<char>(b));
                }
        }
        EXPECT_EQ(encoded(std::string(1, static_cast<char>(b))), want);
    }
}

// Points file descriptor 1 at a temporary file for the lifetime of the object.
class StdoutCapture {
public:
    // The file is opened and descriptor 1 saved before the redirect; stdout is flushed first so
    // earlier buffered output does not land in the capture.
    StdoutCapture() : file_(std::tmpfile()), saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    // restore runs before the file is closed, so descriptor 1 points back at the old output before
    // its target goes away.
    ~StdoutCapture() { restore(); if (file_) std::fclose(file_); }
    // Everything written while captured; stdout is the terminal again afterwards.
    std::string finish() {
        restore();
        std::string all;
        std::rewind(file_);
        char buf[65536];
        // The loop runs until fread returns zero, so any number of captured bytes is read,
        // including zero bytes.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) all.append(buf, n);
        return all;
    }

private:
    void restore() {
        // saved_ set to -1 marks the restore as done, so finish followed by the destructor
        // restores only once.
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};

// Worked limits: 1023 bytes plus the newline are written, while 1024 are dropped entirely and
// nothing partial appears. A page line is 17 head bytes, the body and 2 tail bytes, so a 1004-byte
// body makes exactly 1023. Likewise 167 bytes of 0x01 at six bytes each plus a tab at two bytes
// give 1004.
TEST(Emit, ExactBytesAndLengthLimit) {
    const struct {
        const char* label;
        std::string line;
        std::string written;
    } cases[] = {
        {"hello line", std::string(hxv::kHelloLine), R"({"t":"hello","v":2,"mode":"window"})" "\n"},
        {"zero byte written", "a\0b"s, "a\0b\n"s},
        {"empty line", "", "\n"},
        {"1023 bytes written", std::string(1023, 'x'), std::string(1023, 'x') + "\n"},
        {"1024 bytes dropped", std::string(1024, 'x'), ""},
        {"page line with 1004 encoded bytes", pageLine(std::string(1004, 'm')),
         pageLine(std::string(1004, 'm')) + "\n"},
        {"page line with 1005 encoded bytes", pageLine(std::string(1005, 'm')), ""},
        {"page line of escapes at 1004", pageLine(std::string(167, '\x01') + "\t"),
         pageLine(std::string(167, '\x01') + "\t") + "\n"},
        {"page line of escapes at 1005", pageLine(std::string(167, '\x01') + "\ta"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StdoutCapture capture;
        emit(c.line);
        EXPECT_EQ(capture.finish(), c.written);
    }
}

// Two threads each write 2000 lines of 1023 letters. Each line is 1024 bytes with its newline, so
// the capture is cut into 1024-byte slices and every slice must be one whole line of a single
// letter.
TEST(Emit, TwoThreadsNeverInterleave) {
    constexpr int kLines = 2000;
    const std::string a(1023, 'a'), b(1023, 'b');
    std::string all;
    {
        StdoutCapture capture;
        std::thread ta([&] { for (int i = 0; i < kLines; ++i) emit(a); });
        std::thread tb([&] { for (int i = 0; i < kLines; ++i) emit(b); });
        ta.join();
        tb.join();
        all = capture.finish();
    }
    // The total size is checked before slicing, so a lost or doubled write fails here rather than
    // being reported as a mixed line.
    ASSERT_EQ(all.size(), 2u * kLines * 1024);
    int seenA = 0, seenB = 0;
    for (std::size_t at = 0; at < all.size(); at += 1024) {
        const std::string line = all.substr(at, 1024);
        if (line == a + "\n") ++seenA;
        else if (line == b + "\n") ++seenB;
        else FAIL() << "mixed line at offset " << at;
    }
    // The counts show that no line of either letter was lost or repeated.
    EXPECT_EQ(seenA, kLines);
    EXPECT_EQ(seenB, kLines);
}

}  // namespace
