package com.velmor.java.diagnostics.lumivane.client.containers;

import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.cli.Exit;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** What the client reads of a process's namespaces, mounts and command line, and what it tells a user to run. */
class ContainerViewTest {
    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        // NSpid, Uid, Gid lines (';' between lines) | namespace pid | uid | gid
        "NSpid:\t4242;Uid:\t0\t0\t0\t0;Gid:\t0\t0\t0\t0|4242|0|0",
        "NSpid:\t4242\t17\t1;Uid:\t1000\t1001\t1001\t1001;Gid:\t50\t51\t51\t51|1|1001|51",
        "Uid:\t7;Gid:\t8|-1|7|8",
        "NSpid:\tx;Uid:\tnone|-1|-1|-1"})
    void statusGivesTheInnermostPidAndTheEffectiveIds(String lines, long nsPid, int uid, int gid) {
        ContainerView.Status s = ContainerView.Status.parse(Arrays.asList(lines.split(";")));
        assertEquals(nsPid, s.namespacePid);
        assertEquals(uid, s.uid);
        assertEquals(gid, s.gid);
    }

    @Test
    void theClientItselfIsInNoContainer() {
        ContainerView self = ContainerView.self();
        assertFalse(self.inContainer() || self.otherPids || self.otherUsers);
        assertEquals(ProcessHandle.current().pid(), self.pid);
        assertEquals(Path.of("/proc", Long.toString(self.pid), "root", "tmp", "x"), self.hostPath("/tmp/x"));
        assertEquals(Path.of("/proc", Long.toString(self.pid), "root"), self.hostPath("/"));
        assertThrows(IllegalArgumentException.class, () -> self.hostPath("tmp"));
    }

    @Test
    void aProcessThatIsGoneSaysSo() throws Exception {
        Process p = new ProcessBuilder("true").start();
        p.waitFor();
        CliException e = assertThrows(CliException.class, () -> ContainerView.of(p.pid()));
        assertEquals(Exit.TARGET, e.exitCode);
        assertEquals("the process " + p.pid() + " has exited (or its container has stopped)", e.getMessage());
    }

    static final List<String> MOUNTS = List.of(
        "21 1 8:1 / / rw,relatime - overlay overlay rw,lowerdir=/l",
        "22 21 0:5 / /proc rw,nosuid - proc proc rw",
        "23 21 0:6 / /dev rw,nosuid - tmpfs tmpfs rw",
        "24 23 0:7 / /dev/shm rw,nosuid,nodev,noexec - tmpfs shm rw",
        "25 21 0:8 / /tmp rw,nosuid,nodev,noexec - tmpfs tmpfs rw",
        "26 21 0:9 / /data\\040dir rw - tmpfs tmpfs rw",
        "27 21 0:10 / /srv rw - ext4 /dev/sdb ro",
        "28 21 0:11 / /cache rw - tmpfs tmpfs rw",
        "29 21 0:12 / /cache ro - tmpfs tmpfs rw",
        "30 21 0:13 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw",
        "not a mount line");

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        // path | mount point holding it | read-only | noexec
        "/|/|false|false",
        "/tmp|/tmp|false|true",
        "/tmp/x/y|/tmp|false|true",
        "/tmpfoo|/|false|false",
        "/data dir/a|/data dir|false|false",
        "/srv/x|/srv|true|false",
        "/cache/x|/cache|true|false",
        "/dev/shm|/dev/shm|false|true"})
    void theMountHoldingAPathIsTheLastOverItsLongestPrefix(String path, String point, boolean ro, boolean noexec) {
        MountTable.Mount m = MountTable.parse(MOUNTS).holding(path);
        assertEquals(point, m.point);
        assertEquals(ro, m.readOnly, "read-only");
        assertEquals(noexec, m.noExec, "noexec");
    }

    @Test
    void usablePointsAreWritableExecutableAndNoKernelInterface() {
        assertEquals(List.of("/data dir"), MountTable.parse(MOUNTS).usablePoints());
        assertNull(MountTable.parse(List.of("garbage")).holding("/"));
    }

    @ParameterizedTest
    @CsvSource(delimiter = '|', value = {
        "java -Xmx1g -cp a.jar:b.jar com.x.Main one two|com.x.Main one two",
        "java -jar app.jar --port 8080|app.jar --port 8080",
        "java --module-path mods -m app/app.Main x|app/app.Main x",
        "java -Dk=v --add-opens java.base/java.lang=ALL-UNNAMED Main|Main",
        "java -version|''"})
    void displayNameIsTheMainClassOrJarWithItsArguments(String argv, String name) {
        assertEquals(name, ContainerVms.displayName(Arrays.asList(argv.split(" "))));
    }
}
