package lvbench.live;

import com.velmor.java.diagnostics.lumivane.agent.api.CollectorFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.MemoryPoolFigures;
import com.velmor.java.diagnostics.lumivane.agent.api.ProcessFigures;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import com.velmor.java.diagnostics.lumivane.client.serve.AccessToken;
import com.velmor.java.diagnostics.lumivane.client.serve.History;
import com.velmor.java.diagnostics.lumivane.client.serve.LiveRoutes;
import com.velmor.java.diagnostics.lumivane.client.serve.LiveServer;
import com.velmor.java.diagnostics.lumivane.client.serve.Sample;
import com.velmor.java.diagnostics.lumivane.client.serve.Sampler;
import com.velmor.java.diagnostics.lumivane.client.serve.ServeAddress;
import java.io.IOException;
import java.lang.reflect.Proxy;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * The live page's time to its first full draw in headless Chromium when the
 * server holds a full hour of 1 s samples, beside the same page with one
 * minute of them. The history is made up (an hour of real sampling would
 * take an hour) with the shape of a real VM's: 8 memory pools, 2 collectors,
 * 6 thread states. No target is attached; nothing is sampled meanwhile.
 *
 * Arguments: node, first_draw.js, node_modules.
 */
public final class FirstDrawBench {
    private FirstDrawBench() {}

    static History history(int seconds) {
        History h = new History(seconds);
        long end = System.currentTimeMillis();
        String[] heap = {"G1 Eden Space", "G1 Survivor Space", "G1 Old Gen"};
        String[] nonHeap = {"Metaspace", "Compressed Class Space", "CodeHeap 'non-nmethods'", "CodeHeap 'profiled nmethods'",
                            "CodeHeap 'non-profiled nmethods'"};
        for (int i = 0; i < seconds; i++) {
            long t = end - (seconds - i) * 1000L;
            List<MemoryPoolFigures> pools = new ArrayList<>();
            for (int p = 0; p < heap.length; p++) {
                pools.add(new MemoryPoolFigures(heap[p], true, (long) ((p + 1) * 50e6 * (1 + Math.sin(i / 30.0 + p))), 400_000_000L, -1));
            }
            for (String n : nonHeap) pools.add(new MemoryPoolFigures(n, false, 5_000_000L + i, 8_000_000L, 250_000_000L));
            List<CollectorFigures> gcs = List.of(new CollectorFigures("G1 Young Generation", i / 7, i / 2),
                                                 new CollectorFigures("G1 Old Generation", i / 900, i / 300));
            Map<String, Integer> states = Map.of("RUNNABLE", 4 + i % 3, "SLEEPING", 6, "OBJECT WAIT", 5, "PARKED", 2,
                                                 "NATIVE", 3, "BLOCKED ON MONITOR EVENT", 1 + i % 2);
            h.add(new Sample(t, new ProcessFigures(i * 20_000_000L, 1L << 33, 10L << 30, 9L << 30, 300_000_000L + i * 1000L),
                             pools, gcs, states, null));
        }
        return h;
    }

    static LiveServer serve(History h, AccessToken token) throws IOException {
        LumivaneMXBean none = (LumivaneMXBean) Proxy.newProxyInstance(FirstDrawBench.class.getClassLoader(),
            new Class<?>[] {LumivaneMXBean.class}, (p, m, a) -> {
                throw new UnsupportedOperationException("no target in this benchmark");
            });
        Sampler sampler = new Sampler(none, 1000, h, () -> true);
        LiveServer server = LiveServer.bind(ServeAddress.of(Integer.toString(freePort()), null));
        server.start(token, new LiveRoutes(1, none, sampler, h.capacity() / 60, false));
        return server;
    }

    static int freePort() throws IOException {
        try (java.net.ServerSocket s = new java.net.ServerSocket(0, 1, java.net.InetAddress.getLoopbackAddress())) {
            return s.getLocalPort();
        }
    }

    public static void main(String[] args) throws Exception {
        String node = args[0], script = args[1], modules = args[2];
        AccessToken token = AccessToken.random();
        double hour;
        double minute;
        try (LiveServer h = serve(history(3600), token); LiveServer m = serve(history(60), token)) {
            hour = firstDraw(node, script, modules, "http://127.0.0.1:" + h.port() + "/?token=" + token.value());
            minute = firstDraw(node, script, modules, "http://127.0.0.1:" + m.port() + "/?token=" + token.value());
        }
        System.out.printf("live page, time to first full draw in headless Chromium: %.0f ms with a full hour of 1 s samples"
                          + " (3600), %.0f ms with one minute (60); ratio %.2f%n", hour, minute, hour / minute);
    }

    /** Median over the script's runs, in milliseconds from the start of navigation. */
    static double firstDraw(String node, String script, String modules, String url) throws IOException, InterruptedException {
        ProcessBuilder pb = new ProcessBuilder(node, script, url, "7");
        pb.environment().put("NODE_PATH", modules);
        pb.redirectError(ProcessBuilder.Redirect.INHERIT);
        Process p = pb.start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8).trim();
        if (p.waitFor() != 0) throw new IllegalStateException("first_draw.js failed: " + out);
        return Double.parseDouble(out);
    }
}
