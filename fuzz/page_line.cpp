// The page line encoding and emit's length limit. For any message: the line is 19 bytes longer
// than the encoded text, holds no raw control byte, and its literal decodes back to the message;
// for valid UTF-8 it is also strict JSON with exactly the members t and m. emit writes the line
// and a line feed when it is at most 1023 bytes, and nothing otherwise. Each input is also
// padded or cut to an encoded length of 1003, 1004 or 1005 bytes so the limit is always tried.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host_lines.hpp"
#include "oracle.hpp"

namespace {

int g_stdoutReader = -1;  // read end of the pipe that stands in for standard output

// Everything written to standard output since the last call.
std::string drainStdout() {
    std::string got;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(g_stdoutReader, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EAGAIN: the pipe is empty
    }
    return got;
}

void check(std::string_view message) {
    const std::string line = hxv::pageLine(message);
    FUZZ_CHECK(line.size() == 19 + oracle::encodedLength(message));
    FUZZ_CHECK(line.starts_with(R"({"t":"page","m":")") && line.ends_with("\"}"));
    for (const char c : line) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);

    const oracle::Read back = oracle::readString(line, 16);
    FUZZ_CHECK(back.ok && back.out == message);
    if (oracle::validUtf8(message)) {
        const auto members = oracle::parseStringObject(line);
        FUZZ_CHECK(members.has_value());
        const std::vector<oracle::Member> want{{"t", "page"}, {"m", std::string(message)}};
        FUZZ_CHECK(*members == want);
    }

    hxv::emit(line);
    const std::string written = drainStdout();
    if (line.size() <= 1023) FUZZ_CHECK(written == line + "\n");
    else FUZZ_CHECK(written.empty());
}

// The longest prefix of `message` whose encoding fits `target`, then plain bytes up to it.
std::string toEncodedLength(std::string_view message, std::size_t target) {
    std::string m;
    std::size_t n = 0;
    for (const char c : message) {
        const std::size_t cost = oracle::encodedLength(std::string_view(&c, 1));
        if (n + cost > target) break;
        m += c;
        n += cost;
    }
    return m.append(target - n, 'a');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK) != 0 || dup2(fds[1], STDOUT_FILENO) < 0) {
        std::perror("page_line fuzzer: standard output pipe");
        std::abort();
    }
    g_stdoutReader = fds[0];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    check(message);
    check(toEncodedLength(message, 1003 + (size == 0 ? 0 : data[0] % 3)));
    return 0;
}
