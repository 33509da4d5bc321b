/*
 * Turns the bridge's byte stream into node values, a query reply and marker words, one byte at a
 * time. BridgeParserState carries the position between calls, so a frame may arrive split over
 * several chunks: position 0 waits for 0xFF, position 1 for the type byte, and from position 2 on
 * the type decides what follows. A byte that breaks the expected form sends the parser back to
 * position 0. Raw, reply and acknowledge frames that end properly push a marker into the ring of
 * the LinkContext, where the code waiting for them takes it out.
 */
#include "link/serial/bridge_parser.h"

namespace {

// Brings an index into 0 to kRingWords - 1, a negative one too: % keeps the sign, so -1 first
// stays -1 and then becomes kRingWords - 1.
int RingIndex(int index) {
    return ((index % kRingWords) + kRingWords) % kRingWords;
}

// Only the position is reset; nNode keeps its value until the next raw frame sorts it out. The
// byte that led here is used up and is not looked at again as a frame start.
void Restart(BridgeParserState& s) {
    s.nPos = 0;
}

void ParseTypeByte(BridgeParserState& s, std::uint8_t byte, const BridgeParseTargets& t) {
    switch (byte) {
    case BRIDGE_FRAME_RAW:
        if (t.pFrame == nullptr || t.nNodes < 0 || t.nNodes > kNodeMapCapacity) {
            Restart(s);
            return;
        }
        // The node count is fixed for the whole frame here, so a panel size that changes between
        // two chunks cannot move the frame's end.
        s.nFrameNodes = t.nNodes;
        // A frame cut short restarts its node counter at the next raw frame.
        if (s.nNode != 0 && s.nNode != s.nFrameNodes)
            s.nNode = 0;
        break;
    case BRIDGE_FRAME_REPLY:
        if (t.pReply == nullptr) {
            Restart(s); // nobody asked: the reply is dropped
            return;
        }
        break;
    case BRIDGE_FRAME_ACK:
    case BRIDGE_FRAME_VALUE:
    case BRIDGE_FRAME_TEXT:
    case BRIDGE_FRAME_IGNORED_E4:
    case BRIDGE_FRAME_IGNORED_EF:
        break;
    default:
        Restart(s);
        return;
    }
    s.byType = byte;
    s.nPos = 2;
}

void ParseRaw(BridgeParserState& s, std::uint8_t byte, const BridgeParseTargets& t) {
    // With 3 nodes the data takes positions 2 to 7 and the 0xFF is due at 8; with 0 nodes it is
    // due at once, at 2.
    const int dataEnd = 2 * s.nFrameNodes + 2; // position of the trailing 0xFF
    if (s.nPos < dataEnd) {
        if ((s.nPos & 1) == 0) {
            // The high byte comes first and carries the sign: FF FE gives -1 * 256 + 254 = -2.
            s.nHighByte = static_cast<std::int8_t>(byte);
        } else {
            // A frame that delivered all its data but not its 0xFF leaves nNode equal to the node
            // count; the next frame then starts at node 0 here.
            if (s.nNode >= s.nFrameNodes)
                s.nNode = 0;
            (*t.pFrame)[static_cast<std::size_t>(s.nNode)] = s.nHighByte * 256 + byte;
            ++s.nNode;
        }
        ++s.nPos;
    } else if (s.nPos == dataEnd) {
        if (byte == 0xFF)
            ++s.nPos;
        else
            Restart(s);
    } else {
        // The marker goes out only now, with all nodes written, so whoever finds it in the ring
        // can read a whole frame.
        s.nNode = 0;
        PushRingWord(*t.pRing, kRingRawFrame);
        Restart(s);
    }
}

void ParseReply(BridgeParserState& s, std::uint8_t byte, const BridgeParseTargets& t) {
    BridgeReply* reply = t.pReply;
    if (reply == nullptr) { // the query ended while its reply was arriving
        Restart(s);
        return;
    }
    switch (s.nPos) {
    case 2:
        s.nReplyLength = byte;
        s.nPos = 3;
        return;
    case 3: {
        // Low byte first: 0A 00 is 10, of which 2 are the status, leaving 8 data bytes. A length
        // of 2 is a reply with a status and no data. The upper limit bounds the index used at
        // position 6.
        const int length = byte * 256 + s.nReplyLength;
        if (length < 2 || length > kBridgeReplyMaxLength) {
            Restart(s);
            return;
        }
        s.nReplyLength = length - 2; // the status takes two of the counted bytes
        reply->wLength = static_cast<std::uint16_t>(s.nReplyLength);
        s.nPos = 4;
        return;
    }
    case 4:
        reply->wStatus = byte;
        s.nPos = 5;
        return;
    case 5:
        reply->wStatus = static_cast<std::uint16_t>(reply->wStatus | (byte << 8));
        s.nReplyIndex = 0;
        s.nPos = 6;
        return;
    case 6:
        // Without data bytes this position already holds the closing 0xFF.
        if (s.nReplyLength == 0) {
            if (byte == 0xFF)
                s.nPos = 8;
            else
                Restart(s);
            return;
        }
        reply->byData[static_cast<std::size_t>(s.nReplyIndex)] = byte;
        if (++s.nReplyIndex >= s.nReplyLength)
            s.nPos = 7;
        return;
    case 7:
        if (byte == 0xFF)
            s.nPos = 8;
        else
            Restart(s);
        return;
    default:
        // The reply's fields are filled while the frame arrives, so they count only once this
        // marker is in the ring; a frame that breaks off leaves them half written.
        if (byte == 0x04)
            PushRingWord(*t.pRing, kRingReply);
        Restart(s);
        return;
    }
}

void ParseAck(BridgeParserState& s, std::uint8_t byte, const BridgeParseTargets& t) {
    if (s.nPos == 2) {
        if (byte == 0xFF)
            s.nPos = 3;
        else
            Restart(s);
        return;
    }
    if (byte == 0x04)
        PushRingWord(*t.pRing, kRingAck);
    Restart(s);
}

void ParseValue(BridgeParserState& s, std::uint8_t byte) {
    if (s.nPos < 4) {
        ++s.nPos; // the value's two bytes, discarded
    } else if (s.nPos == 4) {
        if (byte == 0xFF)
            s.nPos = 5;
        else
            Restart(s);
    } else {
        Restart(s); // the byte after the 0xFF closes the frame
    }
}

} // namespace

void ParseBridgeChunk(BridgeParserState& s, const std::uint8_t* bytes, std::size_t count,
                      const BridgeParseTargets& t) {
    if (bytes == nullptr || t.pRing == nullptr)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        if (s.nPos == 0) {
            if (byte == 0xFF)
                s.nPos = 1;
            continue;
        }
        if (s.nPos == 1) {
            ParseTypeByte(s, byte, t);
            continue;
        }
        switch (s.byType) {
        case BRIDGE_FRAME_RAW:
            // The targets belong to the call and the frame may have begun in an earlier one, so
            // the pointer is checked again before ParseRaw writes through it.
            if (t.pFrame == nullptr || s.nFrameNodes > kNodeMapCapacity) {
                Restart(s);
                break;
            }
            ParseRaw(s, byte, t);
            break;
        case BRIDGE_FRAME_REPLY:
            ParseReply(s, byte, t);
            break;
        case BRIDGE_FRAME_ACK:
            ParseAck(s, byte, t);
            break;
        case BRIDGE_FRAME_VALUE:
            ParseValue(s, byte);
            break;
        case BRIDGE_FRAME_TEXT:
            // 0xFF bytes inside the text are skipped; 0x04 ends it.
            if (byte == 0x04)
                Restart(s);
            break;
        default: // 0xE4, 0xEF: the frame ends with the byte after its type
            Restart(s);
            break;
        }
    }
}

void PushRingWord(LinkContext& link, std::uint32_t word) {
    const int write = RingIndex(link.nRingWrite);
    link.dwRing[static_cast<std::size_t>(write)] = word;
    link.nRingWrite = RingIndex(write + 1);
}

// Equal indices mean an empty ring: the result is false and word keeps its value.
bool TakeRingWord(LinkContext& link, std::uint32_t& word) {
    const int read = RingIndex(link.nRingRead);
    if (read == RingIndex(link.nRingWrite))
        return false;
    word = link.dwRing[static_cast<std::size_t>(read)];
    link.nRingRead = RingIndex(read + 1);
    return true;
}

void ClearRing(LinkContext& link) {
    link.nRingWrite = 0;
    link.nRingRead = 0;
    link.dwRing.fill(0);
}
