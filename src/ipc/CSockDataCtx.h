// One read or write in progress on a socket transport. A context whose
// buffer pointer is null is free.
#pragma once

#include <cstdint>

class CSockDataCtx {
public:
    explicit CSockDataCtx(bool partial = false) : m_partial(partial) {}
    virtual ~CSockDataCtx() {}

    // Starts a new operation over length bytes of buffer.
    void fill(unsigned char* buffer, void* context, uint32_t length);
    // Frees the context (the partial flag stays).
    void clear();
    // Counts n more bytes as transferred and moves the cursor.
    void advance(uint32_t n);
    // Back to the start of the buffer with nothing transferred.
    void rewind() { fill(m_buffer, m_context, m_length); }
    bool isFree() const { return m_buffer == nullptr; }

    unsigned char* m_buffer = nullptr;
    void* m_context = nullptr;
    uint32_t m_length = 0;
    uint32_t m_done = 0;
    bool m_partial = false;
    uint32_t m_remaining = 0;
    unsigned char* m_cursor = nullptr;
};
