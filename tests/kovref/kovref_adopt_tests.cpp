// kovref adopt: the learned .new files go in place (what they replace stays as .old), the
// configuration names them through the station's own writer, and nothing changes while a
// station holds the folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "app/kovref/kovref.h"
#include "kovref_fixture.h"
#include "station_model/station_lock.h"

namespace {

using namespace kovref_test;
namespace fs = std::filesystem;

const std::string kOldMin = "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n0,1,1,1,1\r\n1,1,1,1,1\r\n2,1,1,1,1\r\n";
const std::string kNewMin = "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n0,2,2,2,2\r\n1,2,2,2,2\r\n2,2,2,2,2\r\n";
const std::string kOldMax = "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n0,9,9,9,9\r\n1,9,9,9,9\r\n2,9,9,9,9\r\n";
const std::string kNewMax = "Rx,4\r\nTx,3\r\n,0,1,2,3\r\n0,8,8,8,8\r\n1,8,8,8,8\r\n2,8,8,8,8\r\n";
const std::string kSensing = "5, 5, 5, 5, \r\n5, 5, 5, 5, \r\n5, 5, 5, 5, \r\n";
const std::string kSensingNew = "6, 6, 6, 6, \r\n6, 6, 6, 6, \r\n6, 6, 6, 6, \r\n";

std::string ConfigLine(const StationFolder& station, const std::string& key) {
    const std::string text = station.Read("Configs/Config_KovAutoTool.ini");
    const std::size_t at = text.find("\r\n" + key + "=");
    if (at == std::string::npos) {
        return "(none)";
    }
    const std::size_t end = text.find("\r\n", at + 2);
    return text.substr(at + 2 + key.size() + 1, end - at - 2 - key.size() - 1);
}

// A folder as learn leaves it the second time: OS Test 1's pair in use and a newer pair
// waiting, Ref-Single's reference waiting twice; the keys of OS Test 2 still name OS Test 1's
// pair and the sensing tests and the per-node variant are off.
class KovrefAdopt : public ::testing::Test {
protected:
    void SetUp() override {
        TestConfig config = LearningConfig();
        config.nSIGNATURE = 0;
        config.nSENSING = 0;
        config.strSENSING1_OS_MIN_Path = "Reference/OS_Single_Min_Ref.csv";
        config.strSENSING1_OS_MAX_Path = "Reference/OS_Single_Max_Ref.csv";
        config.strSENSING2_OS_MIN_Path = "Reference/OS_Single_Min_Ref.csv";
        config.strSENSING2_OS_MAX_Path = "Reference/OS_Single_Max_Ref.csv";
        station.WriteConfig(config);
        station.AddRun(
            {"PANEL0", std::vector<std::int32_t>(12, 5), std::vector<std::int32_t>(12, 5)});
        station.Write("Reference/OS_Single_Min_Ref.csv", kOldMin);
        station.Write("Reference/OS_Single_Max_Ref.csv", kOldMax);
        station.Write("Reference/OS_Single_Min_Ref.csv.new", kOldMin);
        station.Write("Reference/OS_Single_Max_Ref.csv.new", kOldMax);
        station.Write("Reference/OS_Single_Min_Ref.csv-2.new", kNewMin);
        station.Write("Reference/OS_Single_Max_Ref.csv-2.new", kNewMax);
        station.Write("Reference/OS_Diff_Min_Ref.csv", kOldMin);
        station.Write("Reference/OS_Diff_Max_Ref.csv", kOldMax);
        const std::string sensing = std::string("Reference/") + kPrefix + "_Reference_Mode_S.csv";
        station.Write(sensing, kSensing);
        station.Write(sensing + ".new", kSensingNew);
    }
    StationFolder station;
};

TEST_F(KovrefAdopt, PutsTheNewestCopiesInPlaceAndNamesThemInTheConfiguration) {
    std::string out;
    std::string err;
    // Waiting files are no problem of the files in use.
    ASSERT_EQ(RunKovrefArgs({"check", "--dir", station.Dir().string()}, out, err), kKovrefOk)
        << out << err;
    EXPECT_NE(out.find("learned files waiting"), std::string::npos) << out;
    EXPECT_NE(out.find("OS_Single_Min_Ref.csv-2.new for"), std::string::npos) << out;
    EXPECT_NE(out.find("_Reference_Mode_S.csv.new for"), std::string::npos) << out;

    ASSERT_EQ(RunKovrefArgs({"adopt", "--dir", station.Dir().string()}, out, err), kKovrefOk)
        << out << err;
    // The newest copy is in place, what it replaced beside it, the older copy left.
    EXPECT_EQ(station.Read("Reference/OS_Single_Min_Ref.csv"), kNewMin);
    EXPECT_EQ(station.Read("Reference/OS_Single_Max_Ref.csv"), kNewMax);
    EXPECT_EQ(station.Read("Reference/OS_Single_Min_Ref.csv.old"), kOldMin);
    EXPECT_EQ(station.Read("Reference/OS_Single_Max_Ref.csv.old"), kOldMax);
    EXPECT_TRUE(fs::exists(station.Dir() / "Reference/OS_Single_Min_Ref.csv.new"));
    EXPECT_FALSE(fs::exists(station.Dir() / "Reference/OS_Single_Min_Ref.csv-2.new"));
    EXPECT_EQ(station.Read(std::string("Reference/") + kPrefix + "_Reference_Mode_S.csv"),
              kSensingNew);
    EXPECT_NE(out.find("1 older learned copies are left beside it"), std::string::npos) << out;
    // The keys, written by the station's writer: OS Test 2's own pair, the per-node variant
    // on, the sensing test of the mode that has a reference on.
    EXPECT_EQ(ConfigLine(station, "[SENSING2_OS_MIN_Path]"), "Reference/OS_Diff_Min_Ref.csv");
    EXPECT_EQ(ConfigLine(station, "[SENSING2_OS_MAX_Path]"), "Reference/OS_Diff_Max_Ref.csv");
    EXPECT_EQ(ConfigLine(station, "[SENSING1_OS_MIN_Path]"), "Reference/OS_Single_Min_Ref.csv");
    EXPECT_EQ(ConfigLine(station, "[SIGNATURE]"), "1");
    EXPECT_EQ(ConfigLine(station, "[SENSING]"), "1");
    EXPECT_NE(out.find("set [SIGNATURE]=1 (was 0)"), std::string::npos) << out;

    // Once more: the older .new is now the newest waiting; adopting it keeps both earlier
    // files (.old and -2.old).
    ASSERT_EQ(RunKovrefArgs({"adopt", "--dir", station.Dir().string()}, out, err), kKovrefOk);
    EXPECT_EQ(station.Read("Reference/OS_Single_Min_Ref.csv"), kOldMin);
    EXPECT_EQ(station.Read("Reference/OS_Single_Min_Ref.csv-2.old"), kNewMin);
    ASSERT_EQ(RunKovrefArgs({"adopt", "--dir", station.Dir().string()}, out, err), kKovrefOk);
    EXPECT_NE(out.find("nothing waiting to be adopted"), std::string::npos) << out;
}

TEST_F(KovrefAdopt, RefusesWhileAStationHoldsTheFolderAndChangesNothing) {
    const std::string before = station.Read("Configs/Config_KovAutoTool.ini");
    // The station is another process, as it is on the line.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string reason;
        auto lock = StationFolderLock::HoldShared(station.Dir().string(),
                                                  std::chrono::milliseconds(0), reason);
        const char byte = lock ? 1 : 0;
        [[maybe_unused]] auto w = ::write(ready[1], &byte, 1);
        char wait = 0;
        [[maybe_unused]] auto r = ::read(release[0], &wait, 1);
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 1);
    std::string out;
    std::string err;
    EXPECT_EQ(RunKovrefArgs({"adopt", "--dir", station.Dir().string()}, out, err),
              kKovrefStationRuns);
    EXPECT_NE(err.find("a station runs in"), std::string::npos) << err;
    EXPECT_NE(err.find("nothing changed"), std::string::npos) << err;
    EXPECT_EQ(station.Read("Reference/OS_Single_Min_Ref.csv"), kOldMin);
    EXPECT_EQ(station.Read("Configs/Config_KovAutoTool.ini"), before);
    const char go = 1;
    [[maybe_unused]] auto w = ::write(release[1], &go, 1);
    ::waitpid(child, nullptr, 0);
    // The station gone, its lock went with it.
    EXPECT_EQ(RunKovrefArgs({"adopt", "--dir", station.Dir().string()}, out, err), kKovrefOk)
        << err;
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
}

TEST_F(KovrefAdopt, AWaitingFileThatDoesNotReadOrHasNoPartnerStopsEverything) {
    const struct {
        const char* what;
        const char* file;
        std::string text;
    } cases[] = {
        {"damaged table", "Reference/OS_Single_Max_Ref.csv-2.new", "Rx,4\r\nTx,3\r\nnot a table"},
        {"other panel size", "Reference/OS_Single_Max_Ref.csv-2.new",
         "Rx,2\r\nTx,1\r\n,0,1\r\n0,8,8\r\n"},
        {"a minimum without its maximum", "Reference/OS_Diff_Min_Ref.csv.new", kNewMin},
    };
    for (const auto& c : cases) {
        SetUp();
        station.Write(c.file, c.text);
        const std::string before = station.Read("Configs/Config_KovAutoTool.ini");
        std::string out;
        std::string err;
        EXPECT_EQ(RunKovrefArgs({"adopt", "--dir", station.Dir().string()}, out, err),
                  kKovrefBadInput)
            << c.what << out;
        EXPECT_NE(err.find("nothing changed"), std::string::npos) << c.what << err;
        EXPECT_EQ(station.Read("Reference/OS_Single_Min_Ref.csv"), kOldMin) << c.what;
        EXPECT_EQ(station.Read("Configs/Config_KovAutoTool.ini"), before) << c.what;
        fs::remove(station.Dir() / c.file);
    }
}

} // namespace
