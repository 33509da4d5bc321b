/*
 * Turns JSON text into a tree of JsonValue nodes by recursive descent. ParseJson clears the
 * caller's value and runs a Parser, whose methods share one read position and one error text.
 * Value looks at the next character and hands over to Object, Array, String or Number, and the two
 * containers call Value again for what they hold. A false result passes straight up the call
 * chain, so parsing stops at the first fault and Document copies its text out to the caller.
 */
#include "json.h"

#include <cmath>
#include <cstdlib>

namespace kovsim {

JsonValue::JsonValue() = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

// A linear search, so the order of members does not matter. The pointer leads into members and
// goes stale when that vector changes. A value that is no object has no members after parsing and
// therefore yields nullptr.
const JsonValue* JsonValue::Find(const std::string& name) const {
    for (const auto& [key, value] : members) {
        if (key == name)
            return &value;
    }
    return nullptr;
}

// The words carry their article where one is needed, so they fit into the middle of a sentence.
const char* JsonValue::TypeName(Type type) {
    switch (type) {
    case Type::Null:
        return "null";
    case Type::Bool:
        return "a boolean";
    case Type::Number:
        return "a number";
    case Type::String:
        return "a string";
    case Type::Array:
        return "a list";
    case Type::Object:
        return "an object";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

namespace {

// Deep nesting would only exhaust the stack; no scenario needs more than a few levels.
constexpr int kMaxDepth = 64;

// Each parsing method expects at_ on the first character of its construct and, on success, leaves
// it just past the last one. One object serves one document, because at_ and error_ are not reset.
// It holds the text by reference, so the text must outlive it.
class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    bool Document(JsonValue& out, std::string& error) {
        SkipBlanks();
        if (!Value(out, 0)) {
            error = error_;
            return false;
        }
        SkipBlanks();
        // Without this check "1 2" would pass as the number 1.
        if (at_ != text_.size()) {
            Fail("unexpected text after the document");
            error = error_;
            return false;
        }
        return true;
    }

private:
    bool Fail(const std::string& what) {
        // The first failure is the one kept, whatever is reported after it.
        if (!error_.empty())
            return false;
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < at_ && i < text_.size(); ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        error_ =
            "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
        return false;
    }

    void SkipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // Moves at_ only when the whole word matches, so Value can try one word after another from the
    // same place. It does not look at what follows: in "truex" the word matches and the x is then
    // refused by the caller.
    bool Literal(const char* word) {
        std::size_t i = 0;
        for (; word[i] != '\0'; ++i) {
            if (at_ + i >= text_.size() || text_[at_ + i] != word[i])
                return false;
        }
        at_ += i;
        return true;
    }

    bool Value(JsonValue& out, int depth) {
        // The document itself has depth 0 and depth 64 still passes. So 65 lists inside one
        // another are accepted if the innermost is empty, while a value inside that one would have
        // depth 65 and is refused.
        if (depth > kMaxDepth)
            return Fail("nesting too deep");
        if (at_ >= text_.size())
            return Fail("unexpected end of the document");
        const char c = text_[at_];
        if (c == '{')
            return Object(out, depth);
        if (c == '[')
            return Array(out, depth);
        if (c == '"') {
            out.type = JsonValue::Type::String;
            return String(out.text);
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return Number(out);
        if (Literal("true")) {
            out.type = JsonValue::Type::Bool;
            out.boolean = true;
            return true;
        }
        if (Literal("false")) {
            out.type = JsonValue::Type::Bool;
            out.boolean = false;
            return true;
        }
        if (Literal("null")) {
            out.type = JsonValue::Type::Null;
            return true;
        }
        return Fail(std::string("unexpected character '") + c + "'");
    }

    bool Object(JsonValue& out, int depth) {
        out.type = JsonValue::Type::Object;
        ++at_;
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipBlanks();
            if (at_ >= text_.size() || text_[at_] != '"')
                return Fail("expected a member name in quotes");
            std::string name;
            if (!String(name))
                return false;
            // Names are compared after their escapes are decoded, so a plain and an escaped
            // spelling of one name collide. The check comes before the value is read, which puts
            // the reported position right after the second name.
            if (out.Find(name) != nullptr)
                return Fail("member \"" + name + "\" given twice");
            SkipBlanks();
            if (at_ >= text_.size() || text_[at_] != ':')
                return Fail("expected ':' after \"" + name + "\"");
            ++at_;
            SkipBlanks();
            JsonValue member;
            if (!Value(member, depth + 1))
                return false;
            out.members.emplace_back(std::move(name), std::move(member));
            SkipBlanks();
            // After a comma the loop insists on another name, so a trailing comma as in {"a":1,}
            // is an error.
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return true;
            }
            return Fail("expected ',' or '}' in an object");
        }
    }

    bool Array(JsonValue& out, int depth) {
        out.type = JsonValue::Type::Array;
        ++at_;
        SkipBlanks();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            SkipBlanks();
            JsonValue item;
            if (!Value(item, depth + 1))
                return false;
            out.items.push_back(std::move(item));
            SkipBlanks();
            // A trailing comma fails here too: in [1,] Value meets the closing bracket and reports
            // it as an unexpected character.
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                return true;
            }
            return Fail("expected ',' or ']' in a list");
        }
    }

    // Picks the shortest form for the code: 0x20AC takes the three-byte branch and gives E2 82 AC.
    // The caller has already refused lone surrogates, and a joined pair reaches 0x10FFFF at most,
    // so four bytes are enough.
    static void AppendUtf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // Expects at_ just past the u. The length is checked once for all four digits, so the loop can
    // read without further bounds checks.
    bool Hex4(std::uint32_t& code) {
        if (at_ + 4 > text_.size())
            return Fail("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                code |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                code |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return Fail("bad \\u escape");
        }
        return true;
    }

    // Appends to out without clearing it, so callers pass an empty string. Each character is
    // consumed before it is judged, so a position reported for a bad one lies just behind it.
    bool String(std::string& out) {
        ++at_; // opening quote
        for (;;) {
            if (at_ >= text_.size())
                return Fail("unterminated string");
            const char c = text_[at_++];
            if (c == '"')
                return true;
            // Where char is signed, bytes from 0x80 up would be negative and look like control
            // characters without the cast. They are copied as they stand.
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("control character in a string");
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= text_.size())
                return Fail("unterminated string");
            const char e = text_[at_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                std::uint32_t code = 0;
                if (!Hex4(code))
                    return false;
                // A high surrogate means nothing alone: a second escape must follow at once and
                // hold the low half.
                if (code >= 0xD800 && code < 0xDC00) {
                    std::uint32_t low = 0;
                    if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u')
                        return Fail("lone surrogate in \\u escape");
                    at_ += 2;
                    if (!Hex4(low))
                        return false;
                    if (low < 0xDC00 || low >= 0xE000)
                        return Fail("bad surrogate pair in \\u escape");
                    // Each half gives ten bits. For D83D and DE00 this is 0x10000 + 0xF400 + 0x200
                    // = 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return Fail("lone surrogate in \\u escape");
                }
                AppendUtf8(out, code);
                break;
            }
            default:
                return Fail(std::string("bad escape '\\") + e + "'");
            }
        }
    }

    // Checks the grammar by hand because strtod accepts more than JSON does, such as hexadecimal,
    // "inf" or a leading plus sign.
    bool Number(JsonValue& out) {
        const std::size_t start = at_;
        bool integral = true;
        if (text_[at_] == '-')
            ++at_;
        if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9')
            return Fail("bad number");
        // A leading zero ends the whole part. In "012" the number is 0 and the caller then trips
        // over the 1.
        if (text_[at_] == '0') {
            ++at_;
        } else {
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
        }
        if (at_ < text_.size() && text_[at_] == '.') {
            integral = false;
            ++at_;
            if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9')
                return Fail("bad number");
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            integral = false;
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9')
                return Fail("bad number");
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
        }
        const std::string digits = text_.substr(start, at_ - start);
        out.type = JsonValue::Type::Number;
        out.number = std::strtod(digits.c_str(), nullptr);
        out.isInteger = false;
        // The limit lies below 2^63, about 9.22e18, so neither conversion can overflow; larger
        // numbers keep only the double. The digits are read again with strtoll because the double
        // is too coarse for long ones: 9007199254740993 would come out ending in 2.
        if (integral && std::fabs(out.number) < 9.0e18) {
            out.isInteger = true;
            out.integer = std::strtoll(digits.c_str(), nullptr, 10);
        } else if (!integral && std::isfinite(out.number) && std::fabs(out.number) < 9.0e18 &&
                   out.number == std::floor(out.number)) {
            // 20.0 or 2e1 still names a whole number.
            out.isInteger = true;
            out.integer = static_cast<std::int64_t>(out.number);
        }
        return true;
    }

    const std::string& text_;
    std::size_t at_ = 0;
    std::string error_;
};

} // namespace

// The reset keeps content of an earlier parse out of the result. After a failure out may hold the
// part read so far; after a success error is left as it was.
bool ParseJson(const std::string& text, JsonValue& out, std::string& error) {
    out = JsonValue{};
    Parser parser(text);
    return parser.Document(out, error);
}

} // namespace kovsim
