// The simulated I2C bridge dongle: the station's frames in, the bridge's frames out.
// Pure logic; the pseudo-terminal is the caller's.
#pragma once

#include "panel_model.h"
#include "scenario.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kovsim {

class DongleModel {
public:
    using Logger = std::function<void(const std::string&)>;

    DongleModel(const Scenario& scenario, Logger logger);

    // Bytes from the station; returns the bytes the bridge answers with.
    std::vector<std::uint8_t> Feed(const std::uint8_t* data, std::size_t count);
    // Set when a restart command (0xC8) arrived; taken once.
    bool TakeRestart();

    // The frames the bridge sends, for tests.
    static std::vector<std::uint8_t> AckFrame();
    static std::vector<std::uint8_t> ReplyFrame(std::uint16_t status,
                                                const std::vector<std::uint8_t>& data);

private:
    void Command(std::uint8_t command, const std::vector<std::uint8_t>& data,
                 std::vector<std::uint8_t>& out);
    void Noise(std::vector<std::uint8_t>& out);
    void Log(const std::string& line) const;

    Scenario scenario_;
    Logger logger_;
    PanelModel panel_;
    std::vector<std::uint8_t> pending_; // station bytes not yet a whole frame
    bool bScanning_ = false;
    int nScanMode_ = 1;
    bool bRestart_ = false;
};

} // namespace kovsim
