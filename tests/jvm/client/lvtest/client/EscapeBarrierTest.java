package lvtest.client;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import lvtest.JvmRun;

/**
 * HotSpot's escape barrier, against a VM whose threads churn (ChurnApp), the
 * agent on its command line: where escape analysis is on, the automatic
 * sources never call the library's monitor queries or heap walk, a choice of
 * them by name is refused with the reason and the way to insist, and the
 * user's insistence is honoured. Which native methods ran is read from the
 * VM's own log of the natives it links (-Xlog:jni+resolve), so a call the
 * agent makes cannot hide. A VM with -XX:-DoEscapeAnalysis is the control:
 * there the library's report is the automatic source and the log shows it.
 */
public final class EscapeBarrierTest {
    private EscapeBarrierTest() {}

    static final String THREADS_NATIVE = "ThreadDataProvider.getThreads ";
    static final String HEAP_WALK = "ClassHistogramProvider.getClassHistogram ";
    static final String RISK = "HotSpot's escape barrier, which it enters, can crash this VM while escape analysis is on"
                               + " (-XX:+DoEscapeAnalysis, the default)";

    /** A churn VM with the agent, its linked natives logged to a file of its own. */
    static final class Vm implements AutoCloseable {
        final Path log;
        final Child child;
        final String pid;

        Vm(Path dir, String name, String agentOptions, String... jvmOptions) throws IOException {
            log = dir.resolve(name + ".log");
            String[] opts = new String[jvmOptions.length + 1];
            opts[0] = "-Xlog:jni+resolve=debug:file=" + log;
            System.arraycopy(jvmOptions, 0, opts, 1, jvmOptions.length);
            child = Child.withAgentOptions("lvtest.client.ChurnApp", agentOptions, opts);
            pid = child.pidText();
        }

        void churn(boolean on) throws IOException {
            String want = on ? "churning" : "still";
            JvmRun.check(want.equals(child.ask(on ? "churn" : "still")), "the churn did not " + (on ? "start" : "stop"));
        }

        /** Whether the VM has linked (so called) the native method. */
        boolean linked(String method) throws IOException {
            for (String l : Files.readAllLines(log)) {
                if (l.contains("[Dynamic-linking native method") && l.contains(method)) return true;
            }
            return false;
        }

        void assertLinked(String method, boolean expected, String when) throws IOException {
            JvmRun.check(linked(method) == expected, method.trim() + (expected ? " not called " : " called ") + when
                                                     + "\n" + Files.readString(log));
        }

        /** Ends the VM and checks that it ended healthy. */
        void quit() throws IOException, InterruptedException { child.quit(); }

        @Override public void close() { child.close(); }
    }

    public static void main(String[] args) throws Exception {
        Args.set(args);
        Path dir = Files.createTempDirectory("lvbarrier");
        try {
            automaticSourcesAndRefusals(dir);
            launchOptionRefusedAndInsistedOn(dir);
            withoutEscapeAnalysis(dir);
        } finally {
            JvmRun.deleteTree(dir);
        }
        System.out.println("escape barrier: ok");
    }

    /** The default VM: escape analysis on. */
    static void automaticSourcesAndRefusals(Path dir) throws Exception {
        try (Vm vm = new Vm(dir, "default", null)) {
            vm.churn(true);
            JvmRun.Result t = Client.ok(vm.pid, "threads");
            t.check(t.outLines().get(0).endsWith(", from the VM's ThreadMXBean (the native thread report is available but"
                                                 + " not chosen: " + RISK + ")"), "the header says why");
            for (List<String> h : List.of(List.of("histogram", "--top", "3"), List.of("histogram", "--all", "--top", "3"))) {
                String[] a = new String[h.size() + 1];
                a[0] = vm.pid;
                for (int i = 0; i < h.size(); i++) a[i + 1] = h.get(i);
                JvmRun.Result r = Client.ok(a);
                r.check(r.outLines().get(1).startsWith("Source: the VM's own heap inspection; "), "automatic histogram source");
            }
            JvmRun.Result v = Client.ok(vm.pid, "version");
            v.check(v.outLines().stream().anyMatch(l -> l.trim().matches("agent options +\\[\\]")), "no option warning");
            vm.assertLinked(THREADS_NATIVE, false, "by the automatic thread source");
            vm.assertLinked(HEAP_WALK, false, "by the automatic histogram source");

            Client.fails(5, "the agent's heap walk is refused: " + RISK + "; the VM's own heap inspection (--source vm,"
                            + " the default) never enters it; to take the risk anyway, add --unsafe-on-this-vm (agent"
                            + " option unsafeOnThisVm) (see docs/hotspot-escape-barrier.md)",
                         vm.pid, "histogram", "--source", "agent");
            Client.fails(5, "threads=native is refused: " + RISK + "; threads=auto gives the same fields from the VM's"
                            + " ThreadMXBean, which never enters it; to take the risk anyway, give"
                            + " threads=native,unsafeOnThisVm (see docs/hotspot-escape-barrier.md)",
                         "--agent-options", "threads=native", vm.pid, "threads");
            vm.assertLinked(THREADS_NATIVE, false, "by a refused threads=native");
            vm.assertLinked(HEAP_WALK, false, "by a refused --source agent");

            // The user insists; the churn is stopped first so that this test does not itself risk the crash.
            vm.churn(false);
            JvmRun.Result walk = Client.ok(vm.pid, "histogram", "--source", "agent", "--unsafe-on-this-vm", "--top", "3");
            walk.check(walk.outLines().get(1).startsWith("Source: the agent's JVMTI heap walk; "), "the walk, insisted on");
            vm.assertLinked(HEAP_WALK, true, "by --source agent --unsafe-on-this-vm");
            vm.quit();
        }
    }

    /** threads=native on the command line cannot be refused at the launch: it gives way, with the reason, unless insisted on. */
    static void launchOptionRefusedAndInsistedOn(Path dir) throws Exception {
        try (Vm vm = new Vm(dir, "native", "threads=native")) {
            vm.churn(true);
            JvmRun.Result t = Client.ok(vm.pid, "threads");
            t.check(t.outLines().get(0).contains(", from the VM's ThreadMXBean (the native thread report is available"
                                                 + " but not chosen: " + RISK + ")"), "the header says why");
            JvmRun.Result v = Client.ok(vm.pid, "--json", "version");
            List<Object> warnings = Json.array(Json.object(Json.parse(v.out)).get("optionWarnings"));
            v.check(warnings.equals(List.of("threads=native is refused: " + RISK + "; threads=auto gives the same fields from"
                                            + " the VM's ThreadMXBean, which never enters it; to take the risk anyway, give"
                                            + " threads=native,unsafeOnThisVm (see docs/hotspot-escape-barrier.md);"
                                            + " threads=auto instead")), "the launch's refusal in the option warnings");
            vm.assertLinked(THREADS_NATIVE, false, "for a threads=native given at the launch");

            vm.churn(false);
            JvmRun.Result n = Client.ok("--agent-options", "threads=native,unsafeOnThisVm", vm.pid, "threads");
            n.check(n.outLines().get(0).endsWith(", from the agent's native thread report"), "native, insisted on");
            vm.assertLinked(THREADS_NATIVE, true, "by threads=native,unsafeOnThisVm");
            // The agent option covers the walk by name too, without the client's flag.
            vm.assertLinked(HEAP_WALK, false, "before the walk was asked for");
            JvmRun.Result walk = Client.ok(vm.pid, "histogram", "--source", "agent", "--top", "3");
            walk.check(walk.outLines().get(1).startsWith("Source: the agent's JVMTI heap walk; "), "the walk, by the option");
            vm.assertLinked(HEAP_WALK, true, "by --source agent under unsafeOnThisVm");
            vm.quit();
        }
    }

    /** The control: without escape analysis both paths are there as before, the library's report the automatic one. */
    static void withoutEscapeAnalysis(Path dir) throws Exception {
        try (Vm vm = new Vm(dir, "noea", null, "-XX:-DoEscapeAnalysis")) {
            vm.churn(true);
            JvmRun.Result t = Client.ok(vm.pid, "threads");
            t.check(t.outLines().get(0).endsWith(", from the agent's native thread report"), "the automatic source");
            vm.assertLinked(THREADS_NATIVE, true, "by the automatic thread source");
            JvmRun.Result walk = Client.ok(vm.pid, "histogram", "--source", "agent", "--top", "3");
            walk.check(walk.outLines().get(1).startsWith("Source: the agent's JVMTI heap walk; "), "the walk by name");
            vm.assertLinked(HEAP_WALK, true, "by --source agent");
            vm.quit();
        }
    }
}
