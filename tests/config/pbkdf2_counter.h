// Counts the password key derivations of this test binary: its own PKCS5_PBKDF2_HMAC stands
// in front of libcrypto's (pbkdf2_counter.cpp), counts the call and hands it on.
#pragma once

int Pbkdf2Calls();
void ResetPbkdf2Calls();
