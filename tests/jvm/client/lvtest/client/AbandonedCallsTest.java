package lvtest.client;

import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import lvtest.JvmRun;

/**
 * Long calls whose clients go away hold nothing in the VM: clients of
 * {@code locks --seconds 3600} (the longest) killed while they sample leave no call
 * thread and no recording of ours behind (jcmd's own Thread.print and
 * JFR.check say so), and the next command answers at once. While four live
 * samplings hold every call thread, a command is told at once that the
 * channel is busy and with what, instead of waiting its time limit.
 */
public final class AbandonedCallsTest {
    static final String CALL_THREAD = "Lumivane channel call";
    static final String RECORDING = "Lumivane lock sampling";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        try (Sample s = Sample.plain()) {
            String pid = Long.toString(s.pid);
            Client.ok(pid, "version");

            // Killed clients (SIGKILL: nothing of theirs says goodbye): their calls end with them.
            List<Process> killed = samplings(pid, 4);
            for (Process p : killed) p.destroyForcibly();
            for (Process p : killed) p.waitFor(30, TimeUnit.SECONDS);
            awaitNothingOfOurs(s.pid, "after four sampling clients were killed");
            long start = System.nanoTime();
            JvmRun.Result r = Client.ok(pid, "threads");
            long ms = (System.nanoTime() - start) / 1_000_000L;
            r.check(r.out.contains("lv-ledger-blocked"), "no thread listing after the killed clients");
            r.check(ms < 20_000, "the command after the killed clients took " + ms + " ms");

            // Live clients that hold every call thread: the next command is told so at once, and what holds it.
            List<Process> live = samplings(pid, 4);
            try {
                start = System.nanoTime();
                JvmRun.Result busy = Client.run(pid, "threads");
                ms = (System.nanoTime() - start) / 1_000_000L;
                busy.assertExit(3);
                String call = "sampleLocks\\(3600\\) for \\d+ s";
                busy.check(busy.errLines().size() == 1 && busy.errLines().get(0).matches(Pattern.quote(
                               "lumivane: the agent of VM " + pid + " is busy: 4 calls running (") + call + "(, " + call + "){3}\\)"),
                           "the busy message");
                busy.check(ms < 20_000, "the busy answer took " + ms + " ms");
            } finally {
                for (Process p : live) p.destroyForcibly();
            }
            awaitNothingOfOurs(s.pid, "after the live sampling clients were killed");
            JvmRun.check(Client.ok(pid, "threads").out.contains("lv-ledger-blocked"), "the VM does not answer any more");
            s.stopAndCheck();
        }
        System.out.println("abandoned calls: ok");
    }

    /** {@code n} clients sampling locks for ever, once every one of them samples in the VM. */
    static List<Process> samplings(String pid, int n) throws Exception {
        List<Process> clients = new ArrayList<>();
        for (int i = 0; i < n; i++) clients.add(Client.start(pid, "locks", "--seconds", "3600"));
        long deadline = System.nanoTime() + 60_000_000_000L;
        while (recordings(Long.parseLong(pid)) < n || callThreads(Long.parseLong(pid)) < n) {
            for (Process p : clients) if (!p.isAlive()) throw new AssertionError("a sampling client ended: exit " + p.exitValue());
            JvmRun.check(System.nanoTime() < deadline, "the samplings did not all start");
            Thread.sleep(200);
        }
        return clients;
    }

    /** No call thread and no recording of ours within a few seconds. */
    static void awaitNothingOfOurs(long pid, String when) throws InterruptedException {
        long deadline = System.nanoTime() + 10_000_000_000L;
        int threads;
        int recordings;
        while ((threads = callThreads(pid)) > 0 | (recordings = recordings(pid)) > 0) {
            JvmRun.check(System.nanoTime() < deadline, when + ": " + threads + " call threads and " + recordings
                         + " recordings of ours are left");
            Thread.sleep(200);
        }
    }

    static int callThreads(long pid) {
        JvmRun.Result r = jcmd(pid, "Thread.print");
        return count(Pattern.compile("(?m)^\"" + Pattern.quote(CALL_THREAD) + "\" #").matcher(r.out));
    }

    /** Recordings of ours that JFR.check lists (running or not: a closed one is no longer listed). */
    static int recordings(long pid) {
        JvmRun.Result r = jcmd(pid, "JFR.check");
        return count(Pattern.compile("name=" + Pattern.quote(RECORDING)).matcher(r.out));
    }

    static JvmRun.Result jcmd(long pid, String what) {
        String jcmd = Path.of(JvmRun.java()).resolveSibling("jcmd").toString();
        JvmRun.Result r = JvmRun.exec(List.of(jcmd, Long.toString(pid), what), 60);
        r.assertExit(0);
        return r;
    }

    static int count(Matcher m) {
        int n = 0;
        while (m.find()) n++;
        return n;
    }
}
