// Test fixture for the components the connection manager loads or runs (the
// posture library and stub, the downloader): a code-signing root and a signer
// made at test time (the signing root of the signature layer points at it),
// detached signatures, gzip files, and the simulated gateway on loopback with
// the manager's record and gateway exchange connected to it.
#pragma once

#include <openssl/cms.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "CHModuleMgr.h"
#include "CTransportCurlStatic.h"
#include "ConnectMgrComponents.h"
#include "ConnectMgrFixture.h"
#include "ProxyIfc.h"
#include "SecStaticCode.h"
#include "http/GatewayPeer.h"
#include "support/TestCertificates.h"

// Makes a fresh code-signing root and two leaf signers for every test, while the TLS certificates
// for the simulated gateway are made once per suite in s_certs. SetUp installs two process-wide
// hooks, the signing root path and the server certificate verifier, and TearDown resets both, so
// no test sees another test's root or verifier.
class ComponentTest : public ConnectMgrTest {
protected:
    // Shared by every test in the suite and freed only in TearDownTestSuite.
    static void SetUpTestSuite() { s_certs = new gwtest::TestCertificates(); }
    static void TearDownTestSuite()
    {
        delete s_certs;
        s_certs = nullptr;
    }

    void SetUp() override
    {
        ConnectMgrTest::SetUp();
        m_codeRootKey = MakeEcKey("P-256");
        // validity(-86400, 86400) opens the window before the current time, so a certificate built
        // this instant is already valid when checked.
        m_codeRoot = CertBuilder()
                     .subject("CN", "Velmora Test Code Root")
                     .extension("basicConstraints", "critical,CA:TRUE")
                     .extension("keyUsage", "critical,keyCertSign")
                     .validity(-86400, 86400)
                     .build(m_codeRootKey.get());
        m_signerKey = MakeEcKey("P-256");
        // Each key must exist before its makeSigner call, which picks m_signerKey for serial 2 and
        // m_otherKey for any other serial; the two signers also differ in their OU value.
        m_signer = makeSigner(ConnectMgrComponents::kSignerId, 2);
        m_otherKey = MakeEcKey("P-256");
        m_otherSigner = makeSigner("OTHERTEAM1", 3);
        TempFolder::write(m_keys / "root.pem", ToPem(m_codeRoot.get()));
        // The root file is written before the signature layer is pointed at it, so later signature
        // checks use this test's root.
        SecCodeSetSigningRootPath((m_keys / "root.pem").c_str());
        const std::string ca = s_certs->path("ca.pem");
        // Replaces the transport's server certificate check with a check against the suite's test
        // CA; the thumbprint and reasons are handed back through the reference parameters.
        CTransportCurlStatic::SetServerCertVerifierForTesting(
            [ca](X509_STORE_CTX* ctx, const std::string& host, const std::list<std::string>&, unsigned int,
                 std::string& thumbprint, unsigned int& reasons) {
                return gwtest::verifyAgainstCA(ca, ctx, host, thumbprint, reasons);
            });
    }
    void TearDown() override
    {
        // The client and gateway go first, then the global hooks are reset, and the base fixture
        // tears down last.
        dropClient();
        m_gateway.reset();
        CTransportCurlStatic::SetServerCertVerifierForTesting(nullptr);
        SecCodeSetSigningRootPath(nullptr);
        ConnectMgrTest::TearDown();
    }

    CertPtr makeSigner(const std::string& unit, long serial)
    {
        // Serial 2 gets the system signer's key; any other serial gets the other key.
        EVP_PKEY* key = serial == 2 ? m_signerKey.get() : m_otherKey.get();
        return CertBuilder()
            .subject("CN", "Velmora Test Code Signing")
            .subject("OU", unit)
            .extension("keyUsage", "critical,digitalSignature")
            .extension("extendedKeyUsage", "codeSigning")
            .validity(-3600, 86400)
            .issuer(m_codeRoot.get(), m_codeRootKey.get())
            .serial(serial)
            .build(key);
    }

    // Writes path + ".sig": a detached signature over the file by this
    // system's signer (or the other one), with a signing time.
    void sign(const std::string& path, bool bySystemSigner = true)
    {
        const std::string content = TempFolder::read(path);
        X509* cert = bySystemSigner ? m_signer.get() : m_otherSigner.get();
        EVP_PKEY* key = bySystemSigner ? m_signerKey.get() : m_otherKey.get();
        // CMS_PARTIAL leaves the structure open so the signing-time attribute can be added before
        // CMS_final signs; CMS_DETACHED keeps the content out of the .sig file; CMS_BINARY signs
        // the bytes unconverted.
        const unsigned int flags = CMS_PARTIAL | CMS_DETACHED | CMS_BINARY;
        CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
        CMS_SignerInfo* info = CMS_add1_signer(cms, cert, key, EVP_sha256(), 0);
        // The signing time is set 60 seconds in the past.
        ASN1_TIME* when = ASN1_TIME_set(nullptr, std::time(nullptr) - 60);
        CMS_signed_add1_attr_by_NID(info, NID_pkcs9_signingTime, when->type, when, -1);
        ASN1_TIME_free(when);
        BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
        EXPECT_EQ(1, CMS_final(cms, data, nullptr, flags));
        unsigned char* der = nullptr;
        const int length = i2d_CMS_ContentInfo(cms, &der);
        TempFolder::write(path + ".sig", std::string(reinterpret_cast<char*>(der), static_cast<size_t>(length)));
        OPENSSL_free(der);
        BIO_free(data);
        CMS_ContentInfo_free(cms);
    }

    static void gzip(const std::string& path, const std::string& out)
    {
        const std::string content = TempFolder::read(path);
        gzFile gz = gzopen(out.c_str(), "wb");
        ASSERT_NE(nullptr, gz);
        // The whole file is read into memory and written in one call, with its size cast to
        // unsigned int for gzwrite.
        gzwrite(gz, content.data(), static_cast<unsigned int>(content.size()));
        gzclose(gz);
    }

    // Starts the gateway with the routes (a JSON object's members, "" for
    // none) besides its front page, and connects the manager's exchange.
    ConnectMgr& connectedManager(const std::string& routes)
    {
        m_gateway.reset(new gwtest::Gateway(*s_certs, script(routes)));
        // A port above zero means the gateway is listening.
        EXPECT_GT(m_gateway->port(), 0);
        ConnectMgr& manager = attachedManager();
        ConnectIfcData& data = manager.m_connectIfcData;
        data.setHost(m_gateway->url("/"));
        // The host is the gateway's URL but its address is forced to loopback, with no proxy,
        // before the exchange connects; the original URL is set to /Staff only after connecting.
        EXPECT_EQ(0, data.updateHostAddresses("127.0.0.1", ""));
        data.setProxy(new ProxyIfc(PROXY_TYPE_NONE, false));
        EXPECT_EQ(0, manager.getConnectIfc()->connect(data));
        data.setOrigURL(m_gateway->url("/Staff"));
        return manager;
    }
    std::string script(const std::string& routes) const
    {
        // The front page route "* /" is always present; other routes are appended after a comma as
        // members of the same routes object, e.g. textRoute("/a", "x") adds "GET /a" answering 200
        // with the text x.
        return std::string(R"({"routes": {"* /": {"status": 200, "headers": [["Content-Type", "text/html"],)"
                           R"( ["X-Kelvaro-Version", "1"]], "body": "<html>gateway</html>"})") +
               (routes.empty() ? "" : ", " + routes) + "}}";
    }
    static std::string fileRoute(const std::string& path, const std::string& file)
    {
        return "\"GET " + path + "\": {\"status\": 200, \"file\": \"" + file + "\"}";
    }
    static std::string textRoute(const std::string& path, const std::string& body, int status = 200)
    {
        return "\"GET " + path + "\": {\"status\": " + std::to_string(status) +
               ", \"headers\": [[\"Content-Type\", \"text/plain\"]], \"body\": \"" + body + "\"}";
    }
    // Paths the gateway was asked for, in order.
    std::vector<std::string> requestedPaths() const
    {
        std::vector<std::string> paths;
        for (const std::string& line : m_gateway->requests()) {
            const std::string key = "\"path\": \"";
            // Takes the text between the path key and the next quote, so a logged request
            // containing "path": "/Staff" yields /Staff; lines without the key are skipped.
            const size_t at = line.find(key);
            if (at != std::string::npos)
                paths.push_back(line.substr(at + key.size(), line.find('"', at + key.size()) - at - key.size()));
        }
        return paths;
    }
    bool requested(const std::string& path) const
    {
        for (const std::string& p : requestedPaths())
            if (p == path)
                return true;
        return false;
    }
    std::vector<std::string> noticeTexts()
    {
        std::vector<std::string> texts;
        for (const RecordingClient::Notice& n : m_client->noticesCopy())
            texts.push_back(n.text);
        return texts;
    }
    static mode_t modeOf(const std::string& path)
    {
        struct stat info;
        // Returns the permission and special bits (mask 07777), or 0 when stat fails.
        return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    static inline gwtest::TestCertificates* s_certs = nullptr;
    TempFolder m_keys;
    KeyPtr m_codeRootKey, m_signerKey, m_otherKey;
    CertPtr m_codeRoot, m_signer, m_otherSigner;
    std::unique_ptr<gwtest::Gateway> m_gateway;
};
