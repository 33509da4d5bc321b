// The frames the I2C bridge sends back, and their parser. Plain C++, no port access: the
// serial link feeds it the bytes it took from the port's receive buffer.
//
// Frames, all starting with 0xFF and a type byte:
//   0x01  FF 04                                   acknowledgement: marker 0xA001
//   0x02  2*X*Y data bytes, FF, one more byte     raw frame: each pair (high byte first) a
//                                                 signed 16-bit node value in node order;
//                                                 marker 0xA002 at its end
//   0x03  length (u16 LE, data bytes + 2), status (u16 LE), data, FF 04
//                                                 reply to a query: fills the pending
//                                                 BridgeReply; marker 0xA003
//   0x09  two bytes, FF, one more byte            a value the station does not use
//   0xDB  text up to a 0x04 byte                  a text the station does not use
//   0xE4, 0xEF  one more byte                     ignored
// Anything else is not a frame. A byte that breaks a required value sends the parser back to
// the frame start (the byte itself is consumed).
//
// Every byte here comes from outside: the parser writes only to the node map's first
// nNodes values, the pending reply's 1024 data bytes and the ring, whatever arrives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "link/records.h"

inline constexpr std::uint8_t BRIDGE_FRAME_ACK = 0x01;
inline constexpr std::uint8_t BRIDGE_FRAME_RAW = 0x02;
inline constexpr std::uint8_t BRIDGE_FRAME_REPLY = 0x03;
inline constexpr std::uint8_t BRIDGE_FRAME_VALUE = 0x09;
inline constexpr std::uint8_t BRIDGE_FRAME_TEXT = 0xDB;
inline constexpr std::uint8_t BRIDGE_FRAME_IGNORED_E4 = 0xE4;
inline constexpr std::uint8_t BRIDGE_FRAME_IGNORED_EF = 0xEF;

// A ring word that stops a reader taking words (never written by the parser).
inline constexpr std::uint32_t kRingStop = 0xAFFF;

inline constexpr int kBridgeReplyDataSize = 1024;
// The largest length field a reply may carry: its status and 1024 data bytes.
inline constexpr int kBridgeReplyMaxLength = kBridgeReplyDataSize + 2;

// The pending reply of a query (DongleQuery): filled by the parser from a type-3 frame.
struct BridgeReply {
    std::uint16_t wLength = 0; // data bytes of the reply (the length field minus 2)
    std::uint16_t wStatus = 0; // 0xFFFF: the controller behind the bridge did not answer
    std::array<std::uint8_t, kBridgeReplyDataSize> byData{};
};
inline constexpr std::uint16_t kBridgeStatusNoAnswer = 0xFFFF;

// The parser's state; it persists across calls and across frames.
struct BridgeParserState {
    int nPos = 0; // position in the current frame, 0 = waiting for 0xFF
    std::uint8_t byType = 0;
    int nNode = 0;        // node counter k of raw frames
    int nFrameNodes = 0;  // X*Y of the raw frame being received, fixed at its header
    int nHighByte = 0;    // high byte of the node value being received, sign-extended
    int nReplyLength = 0; // data bytes of the reply being received
    int nReplyIndex = 0;  // data bytes of it received so far (j)
};

// Where the parser writes. nNodes is X*Y; a negative value (a grid that does not fit a
// NodeMap) makes raw frames "not a frame". pReply is null when no query is pending: a reply
// frame is then dropped.
struct BridgeParseTargets {
    NodeMap* pFrame = nullptr;
    int nNodes = -1;
    BridgeReply* pReply = nullptr;
    LinkContext* pRing = nullptr;
};

// Parses count bytes, continuing the frame the state is in.
void ParseBridgeChunk(BridgeParserState& state, const std::uint8_t* bytes, std::size_t count,
                      const BridgeParseTargets& targets);

// --- The LinkContext receive ring: 1024 words, write and read index modulo 1024 ---

// Writes word at the write index and advances it (the parser is the only writer).
void PushRingWord(LinkContext& link, std::uint32_t word);
// Takes the word at the read index when the ring is not empty; false when it is.
bool TakeRingWord(LinkContext& link, std::uint32_t& word);
// Both indices 0 and every word 0.
void ClearRing(LinkContext& link);
