// UTF-8 texts handed to callers' buffers: cut at a character boundary, or decoded into the
// platform's wide characters; and code points written back as UTF-8. Plain C++, no platform
// calls.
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

// Appends code point c to out as UTF-8; a surrogate or a value past U+10FFFF, which UTF-8
// cannot carry, is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// Copies utf8 as the platform's wide-character string into a buffer of length bytes,
// null-terminated, cut at a character boundary (a surrogate pair where wchar_t has 16 bits).
void CopyWideText(const std::string& utf8, wchar_t* buffer, int length);

} // namespace devgate
