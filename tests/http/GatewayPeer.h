// Test helpers for the HTTP tests: the simulated gateway and CONNECT proxy
// of tests/peers run as child processes on free loopback ports (always
// stopped by the destructor; see support/PeerProcess.h), a test CA made with
// the `openssl` program, and a server-certificate check that trusts only
// that CA.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "support/PeerProcess.h"
#include "support/TempFolder.h"

namespace gwtest {

// Certificates of one test run: a test CA, a server certificate it issued for
// localhost and 127.0.0.1, and a self-signed "rogue" certificate.
class TestCertificates {
public:
    TestCertificates()
    {
        EXPECT_EQ(0, PeerProcess::runToEnd({PeerProcess::python(), PeerProcess::script("gateway.py"), "--make-certs",
                                            m_folder.path(), "--cn", "localhost"}));
    }
    std::string path(const std::string& name) const { return m_folder / name; }

private:
    TempFolder m_folder;
};

// The simulated gateway with a script and a request log in its own folder.
class Gateway {
public:
    struct Options {
        bool rogue = false;
        double acceptDelay = 0;
        bool plain = false;
        int maxRuntime = 60;
        std::string clientCA;  // requires client certificates issued by this CA
        std::string tlsMin, tlsMax;  // the TLS versions served ("1.0" to "1.3"; empty: the peer's default)

        static Options Rogue()
        {
            Options options;
            options.rogue = true;
            return options;
        }
        static Options Delayed(double seconds)
        {
            Options options;
            options.acceptDelay = seconds;
            return options;
        }
        static Options PlainHttp()
        {
            Options options;
            options.plain = true;
            return options;
        }
        static Options TlsRange(const std::string& min, const std::string& max)
        {
            Options options;
            options.tlsMin = min;
            options.tlsMax = max;
            return options;
        }
    };
    Gateway(const TestCertificates& certs, const std::string& script, Options options)
    {
        TempFolder::write(scriptPath(), script);
        const std::string name = options.rogue ? "rogue" : "server";
        std::vector<std::string> argv = {PeerProcess::python(),
                                         PeerProcess::script("gateway.py"),
                                         "--port",
                                         "0",
                                         "--script",
                                         scriptPath(),
                                         "--log",
                                         logPath(),
                                         "--max-runtime",
                                         std::to_string(options.maxRuntime)};
        if (options.plain) {
            argv.push_back("--plain");
        } else {
            argv.insert(argv.end(), {"--cert", certs.path(name + ".pem"), "--key", certs.path(name + ".key")});
        }
        if (!options.clientCA.empty())
            argv.insert(argv.end(), {"--client-ca", options.clientCA});
        if (options.acceptDelay > 0)
            argv.insert(argv.end(), {"--accept-delay", std::to_string(options.acceptDelay)});
        if (!options.tlsMin.empty())
            argv.insert(argv.end(), {"--tls-min", options.tlsMin});
        if (!options.tlsMax.empty())
            argv.insert(argv.end(), {"--tls-max", options.tlsMax});
        EXPECT_TRUE(m_process.start(argv));
    }
    Gateway(const TestCertificates& certs, const std::string& script) : Gateway(certs, script, Options()) {}

    int port() const { return m_process.port(); }
    std::string url(const std::string& path = "/", const std::string& host = "localhost") const
    {
        return "https://" + host + ":" + std::to_string(port()) + path;
    }
    void setScript(const std::string& script) { TempFolder::write(scriptPath(), script); }
    // The request log, one JSON object per line.
    std::vector<std::string> requests() const
    {
        std::vector<std::string> lines;
        std::istringstream in(TempFolder::read(logPath()));
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }
    std::string scriptPath() const { return m_folder / "script.json"; }
    std::string logPath() const { return m_folder / "requests.log"; }

private:
    TempFolder m_folder;
    PeerProcess m_process;
};

// Gateways serving a single TLS version, and the version a client that
// accepts TLS 1.2 and 1.3 only ends up with: none below 1.2 (the handshake
// fails before any request), that very version from 1.2 on.
struct TlsVersionCase {
    const char* served;
    const char* negotiated;  // as the gateway logs it; nullptr: refused
};
inline constexpr TlsVersionCase kTlsVersionCases[] = {
    {"1.0", nullptr},
    {"1.1", nullptr},
    {"1.2", "TLSv1.2"},
    {"1.3", "TLSv1.3"},
};

// The test CONNECT proxy.
class ConnectProxy {
public:
    explicit ConnectProxy(int status = 200)
    {
        EXPECT_TRUE(m_process.start({PeerProcess::python(), PeerProcess::script("connect_proxy.py"), "--port", "0",
                                     "--log", logPath(), "--status", std::to_string(status), "--max-runtime", "60"}));
    }
    int port() const { return m_process.port(); }
    std::string log() const { return TempFolder::read(logPath()); }
    std::string logPath() const { return m_folder / "proxy.log"; }

private:
    TempFolder m_folder;
    PeerProcess m_process;
};

// Upper-case hexadecimal SHA-1 of a certificate.
inline std::string sha1Thumbprint(X509* cert)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert, EVP_sha1(), digest, &length);
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// Verifies the chain in storeCtx against the test CA alone and the name
// against host: reason 16 (untrusted source) for a chain that does not lead
// to the CA, 2 for a name mismatch. Returns 0; the reasons say the verdict.
inline long verifyAgainstCA(const std::string& caFile, X509_STORE_CTX* storeCtx, const std::string& host,
                            std::string& thumbprint, unsigned int& reasons)
{
    X509* leaf = X509_STORE_CTX_get0_cert(storeCtx);
    if (leaf == nullptr)
        return -1;
    thumbprint = sha1Thumbprint(leaf);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_load_file(store, caFile.c_str());
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    X509_STORE_CTX_init(check, store, leaf, X509_STORE_CTX_get0_untrusted(storeCtx));
    if (X509_verify_cert(check) != 1)
        reasons |= 16;
    X509_STORE_CTX_free(check);
    X509_STORE_free(store);
    const bool nameOk = X509_check_host(leaf, host.c_str(), host.size(), 0, nullptr) == 1 ||
                        X509_check_ip_asc(leaf, host.c_str(), 0) == 1;
    if (!nameOk)
        reasons |= 2;
    return 0;
}

// The value of a header in a logged request line ("" when absent).
inline std::string loggedHeader(const std::string& line, const std::string& name)
{
    const std::string key = "[\"" + name + "\", \"";
    size_t at = line.find(key);
    if (at == std::string::npos)
        return std::string();
    at += key.size();
    return line.substr(at, line.find('"', at) - at);
}

}  // namespace gwtest
