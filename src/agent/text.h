// Text helpers: copies of VM texts, report lines and their joining into one
// answer (agent/text.cpp, agent/log.cpp).
#ifndef LUMIVANE_AGENT_TEXT_H
#define LUMIVANE_AGENT_TEXT_H

#include <jni.h>

// Copy of `text` in agent memory ("NULL" for null); null if no memory.
char *dupJavaStr(const char *text);
// One new text of the non-null entries concatenated; null if no memory.
char *join_strings(char **lines, jint count);
// Gives back the first `count` entries of `lines` (not the table itself).
void dealloc_report_lines(char **lines, jint count);
void force2Native(char *text);
void native2Java(char *text);

// Formats into a report line of agent memory, however long the result;
// returns null when no memory (and writes nothing else).
char *lv_format_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
