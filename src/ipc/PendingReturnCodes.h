// Names of the return codes used by the IPC message header and the TLV
// message layer. Temporary: replaced by the generated src/common/ReturnCodes.h
// once it is available.
#pragma once

#ifndef VLM_RETURN_CODES_DEFINED
// Module 0: codes shared by every module.
constexpr long GLOBAL_ERROR_BAD_PARAMETER = 0xFE000002;
constexpr long GLOBAL_ERROR_NULL_POINTER = 0xFE000005;
constexpr long GLOBAL_ERROR_INSUFFICIENT_BUFFER = 0xFE000006;
constexpr long GLOBAL_ERROR_UNEXPECTED = 0xFE000009;

// Module 0x11: TLV message layer.
constexpr long TLV_SUCCESS = 0;
constexpr long TLV_ERROR_NOT_IMPLEMENTED = 0xFE110001;
constexpr long TLV_ERROR_BAD_PARAMETER = 0xFE110002;
constexpr long TLV_ERROR_BAD_HANDLE = 0xFE110003;
constexpr long TLV_ERROR_MEMALLOC_FAILED = 0xFE110004;
constexpr long TLV_ERROR_NULL_POINTER = 0xFE110005;
constexpr long TLV_ERROR_INSUFFICIENT_BUFFER = 0xFE110006;
constexpr long TLV_ERROR_NOT_INITIALIZED = 0xFE110007;
constexpr long TLV_ERROR_ALREADY_INITIALIZED = 0xFE110008;
constexpr long TLV_ERROR_UNEXPECTED = 0xFE110009;
constexpr long TLV_ERROR_INVALID_BUFFER = 0xFE11000A;
constexpr long TLV_ERROR_NO_MORE_DATA = 0xFE11000B;
constexpr long TLV_ERROR_NOT_TV_FIELD = 0xFE11000C;
constexpr long TLV_ERROR_NOT_TLV_FIELD = 0xFE11000D;
constexpr long TLV_ERROR_INVALID_TYPE = 0xFE11000E;
constexpr long TLV_ERROR_INVALID_HANDLE = 0xFE11000F;
constexpr long TLV_ERROR_NO_ATTRIBUTE = 0xFE110010;
constexpr long TLV_ERROR_MAX_VALUE_LEN_EXCEEDED = 0xFE110011;
constexpr long TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED = 0xFE110012;
constexpr long TLV_ERROR_UNKNOWN = 0xFE110013;

// Module 0x73: obfuscation key manager.
constexpr long OBFUSCATIONMGR_ERROR_NULL_POINTER = 0xFE730005;

// Module 0xB2: certificate-information record.
constexpr long CERTIFICATEINFO_ERROR_NO_ATTRIBUTE = 0xFEB2000A;
constexpr long CERTIFICATEINFO_ERROR_NO_DATA = 0xFEB2000B;
#endif
