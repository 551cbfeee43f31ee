package lvtest.client;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import lvtest.JvmRun;

/**
 * VMs in a container of real mount and PID namespaces, reached from outside
 * by their host pids: the client copies the agent's files into a private
 * folder of the container's /tmp (0700, owned by the VMs' user), hands the VM
 * those in-container paths, reuses the copies for the next VM there, and
 * removes them on {@code clean}; {@code serve} works on them from outside too. A /tmp that cannot take them names the
 * --tmp folder to use instead, and that folder works.
 */
public final class ContainerTest {
    /** Exit code that ctest reads as "skipped". */
    static final int SKIPPED = 77;
    static final String OURS = "\\.lumivane-1\\.0-[0-9a-f]{12}";

    public static void main(String[] args) throws Exception {
        Args.set(args);
        if (!Container.canRun()) {
            System.out.println("skipped: making mount and PID namespaces (unshare, setpriv) needs root; run as root");
            System.exit(SKIPPED);
        }
        for (int uid : new int[] {0, 1000}) works(uid);
        unusableTmp();
        System.out.println("client with VMs in containers: ok");
    }

    /** Two VMs of one container, as root or as another user there. */
    private static void works(int uid) throws Exception {
        try (Container c = Container.start(uid, 2, Container.Tmp.WRITABLE)) {
            String a = c.pid(0);
            String b = c.pid(1);

            Map<String, Object> vm = listed(c, 0);
            JvmRun.check(Boolean.TRUE.equals(vm.get("container")) && Json.number(vm.get("namespacePid")) == c.innerPids.get(0)
                         && String.valueOf(vm.get("name")).startsWith(Sample.MAIN), "list entry: " + vm);
            JvmRun.Result text = Client.ok("list");
            text.check(text.outLines().stream().anyMatch(l -> l.matches(" *" + a + "  " + java.util.regex.Pattern.quote(Sample.MAIN)
                                                                       + ".*  \\(in a container, pid " + c.innerPids.get(0) + " there\\)")),
                       "no list line with the pid inside");

            Expect.sampleThreads(Client.ok(a, "threads", "--json"), "THREAD_MXBEAN");
            Path dir = copies(c, "/tmp", uid);
            String inside = "/tmp/" + dir.getFileName();
            JvmRun.check(mapsLibrary(c.pids.get(0), inside + "/liblumivane.so"), "VM does not map the copy " + inside);
            JvmRun.check(!Files.exists(Path.of("/tmp").resolve(dir.getFileName())), "copies made in the host's /tmp");
            Expect.sampleHistogram(Client.ok(a, "histogram", "--top", "0", "--json"));
            Expect.sampleProcess(Client.ok(a, "process", "--json"));
            serves(c.pids.get(0));

            Map<String, Object> v = Json.object(Json.parse(Client.ok(a, "version", "--json").out));
            Map<String, Object> cv = Json.object(v.get("container"));
            JvmRun.check(Json.number(v.get("pid")) == c.pids.get(0) && Json.number(cv.get("namespacePid")) == c.innerPids.get(0)
                         && (inside + "/liblumivane.so").equals(v.get("libraryPath")) && inside.equals(cv.get("directory")),
                         "version in the container: " + v);
            JvmRun.Result vt = Client.ok(a, "version");
            vt.check(vt.outLines().get(0).equals("Versions for VM " + a + " (pid " + c.innerPids.get(0) + " in its container):"),
                     "version heading");

            // The second VM of the container gets the same copies, left as they were.
            List<Object> before = stamps(dir);
            Expect.sampleThreads(Client.ok(b, "threads", "--json"), "THREAD_MXBEAN");
            JvmRun.check(stamps(dir).equals(before), "copies rewritten for the second VM: " + before + " -> " + stamps(dir));
            JvmRun.check(copies(c, "/tmp", uid).equals(dir), "another folder for the second VM");
            JvmRun.check(mapsLibrary(c.pids.get(1), inside + "/liblumivane.so"), "second VM does not map the same copy");

            // clean removes ours and nothing else: a look-alike folder with a file of someone else's stays.
            Path lookAlike = c.path("/tmp/.lumivane-1.0-000000000000");
            Files.createDirectories(lookAlike);
            Files.writeString(lookAlike.resolve("notes.txt"), "not lumivane's");
            Files.writeString(c.path("/tmp/keep.txt"), "the application's");
            JvmRun.Result cleaned = Client.ok(a, "clean");
            cleaned.check(cleaned.outLines().equals(List.of(
                "left /tmp/.lumivane-1.0-000000000000 alone: holds notes.txt, which lumivane did not put there",
                "removed " + inside + " (in the container of VM " + a + ")")), "clean output");
            JvmRun.check(!Files.exists(dir) && Files.exists(lookAlike.resolve("notes.txt")) && Files.exists(c.path("/tmp/keep.txt")),
                         "clean removed the wrong things");
            JvmRun.Result again = Client.ok(a, "clean");
            again.check(again.outLines().equals(List.of("left /tmp/.lumivane-1.0-000000000000 alone: holds notes.txt, which"
                                                        + " lumivane did not put there")), "second clean");
            // The VMs keep what they loaded.
            Expect.sampleThreadsText(Client.ok(b, "threads"), "ThreadMXBean");
            JvmRun.check(c.alive(0) && c.alive(1), "a container VM died:\n" + c.err());
            c.checkHealthy();
        }
    }

    /** A /tmp that cannot take the copies: the message names the folder to use, which then works. */
    private static void unusableTmp() throws Exception {
        record Case(Container.Tmp tmp, String what) {}
        for (Case k : List.of(new Case(Container.Tmp.READ_ONLY_LATER, "is read-only"),
                              new Case(Container.Tmp.NOEXEC, "is mounted noexec (no library can be loaded from it)"))) {
            try (Container c = Container.start(1000, 1, k.tmp())) {
                if (k.tmp() == Container.Tmp.READ_ONLY_LATER) c.makeTmpReadOnly();
                String a = c.pid(0);
                if (k.tmp() == Container.Tmp.READ_ONLY_LATER && Runtime.version().feature() >= 25) {
                    // This JDK's attach API looks for the socket in our own /tmp when the container's is read-only.
                    Client.fails(3, "the Java VM " + a + " has its attach socket in /tmp of its container, which is read-only,"
                                    + " and the attach API of this JDK (" + Runtime.version() + ") then looks only in this"
                                    + " machine's /tmp; run lumivane with JDK 17 (set JAVA or JAVA_HOME), or give the container"
                                    + " a writable /tmp", a, "threads");
                    JvmRun.check(!mapsLibrary(c.pids.get(0), "/liblumivane.so"), k + ": the VM loaded something");
                    continue;
                }
                // The folder named first is the one that stays writable; others of the machine may follow.
                JvmRun.Result r = Client.run(a, "threads");
                r.assertExit(3);
                r.check(r.out.isEmpty() && r.errLines().size() == 1 && r.errLines().get(0).matches(java.util.regex.Pattern.quote(
                            "lumivane: /tmp in the container of VM " + a + " " + k.what() + ": name a writable folder inside the"
                            + " container with --tmp DIR, for example --tmp " + Container.SCRATCH) + "( \\(also writable there: .+\\))?"),
                        "the message does not name --tmp " + Container.SCRATCH);
                JvmRun.check(!mapsLibrary(c.pids.get(0), "/liblumivane.so"), k + ": the VM loaded something");
                Client.fails(2, "--tmp wants an absolute path inside the container: w", "--tmp", "w", a, "threads");

                Expect.sampleThreads(Client.ok("--tmp", Container.SCRATCH, a, "threads", "--json"), "THREAD_MXBEAN");
                Path dir = copies(c, Container.SCRATCH, 1000);
                // The agent's channel goes where the copies went when /tmp cannot take it.
                String channel = (k.tmp() == Container.Tmp.READ_ONLY_LATER ? Container.SCRATCH : "/tmp") + "/.lumivane_pid"
                                 + c.innerPids.get(0);
                owned(c.path(channel), 1000, "rwx------");
                owned(c.path(channel + "/channel"), 1000, "rw-------");
                JvmRun.check(mapsLibrary(c.pids.get(0), Container.SCRATCH + "/" + dir.getFileName() + "/liblumivane.so"),
                             k + ": the VM does not map the copy in " + Container.SCRATCH);
                Expect.sampleProcess(Client.ok(a, "process", "--json"));
                JvmRun.Result cleaned = Client.ok("--tmp", Container.SCRATCH, a, "clean");
                cleaned.check(cleaned.outLines().equals(List.of("removed " + Container.SCRATCH + "/" + dir.getFileName()
                                                                + " (in the container of VM " + a + ")")), "clean of --tmp");
                c.checkHealthy();
            }
        }
        // Read-only before the VM starts: the VM can never open its attach socket, and the client says so at once.
        try (Container c = Container.start(1000, 1, Container.Tmp.READ_ONLY_FROM_START)) {
            String a = c.pid(0);
            Client.fails(3, "the Java VM " + a + " cannot be attached: /tmp in its container is read-only, and the VM opens its"
                            + " attach socket only there; give the container a writable /tmp (for example a tmpfs) and restart it",
                         a, "threads");
            JvmRun.check(c.alive(0), "the VM died");
        }
    }

    /** {@code serve} from outside: the records and metrics of the container's VM, by its host pid. */
    private static void serves(long pid) throws Exception {
        try (Serve serve = Serve.start(pid, "--port", Integer.toString(Http.freePort()))) {
            ServeTest.waitForSamples(serve);
            Http.Answer threads = Http.get(serve.port, "/api/threads", "Authorization: Bearer " + serve.token);
            ServeTest.check(threads.status() == 200, "threads: " + threads, serve);
            Expect.sampleThreads(new JvmRun.Result(0, threads.body(), "", List.of("GET /api/threads")), "THREAD_MXBEAN");
            Map<String, Object> process = Json.object(Json.parse(Http.get(serve.port, "/api/process?token=" + serve.token).body()));
            ServeTest.check(Json.number(process.get("pid")) == pid, "pid in /api/process: " + process, serve);
            Http.Answer metrics = Http.get(serve.port, "/metrics?token=" + serve.token);
            ServeTest.check(metrics.status() == 200 && metrics.body().contains("lumivane_target_up 1\n"),
                            "metrics of the container's VM:\n" + metrics.body(), serve);
        }
    }

    private static Map<String, Object> listed(Container c, int vm) {
        for (Object o : Json.array(Json.object(Json.parse(Client.ok("list", "--json").out)).get("vms"))) {
            Map<String, Object> m = Json.object(o);
            if (Json.number(m.get("pid")) == c.pids.get(vm)) return m;
        }
        throw new AssertionError("VM " + c.pids.get(vm) + " not listed");
    }

    /** The one folder of copies under {@code folder} in the container, checked: owner, modes, contents. */
    private static Path copies(Container c, String folder, int uid) throws IOException {
        List<Path> found = new ArrayList<>();
        try (DirectoryStream<Path> ds = Files.newDirectoryStream(c.path(folder))) {
            for (Path p : ds) if (p.getFileName().toString().matches(OURS)) found.add(p);
        }
        JvmRun.check(found.size() == 1, "expected one folder of copies in " + folder + ", found " + found);
        Path dir = found.get(0);
        owned(dir, uid, "rwx------");
        owned(dir.resolve("liblumivane.so"), uid, "rwx------");
        owned(dir.resolve("lumivane-agent.jar"), uid, "rw-------");
        owned(dir.resolve("lumivane-loader.jar"), uid, "rw-------");
        try (DirectoryStream<Path> ds = Files.newDirectoryStream(dir)) {
            List<String> names = new ArrayList<>();
            for (Path p : ds) names.add(p.getFileName().toString());
            names.sort(null);
            JvmRun.check(names.equals(List.of("liblumivane.so", "lumivane-agent.jar", "lumivane-loader.jar")),
                         "folder of copies holds " + names);
        }
        same(dir.resolve("liblumivane.so"), Path.of(JvmRun.lib()));
        same(dir.resolve("lumivane-agent.jar"), Path.of(JvmRun.agentJar()));
        same(dir.resolve("lumivane-loader.jar"), Path.of(Args.loaderJar()));
        return dir;
    }

    private static void owned(Path p, int uid, String mode) throws IOException {
        Map<String, Object> a = Files.readAttributes(p, "unix:uid,gid,mode", LinkOption.NOFOLLOW_LINKS);
        String perms = PosixFilePermissions.toString(Files.getPosixFilePermissions(p, LinkOption.NOFOLLOW_LINKS));
        JvmRun.check((Integer) a.get("uid") == uid && (Integer) a.get("gid") == uid && perms.equals(mode),
                     p + ": uid " + a.get("uid") + " gid " + a.get("gid") + " mode " + perms + ", expected " + uid + "/" + mode);
    }

    private static void same(Path copy, Path original) throws IOException {
        JvmRun.check(Arrays.equals(Files.readAllBytes(copy), Files.readAllBytes(original)), copy + " differs from " + original);
    }

    /** Inode and modification time of each copy. */
    private static List<Object> stamps(Path dir) throws IOException {
        List<Object> r = new ArrayList<>();
        for (String f : List.of("liblumivane.so", "lumivane-agent.jar", "lumivane-loader.jar")) {
            BasicFileAttributes a = Files.readAttributes(dir.resolve(f), BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
            r.add(a.fileKey());
            r.add(a.lastModifiedTime());
        }
        return r;
    }

    private static boolean mapsLibrary(long pid, String suffix) throws IOException {
        for (String l : Files.readAllLines(Path.of("/proc", Long.toString(pid), "maps"))) if (l.endsWith(suffix)) return true;
        return false;
    }
}
