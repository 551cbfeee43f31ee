package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * The live page in a real browser: headless Chromium, driven by
 * page/live_page.js, opens the page that {@code lumivane PID serve} gives for
 * the sample. Every plot draws at least 5 points, the threads table lists the
 * sample's named threads in their states and filters by name and state, a
 * click on a row shows that thread's stack, the
 * top-classes button (which says that it stops the application) gives a
 * table with the sample's 20 000 Order objects and then the last pause, the
 * page fits a phone-sized screen, and it says that the target has exited
 * within two sampling intervals. Screenshots are written where the build
 * asks.
 *
 * Arguments after the common four: node, the script, its node_modules, the
 * screenshot and the phone screenshot.
 */
public final class LivePageTest {
    static final long INTERVAL_MILLIS = 1000;

    public static void main(String[] args) throws Exception {
        Args.set(args);
        String node = Args.extra(0);
        String script = Args.extra(1);
        String modules = Args.extra(2);
        // One screenshot per JDK: the runs on each JDK go side by side.
        Path shot = perJdk(Path.of(Args.extra(3)));
        Path phoneShot = perJdk(Path.of(Args.extra(4)));
        Files.deleteIfExists(shot);
        Files.deleteIfExists(phoneShot);
        // With the agent's own metrics endpoint running: its threads are the agent's, not the application's.
        try (Sample sample = Sample.withAgent("metrics=" + Http.freePort());
             Serve serve = Serve.start(sample.pid, "--port", Integer.toString(Http.freePort()), "--interval", "1")) {
            ProcessBuilder pb = new ProcessBuilder(node, script, serve.url, shot.toString(), phoneShot.toString());
            pb.environment().put("NODE_PATH", modules);
            pb.redirectError(ProcessBuilder.Redirect.INHERIT);
            Process browser = pb.start();
            try {
                drive(browser, sample, serve, shot, phoneShot);
            } finally {
                if (browser.isAlive()) browser.destroyForcibly();
            }
        }
        System.out.println("live page: ok");
    }

    /** live-page.png as live-page-jdk17.png for the JDK this test runs on. */
    static Path perJdk(Path p) {
        String name = p.getFileName().toString();
        int dot = name.lastIndexOf('.');
        String tagged = name.substring(0, dot) + "-jdk" + Runtime.version().feature() + name.substring(dot);
        return p.resolveSibling(tagged);
    }

    static void drive(Process browser, Sample sample, Serve serve, Path shot, Path phoneShot) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(browser.getInputStream(), StandardCharsets.UTF_8));
        Map<String, Map<String, Object>> steps = new HashMap<>();
        for (String line; (line = in.readLine()) != null; ) {
            Map<String, Object> step = Json.object(Json.parse(line));
            String name = (String) step.get("step");
            steps.put(name, step);
            check(!name.equals("error"), "the browser script failed: " + step.get("message"), serve);
            if (name.equals("plots")) plots(step, serve);
            if (name.equals("histogram")) histogram(step, serve);
            if (name.equals("phone")) phone(step, serve);
            if (name.equals("stop-target")) {
                check(Files.size(shot) > 10_000 && Files.size(phoneShot) > 5_000, "no screenshots written", serve);
                sample.stopAndCheck();
                try (OutputStream os = browser.getOutputStream()) {
                    os.write("stopped\n".getBytes(StandardCharsets.UTF_8));
                }
            }
            if (name.equals("exited")) exited(step, sample, serve);
        }
        check(browser.waitFor(60, TimeUnit.SECONDS) && browser.exitValue() == 0, "the browser script did not end well", serve);
        for (String s : List.of("plots", "histogram", "phone", "exited")) check(steps.containsKey(s), "the script never reached " + s, serve);
        check(serve.waitFor(60) == 3, "serve did not end with 3 after the target's exit", serve);
    }

    static void plots(Map<String, Object> step, Serve serve) {
        check(Json.array(step.get("errors")).isEmpty(), "the page threw: " + step.get("errors"), serve);
        String lockMessage = (String) step.get("lockMessage");
        for (Object o : Json.array(step.get("plots"))) {
            Map<String, Object> p = Json.object(o);
            String id = (String) p.get("id");
            if (id.equals("plot-locks") && Boolean.TRUE.equals(p.get("hidden"))) {
                // Lock sampling switched on but not offered: the page must say why.
                check(lockMessage.contains("not offered"), "lock plot hidden without a reason: '" + lockMessage + "'", serve);
                continue;
            }
            check(Boolean.FALSE.equals(p.get("hidden")), id + " hidden", serve);
            check(Json.number(p.get("points")) >= 5, id + " has " + p.get("points") + " points", serve);
            check(Json.number(p.get("canvases")) >= 1, id + " drew nothing", serve);
        }
        List<Object> threads = Json.array(step.get("threads"));
        Map<String, String> expected = Map.of("lv-sleeper", "SLEEPING", "lv-waiter", "OBJECT WAIT", "lv-parker", "PARKED",
                                              "lv-ledger-holder", "SLEEPING", "lv-ledger-blocked", "BLOCKED ON MONITOR EVENT");
        for (Map.Entry<String, String> e : expected.entrySet()) {
            Map<String, Object> row = Expect.find(threads, e.getKey());
            check(row != null, "threads table lacks " + e.getKey(), serve);
            check(e.getValue().equals(row.get("state")), e.getKey() + " shown as " + row.get("state"), serve);
        }
        Map<String, Object> blocked = Expect.find(threads, "lv-ledger-blocked");
        check(Json.array(blocked.get("cells")).get(3).equals(Expect.LEDGER), "blocked-on column: " + blocked.get("cells"), serve);
        Map<String, Object> waiter = Expect.find(threads, "lv-waiter");
        check(Json.array(waiter.get("cells")).get(4).equals(Expect.MAILBOX), "waiting-on column: " + waiter.get("cells"), serve);
        Map<String, Object> holder = Expect.find(threads, "lv-ledger-holder");
        check(Json.array(holder.get("cells")).get(2).equals(Expect.LEDGER), "monitors-owned column: " + holder.get("cells"), serve);
        for (int w = 1; w <= 3; w++) check(Expect.find(threads, "lv-worker-" + w) != null, "no lv-worker-" + w, serve);
        // A click on lv-waiter's row: its own stack, in Object.wait on the mailbox.
        Map<String, Object> stack = Json.object(step.get("waiterStack"));
        String text = (String) stack.get("text");
        check(((String) stack.get("title")).startsWith("Stack of lv-waiter, from the VM's ThreadMXBean")
              && text.startsWith("\"lv-waiter\" OBJECT WAIT\n    at java.lang.Object.wait")
              && text.contains("- waiting on <0x") && text.contains("(a " + Expect.MAILBOX + ")")
              && text.split("\n\n").length == 1, "lv-waiter's stack (row id " + stack.get("id") + "): " + stack, serve);
        for (Object o : threads) {
            String name = (String) Json.object(o).get("name");
            check(!name.toLowerCase(java.util.Locale.ROOT).startsWith("lumivane"), "the agent's own thread listed as the application's: " + name, serve);
        }
        axes(Json.array(step.get("axes")), true, serve);
        List<Object> byName = Json.array(step.get("byName"));
        check(byName.size() == 3, "filter by name gave " + byName.size() + " rows", serve);
        for (Object o : byName) check(((String) Json.object(o).get("name")).startsWith("lv-worker-"), "filter by name: " + o, serve);
        List<Object> byState = Json.array(step.get("byState"));
        check(!byState.isEmpty() && Expect.find(byState, "lv-waiter") != null, "filter by state lost lv-waiter", serve);
        for (Object o : byState) check("OBJECT WAIT".equals(Json.object(o).get("state")), "filter by state: " + o, serve);
        check(((String) step.get("status")).startsWith("sampling VM "), "status: " + step.get("status"), serve);
    }

    /**
     * What the axes show: no two neighbouring ticks of a value axis read the
     * same, and the time labels of the x axis lie at least their own widths
     * apart (no overlap), on a wide page and on a phone.
     */
    static void axes(List<Object> axes, boolean valueAxes, Serve serve) {
        check(!axes.isEmpty(), "no axes reported", serve);
        // On the wide page the script waited for several time labels; a phone has room for fewer.
        if (valueAxes) {
            check(axes.stream().anyMatch(o -> Json.array(Json.object(o).get("x")).size() >= 3), "no plot with several time labels: " + axes, serve);
        }
        for (Object o : axes) {
            Map<String, Object> a = Json.object(o);
            String id = (String) a.get("id");
            if (valueAxes) {
                for (String axis : List.of("y", "right")) {
                    if (a.get(axis) == null) continue;
                    List<Object> labels = Json.array(a.get(axis));
                    for (int i = 1; i < labels.size(); i++) {
                        check(!labels.get(i).equals(labels.get(i - 1)), id + ": the " + axis + " axis repeats " + labels.get(i) + " " + labels, serve);
                    }
                }
            }
            List<Object> x = Json.array(a.get("x"));
            List<Object> pos = Json.array(a.get("xPos"));
            List<Object> widths = Json.array(a.get("xWidths"));
            check(!x.isEmpty() && pos.size() == x.size(), id + ": time labels " + x + " at " + pos, serve);
            for (int i = 1; i < x.size(); i++) {
                double gap = ((Number) pos.get(i)).doubleValue() - ((Number) pos.get(i - 1)).doubleValue();
                double need = (((Number) widths.get(i)).doubleValue() + ((Number) widths.get(i - 1)).doubleValue()) / 2;
                check(gap >= need + 2, id + ": time labels " + x.get(i - 1) + " and " + x.get(i) + " overlap (" + gap + " px apart, "
                                       + need + " needed)", serve);
            }
        }
    }

    static void histogram(Map<String, Object> step, Serve serve) {
        check(((String) step.get("note")).contains("the application stops"), "the button does not say that it stops the application: "
              + step.get("button") + " / " + step.get("note"), serve);
        Map<String, Object> order = null;
        for (Object o : Json.array(step.get("classes"))) {
            if ((Sample.PACKAGE + "Order").equals(Json.object(o).get("className"))) order = Json.object(o);
        }
        check(order != null, "no Order row in the top classes: " + step.get("classes"), serve);
        check("20,000".equals(order.get("objects")), "Order objects shown as " + order.get("objects"), serve);
        check(((String) step.get("noteAfter")).matches(".*last pause [0-9,]+ ms.*"), "no last pause: " + step.get("noteAfter"), serve);
    }

    static void phone(Map<String, Object> step, Serve serve) {
        axes(Json.array(step.get("axes")), false, serve);
        Map<String, Object> p = Json.object(step.get("phone"));
        long inner = Json.number(p.get("innerWidth"));
        check(Json.number(p.get("scrollWidth")) <= inner, "the page scrolls sideways on a phone: " + p, serve);
        check(((Number) p.get("widest")).doubleValue() <= inner + 0.5, "a plot or table is wider than a phone: " + p, serve);
    }

    static void exited(Map<String, Object> step, Sample sample, Serve serve) {
        long millis = Json.number(step.get("millis"));
        check(millis <= 2 * INTERVAL_MILLIS, "the page said so after " + millis + " ms, more than two intervals", serve);
        check(((String) step.get("status")).contains("VM " + sample.pid + " has exited") || ((String) step.get("status")).contains("lost contact"),
              "status after the exit: " + step.get("status"), serve);
        check(Boolean.TRUE.equals(step.get("stale")), "the figures are not marked stale", serve);
    }

    static void check(boolean cond, String what, Serve serve) {
        if (!cond) throw new AssertionError(what + "\n--- serve stderr ---\n" + serve.err());
    }

}
