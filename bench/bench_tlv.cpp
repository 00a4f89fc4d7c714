// links: vlmclient
// Building and parsing a state message and a 4 KiB multi-item body, beside a
// plain copy of the same bytes as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "CIpcMessage.h"
#include "CStateTlv.h"
#include "CTLV.h"

namespace {

// Fills every field the state message carries; the per-tunnel add calls run once for each of the
// two tunnels that setTunnelCount announces, so each per-tunnel list gets two entries.
void fillState(CStateTlv& state)
{
    state.setSessionState(STATE_CONNECTED);
    state.setTunnelCount(2);
    state.setActiveTunnelIndex(0);
    for (int tunnel = 0; tunnel < 2; ++tunnel) {
        state.addTunnelState(STATE_CONNECTED);
        state.addTunnelProtocolVersion(PROTOCOL_VERSION_TLSV1_3);
        state.addTunnelProtocolCipher(static_cast<ProtocolCipher>(60));
        state.addTunnelComprAlgorithm(COMPR_NONE);
    }
    state.setAggregateTunnelState(STATE_CONNECTED);
    state.setNetEnvState(static_cast<NETENV_STATE>(32));
    state.setNetCtrlState(static_cast<NETCTRL_STATE>(2));
    state.setNetType(static_cast<NETWORK_TYPE>(1));
    state.setSessionSubState(VPNCON_SUBSTATE_NORMAL);
    state.setMgmtTunSessionState(STATE_DISCONNECTED);
    state.setMgmtTunSessionSubState(VPNCON_SUBSTATE_NORMAL);
    state.setUserTunnelStateOnly(false);
    state.setMgmtTunSGHostName("gateway.example.com");
}

// Builds one framed state message and copies its bytes out, so the parse and copy benchmarks start
// from the same bytes; destroyIpcMessage releases the framed message once it has been copied.
std::vector<unsigned char> stateMessageBytes()
{
    long rc = 0;
    CStateTlv state(rc);
    fillState(state);
    CIpcMessage* framed = nullptr;
    state.getIpcMessage(framed);
    std::vector<unsigned char> bytes(framed->getBytes(), framed->getBytes() + framed->getBufferSize());
    framed->destroyIpcMessage();
    return bytes;
}

// 4096 bytes: 64 value items of 56 bytes and 64 basic items.
std::vector<unsigned char> body4KiB()
{
    CTLV list;
    const std::vector<unsigned char> value(56, 0x5A);
    for (unsigned short i = 0; i < 64; ++i) {
        list.AddAttribute(static_cast<unsigned short>(i + 1), static_cast<unsigned short>(value.size()), value.data());
        list.AddAttribute(static_cast<unsigned short>(i + 100), i);
    }
    unsigned int length = 0;
    // The first GetTLV call, given no buffer, is used only to learn the serialised length; the
    // second writes into a vector of exactly that size.
    list.GetTLV(nullptr, length);
    std::vector<unsigned char> bytes(length);
    list.GetTLV(bytes.data(), length);
    return bytes;
}

// Times building and framing together; the framed message is released on each iteration, so memory
// does not grow across iterations.
void BM_StateBuildAndFrame(benchmark::State& st)
{
    for (auto _ : st) {
        long rc = 0;
        CStateTlv state(rc);
        fillState(state);
        CIpcMessage* framed = nullptr;
        state.getIpcMessage(framed);
        benchmark::DoNotOptimize(framed->getBytes());
        framed->destroyIpcMessage();
    }
}
BENCHMARK(BM_StateBuildAndFrame);

void BM_StateParseAndRead(benchmark::State& st)
{
    std::vector<unsigned char> bytes = stateMessageBytes();
    const unsigned int n = static_cast<unsigned int>(bytes.size());
    CIpcMessage* message = nullptr;
    // The message is built from all but the last byte, and that byte is then written straight into
    // the message's buffer, so the buffer ends up holding every byte of bytes.
    CIpcMessage::buildIpcMessage(message, bytes.data(), n - 1, n);
    message->getBytes()[n - 1] = bytes[n - 1];
    for (auto _ : st) {
        long rc = 0;
        // Each iteration parses the same message anew and reads four fields, including index 1
        // (the second tunnel's cipher), so parsing and lookup are timed together.
        CStateTlv state(rc, *message);
        STATE session;
        unsigned int count = 0;
        ProtocolCipher cipher;
        std::string host;
        state.getSessionState(session);
        state.getTunnelCount(count);
        state.getTunnelProtocolCipher(1, cipher);
        state.getMgmtTunSGHostName(host);
        benchmark::DoNotOptimize(session);
        benchmark::DoNotOptimize(host);
    }
    message->destroyIpcMessage();
    // Throughput counts the full message length once per iteration.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * n);
}
BENCHMARK(BM_StateParseAndRead);

// The floor: a plain copy of the same bytes into a new buffer.
void copyFloor(benchmark::State& st, const std::vector<unsigned char>& bytes)
{
    for (auto _ : st) {
        // Allocating a new vector each time keeps the floor comparable with the builders, which
        // also produce a new buffer on each iteration.
        std::vector<unsigned char> copy(bytes.size());
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * bytes.size());
}

void BM_StateCopyFloor(benchmark::State& st)
{
    copyFloor(st, stateMessageBytes());
}
BENCHMARK(BM_StateCopyFloor);

void BM_Body4KiBBuildAndSerialise(benchmark::State& st)
{
    const std::vector<unsigned char> value(56, 0x5A);
    // The output buffer is allocated once outside the loop; length passes in its capacity, and the
    // list itself is rebuilt on every iteration.
    std::vector<unsigned char> out(4096);
    for (auto _ : st) {
        CTLV list;
        for (unsigned short i = 0; i < 64; ++i) {
            list.AddAttribute(static_cast<unsigned short>(i + 1), static_cast<unsigned short>(value.size()),
                              value.data());
            list.AddAttribute(static_cast<unsigned short>(i + 100), i);
        }
        unsigned int length = static_cast<unsigned int>(out.size());
        list.GetTLV(out.data(), length);
        benchmark::DoNotOptimize(out.data());
    }
    // Bytes processed use the fixed 4096, the body size stated for body4KiB.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 4096);
}
BENCHMARK(BM_Body4KiBBuildAndSerialise);

void BM_Body4KiBParse(benchmark::State& st)
{
    const std::vector<unsigned char> bytes = body4KiB();
    for (auto _ : st) {
        CTLV list;
        // Only the parse is timed; reading the attribute count keeps the parsed result in use.
        list.SetTLV(bytes.data(), static_cast<unsigned int>(bytes.size()));
        benchmark::DoNotOptimize(list.GetAttributeCount());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * bytes.size());
}
BENCHMARK(BM_Body4KiBParse);

void BM_Body4KiBCopyFloor(benchmark::State& st)
{
    copyFloor(st, body4KiB());
}
BENCHMARK(BM_Body4KiBCopyFloor);

}  // namespace
