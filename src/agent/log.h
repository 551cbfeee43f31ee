// The agent's diagnostics: one whole line "lumivane: <message>\n" written with
// a single write(2) on fd 2, so lines from concurrent threads never
// interleave.
#ifndef LUMIVANE_AGENT_LOG_H
#define LUMIVANE_AGENT_LOG_H

// The format is the message without prefix and without the final newline.
void lv_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
