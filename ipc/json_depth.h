#pragma once
// The JSON library copies and compares nested values recursively, so text nested without end can overflow
// the stack of whoever parses it. Everyone that parses text from outside (service replies, daemon frames,
// speed-test lists, stored files) checks its depth first with this scan.
#include <cstddef>
#include <string_view>

namespace ipc {

// The deepest nesting any JSON text of ours may have.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Whether the brackets of `text`, outside of strings, nest deeper than `limit`. A linear scan, far cheaper
// than the parse itself; it does not check that the text is JSON.
bool jsonTextNestsDeeperThan(std::string_view text, std::size_t limit = kMaxJsonNesting);

}  // namespace ipc
