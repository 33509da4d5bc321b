/*
 * Builds the sysfs paths and the umockdev description text for two kinds of emulated USB device: a
 * HID controller with a hidraw node, and a USB-serial adapter with a ttyUSB node. For each kind,
 * PathsOf turns the port and node numbers of a record into paths, and RecordText takes those paths
 * and writes one block per sysfs level, from the USB device down to the node. Both kinds share
 * UsbDeviceRecord for the topmost block. Paths carry the "/sys" prefix, while the P: lines go
 * without it, so RecordText cuts it off. Nothing here keeps state; the same record gives the same
 * text.
 */
#include "usb_device_records.h"

#include <cstdio>

namespace testbed {

namespace {

// Both cases are needed: 0x2B47 becomes "2B47" in HID names and "2b47" in the USB identifier
// attributes. Sixteen bits fill at most four digits, so the buffer has room to spare.
std::string Hex4(std::uint16_t value, bool upper) {
    char text[8];
    std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", value);
    return text;
}

// Two digits per byte without separators, the form an H: line takes for a binary attribute: 0x06,
// 0x00, 0xFF gives "0600FF".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char pair[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        text += pair;
    }
    return text;
}

// Pads with zeros on the left: 7 at width 3 gives "007". A longer number is not cut to the width.
std::string Padded(int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

// The path has no "/sys" in front; PathsOf adds it. The device always hangs on bus 1, which has to
// agree with BUSNUM and busnum in UsbDeviceRecord.
std::string UsbDevicePath(int port) {
    return std::string(kUsbRoot) + "/1-" + std::to_string(port);
}

// Follows the kernel's bus-port:configuration.interface naming, so port 2 gives "1-2:1.0".
std::string InterfaceName(int port) {
    return "1-" + std::to_string(port) + ":1.0";
}

// "PRODUCT" of a USB uevent: vendor/product/bcdDevice in hexadecimal without leading zeros.
std::string ProductProperty(std::uint16_t vid, std::uint16_t pid) {
    // The fixed 100 is the same revision as bcdDevice=0100 in UsbDeviceRecord, so the two change
    // together. 0x2B47 and 0x3010 give "2b47/3010/100".
    char text[32];
    std::snprintf(text, sizeof text, "%x/%x/100", vid, pid);
    return text;
}

// Expects path without "/sys". Device number 7 appears as DEVNUM=007 among the uevent properties
// but as devnum=7 among the attributes, as the kernel writes them. The closing blank line ends the
// block, which lets callers append the next P: block directly.
std::string UsbDeviceRecord(const std::string& path, int deviceNumber, std::uint16_t vid,
                            std::uint16_t pid, const std::string& manufacturer,
                            const std::string& product, const std::string& serial) {
    const std::string bus = "001";
    const std::string number = Padded(deviceNumber, 3);
    return "P: " + path +
           "\n"
           "E: SUBSYSTEM=usb\n"
           "E: DEVTYPE=usb_device\n"
           "E: DRIVER=usb\n"
           "E: PRODUCT=" +
           ProductProperty(vid, pid) +
           "\n"
           "E: TYPE=0/0/0\n"
           "E: BUSNUM=" +
           bus + "\nE: DEVNUM=" + number + "\nE: ID_VENDOR_ID=" + Hex4(vid, false) +
           "\nE: ID_MODEL_ID=" + Hex4(pid, false) + "\nE: ID_SERIAL_SHORT=" + RecordValue(serial) +
           "\nA: idVendor=" + Hex4(vid, false) + "\nA: idProduct=" + Hex4(pid, false) +
           "\n"
           "A: bcdDevice=0100\n"
           "A: manufacturer=" +
           RecordValue(manufacturer) + "\nA: product=" + RecordValue(product) +
           "\nA: serial=" + RecordValue(serial) +
           "\n"
           "A: busnum=1\n"
           "A: devnum=" +
           std::to_string(deviceNumber) +
           "\n"
           "A: speed=12\n"
           "A: version= 2.00\n"
           "A: bDeviceClass=00\n"
           "A: bNumConfigurations=1\n"
           "A: bConfigurationValue=1\n"
           "A: bNumInterfaces= 1\n"
           "\n";
}

} // namespace

// The 63 data bytes and the leading report identifier make a 64-byte feature buffer. The logical
// maximum takes the two-byte item 0x26 because a single byte 0xFF would be read as the signed
// value -1.
std::vector<std::uint8_t> ControllerReportDescriptor() {
    return {
        0x06, 0x00, 0xFF, // usage page: vendor defined 0xFF00
        0x09, 0x01,       // usage 1
        0xA1, 0x01,       // collection: application
        0x85, 0x14,       //   report identifier 20
        0x09, 0x01,       //   usage 1
        0x15, 0x00,       //   logical minimum 0
        0x26, 0xFF, 0x00, //   logical maximum 255
        0x75, 0x08,       //   report size 8 bits
        0x95, 0x3F,       //   report count 63
        0xB1, 0x02,       //   feature: data, variable, absolute
        0xC0,             // end of collection
    };
}

// Keeps free text on its own line: a line break inside a product name would otherwise start a new
// line of the record, and umockdev reads a backslash in an attribute as an escape. "A\nB" with a
// real line break becomes "A_B". The cast to unsigned keeps bytes from 0x80 up, and so UTF-8 text,
// from counting as below 0x20 where char is signed.
std::string RecordValue(const std::string& text) {
    std::string value = text;
    for (char& c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\')
            c = '_';
    }
    return value;
}

// The port fixes the USB part of the path, while nHidSequence and nHidraw name the HID device and
// its node, so a re-plug in the same port can keep strInstance and still get a new node. The
// sequence is cut to 16 bits for its four digits: 0x10001 would give "0001".
HidControllerPaths PathsOf(const HidControllerRecord& record) {
    HidControllerPaths paths;
    const std::string hidName = "0003:" + Hex4(record.wVid, true) + ":" + Hex4(record.wPid, true) +
                                "." + Hex4(static_cast<std::uint16_t>(record.nHidSequence), true);
    paths.strInstance = InterfaceName(record.nPort);
    paths.strUsbDevice = "/sys" + UsbDevicePath(record.nPort);
    paths.strInterface = paths.strUsbDevice + "/" + paths.strInstance;
    paths.strHid = paths.strInterface + "/" + hidName;
    paths.strHidraw = paths.strHid + "/hidraw/hidraw" + std::to_string(record.nHidraw);
    paths.strNode = "/dev/hidraw" + std::to_string(record.nHidraw);
    paths.strHidName = RecordValue(record.strManufacturer + " " + record.strProduct);
    paths.strHidPhys = "usb-0000:00:14.0-" + std::to_string(record.nPort) + "/input0";
    return paths;
}

std::string RecordText(const HidControllerRecord& record) {
    const HidControllerPaths paths = PathsOf(record);
    // Four characters are the length of "/sys"; this relies on PathsOf putting that prefix first.
    const std::string devices = paths.strUsbDevice.substr(4); // without "/sys"
    const std::string interface = devices + "/" + paths.strInstance;
    const std::string hid = paths.strHid.substr(4);
    const std::string hidName = hid.substr(hid.rfind('/') + 1);
    const std::string raw = "hidraw" + std::to_string(record.nHidraw);
    const std::string product = ProductProperty(record.wVid, record.wPid);
    std::string text = UsbDeviceRecord(devices, record.nDeviceNumber, record.wVid, record.wPid,
                                       record.strManufacturer, record.strProduct, record.strSerial);
    // INTERFACE gives class, subclass and protocol in decimal, and must agree with the three
    // hexadecimal attributes below it; class 3 is HID.
    text += "P: " + interface +
            "\n"
            "E: SUBSYSTEM=usb\n"
            "E: DEVTYPE=usb_interface\n"
            "E: DRIVER=usbhid\n"
            "E: INTERFACE=3/0/0\n"
            "E: PRODUCT=" +
            product +
            "\n"
            "A: bInterfaceNumber=00\n"
            "A: bAlternateSetting= 0\n"
            "A: bInterfaceClass=03\n"
            "A: bInterfaceSubClass=00\n"
            "A: bInterfaceProtocol=00\n"
            "A: bNumEndpoints=01\n"
            "\n";
    // HID_ID and MODALIAS widen each identifier to eight digits, hence the literal "0000" before
    // Hex4: 2B47 becomes 00002B47. hidapi's hidraw backend takes the identifiers and the serial
    // number from this level's HID_ID and HID_UNIQ.
    text += "P: " + hid +
            "\n"
            "E: SUBSYSTEM=hid\n"
            "E: DRIVER=hid-generic\n"
            "E: HID_ID=0003:0000" +
            Hex4(record.wVid, true) + ":0000" + Hex4(record.wPid, true) +
            "\nE: HID_NAME=" + paths.strHidName + "\nE: HID_PHYS=" + paths.strHidPhys +
            "\nE: HID_UNIQ=" + RecordValue(record.strSerial) + "\nE: MODALIAS=hid:b0003g0001v0000" +
            Hex4(record.wVid, true) + "p0000" + Hex4(record.wPid, true) +
            "\nH: report_descriptor=" + Hex(ControllerReportDescriptor()) + "\n\n";
    // The minor number is the node number, whereas the major comes from the record, since Linux
    // assigns hidraw's major dynamically. The device link climbs from hidraw/hidrawN past the HID
    // folder to the interface, then names the HID folder again.
    const std::string minor = std::to_string(record.nHidraw);
    const std::string major = std::to_string(record.nHidrawMajor);
    text += "P: " + hid + "/hidraw/" + raw + "\nN: " + raw +
            "\n"
            "E: SUBSYSTEM=hidraw\n"
            "E: DEVNAME=/dev/" +
            raw + "\nE: MAJOR=" + major + "\nE: MINOR=" + minor + "\nA: dev=" + major + ":" +
            minor + "\nL: device=../../../" + hidName + "\n";
    return text;
}

// The adapter's name occurs twice in strTty, once for the usb-serial port and once for the tty
// below it: ".../1-2:1.0/ttyUSB0/tty/ttyUSB0".
SerialAdapterPaths PathsOf(const SerialAdapterRecord& record) {
    SerialAdapterPaths paths;
    const std::string name = "ttyUSB" + std::to_string(record.nTty);
    paths.strUsbDevice = "/sys" + UsbDevicePath(record.nPort);
    paths.strInterface = paths.strUsbDevice + "/" + InterfaceName(record.nPort);
    paths.strPort = paths.strInterface + "/" + name;
    paths.strTty = paths.strPort + "/tty/" + name;
    paths.strNode = "/dev/" + name;
    return paths;
}

std::string RecordText(const SerialAdapterRecord& record) {
    const SerialAdapterPaths paths = PathsOf(record);
    const std::string name = "ttyUSB" + std::to_string(record.nTty);
    const std::string driver = RecordValue(record.strDriver);
    std::string text =
        UsbDeviceRecord(paths.strUsbDevice.substr(4), record.nDeviceNumber, record.wVid,
                        record.wPid, record.strManufacturer, record.strProduct, record.strSerial);
    // Class 255, written ff in the attributes, marks the interface as vendor specific.
    text += "P: " + paths.strInterface.substr(4) +
            "\n"
            "E: SUBSYSTEM=usb\n"
            "E: DEVTYPE=usb_interface\n"
            "E: DRIVER=" +
            driver +
            "\nE: INTERFACE=255/255/255\nE: PRODUCT=" + ProductProperty(record.wVid, record.wPid) +
            "\n"
            "A: bInterfaceNumber=00\n"
            "A: bAlternateSetting= 0\n"
            "A: bInterfaceClass=ff\n"
            "A: bInterfaceSubClass=ff\n"
            "A: bInterfaceProtocol=ff\n"
            "A: bNumEndpoints=02\n"
            "\n";
    // The usb-serial port is a level of its own between interface and tty; the tty's device link,
    // ../../../ttyUSB0, leads back to it.
    text += "P: " + paths.strPort.substr(4) +
            "\n"
            "E: SUBSYSTEM=usb-serial\n"
            "E: DRIVER=" +
            driver +
            "\n"
            "A: port_number=0\n"
            "\n";
    // No "dev" attribute: with one, umockdev's preload answers isatty() on the node from the
    // node's major number, and counts only major 4 as a terminal (ttyUSB is major 188), so a
    // program would be told the adapter is not a terminal. Without it the pty answers itself.
    text += "P: " + paths.strTty.substr(4) + "\nN: " + name +
            "\n"
            "E: SUBSYSTEM=tty\n"
            "E: DEVNAME=/dev/" +
            name + "\nE: MAJOR=188\nE: MINOR=" + std::to_string(record.nTty) +
            "\n"
            "E: ID_BUS=usb\n"
            "E: ID_VENDOR_ID=" +
            Hex4(record.wVid, false) + "\nE: ID_MODEL_ID=" + Hex4(record.wPid, false) +
            "\nE: ID_VENDOR=" + RecordValue(record.strManufacturer) +
            "\nE: ID_MODEL=" + RecordValue(record.strProduct) +
            "\nE: ID_SERIAL_SHORT=" + RecordValue(record.strSerial) +
            "\n"
            "E: ID_USB_INTERFACE_NUM=00\n"
            "E: ID_USB_DRIVER=" +
            driver + "\nL: device=../../../" + name + "\n";
    return text;
}

} // namespace testbed
