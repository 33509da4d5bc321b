/*
 * Makes run identifiers and converts a node map to comma-separated text and back, such as {3, -1,
 * 12} and "3,-1,12"; reading succeeds only with exactly the expected count.
 */
#include "results/run_record.h"

#include <QUuid>

#include <charconv>

std::string NewRunId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

std::string NodeMapText(const std::vector<std::int32_t>& values) {
    std::string text;
    text.reserve(values.size() * 6);
    // The longest int32, "-2147483648", takes 11 characters, so to_chars cannot run out of room.
    char digits[16];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            text.push_back(',');
        }
        const auto end = std::to_chars(digits, digits + sizeof digits, values[i]).ptr;
        text.append(digits, end);
    }
    return text;
}

bool ParseNodeMapText(const std::string& text, std::size_t expected,
                      std::vector<std::int32_t>& values) {
    values.clear();
    values.reserve(expected);
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end && values.size() < expected) {
        std::int32_t value = 0;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc()) {
            return false;
        }
        values.push_back(value);
        at = next;
        if (at < end) {
            if (*at != ',') {
                return false;
            }
            // A comma must be followed by another value: "1,2," fails.
            ++at;
            if (at == end) {
                return false;
            }
        }
    }
    // Text left after the expected count fails; empty text passes only when expected is 0.
    return at == end && values.size() == expected;
}
