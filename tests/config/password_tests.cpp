/*
 * Checks how a password gets from the configuration file into the record and which typed texts are
 * then accepted. The tests either read a file through ReadText or store a digest in the record
 * directly, and then ask VerifyPassword. Both ways share the global ext_stConfig.
 */
#include "config_test_support.h"
#include "pbkdf2_counter.h"

namespace {

class PasswordTest : public StationFolderTest {
protected:
    // Adds the closing line, without which the file would be refused as cut off.
    void ReadText(const std::string& text) {
        WriteWholeFile(ConfigPath(), text + kClosingLine);
        ReadConfigFile(folder.string());
    }
};

TEST_F(PasswordTest, HandTypedNumberBecomesADigestAndIsStillAccepted) {
    ReadText("[PASSWORD]=1234\r\n");
    EXPECT_TRUE(IsPasswordDigest(ext_stConfig.strPASSWORD));
    EXPECT_EQ(ext_stConfig.strPASSWORD.find("1234"), std::string::npos);
    EXPECT_TRUE(VerifyPassword("1234"));
    EXPECT_TRUE(VerifyPassword("001234")); // leading zeros, same value
    EXPECT_FALSE(VerifyPassword("1235"));
    EXPECT_FALSE(VerifyPassword(""));

    WriteConfigFile(folder.string());
    const std::string written = ReadWholeFile(ConfigPath());
    EXPECT_EQ(written.find("[PASSWORD]=1234"), std::string::npos);
    EXPECT_NE(written.find("[PASSWORD]=" + ext_stConfig.strPASSWORD + "\r\n"), std::string::npos);

    const std::string digest = ext_stConfig.strPASSWORD;
    // Puts the defaults back so that the digest compared below can only come from the file.
    SetConfigDefaults();
    ReadConfigFile(folder.string());
    EXPECT_EQ(ext_stConfig.strPASSWORD, digest); // a digest is kept as it is
    EXPECT_TRUE(VerifyPassword("1234"));
}

// -1 stays as plain text instead of becoming a digest, and typing it does not match.
TEST_F(PasswordTest, MinusOneMeansNoPassword) {
    ReadText("[PASSWORD]=-1\r\n");
    EXPECT_EQ(ext_stConfig.strPASSWORD, "-1");
    EXPECT_FALSE(VerifyPassword("-1"));
    EXPECT_FALSE(VerifyPassword(""));
}

// An empty box counts as the number 0, so it opens only a station whose password is 0.
TEST_F(PasswordTest, ZeroIsAcceptedFromAnEmptyBox) {
    ReadText("[PASSWORD]=0\r\n");
    EXPECT_TRUE(VerifyPassword(""));
    EXPECT_TRUE(VerifyPassword("0"));
    EXPECT_FALSE(VerifyPassword("1"));
}

TEST_F(PasswordTest, DigestsOfTheSameNumberDifferBySalt) {
    const std::string first = MakePasswordDigest(77);
    const std::string second = MakePasswordDigest(77);
    EXPECT_NE(first, second);
    ext_stConfig.strPASSWORD = second;
    EXPECT_TRUE(VerifyPassword("77"));
}

TEST_F(PasswordTest, DamagedOrExcessiveDigestsAcceptNothing) {
    const std::string good = MakePasswordDigest(5);
    // The last two are made from a digest of 5: one loses its final two characters, the other has
    // its final character changed.
    const std::string cases[] = {
        "pbkdf2-sha256$",
        "pbkdf2-sha256$100000$zz$00",
        "pbkdf2-sha256$0$00$00",
        "pbkdf2-sha256$999999999$00$00", // would take minutes: refused
        good.substr(0, good.size() - 2),
        good.substr(0, good.size() - 1) + (good.back() == '0' ? "1" : "0"),
    };
    for (const std::string& text : cases) {
        ext_stConfig.strPASSWORD = text;
        EXPECT_FALSE(VerifyPassword("5")) << text;
    }
}

// Each digest costs tens of milliseconds: a file holding the key a hundred thousand times
// must not take the station's start-up for an hour. Only the last occurrence counts.
TEST_F(PasswordTest, OnlyTheOccurrenceThatCountsIsDigested) {
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += "[PASSWORD]=" + std::to_string(1000 + i) + "\r\n";
    }
    text += "[PASSWORD]=5678\r\nEND\r\n[PASSWORD]=4321\r\n";
    // Reset just before the read and checked before VerifyPassword, which derives a key as well.
    // Of 1002 occurrences 5678 is the last before END; 4321 comes after it and is not read.
    ResetPbkdf2Calls();
    ReadText(text);
    EXPECT_EQ(Pbkdf2Calls(), 1);
    EXPECT_TRUE(VerifyPassword("5678"));
    EXPECT_FALSE(VerifyPassword("1999"));
    EXPECT_FALSE(VerifyPassword("4321"));
}

} // namespace
