// Messages taken from a stream of the virtual bus's wire format: read in place at an offset
// or taken from the front of a buffer, whole messages only, in order, and an incomplete one
// left until the rest of it comes.
#include "devgate/vbus_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

std::vector<std::uint8_t> Stream() {
    std::vector<std::uint8_t> stream = vbus::Encode(vbus::kSetFeature, {7, 8, 9});
    const std::vector<std::uint8_t> empty = vbus::Encode(vbus::kInfoRequest, {});
    stream.insert(stream.end(), empty.begin(), empty.end());
    // The start of a third message: its header says 5 bytes, 2 are here.
    stream.insert(stream.end(), {vbus::kGetFeature, 5, 0, 1, 2});
    return stream;
}

TEST(VbusWireTest, MessagesAreReadInPlaceInOrderAndAnIncompleteOneMovesNothing) {
    const std::vector<std::uint8_t> stream = Stream();
    std::size_t at = 0;
    std::optional<vbus::Message> first = vbus::ReadMessage(stream.data(), stream.size(), at);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, vbus::kSetFeature);
    EXPECT_EQ(first->payload, (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_EQ(at, 6u);
    std::optional<vbus::Message> second = vbus::ReadMessage(stream.data(), stream.size(), at);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, vbus::kInfoRequest);
    EXPECT_TRUE(second->payload.empty());
    EXPECT_EQ(at, 9u);
    EXPECT_FALSE(vbus::ReadMessage(stream.data(), stream.size(), at));
    EXPECT_EQ(at, 9u);
    // Past the end, or with fewer bytes than a header, there is nothing either.
    std::size_t beyond = stream.size() + 1;
    EXPECT_FALSE(vbus::ReadMessage(stream.data(), stream.size(), beyond));
    std::size_t nothing = 0;
    EXPECT_FALSE(vbus::ReadMessage(nullptr, 0, nothing));
}

TEST(VbusWireTest, TakingRemovesExactlyTheMessagesBytesAndLeavesAnIncompleteOne) {
    std::vector<std::uint8_t> buffer = Stream();
    const std::vector<std::uint8_t> tail(buffer.begin() + 9, buffer.end());
    ASSERT_TRUE(vbus::TakeMessage(buffer));
    ASSERT_TRUE(vbus::TakeMessage(buffer));
    EXPECT_EQ(buffer, tail);
    EXPECT_FALSE(vbus::TakeMessage(buffer));
    EXPECT_EQ(buffer, tail);
    // The rest of the third message arrives.
    buffer.insert(buffer.end(), {3, 4, 5});
    const std::optional<vbus::Message> third = vbus::TakeMessage(buffer);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->payload, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(buffer.empty());
}

} // namespace
