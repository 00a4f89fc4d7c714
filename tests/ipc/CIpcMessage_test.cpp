/*
 * Checks how CIpcMessage lays out, validates and copies the 26-byte message header and the body
 * that follows it. Most tests build a message with one of the two buildIpcMessage overloads: from
 * a body length, id, type and routing, or from raw bytes copied into a larger zeroed buffer. The
 * tests then read the header back through the getters and compare the whole buffer byte for byte.
 * The raw-bytes tests cover headers that disagree with the buffer: body lengths past the end,
 * fields that do not fit, and header lengths other than 26. Every message made here is released
 * with destroyIpcMessage.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CIpcMessage.h"
#include "ReturnCodes.h"

namespace {

// Copies the whole buffer by getBufferSize, not by the header's lengths, so any trailing bytes
// past the body are compared too.
std::vector<unsigned char> bytesOf(const CIpcMessage* message)
{
    return std::vector<unsigned char>(message->getBytes(), message->getBytes() + message->getBufferSize());
}

// A message whose buffer is exactly `bytes` (at least 2 of them).
CIpcMessage* exactMessage(std::vector<unsigned char> bytes)
{
    CIpcMessage* message = nullptr;
    const unsigned int n = static_cast<unsigned int>(bytes.size());
    // The raw-bytes build refuses a copy length equal to the buffer size, so it copies n - 1 bytes
    // into an n-byte buffer and the next line writes the last byte. For example, 10 bytes are
    // built as 9 copied plus one written.
    EXPECT_EQ(0, CIpcMessage::buildIpcMessage(message, bytes.data(), n - 1, n));
    message->getBytes()[n - 1] = bytes[n - 1];
    return message;
}

}  // namespace

TEST(IpcMessageBuild, EmptyBodyIsTheBareHeaderInHostOrder)
{
    // Each routing field uses distinct byte values so that the byte order of every field shows in
    // the expected bytes.
    CIpcResponseInfo routing(0x1122334455667788ull, 0xAABBCCDD, 0x01020304);
    CIpcMessage* message = nullptr;
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, 0, IPC_MESSAGE_ID_IPC_CLOSING, 5, routing, false));
    // Multi-byte fields appear low byte first. The header length 26 is 4 magic + 2 header length +
    // 2 body length + 8 handle + 4 request id + 4 peer id + 1 type + 1 id, and the body length is
    // 0.
    const std::vector<unsigned char> expected = {
        'O',  'V',  'L',  'M',  26,   0,    0,    0,                        // magic, header and body length
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,                    // response handle
        0xDD, 0xCC, 0xBB, 0xAA, 0x04, 0x03, 0x02, 0x01,                    // request id, peer id
        5,    13,                                                          // type, id
    };
    EXPECT_EQ(expected, bytesOf(message));
    EXPECT_TRUE(message->isWellFormed());
    EXPECT_TRUE(message->hasValidMagic());
    EXPECT_EQ(0x1122334455667788ull, message->getResponseHandle());
    EXPECT_EQ(0xAABBCCDDu, message->getRequestId());
    EXPECT_EQ(0x01020304u, message->getPeerId());
    EXPECT_EQ(IPC_MESSAGE_ID_IPC_CLOSING, message->getMessageId());
    message->destroyIpcMessage();
}

TEST(IpcMessageBuild, ResponseSetsBitSevenAndKeepsTheType)
{
    CIpcResponseInfo routing;
    CIpcMessage* message = nullptr;
    // Type 12 is 0x0C. The response flag sets bit 7 of the type byte, giving 0x8C, while
    // getMessageType still returns 12. The buffer is 26 + 3 = 29 bytes.
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, 3, IPC_MESSAGE_ID_KEY_EXCHANGE, 12, routing, true));
    EXPECT_EQ(0x8C, message->getTypeByte());
    EXPECT_EQ(12u, message->getMessageType());
    EXPECT_TRUE(message->isResponse());
    EXPECT_EQ(29u, message->getBufferSize());
    EXPECT_EQ(3, message->getBodyLength());
    message->destroyIpcMessage();
}

TEST(IpcMessageBuild, LimitsOfBodyIdAndType)
{
    // The body length must fit 16 bits, the id one byte and the type 0 to 31. The first value past
    // each limit fails with GLOBAL_ERROR_BAD_PARAMETER and leaves the output pointer null.
    struct Case {
        unsigned int body;
        unsigned int id;
        unsigned int type;
        long expected;
    } cases[] = {
        {65535, 0, 0, 0},
        {65536, 0, 0, GLOBAL_ERROR_BAD_PARAMETER},
        {0, 255, 0, 0},
        {0, 256, 0, GLOBAL_ERROR_BAD_PARAMETER},
        {0, 0, 31, 0},
        {0, 0, 32, GLOBAL_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        CIpcResponseInfo routing;
        CIpcMessage* message = nullptr;
        const long rc = CIpcMessage::buildIpcMessage(message, c.body, static_cast<IPC_MESSAGE_ID>(c.id), c.type,
                                                     routing, false);
        EXPECT_EQ(c.expected, rc) << c.body << " " << c.id << " " << c.type;
        if (rc == 0) {
            // On success the buffer is exactly header plus body, for example 26 + 65535 for the
            // largest body.
            EXPECT_EQ(26 + c.body, message->getBufferSize());
            message->destroyIpcMessage();
        } else {
            EXPECT_EQ(nullptr, message);
        }
    }
}

TEST(IpcMessageBuild, FromBytesCopiesTheHeadAndZeroesTheRest)
{
    unsigned char head[3] = {1, 2, 3};
    CIpcMessage* message = nullptr;
    // Refused in turn: a null source, a zero copy length, and a copy length not smaller than the
    // buffer size. None of them touches the output pointer.
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CIpcMessage::buildIpcMessage(message, nullptr, 3, 5));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CIpcMessage::buildIpcMessage(message, head, 0, 5));
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CIpcMessage::buildIpcMessage(message, head, 3, 3));
    EXPECT_EQ(nullptr, message);
    // Three source bytes go into a 5-byte buffer, and the two bytes after them are zero.
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, head, 3, 5));
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3, 0, 0}), bytesOf(message));
    message->destroyIpcMessage();
}

TEST(IpcMessageCopy, CopiesHeaderAndBody)
{
    CIpcResponseInfo routing(7, 8, 9);
    CIpcMessage* message = nullptr;
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(message, 4, IPC_MESSAGE_ID_STATE, 4, routing, false));
    // Writes the 4-byte body just after the 26-byte header.
    std::memcpy(message->getBytes() + 26, "\x00\x01\x00\x00", 4);
    CIpcMessage* copy = nullptr;
    ASSERT_EQ(0, message->copyIpcMessage(copy));
    EXPECT_EQ(bytesOf(message), bytesOf(copy));
    copy->destroyIpcMessage();
    message->destroyIpcMessage();
}

TEST(IpcMessageCopy, BodyLengthBeyondTheBufferIsNotReadPastIt)
{
    // A header announcing 100 body bytes in a 30-byte buffer.
    std::vector<unsigned char> bytes(30, 0xEE);
    // Header length 26 and body length 0x64 = 100, low byte first, in a buffer that holds only 4
    // body bytes.
    std::memcpy(bytes.data(), "OVLM\x1a\x00\x64\x00", 8);
    CIpcMessage* message = exactMessage(bytes);
    EXPECT_FALSE(message->isWellFormed());
    CIpcMessage* copy = nullptr;
    // The copy is sized from the header as 26 + 100 = 126 bytes. Only the 30 source bytes are
    // read, and byte 30 of the copy is zero.
    ASSERT_EQ(0, message->copyIpcMessage(copy));
    ASSERT_EQ(126u, copy->getBufferSize());
    EXPECT_EQ(0, std::memcmp(copy->getBytes(), bytes.data(), bytes.size()));
    EXPECT_EQ(0, copy->getBytes()[30]);
    copy->destroyIpcMessage();
    message->destroyIpcMessage();
}

TEST(IpcMessageHeader, FieldsBeyondAShortBufferReadAsZero)
{
    // In a 10-byte buffer the magic and both lengths fit. The response handle (offsets 8 to 15)
    // and the type byte (offset 24) do not fit whole, so they read as 0 even though offsets 8 and
    // 9 hold 0xFF.
    CIpcMessage* message = exactMessage({'O', 'V', 'L', 'M', 26, 0, 9, 0, 0xFF, 0xFF});
    EXPECT_TRUE(message->hasValidMagic());
    EXPECT_EQ(26, message->getHeaderLength());
    EXPECT_EQ(9, message->getBodyLength());
    EXPECT_EQ(0u, message->getResponseHandle());
    EXPECT_EQ(0u, message->getTypeByte());
    EXPECT_FALSE(message->isWellFormed());
    message->destroyIpcMessage();
}

TEST(IpcMessageHeader, WellFormedNeedsHeaderLength26AndTheWholeBody)
{
    // Well formed needs a header length of exactly 26 and a buffer of at least 26 + body length.
    // Spare trailing bytes are allowed (body 4 in 31 bytes), but body 5 in 30 bytes fails, and so
    // do header lengths 25 and 27.
    struct Case {
        unsigned char headerLength;
        unsigned char bodyLength;
        size_t bufferSize;
        bool wellFormed;
    } cases[] = {
        {26, 0, 26, true}, {26, 4, 30, true}, {26, 4, 31, true}, {26, 5, 30, false}, {25, 0, 26, false},
        {27, 0, 27, false},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes(c.bufferSize, 0);
        std::memcpy(bytes.data(), "OVLM", 4);
        bytes[4] = c.headerLength;
        bytes[6] = c.bodyLength;
        // exactMessage keeps the buffer at the case's size, so isWellFormed compares against that
        // size and not a padded one.
        CIpcMessage* message = exactMessage(bytes);
        EXPECT_EQ(c.wellFormed, message->isWellFormed())
            << int(c.headerLength) << " " << int(c.bodyLength) << " " << c.bufferSize;
        message->destroyIpcMessage();
    }
}
