// Inputs shared by the microbenchmarks: what the host and the page typically send, and the
// largest, most escape-laden texts the routines can be handed.
#pragma once

#include <string>

namespace bench {

// What the web view hands the page bridge for hxVideo("<~100 bytes of JSON text>"): the
// argument array, the message's quotes escaped.
extern const std::string kTypicalRequest;
// The same length of plain text: no escapes at all.
extern const std::string kPlainRequest;
// 1024-byte literals (quotes included) made only of \u00e9 escapes, and only of \" escapes.
extern const std::string kUnicodeEscapes;
extern const std::string kQuoteEscapes;

// Command lines as the host writes them.
extern const std::string kVolumeLine;
extern const std::string kPlayLine;
extern const std::string kNavigateLine;
// 1024 bytes: a navigate whose address is written with \/ and \u escapes throughout.
extern const std::string kEscapedNavigateLine;
// 1024 bytes: "cmd" comes last, after a long member full of quotes the key search must pass.
extern const std::string kLateKeyLine;
// 1024 bytes: the volume after ~1000 leading zeros.
extern const std::string kLongNumberLine;

// Decoded page messages.
extern const std::string kTypicalMessage;      // ~100 bytes of JSON text
extern const std::string kControlMessage;      // 1004 control bytes (encodes to 6024: dropped)
extern const std::string kLargestWrittenMessage;  // 167 control bytes + 2: encodes to 1004

}  // namespace bench
