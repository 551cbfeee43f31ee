package lvtest.client;

import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * Output paths turned against the VM by another user, for the files the VM
 * writes itself (gclog start, trace --out on a standard VM):
 * <ul>
 * <li>a symbolic link to a root-only victim toggled at the path in a sticky
 *     folder by another user while root's client starts captures and
 *     recordings: the victim keeps its bytes;
 * <li>a VM in a container: a link in the container's /tmp to a victim there,
 *     while the host has a regular file of that name, is refused where the
 *     VM would open it and both files keep their bytes; a recording lands in
 *     the container's file system, 0600, and its size is the one reported.
 * </ul>
 * Needs root (another uid, namespaces); skipped otherwise (exit 77).
 */
public final class OutputFilesTest {
    static final String VICTIM_BYTES = "root's own bytes\n";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        if (!Container.canRun()) {
            System.out.println("needs root for another uid and namespaces: skipped");
            System.exit(77);
        }
        racingLink();
        container();
        System.out.println("output files the VM writes cannot be turned against it: ok");
    }

    static void racingLink() throws Exception {
        Path dir = Files.createTempDirectory("lvrace");
        Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxrwxrwx"));
        JvmRun.check(new ProcessBuilder("chmod", "1777", dir.toString()).start().waitFor() == 0, "chmod failed");
        Path victimDir = Files.createTempDirectory("lvvictim");
        Path victim = Files.writeString(victimDir.resolve("victim"), VICTIM_BYTES);
        Files.setPosixFilePermissions(victim, PosixFilePermissions.fromString("rw-------"));
        Path path = dir.resolve("out.log");
        // Another user (a uid without an account) toggles a link to the victim at the path.
        Process toggler = new ProcessBuilder("setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "sh", "-c",
                                             "while :; do ln -s " + victim + " " + path + " 2>/dev/null; rm -f " + path
                                             + " 2>/dev/null; done").start();
        int started = 0;
        try (Child c = Child.plain("lvtest.client.GcApp")) {
            String pid = c.pidText();
            // At least 20 tries, more while none has started: on a loaded machine the
            // toggler can hold the link in place for many tries in a row.
            for (int i = 0; i < 20 || (started == 0 && i < 80); i++) {
                if (Client.run(pid, "gclog", "start", path.toString()).exit == 0) started++;
                Client.run(pid, "gclog", "stop");
                removeOurs(path);
            }
            for (int i = 0; i < 3; i++) {
                Client.run(pid, "trace", "--seconds", "1", "--out", path.toString());
                removeOurs(path);
            }
            JvmRun.check(c.isAlive(), "the VM ended:\n" + c.err());
        } finally {
            toggler.destroyForcibly().waitFor(10, TimeUnit.SECONDS);
        }
        JvmRun.check(java.util.Arrays.equals(Files.readAllBytes(victim), VICTIM_BYTES.getBytes(java.nio.charset.StandardCharsets.UTF_8)),
                     "the victim was written: " + Files.size(victim) + " bytes now");
        JvmRun.check(started > 0, "no capture started in 80 tries");
        JvmRun.deleteTree(dir);
        JvmRun.deleteTree(victimDir);
    }

    // What root's own file at the path is (the other user's link it leaves to them).
    static void removeOurs(Path p) throws Exception {
        if (Files.isRegularFile(p, java.nio.file.LinkOption.NOFOLLOW_LINKS)) Files.deleteIfExists(p);
    }

    static void container() throws Exception {
        try (Container c = Container.start(0, 1, Container.Tmp.WRITABLE)) {
            String pid = c.pid(0);
            String name = "/tmp/lvout-" + ProcessHandle.current().pid() + ".log";
            Path host = Files.writeString(Path.of(name), "the host's bytes\n");
            Path victim = Files.writeString(c.path("/tmp/victim"), VICTIM_BYTES);
            Files.createSymbolicLink(c.path(name), Path.of("/tmp/victim"));
            try {
                JvmRun.Result r = Client.run(pid, "gclog", "start", name);
                r.assertExit(1);
                r.check(r.errLines().contains("lumivane: will not write to " + name + ": it is a symbolic link, not a regular file"),
                        "the link inside the container was not refused");
                JvmRun.check(java.util.Arrays.equals(Files.readAllBytes(victim), VICTIM_BYTES.getBytes(java.nio.charset.StandardCharsets.UTF_8)),
                             "the container's victim was written");
                JvmRun.check(Files.readString(host).equals("the host's bytes\n"), "the host's file was written");

                String jfr = "/tmp/lvout-" + ProcessHandle.current().pid() + ".jfr";
                Map<String, Object> doc = Json.object(Json.parse(Client.ok(pid, "trace", "--seconds", "1", "--out", jfr, "--json").out));
                Path inside = c.path(jfr);
                JvmRun.check(Files.isRegularFile(inside) && Json.number(doc.get("bytes")) == Files.size(inside) && Files.size(inside) > 0,
                             "the recording in the container: " + doc);
                JvmRun.check(PosixFilePermissions.toString(Files.getPosixFilePermissions(inside)).equals("rw-------"),
                             "the recording is not 0600");
                JvmRun.check(!Files.exists(Path.of(jfr)), "a recording file appeared on the host");
                List<String> left = Files.list(c.path("/tmp")).map(p -> p.getFileName().toString())
                                         .filter(n -> n.startsWith(".lumivane-") && !n.startsWith(".lumivane-1.0-")).toList();
                JvmRun.check(left.isEmpty(), "private folders left in the container: " + left);
            } finally {
                Files.deleteIfExists(host);
            }
        }
    }
}
