// The bridge model byte by byte: resynchronisation and noise frames.
#include "dongle.h"

#include <gtest/gtest.h>

namespace {

// Data goes in unescaped between the four opening bytes and the closing 0xFF 0x04, so an empty
// list gives a six-byte frame.
std::vector<std::uint8_t> Frame(std::uint8_t command, std::vector<std::uint8_t> data) {
    std::vector<std::uint8_t> frame{0xFF, 0x01, 0x31, command};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(0xFF);
    frame.push_back(0x04);
    return frame;
}

TEST(DongleModel, FramesSplitAcrossWritesAndGarbageBetweenThem) {
    kovsim::Scenario scenario = kovsim::DefaultScenario();
    kovsim::DongleModel dongle(scenario, nullptr);
    auto query = Frame(0x47, {4, 0, 1, 0});
    std::vector<std::uint8_t> bytes{0x00, 0x13, 0xFF, 0x07}; // noise before the frame
    bytes.insert(bytes.end(), query.begin(), query.end());
    // Five bytes are the four of noise plus the query's own 0xFF, so the model has to keep that
    // byte until 0x01 arrives in the next call.
    auto first = dongle.Feed(bytes.data(), 5);
    EXPECT_TRUE(first.empty());
    auto rest = dongle.Feed(bytes.data() + 5, bytes.size() - 5);
    // The reply carries the default panel's 20 by 20 as two 16-bit numbers, low byte first.
    EXPECT_EQ(rest, kovsim::DongleModel::ReplyFrame(0, {20, 0, 20, 0}));
}

TEST(DongleModel, RawFrameIsTwoBytesPerNodeHighFirst) {
    kovsim::Scenario scenario = kovsim::DefaultScenario();
    kovsim::DongleModel dongle(scenario, nullptr);
    auto config = Frame(0xE8, {5, 0, 0, 0, 1});
    EXPECT_EQ(dongle.Feed(config.data(), config.size()), kovsim::DongleModel::AckFrame());
    auto request = Frame(0x20, {});
    const auto frame = dongle.Feed(request.data(), request.size());
    // Two opening bytes, 20 * 20 nodes of two bytes each, two closing bytes; the closing 0xFF is
    // therefore at index 802.
    ASSERT_EQ(frame.size(), 2u + 800u + 2u);
    EXPECT_EQ(frame[0], 0xFF);
    EXPECT_EQ(frame[1], 0x02);
    // The cast to 16 bits brings back the sign of negative nodes, which the plain int from the
    // shift would lose.
    const int first = static_cast<std::int16_t>((frame[2] << 8) | frame[3]);
    EXPECT_NEAR(first, 5000, 4);
    EXPECT_EQ(frame[802], 0xFF);
}

TEST(DongleModel, NoiseFramesComeBeforeRealFramesAndEndClean) {
    kovsim::Scenario scenario = kovsim::DefaultScenario();
    scenario.bDongleNoise = true;
    kovsim::DongleModel dongle(scenario, nullptr);
    auto stop = Frame(0x2F, {});
    const auto out = dongle.Feed(stop.data(), stop.size());
    const auto ack = kovsim::DongleModel::AckFrame();
    // Must be fatal: the checks below index backwards from the end and need at least one byte
    // ahead of the acknowledgement.
    ASSERT_GT(out.size(), ack.size());
    EXPECT_TRUE(std::equal(ack.begin(), ack.end(), out.end() - static_cast<long>(ack.size())));
    for (std::uint8_t type : {0x09, 0xDB, 0xE4}) {
        bool found = false;
        for (std::size_t i = 0; i + 1 < out.size(); ++i)
            found = found || (out[i] == 0xFF && out[i + 1] == type);
        EXPECT_TRUE(found) << int(type);
    }
    // The byte before the real frame's 0xFF is not one a noise frame could swallow it with.
    EXPECT_NE(out[out.size() - ack.size() - 1], 0xFF);
}

// A restart produces no reply bytes, only a flag, and TakeRestart clears that flag as it reads it.
TEST(DongleModel, RestartIsReportedOnce) {
    kovsim::DongleModel dongle(kovsim::DefaultScenario(), nullptr);
    auto restart = Frame(0xC8, {});
    EXPECT_TRUE(dongle.Feed(restart.data(), restart.size()).empty());
    EXPECT_TRUE(dongle.TakeRestart());
    EXPECT_FALSE(dongle.TakeRestart());
}

} // namespace
