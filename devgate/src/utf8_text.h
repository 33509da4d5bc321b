// UTF-8 texts handed to callers' buffers: cut at a character boundary, or decoded into the
// platform's wide characters. Plain C++, no platform calls.
#pragma once

#include <cstddef>
#include <string>

namespace devgate {

// Copies utf8 into a buffer of length bytes, null-terminated, cut at a character boundary.
// A null buffer or a length below 1 takes nothing.
void CopyText(const std::string& utf8, char* buffer, int length);

// The next code point of a UTF-8 text from at (moved past it); a broken sequence gives
// U+FFFD and moves one byte.
char32_t NextCodePoint(const std::string& utf8, std::size_t& at);

// Copies utf8 as the platform's wide-character string into a buffer of length bytes,
// null-terminated, cut at a character boundary (a surrogate pair where wchar_t has 16 bits).
void CopyWideText(const std::string& utf8, wchar_t* buffer, int length);

} // namespace devgate
