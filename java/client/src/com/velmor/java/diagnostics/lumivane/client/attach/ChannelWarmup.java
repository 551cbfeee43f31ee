package com.velmor.java.diagnostics.lumivane.client.attach;

import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.nio.channels.SocketChannel;

/**
 * The client's own start-up of the channel (the JDK's Unix-domain sockets,
 * about 45 ms the first time: selector provider, secure random, native
 * libraries), run on a daemon thread while the first command waits for the
 * VM's attach listener, which the JDK polls for every 100 ms. Nothing is
 * connected; a failure here is met again, and said, where the channel is
 * really used.
 */
final class ChannelWarmup {
    private ChannelWarmup() {}

    static void start() {
        Thread t = new Thread(() -> {
            try {
                SocketChannel.open(StandardProtocolFamily.UNIX).close();
            } catch (IOException | RuntimeException e) {
                // see above
            }
        }, "lumivane channel warm-up");
        t.setDaemon(true);
        t.start();
    }
}
