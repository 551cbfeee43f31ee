package com.velmor.java.diagnostics.lumivane.agent.wire;

import java.nio.ByteBuffer;

/**
 * The channel's framing, for both sides: a request or an answer is a 4-byte
 * big-endian length and that many bytes of UTF-8 JSON. One request per
 * connection: the client sends it, the agent answers and closes.
 */
public final class Frames {
    /** Bytes of the length in front of each message. */
    public static final int HEADER_BYTES = 4;
    /** Longest request the agent reads (the method pointers of a big resolve fit). */
    public static final int MAX_REQUEST_BYTES = 16 << 20;
    /** Longest answer a client takes. */
    public static final int MAX_ANSWER_BYTES = 1 << 30;

    private Frames() {}

    /** The header and body of one message, ready to write. */
    public static ByteBuffer frame(byte[] body) {
        ByteBuffer b = ByteBuffer.allocate(HEADER_BYTES + body.length);
        b.putInt(body.length).put(body).flip();
        return b;
    }
}
