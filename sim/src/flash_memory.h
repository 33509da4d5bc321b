// The simulated controller's flash: sparse pages per device number, so that images at
// high addresses cost only what they hold.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kovsim {

class FlashMemory {
public:
    void Write(int device, std::uint32_t address, const std::uint8_t* data, std::size_t count);
    void Erase(int device, std::uint32_t address, std::size_t count);
    void EraseDevice(int device);

    bool Empty() const;
    std::vector<int> Devices() const;
    // The bytes of one device from its lowest to its highest written address; bytes never
    // written in between read 0xFF, as erased flash does.
    std::vector<std::uint8_t> Span(int device, std::uint32_t& lowest) const;
    // Contiguous written runs of one device: (address, length).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Runs(int device) const;

    // Writes the flashed bytes: the lowest device written to path, every device to
    // path.dev<N> when more than one was written, and path.map with one line per written
    // run ("device <N> address 0x<hex> length <n>"). An empty dump file when nothing was
    // flashed. Returns false with error when a file cannot be written.
    bool Dump(const std::string& path, std::string& error) const;

private:
    static constexpr std::uint32_t kPageSize = 4096;
    struct Page {
        std::array<std::uint8_t, kPageSize> byData{};
        std::bitset<kPageSize> written;
    };
    std::map<int, std::map<std::uint32_t, Page>> devices_;
};

} // namespace kovsim
