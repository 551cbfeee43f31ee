// Text helpers: copies of VM texts and report lines joined into one answer.
#include "agent/log.h"
#include "agent/memory.h"
#include "agent/text.h"

#include <cstdint>
#include <cstring>

char *dupJavaStr(const char *text) {
    if (text == nullptr) {
        char *copy = static_cast<char *>(lv_alloc(5));
        if (copy != nullptr) memcpy(copy, "NULL", 5);
        return copy;
    }
    size_t length = strlen(text);
    if (length >= static_cast<size_t>(INT32_MAX)) {
        lv_log("OutOfMem : dupJavaStr cannot copy a text of %zu bytes.", length);
        return nullptr;
    }
    char *copy = static_cast<char *>(lv_alloc(static_cast<jint>(length + 1)));
    if (copy == nullptr) return nullptr;
    memcpy(copy, text, length + 1);
    force2Native(copy);
    return copy;
}

char *join_strings(char **lines, jint count) {
    size_t total = 0;
    for (jint i = 0; lines != nullptr && i < count; i++) {
        if (lines[i] != nullptr) total += strlen(lines[i]);
    }
    if (total >= static_cast<size_t>(INT32_MAX)) {
        lv_log("OutOfMem : join_strings cannot join %zu bytes.", total);
        return nullptr;
    }
    char *joined = static_cast<char *>(lv_alloc(static_cast<jint>(total + 1)));
    if (joined == nullptr) return nullptr;
    char *end = joined;
    for (jint i = 0; lines != nullptr && i < count; i++) {
        if (lines[i] == nullptr) continue;
        size_t length = strlen(lines[i]);
        memcpy(end, lines[i], length);
        end += length;
    }
    *end = '\0';
    return joined;
}

void dealloc_report_lines(char **lines, jint count) {
    if (lines == nullptr) return;
    for (jint i = 0; i < count; i++) lv_dealloc(&lines[i]);
}

// Java side and platform are both ASCII-based here: nothing to convert. These
// stay the single places where a conversion would belong.
void force2Native(char *) {}
void native2Java(char *) {}
