package lvtest.client;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import lvtest.JvmRun;

/**
 * VMs that exit while clients attach and talk to them: every client either
 * answers or fails with exit 3 and one line of the client's own words, never
 * a nested exception's text ("null", "Premature EOF", a class name). A VM
 * stopped with SIGSTOP that has never been attached fails within the attach
 * limit, saying it is stopped.
 */
public final class RacesTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        Random random = new Random(13);
        for (int round = 0; round < 8; round++) {
            try (Sample s = Sample.plain()) {
                String pid = Long.toString(s.pid);
                List<JvmRun.Result> results = Collections.synchronizedList(new ArrayList<>());
                List<Thread> clients = new ArrayList<>();
                for (String c : new String[] {"version", "threads", "histogram"}) {
                    Thread t = new Thread(() -> results.add(Client.run(pid, c)));
                    clients.add(t);
                    t.start();
                }
                Thread.sleep(random.nextInt(1500));
                s.process.destroy();
                for (Thread t : clients) t.join();
                for (JvmRun.Result r : results) {
                    if (r.exit == 0) continue;
                    r.check(r.exit == 3, "exit " + r.exit);
                    // On JDK 21+ a client that loaded the agent first says how to silence the VM's own warning.
                    List<String> lines = new ArrayList<>(r.errLines());
                    lines.removeIf(x -> x.startsWith("lumivane: the VM " + pid + " warns on its standard error that an agent was loaded"));
                    r.check(lines.size() == 1 && lines.get(0).startsWith("lumivane: "), "not one line of ours");
                    String l = lines.get(0);
                    for (String bad : new String[] {"null", "Exception", "EOF", "JMX", "RMI", "java."}) {
                        r.check(!l.contains(bad), "a nested message: " + l);
                    }
                }
            }
        }
        try (Sample s = Sample.plain()) {
            ErrorsTest.signal("STOP", s.pid);
            long start = System.nanoTime();
            JvmRun.Result r;
            try {
                r = Client.run(Long.toString(s.pid), "threads");
            } finally {
                ErrorsTest.signal("CONT", s.pid);
            }
            long ms = (System.nanoTime() - start) / 1_000_000L;
            r.assertExit(3);
            r.check(r.errLines().equals(List.of("lumivane: the VM " + s.pid + " is stopped and cannot answer its attach socket (kill -CONT "
                                                + s.pid + " continues it)")), "message for a stopped VM");
            r.check(ms < 8_000, "took " + ms + " ms");
            JvmRun.check(Client.ok(Long.toString(s.pid), "threads").out.contains("lv-ledger-blocked"), "the VM does not work on");
            s.stopAndCheck();
        }
        System.out.println("exit races and a stopped VM: ok");
    }
}
