// Linked into every test binary: the environment its tests expect, set before main so it
// holds however the binary is started (ctest, by hand, under a debugger).
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("KOV_SOURCE_DIR", KOV_TEST_SOURCE_DIR, 0);
        setenv("KOV_BINARY_DIR", KOV_TEST_BINARY_DIR, 0);
    }
};
const TestEnvironment testEnvironment;
} // namespace
