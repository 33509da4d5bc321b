// The controller model packet by packet, with the clock ticked by hand.
#include "controller.h"
#include "scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

using kovsim::Controller;
using kovsim::Millis;
using kovsim::Scenario;

// Drives the controller model the way a host does: a request goes out as a 64-byte feature report,
// the answer comes back through a second call, and both carry a clock that moves only when a test
// adds to it. A test usually shapes a Scenario, builds a Station from it, and then checks reply
// bytes, flash contents and the bus action left pending. Modes, scripted replies, fault counts and
// flash all live in the one controller, so the order of exchanges within a test matters. Helpers
// further down build the longer sequences: a frame read in packets, a table upload, a checksummed
// request.
struct Station {
    explicit Station(const Scenario& scenario) : controller(scenario, nullptr) {}

    // Byte i of the request lands in report[i + 1], behind the report number 20, and the rest
    // stays zero: {0xD2, 1} goes out as 20, 0xD2, 1, 0 and so on. A request may therefore hold at
    // most 63 bytes. The result tells whether the controller accepted the report.
    bool Write(const std::vector<std::uint8_t>& request) {
        std::vector<std::uint8_t> report(64, 0);
        report[0] = 20;
        for (std::size_t i = 0; i < request.size(); ++i)
            report[i + 1] = request[i];
        return controller.SetFeature(report.data(), report.size(), now);
    }
    // A refused read comes back as an empty vector, so callers that index the result rely on the
    // read being answered. Tests that expect refusals call GetFeature themselves.
    std::vector<std::uint8_t> Read() {
        auto reply = controller.GetFeature(20, 64, now);
        return reply ? *reply : std::vector<std::uint8_t>{};
    }
    // A refused write is recorded as a failure but does not stop the read. Requests that are meant
    // to be refused at the write go through Write alone.
    std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>& request) {
        EXPECT_TRUE(Write(request));
        return Read();
    }

    Controller controller;
    Millis now = 1000;
};

// Takes bytes from up to, not including, from + count; the caller keeps that range inside the
// reply. Text(mode, 2, 4) is bytes 2 to 5.
std::string Text(const std::vector<std::uint8_t>& reply, std::size_t from, std::size_t count) {
    return std::string(reply.begin() + static_cast<std::ptrdiff_t>(from),
                       reply.begin() + static_cast<std::ptrdiff_t>(from + count));
}

TEST(ControllerIdentification, RepliesCarryTheScenarioBytes) {
    Scenario scenario = kovsim::DefaultScenario();
    Station station(scenario);

    // The mode reply has two forms. Code 211 puts the text at byte 2, while code 210, seen below
    // for index 1, has a tag letter at byte 3 and the text after it, hence "RROM2" instead of
    // "ROM2".
    auto mode = station.Exchange({0xD2, 0});
    EXPECT_EQ(mode[0], 20);
    EXPECT_EQ(mode[1], 211);
    EXPECT_EQ(Text(mode, 2, 4), "ROM2");

    auto slave = station.Exchange({0xD2, 1});
    EXPECT_EQ(slave[1], 210);
    EXPECT_EQ(Text(slave, 3, 5), "RROM2");

    // Bytes 2 to 9 are compared with the whole of byVer1, so the two vectors match only if byVer1
    // has exactly eight entries.
    auto ver1 = station.Exchange({0xD0});
    EXPECT_EQ(std::vector<std::uint8_t>(ver1.begin() + 2, ver1.begin() + 10),
              std::vector<std::uint8_t>(scenario.versions.byVer1.begin(),
                                        scenario.versions.byVer1.end()));

    // The 14 extended version bytes sit at reply bytes 12 to 25. byVerEx is optional and is
    // dereferenced here, so the default scenario has to provide it.
    auto verEx = station.Exchange({0xDC, 0});
    EXPECT_EQ(verEx[1], 220);
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(verEx[12 + i], (*scenario.versions.byVerEx)[i]) << "byte " << 12 + i;
    // Byte 6 is 2 for a two-chip controller, which the default scenario is not; the two-chip test
    // below checks the opposite case.
    auto chips = station.Exchange({0xDC, 1});
    EXPECT_EQ(chips[1], 220);
    EXPECT_NE(chips[6], 2);

    auto boot = station.Exchange({0xC7});
    EXPECT_EQ(Text(boot, 4, 4), "KBLD");
    EXPECT_EQ(boot[8], 1);
    EXPECT_EQ(boot[9], 1);
    EXPECT_EQ(boot[10], 2);
    EXPECT_EQ(boot[11], 0);

    auto panel = station.Exchange({0xD4});
    EXPECT_EQ(panel[2], 20);
    EXPECT_EQ(panel[3], 20);
    EXPECT_EQ(panel[4], 0);

    // Success is a different value for each command: 4 for 0xD9 and 3 for 0xD7, both in byte 2.
    // The boot loader test uses the same values to show that these commands go unanswered there.
    EXPECT_EQ(station.Exchange({0xD9, 1, 1})[2], 4);
    EXPECT_EQ(station.controller.TestMode(), 1);
    EXPECT_EQ(station.Exchange({0xD7, 1})[2], 3);

    EXPECT_TRUE(station.Write({0xA8, 1}));
    EXPECT_EQ(station.controller.HostOs(), 1);
}

TEST(ControllerIdentification, OldFirmwareDoesNotKnowVerEx) {
    Scenario scenario = kovsim::DefaultScenario();
    // Without byVerEx the 0xDC request no longer gets its own code 220 back, while the older 0xD0
    // version reply still starts with its 'K' at byte 2.
    scenario.versions.byVerEx.reset();
    scenario.versions.bTwoChip = true;
    Station station(scenario);
    EXPECT_NE(station.Exchange({0xDC, 0})[1], 220);
    EXPECT_EQ(station.Exchange({0xD0})[2], 'K');
}

TEST(ControllerIdentification, TwoChipAndTaggedModeForm) {
    Scenario scenario = kovsim::DefaultScenario();
    scenario.versions.bTwoChip = true;
    // Forces the tagged form on index 0 as well, which otherwise answers with code 211. The boot
    // loader's text then gets a tag of its own: "DDFU".
    scenario.nModeForm = 210;
    // With no delay the mode query right after 0xC0 already sees the boot loader, without moving
    // the clock.
    scenario.nDfuEnterMs = 0;
    Station station(scenario);
    EXPECT_EQ(station.Exchange({0xDC, 1})[6], 2);
    auto rom = station.Exchange({0xD2, 0});
    EXPECT_EQ(rom[1], 210);
    EXPECT_EQ(Text(rom, 3, 5), "RROM2");
    station.Write({0xC0});
    auto dfu = station.Exchange({0xD2, 0});
    EXPECT_EQ(dfu[1], 210);
    EXPECT_EQ(Text(dfu, 3, 4), "DDFU");
}

TEST(ControllerDfu, BootLoaderKnowsOnlyItsOwnCommands) {
    Scenario scenario = kovsim::DefaultScenario();
    scenario.bStartInDfu = true;
    Station station(scenario);
    EXPECT_EQ(Text(station.Exchange({0xD2, 0}), 2, 3), "DFU");
    EXPECT_EQ(Text(station.Exchange({0xC7}), 4, 4), "KBLD");
    // Only the firmware's success values are ruled out here; what the boot loader sends in their
    // place is left open.
    EXPECT_NE(station.Exchange({0xD9, 1, 0})[2], 4);
    EXPECT_NE(station.Exchange({0xD7, 1})[2], 3);
    EXPECT_NE(station.Exchange({0xDC, 0})[1], 220);
    // The byte that reads 20 under the firmware is 0 in the boot loader.
    EXPECT_EQ(station.Exchange({0xD4})[2], 0);
    // Without a completed update a reset brings the boot loader back.
    EXPECT_TRUE(station.Write({0xA2}));
    // The test performs the restart itself. Since nothing was flashed before 0xA2, bStartInDfu
    // still decides the mode that comes up.
    station.controller.Restart();
    EXPECT_EQ(Text(station.Exchange({0xD2, 0}), 2, 3), "DFU");
}

TEST(ControllerDfu, EnterDfuAnswersAfterTheScenarioDelay) {
    Scenario scenario = kovsim::DefaultScenario();
    scenario.nDfuEnterMs = 400;
    Station station(scenario);
    EXPECT_TRUE(station.Write({0xC0}));
    station.now += 300;
    EXPECT_EQ(Text(station.Exchange({0xD2, 0}), 2, 4), "ROM2");
    // The station asks again while waiting; that does not start the delay anew.
    EXPECT_TRUE(station.Write({0xC0}));
    // The clock is now at 1399, one short of 1000 + 400, and the next step reaches 1400. Had the
    // second 0xC0 at 1300 begun a new delay, the boot loader would not answer before 1700.
    station.now += 99;
    EXPECT_EQ(Text(station.Exchange({0xD2, 0}), 2, 4), "ROM2");
    station.now += 1;
    EXPECT_EQ(Text(station.Exchange({0xD2, 0}), 2, 3), "DFU");
    EXPECT_EQ(Text(station.Exchange({0xD2, 1}), 3, 4), "DDFU");
}

// The station's raw block walk: start column and row, 30 values a packet.
std::vector<int> ReadFrame(Station& station, int columns, int rows, int& packets,
                           std::vector<std::uint8_t>& lastReply) {
    std::vector<int> values(static_cast<std::size_t>(columns * rows), 0);
    // Two bytes a value and 60 bytes a packet, rounded up: 20 by 20 gives (800 + 59) / 60 = 14.
    packets = (columns * rows * 2 + 59) / 60;
    int row = 0;
    int col = 0;
    for (int j = 0; j < packets; ++j) {
        // Each request names the cell where the previous packet stopped. With 20 columns the first
        // 30 values end in the middle of row 1, so the second packet starts at column 10, row 1.
        lastReply =
            station.Exchange({0xD6, static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(row),
                              static_cast<std::uint8_t>(columns), static_cast<std::uint8_t>(rows)});
        EXPECT_EQ(lastReply[1], 0xD6);
        for (int k = 0; k < 30; ++k) {
            // The low byte comes first, and the cast to 16 bits restores the sign: 0xDB, 0xFF
            // makes 0xFFDB, which is -37. Without the cast it would read as 65499.
            const auto value =
                static_cast<std::int16_t>(lastReply[2 + 2 * k] | (lastReply[3 + 2 * k] << 8));
            values[static_cast<std::size_t>(row * columns + col)] = value;
            // Columns run fastest. After the last cell the inner loop stops early, so the padding
            // of the final packet is not stored; callers can inspect it through lastReply.
            if (++col == columns) {
                col = 0;
                if (++row == rows) {
                    row = 0;
                    break;
                }
            }
        }
    }
    return values;
}

TEST(ControllerRawFrame, TwentyByTwentyFrameInFourteenPackets) {
    Scenario scenario = kovsim::DefaultScenario();
    kovsim::FrameModel model;
    std::vector<int> map(400);
    // Neighbours differ in sign and no two magnitudes are equal, so a shifted, swapped or unsigned
    // value would show. The largest magnitude, 399 * 37 = 14763, still fits the 16-bit values on
    // the wire.
    for (int i = 0; i < 400; ++i)
        map[static_cast<std::size_t>(i)] = (i % 2 == 0 ? 1 : -1) * (i * 37 % 30000);
    model.vecExplicitMap = map;
    scenario.frames["single"] = model;
    Station station(scenario);
    // Test mode 1 goes with the scenario's "single" frame; the acquisition test below enters mode
    // 2 and gets "diff".
    station.Exchange({0xD9, 1, 0});
    EXPECT_EQ(station.Exchange({0xD7, 1})[2], 3);
    int packets = 0;
    std::vector<std::uint8_t> last;
    const auto values = ReadFrame(station, 20, 20, packets, last);
    station.Exchange({0xD7, 0});
    EXPECT_EQ(packets, 14);
    EXPECT_EQ(values, map);
    // The 14th packet carries 400 - 13 * 30 = 10 values; the rest of it is zero.
    for (int k = 10; k < 30; ++k) {
        EXPECT_EQ(last[2 + 2 * k], 0) << "value " << k;
        EXPECT_EQ(last[3 + 2 * k], 0) << "value " << k;
    }
}

// One acquisition as the station makes it: enter the test mode, then [OS_TEST_WAIT] frames,
// of which the last is kept.
class ControllerAcquisition : public ::testing::TestWithParam<int> {};

// The model has to count acquisitions, not frames. With nZeroReads at 1 and three frames per read,
// counting frames would make only the first one zero, and the kept third frame would already hold
// real values.
TEST_P(ControllerAcquisition, ZeroReadsAndUnstableNodesShowInTheFrameKept) {
    const int framesPerRead = GetParam();
    Scenario scenario = kovsim::DefaultScenario();
    kovsim::FrameModel model;
    model.nBase = 1000;
    model.mapRxOffset = {{3, 100}};
    model.mapTxOffset = {{2, -50}};
    // Nodes are numbered row * 20 + column, so this is node 43. The Tx offset of row 2 and the Rx
    // offset of column 3 both apply to it as well, giving 1000 + 100 - 50 + 7 = 1057.
    model.mapNodeOffset = {{2 * 20 + 3, 7}};
    model.vecUnstable = {5};
    model.nUnstableStep = 500;
    model.nZeroReads = 1;
    scenario.frames["diff"] = model;
    Station station(scenario);
    // Entering the test mode again begins a new read, and all the frames fetched until the next
    // entry belong to it. Each pass overwrites values, so only the last frame survives.
    auto acquire = [&] {
        station.Exchange({0xD9, 2, 0});
        std::vector<int> values;
        for (int frame = 0; frame < framesPerRead; ++frame) {
            int packets = 0;
            std::vector<std::uint8_t> last;
            station.Exchange({0xD7, 1});
            values = ReadFrame(station, 20, 20, packets, last);
            station.Exchange({0xD7, 0});
        }
        return values;
    };
    const auto zero = acquire();
    EXPECT_EQ(std::count(zero.begin(), zero.end(), 0), 400);
    const auto second = acquire(); // read 1: odd, the unstable node jumps
    // Read 2 is even, so the unstable node is back at its normal value and this frame can serve
    // for the plain offset checks.
    const auto third = acquire();
    EXPECT_EQ(third[2 * 20 + 3], 1000 + 100 - 50 + 7);
    EXPECT_EQ(third[2 * 20 + 4], 1000 - 50);
    EXPECT_EQ(third[0], 1000);
    // Node 5 lies in row 0, column 5, where no offset applies, so the difference is the unstable
    // step alone. Its neighbour, node 6, must not move.
    EXPECT_EQ(second[5] - third[5], 500);
    EXPECT_EQ(second[6], third[6]);
}

INSTANTIATE_TEST_SUITE_P(FramesPerRead, ControllerAcquisition, ::testing::Values(1, 2, 3));

TEST(ControllerRawFrame, NoiseStaysWithinItsBoundAndIsReproducible) {
    Scenario scenario = kovsim::DefaultScenario();
    // Each call builds a fresh PanelModel from the same scenario. Equal frames across two calls
    // show that the noise sequence starts over with the model, while the two frames within one
    // call must still differ.
    auto frames = [&] {
        kovsim::PanelModel panel(scenario);
        return std::make_pair(panel.NextFrame("single"), panel.NextFrame("single"));
    };
    const auto [first, second] = frames();
    const auto [again, unused] = frames();
    EXPECT_EQ(first, again);
    EXPECT_NE(first, second);
    for (auto value : first) {
        // The default "single" frame is based on 5000, and each node has to stay within 4996 and
        // 5004.
        EXPECT_GE(value, 5000 - 4);
        EXPECT_LE(value, 5000 + 4);
    }
}

TEST(ControllerDrawing, ParametersAreRecordedAndScriptedRepliesAnswered) {
    Scenario scenario = kovsim::DefaultScenario();
    kovsim::DrawingReply touch;
    touch.vecTouches = {{7, 0x1234, 0x0567}, {8, 1, 2}};
    // The script plays in order: the touch reply twice, then the event once, and after that empty
    // replies.
    touch.nRepeat = 2;
    kovsim::DrawingReply event;
    event.event = std::array<int, 3>{2, 3, 4};
    scenario.vecDrawingReplies = {touch, event};
    Station station(scenario);

    EXPECT_EQ(station.Exchange({0xDA})[61], 0); // before the parameters: nothing
    // The request that carries the parameters is itself answered with the first scripted reply, so
    // it uses up one of the two repeats.
    auto first = station.Exchange({0xDA, 5, 1, 75, 76, 77});
    // The bare 0xDA before did not count as a parameter request. The assertion also guards the
    // index on the following line.
    ASSERT_EQ(station.controller.ParamRequests().size(), 1u);
    const auto params = station.controller.ParamRequests()[0];
    EXPECT_EQ(params.nRegions, 5);
    EXPECT_EQ(params.nDirection, 1);
    EXPECT_EQ(params.nInnerTh, 75);
    EXPECT_EQ(params.nFirstTh, 76);
    EXPECT_EQ(params.nLastTh, 77);
    EXPECT_EQ(first[0], 20);
    // Byte 61 holds the number of touches. A touch takes six bytes, the first block starting at
    // byte 1: its identifier is at byte 2, then come two 16-bit values with the low byte first.
    // The second block starts at byte 7, which puts its identifier at byte 8.
    EXPECT_EQ(first[61], 2);
    EXPECT_EQ(first[1], 1);
    EXPECT_EQ(first[2], 7);
    EXPECT_EQ(first[3] | (first[4] << 8), 0x1234);
    EXPECT_EQ(first[5] | (first[6] << 8), 0x0567);
    EXPECT_EQ(first[8], 8);
    EXPECT_EQ(first[62], 0);
    EXPECT_EQ(station.Exchange({0xDA})[61], 2); // repeat 2
    auto shortEvent = station.Exchange({0xDA});
    EXPECT_EQ(shortEvent[61], 0);
    EXPECT_EQ(shortEvent[62], 0x32); // result 3 in the high nibble, region 2 in the low
    EXPECT_EQ(shortEvent[63], 4);
    auto after = station.Exchange({0xDA});
    EXPECT_EQ(after[61], 0);
    EXPECT_EQ(after[62], 0);
    // A first value of 20 is filed under the end requests, unlike the 5 above, which went to the
    // parameter requests.
    station.Exchange({0xDA, 20});
    ASSERT_EQ(station.controller.EndRequests().size(), 1u);
    EXPECT_EQ(station.controller.EndRequests()[0].nRegions, 20);
}

// A table image's data as the station sends it: SET_DEVICE, erase, address, packets.
void SendTable(Station& station, int device, std::uint32_t address,
               const std::vector<std::uint8_t>& data) {
    // The device chosen here applies to the erase, address and packets that follow, so it has to
    // be sent first.
    EXPECT_EQ(station.Exchange({0xB4, static_cast<std::uint8_t>(device)}).size(), 64u);
    auto erase = station.Exchange({0xB6, 6, 25});
    EXPECT_EQ(erase[1], 0xB6);
    EXPECT_EQ(erase[2], 1);
    // Rounded up to packets of 60 data bytes: 121 bytes need three, the last carrying a single
    // byte. The exact byte count travels separately, so the receiver can tell data from padding.
    const auto packets = static_cast<std::uint16_t>((data.size() + 59) / 60);
    const auto count = static_cast<std::uint32_t>(data.size());
    auto setAddr = station.Exchange(
        {0xB7, static_cast<std::uint8_t>(packets & 0xFF), static_cast<std::uint8_t>(packets >> 8),
         static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
         static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24),
         static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
         static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)});
    EXPECT_EQ(setAddr[1], 0xB7);
    EXPECT_EQ(setAddr[2], 1);
    for (std::uint16_t k = 0; k < packets; ++k) {
        // The packet number takes two bytes, low byte first, and the data follow from index 3. A
        // full packet is 3 + 60 = 63 bytes, all that fits behind the report number; a short one is
        // padded with zeros by Write.
        std::vector<std::uint8_t> request{0xB9, static_cast<std::uint8_t>(k & 0xFF),
                                          static_cast<std::uint8_t>(k >> 8)};
        for (std::size_t i = 60u * k; i < data.size() && i < 60u * k + 60; ++i)
            request.push_back(data[i]);
        auto ack = station.Exchange(request);
        EXPECT_EQ(ack[1], 0xB9);
        EXPECT_EQ(ack[2], 1);
    }
}

TEST(ControllerFlash, TableUpdateKeepsTheBytesAndRestartsWithNewVersions) {
    Scenario scenario = kovsim::DefaultScenario();
    scenario.nDfuEnterMs = 0;
    kovsim::Versions after = scenario.versions;
    after.byVerEx =
        std::array<std::uint8_t, 14>{'K', 'T', 'C', 20, 0, 0, 0x12, 0x34, 2, 2, 0, 1, 0, 3};
    scenario.versionsAfter = after;
    Station station(scenario);
    // 121 bytes spill one byte into a third packet and 60 fill exactly one, so both the padded and
    // the full last packet are covered.
    std::vector<std::uint8_t> first(121);
    std::vector<std::uint8_t> second(60);
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<std::uint8_t>(200 - i);

    EXPECT_TRUE(station.Write({0xC0}));
    EXPECT_EQ(Text(station.Exchange({0xD2, 0}), 2, 3), "DFU");
    SendTable(station, 0, 0x1000, first);
    SendTable(station, 1, 0x20, second);
    EXPECT_TRUE(station.Write({0xB2, 1, 82}));
    EXPECT_TRUE(station.Write({0xA2})); // the slave restarts alone
    EXPECT_EQ(station.controller.TakeBusAction(station.now).kind, kovsim::BusAction::Kind::None);
    // The preceding 0xB2 decides whom 0xA2 restarts. With index 1 the bus saw nothing; with index
    // 0 the controller itself leaves and comes back.
    EXPECT_TRUE(station.Write({0xB2, 0, 82}));
    EXPECT_TRUE(station.Write({0xA2}));
    const auto action = station.controller.TakeBusAction(station.now);
    EXPECT_EQ(action.kind, kovsim::BusAction::Kind::Rejoin);
    EXPECT_EQ(action.nBackAfterMs, 300);

    // Span returns the bytes of one device and stores the address of the first of them in lowest.
    // The two devices keep separate contents.
    std::uint32_t lowest = 0;
    EXPECT_EQ(station.controller.Flash().Span(0, lowest), first);
    EXPECT_EQ(lowest, 0x1000u);
    EXPECT_EQ(station.controller.Flash().Span(1, lowest), second);

    station.controller.Restart();
    EXPECT_EQ(Text(station.Exchange({0xD2, 0}), 2, 4), "ROM2");
    // The version bytes start at reply byte 12, so byte 21 is entry 9 of the new byVerEx.
    EXPECT_EQ(station.Exchange({0xDC, 0})[21], 2);
}

// SET_ADDR of a table: its acknowledgement byte [2].
int SetAddress(Station& station, std::uint32_t address, std::uint32_t count) {
    // The sum is made in 64 bits because 0xFFFFFFFF + 59 would wrap in 32. That count gives
    // 71582789 packets, of which the 16-bit field keeps the low part, 17477; the byte count is
    // still sent whole.
    const auto packets = static_cast<std::uint16_t>((std::uint64_t{count} + 59) / 60);
    return station.Exchange(
        {0xB7, static_cast<std::uint8_t>(packets & 0xFF), static_cast<std::uint8_t>(packets >> 8),
         static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
         static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24),
         static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
         static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)})[2];
}

// A table that reaches past the flash (also one that wraps the 32-bit address space) is
// refused and its packets land nowhere; one that ends exactly at the flash's end is kept.
TEST(ControllerFlash, TableReachingPastTheFlashSizeIsRefused) {
    Scenario scenario = kovsim::DefaultScenario();
    scenario.nFlashBytes = 0x10000;
    Station station(scenario);
    EXPECT_TRUE(station.Write({0xC0}));
    ASSERT_EQ(Text(station.Exchange({0xD2, 0}), 2, 3), "DFU");
    EXPECT_EQ(station.Exchange({0xB4, 0})[2], 1);

    struct Case {
        std::uint32_t address;
        std::uint32_t count;
    };
    // In the first case 0xFFFFFFC4 + 120 wraps to 60 in 32 bits and would look as if it fitted.
    // The second starts right at the end, the third ends at 0x10001, one byte too far, and the
    // fourth is too long from address 0.
    for (const Case c :
         {Case{0xFFFFFFC4u, 120}, Case{0x10000, 1}, Case{0xFFC5, 60}, Case{0, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(SetAddress(station, c.address, c.count), 0);
        std::vector<std::uint8_t> packet{0xB9, 0, 0};
        packet.resize(63, 0x42);
        EXPECT_EQ(station.Exchange(packet)[2], 1) << "a packet without a table is ignored";
        EXPECT_TRUE(station.controller.Flash().Empty());
    }
    // 0xFFC4 + 60 is exactly 0x10000, the flash size, so the last byte lands on the last address.
    EXPECT_EQ(SetAddress(station, 0xFFC4, 60), 1);
    std::vector<std::uint8_t> packet{0xB9, 0, 0};
    packet.resize(63, 0x42);
    EXPECT_EQ(station.Exchange(packet)[2], 1);
    std::uint32_t lowest = 0;
    EXPECT_EQ(station.controller.Flash().Span(0, lowest), std::vector<std::uint8_t>(60, 0x42));
    EXPECT_EQ(lowest, 0xFFC4u);
}

// Adds up request bytes from to to, both included, and stores the low byte of the sum at index 62,
// the last byte of the report. Sixty bytes of 0x33 add up to 3060, or 0xBF4, so 0xF4 is stored.
std::vector<std::uint8_t> WithSum(std::vector<std::uint8_t> request, std::size_t from,
                                  std::size_t to) {
    request.resize(63, 0);
    unsigned sum = 0;
    for (std::size_t i = from; i <= to; ++i)
        sum += request[i];
    request[62] = static_cast<std::uint8_t>(sum);
    return request;
}

TEST(ControllerFlash, LegacyUpdateAcknowledgesAndRejoinsAfterTheLastPacket) {
    Scenario scenario = kovsim::DefaultScenario();
    scenario.bStartInDfu = true;
    Station station(scenario);
    std::vector<std::uint8_t> image(130);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i ^ 0x5A);

    // Acknowledgements of this older command set carry 238 in byte 1 and the command in byte 2,
    // here 195 for 0xC3. The size command differs: its code is 194, and the size comes back at the
    // position where it was sent.
    auto erase = station.Exchange({0xC3, 0});
    EXPECT_EQ(erase[1], 238);
    EXPECT_EQ(erase[2], 195);
    auto size = station.Exchange({0xC1, 0, 0, 0, 0, 130});
    EXPECT_EQ(size[1], 194);
    EXPECT_EQ(size[6], 130);
    // Each of the three commands carries 32 bytes at indexes 2 to 33. The sum still runs to 61,
    // since the padding adds nothing to it.
    for (std::uint8_t code : {0xE0, 0xE1, 0xE2}) {
        std::vector<std::uint8_t> request{code, 0};
        for (int i = 0; i < 32; ++i)
            request.push_back(static_cast<std::uint8_t>(i + code));
        auto ack = station.Exchange(WithSum(request, 2, 61));
        EXPECT_EQ(ack[1], 238);
        EXPECT_EQ(ack[2], code);
        EXPECT_EQ(ack[3], 1) << "command " << int(code);
    }
    // The 130 bytes go out as 60, 60 and 10. The second request byte gives the length, and the sum
    // covers just those data bytes, so the last packet is summed over indexes 2 to 11.
    for (std::size_t sent = 0; sent < image.size(); sent += 60) {
        const std::size_t n = std::min<std::size_t>(60, image.size() - sent);
        std::vector<std::uint8_t> request{0xC5, static_cast<std::uint8_t>(n)};
        request.insert(request.end(), image.begin() + static_cast<std::ptrdiff_t>(sent),
                       image.begin() + static_cast<std::ptrdiff_t>(sent + n));
        auto ack = station.Exchange(WithSum(request, 2, 1 + n));
        EXPECT_EQ(ack[1], 238);
        EXPECT_EQ(ack[2], 197);
        EXPECT_EQ(ack[3], 1);
    }
    // The last acknowledgement has been read: the controller restarts, now with firmware.
    EXPECT_EQ(station.controller.TakeBusAction(station.now).kind, kovsim::BusAction::Kind::Rejoin);
    std::uint32_t lowest = 0;
    EXPECT_EQ(station.controller.Flash().Span(0, lowest), image);
    // Although the scenario starts in the boot loader, the complete image makes the restart come
    // up in firmware. No 0xA2 was needed, unlike in the table update.
    station.controller.Restart();
    EXPECT_EQ(Text(station.Exchange({0xD2, 0}), 2, 4), "ROM2");
}

TEST(ControllerFlash, BadChecksumIsRefused) {
    Station station(kovsim::DefaultScenario());
    // The data bytes 10 and 20 add up to 30, while the sum byte at index 62 is only padding and
    // therefore 0.
    auto ack = station.Exchange({0xC5, 2, 10, 20, /*sum*/ 0});
    EXPECT_EQ(ack[1], 238);
    EXPECT_EQ(ack[3], 0);
}

TEST(ControllerFlash, LegacyPacketPastTheFlashSizeIsRefused) {
    Scenario scenario = kovsim::DefaultScenario();
    scenario.bStartInDfu = true;
    scenario.nFlashBytes = 100;
    Station station(scenario);
    EXPECT_EQ(station.Exchange({0xC3, 0})[2], 195);
    // Announcing 120 bytes for a flash of 100 is still answered; the refusal comes with the packet
    // that crosses the end.
    EXPECT_EQ(station.Exchange({0xC1, 0, 0, 0, 0, 120})[1], 194);
    std::vector<std::uint8_t> request{0xC5, 60};
    request.resize(62, 0x33);
    EXPECT_EQ(station.Exchange(WithSum(request, 2, 61))[3], 1);
    EXPECT_EQ(station.Exchange(WithSum(request, 2, 61))[3], 0) << "bytes 60..119 of 100";
    // The refused packet is dropped whole: even the 40 bytes that would have fitted are not
    // stored.
    std::uint32_t lowest = 0;
    EXPECT_EQ(station.controller.Flash().Span(0, lowest).size(), 60u);
}

// A link planted at the name a dump's temporary file once had never redirects the dump.
TEST(FlashDump, PlantedLinkAtTheTemporaryNameIsNeverFollowed) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char folderTemplate[] = "/tmp/kovsim-dump-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string victim = folder + "/victim.bin";
    const std::string dump = folder + "/flash.bin";
    { std::ofstream(victim, std::ios::binary) << "precious"; }
    // The dump writes two files, the data and its map, so a link waits at the temporary name of
    // each.
    for (const std::string& name : {dump + ".tmp", dump + ".map.tmp"})
        ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0);

    kovsim::FlashMemory flash;
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4};
    flash.Write(0, 0x100, bytes.data(), bytes.size());
    std::string error;
    ASSERT_TRUE(flash.Dump(dump, error)) << error;

    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(victim), "precious");
    EXPECT_EQ(read(dump), std::string("\x01\x02\x03\x04", 4));
    // The data file starts directly with the first written byte, without filling for the 0x100
    // bytes below it. The address is kept only in the map.
    EXPECT_EQ(read(dump + ".map"), "device 0 address 0x00000100 length 4\n");
    std::filesystem::remove_all(folder);
}

// One command to be refused, with a request that fits it. The name becomes part of the test's
// name, so it has to be unique and made of letters, digits and underscores. The success byte is 2
// for the table commands and 3 for the older ones, whose byte 2 repeats the command.
struct FailCase {
    const char* name;
    std::uint8_t command;
    std::vector<std::uint8_t> request;
    std::size_t okByte; // reply byte that carries 1 for success
};

class ControllerFlashFail : public ::testing::TestWithParam<FailCase> {};

TEST_P(ControllerFlashFail, RefusesTheGivenNumberOfTimesThenAcknowledges) {
    const FailCase& c = GetParam();
    Scenario scenario = kovsim::DefaultScenario();
    scenario.vecFlashFail = {{c.command, 2}};
    Station station(scenario);
    auto request = c.request;
    // The older commands need a valid sum, or the third attempt would be refused for the checksum.
    // The table commands 0xB6, 0xB7 and 0xB9 are sent without one.
    if (c.command >= 0xE0)
        request = WithSum(request, 2, 61);
    else if (c.command == 0xC5)
        request = WithSum(request, 2, 1 + request[1]);
    EXPECT_EQ(station.Exchange(request)[c.okByte], 0);
    EXPECT_EQ(station.Exchange(request)[c.okByte], 0);
    // The two scripted refusals are used up. The packet case succeeds here although no address was
    // set, because a packet without a table is acknowledged and ignored.
    EXPECT_EQ(station.Exchange(request)[c.okByte], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ControllerFlashFail,
    ::testing::Values(FailCase{"erase", 0xB6, {0xB6, 6, 1}, 2},
                      FailCase{"set_addr", 0xB7, {0xB7, 1, 0, 0, 0, 0, 0, 10, 0, 0, 0}, 2},
                      FailCase{"write", 0xB9, {0xB9, 0, 0, 1, 2, 3}, 2},
                      FailCase{"erase_flash", 0xC3, {0xC3, 0}, 3},
                      FailCase{"xfer", 0xC5, {0xC5, 1, 9, 0}, 3},
                      FailCase{"crc_l", 0xE0, {0xE0, 0, 1, 2, 3}, 3}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ControllerFlash, RefusedDfuEntryKeepsTheFirmwareRunning) {
    Scenario scenario = kovsim::DefaultScenario();
    scenario.nDfuEnterMs = 0;
    scenario.vecFlashFail = {{0xC0, 1}};
    Station station(scenario);
    // This refusal shows at the write itself, not in a reply byte, so Write is used instead of
    // Exchange. It uses up the single scripted failure, and the second attempt gets through.
    EXPECT_FALSE(station.Write({0xC0}));
    EXPECT_EQ(Text(station.Exchange({0xD2, 0}), 2, 4), "ROM2");
    EXPECT_TRUE(station.Write({0xC0}));
    EXPECT_EQ(Text(station.Exchange({0xD2, 0}), 2, 3), "DFU");
}

TEST(ControllerFaults, RefusedAndGarbageReadsAndUnplug) {
    Scenario scenario = kovsim::DefaultScenario();
    scenario.nReadFailEvery = 3;
    scenario.nGarbageEvery = 4;
    scenario.nUnplugAfter = 5;
    scenario.nReplugMs = 700;
    Station station(scenario);
    int refused = 0;
    int differing = 0;
    for (int i = 1; i <= 12; ++i) {
        station.Write({0xD0});
        // Called directly so that a refusal stays distinct from a reply. Reads 3, 6, 9 and 12 are
        // refused, which makes the four counted at the end.
        auto reply = station.controller.GetFeature(20, 64, station.now);
        if (!reply) {
            ++refused;
            EXPECT_EQ(i % 3, 0);
            continue;
        }
        // Nonsense content still comes as report 20: the HID layer frames it, and a
        // report of another identifier would reach the station as a refused read.
        EXPECT_EQ((*reply)[0], 20) << "read " << i;
        // A proper answer to 0xD0 repeats the command in byte 1 and has 'K' in byte 2, so a
        // mismatch in either marks nonsense.
        if ((*reply)[2] != 'K' || (*reply)[1] != 0xD0)
            ++differing;
        if (i == 5) {
            const auto action = station.controller.TakeBusAction(station.now);
            EXPECT_EQ(action.kind, kovsim::BusAction::Kind::Unplug);
            EXPECT_EQ(action.nBackAfterMs, 700);
        }
    }
    EXPECT_EQ(refused, 4);
    EXPECT_GE(differing, 1); // reads 4 and 8 (12 is refused first)
    // Taking the action after read 5 cleared it, and the seven further reads did not raise
    // another.
    EXPECT_EQ(station.controller.TakeBusAction(station.now).kind, kovsim::BusAction::Kind::None);
}

// A flaky patch: the reads after the third are refused four times in a row, then answered.
TEST(ControllerFaults, ReadsRefusedInARowThenAnsweredAgain) {
    Scenario scenario = kovsim::DefaultScenario();
    scenario.nReadFailAfter = 3;
    scenario.nReadFailCount = 4;
    Station station(scenario);
    std::string answered;
    for (int i = 1; i <= 10; ++i) {
        station.Write({0xD0});
        // A string keeps the order of the outcomes, so the comparison shows where the refusals
        // fall and not just how many there were.
        answered += station.controller.GetFeature(20, 64, station.now) ? 'y' : 'n';
    }
    EXPECT_EQ(answered, "yyynnnnyyy");
}

TEST(ControllerBus, ReportOtherThanTwentyIsRefused) {
    Station station(kovsim::DefaultScenario());
    // 0xD0 is a valid request, so the report number 21 alone causes the refusal, and the read with
    // that number has to fail as well.
    std::uint8_t report[64] = {21, 0xD0};
    EXPECT_FALSE(station.controller.SetFeature(report, sizeof report, station.now));
    EXPECT_FALSE(station.controller.GetFeature(21, 64, station.now).has_value());
}

} // namespace
