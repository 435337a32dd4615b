#include "info_plist.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace hx {

namespace infoplist {

namespace {

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// A file far larger than any Info.plist is not one; don't read it into memory.
constexpr std::uintmax_t kMaxBytes = 16u << 20;

// The whole file through one descriptor: open, fstat, read, close. False if it is missing,
// empty, not a regular file or too large.
bool readFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<std::uintmax_t>(st.st_size) <= kMaxBytes;
    if (ok) {
        out.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);  // a file that shrank meanwhile is taken as read
        ok = got > 0;
    }
    ::close(fd);
    return ok;
}

Plist parseRoot(const std::string& data) {
    plist_t root = nullptr;
#if HXGEO_PLIST_FROM_MEMORY_FORMAT  // libplist 2.3 and later (location/CMakeLists.txt)
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root, nullptr);
#else
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
#endif
    Plist owned(root);
    if (!owned || plist_get_node_type(root) != PLIST_DICT) return nullptr;
    return owned;
}

// The file is read afresh on every lookup (the host may declare its keys late), but the same
// bytes are not parsed twice: parsing took about half of a lookup, and the usage-string guard runs
// on every exported call (hx_loc_status from another thread was 4.5x a bare GLib round trip;
// scripts/bench). The answer depends on the bytes alone, so reusing it for identical bytes
// changes nothing. Any thread; f runs under the lock with the root dictionary or null.
template <class F>
auto withRoot(const std::string& path, F f) {
    struct Last {
        std::mutex m;
        bool valid = false;
        std::string path, bytes;
        Plist root;
    };
    static Last& last = *new Last;  // never destroyed: lookups may run while the process exits
    std::string bytes;
    if (!readFile(path, bytes)) return f(static_cast<plist_t>(nullptr));
    std::lock_guard lock(last.m);
    if (!last.valid || last.path != path || last.bytes != bytes) {
        last.root = parseRoot(bytes);
        last.path = path;
        last.bytes = bytes;
        last.valid = true;
    }
    return f(static_cast<plist_t>(last.root.get()));
}

bool rootHasAnyKey(plist_t root, std::initializer_list<const char*> keys) {
    if (!root) return false;
    for (const char* key : keys)
        if (plist_dict_get_item(root, key) != nullptr) return true;
    return false;
}

}  // namespace

std::string pathBesideExecutable() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / "Info.plist").string();
}

bool hasKey(const std::string& path, const char* key) {
    return hasAnyKey(path, {key});
}

bool hasAnyKey(const std::string& path, std::initializer_list<const char*> keys) {
    return withRoot(path, [keys](plist_t root) { return rootHasAnyKey(root, keys); });
}

std::optional<std::string> stringValue(const std::string& path, const char* key) {
    return withRoot(path, [key](plist_t root) -> std::optional<std::string> {
        plist_t node = root ? plist_dict_get_item(root, key) : nullptr;
        if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
        // Not plist_get_string_val: libplist 2.2 asserts (aborting the host) when the string holds
        // a zero byte, which a fuzzed Info.plist showed. Such a value is no usable text: treat it
        // as absent.
        uint64_t length = 0;
        const char* value = plist_get_string_ptr(node, &length);
        if (!value) return std::nullopt;
        std::string result(value, static_cast<std::size_t>(length));
        if (result.find('\0') != std::string::npos) return std::nullopt;
        return result;
    });
}

}  // namespace infoplist

}  // namespace hx
