#include "info_plist.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "platform.hpp"

namespace hx {

namespace infoplist {

namespace {

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// A file far larger than any Info.plist is not one; don't read it into memory.
constexpr std::uintmax_t kMaxBytes = 16u << 20;

Plist readRoot(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > kMaxBytes) return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (data.empty()) return nullptr;
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    Plist owned(root);
    if (!owned || plist_get_node_type(root) != PLIST_DICT) return nullptr;
    return owned;
}

}  // namespace

std::string pathBesideExecutable() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / "Info.plist").string();
}

bool hasKey(const std::string& path, const char* key) {
    const Plist root = readRoot(path);
    return root && plist_dict_get_item(root.get(), key) != nullptr;
}

std::optional<std::string> stringValue(const std::string& path, const char* key) {
    const Plist root = readRoot(path);
    if (!root) return std::nullopt;
    plist_t node = plist_dict_get_item(root.get(), key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    // Not plist_get_string_val: libplist 2.2 asserts (aborting the host) when the string holds a
    // zero byte, which a fuzzed Info.plist showed. Such a value is no usable text: treat it as absent.
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (!value) return std::nullopt;
    std::string result(value, static_cast<std::size_t>(length));
    if (result.find('\0') != std::string::npos) return std::nullopt;
    return result;
}

}  // namespace infoplist

bool platform::infoHasKey(const char* key) {
    const std::string path = infoplist::pathBesideExecutable();
    return !path.empty() && infoplist::hasKey(path, key);
}

std::optional<std::string> platform::infoString(const char* key) {
    const std::string path = infoplist::pathBesideExecutable();
    if (path.empty()) return std::nullopt;
    return infoplist::stringValue(path, key);
}

}  // namespace hx
