// The password digest's key derivation, replaced for the fuzz targets: the real one runs
// 100000 rounds for every hand-typed number a mutated configuration holds, which would be
// all a fuzz run does. The digest's texts, their parsing and the comparison stay the
// station's; only the rounds are skipped. The executable's definition is found before
// libcrypto's.
#include <cstddef>
#include <openssl/evp.h>

extern "C" int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt,
                                 int saltlen, int iter, const EVP_MD* digest, int keylen,
                                 unsigned char* out) {
    (void)digest;
    if (pass == nullptr || passlen < 0 || saltlen < 0 || iter < 1 || keylen < 0 ||
        (salt == nullptr && saltlen > 0) || out == nullptr) {
        return 0;
    }
    // FNV-1a over the inputs, stretched to the key length: the same inputs give the same key.
    unsigned long long state = 1469598103934665603ULL ^ static_cast<unsigned>(iter);
    auto mix = [&state](unsigned char byte) {
        state ^= byte;
        state *= 1099511628211ULL;
    };
    for (int i = 0; i < passlen; ++i) {
        mix(static_cast<unsigned char>(pass[i]));
    }
    for (int i = 0; i < saltlen; ++i) {
        mix(salt[i]);
    }
    for (int i = 0; i < keylen; ++i) {
        mix(static_cast<unsigned char>(i));
        out[i] = static_cast<unsigned char>(state >> 24);
    }
    return 1;
}
