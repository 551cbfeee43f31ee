package lvtest.client;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * profile on a standard VM (IncidentApp), attached and with -agentpath: the
 * spinning method has the most CPU samples in the table, in the folded
 * stacks and in the flame graph (opened in headless Chromium), the
 * allocated class leads the allocation profile, the raw recording is a JFR
 * file; no recording of ours stays in the VM afterwards, also when the
 * client is stopped halfway; a user's own recording keeps running.
 * Arguments after the common four: node, page/flame_page.js, its node_modules.
 */
public final class ProfileTest {
    static final String SPIN = "lvtest.client.IncidentApp.spinHere";
    static final String ALLOCATED = "lvtest.client.IncidentApp$Allocated";
    static final String RECORDING = "Lumivane profile";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        Path dir = Files.createTempDirectory("lv-profile-");
        try {
            try (Child c = Child.plain(IncidentTest.APP)) {
                check(c.pidText(), dir.resolve("attached"), true);
                c.quit();
            }
            try (Child c = Child.withAgent(IncidentTest.APP)) {
                check(c.pidText(), dir.resolve("agentpath"), false);
                c.quit();
            }
        } finally {
            JvmRun.deleteTree(dir);
        }
        System.out.println("profiles: ok");
    }

    static void check(String pid, Path dir, boolean everything) throws Exception {
        Files.createDirectories(dir);
        // The table: the spinning method first by self samples.
        JvmRun.Result r = Client.ok(pid, "profile", "--seconds", "2");
        List<String> lines = r.outLines();
        r.check(lines.get(0).matches("CPU profile of VM " + pid + " over 2\\.\\d s: [0-9,]+ samples, [0-9,]+ distinct stacks"),
                "heading " + lines.get(0));
        r.check(lines.get(1).equals("source: JDK Flight Recorder (jdk.ExecutionSample, jdk.NativeMethodSample), every 20 ms"),
                "source " + lines.get(1));
        // The columns by name: their widths follow the figures (100.0% is one wider).
        r.check(List.of(lines.get(2).trim().split(" +")).equals(List.of("SELF", "SELF%", "TOTAL", "TOTAL%", "METHOD")),
                "columns " + lines.get(2));
        r.check(lines.get(3).endsWith(" " + SPIN), "not first: " + lines.get(3));
        r.check(lines.size() > 4 && lines.size() <= 3 + 1 + 20, "not at most the top 20: " + lines.size());
        r.check(lines.stream().noneMatch(l -> l.contains("lumivane.agent.channel")), "the agent's own threads are in it");

        // Folded stacks: the spinning stack weighs the most.
        Path folded = dir.resolve("cpu.collapsed");
        Client.ok(pid, "profile", "--seconds", "2", "--out", folded.toString());
        String heaviest = null;
        long most = -1;
        for (String l : Files.readAllLines(folded)) {
            int sp = l.lastIndexOf(' ');
            r.check(sp > 0 && l.substring(sp + 1).matches("\\d+") && !l.substring(0, sp).contains(" "), "not folded: " + l);
            long w = Long.parseLong(l.substring(sp + 1));
            if (w > most) {
                most = w;
                heaviest = l;
            }
        }
        r.check(heaviest != null && heaviest.substring(0, heaviest.lastIndexOf(' ')).endsWith(";" + SPIN), "heaviest " + heaviest);

        // The allocation profile: the known class first, weighed in bytes.
        JvmRun.Result a = Client.ok(pid, "profile", "--seconds", "2", "--event", "alloc", "--json");
        Map<String, Object> doc = Json.object(Json.parse(a.out));
        Map<String, Object> first = Json.object(Json.array(doc.get("methods")).get(0));
        a.check("bytes".equals(doc.get("weightUnit")) && ALLOCATED.equals(first.get("method")), "alloc first " + first);

        if (!everything) {
            after(pid);
            return;
        }
        // The flame graph in headless Chromium: the spinning method's frame drawn widest, named on hover.
        Path html = dir.resolve("cpu.html");
        Client.ok(pid, "profile", "--seconds", "2", "--out", html.toString());
        Map<String, Object> page = flame(html, SPIN);
        List<Object> drawn = Json.array(page.get("drawn"));
        a.check(Json.array(page.get("errors")).isEmpty() && Json.array(page.get("requests")).isEmpty(),
                "page errors or requests: " + page);
        a.check(!drawn.isEmpty(), "the spinning method is not drawn: " + page);
        double w = ((Number) Json.object(drawn.get(0)).get("w")).doubleValue();
        double share = Json.number(Json.object(drawn.get(0)).get("value")) / (double) Json.number(page.get("total"));
        a.check(share > 0.2 && Math.abs(w - share * Json.number(page.get("width"))) < 2, "drawn width " + w + " for " + share);
        a.check(((String) page.get("tip")).startsWith(SPIN + ": ") && ((String) page.get("tip")).contains(" samples ("),
                "tooltip " + page.get("tip"));
        a.check(SPIN.equals(page.get("zoomed")), "zoomed to " + page.get("zoomed"));
        a.check(Math.abs(((Number) page.get("matched")).doubleValue() - share) < 0.01, "search matched " + page.get("matched"));

        // The raw recording, as JFR wrote it.
        Path jfr = dir.resolve("cpu.jfr");
        JvmRun.Result raw = Client.ok(pid, "profile", "--seconds", "1", "--out", jfr.toString());
        byte[] magic = new byte[4];
        try (var in = Files.newInputStream(jfr)) {
            in.readNBytes(magic, 0, 4);
        }
        raw.check(new String(magic, StandardCharsets.ISO_8859_1).equals("FLR\0"), "not a JFR file");
        JvmRun.Result summary = Child.tool("jfr", "summary", jfr.toString());
        summary.check(summary.out.contains("jdk.ExecutionSample"), "no execution samples in the recording");
        Client.fails(2, "--out takes a file ending in .html, .collapsed, .txt or .jfr: " + dir.resolve("x.svg"),
                     pid, "profile", "--seconds", "1", "--out", dir.resolve("x.svg").toString());

        // A user's own recording goes on through ours; ours is gone afterwards.
        Child.tool("jcmd", pid, "JFR.start", "name=users", "settings=default").assertExit(0);
        Client.ok(pid, "profile", "--seconds", "1", "--event", "lock");
        JvmRun.Result check = Child.tool("jcmd", pid, "JFR.check");
        check.check(check.out.contains("users") && check.out.contains("running"), "the user's recording " + check.out);
        Child.tool("jcmd", pid, "JFR.stop", "name=users").assertExit(0);

        // A client stopped halfway: its recording ends then, not 60 s later.
        Process p = Client.start(pid, "profile", "--seconds", "60");
        boolean listed = false;
        for (int i = 0; i < 200 && !listed; i++) {
            Thread.sleep(100);
            listed = Child.tool("jcmd", pid, "JFR.check").out.contains(RECORDING);
        }
        a.check(listed, "the profile's recording never showed");
        p.destroy();
        p.waitFor();
        boolean gone = false;
        for (int i = 0; i < 100 && !gone; i++) {
            Thread.sleep(100);
            gone = !Child.tool("jcmd", pid, "JFR.check").out.contains(RECORDING);
        }
        a.check(gone, "the recording stays after the client was stopped");
        after(pid);
    }

    static void after(String pid) {
        JvmRun.Result check = Child.tool("jcmd", pid, "JFR.check");
        check.check(!check.out.contains(RECORDING), "a recording of ours stays: " + check.out);
    }

    static Map<String, Object> flame(Path html, String method) throws Exception {
        ProcessBuilder pb = new ProcessBuilder(Args.extra(0), Args.extra(1), html.toString(), method);
        pb.environment().put("NODE_PATH", Args.extra(2));
        pb.redirectError(ProcessBuilder.Redirect.INHERIT);
        Process p = pb.start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        JvmRun.check(p.waitFor() == 0, "the page script failed: " + out);
        return Json.object(Json.parse(out.trim()));
    }
}
