// Small helpers shared by the TLV tests: framing to bytes, messages from raw
// bytes, host-order number bytes, and a reversible stand-in obfuscator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CIPCTLV.h"
#include "CIpcMessage.h"
#include "CTLV.h"
#include "IDataCrypt.h"
#include "IIpcResponseCB.h"

typedef std::vector<unsigned char> Bytes;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

template <typename T>
Bytes hostBytes(T value)
{
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &value, sizeof(T));
    return b;
}

inline Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline Bytes bytesOf(const CIpcMessage* message)
{
    return Bytes(message->getBytes(), message->getBytes() + message->getBufferSize());
}

// Frames the message and returns the bytes; empty when framing fails.
inline Bytes frame(const CIPCTLV& message)
{
    CIpcMessage* framed = nullptr;
    if (message.getIpcMessage(framed) != 0) {
        return Bytes();
    }
    Bytes bytes = bytesOf(framed);
    framed->destroyIpcMessage();
    return bytes;
}

// A received message whose buffer is exactly `bytes` (at least 2).
inline CIpcMessage* exactMessage(const Bytes& bytes)
{
    CIpcMessage* message = nullptr;
    const unsigned int n = static_cast<unsigned int>(bytes.size());
    Bytes copy(bytes);
    CIpcMessage::buildIpcMessage(message, copy.data(), n - 1, n);
    message->getBytes()[n - 1] = bytes[n - 1];
    return message;
}

// Owns a received message for the length of a test.
class ReceivedMessage {
public:
    explicit ReceivedMessage(const Bytes& bytes) : m_message(exactMessage(bytes)) {}
    ~ReceivedMessage() { m_message->destroyIpcMessage(); }
    ReceivedMessage(const ReceivedMessage&) = delete;
    ReceivedMessage& operator=(const ReceivedMessage&) = delete;
    CIpcMessage& get() { return *m_message; }

private:
    CIpcMessage* m_message;
};

// A list's bytes as it writes them.
inline Bytes serialise(const CTLV& list)
{
    unsigned int size = 0;
    list.GetTLV(nullptr, size);
    Bytes bytes(size);
    EXPECT_EQ(0, list.GetTLV(bytes.data(), size));
    bytes.resize(size);
    return bytes;
}

// One string item as the agent writes it: type, length with the closing 0, text, 0.
inline Bytes stringItem(unsigned char type, const std::string& text)
{
    return Bytes{0x00, type, 0x00, static_cast<unsigned char>(text.size() + 1)} + textBytes(text) + Bytes{0};
}

// Takes any answer and drops it.
class NullResponse : public IIpcResponseCB {
public:
    void OnIpcResponseReceived(CIpcMessage*) override {}
};

// A plain message of any id and type, to stand for what the agent sends.
class AgentMessage : public CIPCTLV {
public:
    AgentMessage(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type) : CIPCTLV(result, id, type) {}
};

// The 26-byte header of a message built with routing words 0.
inline Bytes plainHeader(unsigned int bodyLength, unsigned char typeByte, unsigned char id)
{
    Bytes h = {'O', 'V', 'L', 'M', 26, 0, static_cast<unsigned char>(bodyLength & 0xFF),
               static_cast<unsigned char>(bodyLength >> 8)};
    h.resize(24, 0);
    h.push_back(typeByte);
    h.push_back(id);
    return h;
}

// Reversible stand-in for the obfuscator: a 4-byte marker, then the bytes
// XOR 0x5A. Counts live objects so that tests see every one destroyed.
class FakeDataCrypt : public IDataCrypt {
public:
    static int s_live;
    static long s_decryptResult;

    FakeDataCrypt() { ++s_live; }
    ~FakeDataCrypt() override { --s_live; }

    long EncryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                          unsigned int& outLength) override
    {
        if (data == nullptr || length == 0) {
            return 0xFE740002;
        }
        out = new unsigned char[length + 4];
        std::memcpy(out, "OBF:", 4);
        for (unsigned int i = 0; i < length; ++i) {
            out[4 + i] = data[i] ^ 0x5A;
        }
        outLength = length + 4;
        return 0;
    }
    long DecryptDataAlloc(const unsigned char* data, unsigned int length, unsigned char*& out,
                          unsigned int& outLength) override
    {
        if (s_decryptResult != 0) {
            return s_decryptResult;
        }
        if (data == nullptr || length < 4 || std::memcmp(data, "OBF:", 4) != 0) {
            return 0xFE730002;
        }
        outLength = length - 4;
        out = new unsigned char[outLength + 1];
        for (unsigned int i = 0; i < outLength; ++i) {
            out[i] = data[4 + i] ^ 0x5A;
        }
        return 0;
    }
    long CryptMemFree(void* buffer, bool) override
    {
        delete[] static_cast<unsigned char*>(buffer);
        return 0;
    }
    long DestroyDataCrypt() override
    {
        delete this;
        return 0;
    }

    long EncryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&) override { return 1; }
    long EncryptString(const char*, unsigned char*, unsigned int&) override { return 1; }
    long EncryptString(const wchar_t*, unsigned char*, unsigned int&) override { return 1; }
    long EncryptStringAlloc(const char*, unsigned char*&, unsigned int&) override { return 1; }
    long EncryptStringAlloc(const wchar_t*, unsigned char*&, unsigned int&) override { return 1; }
    long DecryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&) override { return 1; }
    long DecryptString(const unsigned char*, unsigned int, char*, unsigned int&) override { return 1; }
    long DecryptString(const unsigned char*, unsigned int, wchar_t*, unsigned int&) override { return 1; }
    long DecryptStringAlloc(const unsigned char*, unsigned int, char*&, unsigned int&) override { return 1; }
    long DecryptStringAlloc(const unsigned char*, unsigned int, wchar_t*&, unsigned int&) override { return 1; }
};

inline long createFakeDataCrypt(IDataCrypt*& out)
{
    out = new FakeDataCrypt();
    return 0;
}

inline long failToCreateDataCrypt(IDataCrypt*& out)
{
    out = nullptr;
    return 0xFE730005;
}
