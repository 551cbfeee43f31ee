package lvtest.client;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import lvtest.JvmRun;

/**
 * Containers whose /tmp is a symbolic link that, followed from the host,
 * leads into another container's /tmp: the kernel resolves an absolute link
 * under /proc/PID/root against the reader's root. Each VM is pid 1 of its
 * own container. B's /tmp is a host folder; A and C live in roots of their
 * own where /tmp links to that folder's host path, which inside them is a
 * folder of their own. The client must reach A's own channel (A has the
 * agent from its command line): its dump options are A's, a change reaches A
 * only; and C, which has no agent, is not attached through the link (the
 * attach API would reach B there) and gets nothing loaded, nor does B.
 */
public final class LinkedTmpTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        if (!Container.canRun()) {
            System.out.println("skipped: making mount and PID namespaces needs root; run as root");
            System.exit(ContainerTest.SKIPPED);
        }
        Path host = Files.createTempDirectory(Path.of("/var/tmp"), "lvlinked");
        Path shared = host.resolve("btmp");
        Files.createDirectory(shared);
        Files.setPosixFilePermissions(shared, PosixFilePermissions.fromString("rwxrwxrwx"));
        List<Vm> vms = new ArrayList<>();
        try {
            Vm b = Vm.start("b", bindTmpScript(shared), List.of());
            vms.add(b);
            Vm a = Vm.start("a", chrootScript(host, "aroot", shared, true),
                            List.of(JvmRun.agentPath(null).replace(JvmRun.lib(), "/tmp/liblumivane.so"),
                                    "-XX:HeapDumpPath=/tmp/lv-a-dumps"));
            vms.add(a);
            Vm c = Vm.start("c", chrootScript(host, "croot", shared, false), List.of());
            vms.add(c);
            String dumpsOfB = dumpOptions(Client.ok(b.pid(), "dumpopts", "--json"));
            JvmRun.check(!dumpsOfB.contains("lv-a-dumps"), "B has A's setting: " + dumpsOfB);

            // A's own channel answers, as A.
            String dumpsOfA = dumpOptions(Client.ok(a.pid(), "dumpopts", "--json"));
            JvmRun.check(dumpsOfA.contains("HeapDumpPath=/tmp/lv-a-dumps"), "A's dump options are not A's: " + dumpsOfA);
            Client.ok(a.pid(), "dumpopts", "set", "HeapDumpPath=/tmp/lv-a-changed");
            JvmRun.check(dumpOptions(Client.ok(a.pid(), "dumpopts", "--json")).contains("HeapDumpPath=/tmp/lv-a-changed"),
                         "the change did not reach A");
            JvmRun.check(dumpOptions(Client.ok(b.pid(), "dumpopts", "--json")).equals(dumpsOfB), "the change to A reached B");
            Expect.sampleThreads(Client.ok(a.pid(), "threads", "--json"), "THREAD_MXBEAN");

            // C has no agent: the attach API would follow the link to B's attach socket.
            JvmRun.Result r = Client.run(c.pid(), "threads");
            r.assertExit(3);
            r.check(r.errLines().size() == 1 && r.errLines().get(0).startsWith("lumivane: the Java VM " + c.pid()
                        + " has /tmp as a link (to " + shared + " in its container) that leads elsewhere when followed from"
                        + " outside it"), "the refusal for C");
            r.check(r.out.isEmpty(), "output for C");
            JvmRun.check(!maps(c.hostPid, "liblumivane.so"), "C loaded the agent");
            JvmRun.check(Files.readAllLines(Path.of("/proc", b.pid(), "maps")).stream().filter(l -> l.endsWith("liblumivane.so"))
                             .map(l -> l.substring(l.lastIndexOf(' ') + 1)).distinct().count() == 1,
                         "B loaded the agent twice");
            for (Vm v : vms) v.checkAlive();
        } finally {
            for (Vm v : vms) v.close();
            JvmRun.deleteTree(host);
        }
        System.out.println("containers with a linked /tmp: ok");
    }

    static String dumpOptions(JvmRun.Result r) {
        Map<String, Object> m = Json.object(Json.parse(r.out));
        return String.valueOf(m.get("dumpOptions"));
    }

    static boolean maps(long pid, String suffix) throws IOException {
        for (String l : Files.readAllLines(Path.of("/proc", Long.toString(pid), "maps"))) if (l.endsWith(suffix)) return true;
        return false;
    }

    /** B: its /tmp is the host folder {@code shared}. */
    static String bindTmpScript(Path shared) {
        return "set -e; exec 3<\"$1\"; mount --bind " + q(shared.toString()) + " /tmp; cat <&3 >/tmp/sample.jar; exec 3<&-; "
               + "cd /tmp; exec \"$2\" ";
    }

    /**
     * A root of its own (a tmpfs on {@code host/name}, with the host's /usr, /etc and /dev), whose /tmp
     * is a link to the host path of {@code shared}; at that path inside it is a folder of its own.
     */
    static String chrootScript(Path host, String name, Path shared, boolean withAgent) {
        String r = q(host.resolve(name).toString());
        String own = r + q(shared.toString());
        StringBuilder s = new StringBuilder("set -e; exec 3<\"$1\"; mkdir -p " + r + "; mount -t tmpfs tmpfs " + r + "; ");
        for (String d : List.of("usr", "etc", "dev")) s.append("mkdir ").append(r).append('/').append(d).append("; mount --bind /")
                                                        .append(d).append(' ').append(r).append('/').append(d).append("; ");
        for (String d : List.of("bin", "lib", "lib32", "lib64", "sbin")) {
            s.append("if [ -L /").append(d).append(" ]; then ln -s \"$(readlink /").append(d).append(")\" ").append(r).append('/')
             .append(d).append("; elif [ -d /").append(d).append(" ]; then mkdir ").append(r).append('/').append(d)
             .append("; mount --bind /").append(d).append(' ').append(r).append('/').append(d).append("; fi; ");
        }
        s.append("mkdir -p ").append(own).append(" ").append(r).append("/proc; chmod 1777 ").append(own).append("; ln -s ")
         .append(q(shared.toString())).append(' ').append(r).append("/tmp; cat <&3 >").append(own).append("/sample.jar; exec 3<&-; ");
        if (withAgent) {
            s.append("cp ").append(q(JvmRun.lib())).append(' ').append(own).append("/liblumivane.so; cp ")
             .append(q(JvmRun.agentJar())).append(' ').append(own).append("/lumivane-agent.jar; ");
        }
        s.append("mount -t proc proc ").append(r).append("/proc; exec chroot ").append(r).append(" \"$2\" ");
        return s.toString();
    }

    static String q(String s) { return "'" + s.replace("'", "'\\''") + "'"; }

    /** A sample VM as pid 1 of a container of its own. */
    static final class Vm implements AutoCloseable {
        final String name;
        final Process unshare;
        final long hostPid;
        final JvmRun.StreamCollector err;

        private Vm(String name, Process unshare, long hostPid, JvmRun.StreamCollector err) {
            this.name = name;
            this.unshare = unshare;
            this.hostPid = hostPid;
            this.err = err;
        }

        static Vm start(String name, String script, List<String> vmOptions) throws IOException {
            List<String> cmd = new ArrayList<>(List.of("unshare", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child", "sh", "-c"));
            StringBuilder vm = new StringBuilder(script);
            for (String o : List.of("-Xcheck:jni")) vm.append(q(o)).append(' ');
            for (String o : vmOptions) vm.append(q(o)).append(' ');
            String cp = vmOptions.isEmpty() ? "/tmp/sample.jar" : "/tmp/sample.jar:/tmp/lumivane-agent.jar";
            vm.append("-cp ").append(cp).append(' ').append(Sample.MAIN).append(" --max-seconds 240");
            cmd.add(vm.toString());
            cmd.add(name);
            cmd.add(Args.sampleJar());
            cmd.add(JvmRun.java());
            ProcessBuilder pb = new ProcessBuilder(cmd);
            if (!JvmRun.preload().isEmpty()) {
                pb.environment().put("LD_PRELOAD", JvmRun.preload());
                pb.environment().put("ASAN_OPTIONS",
                                     "handle_segv=0:detect_leaks=0:allow_user_segv_handler=1:detect_stack_use_after_return=0");
            }
            Process p = pb.start();
            JvmRun.StreamCollector err = new JvmRun.StreamCollector(p.getErrorStream());
            err.start();
            BufferedReader out = new BufferedReader(new InputStreamReader(p.getInputStream(), StandardCharsets.UTF_8));
            String line = out.readLine();
            if (line == null || !line.equals("sample ready pid=1")) {
                p.destroyForcibly();
                throw new AssertionError("container " + name + " did not start: " + line + "\n" + err.text());
            }
            Thread drain = new Thread(() -> {
                try {
                    while (out.readLine() != null) { }
                } catch (IOException ignored) {
                    // the container is gone
                }
            });
            drain.setDaemon(true);
            drain.start();
            String children = Files.readString(Path.of("/proc", Long.toString(p.pid()), "task", Long.toString(p.pid()), "children"));
            return new Vm(name, p, Long.parseLong(children.trim().split("\\s+")[0]), err);
        }

        String pid() { return Long.toString(hostPid); }

        void checkAlive() {
            JvmRun.check(Files.isDirectory(Path.of("/proc", pid()), LinkOption.NOFOLLOW_LINKS), "VM " + name + " died:\n" + err.text());
        }

        @Override public void close() {
            unshare.destroyForcibly();
            try {
                unshare.waitFor(30, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }
}
