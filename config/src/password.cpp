// [PASSWORD]: "-1" or "pbkdf2-sha256$<iterations>$<salt-hex>$<hash-hex>". The digest is
// taken over the decimal text of the password number.
#include <climits>
#include <cstdio>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string>
#include <vector>

#include "config/test_config.h"

namespace {

constexpr const char* kDigestPrefix = "pbkdf2-sha256$";
constexpr int kNewDigestIterations = 100000;
// A digest from the file with more rounds than this is refused rather than computed: the
// password dialog must answer within a bounded time.
constexpr long kMaxIterations = 5000000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
// Upper limit on the decoded length of either hex field, so at most 128 hex digits are accepted.
constexpr std::size_t kMaxFieldBytes = 64;

std::string ToHex(const std::vector<unsigned char>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Fails on empty text, an odd digit count or a non-hex character. After a bad digit, bytes holds
// the pairs decoded so far, so callers must drop it on false. "a1" gives 10 * 16 + 1 = 161.
bool FromHex(const std::string& text, std::vector<unsigned char>& bytes) {
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > kMaxFieldBytes) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        const int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

// The size of hash on entry sets how many bytes are derived, so the caller must size it first.
bool Derive(int number, const std::vector<unsigned char>& salt, int iterations,
            std::vector<unsigned char>& hash) {
    const std::string secret = std::to_string(number);
    return PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(),
                             static_cast<int>(hash.size()), hash.data()) == 1;
}

struct ParsedDigest {
    int iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

// On false, parsed may be partly filled and must not be used.
bool ParseDigest(const std::string& text, ParsedDigest& parsed) {
    const std::string prefix = kDigestPrefix;
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::size_t first = prefix.size();
    const std::size_t second = text.find('$', first);
    if (second == std::string::npos) {
        return false;
    }
    const std::size_t third = text.find('$', second + 1);
    if (third == std::string::npos) {
        return false;
    }
    const std::string rounds = text.substr(first, second - first);
    // The digits-only check keeps std::stol from throwing, and nine digits (at most 999999999) fit
    // even a 32-bit long.
    if (rounds.empty() || rounds.size() > 9 ||
        rounds.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long iterations = std::stol(rounds);
    if (iterations < 1 || iterations > kMaxIterations) {
        return false;
    }
    parsed.iterations = static_cast<int>(iterations);
    // The salt may be 1 to 64 bytes, but the hash must be exactly kHashBytes. An extra '$' ends up
    // in the hash text and fails as a non-hex character.
    return FromHex(text.substr(second + 1, third - second - 1), parsed.salt) &&
           FromHex(text.substr(third + 1), parsed.hash) && parsed.hash.size() == kHashBytes;
}

} // namespace

// Looks at the prefix only. StorePassword keeps such text unchanged, and a malformed remainder
// shows up only when VerifyPassword parses it.
bool IsPasswordDigest(const std::string& text) {
    return text.rfind(kDigestPrefix, 0) == 0;
}

// Returns an empty string when the random salt or the derivation fails; StorePassword then keeps
// the previous value.
std::string MakePasswordDigest(int number) {
    std::vector<unsigned char> salt(kSaltBytes);
    std::vector<unsigned char> hash(kHashBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
        !Derive(number, salt, kNewDigestIterations, hash)) {
        return "";
    }
    // The round count is stored with the digest, so digests already in files still verify after
    // kNewDigestIterations changes.
    return std::string(kDigestPrefix) + std::to_string(kNewDigestIterations) + "$" + ToHex(salt) +
           "$" + ToHex(hash);
}

// A stored "-1" does not parse as a digest, so this returns false for any input when no password
// is set.
bool VerifyPassword(const std::string& typed) {
    ParsedDigest parsed;
    if (!ParseDigest(ext_stConfig.strPASSWORD, parsed)) {
        return false;
    }
    std::vector<unsigned char> hash(parsed.hash.size());
    // Typed text goes through the same number conversion as a password in the file: " 042" becomes
    // 42 and is hashed as "42".
    if (!Derive(LeadingDecimal(typed), parsed.salt, parsed.iterations, hash)) {
        return false;
    }
    // The comparison time does not depend on where the bytes differ. Both buffers have the same
    // length because hash was sized from parsed.hash.
    return CRYPTO_memcmp(hash.data(), parsed.hash.data(), hash.size()) == 0;
}
