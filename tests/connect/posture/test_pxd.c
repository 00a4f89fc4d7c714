/* A stand-in posture library for the connection manager's tests. Every call
 * is appended to the file named by VLM_TEST_PXD_LOG, tagged with the build
 * (PXD_BUILD), so that a test sees which copy was loaded and what it was
 * given. VLM_TEST_PXD_PRELOGIN sets the result of pxd_prelogin. pxd_run
 * reports two scan states through the state callback before it returns. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct pxd_state {
    uint32_t state;
    uint32_t messageKind;
    char message[64];
};

typedef void (*state_cb)(void* context, struct pxd_state* state);

static void* g_context;
static state_cb g_callback;

static void note(const char* format, const char* a, const char* b)
{
    const char* path = getenv("VLM_TEST_PXD_LOG");
    if (path == NULL)
        return;
    FILE* out = fopen(path, "a");
    if (out == NULL)
        return;
    fprintf(out, "%s ", PXD_BUILD);
    fprintf(out, format, a, b);
    fputc('\n', out);
    fclose(out);
}

static void report(uint32_t state, uint32_t kind, const char* text)
{
    struct pxd_state s;
    memset(&s, 0, sizeof(s));
    s.state = state;
    s.messageKind = kind;
    strncpy(s.message, text, sizeof(s.message) - 1);
    if (g_callback != NULL)
        g_callback(g_context, &s);
}

int pxd_init(void)
{
    note("init%s%s", "", "");
    return 0;
}

int pxd_setarg(int id, const void* value)
{
    char number[16];
    snprintf(number, sizeof(number), "%d", id);
    if (id == 45) {
        g_context = (void*)value;
        note("setarg %s%s", number, " context");
    } else if (id == 30) {
        g_callback = (state_cb)value;
        note("setarg %s%s", number, " callback");
    } else {
        note("setarg %s=%s", number, (const char*)value);
    }
    return 0;
}

int pxd_prelogin(void)
{
    const char* result = getenv("VLM_TEST_PXD_PRELOGIN");
    note("prelogin%s%s", "", "");
    return result != NULL ? atoi(result) : 0;
}

int pxd_run(void)
{
    note("run%s%s", "", "");
    report(5, 4, "scanning");
    report(10, 16, "scan complete");
    return 0;
}

void pxd_free(void)
{
    note("free%s%s", "", "");
    g_callback = NULL;
    g_context = NULL;
}
