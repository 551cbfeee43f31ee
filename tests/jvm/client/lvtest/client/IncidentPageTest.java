package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * The live page against IncidentApp in headless Chromium: a deadlock banner
 * naming both cycles, the spinning thread on top of the busiest threads, a
 * deadlocked thread's stack with its lock lines after a click on its row,
 * and the Profile button's flame graph with the spinning method drawn;
 * attached and with -agentpath. The ThreadMXBean's rows carry the thread id:
 * a click on either of the two "twin" rows shows that thread's own stack.
 * With the library's rows (threads=native, escape analysis off), which carry
 * none, the click asks by name: both twins' stacks under either row.
 * Arguments after the common four: node, page/incident_page.js, its node_modules.
 */
public final class IncidentPageTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        new JvmRun.Cases()
            .add("attached", () -> page(Child.plain(IncidentTest.APP), true))
            .add("agentpath", () -> page(Child.withAgent(IncidentTest.APP), true))
            .add("native_rows", () -> page(Child.withAgentOptions(IncidentTest.APP, "contended=on,threads=native",
                                                                  "-XX:-DoEscapeAnalysis"), false))
            .run();
    }

    static void page(Child started, boolean ids) throws Exception {
        try (Child c = started;
             Serve serve = Serve.start(c.pid, "--port", Integer.toString(Http.freePort()), "--interval", "1")) {
            ProcessBuilder pb = new ProcessBuilder(Args.extra(0), Args.extra(1), serve.url, "monitor-deadlock-1",
                                                   ProfileTest.SPIN);
            pb.environment().put("NODE_PATH", Args.extra(2));
            pb.redirectError(ProcessBuilder.Redirect.INHERIT);
            Process browser = pb.start();
            Map<String, Object> step;
            try {
                BufferedReader in = new BufferedReader(new InputStreamReader(browser.getInputStream(), StandardCharsets.UTF_8));
                String line = in.readLine();
                JvmRun.check(line != null, "the browser script said nothing");
                step = Json.object(Json.parse(line));
                JvmRun.check(browser.waitFor(60, TimeUnit.SECONDS) && browser.exitValue() == 0, "the browser script failed: " + step);
            } finally {
                if (browser.isAlive()) browser.destroyForcibly();
            }
            JvmRun.check("incident".equals(step.get("step")) && Json.array(step.get("errors")).isEmpty(), "page: " + step);
            String banner = (String) step.get("banner");
            for (String t : List.of("monitor-deadlock-1", "monitor-deadlock-2", "lock-deadlock-1", "lock-deadlock-2")) {
                JvmRun.check(banner.contains(t + " waits for "), "the banner lacks " + t + ": " + banner);
            }
            JvmRun.check(banner.startsWith("Deadlock 1: ") && banner.contains("\nDeadlock 2: "), "banner " + banner);
            List<Object> top = Json.array(step.get("top"));
            JvmRun.check(!top.isEmpty() && "spinner".equals(Json.array(top.get(0)).get(0))
                         && ((String) Json.array(top.get(0)).get(3)).startsWith(ProfileTest.SPIN + "("), "top " + top);
            String stack = (String) step.get("stack");
            JvmRun.check(((String) step.get("stackTitle")).startsWith("Stack of monitor-deadlock-1, from the VM's ThreadMXBean"),
                         "stack title " + step.get("stackTitle"));
            JvmRun.check(stack.contains("- waiting to lock <0x") && stack.contains("(a lvtest.client.IncidentApp$MonitorB)")
                         && stack.contains("at lvtest.client.IncidentApp.lambda$main$"), "stack " + stack);
            JvmRun.check(ids == (step.get("row") != null), "the clicked row's thread id: " + step.get("row"));
            twins(Json.array(step.get("twins")), ids);
            List<Object> drawn = Json.array(step.get("drawn"));
            JvmRun.check(!drawn.isEmpty() && ((Number) drawn.get(0)).doubleValue() > 0.1, "the profile's frames " + step);
            JvmRun.check(((String) step.get("summary")).contains(" samples over "), "profile summary " + step.get("summary"));
            c.quit();
        }
    }

    /**
     * Each twin row's stack after a click on it: by id, the one thread's, in
     * the method of the monitor its row owns and not the other's; by name
     * (rows without ids), both threads'.
     */
    static void twins(List<Object> twins, boolean ids) {
        JvmRun.check(twins.size() == 2, "twin rows " + twins);
        for (Object o : twins) {
            Map<String, Object> t = Json.object(o);
            String stack = (String) t.get("stack");
            JvmRun.check(ids == (t.get("id") != null), "twin row's id " + t);
            if (!ids) {
                JvmRun.check(stack.contains("at lvtest.client.IncidentApp.twinA(") && stack.contains("at lvtest.client.IncidentApp.twinB("),
                             "by name, both twins' stacks: " + stack);
                continue;
            }
            String mine = ((String) t.get("owns")).contains("IncidentApp$TwinLockA") ? "A" : "B";
            String other = mine.equals("A") ? "B" : "A";
            JvmRun.check(((String) t.get("owns")).contains("IncidentApp$TwinLock" + mine)
                         && stack.contains("at lvtest.client.IncidentApp.twin" + mine + "(")
                         && stack.contains("(a lvtest.client.IncidentApp$TwinLock" + mine + ")")
                         && !stack.contains("twin" + other + "(") && !stack.contains("TwinLock" + other),
                         "the stack after a click on the twin row owning " + t.get("owns") + ":\n" + stack);
        }
        if (ids) JvmRun.check(!Json.object(twins.get(0)).get("owns").equals(Json.object(twins.get(1)).get("owns")),
                              "both twin rows own the same: " + twins);
    }
}
