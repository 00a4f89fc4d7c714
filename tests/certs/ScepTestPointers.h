// Owning pointers for the C objects the SCEP and certificate-name tests make.
#pragma once

#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include "scep_bundle.h"

// TextPtr releases with free(), so it suits only buffers that came from malloc-family allocation.
struct FreeDeleter {
    void operator()(void* p) const { free(p); }
};
typedef std::unique_ptr<char, FreeDeleter> TextPtr;

// Each deleter below passes the object to its library's destroy call, so bundles, names and
// requests are released once, when their pointer goes out of scope.
struct BundleFree {
    void operator()(scep_cert_bundle_t* b) const { scep_cert_bundle_destroy(b); }
};
typedef std::unique_ptr<scep_cert_bundle_t, BundleFree> BundlePtr;

struct NameFree {
    void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
typedef std::unique_ptr<X509_NAME, NameFree> NamePtr;

struct ReqFree {
    void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
typedef std::unique_ptr<X509_REQ, ReqFree> ReqPtr;
