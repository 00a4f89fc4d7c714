// The product's four-part release version, sent in user agents and
// documents and written into the files the client creates.
#pragma once

#ifndef VLM_RELEASE_VERSION
#define VLM_RELEASE_VERSION "5.1.4.74"
#endif
