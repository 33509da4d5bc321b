// UTF-8 texts into callers' buffers, and code points into UTF-8.
#include "utf8_text.h"

#include <algorithm>
#include <cstring>

namespace devgate {

void CopyText(const std::string& utf8, char* buffer, int length) {
    if (!buffer || length < 1)
        return;
    std::size_t count = std::min(utf8.size(), static_cast<std::size_t>(length - 1));
    while (count > 0 && count < utf8.size() &&
           (static_cast<unsigned char>(utf8[count]) & 0xC0) == 0x80)
        --count;
    std::memcpy(buffer, utf8.data(), count);
    buffer[count] = '\0';
}

char32_t NextCodePoint(const std::string& utf8, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        point = lead & 0x07;
    } else {
        ++at;
        return 0xFFFD;
    }
    if (at + static_cast<std::size_t>(length) > utf8.size()) {
        ++at;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + static_cast<std::size_t>(i));
        if ((next & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        point = (point << 6) | (next & 0x3F);
    }
    at += static_cast<std::size_t>(length);
    const bool overlong = (length == 2 && point < 0x80) || (length == 3 && point < 0x800) ||
                          (length == 4 && point < 0x10000);
    if (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0xFFFD;
    return point;
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void CopyWideText(const std::string& utf8, wchar_t* buffer, int length) {
    const std::size_t room = static_cast<std::size_t>(length) / sizeof(wchar_t);
    std::size_t written = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const char32_t point = NextCodePoint(utf8, at);
        if constexpr (sizeof(wchar_t) == 2) {
            if (point >= 0x10000) {
                if (written + 2 >= room)
                    break;
                const char32_t offset = point - 0x10000;
                buffer[written++] = static_cast<wchar_t>(0xD800 + (offset >> 10));
                buffer[written++] = static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
                continue;
            }
        }
        if (written + 1 >= room)
            break;
        buffer[written++] = static_cast<wchar_t>(point);
    }
    buffer[written] = L'\0';
}

} // namespace devgate
