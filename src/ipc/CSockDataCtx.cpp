/*
 * Tracks one socket read or write: fill starts it, advance counts the bytes moved and moves the
 * cursor, and clear frees the context.
 */
#include "CSockDataCtx.h"

void CSockDataCtx::fill(unsigned char* buffer, void* context, uint32_t length)
{
    m_buffer = buffer;
    m_context = context;
    m_length = length;
    m_done = 0;
    m_remaining = length;
    m_cursor = buffer;
}

void CSockDataCtx::clear()
{
    fill(nullptr, nullptr, 0);
}

void CSockDataCtx::advance(uint32_t n)
{
    m_done += n;
    m_remaining = m_done < m_length ? m_length - m_done : 0;
    m_cursor = m_buffer + m_done;
}
