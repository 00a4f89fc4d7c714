// Floor for the "velmora state" benchmark: a minimal client that replays,
// over one TCP connection to the agent port on 127.0.0.1, the bytes the
// program sent (message-type negotiation, key-exchange answer, state request,
// closing), reading between them as many framed messages as the program
// read. The transcript comes from bench/cli_state.py. An answer to one of
// the agent's requests is sent with this run's handle and request id.
//
// Transcript lines: "out <hex bytes of one message>" or "in <message count>".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const size_t kHeaderLength = 26;

bool readExact(int fd, unsigned char* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, buffer + done, length - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Header fields: handle (8 bytes) and request id (4) at offset 8, message
// type at 24 (bit 0x80: a response), message id at 25.
const size_t kHandleOffset = 8;
const size_t kHandleAndRequestLength = 12;
const size_t kTypeOffset = 24;
const size_t kIdOffset = 25;
const unsigned char kResponseBit = 0x80;

// Handle and request id of the last message read for each message id.
std::map<unsigned char, std::vector<unsigned char>> g_lastRequest;

// One framed message: the 26-byte header, then the body length it announces.
bool readMessage(int fd)
{
    unsigned char header[kHeaderLength];
    if (!readExact(fd, header, sizeof header))
        return false;
    g_lastRequest[header[kIdOffset]].assign(header + kHandleOffset,
                                            header + kHandleOffset + kHandleAndRequestLength);
    const size_t bodyLength = header[6] | (header[7] << 8);  // host (little-endian) order
    std::vector<unsigned char> body(bodyLength);
    return bodyLength == 0 || readExact(fd, body.data(), bodyLength);
}

// A recorded answer to one of the agent's requests (the key exchange) names
// the request of the recording run: it is sent with the handle and request
// id of this run's request, so that the agent handles it as it handled the
// program's, deciphering included.
void answerThisRun(std::vector<unsigned char>& message)
{
    if (message.size() < kHeaderLength || (message[kTypeOffset] & kResponseBit) == 0)
        return;
    const auto request = g_lastRequest.find(message[kIdOffset]);
    if (request != g_lastRequest.end())
        std::copy(request->second.begin(), request->second.end(), message.begin() + kHandleOffset);
}

bool writeAll(int fd, const std::vector<unsigned char>& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::vector<unsigned char> fromHex(const std::string& hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: cli_floor_client <transcript> <port>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<std::pair<std::string, std::string>> steps;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, value;
        if (fields >> kind >> value)
            steps.emplace_back(kind, value);
    }

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        perror("connect");
        return 1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (const auto& step : steps) {
        if (step.first == "out") {
            std::vector<unsigned char> message = fromHex(step.second);
            answerThisRun(message);
            if (!writeAll(fd, message))
                return 1;
        } else if (step.first == "in") {
            for (int i = std::atoi(step.second.c_str()); i > 0; --i) {
                if (!readMessage(fd))
                    break;  // the agent closed: the run is over
            }
        }
    }
    close(fd);
    return 0;
}
