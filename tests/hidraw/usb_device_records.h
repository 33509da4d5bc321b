// The sysfs records (umockdev's text format) of the two USB devices the testbed plugs in, laid
// out as the kernel lays them out: a HID controller
//   /devices/pci0000:00/0000:00:14.0/usb1/1-<port>                       usb_device
//     1-<port>:1.0                                                       usb_interface (usbhid)
//       0003:VVVV:PPPP.<seq>                                             hid
//         hidraw/hidraw<n>                                               hidraw, /dev/hidraw<n>
// and a USB-serial adapter
//   /devices/pci0000:00/0000:00:14.0/usb1/1-<port>                       usb_device
//     1-<port>:1.0                                                       usb_interface
//       ttyUSB<n>                                                        usb-serial port
//         tty/ttyUSB<n>                                                  tty, /dev/ttyUSB<n>
// Plain C++; the texts go to umockdev_testbed_add_from_string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testbed {

inline constexpr const char* kUsbRoot = "/devices/pci0000:00/0000:00:14.0/usb1";

// The report descriptor of the controller: one vendor-defined feature report, identifier 20,
// 63 bytes (the report the station sends and reads, report identifier included: 64 bytes).
std::vector<std::uint8_t> ControllerReportDescriptor();

struct HidControllerRecord {
    int nPort = 2;         // the USB port: 1-<port>
    int nDeviceNumber = 2; // the bus's device number, new at every enumeration
    int nHidSequence = 1;  // the HID core's device counter, new at every enumeration
    int nHidraw = 0;       // /dev/hidraw<n>
    int nHidrawMajor = 241;
    std::uint16_t wVid = 0;
    std::uint16_t wPid = 0;
    std::string strManufacturer;
    std::string strProduct;
    std::string strSerial;
};

struct HidControllerPaths {
    std::string strUsbDevice; // "/sys/devices/.../1-<port>"
    std::string strInterface;
    std::string strHid;
    std::string strHidraw;
    std::string strNode;     // "/dev/hidraw<n>"
    std::string strInstance; // "1-<port>:1.0"
    std::string strHidName;  // HID_NAME
    std::string strHidPhys;  // HID_PHYS
};

HidControllerPaths PathsOf(const HidControllerRecord& record);
std::string RecordText(const HidControllerRecord& record);

struct SerialAdapterRecord {
    int nPort = 3;
    int nDeviceNumber = 3;
    int nTty = 0; // /dev/ttyUSB<n>
    std::uint16_t wVid = 0x0403;
    std::uint16_t wPid = 0x6001;
    std::string strManufacturer = "FTDI";
    std::string strProduct = "FT232R USB UART";
    std::string strSerial = "KOVBRIDGE1";
    std::string strDriver = "ftdi_sio";
};

struct SerialAdapterPaths {
    std::string strUsbDevice;
    std::string strInterface;
    std::string strPort; // the usb-serial port device
    std::string strTty;
    std::string strNode; // "/dev/ttyUSB<n>"
};

SerialAdapterPaths PathsOf(const SerialAdapterRecord& record);
std::string RecordText(const SerialAdapterRecord& record);

// A text from the far side made fit for one record line: control characters become '_'.
std::string RecordValue(const std::string& text);

} // namespace testbed
