// A small JSON reader for the simulator's scenario files: the whole of RFC 8259 except
// that numbers keep only what a scenario needs (a double and, when exact, an integer).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kovsim {

class JsonValue {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    double number = 0.0;
    bool isInteger = false; // the number was written without fraction or exponent
    std::int64_t integer = 0;
    std::string text;
    std::vector<JsonValue> items;
    // Members in file order; a repeated member name is refused by the reader.
    std::vector<std::pair<std::string, JsonValue>> members;

    // Declared here and defaulted in json.cpp: a member vector of pairs holding this very
    // type needs the type complete before its special members are instantiated (clang
    // with libstdc++ refuses the inline ones).
    JsonValue();
    JsonValue(const JsonValue&);
    JsonValue(JsonValue&&) noexcept;
    JsonValue& operator=(const JsonValue&);
    JsonValue& operator=(JsonValue&&) noexcept;
    ~JsonValue();

    const JsonValue* Find(const std::string& name) const;
    static const char* TypeName(Type type);
};

// Parses text as one JSON document. On failure returns false and fills error with the
// line and column and what was wrong.
bool ParseJson(const std::string& text, JsonValue& out, std::string& error);

} // namespace kovsim
