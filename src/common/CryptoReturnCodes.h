// Return codes used by the encoders and crypto services, until the generated
// name table header provides them; the values are 0xFE000000 + module * 0x10000
// + index and must not change.
#pragma once

// GLOBAL (module 0)
constexpr unsigned long GLOBAL_ERROR_BAD_PARAMETER = 0xFE000002;
// Module 0 adds nothing to the base, so index 9 gives 0xFE000009 and BAD_PARAMETER above is index
// 2.
constexpr unsigned long GLOBAL_ERROR_UNEXPECTED = 0xFE000009;

// DATACRYPT (module 20)
constexpr unsigned long DATACRYPT_ERROR_BAD_PARAMETER = 0xFE140002;
// Module 20 is 0x14, so its part is 0x140000; index 6 gives 0xFE140006, the same index as the
// other insufficient-buffer codes here.
constexpr unsigned long DATACRYPT_ERROR_INSUFFICIENT_BUFFER = 0xFE140006;

// HASH (module 48)
constexpr unsigned long HASH_ERROR_NOT_IMPLEMENTED = 0xFE300001;
// Module 48 is 0x30, so 0xFE000000 + 0x300000 + 2; index 2 is the bad-parameter code in every
// module that has one.
constexpr unsigned long HASH_ERROR_BAD_PARAMETER = 0xFE300002;
constexpr unsigned long HASH_ERROR_MEMALLOC_FAILED = 0xFE300004;
constexpr unsigned long HASH_ERROR_NULL_POINTER = 0xFE300005;
constexpr unsigned long HASH_ERROR_INSUFFICIENT_BUFFER = 0xFE300006;
constexpr unsigned long HASH_ERROR_NOT_INITIALIZED = 0xFE300007;
// Index 0xA is 10; the init, update, get-hash and IO codes follow as 11 to 14.
constexpr unsigned long HASH_ERROR_GET_DIGEST = 0xFE30000A;
constexpr unsigned long HASH_ERROR_INIT = 0xFE30000B;
constexpr unsigned long HASH_ERROR_UPDATE = 0xFE30000C;
constexpr unsigned long HASH_ERROR_GET_HASH = 0xFE30000D;
constexpr unsigned long HASH_ERROR_IO = 0xFE30000E;

// FIPSVERIFIER (module 53)
constexpr unsigned long FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM = 0xFE35000A;
// Module 53 is 0x35; this module's codes start at index 0xA, so 0xB is index 11.
constexpr unsigned long FIPSVERIFIER_ERROR_REGISTRY_ACCESS = 0xFE35000B;
constexpr unsigned long FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY = 0xFE35000C;
constexpr unsigned long FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED = 0xFE35000D;

// OPENSSLUTILITY (module 89)
constexpr unsigned long OPENSSLUTILITY_ERROR_BAD_PARAMETER = 0xFE590002;
// Module 89 is 0x59, giving 0xFE590000 plus index 0xA.
constexpr unsigned long OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY = 0xFE59000A;

// OBFUSCATIONMGR (module 115)
constexpr unsigned long OBFUSCATIONMGR_ERROR_BAD_PARAMETER = 0xFE730002;
// Module 115 is 0x73; indices 4 to 7 match the HASH codes of the same names.
constexpr unsigned long OBFUSCATIONMGR_ERROR_MEMALLOC_FAILED = 0xFE730004;
constexpr unsigned long OBFUSCATIONMGR_ERROR_NULL_POINTER = 0xFE730005;
constexpr unsigned long OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER = 0xFE730006;
constexpr unsigned long OBFUSCATIONMGR_ERROR_NOT_INITIALIZED = 0xFE730007;
constexpr unsigned long OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED = 0xFE730008;
constexpr unsigned long OBFUSCATIONMGR_ERROR_OPENSSL_LIB = 0xFE73000A;
constexpr unsigned long OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY = 0xFE73000B;
constexpr unsigned long OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND = 0xFE73000C;
constexpr unsigned long OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY = 0xFE73000D;
