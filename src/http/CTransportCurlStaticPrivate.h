// What the sources of CTransportCurlStatic share: the TLS context's slot
// that carries the transport to the client-certificate request. Private to
// src/http/CTransportCurlStatic*.cpp; names live in CTransportCurlStaticPrivate
// so that each exists once.
#pragma once

namespace CTransportCurlStaticPrivate {

inline int g_sslCtxIndex = -1;

}  // namespace CTransportCurlStaticPrivate
