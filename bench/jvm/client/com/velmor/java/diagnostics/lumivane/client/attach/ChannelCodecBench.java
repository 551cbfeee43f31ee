package com.velmor.java.diagnostics.lumivane.client.attach;

import com.velmor.java.diagnostics.lumivane.agent.api.ThreadEntry;
import com.velmor.java.diagnostics.lumivane.agent.api.ThreadReport;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import com.velmor.java.diagnostics.lumivane.agent.wire.JsonWriter;
import java.lang.reflect.Method;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * What the client's side of the channel costs per call, without a VM to talk
 * to: the request written and the answer (as the agent's writer makes it) read
 * into the method's return type. The first call is timed in a fresh VM, class
 * loading included, since a command makes one or two calls; then the median
 * of repeated calls; and the agent's side, the answer written. Each beside
 * decoding the answer's bytes into a String once (the least any reader does),
 * as a ratio.
 *
 * Usage: ChannelCodecBench version|threads [THREADS]. Run with the client's
 * own flags (bench_jvm_channel does) so the first call costs what it does in
 * a command.
 */
public final class ChannelCodecBench {
    private ChannelCodecBench() {}

    static volatile Object sink;

    public static void main(String[] args) throws Exception {
        String what = args.length > 0 ? args[0] : "version";
        int threads = args.length > 1 ? Integer.parseInt(args[1]) : 2000;
        Method m;
        Object value;
        if (what.equals("threads")) {
            m = LumivaneMXBean.class.getMethod("getThreads");
            List<ThreadEntry> l = new ArrayList<>();
            for (int i = 0; i < threads; i++) {
                l.add(new ThreadEntry("worker-pool-" + (i / 50) + "-thread-" + i, 5, i % 3 == 0 ? "RUNNABLE" : "WAITING", i % 2 == 0,
                                      i % 10 == 0 ? List.of("java.lang.Object@" + Integer.toHexString(i)) : List.of(),
                                      i % 7 == 0 ? "java.util.concurrent.locks.ReentrantLock$NonfairSync@1b6d3586" : null,
                                      i % 5 == 0 ? "java.util.concurrent.CountDownLatch$Sync@4554617c" : null));
            }
            value = new ThreadReport(ThreadReport.Source.NATIVE, l);
        } else {
            m = LumivaneMXBean.class.getMethod("getAgentVersion");
            value = "1.4.2";
        }
        long w0 = System.nanoTime();
        String written = JsonWriter.write(value);
        long writeFirst = System.nanoTime() - w0;
        byte[] answer = ("{\"value\":" + written + "}").getBytes(StandardCharsets.US_ASCII);
        AgentChannel channel = new AgentChannel(1, Path.of("/nonexistent"));

        long t0 = System.nanoTime();
        sink = new String(answer, StandardCharsets.UTF_8);
        long decodeFirst = System.nanoTime() - t0;
        t0 = System.nanoTime();
        sink = AgentChannel.request(m.getName(), null);
        Object back = channel.read(answer, m);
        long first = System.nanoTime() - t0;
        if (!back.equals(value)) throw new AssertionError("the answer did not come back equal");

        int rounds = 51;
        long[] call = new long[rounds];
        long[] decode = new long[rounds];
        long[] write = new long[rounds];
        for (int i = 0; i < 20 + rounds; i++) {
            long w = System.nanoTime();
            sink = JsonWriter.write(value);
            long a = System.nanoTime();
            sink = new String(answer, StandardCharsets.UTF_8);
            long b = System.nanoTime();
            sink = AgentChannel.request(m.getName(), null);
            sink = channel.read(answer, m);
            long c = System.nanoTime();
            if (i >= 20) {
                write[i - 20] = a - w;
                decode[i - 20] = b - a;
                call[i - 20] = c - b;
            }
        }
        Arrays.sort(call);
        Arrays.sort(decode);
        Arrays.sort(write);
        System.out.printf("%s (%,d answer bytes): first call %.2f ms (%.0fx decoding the answer once), then %.3f ms (%.1fx);"
                          + " the agent's writing of it %.2f ms the first time, then %.3f ms (%.1fx)%n",
                          m.getName(), answer.length, first / 1e6, (double) first / decodeFirst, call[rounds / 2] / 1e6,
                          (double) call[rounds / 2] / decode[rounds / 2], writeFirst / 1e6, write[rounds / 2] / 1e6,
                          (double) write[rounds / 2] / decode[rounds / 2]);
    }
}
