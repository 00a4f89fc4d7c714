// links: vlmclient
// 100 sequential POSTs of a 2 KiB document to the simulated gateway
// (tests/peers/gateway.py on loopback, TLS with a test CA made at start)
// through the gateway transport, beside a minimal libcurl client doing the
// same requests with the same TLS settings on one easy handle. The counter
// "connections" tells how many connections each made (1 = reused
// throughout). The ratio of the two times is the transport's overhead.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CStoragePath.h"
#include "CTransportCurlStatic.h"
#include "PreferenceMgr.h"

namespace {

// Each iteration sends this many requests, and the connections counter is averaged over
// iterations, so 1 means a single connection served all of them.
const int kRequests = 100;
const size_t kDocumentSize = 2048;

std::string peersFolder()
{
    return VLM_PEERS_DIR;
}

// Starts argv[0] as a child process; it must be a full path because execv does not search PATH.
// With outFd, the child's standard output goes into a pipe whose read end is returned there. The
// result is the child's pid, or -1 when pipe or fork fails.
int run(std::vector<std::string> argv, int* outFd)
{
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(&arg[0]);
    args.push_back(nullptr);
    int fds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of the executed program; dup2 onto descriptor 1 makes a
    // copy without that flag, so only standard output survives exec.
    if (outFd != nullptr && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (outFd != nullptr)
            dup2(fds[1], 1);
        execv(args[0], args.data());
        // Reached only when execv failed; _exit skips the atexit handlers and stdio flushes
        // inherited from the parent.
        _exit(127);
    }
    if (outFd != nullptr) {
        // The parent closes its write end so that reads see end of file once the child exits.
        close(fds[1]);
        *outFd = fds[0];
    }
    return pid;
}

// The gateway, its certificates and the preference manager the transport needs.
struct Environment {
    Environment()
    {
        char pattern[] = "/tmp/vlm_bench.XXXXXX";
        folder = mkdtemp(pattern);
        const std::string script = peersFolder() + "/gateway.py";
        int status = 0;
        // Waits for the certificate run to finish before the server below loads those files.
        waitpid(run({"/usr/bin/python3", script, "--make-certs", folder + "/certs"}, nullptr), &status, 0);
        FILE* file = fopen((folder + "/script.json").c_str(), "w");
        fputs(R"({"routes": {"POST /": {"status": 200, "body": "<ok/>"}}})", file);
        fclose(file);
        int out = -1;
        // Port 0 lets the gateway pick a free port, which it then reports on its standard output.
        pid = run({"/usr/bin/python3", script, "--port", "0", "--cert", folder + "/certs/server.pem", "--key",
                   folder + "/certs/server.key", "--script", folder + "/script.json", "--max-runtime", "600"},
                  &out);
        std::string text;
        // Reads until a newline arrives, for at most 100 polls of 100 ms (about ten seconds); an
        // empty read means the child closed its output. If no "PORT n" line comes, port stays 0.
        for (int i = 0; i < 100 && text.find('\n') == std::string::npos; ++i) {
            pollfd p{out, POLLIN, 0};
            char buffer[64];
            if (poll(&p, 1, 100) > 0) {
                ssize_t n = read(out, buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                text.append(buffer, static_cast<size_t>(n));
            }
        }
        close(out);
        std::sscanf(text.c_str(), "PORT %d", &port);
        url = "https://localhost:" + std::to_string(port) + "/";
        ca = folder + "/certs/ca.pem";

        // Redirects the storage paths into the temporary folder before creating the singletons the
        // transport relies on.
        CStoragePath::SetTestPaths(folder + "/root", folder + "/home");
        CStoragePath::CreateSingletonInstance(storage);
        PreferenceMgr::createSingletonInstance(preferences, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                               std::weak_ptr<IProfilesCB>());
        const std::string caFile = ca;
        // Replaces the transport's server-certificate check with a plain chain verification
        // against the test CA file. The CA path is copied into the lambda so it does not refer
        // back to this object. A failure sets a bit in reasons, and the return value is always 0.
        CTransportCurlStatic::SetServerCertVerifierForTesting(
            [caFile](X509_STORE_CTX* ctx, const std::string&, const std::list<std::string>&, unsigned int,
                     std::string&, unsigned int& reasons) {
                X509_STORE* store = X509_STORE_new();
                X509_STORE_load_file(store, caFile.c_str());
                X509_STORE_CTX* check = X509_STORE_CTX_new();
                X509_STORE_CTX_init(check, store, X509_STORE_CTX_get0_cert(ctx), X509_STORE_CTX_get0_untrusted(ctx));
                if (X509_verify_cert(check) != 1)
                    reasons |= 16;
                X509_STORE_CTX_free(check);
                X509_STORE_free(store);
                return 0L;
            });
    }
    ~Environment()
    {
        CTransportCurlStatic::SetServerCertVerifierForTesting(nullptr);
        if (preferences != nullptr)
            preferences->releaseInstance();
        if (storage != nullptr)
            storage->releaseInstance();
        // The gateway is stopped and reaped before its folder is removed.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::system(("rm -rf '" + folder + "'").c_str());
    }

    std::string folder;
    std::string url;
    std::string ca;
    int pid = -1;
    int port = 0;
    CStoragePath* storage = nullptr;
    PreferenceMgr* preferences = nullptr;
};

Environment& environment()
{
    // Created on first use and shared by both benchmarks, so certificate creation and server start
    // stay outside the timings.
    static Environment* env = new Environment();
    return *env;
}

const std::string& document()
{
    // 2 KiB of one character, built once; the plain client's CURLOPT_POSTFIELDS points into it, so
    // it must outlive every transfer.
    static const std::string text(kDocumentSize, 'd');
    return text;
}

void BM_TransportPost100(benchmark::State& state)
{
    Environment& env = environment();
    long connections = 0;
    for (auto _ : state) {
        long rc = 0;
        CTransportCurlStatic transport(rc);
        transport.SetHttpUserAgent("Velmora Bench");
        transport.AddRequestHeader("X-Kelvaro-Version", "1", true);
        transport.SetPeerURL(env.url, true);
        transport.SetUseHttpGet(false);
        transport.SetRequestString(document());
        for (int i = 0; i < kRequests; ++i) {
            if (transport.SendRequest() != 0) {
                state.SkipWithError("request failed");
                return;
            }
            long made = 0;
            // CURLINFO_NUM_CONNECTS gives the new connections the last transfer had to create, so
            // the sum counts connects rather than requests.
            curl_easy_getinfo(transport.GetCurlHandle(), CURLINFO_NUM_CONNECTS, &made);
            connections += made;
        }
    }
    state.counters["connections"] = benchmark::Counter(static_cast<double>(connections), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TransportPost100)->Unit(benchmark::kMillisecond)->Iterations(5);

const char kTls12Ciphers[] =
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-SHA384:ECDHE-ECDSA-AES256-SHA384:"
    "DHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES256-SHA256:AES256-GCM-SHA384:AES256-SHA256:AES256-SHA:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA256:ECDHE-ECDSA-AES128-SHA256:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES128-SHA256:DHE-RSA-AES128-SHA:AES128-GCM-SHA256:AES128-SHA256:AES128-SHA:"
    "!ECDHE-ECDSA-AES256-SHA:!ECDHE-RSA-AES256-SHA:!DHE-RSA-AES256-SHA:!ECDHE-ECDSA-AES128-SHA:!ECDHE-RSA-AES128-SHA";

// Returning the full size tells libcurl that every byte was taken; any other value aborts the
// transfer.
size_t keepBody(char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The floor: one easy handle, the same TLS range, ciphers and signature
// algorithms, the test CA as the trust anchor, the body kept in memory.
void BM_PlainCurlPost100(benchmark::State& state)
{
    Environment& env = environment();
    long connections = 0;
    for (auto _ : state) {
        CURL* curl = curl_easy_init();
        std::string body;
        curl_slist* headers = curl_slist_append(nullptr, "X-Kelvaro-Version: 1");
        // An empty Expect: header stops libcurl from adding its own Expect header to the POST, so
        // no extra round trip waits for a continue response.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_setopt(curl, CURLOPT_URL, env.url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velmora Bench");
        curl_easy_setopt(curl, CURLOPT_CAINFO, env.ca.c_str());
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_3);
        curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kTls12Ciphers);
        curl_easy_setopt(curl, CURLOPT_TLS13_CIPHERS, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384");
        // With the session-ID cache off, any new connection does a full handshake instead of
        // resuming.
        curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, document().c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(document().size()));
        for (int i = 0; i < kRequests; ++i) {
            body.clear();
            if (curl_easy_perform(curl) != CURLE_OK) {
                state.SkipWithError("request failed");
                break;
            }
            long made = 0;
            curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &made);
            connections += made;
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    state.counters["connections"] = benchmark::Counter(static_cast<double>(connections), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlainCurlPost100)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
