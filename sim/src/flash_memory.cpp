/*
 * Holds the simulated flash as sparse pages per device, where each page keeps its bytes and a bit
 * for every byte that was written. Those bits, not the byte values, decide what counts as content,
 * so a written 0xFF differs from an untouched byte. Runs turns the bits into address ranges, Span
 * lays those ranges out as one image with gaps filled by 0xFF, and Dump saves the images together
 * with a text map of the ranges.
 */
#include "flash_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovsim {

void FlashMemory::Write(int device, std::uint32_t address, const std::uint8_t* data,
                        std::size_t count) {
    auto& pages = devices_[device];
    for (std::size_t i = 0; i < count; ++i) {
        // The sum is 64 bits wide so that the byte after 0xFFFFFFFF ends the loop instead of
        // wrapping round to address 0.
        const std::uint64_t at = static_cast<std::uint64_t>(address) + i;
        if (at > 0xFFFFFFFFULL)
            break; // past the 32-bit address space of the chip
        Page& page = pages[static_cast<std::uint32_t>(at / kPageSize)];
        page.byData[at % kPageSize] = data[i];
        page.written.set(at % kPageSize);
    }
}

void FlashMemory::Erase(int device, std::uint32_t address, std::size_t count) {
    // A lookup rather than operator[], so erasing a device that holds nothing does not create an
    // entry for it.
    auto found = devices_.find(device);
    if (found == devices_.end())
        return;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = static_cast<std::uint64_t>(address) + i;
        if (at > 0xFFFFFFFFULL)
            break;
        auto page = found->second.find(static_cast<std::uint32_t>(at / kPageSize));
        // From offset 10 this adds kPageSize - 11, and the loop's own ++i completes the step to
        // offset 0 of the next page.
        if (page == found->second.end()) {
            // Skip the rest of a page that holds nothing.
            i += kPageSize - 1 - at % kPageSize;
            continue;
        }
        page->second.written.reset(at % kPageSize);
        page->second.byData[at % kPageSize] = 0xFF;
    }
}

void FlashMemory::EraseDevice(int device) {
    devices_.erase(device);
}

// Erase clears bits but leaves the page in place, so the presence of a page proves nothing and the
// bits have to be tested.
bool FlashMemory::Empty() const {
    for (const auto& [device, pages] : devices_) {
        for (const auto& [number, page] : pages) {
            if (page.written.any())
                return false;
        }
    }
    return true;
}

std::vector<int> FlashMemory::Devices() const {
    std::vector<int> out;
    for (const auto& [device, pages] : devices_) {
        for (const auto& [number, page] : pages) {
            if (page.written.any()) {
                out.push_back(device);
                break;
            }
        }
    }
    return out;
}

// Merges written bytes into (address, length) pairs. The open run covers start up to, but not
// including, next. With 0x10 to 0x12 and 0x20 written, the result is (0x10, 3) and (0x20, 1).
// Addresses are absolute, so a run can cross a page boundary; this needs the pages to come in
// ascending order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> FlashMemory::Runs(int device) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    const auto found = devices_.find(device);
    if (found == devices_.end())
        return runs;
    bool open = false;
    std::uint64_t start = 0;
    std::uint64_t next = 0;
    for (const auto& [number, page] : found->second) {
        for (std::uint32_t i = 0; i < kPageSize; ++i) {
            if (!page.written.test(i))
                continue;
            const std::uint64_t at = static_cast<std::uint64_t>(number) * kPageSize + i;
            if (open && at == next) {
                ++next;
                continue;
            }
            if (open)
                runs.emplace_back(static_cast<std::uint32_t>(start),
                                  static_cast<std::uint32_t>(next - start));
            open = true;
            start = at;
            next = at + 1;
        }
    }
    // The loop closes a run only when it meets a byte beyond a gap, so the last run is still open
    // here.
    if (open)
        runs.emplace_back(static_cast<std::uint32_t>(start),
                          static_cast<std::uint32_t>(next - start));
    return runs;
}

// For runs (0x10, 3) and (0x20, 1), lowest is 0x10, end is 0x21 and the image has 17 bytes, with
// offsets 3 to 15 left at 0xFF. The size follows the distance between the first and last written
// byte, however little lies between them. With nothing written, the image is empty and lowest is
// 0.
std::vector<std::uint8_t> FlashMemory::Span(int device, std::uint32_t& lowest) const {
    const auto runs = Runs(device);
    lowest = 0;
    if (runs.empty())
        return {};
    lowest = runs.front().first;
    const std::uint64_t end = static_cast<std::uint64_t>(runs.back().first) + runs.back().second;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(end - lowest), 0xFF);
    const auto& pages = devices_.at(device);
    for (const auto& [address, length] : runs) {
        for (std::uint64_t at = address; at < static_cast<std::uint64_t>(address) + length; ++at) {
            const Page& page = pages.at(static_cast<std::uint32_t>(at / kPageSize));
            out[static_cast<std::size_t>(at - lowest)] = page.byData[at % kPageSize];
        }
    }
    return out;
}

namespace {

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
               std::string& error) {
    // Written beside the target and renamed, so a reader never sees half a dump. The
    // temporary file is new and of a name nobody chose in advance (mkstemp never opens an
    // existing file), so a link planted in the folder cannot redirect the write.
    std::string name = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write a temporary file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    // mkostemp creates the file readable by its owner alone; this opens it for reading by others,
    // regardless of the umask.
    bool ok = ::fchmod(fd, 0644) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A short write just advances done and the loop sends the rest. Zero counts as failure,
        // since retrying it could loop forever.
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    // close comes first in the condition so that the descriptor is released even after a failed
    // write, and its own error also fails the dump.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        error = "cannot write " + name;
        ::unlink(name.c_str());
        return false;
    }
    if (std::rename(name.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + name + " to " + path;
        ::unlink(name.c_str());
        return false;
    }
    return true;
}

} // namespace

bool FlashMemory::Dump(const std::string& path, std::string& error) const {
    const std::vector<int> devices = Devices();
    std::string map;
    std::uint32_t lowest = 0;
    // The main file holds the lowest-listed device alone, or is empty when nothing was written.
    if (!WriteFile(path, devices.empty() ? std::vector<std::uint8_t>{} : Span(devices[0], lowest),
                   error))
        return false;
    for (int device : devices) {
        // With several devices, each one, the first included, also gets its own .dev file.
        if (devices.size() > 1 &&
            !WriteFile(path + ".dev" + std::to_string(device), Span(device, lowest), error))
            return false;
        // The images carry no addresses; the map supplies them. A device's first line gives the
        // address of offset 0 in its image, so after a first address of 0x10, a run at 0x20 begins
        // at offset 0x10.
        for (const auto& [address, length] : Runs(device)) {
            char line[96];
            std::snprintf(line, sizeof line, "device %d address 0x%08X length %u\n", device,
                          address, length);
            map += line;
        }
    }
    return WriteFile(path + ".map", std::vector<std::uint8_t>(map.begin(), map.end()), error);
}

} // namespace kovsim
