// The certificate tests' fake certificate stores, shared with this binary.
#include "../certs/FakeCertStore.cpp"
