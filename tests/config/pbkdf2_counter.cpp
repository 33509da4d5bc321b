/*
 * Counts key derivations by defining the libcrypto function a second time: each call adds to an
 * atomic counter and goes on, arguments unchanged, to the next definition, looked up once.
 */
#include "pbkdf2_counter.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <openssl/evp.h>

namespace {

std::atomic<int> calls{0};

using Pbkdf2 = int (*)(const char*, int, const unsigned char*, int, int, const EVP_MD*, int,
                       unsigned char*);

Pbkdf2 Library() {
    static const Pbkdf2 next = reinterpret_cast<Pbkdf2>(::dlsym(RTLD_NEXT, "PKCS5_PBKDF2_HMAC"));
    // Without the library's function no digest could be computed, so the test program stops at
    // once.
    if (next == nullptr) {
        std::abort();
    }
    return next;
}

} // namespace

int Pbkdf2Calls() {
    return calls.load();
}

void ResetPbkdf2Calls() {
    calls = 0;
}

extern "C" int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt,
                                 int saltlen, int iter, const EVP_MD* digest, int keylen,
                                 unsigned char* out) {
    ++calls;
    return Library()(pass, passlen, salt, saltlen, iter, digest, keylen, out);
}
