package lvtest.client;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import lvtest.JvmRun;

/** {@code lumivane PID serve ...} running in its own client VM, with the URL it printed. */
final class Serve implements AutoCloseable {
    private static final Pattern URL = Pattern.compile("^  (http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]{32}))$");

    final Process process;
    final String url;
    final int port;
    final String token;
    final List<String> outLines = new ArrayList<>();
    private final JvmRun.StreamCollector err;

    private Serve(Process process, String url, int port, String token, JvmRun.StreamCollector err) {
        this.process = process;
        this.url = url;
        this.port = port;
        this.token = token;
        this.err = err;
    }

    static Serve start(long pid, String... options) throws IOException {
        List<String> cmd = new ArrayList<>();
        cmd.add(JvmRun.java());
        cmd.add("-Dlumivane.lib=" + JvmRun.lib());
        cmd.add("-Dlumivane.agentJar=" + JvmRun.agentJar());
        cmd.add("-Dlumivane.loaderJar=" + Args.loaderJar());
        cmd.add("-cp");
        cmd.add(Args.clientJar() + File.pathSeparator + JvmRun.agentJar());
        cmd.add("com.velmor.java.diagnostics.lumivane.client.LumivaneCommand");
        cmd.add(Long.toString(pid));
        cmd.add("serve");
        cmd.addAll(List.of(options));
        Process p = JvmRun.processBuilder(cmd).start();
        JvmRun.StreamCollector err = new JvmRun.StreamCollector(p.getErrorStream());
        err.start();
        BufferedReader r = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
        List<String> lines = new ArrayList<>();
        for (String line; (line = r.readLine()) != null; ) {
            lines.add(line);
            if (line.startsWith("Prometheus metrics: ")) break;
        }
        for (String line : lines) {
            Matcher m = URL.matcher(line);
            if (m.matches()) {
                Serve s = new Serve(p, m.group(1), Integer.parseInt(m.group(2)), m.group(3), err);
                s.outLines.addAll(lines);
                // The rest of the output is collected so that the client never blocks on it.
                Thread drain = new Thread(() -> {
                    try {
                        for (String l; (l = r.readLine()) != null; ) synchronized (s.outLines) { s.outLines.add(l); }
                    } catch (IOException ignored) {
                        // the client has ended
                    }
                }, "serve-stdout");
                drain.setDaemon(true);
                drain.start();
                return s;
            }
        }
        p.destroyForcibly();
        throw new AssertionError("serve printed no URL: " + lines + "\n" + err.text());
    }

    String err() { return err.text(); }

    /** Waits for the client's end; answers its exit code. */
    int waitFor(int seconds) throws InterruptedException {
        if (!process.waitFor(seconds, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new AssertionError("serve did not end within " + seconds + " s\n" + err());
        }
        return process.exitValue();
    }

    @Override public void close() {
        if (process.isAlive()) process.destroyForcibly();
    }
}
