// A text field of the thread report (a thread name, a class signature) as the
// report writes it: each "@#" inside it preceded by a backslash, so that the
// field can never end a record early; any other text is copied unchanged.
#include <cstdint>
#include <cstring>

#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"
#include "threads/threads.h"

char *reportField(const char *text) {
    if (text == nullptr) return dupJavaStr(nullptr);
    size_t length = strlen(text);
    size_t separators = 0;
    for (const char *p = strstr(text, "@#"); p != nullptr; p = strstr(p + 2, "@#")) separators++;
    if (separators == 0) return dupJavaStr(text);
    // Each separator takes one byte more; checked so the sum cannot wrap.
    const size_t most = static_cast<size_t>(INT32_MAX) - 1;
    if (length > most || separators > most - length) {
        lv_log("OutOfMem : the thread report cannot hold a text of %zu bytes.", length);
        return nullptr;
    }
    char *copy = static_cast<char *>(lv_alloc(static_cast<jint>(length + separators + 1)));
    if (copy == nullptr) return nullptr;
    char *out = copy;
    for (const char *in = text; *in != '\0';) {
        if (in[0] == '@' && in[1] == '#') {
            memcpy(out, "\\@#", 3);
            out += 3;
            in += 2;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    force2Native(copy);
    return copy;
}
