package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/**
 * The live page with lock sampling on, on a standard VM, in headless
 * Chromium: for a minute against a fixture whose locks are contended without
 * pause (at threshold 0, every contended entry an event) the status never
 * says the target stopped answering, the samples stay at most one and a half
 * intervals apart, both lock plots show non-zero values at their newest
 * point, and the top-locks table lists the fixture's locks, one row per class
 * and site, with the 50 ms holder as "held by" of its contenders.
 *
 * Arguments after the common four: node, page/locks_page.js, its node_modules.
 */
public final class StandardLockPageTest {
    static final int SECONDS = 60;
    static final long INTERVAL_MILLIS = 1000;

    public static void main(String[] args) throws Exception {
        Args.set(args);
        try (Child c = Child.plain(StandardLockIdentityTest.APP);
             Serve serve = Serve.start(c.pid, "--port", Integer.toString(Http.freePort()), "--interval", "1",
                                       "--agent-options=lockThreshold=0")) {
            Map<String, Object> step = run(serve);
            check(Json.array(step.get("errors")).isEmpty(), "the page threw: " + step.get("errors"), serve);
            check("".equals(step.get("lockMessage")), "lock message: " + step.get("lockMessage"), serve);
            for (Object s : Json.array(step.get("states"))) {
                check(((String) s).startsWith("LIVE "), "the page said: " + s, serve);
            }
            // Sample times after the switch: none more than 1.5 intervals after the one before.
            double switchedAt = ((Number) step.get("switchedAt")).doubleValue();
            List<Object> times = Json.array(step.get("times"));
            int after = 0;
            double worst = 0;
            for (int i = 1; i < times.size(); i++) {
                double t = ((Number) times.get(i)).doubleValue();
                if (t < switchedAt) continue;
                after++;
                worst = Math.max(worst, t - ((Number) times.get(i - 1)).doubleValue());
            }
            check(after >= SECONDS * 9 / 10, after + " samples in " + SECONDS + " s", serve);
            check(worst <= 1.5 * INTERVAL_MILLIS / 1000.0, "samples " + worst + " s apart", serve);
            System.out.println(after + " samples with lock sampling on, at most " + worst + " s apart");
            check(Json.number(step.get("points")) >= SECONDS * 9 / 10, "lock plot points " + step.get("points"), serve);
            // The most of the newest few points: one sample may fall just before JFR's flush and read 0.
            double waits = mostShown(step.get("waits"), "waits/s", serve);
            double millis = mostShown(step.get("waitTime"), "ms waited/s", serve);
            check(waits > 0 && millis > 0, "lock plots at their newest points: at most " + waits + " waits/s, " + millis
                  + " ms/s in " + step.get("waits") + " " + step.get("waitTime"), serve);
            System.out.println("newest points: up to " + waits + " waits/s, " + millis + " ms waited/s");

            check(Boolean.TRUE.equals(step.get("locksShown")), "no top-locks table", serve);
            List<Map<String, Object>> rows = Json.array(step.get("locks")).stream().map(Json::object).toList();
            for (String cls : List.of(StandardLockIdentityTest.FAIR, StandardLockIdentityTest.SHARED)) {
                long n = rows.stream().filter(r -> cls.equals(r.get("className"))).count();
                check(n == 1, cls + " in " + n + " rows of the table: " + rows, serve);
            }
            // The held monitor's contenders wait at one site; the holder itself may wait now and then at its own.
            List<Map<String, Object>> contenders = rows.stream()
                .filter(r -> StandardLockIdentityTest.HELD.equals(r.get("className"))
                             && ((String) r.get("site")).startsWith(StandardLockIdentityTest.APP + ".heldContender:"))
                .toList();
            check(contenders.size() == 1, "the held monitor's contenders in " + contenders.size() + " rows: " + rows, serve);
            List<Object> cells = Json.array(contenders.get(0).get("cells"));
            check(((String) cells.get(5)).contains("long-holder ("), "held-by cell " + cells, serve);
            check(((String) step.get("summary")).contains("threshold 0 ns"), "summary " + step.get("summary"), serve);
            c.quit();
        }
        System.out.println("lock sampling on the live page: ok");
    }

    /** The largest figure the legends show for the series; at least one legend must show one. */
    static double mostShown(Object legends, String label, Serve serve) {
        List<Object> all = Json.array(legends);
        check(!all.isEmpty(), "no legend with a figure for " + label, serve);
        double most = 0;
        for (Object legend : all) most = Math.max(most, legendValue(legend, label, serve));
        return most;
    }

    /** The figure a legend row shows for the series, e.g. "waits/s123.0". */
    static double legendValue(Object legend, String label, Serve serve) {
        for (Object o : Json.array(legend)) {
            String row = ((String) o).trim();
            if (row.startsWith(label)) {
                String v = row.substring(label.length()).replace(",", "").trim();
                try {
                    return Double.parseDouble(v);
                } catch (NumberFormatException e) {
                    check(false, "legend row '" + row + "' has no figure", serve);
                }
            }
        }
        check(false, "no legend row " + label + " in " + legend, serve);
        return 0;
    }

    static Map<String, Object> run(Serve serve) throws Exception {
        ProcessBuilder pb = new ProcessBuilder(Args.extra(0), Args.extra(1), serve.url, Integer.toString(SECONDS));
        pb.environment().put("NODE_PATH", Args.extra(2));
        pb.redirectError(ProcessBuilder.Redirect.INHERIT);
        Process browser = pb.start();
        try {
            BufferedReader in = new BufferedReader(new InputStreamReader(browser.getInputStream(), StandardCharsets.UTF_8));
            String line = in.readLine();
            check(line != null, "the browser script said nothing", serve);
            Map<String, Object> step = Json.object(Json.parse(line));
            check("locks".equals(step.get("step")), "the browser script failed: " + step.get("message"), serve);
            check(browser.waitFor(60, TimeUnit.SECONDS) && browser.exitValue() == 0, "the browser script did not end well", serve);
            return step;
        } finally {
            if (browser.isAlive()) browser.destroyForcibly();
        }
    }

    static void check(boolean cond, String what, Serve serve) {
        if (!cond) throw new AssertionError(what + "\n--- serve stderr ---\n" + serve.err());
    }
}
