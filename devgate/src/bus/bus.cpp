/*
 * Hands out one shared list of buses, built on first call.
 */
#include "bus/bus.h"

namespace devgate {

const std::vector<const BusOps*>& AllBuses() {
    static const std::vector<const BusOps*> buses{&HidrawBus(), &VirtualBus()};
    return buses;
}

} // namespace devgate
