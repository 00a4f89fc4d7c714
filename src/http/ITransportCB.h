// What the owner of a gateway transport answers during a TLS handshake.
#pragma once

#include <string>
#include <vector>

class ITransportCB {
public:
    virtual ~ITransportCB() {}

    // A server certificate failed verification for reasons the user may
    // override. Called on the thread running CTransport::SendRequest, inside
    // the handshake; may block while the user is asked. host is the host of
    // the conversation's original URL, confirmReasons the confirm-reason
    // bits, certificateDER the server certificate. 0 accepts the certificate
    // for this connection; any other code rejects it and is kept as the
    // verification result.
    virtual long OnPeerCertVerificationError(const std::string& host, unsigned int confirmReasons,
                                             const std::vector<unsigned char>& certificateDER) = 0;
};
