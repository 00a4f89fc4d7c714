// Test helper: agent messages as the statistics receive them, parsed from an
// empty frame and then filled with the message's own setters.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "CSessionInfoTlv.h"
#include "CStatisticsTlv.h"
#include "tlv/TlvTestSupport.h"

template <typename Message>
std::unique_ptr<Message> receivedMessage(unsigned char typeByte, unsigned char id)
{
    ReceivedMessage received(plainHeader(0, typeByte, id));
    long rc = -1;
    std::unique_ptr<Message> message(new Message(rc, received.get()));
    EXPECT_EQ(0, rc);
    return message;
}

inline std::unique_ptr<CSessionInfoTlv> emptySessionInfo()
{
    return receivedMessage<CSessionInfoTlv>(8, 16);
}

inline std::unique_ptr<CStatisticsTlv> emptyStatistics()
{
    return receivedMessage<CStatisticsTlv>(8, 4);
}
