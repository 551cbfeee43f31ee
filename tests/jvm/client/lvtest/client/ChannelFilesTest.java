package lvtest.client;

import java.io.IOException;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.channels.ServerSocketChannel;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import lvtest.JvmRun;

/**
 * The channel's files against what else may be at their place: another user
 * cannot connect (nor point the client at the VM); files left by a killed VM
 * with the same process id are taken back; a directory of another user is
 * refused and the client says which folder and whose it is, and a later load
 * opens the channel once the folder is gone or in the --tmp folder; a killed
 * VM's files never make the client think the VM is there.
 */
public final class ChannelFilesTest {
    public static void main(String[] args) throws Exception {
        Args.set(args);
        new JvmRun.Cases()
            .add("left_over_files_are_taken_back", ChannelFilesTest::leftOverFilesAreTakenBack)
            .add("another_users_directory_is_refused", ChannelFilesTest::anotherUsersDirectoryIsRefused)
            .add("a_blocked_channel_comes_back_with_a_later_load", ChannelFilesTest::aBlockedChannelComesBackWithALaterLoad)
            .add("another_user_cannot_connect", ChannelFilesTest::anotherUserCannotConnect)
            .add("a_killed_vms_files_are_not_taken_for_it", ChannelFilesTest::aKilledVmsFilesAreNotTakenForIt)
            .run();
    }

    /** A plain file where the directory's socket goes, an old socket without a listener, a loose mode. */
    static void leftOverFilesAreTakenBack() throws Exception {
        try (Sample s = Sample.plain()) {
            Path dir = Path.of("/tmp/.lumivane_pid" + s.pid);
            Files.createDirectory(dir);
            Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxr-xr-x"));
            try (ServerSocketChannel old = ServerSocketChannel.open(StandardProtocolFamily.UNIX)) {
                old.bind(UnixDomainSocketAddress.of(dir.resolve("channel")));
            }
            Files.writeString(dir.resolve("junk"), "left by a killed VM");
            JvmRun.Result v = Client.ok(Long.toString(s.pid), "version");
            v.check(v.out.contains("loaded by this command"), "the old socket was taken for a loaded agent");
            JvmRun.check(PosixFilePermissions.toString(Files.getPosixFilePermissions(dir, LinkOption.NOFOLLOW_LINKS)).equals("rwx------"),
                         "the old directory's mode");
            JvmRun.check(List.of(dir.resolve("channel")).equals(list(dir)), "left-over files: " + list(dir));
            Client.ok(Long.toString(s.pid), "threads");
            s.stopAndCheck();
            JvmRun.check(!Files.exists(dir), "directory left after exit");
        }
    }

    static void anotherUsersDirectoryIsRefused() throws Exception {
        if (!root()) {
            System.out.println("another user's directory: skipped (needs root to make one)");
            return;
        }
        try (Sample s = Sample.plain()) {
            Path dir = Files.createDirectory(Path.of("/tmp/.lumivane_pid" + s.pid));
            try {
                Files.setAttribute(dir, "unix:uid", 65534);
                String why = blocked(s.pid, dir, 65534);
                Client.fails(3, why, Long.toString(s.pid), "version");
                Client.fails(3, why, Long.toString(s.pid), "threads");
                JvmRun.check(list(dir).isEmpty(), "something was made in another user's directory: " + list(dir));
            } finally {
                Files.delete(dir);
            }
            s.stopAndCheck();
        }
    }

    /** What the client says of a channel folder {@code dir} of the user {@code uid} that blocks the channel of a VM of root's. */
    static String blocked(long pid, Path dir, int uid) throws IOException {
        return "the agent in VM " + pid + " has no channel: " + dir + " belongs to the user " + userText(uid)
               + ", not to the VM's user " + userText(0) + "; remove it, or name a folder for the channel with --tmp DIR";
    }

    static String userText(int uid) throws IOException {
        for (String l : Files.readAllLines(Path.of("/etc/passwd"))) {
            String[] f = l.split(":");
            if (f.length > 2 && f[2].equals(Integer.toString(uid))) return f[0] + " (uid " + uid + ")";
        }
        return "with uid " + uid;
    }

    /**
     * Another user's folder made before the first attach: the load that
     * meets it says whose it is; once it is removed the next command's load
     * opens the channel, and one that names --tmp opens it there.
     */
    static void aBlockedChannelComesBackWithALaterLoad() throws Exception {
        if (!root()) {
            System.out.println("a blocked channel: skipped (needs root to make another user)");
            return;
        }
        String user = "lvblk" + ProcessHandle.current().pid();
        JvmRun.exec(List.of("useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user), 60).assertExit(0);
        Path alt = null;
        List<Path> made = new java.util.ArrayList<>();
        try (Sample s = Sample.plain(); Sample t = Sample.plain()) {
            for (Sample v : List.of(s, t)) {
                Path dir = Path.of("/tmp/.lumivane_pid" + v.pid);
                made.add(dir);
                JvmRun.exec(List.of("runuser", "-u", user, "--", "mkdir", "-m", "0700", dir.toString()), 60).assertExit(0);
                int uid = (Integer) Files.getAttribute(dir, "unix:uid");
                Client.fails(3, blocked(v.pid, dir, uid), Long.toString(v.pid), "version");
            }
            // Removed: the next command's load opens the channel where it belongs.
            Files.delete(Path.of("/tmp/.lumivane_pid" + s.pid));
            JvmRun.check(Client.ok(Long.toString(s.pid), "threads").out.contains("lv-ledger-blocked"), "no channel after the folder went");
            JvmRun.check(Files.exists(Path.of("/tmp/.lumivane_pid" + s.pid, "channel"), LinkOption.NOFOLLOW_LINKS), "no socket in /tmp");
            // Still there: a load that names --tmp opens it in that folder, which later commands find.
            alt = Files.createTempDirectory(Path.of("/var/tmp"), "lvchanalt");
            JvmRun.check(Client.ok("--tmp", alt.toString(), Long.toString(t.pid), "threads").out.contains("lv-ledger-blocked"),
                         "no channel in the --tmp folder");
            JvmRun.check(Files.exists(alt.resolve(".lumivane_pid" + t.pid).resolve("channel"), LinkOption.NOFOLLOW_LINKS),
                         "no socket in the --tmp folder");
            JvmRun.check(Client.ok(Long.toString(t.pid), "threads").out.contains("lv-ledger-blocked"), "the --tmp channel is not found");
            JvmRun.check(list(Path.of("/tmp/.lumivane_pid" + t.pid)).isEmpty(), "something was made in the other user's folder");
            s.stopAndCheck();
            t.stopAndCheck();
        } finally {
            for (Path d : made) if (Files.exists(d, LinkOption.NOFOLLOW_LINKS)) JvmRun.deleteTree(d);
            if (alt != null) JvmRun.deleteTree(alt);
            JvmRun.exec(List.of("userdel", user), 60);
        }
    }

    static void anotherUserCannotConnect() throws Exception {
        if (!root()) {
            System.out.println("another user: skipped (needs root to make one)");
            return;
        }
        String user = "lvch" + ProcessHandle.current().pid();
        JvmRun.exec(List.of("useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user), 60).assertExit(0);
        try (Sample s = Sample.withAgent(null)) {
            Path socket = Path.of("/tmp/.lumivane_pid" + s.pid, "channel");
            JvmRun.Result probe = JvmRun.exec(List.of("runuser", "-u", user, "--", JvmRun.java(), "-XX:-UsePerfData",
                                                      "-cp", JvmRun.fixtureJar(), "lvtest.client.ConnectProbe", socket.toString()), 60);
            probe.assertExit(0);
            probe.check(probe.out.startsWith("refused: ") && probe.out.contains("Permission denied"),
                        "another user reached the channel");
            JvmRun.Result client = JvmRun.exec(List.of("runuser", "-u", user, "--", JvmRun.java(), "-XX:-UsePerfData",
                "-Dlumivane.lib=" + JvmRun.lib(), "-Dlumivane.agentJar=" + JvmRun.agentJar(),
                "-cp", Args.clientJar() + ":" + JvmRun.agentJar(), "com.velmor.java.diagnostics.lumivane.client.LumivaneCommand",
                Long.toString(s.pid), "threads"), 60);
            client.assertExit(3);
            client.check(client.errLines().size() == 1
                         && client.errLines().get(0).startsWith("lumivane: the Java VM " + s.pid + " runs as uid 0 gid 0, and this client as uid "),
                         "the other user's client message");
            client.check(client.out.isEmpty(), "output for another user");
            JvmRun.check(Client.ok(Long.toString(s.pid), "threads").out.contains("lv-ledger-blocked"), "the VM's user is refused");
            s.stopAndCheck();
        } finally {
            JvmRun.exec(List.of("userdel", user), 60);
        }
    }

    static void aKilledVmsFilesAreNotTakenForIt() throws Exception {
        Path dir;
        long pid;
        try (Sample s = Sample.withAgent(null)) {
            pid = s.pid;
            dir = Path.of("/tmp/.lumivane_pid" + pid);
            Client.ok(Long.toString(pid), "version");
            s.process.destroyForcibly().waitFor();
        }
        try {
            JvmRun.check(Files.exists(dir.resolve("channel"), LinkOption.NOFOLLOW_LINKS), "a killed VM removed its files?");
            Client.fails(3, "no such process: " + pid, Long.toString(pid), "threads");
        } finally {
            Files.deleteIfExists(dir.resolve("channel"));
            Files.deleteIfExists(dir);
        }
    }

    static boolean root() throws IOException {
        return Files.getAttribute(Path.of("/proc/self"), "unix:uid").equals(0);
    }

    static List<Path> list(Path dir) throws IOException {
        try (var s = Files.list(dir)) {
            return s.sorted().toList();
        }
    }
}
