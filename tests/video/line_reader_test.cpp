#include "line_reader.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;
using hxv::LineReader;

// All lines the reader delivers from `fd` until it reports the end (bounded, so a reader that
// never reports the end fails instead of hanging).
std::vector<std::string> readAll(int fd) {
    auto reader = std::make_unique<LineReader>(fd);
    std::vector<std::string> lines;
    for (std::string line; lines.size() < 1'000'000 && reader->next(line);) lines.push_back(line);
    return lines;
}

// A file read back in whole 64 KiB chunks, so lines that straddle a chunk edge are deterministic.
int fileWith(const std::string& content) {
    const int fd = memfd_create("lines", 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

TEST(LineReader, Table) {
    constexpr std::size_t kChunk = 64 * 1024;
    const std::string max(1024, 'x'), over(1025, 'y');
    const struct {
        const char* label;
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing", "", {}},
        {"two lines", "a\nb\n", {"a", "b"}},
        {"last line without line feed", "a\nb", {"a", "b"}},
        {"carriage return kept", "a\r\nb\r", {"a\r", "b\r"}},
        {"blank lines delivered", "\n\na\n", {"", "", "a"}},
        {"zero bytes kept", "a\0b\n"s, {"a\0b"s}},
        {"1024 kept, 1025 dropped, next kept", max + "\n" + over + "\nnext\n", {max, "next"}},
        {"1024 without line feed at end", max, {max}},
        {"1025 without line feed at end dropped", "a\n" + over, {"a"}},
        {"1025 with line feed at end dropped", "a\n" + over + "\n", {"a"}},
        {"several over-long in a row", over + "\n" + over + over + "\n\nz\n", {"", "z"}},
        {"line across the chunk edge",
         std::string(kChunk - 10, '\n') + "0123456789abcdef\n",
         [&] {
             std::vector<std::string> v(kChunk - 10, "");
             v.push_back("0123456789abcdef");
             return v;
         }()},
        {"1024 across the chunk edge kept, 1025 dropped",
         std::string(kChunk - 500, '\n') + max + "\n" + std::string(kChunk - 1025 + 500 - 1, '\n') +
             over + "\nend",
         [&] {
             std::vector<std::string> v(kChunk - 500, "");
             v.push_back(max);
             v.resize(v.size() + kChunk - 1025 + 500 - 1);
             v.push_back("end");
             return v;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int fd = fileWith(c.input);
        EXPECT_EQ(readAll(fd), c.lines);
        close(fd);
    }
}

TEST(LineReader, ReadErrorEndsLikeEndOfInput) {
    const int fd = open("/", O_RDONLY | O_DIRECTORY);  // read(2) fails with EISDIR
    ASSERT_GE(fd, 0);
    LineReader reader(fd);
    std::string line = "stale";
    EXPECT_FALSE(reader.next(line));
    EXPECT_FALSE(reader.next(line));
    close(fd);
}

TEST(LineReader, StopsReadingAfterTheEnd) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "a", 1), 1);
    close(p[1]);
    LineReader reader(p[0]);
    std::string line;
    ASSERT_TRUE(reader.next(line));
    EXPECT_EQ(line, "a");
    EXPECT_FALSE(reader.next(line));
    EXPECT_FALSE(reader.next(line));
    close(p[0]);
}

// A 200 MiB line with no line feed, streamed through a pipe: the reader keeps none of it, then
// delivers the command that follows.
TEST(LineReader, HugeLineThroughPipeKeepsMemoryBounded) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    constexpr std::size_t kHuge = 200u << 20;
    std::thread writer([fd = p[1]] {
        const std::string block(1 << 16, 'x');
        for (std::size_t sent = 0; sent < kHuge; sent += block.size())
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
        const std::string tail = "\n{\"cmd\":\"close\"}\n"s + std::string(kHuge / 4, 'z');
        for (std::size_t off = 0; off < tail.size();) {
            const ssize_t n = write(fd, tail.data() + off, tail.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        close(fd);
    });
    auto reader = std::make_unique<LineReader>(p[0]);
    // Read to the end whatever happens, so the writer never blocks on a full pipe.
    std::vector<std::string> lines;
    std::string line;
    while (reader->next(line)) lines.push_back(line);
    writer.join();
    // One string served every call, and std::string never gives memory back on its own, so its
    // capacity is the high-water mark of the whole run.
    // The over-long last line without a line feed is dropped too.
    EXPECT_EQ(lines, std::vector<std::string>{R"({"cmd":"close"})"});
    EXPECT_LE(line.capacity(), 2 * hxv::kMaxCommandLine);
    close(p[0]);
}

}  // namespace
