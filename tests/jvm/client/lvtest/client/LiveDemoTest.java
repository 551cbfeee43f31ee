package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import lvtest.JvmRun;

/**
 * {@code bin/lumivane-demo --serve} (what {@code make live} runs): it starts
 * the sample and serves its live page until interrupted; Ctrl-C (SIGINT to
 * its process group) ends the server, which says so, and the sample with it.
 */
public final class LiveDemoTest {
    private static final Pattern URL = Pattern.compile("^  http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]{32})$");
    private static final Pattern PID = Pattern.compile("^  sample workload running as pid (\\d+)$");

    public static void main(String[] args) throws Exception {
        Args.set(args);
        if (JvmRun.sanitized()) {
            // As for the demo: its sample VM loads the library without the sanitizer runtime.
            System.out.println("skipped in the sanitizer build");
            return;
        }
        Path home = Path.of(Args.clientJar()).getParent();
        int port = Http.freePort();
        // Its own session and process group, as a terminal would give it, so that SIGINT reaches all of it.
        ProcessBuilder pb = new ProcessBuilder("setsid", Path.of(Args.binDir(), "lumivane-demo").toString(), "--serve", "--port",
                                               Integer.toString(port));
        pb.environment().put("LUMIVANE_HOME", home.toString());
        pb.environment().put("JAVA", JvmRun.java());
        pb.redirectErrorStream(true);
        Process demo = pb.start();
        List<String> lines = new ArrayList<>();
        long samplePid = -1;
        String token = null;
        try {
            BufferedReader r = new BufferedReader(new InputStreamReader(demo.getInputStream(), StandardCharsets.UTF_8));
            for (String line; token == null && (line = r.readLine()) != null; ) {
                lines.add(line);
                Matcher p = PID.matcher(line);
                if (p.matches()) samplePid = Long.parseLong(p.group(1));
                Matcher u = URL.matcher(line);
                if (u.matches() && Integer.parseInt(u.group(1)) == port) token = u.group(2);
            }
            JvmRun.check(token != null && samplePid > 0, "the demo printed no URL or sample pid: " + lines);
            boolean live = false;
            for (int i = 0; i < 100 && !live; i++) {
                Http.Answer a = Http.get(port, "/api/status?token=" + token);
                live = a.status() == 200 && "LIVE".equals(Json.object(Json.parse(a.body())).get("state"));
                if (!live) Thread.sleep(100);
            }
            JvmRun.check(live, "the served sample never went live: " + lines);
            Http.Answer threads = Http.get(port, "/api/threads", "Authorization: Bearer " + token);
            JvmRun.check(threads.status() == 200 && threads.body().contains("\"lv-ledger-blocked\""), "threads: " + threads);
            Map<String, Object> page = Map.of("page", Http.get(port, "/?token=" + token).status());
            JvmRun.check(page.get("page").equals(200), "the page: " + page);

            Process kill = new ProcessBuilder("kill", "-INT", "--", "-" + demo.pid()).inheritIO().start();
            JvmRun.check(kill.waitFor() == 0, "kill -INT failed");
            for (String line; (line = r.readLine()) != null; ) lines.add(line);
            JvmRun.check(demo.waitFor(60, TimeUnit.SECONDS), "the demo did not end on SIGINT: " + lines);
            String all = String.join("\n", lines);
            JvmRun.check(all.contains("lumivane: interrupted; stopped serving VM " + samplePid), "no interrupt message:\n" + all);
            long pid = samplePid;
            for (int i = 0; i < 100 && ProcessHandle.of(pid).map(ProcessHandle::isAlive).orElse(false); i++) Thread.sleep(100);
            JvmRun.check(!ProcessHandle.of(pid).map(ProcessHandle::isAlive).orElse(false), "the sample outlived the demo:\n" + all);
            JvmRun.check(Http.get(port, "/?token=" + token).status() == -1, "the page is still served after the demo ended");
        } finally {
            if (demo.isAlive()) new ProcessBuilder("kill", "-KILL", "--", "-" + demo.pid()).start().waitFor();
        }
        System.out.println("live demo: ok");
    }
}
