package com.velmor.java.diagnostics.lumivane.agent.wire;

/**
 * What a path holds, named the way a refusal names it, from its file mode
 * read without following links: the client and the agent refuse the same
 * kinds of output path in the same words.
 */
public final class FileKind {
    private FileKind() {}

    /** Null for a regular file, else "a directory", "a FIFO" and so on. */
    public static String ofMode(int mode) {
        switch (mode & 0170000) {
            case 0100000: return null;
            case 0040000: return "a directory";
            case 0120000: return "a symbolic link";
            case 0020000: return "a character device";
            case 0060000: return "a block device";
            case 0010000: return "a FIFO";
            case 0140000: return "a socket";
            default: return "something other than a file";
        }
    }
}
