#include "dongle.h"

#include <algorithm>

namespace kovsim {

namespace {

// Data bytes that follow each command the station sends; other commands are unknown.
int DataCount(std::uint8_t command) {
    // Command relies on these counts when it indexes its data: 0xE8 reads data[4] and 0x47 reads
    // data[3], so a count must not drop below what its handler uses. -1 is the mark Feed tests for
    // an unknown command.
    switch (command) {
    case 0x20:
    case 0x2F:
    case 0xC8:
        return 0;
    case 0x47:
        return 4;
    case 0xE8:
        return 5;
    default:
        return -1;
    }
}

void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& frame) {
    out.insert(out.end(), frame.begin(), frame.end());
}

} // namespace

DongleModel::DongleModel(const Scenario& scenario, Logger logger)
    : scenario_(scenario), logger_(std::move(logger)), panel_(scenario) {}

void DongleModel::Log(const std::string& line) const {
    if (logger_)
        logger_(line);
}

// Reading clears the flag, so several 0xC8 commands before one call still yield a single true.
bool DongleModel::TakeRestart() {
    const bool restart = bRestart_;
    bRestart_ = false;
    return restart;
}

std::vector<std::uint8_t> DongleModel::AckFrame() {
    return {0xFF, 0x01, 0xFF, 0x04};
}

std::vector<std::uint8_t> DongleModel::ReplyFrame(std::uint16_t status,
                                                  const std::vector<std::uint8_t>& data) {
    const std::size_t length = data.size() + 2;
    // Sized once and filled by index: appending to a six-byte vector made GCC 12 at -O3
    // warn about a copy past its old end.
    std::vector<std::uint8_t> out(6 + data.size() + 2);
    out[0] = 0xFF;
    out[1] = 0x03;
    out[2] = static_cast<std::uint8_t>(length & 0xFF);
    out[3] = static_cast<std::uint8_t>(length >> 8);
    out[4] = static_cast<std::uint8_t>(status & 0xFF);
    out[5] = static_cast<std::uint8_t>(status >> 8);
    std::copy(data.begin(), data.end(), out.begin() + 6);
    out[out.size() - 2] = 0xFF;
    out[out.size() - 1] = 0x04;
    return out;
}

// Frames a real bridge sends unasked: a status value, a debug text, two frames the station
// ignores, and line noise. Each is closed so that the next real frame starts clean (a
// 0x09 or 0xE4 frame swallows the byte after it).
void DongleModel::Noise(std::vector<std::uint8_t>& out) {
    if (!scenario_.bDongleNoise)
        return;
    const std::uint8_t noise[] = {0xFF, 0x09, 0x12, 0x34, 0xFF, 0x04,                      // value
                                  0xFF, 0xDB, 'b',  'r',  0xFF, 'i',  'd', 'g', 'e', 0x04, // text
                                  0xFF, 0xE4, 0x00,        // ignored
                                  0xFF, 0xEF, 0x00,        // ignored
                                  0x55, 0xAA, 0x13, 0x00}; // garbage
    out.insert(out.end(), std::begin(noise), std::end(noise));
}

std::vector<std::uint8_t> DongleModel::Feed(const std::uint8_t* data, std::size_t count) {
    std::vector<std::uint8_t> out;
    pending_.insert(pending_.end(), data, data + count);
    // Every pass that continues has removed at least one byte, so the loop ends once the buffer
    // holds no complete frame. An unfinished frame stays in pending_ for the next call.
    for (;;) {
        // Resynchronise on the frame header FF 01 31.
        std::size_t start = 0;
        while (start < pending_.size() && pending_[start] != 0xFF)
            ++start;
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
        if (pending_.size() < 4)
            return out;
        // Only the FF is dropped on a mismatch, because the real header may start at the very next
        // byte, as in FF FF 01 31.
        if (pending_[1] != 0x01 || pending_[2] != 0x31) {
            pending_.erase(pending_.begin());
            continue;
        }
        const std::uint8_t command = pending_[3];
        const int dataCount = DataCount(command);
        if (dataCount < 0) {
            Log("dongle: unknown command " + std::to_string(command));
            pending_.erase(pending_.begin());
            continue;
        }
        // Header and command, data, then trailer: 0xE8 needs 4 + 5 + 2 = 11 bytes.
        const std::size_t total = 4 + static_cast<std::size_t>(dataCount) + 2;
        if (pending_.size() < total)
            return out;
        if (pending_[total - 2] != 0xFF || pending_[total - 1] != 0x04) {
            Log("dongle: frame without its FF 04 trailer dropped");
            pending_.erase(pending_.begin());
            continue;
        }
        const std::vector<std::uint8_t> payload(pending_.begin() + 4,
                                                pending_.begin() + 4 + dataCount);
        // The frame leaves the buffer before it is handled, and the loop then goes on with
        // whatever followed it in the same input.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
        Command(command, payload, out);
    }
}

void DongleModel::Command(std::uint8_t command, const std::vector<std::uint8_t>& data,
                          std::vector<std::uint8_t>& out) {
    switch (command) {
    case 0x2F:
        bScanning_ = false;
        Noise(out);
        Append(out, AckFrame());
        return;
    case 0xE8:
        bScanning_ = true;
        // The mode is the last of the five data bytes; the other four have no effect.
        nScanMode_ = data[4];
        panel_.BeginRead(FrameNameForTestMode(nScanMode_, scenario_.nPid, false));
        Log("dongle: scan mode " + std::to_string(nScanMode_));
        Noise(out);
        Append(out, AckFrame());
        return;
    // The one known command that gets no answer, not even an acknowledgement.
    case 0xC8:
        Log("dongle: restart");
        bScanning_ = false;
        bRestart_ = true;
        return;
    case 0x20: {
        if (!bScanning_)
            return; // no scan configured: the bridge has no frame to send
        const std::vector<std::int16_t> frame =
            panel_.NextFrame(FrameNameForTestMode(nScanMode_, scenario_.nPid, false));
        Noise(out);
        out.push_back(0xFF);
        out.push_back(0x02);
        for (const std::int16_t value : frame) {
            // Samples go high byte first, the opposite of ReplyFrame. The unsigned copy keeps the
            // bit pattern for the shift: -2 becomes FF FE.
            const auto bits = static_cast<std::uint16_t>(value);
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
        }
        out.push_back(0xFF);
        out.push_back(0x04);
        return;
    }
    case 0x47: {
        // The selector sits in the last two data bytes, low byte first, so 01 00 there means 1.
        // Selectors other than 0 and 1 get a reply with the status alone.
        const int sub = data[2] | (data[3] << 8);
        const auto status = static_cast<std::uint16_t>(scenario_.nDongleStatus);
        std::vector<std::uint8_t> reply;
        // A status of 0xFFFF suppresses the data, so the reply has length 2 whatever was asked.
        if (status != 0xFFFF) {
            if (sub == 0) {
                const auto& version = scenario_.bDongleVersionSet ? scenario_.byDongleVersion
                                                                  : scenario_.versions.byVer1;
                reply.assign(version.begin(), version.end());
            } else if (sub == 1) {
                // Low byte first again: an nX of 300 is sent as 2C 01.
                reply = {static_cast<std::uint8_t>(scenario_.nX & 0xFF),
                         static_cast<std::uint8_t>(scenario_.nX >> 8),
                         static_cast<std::uint8_t>(scenario_.nY & 0xFF),
                         static_cast<std::uint8_t>(scenario_.nY >> 8)};
            }
        }
        Log("dongle: query " + std::to_string(sub));
        Noise(out);
        Append(out, ReplyFrame(status, reply));
        return;
    }
    default:
        return;
    }
}

} // namespace kovsim
