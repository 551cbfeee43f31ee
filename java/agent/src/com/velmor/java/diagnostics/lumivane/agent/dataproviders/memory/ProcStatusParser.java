package com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory;

/**
 * Reads size lines of a Linux process status text ({@code /proc/PID/status}):
 * "RssAnon:\t  123456 kB". The kernel writes these sizes in units of 1024 bytes.
 */
public final class ProcStatusParser {
    /** Longest number taken: 15 digits of kB still fit a long in bytes (a machine has far less). */
    private static final int MAX_DIGITS = 15;

    private ProcStatusParser() {}

    /**
     * The size on the line of {@code key} ("RssAnon") in bytes, or -1 when the
     * text is null, has no such line, or the line is not "key: digits kB".
     */
    public static long bytes(String text, String key) {
        if (text == null) return -1;
        String head = key + ":";
        int at = 0;
        while (!text.startsWith(head, at)) {
            int next = text.indexOf('\n', at);
            if (next < 0) return -1;
            at = next + 1;
        }
        int end = text.indexOf('\n', at);
        String value = text.substring(at + head.length(), end < 0 ? text.length() : end).strip();
        if (!value.endsWith(" kB")) return -1;
        String digits = value.substring(0, value.length() - 3);
        if (digits.isEmpty() || digits.length() > MAX_DIGITS) return -1;
        for (int i = 0; i < digits.length(); i++) {
            if (digits.charAt(i) < '0' || digits.charAt(i) > '9') return -1;
        }
        return Long.parseLong(digits) * 1024;
    }
}
