// The bridge frame parser over byte sequences: each case is fed whole and byte by byte,
// which must give the same frame values, reply and ring markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "link/serial/bridge_parser.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Fill value of the node map before a run. Frame values are signed 16-bit numbers, so none that
// the parser stores can equal it, and a node that still holds it was not written.
constexpr std::int32_t kUntouched = 0x5A5A5A5A;

// One row of the table. Rows leave out the trailing fields they do not need: the reply is then not
// compared, and a short or empty frame list checks just the nodes it names. The markers are
// compared in full, so an empty list demands that no marker comes out.
struct ParseCase {
    std::string name;
    int nodes;         // X*Y, -1 for a grid that does not fit
    bool replyPending; // a query waits for its reply
    Bytes bytes;
    std::vector<std::uint32_t> markers;
    std::vector<std::int32_t> frame; // expected first values of the frame
    int replyLength = -1;            // expected data count of the reply (-1: not checked)
    // Compared only when replyLength is set too; a status given alone would be ignored.
    int replyStatus = -1;
    Bytes replyData;
};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A 2 x 2 frame: 1, -2 (FF FE), 32767, -32768.
const Bytes kFrame2x2 = {0xFF, 0x02, 0x00, 0x01, 0xFF, 0xFE, 0x7F, 0xFF, 0x80, 0x00, 0xFF, 0x04};
const std::vector<std::int32_t> kFrame2x2Values = {1, -2, 32767, -32768};
// The 0xFF inside the text does not end it, since 'i' and not 0x04 follows. The garbage holds no
// 0xFF, the byte that opens the frames in these cases.
const Bytes kNoise = {0xFF, 0x09, 0x12, 0x34, 0xFF, 0x04,                      // value
                      0xFF, 0xDB, 'b',  'r',  0xFF, 'i',  'd', 'g', 'e', 0x04, // text
                      0xFF, 0xE4, 0x00, 0xFF, 0xEF, 0x00,                      // ignored
                      0x55, 0xAA, 0x13, 0x00};                                 // garbage
const Bytes kAck = {0xFF, 0x01, 0xFF, 0x04};

// The two frame kinds differ in byte order. Raw values come high byte first: FF FE is -2. A
// reply's length and status come low byte first: 34 12 is status 0x1234. The length counts the two
// status bytes, so 06 00 announces four data bytes and 02 00 none, with the trailer right after
// the status.
std::vector<ParseCase> Cases() {
    // Where kAck follows a dropped or broken frame, its marker shows that the parser has found its
    // way back to a frame start. The dropped lengths sit just outside the limits: 01 00 is 1, less
    // than the status needs, and 03 04 is 1027, one more than the 1024 data bytes plus status that
    // a reply may carry.
    return {
        {"RawFrameSignedValues", 4, false, kFrame2x2, {kRingRawFrame}, kFrame2x2Values},
        {"ReplyLength6CarriesFourDataBytes",
         4,
         true,
         {0xFF, 0x03, 0x06, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0xFF, 0x04},
         {kRingReply},
         {},
         4,
         0,
         {0x11, 0x22, 0x33, 0x44}},
        {"ReplyLength2GoesStraightToTrailer",
         4,
         true,
         {0xFF, 0x03, 0x02, 0x00, 0x34, 0x12, 0xFF, 0x04},
         {kRingReply},
         {},
         0,
         0x1234,
         {}},
        {"ReplyStatusNoAnswer",
         4,
         true,
         {0xFF, 0x03, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0x04},
         {kRingReply},
         {},
         0,
         0xFFFF,
         {}},
        {"ReplyStatusNoAnswerWithData",
         4,
         true,
         {0xFF, 0x03, 0x06, 0x00, 0xFF, 0xFF, 1, 2, 3, 4, 0xFF, 0x04},
         {kRingReply},
         {},
         4,
         0xFFFF,
         {1, 2, 3, 4}},
        {"GarbageBeforeFrameSkipped",
         4,
         false,
         Concat({{0x12, 0x34, 0x00, 0x04, 0x31, 0xFE}, kFrame2x2}),
         {kRingRawFrame},
         kFrame2x2Values},
        {"AckFrame", 4, false, kAck, {kRingAck}},
        {"NoiseFramesBetweenFrames",
         4,
         true,
         Concat({kNoise,
                 kAck,
                 kNoise,
                 kFrame2x2,
                 kNoise,
                 {0xFF, 0x03, 0x03, 0x00, 0x00, 0x00, 0x7E, 0xFF, 0x04},
                 kNoise}),
         {kRingAck, kRingRawFrame, kRingReply},
         kFrame2x2Values,
         1,
         0,
         {0x7E}},
        // The cut frame's remaining positions take the next frame's first bytes; its
        // trailer check fails, so it gives no marker, and the frame after comes out whole.
        {"RawFrameCutShortThenWholeFrame",
         4,
         false,
         Concat({{0xFF, 0x02, 0x00, 0x05, 0x00, 0x06},
                 {0xFF, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0xFF, 0x04},
                 {0xFF, 0x02, 0x00, 0x0A, 0x00, 0x0B, 0x00, 0x0C, 0x00, 0x0D, 0xFF, 0x04}}),
         {kRingRawFrame},
         {10, 11, 12, 13}},
        {"RawFrameBadTrailerNoMarker",
         4,
         false,
         {0xFF, 0x02, 0, 1, 0, 2, 0, 3, 0, 4, 0x00, 0x04},
         {},
         {1, 2, 3, 4}},
        {"RawFrameAnyLastByte",
         4,
         false,
         {0xFF, 0x02, 0, 1, 0, 2, 0, 3, 0, 4, 0xFF, 0x99},
         {kRingRawFrame},
         {1, 2, 3, 4}},
        {"TwoFramesLastWins",
         4,
         false,
         Concat({kFrame2x2, {0xFF, 0x02, 0, 9, 0, 8, 0, 7, 0, 6, 0xFF, 0x04}}),
         {kRingRawFrame, kRingRawFrame},
         {9, 8, 7, 6}},
        {"EmptyGridFrameIsHeaderAndTrailer", 0, false, {0xFF, 0x02, 0xFF, 0x04}, {kRingRawFrame}},
        {"GridTooLargeRawFrameNotAFrame", -1, false, kFrame2x2, {}},
        {"ReplyWithoutQueryDropped",
         4,
         false,
         {0xFF, 0x03, 0x02, 0x00, 0x00, 0x00, 0xFF, 0x04},
         {}},
        {"ReplyLengthBelowTwoDropped",
         4,
         true,
         Concat({{0xFF, 0x03, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x04}, kAck}),
         {kRingAck}},
        {"ReplyLengthAboveMaximumDropped",
         4,
         true,
         Concat({{0xFF, 0x03, 0x03, 0x04, 0x00, 0x00, 0xFF, 0x04}, kAck}),
         {kRingAck}},
        {"ReplyWithoutTrailerNoMarker", 4, true, {0xFF, 0x03, 0x02, 0x00, 0, 0, 0xFF, 0x05}, {}},
        {"AckWithWrongTrailerNoMarker", 4, false, {0xFF, 0x01, 0xFF, 0x05, 0xFF, 0x01, 0x00}, {}},
        {"UnknownTypeIsNotAFrame", 4, false, Concat({{0xFF, 0x7A}, kAck}), {kRingAck}},
        // The byte that breaks a frame is consumed, even when it is 0xFF.
        {"BreakingByteConsumed", 4, false, Concat({{0xFF, 0xFF}, {0x01, 0xFF, 0x04}}), {}},
        {"ValueFrameSwallowsByteAfterItsFF",
         4,
         false,
         Concat({{0xFF, 0x09, 0xFF, 0x01, 0xFF, 0xFF}, kAck}),
         {kRingAck}},
        {"TextFrameSkipsFFUntil04",
         4,
         false,
         Concat({{0xFF, 0xDB, 0xFF, 0x01, 0xFF, 0x02, 0xFF, 0x04}, kAck}),
         {kRingAck}},
    };
}

// Everything one parser run touches. The state and the markers outlive a Feed call, so a second
// Feed continues the same byte stream and adds to the same marker list.
struct ParseRun {
    std::unique_ptr<NodeMap> frame = std::make_unique<NodeMap>();
    std::unique_ptr<LinkContext> link = std::make_unique<LinkContext>();
    BridgeReply reply;
    BridgeParserState state;
    std::vector<std::uint32_t> markers;

    // Has to happen before the first byte is parsed, or the check past the grid would have nothing
    // to compare with.
    explicit ParseRun() { frame->fill(kUntouched); }

    // Cuts the case's bytes into pieces of chunk bytes, the last one shorter: 8 bytes with chunk 3
    // go in as 3, 3 and 2. The parser state is carried from piece to piece. chunk must not be 0,
    // as the loop would then never advance.
    void Feed(const ParseCase& c, std::size_t chunk) {
        // A null reply target tells the parser that no query is waiting, which is how the
        // dropped-reply case is set up.
        const BridgeParseTargets targets{frame.get(), c.nodes, c.replyPending ? &reply : nullptr,
                                         link.get()};
        for (std::size_t at = 0; at < c.bytes.size(); at += chunk) {
            const std::size_t n = std::min(chunk, c.bytes.size() - at);
            ParseBridgeChunk(state, c.bytes.data() + at, n, targets);
        }
        std::uint32_t word = 0;
        // Drained once after the last piece, so the list shows the order of the markers over the
        // whole input.
        while (TakeRingWord(*link, word))
            markers.push_back(word);
    }
};

class BridgeParserTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BridgeParserTable, WholeAndByteByByte) {
    const ParseCase& c = GetParam();
    // Besides the whole input and single bytes, pieces of 3 cut at other places: in kFrame2x2 the
    // first piece is FF 02 00 and ends between the two halves of the first value.
    for (const std::size_t chunk : {c.bytes.size(), std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        // A new run for each chunk size, so that no state, marker or node value of one pass can
        // make the next one succeed.
        ParseRun run;
        // A case without bytes would give a chunk of 0, which Feed must not get.
        run.Feed(c, std::max<std::size_t>(chunk, 1));
        EXPECT_EQ(run.markers, c.markers);
        for (std::size_t i = 0; i < c.frame.size(); ++i)
            EXPECT_EQ((*run.frame)[i], c.frame[i]) << "node " << i;
        // Nothing past the grid is written.
        const std::size_t used = c.nodes > 0 ? static_cast<std::size_t>(c.nodes) : 0;
        // A grid of 0 or -1 makes this start at node 0, so the whole map must be untouched. ASSERT
        // stops at the first wrong node instead of reporting thousands of them.
        for (std::size_t i = used; i < run.frame->size(); ++i)
            ASSERT_EQ((*run.frame)[i], kUntouched) << "node " << i;
        if (c.replyLength >= 0) {
            EXPECT_EQ(run.reply.wLength, c.replyLength);
            EXPECT_EQ(run.reply.wStatus, c.replyStatus);
            // Compares as many bytes as replyData lists; with an empty list it passes whatever the
            // buffer holds, and the length check above carries the case.
            EXPECT_TRUE(
                std::equal(c.replyData.begin(), c.replyData.end(), run.reply.byData.begin()));
        }
        // Position 0 means that the parser is between frames. A new case must therefore end with a
        // finished or dropped frame, not in the middle of one.
        EXPECT_EQ(run.state.nPos, 0) << "every case ends at a frame boundary";
    }
}

// The case name becomes part of the GoogleTest name, so it must be unique in the table and consist
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Frames, BridgeParserTable, ::testing::ValuesIn(Cases()),
                         [](const auto& testInfo) { return testInfo.param.name; });

TEST(BridgeParser, NodeCounterRestartsAfterFrameCutShort) {
    // A restart of the byte stream (a re-opened port) leaves k mid-frame; the next raw
    // frame starts again at node 0.
    ParseRun run;
    ParseCase cut{"", 4, false, {0xFF, 0x02, 0x00, 0x05, 0x00, 0x06}, {}, {}};
    run.Feed(cut, 64);
    // The values 5 and 6 were stored in nodes 0 and 1, and the cut came before the third.
    EXPECT_EQ(run.state.nNode, 2);
    // Only the position is reset and nNode stays at 2. If the next header did not reset the
    // counter itself, the value 1 would land in node 2.
    run.state.nPos = 0;
    run.Feed(ParseCase{"", 4, false, kFrame2x2, {}, {}}, 64);
    // The cut frame gave no marker, so the single one belongs to the second frame.
    EXPECT_EQ(run.markers, std::vector<std::uint32_t>{kRingRawFrame});
    EXPECT_TRUE(std::equal(kFrame2x2Values.begin(), kFrame2x2Values.end(), run.frame->begin()));
}

TEST(BridgeParser, ReplyLengthAtMaximumFillsAllDataBytes) {
    Bytes bytes = {0xFF, 0x03, 0x02, 0x04, 0x00, 0x00}; // 1026 = 1024 data bytes
    // Byte i holds i modulo 256, so 0xFF turns up four times within the data and must be taken as
    // data, not as a header or trailer.
    for (int i = 0; i < kBridgeReplyDataSize; ++i)
        bytes.push_back(static_cast<std::uint8_t>(i));
    bytes.insert(bytes.end(), {0xFF, 0x04});
    ParseRun run;
    // 6 + 1024 + 2 = 1032 bytes in pieces of 100: ten full pieces and one of 32, so the data is
    // spread over many calls.
    run.Feed(ParseCase{"", 4, true, bytes, {}, {}}, 100);
    EXPECT_EQ(run.markers, std::vector<std::uint32_t>{kRingReply});
    EXPECT_EQ(run.reply.wLength, kBridgeReplyDataSize);
    EXPECT_EQ(run.reply.byData[1023], 1023 & 0xFF);
}

// Equal indices mean an empty ring, here with both on the last slot. The first word goes into that
// slot and the second into slot 0, which leaves the write index at 1. Both must come back in the
// order they were pushed.
TEST(BridgeRing, WrapsAtItsSizeAndClears) {
    auto link = std::make_unique<LinkContext>();
    link->nRingWrite = kRingWords - 1;
    link->nRingRead = kRingWords - 1;
    PushRingWord(*link, 1);
    PushRingWord(*link, 2);
    EXPECT_EQ(link->nRingWrite, 1);
    std::uint32_t word = 0;
    ASSERT_TRUE(TakeRingWord(*link, word));
    EXPECT_EQ(word, 1u);
    ASSERT_TRUE(TakeRingWord(*link, word));
    EXPECT_EQ(word, 2u);
    EXPECT_FALSE(TakeRingWord(*link, word));
    ClearRing(*link);
    EXPECT_EQ(link->nRingWrite, 0);
    EXPECT_EQ(link->nRingRead, 0);
    // Clearing also zeroes the stored words, not just the two indices.
    EXPECT_TRUE(std::all_of(link->dwRing.begin(), link->dwRing.end(),
                            [](std::uint32_t w) { return w == 0; }));
}

// Five whole turns plus 3 comes down to slot 3: the word is stored there and the write index moves
// on to 4. The negative read index is present during the push, which must cope with it.
TEST(BridgeRing, IndicesOutsideTheRingAreTakenModulo) {
    auto link = std::make_unique<LinkContext>();
    link->nRingWrite = 5 * kRingWords + 3;
    link->nRingRead = -1;
    PushRingWord(*link, 7);
    EXPECT_EQ(link->nRingWrite, 4);
    EXPECT_EQ(link->dwRing[3], 7u);
}

// 10 MB of random bytes, half of them drawn from the bytes that steer the parser, in random
// chunks, with grids up to the node map's size and the grid changing mid-frame: the state
// stays in range and the targets are heap blocks of their exact size, so the sanitizer
// build catches any write outside them.
TEST(BridgeParserRandom, TenMegabytesOfRandomBytes) {
    // The seed is fixed and the standard defines the generator's sequence, so a failure comes back
    // with the same bytes on the next run.
    std::mt19937 random(20240611);
    const std::uint8_t steering[] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x09, 0xDB, 0xE4, 0xEF, 0x00};
    constexpr std::size_t kTotal = 10u * 1024 * 1024;
    Bytes bytes(kTotal);
    for (std::uint8_t& b : bytes) {
        const auto r = random();
        // One random number serves both choices: bit 8 picks the kind, the bits above it the
        // steering byte, the low eight bits a plain byte. For r = 0x500 bit 8 is set and r >> 9 is
        // 2, which gives steering[2], 0x02.
        b = (r & 0x100) ? steering[(r >> 9) % std::size(steering)] : static_cast<std::uint8_t>(r);
    }
    auto frame = std::make_unique<NodeMap>();
    auto link = std::make_unique<LinkContext>();
    auto reply = std::make_unique<BridgeReply>();
    BridgeParserState state;
    const int grids[] = {4, 1, 0, 400, kNodeMapCapacity, -1};
    std::size_t markers = 0;
    std::size_t at = 0;
    int round = 0;
    while (at < kTotal) {
        const int nodes = grids[round % std::size(grids)];
        // At least 1, so that the loop advances, and never past the end, so that at stops exactly
        // on kTotal.
        const std::size_t n = std::min<std::size_t>(1 + random() % 5000, kTotal - at);
        // The reply target comes and goes from round to round, so a reply can begin while one is
        // set and go on after it is gone.
        const BridgeParseTargets targets{frame.get(), nodes, (round & 1) ? reply.get() : nullptr,
                                         link.get()};
        ParseBridgeChunk(state, bytes.data() + at, n, targets);
        at += n;
        ++round;
        ASSERT_GE(state.nPos, 0);
        // The length counts data bytes without the status, so the data size itself is still
        // allowed.
        ASSERT_LE(state.nReplyLength, kBridgeReplyDataSize);
        ASSERT_GE(link->nRingWrite, 0);
        ASSERT_LT(link->nRingWrite, kRingWords);
        // The counter may equal the capacity: after the last node of a full grid it stands one
        // past the end.
        ASSERT_LE(state.nNode, kNodeMapCapacity);
        std::uint32_t word = 0;
        // Emptied in each round, so that markers do not pile up over the whole run; a word other
        // than the three known markers would mean a damaged ring.
        while (TakeRingWord(*link, word)) {
            ASSERT_TRUE(word == kRingAck || word == kRingRawFrame || word == kRingReply);
            ++markers;
        }
    }
    // Without this the test could pass although the parser never finished a frame.
    EXPECT_GT(markers, 0u) << "random bytes should complete some frames";
}

} // namespace
