// Test main of the link tests: the virtual bus folder is made and named in the
// environment before Devgate is first used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "link_fixture.h"

namespace linktest {

namespace {
std::string folder;
}

const std::string& SimFolder() {
    return folder;
}

} // namespace linktest

int main(int argc, char** argv) {
    char pattern[] = "/tmp/kov-link-XXXXXX";
    const char* made = ::mkdtemp(pattern); // mode 0700, as the virtual bus wants
    if (made == nullptr)
        return 2;
    linktest::folder = made;
    ::setenv("DEVGATE_SIM_DIR", made, 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
    return result;
}
