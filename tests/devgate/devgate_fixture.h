// Common set-up: a fresh socket folder per test, empty identifier lists, nothing open.
#pragma once

#include "fake_vbus_device.h"
#include "recording_sink.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

// The two identity texts of an export, in buffers the size the library's texts fit.
struct IdTexts {
    char hardwareId[DG_TEXT_MAX] = "stale";
    char instanceId[DG_TEXT_MAX] = "stale";
};

class DevgateTest : public ::testing::Test {
protected:
    void SetUp() override {
        DG_ResetVID();
        DG_ResetPID();
        DG_SetTransferTimeout(2000);
        TheSink().SetValid(true);
        TheSink().Clear();
    }
    void TearDown() override {
        DG_UnRegHidDevNotify();
        DG_Close();
        DG_CloseAll();
        DG_SelectDevice(nullptr, nullptr);
        DG_RegisterAddingDeviceCallBack(nullptr);
        devices_.clear();
    }

    static void Accept(int vid, int pid) {
        DG_SetVID(vid);
        DG_SetPID(pid);
    }

    // A started device in this test's folder; socket names sort as they are given.
    fakevbus::FakeVbusDevice& AddDevice(const std::string& name, std::uint16_t vid,
                                        std::uint16_t pid, const std::string& instance) {
        devices_.push_back(std::make_unique<fakevbus::FakeVbusDevice>(
            folder_.Path(), name,
            vbus::DeviceInfo{vid, pid, "Kov Maker", "Kov Panel", "SN-" + name, instance}));
        EXPECT_TRUE(devices_.back()->Start());
        return *devices_.back();
    }

    static std::array<unsigned char, 63> Packet(unsigned char first) {
        std::array<unsigned char, 63> packet{};
        for (std::size_t i = 0; i < packet.size(); ++i)
            packet[i] = static_cast<unsigned char>(first + i);
        return packet;
    }

    fakevbus::TempSimFolder folder_;
    std::vector<std::unique_ptr<fakevbus::FakeVbusDevice>> devices_;
};
