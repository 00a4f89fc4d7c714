// The certificate tests' OpenSSL helpers, shared with this binary.
#include "../certs/TestCertificates.cpp"
