// Conversion between code page 932 (Shift-JIS as DOS and Windows use it) and
// UTF-8, for the terminal, the authoring tools and the tests. Owns no globals:
// each converter object carries its own state.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Whole-text conversions. False when some character has no counterpart; the
// output then holds what converted before it, and `*badOffset` (if given)
// the byte offset of the first character that failed.
bool utf8ToCp932(std::string_view utf8, std::string* cp932, std::size_t* badOffset = nullptr);
bool cp932ToUtf8(std::string_view cp932, std::string* utf8, std::size_t* badOffset = nullptr);

}  // namespace platform
