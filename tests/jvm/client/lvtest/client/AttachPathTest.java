package lvtest.client;

import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.List;
import java.util.Random;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * The first attach's lock file and a stopped VM, the way a user meets them:
 * whatever someone put at the lock's place (a FIFO, a link to a file of
 * value, a directory, a file of another user) is left as it is and the
 * attach goes on without the lock at once, also with no time limit at all; a
 * client ended by a signal while it holds the lock leaves no lock file (a
 * SIGKILLed one cannot: the next client takes its file and removes it); a
 * stopped VM that has the agent fails the command within the attach limit,
 * saying it is stopped.
 */
public final class AttachPathTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        somethingElseAtTheLock();
        clientsEndedWhileTheyHoldTheLock();
        randomlyKilledClients();
        aStoppedVmWithTheAgent();
        System.out.println("the attach path: ok");
    }

    static Path lockOf(long pid) { return Path.of("/tmp/.lumivane_attach" + pid); }

    interface Planted {
        /** Puts the thing at {@code at}; answers a check that it is still there, unchanged. */
        Check plant(Path at) throws Exception;
    }

    interface Check {
        boolean unchanged() throws Exception;
    }

    static void somethingElseAtTheLock() throws Exception {
        record Case(String what, Planted planted, boolean needsRoot) {}
        List<Case> cases = List.of(
            new Case("a FIFO", at -> {
                JvmRun.exec(List.of("mkfifo", "-m", "0600", at.toString()), 30).assertExit(0);
                return () -> JvmRun.exec(List.of("test", "-p", at.toString()), 30).exit == 0;
            }, false),
            new Case("a link to a file of value", at -> {
                Path victim = Files.createTempFile("lvvictim", ".txt");
                Files.writeString(victim, "the application's own bytes");
                Files.createSymbolicLink(at, victim);
                return () -> {
                    try {
                        return Files.readString(victim).equals("the application's own bytes") && Files.isSymbolicLink(at);
                    } finally {
                        Files.deleteIfExists(victim);
                    }
                };
            }, false),
            new Case("a directory", at -> {
                Files.createDirectory(at);
                return () -> Files.isDirectory(at, LinkOption.NOFOLLOW_LINKS);
            }, false),
            new Case("a file of another user", at -> {
                Files.writeString(at, "someone else's");
                Files.setAttribute(at, "unix:uid", 65534);
                return () -> Files.getAttribute(at, "unix:uid", LinkOption.NOFOLLOW_LINKS).equals(65534)
                             && Files.readString(at).equals("someone else's");
            }, true));
        boolean root = ChannelFilesTest.root();
        for (Case k : cases) {
            if (k.needsRoot() && !root) {
                System.out.println(k.what() + " at the lock: skipped (needs root to make one)");
                continue;
            }
            try (Sample s = Sample.plain()) {
                Path at = lockOf(s.pid);
                Check check = k.planted().plant(at);
                try {
                    long start = System.nanoTime();
                    // No time limit: a client that waits on the lock's file would wait for ever.
                    JvmRun.Result r = Client.runWith(List.of("-Dlumivane.timeout=0"), Long.toString(s.pid), "threads");
                    long ms = (System.nanoTime() - start) / 1_000_000L;
                    r.assertExit(0);
                    r.check(r.out.contains("lv-ledger-blocked"), k.what() + " at the lock: no thread listing");
                    r.check(ms < 30_000, k.what() + " at the lock: the command took " + ms + " ms");
                    JvmRun.check(check.unchanged(), k.what() + " at the lock was changed");
                } finally {
                    JvmRun.deleteTree(at);
                }
                s.stopAndCheck();
            }
        }
    }

    /** A client holding the lock (its VM is stopped, so the attach waits) ended by a signal. */
    static void clientsEndedWhileTheyHoldTheLock() throws Exception {
        // A SIGKILLed holder cannot remove its file (nor can anything promise that it stays): no claim on it.
        record Case(String signal, boolean fileGoes) {}
        for (Case k : List.of(new Case("TERM", true), new Case("INT", true), new Case("KILL", false))) {
            try (Sample s = Sample.plain()) {
                Path lock = lockOf(s.pid);
                Process client;
                ErrorsTest.signal("STOP", s.pid);
                try {
                    client = Client.start(Long.toString(s.pid), "threads");
                    awaitFile(lock, client);
                    ErrorsTest.signal(k.signal(), client.pid());
                    JvmRun.check(client.waitFor(30, TimeUnit.SECONDS), "the client did not end on SIG" + k.signal());
                } finally {
                    ErrorsTest.signal("CONT", s.pid);
                }
                JvmRun.check(!k.fileGoes() || !Files.exists(lock, LinkOption.NOFOLLOW_LINKS), "SIG" + k.signal() + ": the lock file is left");
                // The next client takes what is there and leaves nothing.
                JvmRun.check(Client.ok(Long.toString(s.pid), "threads").out.contains("lv-ledger-blocked"),
                             "SIG" + k.signal() + ": no thread listing from the next client");
                JvmRun.check(!Files.exists(lock, LinkOption.NOFOLLOW_LINKS), "SIG" + k.signal() + ": the next client left the file");
                s.stopAndCheck();
            }
        }
    }

    /** Clients of fresh VMs ended by SIGTERM at random moments of their first attach: never a lock file left. */
    static void randomlyKilledClients() throws Exception {
        Random random = new Random(22);
        for (int trial = 0; trial < 5; trial++) {
            try (Sample s = Sample.plain()) {
                Process client = Client.start(Long.toString(s.pid), "threads");
                Thread.sleep(200 + random.nextInt(600));
                client.destroy();
                JvmRun.check(client.waitFor(30, TimeUnit.SECONDS), "the client did not end on SIGTERM");
                JvmRun.check(!Files.exists(lockOf(s.pid), LinkOption.NOFOLLOW_LINKS), "trial " + trial + ": the lock file is left");
                s.stopAndCheck();
            }
        }
    }

    static void aStoppedVmWithTheAgent() throws Exception {
        try (Sample s = Sample.plain()) {
            String pid = Long.toString(s.pid);
            Client.ok(pid, "version");
            ErrorsTest.signal("STOP", s.pid);
            long start = System.nanoTime();
            JvmRun.Result r;
            try {
                r = Client.run(pid, "threads");
            } finally {
                ErrorsTest.signal("CONT", s.pid);
            }
            long ms = (System.nanoTime() - start) / 1_000_000L;
            r.assertExit(3);
            r.check(r.errLines().equals(List.of("lumivane: the VM " + pid + " is stopped and cannot answer its agent's channel"
                                                + " (kill -CONT " + pid + " continues it)")), "message for a stopped VM");
            r.check(r.out.isEmpty(), "output on a failure");
            r.check(ms < 10_000, "took " + ms + " ms");
            JvmRun.check(Client.ok(pid, "threads").out.contains("lv-ledger-blocked"), "the VM does not work on");
            s.stopAndCheck();
        }
    }

    static void awaitFile(Path file, Process client) throws Exception {
        long deadline = System.nanoTime() + 60_000_000_000L;
        while (!Files.exists(file, LinkOption.NOFOLLOW_LINKS)) {
            if (!client.isAlive()) throw new AssertionError("the client ended before it took the lock: exit " + client.exitValue());
            JvmRun.check(System.nanoTime() < deadline, "the client took no lock");
            Thread.sleep(5);
        }
    }
}
