// Floor for the "velmora connect" benchmark: a minimal client that replays
// what the program sent, in the order it sent it: the agent's messages over
// one TCP connection to the agent port on 127.0.0.1 (negotiation, key-exchange
// answer, state request, connect-host notification, start parameters,
// closing), reading between them as many framed messages as the program
// read, and the gateway's HTTPS requests (the same documents, the same
// aggregate-auth headers) through libcurl, verifying the gateway against the
// test CA. The transcript comes from bench/cli_connect.py. An answer to one
// of the agent's requests is sent with this run's handle and request id.
//
// Transcript lines:
//   "out <hex bytes of one message>"   a message to the agent
//   "in <message count>"               read that many messages
//   "post <url> <hex body>"            an aggregate-auth document
//   "get <url>"                        a plain GET (a followed redirect)
#include <arpa/inet.h>
#include <curl/curl.h>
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
const size_t kHandleOffset = 8;
const size_t kHandleAndRequestLength = 12;
const size_t kTypeOffset = 24;
const size_t kIdOffset = 25;
const unsigned char kResponseBit = 0x80;

std::map<unsigned char, std::vector<unsigned char>> g_lastRequest;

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

bool readMessage(int fd)
{
    unsigned char header[kHeaderLength];
    if (!readExact(fd, header, sizeof header))
        return false;
    g_lastRequest[header[kIdOffset]].assign(header + kHandleOffset,
                                            header + kHandleOffset + kHandleAndRequestLength);
    const size_t bodyLength = header[6] | (header[7] << 8);
    std::vector<unsigned char> body(bodyLength);
    return bodyLength == 0 || readExact(fd, body.data(), bodyLength);
}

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

size_t keepBody(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One request on the shared handle; false when the transfer failed.
bool https(CURL* curl, const std::string& url, const std::vector<unsigned char>* body, curl_slist* headers)
{
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    if (body != nullptr) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body->data()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    }
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        fprintf(stderr, "%s: %s\n", url.c_str(), curl_easy_strerror(rc));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: connect_floor_client <transcript> <agent port> <CA file>\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::vector<std::vector<std::string>> steps;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        std::string word;
        while (fields >> word)
            words.push_back(word);
        if (!words.empty())
            steps.push_back(words);
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_CAINFO, argv[3]);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Tivarel Darwin_i386 floor");
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    // Like the program, one connection per request (its first request asks
    // for "Connection: close", later ones go on a new exchange).
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "X-Kelvaro-Version: 1");
    headers = curl_slist_append(headers, "X-Aggregate-Auth: 1");
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");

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
    int status = 0;
    for (const auto& step : steps) {
        if (step[0] == "out" && step.size() == 2) {
            std::vector<unsigned char> message = fromHex(step[1]);
            answerThisRun(message);
            if (!writeAll(fd, message)) {
                status = 1;
                break;
            }
        } else if (step[0] == "in" && step.size() == 2) {
            for (int i = std::atoi(step[1].c_str()); i > 0; --i) {
                if (!readMessage(fd))
                    break;  // the agent closed: the run is over
            }
        } else if (step[0] == "post" && step.size() == 3) {
            const std::vector<unsigned char> body = fromHex(step[2]);
            if (!https(curl, step[1], &body, headers))
                status = 1;
        } else if (step[0] == "get" && step.size() == 2) {
            if (!https(curl, step[1], nullptr, nullptr))
                status = 1;
        }
    }
    close(fd);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl_global_cleanup();
    return status;
}
